/*
 * Turns a folder of source files into a ContentProject. The files are gathered, sorted and read
 * one by one, and the path decides the route: the settings file, DLC descriptions, package lists,
 * or a resource whose type follows the last dot and whose variant properties follow an '@'.
 * Settings-text sources are parsed to a value tree and encoded from it, the others from their
 * text. Notes, inner names and the optional SourceIndex are filled along the way. The first fault
 * stops the run with its message in error, leaving the project partly filled.
 */
#include "content/content_source.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "content/byte_writer.h"
#include "content/content_ids.h"
#include "content/font_writer.h"
#include "content/lua_syntax.h"
#include "content/network_game_config_writer.h"
#include "content/particles_writer.h"
#include "content/material_writer.h"
#include "content/resource_encoders.h"
#include "content/scene_source.h"
#include "content/settings_text_parser.h"
#include "content/sound_writer.h"
#include "content/value_blob_writer.h"

namespace torven::content {

namespace {

namespace fs = std::filesystem;

// The result is false so that a caller can refuse and return in one statement. error may be null,
// and the reason is then dropped.
bool refuse(std::string* error, const std::string& why) {
    if (error)
        *error = why;
    return false;
}

// The whole file into text; false when it cannot be opened or a read fails
// (a file the tool may not read must not be built as an empty resource).
bool read_text(const fs::path& path, std::string& text) {
    text.clear();
    // Binary mode keeps the bytes as they are on platforms that would otherwise translate line
    // ends, which would damage DDS and wav data.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // A failed read of the file sets badbit; the end of it only eof and fail.
    char block[65536];
    // The last block is usually short: read then reports failure, but gcount still tells how many
    // bytes arrived. A file of 70000 bytes gives 65536, then 4464 through the second condition,
    // then 0, which ends the loop.
    while (in.read(block, sizeof block) || in.gcount() > 0)
        text.append(block, static_cast<std::size_t>(in.gcount()));
    return !in.bad();
}

// A dot at the start of any part hides the file, so a whole folder such as .git is left out. The
// path has to be relative to the source folder; otherwise a dot in the folder's own path would
// hide everything.
bool is_hidden(const fs::path& relative) {
    for (const fs::path& part : relative)
        if (!part.empty() && part.string()[0] == '.')
            return true;
    return false;
}

// Gathers the regular files below folder (relative to root), skipping hidden
// names. Every file system call takes an error code: a folder that cannot be
// listed or an entry that cannot be examined (a symbolic link that loops or
// leads nowhere) is refused by its path, and so is a link to a folder, which
// is not followed.
bool gather_files(const fs::path& root, const fs::path& folder, std::vector<fs::path>& files, std::string* error) {
    // One error code serves the opening, the advancing and the examining of entries. The loop ends
    // when it is set, and the test after the loop tells that apart from a normal end.
    std::error_code failure;
    fs::directory_iterator it(folder, failure);
    // The source folder relative to itself is ".", which would mean little to an author, so the
    // message gives its path instead.
    const auto name_of = [&root, &folder]() {
        const std::string relative = folder.lexically_relative(root).generic_string();
        return relative == "." ? std::string("the source folder ") + root.string() : "the folder " + relative;
    };
    for (fs::directory_iterator end; !failure && it != end; it.increment(failure)) {
        const fs::path relative = it->path().lexically_relative(root);
        if (is_hidden(relative))
            continue;
        // symlink_status looks at the entry itself and not at what a link points to. Only a real
        // folder is entered below, so a link that leads back up cannot make the recursion endless.
        const fs::file_status own = it->symlink_status(failure);
        if (failure)
            break;
        if (fs::is_directory(own)) {
            if (!gather_files(root, it->path(), files, error))
                return false;
            continue;
        }
        // Now follows a link to its target. A failure here belongs to one entry, so it is refused
        // by that entry's path and not by the folder's as after the loop.
        const fs::file_status target = it->status(failure);
        if (failure || !fs::exists(target))
            return refuse(error, relative.generic_string() + ": cannot be examined (" +
                                     (failure ? failure.message() : std::string("a link to nothing")) + ")");
        if (fs::is_directory(target))
            return refuse(error, relative.generic_string() +
                                     ": a link to a folder, which the tool does not follow (a link could lead "
                                     "back into the source folder): copy the folder in, or link its files");
        // Links to regular files are taken like the files themselves, under the link's own name.
        // Devices, pipes and the like are left out without a message.
        if (fs::is_regular_file(target))
            files.push_back(relative);
    }
    if (failure)
        return refuse(error, "cannot read " + name_of() + " (" + failure.message() + ")");
    return true;
}

bool parse_package(const std::string& name, const std::string& text, ProjectPackage& out, std::string* error) {
    out.name = name;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Without a '#', find gives npos and the whole line is kept.
        line = line.substr(0, line.find('#'));
        // On a blank line find_first_not_of gives npos and everything is erased; the next
        // statement then gets npos + 1, which is 0, and erases nothing more. The '\r' covers files
        // with Windows line ends.
        line.erase(0, line.find_first_not_of(" \t\r"));
        line.erase(line.find_last_not_of(" \t\r") + 1);
        if (line.empty())
            continue;
        // The last dot separates the type, so names may hold dots: "ui.main.lua" becomes type
        // "lua" and name "ui.main". A line with nothing before or after that dot is refused.
        const size_t dot = line.rfind('.');
        if (dot == std::string::npos || dot == 0 || dot + 1 == line.size())
            return refuse(error, "package " + name + ": \"" + line + "\" is not <name>.<type>");
        // The type goes first, although the line has it last. The order of the lines is kept,
        // since it is the package's load order.
        out.resources.push_back({line.substr(dot + 1), line.substr(0, dot)});
    }
    return true;
}

// Whether text is well-formed UTF-8: no stray or missing continuation
// bytes, no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // The lead byte gives the length. 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could
        // only start overlong forms, and from 0xF5 on the code would pass U+10FFFF; these get
        // length 0.
        const int length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                                             : lead >= 0xF0 && lead < 0xF5 ? 4
                                                                           : 0;
        // Tested before the continuation bytes are read, so a sequence cut off by the end of the
        // text is refused and not read past.
        if (length == 0 || text.size() - at < static_cast<std::size_t>(length))
            return false;
        // The shift leaves the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
        // for four. For C3 A9 the lead gives 3, and 3 << 6 | 0x29 makes 0xE9.
        std::uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[at + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3Fu);
        }
        // Indexed by length, the smallest code that needs that many bytes. E0 80 80 decodes to 0,
        // below 0x800, and is refused as overlong; ED A0 80 decodes to 0xD800 and is refused as a
        // surrogate.
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        at += static_cast<std::size_t>(length);
    }
    return true;
}

// Texts by key: each key once (a second one would hide the first: the read
// refuses it), keys and texts in UTF-8, as the Localizer hands them to
// scripts.
bool encode_strings(const std::string& where, const Value& root, std::vector<std::uint8_t>& out,
                    std::string* error) {
    // The keys come from a map, so the texts reach the encoder sorted by key and not in the order
    // of the source.
    std::string why;
    std::vector<std::pair<std::string, std::string>> texts;
    for (const auto& [key, value] : root.entries) {
        const std::string line = "line " + std::to_string(value.line) + ": ";
        if (!is_utf8(key))
            return refuse(error, where + ": " + line + "the key " + key + " is not UTF-8");
        if (value.type != Value::Type::string)
            return refuse(error, where + ": the value of " + key + " is not a string");
        if (!is_utf8(value.text))
            return refuse(error, where + ": " + line + "the text of " + key + " is not UTF-8");
        texts.push_back({key, value.text});
    }
    if (!encode_strings_resource(texts, out, &why))
        return refuse(error, where + ": " + why);
    return true;
}

// Settings text of the I3DL2 values by name; missing ones keep the defaults.
bool encode_sound_environment(const std::string& where, const Value& root, std::vector<std::uint8_t>& out,
                              std::string* error) {
    // Starts from the struct's defaults; the loop below overwrites the values that the source
    // gives.
    SoundEnvironment e;
    // Ties a source key to its member. Exactly one of the two pointers is set, and that decides
    // whether the number is stored as a real or as an integer.
    struct Field {
        const char* name;
        float* real;
        std::int32_t* integer;
    };
    const Field fields[] = {{"wet_dry_mix", &e.wet_dry_mix, nullptr},
                            {"room", nullptr, &e.room},
                            {"room_hf", nullptr, &e.room_hf},
                            {"room_rolloff_factor", &e.room_rolloff_factor, nullptr},
                            {"decay_time", &e.decay_time, nullptr},
                            {"decay_hf_ratio", &e.decay_hf_ratio, nullptr},
                            {"reflections", nullptr, &e.reflections},
                            {"reflections_delay", &e.reflections_delay, nullptr},
                            {"reverb", nullptr, &e.reverb},
                            {"reverb_delay", &e.reverb_delay, nullptr},
                            {"diffusion", &e.diffusion, nullptr},
                            {"density", &e.density, nullptr},
                            {"hf_reference", &e.hf_reference, nullptr}};
    for (const auto& [key, value] : root.entries) {
        const Field* field = nullptr;
        for (const Field& f : fields)
            if (key == f.name)
                field = &f;
        // An unknown key is refused because a misspelt one would otherwise leave the default in
        // place unnoticed.
        if (!field)
            return refuse(error, where + ": unknown reverb value " + key);
        if (value.type != Value::Type::integer && value.type != Value::Type::real)
            return refuse(error, where + ": " + key + " is not a number");
        // Either kind of number is accepted for either kind of field. An integer field goes
        // through float and is cut toward zero: 2.9 is stored as 2.
        const float number = value.type == Value::Type::real ? value.real : static_cast<float>(value.integer);
        if (field->real)
            *field->real = number;
        else
            *field->integer = static_cast<std::int32_t>(number);
    }
    out = write_sound_environment(e);
    return true;
}

// The small scene descriptions of scene_source.h.
bool encode_scene_source(const std::string& where, const std::string& type, const Value& root,
                         std::vector<std::uint8_t>& out, std::string* error) {
    // Each branch assigns the parser's result to parsed inside its condition, so out is written
    // only after a successful parse and the shared last line reports a failed one.
    std::string why;
    bool parsed = false;
    if (type == "unit") {
        UnitSource unit;
        if ((parsed = parse_unit_source(root, unit, &why)))
            out = write_unit_resource(unit);
    } else if (type == "level") {
        LevelSource level;
        if ((parsed = parse_level_source(root, level, &why)))
            out = write_level(level);
    } else if (type == "physics_properties") {
        PhysicsPropertiesSource properties;
        if ((parsed = parse_physics_properties_source(root, properties, &why)))
            out = write_physics_properties(properties);
    } else if (type == "animation") {
        AnimationSource animation;
        if ((parsed = parse_animation_source(root, animation, &why)))
            out = write_animation(animation);
    } else if (type == "camera_animation") {
        CameraAnimationSource animation;
        if ((parsed = parse_camera_animation_source(root, animation, &why)))
            out = write_camera_animation(animation);
    } else if (type == "state_machine") {
        StateMachineSource machine;
        if ((parsed = parse_state_machine_source(root, machine, &why)))
            out = write_state_machine(machine);
    } else {
        // No test of the type is needed: encode_settings passes seven types to this function, and
        // the six others are handled above. A type added there needs its own branch here, or it
        // would be read as bones.
        std::vector<std::string> names;
        if ((parsed = parse_bones_source(root, names, &why)))
            out = write_bones(names);
    }
    return parsed || refuse(error, where + ": " + why);
}

// A source of a settings-text type, from the value tree of its one read.
bool encode_settings(const std::string& where, const std::string& type, const std::string& text, const Value& root,
                     std::vector<std::uint8_t>& out, std::string* error) {
    // Most branches leave their outcome in made and why for the last line, which adds the file.
    // The strings, sound and scene branches return directly, since those functions put the file
    // into the message themselves.
    std::string why;
    bool made = false;
    if (type == "config" || type == "render_config") {
        made = write_value_blob(root, out, &why);
    } else if (type == "strings") {
        return encode_strings(where, root, out, error);
    } else if (type == "sound_environment") {
        return encode_sound_environment(where, root, out, error);
    } else if (type == "mouse_cursor") {
        // Parsing and encoding share why; the encoder runs only when the parse succeeded, so the
        // reason belongs to the step that failed.
        CursorImage image;
        made = parse_mouse_cursor_source(root, image, &why) && encode_mouse_cursor_resource(image, out, &why);
    } else if (type == "network_game_config") {
        NetworkGameConfigSource source;
        if ((made = parse_network_game_config_source(root, source, &why)))
            out = write_network_game_config(source);
    } else if (type == "material") {
        std::vector<MaterialSource> materials;
        if ((made = parse_material_source(root, materials, &why)))
            out = write_material_resource(materials);
    } else if (type == "font") {
        made = parse_font_source(root, out, &why);
    } else if (type == "texture") {
        made = encode_texture_source(root, out, &why);
    } else if (type == "shading_environment") {
        ShadingEnvironmentSource environment;
        if ((made = parse_shading_environment_source(root, environment, &why)))
            out = write_shading_environment(environment);
    } else if (type == "unit" || type == "level" || type == "physics_properties" || type == "animation" ||
               type == "bones" || type == "camera_animation" || type == "state_machine") {
        return encode_scene_source(where, type, root, out, error);
    } else {
        // Of the types in settings_text_types, shader_library and shader_library_group end up
        // here. Their source has been parsed by now, so its syntax is checked although the text is
        // passed on as it is.
        out = to_bytes(text);  // a shader library without its encoder: as written
        return true;
    }
    return made || refuse(error, where + ": " + why);
}

// A source of any other type. billboard_materials: a particle effect's
// billboards that name a material.
bool encode(const std::string& where, const std::string& type, const std::string& text,
            std::vector<std::uint8_t>& out, std::vector<ParticleMaterialUse>& billboard_materials,
            std::string* error) {
    // Reached by types without a value tree. A type with no branch of its own is not refused: its
    // bytes are stored unchanged.
    std::string why;
    if (type == "wav") {
        if (!encode_wav_source(text, out, &why))
            return refuse(error, where + ": " + why);
        return true;
    }
    // A texture gets here only when its text starts as a DDS file; settings_text_type sends the
    // others to encode_settings.
    if (type == "texture") {  // a DDS file
        out = to_bytes(text);
        return true;
    }
    if (type == "particles") {
        if (!write_particles_source(text, out, &why, &billboard_materials))
            return refuse(error, where + ": " + why);
        return true;
    }
    if (type == "lua") {
        // A syntax error is the tool's to report, with the file and line.
        if (!check_lua_syntax(where, text, &why))
            return refuse(error, why);
        out = encode_lua_resource(text);
        return true;
    }
    out = to_bytes(text);
    return true;
}

// Bit of property p, adding it to the project's list when it is new.
bool property_bit(ContentProject& project, const std::string& property, std::uint32_t& mask, std::string* error) {
    // A property's bit is its place in project.properties, in order of first use. If the first two
    // met are "en" and "hd", they get bits 0 and 1, and a file with both has the mask 3.
    const std::uint64_t id = content_id(property);
    auto it = std::find(project.properties.begin(), project.properties.end(), id);
    if (it == project.properties.end()) {
        // The mask has 32 bits. The test stands before the insertion, so the shift below stays
        // under 32.
        if (project.properties.size() == 32)
            return refuse(error, "more than 32 properties");
        project.properties.push_back(id);
        // push_back may move the list and make the old iterator invalid, so it is taken anew from
        // the end.
        it = project.properties.end() - 1;
    }
    mask |= 1u << (it - project.properties.begin());
    return true;
}

// A DLC description: settings text of name = "..." and package = "...".
bool encode_dlc_source(const std::string& where, const Value& root, std::vector<std::uint8_t>& out,
                       std::string* error) {
    // Index 0 is the name and 1 the package, in both arrays. given is separate from the text so
    // that an empty text still counts as given.
    std::string texts[2];
    bool given[2] = {false, false};
    for (const auto& [key, value] : root.entries) {
        const int field = key == "name" ? 0 : key == "package" ? 1 : -1;
        if (field < 0 || value.type != Value::Type::string)
            return refuse(error, where + ": a DLC description holds the texts name and package, not " + key);
        texts[field] = value.text;
        given[field] = true;
    }
    if (!given[0] || !given[1])
        return refuse(error, where + ": a DLC description needs a name and a package");
    out = encode_dlc_description(texts[0], texts[1]);
    return true;
}

// The types whose sources are settings text. Each such file is read once,
// and the read's notes (a key given twice keeps its later value) reach the
// author one line each; the indexed types' trees are kept for the reference
// check (content_references.h) and the list of names.
struct SettingsTextType {
    const char* type;
    bool indexed;
};
// A type listed here is parsed before it is encoded, so it also needs a branch in encode_settings,
// or its text is stored as written. A type whose tree the reference check or collect_inner_names
// reads must be marked indexed, because other trees are dropped first.
constexpr SettingsTextType settings_text_types[] = {
    {"level", true},          {"unit", true},                 {"material", true},
    {"shader_library", true}, {"shader_library_group", true}, {"state_machine", true},
    {"shading_environment", true}, {"physics_properties", true}, {"render_config", true},
    {"config", false},        {"sound_environment", false},   {"network_game_config", false},
    {"font", false},          {"mouse_cursor", false},        {"texture", false},
    {"strings", false},       {"animation", false},           {"camera_animation", false},
    {"bones", false}};

// The settings-text type of a file of type, or null when its text is of
// another kind (a texture may be a DDS file as it stands).
const SettingsTextType* settings_text_type(const std::string& type, const std::string& text) {
    // compare takes at most the characters that exist, so a text shorter than four simply does not
    // match.
    if (type == "texture" && text.compare(0, 4, "DDS ") == 0)
        return nullptr;
    for (const SettingsTextType& t : settings_text_types)
        if (type == t.type)
            return &t;
    return nullptr;
}

// The one read of a settings-text file at path into root, its notes added
// to notes. A strings file refuses a key given twice: its first text would
// be lost.
bool read_settings_source(const std::string& path, const std::string& type, const std::string& text, Value& root,
                          std::vector<std::string>& notes, std::string* error) {
    std::string why;
    std::vector<std::string> repeats;
    // Only the strings type is strict; with the others the later value wins and the repeat becomes
    // a note.
    const RepeatedKeys repeated = type == "strings" ? RepeatedKeys::refused : RepeatedKeys::last_wins;
    if (!parse_settings_text(text, root, &why, repeated, &repeats))
        return refuse(error, path + ": " + why);
    // Reached only after a successful parse, so a refused file leaves no notes behind.
    for (const std::string& line : repeats)
        notes.push_back(path + ": " + line);
    return true;
}

// The names inside a source that messages may show: the engine keeps only
// their ids, or the names of resources that may be missing.
void collect_inner_names(const std::string& type, const SourceFile& file, std::vector<std::string>& out) {
    // Runs on trees whose types are not checked again here, so the two helpers below pass over
    // what is absent or of another type. Repeated names are added as often as they occur.
    const Value& root = file.root;
    auto add = [&out](const Value* value) {
        if (value && value->type == Value::Type::string)
            out.push_back(value->text);
    };
    auto each = [](const Value* list, auto visit) {
        if (list && list->type == Value::Type::array)
            for (const Value& element : list->elements)
                visit(element);
    };
    if (type == "material") {
        // Material names and channel names are keys of the tree and not values, so they are pushed
        // directly.
        for (const auto& [name, entry] : root.entries) {
            out.push_back(name);
            add(entry.find("shader"));
            if (const Value* textures = entry.find("textures"); textures && textures->type == Value::Type::object)
                for (const auto& [channel, texture] : textures->entries) {
                    out.push_back(channel);
                    add(&texture);
                }
        }
    } else if (type == "level") {
        // Named here too: a placed unit that is missing is shown by name.
        each(root.find("units"), [&](const Value& unit) {
            add(unit.find("unit"));
            add(unit.find("material"));
        });
    } else if (type == "shader_library_group") {
        each(root.find("libraries"), [&](const Value& library) { add(&library); });
    } else if (type == "unit") {
        each(root.find("meshes"), [&](const Value& mesh) {
            add(mesh.find("name"));
            add(mesh.find("material"));
            each(mesh.find("materials"), [&](const Value& material) { add(&material); });
        });
        each(root.find("actors"), [&](const Value& actor) {
            add(actor.find("name"));
            add(actor.find("template"));
            each(actor.find("shapes"), [&](const Value& shape) {
                add(shape.find("material"));
                add(shape.find("template"));
            });
        });
    } else if (type == "shader_library") {
        each(root.find("templates"), [&](const Value& shader) {
            add(shader.find("name"));
            each(shader.find("passes"), [&](const Value& pass) { add(pass.find("layer")); });
        });
        each(root.find("selectors"), [&](const Value& selector) { add(selector.find("name")); });
    } else if (type == "state_machine") {
        each(root.find("layers"), [&](const Value& layer) {
            each(layer.find("states"), [&](const Value& state) {
                add(state.find("name"));
                each(state.find("animations"), [&](const Value& animation) { add(&animation); });
            });
        });
    } else if (type == "shading_environment") {
        add(root.find("materials"));
    }
    // Independent of type: the list is empty for sources that are not particle effects. Billboards
    // known only by their key have no name to show.
    for (const ParticleMaterialUse& use : file.billboard_materials)
        if (!use.name.empty())
            out.push_back(use.name);
}

// A name a resource file may have: no control character, which would break
// the lines of the list of names and of every message that shows it.
bool refuse_control_characters(const std::string& path, std::string* error) {
    // True when the path may be used. Otherwise the message shows the path with each such
    // character escaped, so a line break appears as \x0a and the message stays on one line.
    std::string shown;
    bool found = false;
    for (const char c : path) {
        // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would
        // otherwise be negative and count as control characters.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
            shown += c;
            continue;
        }
        found = true;
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
        shown += escaped;
    }
    return !found || refuse(error, shown + ": a file's name holds a control character (a line break or the like), "
                                           "which no resource name may hold");
}

// Takes exactly dlc/, 16 hex digits and .dlc, 24 characters in all. The length is tested first, so
// the comparisons that follow stay inside the path.
bool is_dlc_description_path(const std::string& path) {
    static const std::string hex = "0123456789abcdefABCDEF";
    const std::string prefix = "dlc/", suffix = ".dlc";
    if (path.size() != prefix.size() + 16 + suffix.size() || path.compare(0, prefix.size(), prefix) != 0 ||
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    // The first character that is no hex digit must be the one at position 20, the dot of the
    // suffix; an earlier one means a bad digit.
    return path.find_first_not_of(hex, prefix.size()) == prefix.size() + 16;
}

}  // namespace

// Takes the three forms a texture source can have: a finished DDS file, kept as it is, a built-in
// font's texture, or a described texture.
bool encode_texture_source(const std::string& text, std::vector<std::uint8_t>& out, std::string* error) {
    if (text.compare(0, 4, "DDS ") == 0) {
        out = to_bytes(text);
        return true;
    }
    return has_builtin_font_key(text) ? parse_builtin_font_texture_source(text, out, error)
                                      : parse_texture_source(text, out, error);
}

// The same choice for a source that is already parsed. DDS needs no test here, since such a file
// gets no value tree.
bool encode_texture_source(const Value& root, std::vector<std::uint8_t>& out, std::string* error) {
    return has_builtin_font_key(root) ? parse_builtin_font_texture_source(root, out, error)
                                      : parse_texture_source(root, out, error);
}

bool read_source_folder(const std::string& folder, ContentProject& out, std::string* error,
                        const std::vector<SourceEncoderEntry>& encoders, SourceIndex* sources) {
    // Both results are emptied first, so nothing of an earlier read mixes in, even when this one
    // is refused.
    out = ContentProject();
    if (sources)
        *sources = SourceIndex();
    std::vector<fs::path> files;
    if (!gather_files(fs::path(folder), fs::path(folder), files, error))
        return false;
    // The order in which a folder lists its files is unspecified. Sorting makes the property bits,
    // the order of resources and notes, and the fault reported first the same on each run.
    std::sort(files.begin(), files.end());

    // out.resources by "<type> <name>", so that adding a variant finds its
    // resource without a walk of them all.
    std::unordered_map<std::string, std::size_t> resource_at;
    for (const fs::path& relative : files) {
        const std::string path = relative.generic_string();
        // Comes before everything that puts the path into a message or a list of names.
        if (!refuse_control_characters(path, error))
            return false;
        std::string text;
        if (!read_text(fs::path(folder) / relative, text))
            return refuse(error, path + ": cannot be read");
        if (path == "settings.ini") {
            // Copied as written for the engine's own reader, but read here
            // as strictly as every other source: what the engine would
            // take otherwise than written (an object left open swallowing
            // what follows) is refused by its line.
            Value ignored;
            if (!read_settings_source(path, "config", text, ignored, out.notes, error))
                return false;
            out.settings_text = text;
            continue;
        }
        if (path.compare(0, 4, "dlc/") == 0) {
            if (!is_dlc_description_path(path))
                return refuse(error, path + ": the dlc folder holds <16 hex digits>.dlc descriptions only");
            // Keeps the 16 digits and drops the suffix: dlc/0011223344556677.dlc is written as
            // dlc/0011223344556677.
            ContentFile file{"dlc/" + path.substr(4, 16), {}};
            Value root;
            if (!read_settings_source(path, "dlc", text, root, out.notes, error) ||
                !encode_dlc_source(path, root, file.data, error))
                return false;
            out.files.push_back(std::move(file));
            continue;
        }
        // The last dot must come after the last slash: in "v1.2/readme" the dot belongs to the
        // folder, so the file has no type and is refused.
        const size_t dot = path.rfind('.');
        const size_t slash = path.rfind('/');
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size())
            return refuse(error, path + ": a resource file is named <name>.<type>");
        const std::string type = path.substr(dot + 1);
        std::string name = path.substr(0, dot);
        std::uint32_t mask = 0;
        // The search starts at the last slash, so an '@' in a folder's name stays part of the
        // name. "ui/title@en+hd.texture" becomes the name "ui/title" with the properties en and
        // hd.
        const size_t at = name.find('@', slash == std::string::npos ? 0 : slash);
        if (at != std::string::npos) {
            std::istringstream properties(name.substr(at + 1));
            std::string property;
            // Empty parts are skipped, so "title@.texture" has the mask 0, the same as
            // "title.texture".
            while (std::getline(properties, property, '+'))
                if (!property.empty() && !property_bit(out, property, mask, error))
                    return false;
            name.resize(at);
        }
        if (type == "package") {
            if (mask != 0)
                return refuse(error, path + ": packages have no variants");
            ProjectPackage package;
            if (!parse_package(name, text, package, error))
                return false;
            // A package goes to its own list and does not become a resource here; the index is
            // told its type and name without a tree.
            out.packages.push_back(std::move(package));
            if (sources)
                sources->add(type, name);
            continue;
        }
        std::vector<std::uint8_t> data;
        SourceFile file{path, name, Value(), {}};
        const SettingsTextType* settings = settings_text_type(type, text);
        // Kept apart from out.notes until the file is encoded, so a source that is refused adds
        // none.
        std::vector<std::string> notes;
        if (settings && !read_settings_source(path, type, text, file.root, notes, error))
            return false;
        // The caller's encoders come before the built-in ones and can replace them for a type. An
        // encoder with encode_read gets the tree when there is one, which saves a second parse;
        // otherwise it gets the text.
        const auto own = std::find_if(encoders.begin(), encoders.end(),
                                      [&type](const SourceEncoderEntry& e) { return type == e.type; });
        if (own != encoders.end()) {
            std::string why;
            const bool made = settings && own->encode_read ? own->encode_read(file.root, data, &why)
                                                           : own->encode(text, data, &why);
            if (!made)
                return refuse(error, path + ": " + why);
        } else if (settings ? !encode_settings(path, type, text, file.root, data, error)
                            : !encode(path, type, text, data, file.billboard_materials, error)) {
            return false;
        }
        out.notes.insert(out.notes.end(), notes.begin(), notes.end());
        if (type == "particles") {
            std::vector<std::uint8_t> ignored;
            std::vector<std::string> particle_notes;
            // A second run over the text for its notes alone. The bytes are dropped, and no error
            // is asked for.
            write_particles_source(text, ignored, nullptr, nullptr, &particle_notes);
            for (const std::string& line : particle_notes)
                out.notes.push_back(path + ": " + line);
        }
        // The trees the names and the check read; the others are let go.
        const bool parsed = settings && settings->indexed;
        if (!parsed)
            file.root = Value();
        // Has to come before the index takes the file, because keep is given the file by move and
        // its tree may be gone afterwards.
        collect_inner_names(type, file, out.inner_names);
        if (sources && (parsed || !file.billboard_materials.empty()))
            sources->keep(type, std::move(file));
        else if (sources)
            sources->add(type, name);

        // The map holds positions and not pointers, because the resource list may move as it
        // grows. The position offered is the list's current size, which becomes valid through the
        // push_back below when the entry is new.
        const auto [found, added] = resource_at.try_emplace(type + " " + name, out.resources.size());
        if (added)
            out.resources.push_back({type, name, {}});
        ProjectResource& resource = out.resources[found->second];
        // Variants are compared by mask and not by file name, so "a@x+y.lua" and "a@y+x.lua" count
        // as the same variant and the second is refused.
        for (const ResourceVariant& variant : resource.variants)
            if (variant.property_mask == mask)
                return refuse(error, path + ": this variant is given twice");
        resource.variants.push_back(ResourceVariant{mask, std::move(data)});
    }
    return true;
}

}  // namespace torven::content
