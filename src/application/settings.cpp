// The settings file with its editor overlay, and the per-user settings file.

#include "application/settings.h"

#include <cstring>

#include "application/application.h"
#include "foundation/config/value_blob.h"
#include "foundation/config/value_text_reader.h"
#include "foundation/config/value_text_writer.h"
#include "foundation/core/fatal_error.h"
#include "foundation/core/log.h"
#include "foundation/io/disk_file_system.h"
#include "foundation/io/path.h"
#include "foundation/io/stream_reader.h"
#include "foundation/io/stream_writer.h"
#include "foundation/io/string_stream.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/temp_allocator.h"

namespace torven {

namespace {

const char* system_name = "Settings";

// Reads a whole file as text; false (text left empty) when it cannot be read.
bool read_text_file(const DiskFileSystem& fs, const String& path, String& text, Allocator& scratch) {
    SharedBuffer buffer = fs.open_read(path, scratch, false);
    if (buffer.empty())
        return false;
    StreamReader reader(buffer);
    return reader.read_all(text);
}

// A line of the reader about the file named by context.
void log_text_note(void* context, const char* line) {
    log_message(system_name, "%s: %s", static_cast<const char*>(context), line);
}

// Whether text starts as UTF-16 does: with its byte order mark, or with a
// character below 0x100 (any of a first key's) written as a byte and a 0.
bool is_utf16(const char* begin, const char* end) {
    if (end - begin < 2)
        return false;
    const auto a = static_cast<unsigned char>(begin[0]), b = static_cast<unsigned char>(begin[1]);
    return (a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF) || ((a == 0) != (b == 0));
}

// Parses settings text into tree, past the byte order mark that editors
// write at the start of a UTF-8 file (it would join the first key). What the
// reader takes with a change (a key given twice, an int out of range) is
// logged naming file. A UTF-16 file is not read (its bytes would read as
// keys of garbage): tree is left an empty object and a line says why.
void parse_settings_text(const String& text, ConfigTree& tree, const char* file) {
    const char* begin = text.c_str();
    const char* end = begin + text.length();
    if (is_utf16(begin, end)) {
        log_message(system_name, "%s: the file is UTF-16; settings text is read as UTF-8 (save it as UTF-8); using "
                    "defaults", file);
        tree.make_object();
        return;
    }
    if (end - begin >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0)
        begin += 3;
    const ValueTextNotes notes{log_text_note, const_cast<char*>(file)};
    ValueTextReader::parse(begin, end, tree, &notes);
}

// Parses a settings file of the content root into tree; a file that cannot be
// read leaves the tree an empty object.
void parse_settings_file(const DiskFileSystem& fs, const char* name, ConfigTree& tree, Allocator& scratch) {
    String text(scratch);
    if (!read_text_file(fs, String(name), text, scratch)) {
        log_message(system_name, "cannot read the settings file '%s' in '%s'; using defaults", name,
                    fs.root().c_str());
        text.clear();
    }
    parse_settings_text(text, tree, name);
}

// The id of the file's boot_package setting (0 when it is not given); its
// text goes to name. The boot cannot go on without a package it was given,
// so a value that is not text ends start-up, naming the file.
Id64 boot_package_of(const ConfigTree& tree, const char* file, String& name) {
    ConfigReader reader(tree, system_name, file);
    const ConfigValue value = reader.value("boot_package");
    if (!value.is_nil() && value.type() != ConfigValue::text) {
        char message[256];
        fatal_error("%s", reader.wrong_kind_text(message, "boot_package", "a text naming a package", value));
    }
    name = value.to_text();
    return Id64(name);
}

// The user settings path with its first "%APPDATA%" replaced; false when
// there is no such setting or no application-data folder.
bool user_settings_path(const Settings& settings, String& path, bool create_folder) {
    if (!settings.user_settings)
        return false;
    String folder(path.allocator() ? *path.allocator() : default_allocator());
    if (!app_data_folder(folder))
        return false;
    if (create_folder)
        create_directories(folder);
    path = settings.user_settings;
    path.replace_first("%APPDATA%", folder);
    return true;
}

// The last part of a path, as lines name a file.
const char* file_name_of(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace

bool read_settings(ConfigReader& settings, const CommandLineOptions& options, Settings& out, char (&error)[256]) {
    out = Settings{};
    // Read by the loader, file by file.
    settings.accept("boot_package");
    out.boot_script = settings.text("boot_script", nullptr);
    out.render_config = settings.text("render_config", nullptr);
    {
        ConfigReader sound = settings.section("sound");
        out.sound_disabled = sound.flag("disabled", false);
        sound.report_unknown_keys();
    }
    {
        ConfigReader win32 = settings.section("win32");
        out.user_settings = win32.text("user_settings", nullptr);
        out.save_dir = win32.text("save_dir", nullptr);
        out.crash_report = win32.text("crash_report", nullptr);
        out.window_name = win32.text("window_name", out.window_name);
        out.performance_counter_affinity_mask = static_cast<u32>(
            win32.whole("query_performance_counter_affinity_mask", static_cast<i32>(out.performance_counter_affinity_mask)));
        ConfigReader input = win32.section("input");
        out.keyboard = input.text("keyboard", out.keyboard);
        out.mouse = input.text("mouse", out.mouse);
        input.report_unknown_keys();
        ConfigReader renderer = win32.section("renderer");
        out.renderer = read_renderer_settings(renderer);
        renderer.report_unknown_keys();
        win32.report_unknown_keys();
    }
    const bool network_read = read_network_settings(settings, options, out.network, error);
    settings.report_unknown_keys();
    return network_read;
}

ConfigView Application::load_settings(const char* settings_name, const char* editor_name, Allocator& allocator) {
    TempAllocator scratch;
    DiskFileSystem fs(options_->content_root().c_str(), scratch);

    // The merged tree stays: the settings read from it view its texts.
    settings_tree_ = ConfigTree::create(allocator, allocator);
    ConfigTree& tree = *settings_tree_;
    parse_settings_file(fs, settings_name, tree, scratch);
    boot_package_id_ = boot_package_of(tree, settings_name, boot_package_name_);

    editor_boot_package_id_ = Id64();
    String files(settings_name, scratch);
    if (editor_name && *editor_name) {
        ConfigTree editor(scratch);
        parse_settings_file(fs, editor_name, editor, scratch);
        editor_boot_package_id_ = boot_package_of(editor, editor_name, editor_boot_package_name_);
        // Root keys replace the settings file's whole, in key order.
        for (auto it = editor.object.begin(); it != editor.object.end(); ++it)
            tree[it->key] = it->value;
        files.append(" with ");
        files.append(editor_name);
    }

    ConfigReader reader(tree, system_name, files.c_str());
    char error[256];
    if (!read_settings(reader, *options_, setting_values_, error))
        fatal_error("%s", error);
    u32 size = 0;
    settings_blob_ = ValueBlob::build(tree, size, allocator);
    if (!settings_blob_) {
        log_message(system_name, "cannot build the settings blob");
        return ConfigView();
    }
    return ValueBlob::root(settings_blob_);
}

void Application::load_user_settings() {
    settings_ = load_settings(options_->ini.c_str(), options_->editor_ini.c_str(), statics_);
    user_settings_ = ConfigTree::create(default_allocator(), default_allocator());
    user_settings_->make_object();

    TempAllocator scratch;
    String path(scratch);
    if (!user_settings_path(setting_values_, path, false))
        return;
    DiskFileSystem fs("", scratch);
    if (!fs.exists(path))
        return;
    String text(scratch);
    if (!read_text_file(fs, path, text, scratch)) {
        log_message(system_name, "cannot read the user settings file '%s'", path.c_str());
        return;
    }
    parse_settings_text(text, *user_settings_, file_name_of(path.c_str()));
    // Read once here to name what is of the wrong kind; later reads are silent.
    with_user_settings(setting_values_.renderer, *user_settings_, system_name, file_name_of(path.c_str()));
}

bool Application::save_win32_user_settings() {
    TempAllocator scratch;
    String path(scratch);
    if (!user_settings_path(setting_values_, path, true))
        return false;
    DiskFileSystem fs("", scratch);
    fs.create_parent_directories(path);

    StringStream text(scratch);
    ValueTextWriter::write(*user_settings_, text, true);

    // Written beside the file first, so that a failed write never costs the
    // settings the user had.
    String fresh(path, scratch);
    fresh.append(".new");
    bool ok;
    {
        SharedBuffer out = fs.open_write(fresh, scratch, false);
        ok = !out.empty();
        if (ok) {
            StreamWriter writer(out);
            ok = writer.write(text.c_str(), text.length());
            out.output()->flush();
            ok = ok && !out.output()->failed();
        }
    }
    if (ok)
        ok = fs.rename(fresh, path);
    if (!ok) {
        log_message(system_name, "cannot write the user settings file '%s'", path.c_str());
        fs.remove_file(fresh);
    }
    return ok;
}

RendererSettings Application::renderer_choice() const {
    return with_user_settings(setting_values_.renderer, *user_settings_, nullptr, "");
}

void Application::apply_win32_user_settings() {
    aspect_ratio_ = renderer_choice().aspect_ratio;
    if (render_interface_)
        render_interface_->apply_user_settings(*user_settings_);
}

}  // namespace torven
