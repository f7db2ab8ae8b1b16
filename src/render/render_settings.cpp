/*
 * Holds the settings, caps and channel list behind three file-level pointers, and turns outside
 * values into typed ones. The accessors and merges follow those pointers without a test, so they
 * may run only between create_render_settings and destroy_render_settings. The key readers leave
 * the stores alone: they fill a RendererSettings by value, first from the settings section, then
 * on a copy from the user's tree. The three assign functions change one ConfigTree node and differ
 * in whose type wins, the incoming value's or the node's.
 */
#include "render/render_settings.h"

#include <climits>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/containers/murmur_hash.h"
#include "foundation/core/assert.h"
#include "foundation/memory/memory.h"

namespace torven {

namespace {

Array<u32>* channels;
ConfigTree* settings_store;
ConfigTree* caps_store;

// Text that is a whole number written in digits (an optional sign, then
// digits alone) within the 32-bit range.
bool whole_number_text(const char* text, i32& out) {
    const char* digits = text + (*text == '-' || *text == '+' ? 1 : 0);
    // At least one digit must follow the sign, so empty text, "-" and "+" fail here.
    if (*digits < '0' || *digits > '9')
        return false;
    i64 value = 0;
    for (const char* c = digits; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        value = value * 10 + (*c - '0');
        // Stopping one past INT_MAX keeps the i64 from overflowing on long digit strings, yet lets
        // 2147483648 through, which is valid once a minus sign is applied.
        if (value > static_cast<i64>(INT_MAX) + 1)
            return false;
    }
    if (*text == '-')
        value = -value;
    // "-2147483648" passes as INT_MIN, but the same digits without the minus are refused here; out
    // is written only on success.
    if (value > INT_MAX || value < INT_MIN)
        return false;
    out = static_cast<i32>(value);
    return true;
}

// Text that is a finite number as a whole (a C decimal or hex number).
bool number_text(const char* text, f32& out) {
    // strtod skips leading spaces and reads empty text as 0 with nothing left over, so both have
    // to be refused before it runs.
    if (!*text || std::isspace(static_cast<unsigned char>(*text)))
        return false;
    char* end = nullptr;
    const f64 value = std::strtod(text, &end);
    // Leftover characters refuse "2.5x". The finite test is made after narrowing, so "1e39",
    // finite as an f64 but too large for an f32, is refused along with "inf" and "nan".
    if (*end || !std::isfinite(static_cast<f32>(value)))
        return false;
    out = static_cast<f32>(value);
    return true;
}

// "aspect_ratio": a number above 0, or -1 for the back buffer's own.
f32 read_aspect_ratio(ConfigReader& reader, f32 fallback) {
    const ConfigValue value = reader.value("aspect_ratio");
    if (value.is_nil())
        return fallback;
    if (value_has_kind(value, ValueKind::number) && (value.to_number() > 0.0f || value.to_number() == -1.0f))
        return value.to_number();
    char shown[value_description_size];
    reader.report("aspect_ratio",
                  "%s: \"%s\" takes a number above 0, or -1 for the back buffer's own, not %s; it is ignored",
                  describe_value(value, shown));
    return fallback;
}

// The keys settings.ini's renderer section and the user settings share, by
// the same rules but for the resolution's elements (resolution: whole or
// number); each read replaces its field of out.
void read_display_keys(ConfigReader& reader, ValueKind resolution, RendererSettings& out) {
    reader.pair("screen_resolution", resolution, out.screen_resolution);
    // The field's present value is passed as the fallback, so an absent key keeps what out already
    // held: a default on the first read, the settings file's value on the user's.
    out.adapter_index = reader.whole("adapter_index", out.adapter_index);
    out.fullscreen_output = reader.whole("fullscreen_output", out.fullscreen_output);
    out.fullscreen = reader.flag("fullscreen", out.fullscreen);
    out.vsync = reader.flag("vsync", out.vsync);
    out.aspect_ratio = read_aspect_ratio(reader, out.aspect_ratio);
}

}  // namespace

void create_render_settings() {
    TORVEN_ASSERT(!settings_store, "render settings created twice");
    Allocator& allocator = application_static_allocator();
    channels = allocator.make_new<Array<u32>>(allocator);
    settings_store = ConfigTree::create(allocator, allocator);
    caps_store = ConfigTree::create(allocator, allocator);
    TORVEN_ASSERT(channels && settings_store && caps_store, "no memory for the render settings");
}

void destroy_render_settings() {
    Allocator& allocator = application_static_allocator();
    channels->free();
    allocator.delete_object(channels);
    allocator.delete_object(settings_store);
    allocator.delete_object(caps_store);
    channels = nullptr;
    settings_store = caps_store = nullptr;
}

ConfigTree& render_settings() { return *settings_store; }
ConfigTree& render_caps() { return *caps_store; }
Array<u32>& texture_channels() { return *channels; }

void merge_render_settings(const ConfigView& source) { ConfigTree::merge(*settings_store, source); }
void merge_render_caps(const ConfigView& source) { ConfigTree::merge(*caps_store, source); }

void set_texture_channels(const ConfigView& names) {
    // Emptied before the type test, so a source that is not an array does not leave the old
    // channels in place.
    channels->resize(0);
    if (names.type() != ConfigView::type_array)
        return;
    const u32 count = names.size();
    for (u32 i = 0; i < count; ++i)
        channels->push_back(Id64(String(names.at(static_cast<int>(i)).to_string())).id32());
}

void assign_render_variable(ConfigTree& target, const RenderVariableValue& value) {
    const u32 word = static_cast<u32>(value.value);
    switch (value.type) {
    case render_variable_bool:
        target.type = ConfigTree::type_bool;
        // Only the low byte counts: a word of 0x100 reads as false, 0x101 as true.
        target.bool_value = (word & 0xFF) != 0;
        break;
    case render_variable_int:
        target.type = ConfigTree::type_int;
        target.int_value = static_cast<i32>(word);
        break;
    case render_variable_float:
        target.type = ConfigTree::type_float;
        // The word holds the float's bit pattern, so it is copied, not converted: 0x3F800000
        // becomes 1.0.
        std::memcpy(&target.float_value, &word, sizeof word);
        break;
    case render_variable_string:
        if (const char* text = reinterpret_cast<const char*>(static_cast<uintptr_t>(value.value)))
            target.set_string(text);
        else
            target.set_string("");
        break;
    default:
        break;
    }
}

void assign_user_render_setting(ConfigTree& target, const ConfigTree& value) {
    const bool number = value.type == ConfigTree::type_int || value.type == ConfigTree::type_float;
    if (number && target.type == ConfigTree::type_float) {
        target.float_value = value.to_float();
    } else if (number && target.type == ConfigTree::type_int) {
        const f32 given = value.to_float();
        // An int is copied directly, since a trip through f32 loses digits above 2^24 (16777217
        // would become 16777216). Floats are clamped before the cast, because converting one
        // outside the i32 range is undefined: 3e9 gives INT_MAX, -2.9 gives -2, and NaN, which is
        // not equal to itself, gives 0.
        target.int_value = value.type == ConfigTree::type_int ? value.int_value
                           : given >= 2147483648.0f           ? INT_MAX
                           : given <= -2147483648.0f          ? INT_MIN
                           : given == given                   ? static_cast<i32>(given)
                                                              : 0;
    } else {
        target = value;
    }
}

RendererSettings read_renderer_settings(ConfigReader& renderer) {
    RendererSettings settings;
    read_display_keys(renderer, ValueKind::whole, settings);
    settings.d3d_debug = renderer.flag("d3d_debug", settings.d3d_debug);
    settings.render_settings = renderer.object("render_settings");
    settings.win_caps = renderer.object("win_caps");
    return settings;
}

RendererSettings with_user_settings(const RendererSettings& settings, const ConfigTree& user, const char* system,
                                    const char* subject) {
    // Starting from a copy lets d3d_debug and win_caps, which are not read from the user's tree,
    // pass through unchanged.
    RendererSettings chosen = settings;
    ConfigReader reader(user, system, subject);
    read_display_keys(reader, ValueKind::number, chosen);
    chosen.user_render_settings = reader.object("render_settings");
    return chosen;
}

bool assign_render_variable_text(ConfigTree& target, const char* text) {
    switch (target.type) {
    case ConfigTree::type_bool:
        // The node is written before the text is judged, so "yes" stores false and returns false,
        // while "false" stores false and returns true.
        target.bool_value = std::strcmp(text, "true") == 0;
        return target.bool_value || std::strcmp(text, "false") == 0;
    case ConfigTree::type_int:
        return whole_number_text(text, target.int_value);
    case ConfigTree::type_float:
        return number_text(text, target.float_value);
    case ConfigTree::type_string:
        target.set_string(text);
        break;
    default:
        break;
    }
    return true;
}

}  // namespace torven
