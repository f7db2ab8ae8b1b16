#include "application/setting_types.h"

#include <cstdio>
#include <cstring>

#include "foundation/core/log.h"

namespace torven {

namespace {

const char* const system_name = "Settings";

enum class Takes : u8 { text, boolean, integer, number, integers, numbers, object };

struct KnownSetting {
    const char* path;  // keys from the root, joined by '.'
    Takes takes;
};

// The keys of the settings file that the engine reads. A section listed
// before its keys: a section of the wrong type is named alone.
constexpr KnownSetting settings_keys[] = {
    {"sound", Takes::object},
    {"sound.disabled", Takes::boolean},
    {"win32", Takes::object},
    {"win32.user_settings", Takes::text},
    {"win32.save_dir", Takes::text},
    {"win32.crash_report", Takes::text},
    {"win32.window_name", Takes::text},
    {"win32.input", Takes::object},
    {"win32.input.keyboard", Takes::text},
    {"win32.input.mouse", Takes::text},
    {"win32.query_performance_counter_affinity_mask", Takes::integer},
    {"win32.renderer", Takes::object},
    {"win32.renderer.screen_resolution", Takes::integers},
    {"win32.renderer.adapter_index", Takes::integer},
    {"win32.renderer.fullscreen_output", Takes::integer},
    {"win32.renderer.fullscreen", Takes::boolean},
    {"win32.renderer.vsync", Takes::boolean},
    {"win32.renderer.aspect_ratio", Takes::number},
    {"win32.renderer.d3d_debug", Takes::boolean},
    {"win32.renderer.render_settings", Takes::object},
    {"win32.renderer.win_caps", Takes::object},
};

// The keys of the user settings, at its root.
constexpr KnownSetting user_keys[] = {
    {"screen_resolution", Takes::numbers}, {"adapter_index", Takes::integer}, {"fullscreen_output", Takes::integer},
    {"fullscreen", Takes::boolean},        {"vsync", Takes::boolean},         {"aspect_ratio", Takes::number},
    {"render_settings", Takes::object},
};

const char* what_it_takes(Takes takes) {
    switch (takes) {
    case Takes::text: return "text";
    case Takes::boolean: return "true or false";
    case Takes::integer: return "an integer";
    case Takes::number: return "a number";
    case Takes::integers: return "an array of integers such as [1280 720]";
    case Takes::numbers: return "an array of numbers such as [1280 720]";
    case Takes::object: return "an object";
    }
    return "";
}

bool takes_type(Takes takes, u32 type) {
    switch (takes) {
    case Takes::text: return type == ConfigTree::type_string;
    case Takes::boolean: return type == ConfigTree::type_bool;
    case Takes::integer: return type == ConfigTree::type_int;
    case Takes::number: return type == ConfigTree::type_int || type == ConfigTree::type_float;
    case Takes::object: return type == ConfigTree::type_object;
    case Takes::integers:
    case Takes::numbers: return type == ConfigTree::type_array;
    }
    return false;
}

// The first element of an array setting that is not of the type the array
// holds, or -1.
int first_wrong_element(Takes takes, const ConfigTree& value) {
    if (takes != Takes::integers && takes != Takes::numbers)
        return -1;
    for (u32 i = 0; i < value.array.size(); ++i) {
        const u32 element = value.array[i].type;
        if (element != ConfigTree::type_int && (takes == Takes::integers || element != ConfigTree::type_float))
            return static_cast<int>(i);
    }
    return -1;
}

// The value at a dotted path, or null when a part of it is missing or not
// an object. Looks up without inserting.
const ConfigTree* at_path(const ConfigTree& root, const char* path) {
    const ConfigTree* at = &root;
    char key[64];
    while (*path) {
        const char* dot = std::strchr(path, '.');
        const size_t length = dot ? static_cast<size_t>(dot - path) : std::strlen(path);
        if (at->type != ConfigTree::type_object || length >= sizeof key)
            return nullptr;
        std::memcpy(key, path, length);
        key[length] = 0;
        auto it = at->object.find(String(key));
        if (it == at->object.end())
            return nullptr;
        at = &it->value;
        path += length + (dot ? 1 : 0);
    }
    return at;
}

// One line for a known key of the wrong type, or with an element of the
// wrong type; false when its value is nil or of its type.
bool check(const char* what, const KnownSetting& known, const ConfigTree* value) {
    if (!value || value->type == ConfigTree::type_nil)
        return false;
    char given[64];
    if (!takes_type(known.takes, value->type)) {
        log_message(system_name, "The %s %s takes %s, not %s; it is ignored", what, known.path,
                    what_it_takes(known.takes), describe_setting_value(*value, given));
        return true;
    }
    const int i = first_wrong_element(known.takes, *value);
    if (i < 0)
        return false;
    log_message(system_name, "The %s %s takes %s; its element %d is %s", what, known.path,
                what_it_takes(known.takes), i,
                describe_setting_value(value->array[static_cast<u32>(i)], given));
    return true;
}

}  // namespace

const char* describe_setting_value(const ConfigTree& value, char (&text)[64]) {
    switch (value.type) {
    case ConfigTree::type_bool: return value.bool_value ? "true" : "false";
    case ConfigTree::type_int: std::snprintf(text, sizeof text, "%d", value.int_value); return text;
    case ConfigTree::type_float:
        std::snprintf(text, sizeof text, "%g", static_cast<double>(value.float_value));
        return text;
    case ConfigTree::type_string: std::snprintf(text, sizeof text, "\"%.48s\"", value.string.c_str()); return text;
    case ConfigTree::type_bytes: return "a byte string";
    case ConfigTree::type_array: return "an array";
    case ConfigTree::type_object: return "an object";
    default: return "null";
    }
}

u32 check_setting_types(const ConfigTree& settings) {
    u32 logged = 0;
    for (const KnownSetting& known : settings_keys)
        logged += check("setting", known, at_path(settings, known.path));
    return logged;
}

u32 check_user_setting_types(const ConfigTree& user_settings) {
    u32 logged = 0;
    for (const KnownSetting& known : user_keys)
        logged += check("user setting", known, at_path(user_settings, known.path));
    return logged;
}

}  // namespace torven
