// The settings file with its editor overlay, and the per-user settings file.

#include <cstring>

#include "application/application.h"
#include "application/setting_types.h"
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

// Parses a settings file of the content root into tree; a file that cannot be
// read leaves the tree an empty object.
void parse_settings_file(const DiskFileSystem& fs, const char* name, ConfigTree& tree, Allocator& scratch) {
    String text(scratch);
    if (!read_text_file(fs, String(name), text, scratch)) {
        log_message(system_name, "cannot read the settings file '%s' in '%s'; using defaults", name,
                    fs.root().c_str());
        text.clear();
    }
    ValueTextReader::parse(text.c_str(), text.c_str() + text.length(), tree);
}

// The id of the tree's boot_package setting (0 when it is not given); its
// text goes to name. The boot cannot go on without a package it was given,
// so a value that is not text ends start-up, naming the file.
Id64 boot_package_of(ConfigTree& tree, const char* file, String& name) {
    ConfigTree& value = tree[String("boot_package")];
    if (value.type != ConfigTree::type_string && value.type != ConfigTree::type_nil) {
        char given[64];
        fatal_error("The setting boot_package of %s takes text naming a package, not %s", file,
                    describe_setting_value(value, given));
    }
    name = value.type == ConfigTree::type_string ? value.string.c_str() : "";
    return Id64(name);
}

// The user settings path with its first "%APPDATA%" replaced; false when
// there is no such setting or no application-data folder.
bool user_settings_path(const ConfigView& settings, String& path, bool create_folder) {
    ConfigView setting = settings.get("win32").get("user_settings");
    if (setting.type() != ConfigView::type_string)
        return false;
    String folder(path.allocator() ? *path.allocator() : default_allocator());
    if (!app_data_folder(folder))
        return false;
    if (create_folder)
        create_directories(folder);
    path = setting.to_string();
    path.replace_first("%APPDATA%", folder);
    return true;
}

// Truncated toward zero; a float beyond the i32 range (or NaN) is brought to
// the nearest end of it (0 for NaN) rather than converted out of range.
i32 truncated_to_i32(f32 value) {
    if (!(value == value))
        return 0;
    if (value >= 2147483648.0f)
        return 2147483647;
    if (value <= -2147483648.0f)
        return -2147483647 - 1;
    return static_cast<i32>(value);
}

}  // namespace

ConfigView Application::load_settings(const char* settings_name, const char* editor_name, Allocator& allocator) {
    TempAllocator scratch;
    DiskFileSystem fs(options_->content_root().c_str(), scratch);

    ConfigTree tree(scratch);
    parse_settings_file(fs, settings_name, tree, scratch);
    boot_package_id_ = boot_package_of(tree, settings_name, boot_package_name_);

    editor_boot_package_id_ = Id64();
    if (editor_name && *editor_name) {
        ConfigTree editor(scratch);
        parse_settings_file(fs, editor_name, editor, scratch);
        editor_boot_package_id_ = boot_package_of(editor, editor_name, editor_boot_package_name_);
        // Root keys replace the settings file's whole, in key order.
        for (auto it = editor.object.begin(); it != editor.object.end(); ++it)
            tree[it->key] = it->value;
    }

    check_setting_types(tree);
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
    if (!user_settings_path(settings_, path, false))
        return;
    DiskFileSystem fs("", scratch);
    if (!fs.exists(path))
        return;
    String text(scratch);
    if (!read_text_file(fs, path, text, scratch)) {
        log_message(system_name, "cannot read the user settings file '%s'", path.c_str());
        return;
    }
    ValueTextReader::parse(text.c_str(), text.c_str() + text.length(), *user_settings_);
    check_user_setting_types(*user_settings_);
}

bool Application::save_win32_user_settings() {
    TempAllocator scratch;
    String path(scratch);
    if (!user_settings_path(settings_, path, true))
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

void Application::apply_win32_user_settings() {
    ConfigView ratio = settings_.get("win32").get("renderer").get("aspect_ratio");
    aspect_ratio_ = (ratio.type() == ConfigView::type_float || ratio.type() == ConfigView::type_int) ? ratio.to_float()
                                                                                                     : -1.0f;
    ConfigTree& user = (*user_settings_)[String("aspect_ratio")];
    if (user.type == ConfigTree::type_float || user.type == ConfigTree::type_int)
        aspect_ratio_ = user.to_float();
    if (render_interface_)
        render_interface_->apply_user_settings(*user_settings_);
}

i32 Application::renderer_int(const char* key, i32 fallback) {
    ConfigView setting = settings_.get("win32").get("renderer").get(key);
    i32 value = setting.type() == ConfigView::type_int ? setting.to_int() : fallback;
    ConfigTree& user = (*user_settings_)[String(key)];
    return user.type == ConfigTree::type_int ? user.int_value : value;
}

bool Application::renderer_bool(const char* key, bool fallback) {
    ConfigView setting = settings_.get("win32").get("renderer").get(key);
    bool value = setting.type() == ConfigView::type_bool ? setting.to_bool() : fallback;
    ConfigTree& user = (*user_settings_)[String(key)];
    return user.type == ConfigTree::type_bool ? user.bool_value : value;
}

i32 screen_resolution_setting(ConfigTree& user_settings, const ConfigView& settings, u32 index, i32 fallback) {
    ConfigTree& user = user_settings[String("screen_resolution")];
    // A user array too short for this element falls through to the settings.
    if (user.type == ConfigTree::type_array && index < user.array.size()) {
        const ConfigTree& e = user.array[index];
        if (e.type == ConfigTree::type_int)
            return e.int_value;
        if (e.type == ConfigTree::type_float)
            return truncated_to_i32(e.float_value);
        return 0;
    }
    ConfigView setting = settings.get("win32").get("renderer").get("screen_resolution");
    if (setting.type() == ConfigView::type_array && setting.size() > index &&
        setting.at(static_cast<int>(index)).type() == ConfigView::type_int)
        return setting.at(static_cast<int>(index)).to_int();
    return fallback;
}

i32 Application::screen_resolution(u32 index, i32 fallback) {
    return screen_resolution_setting(*user_settings_, settings_, index, fallback);
}

}  // namespace torven
