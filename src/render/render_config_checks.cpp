/*
 * Lists, for each kind of object in the render configuration, the keys it may hold and the kind of
 * value each takes, and checks objects against those lists. The tables are constants: callers
 * reach them through the exported rule sets or, for a generator's modifiers, by type text through
 * modifier_key_rules. check_description_keys walks an object's entries, looks each key up, tests
 * its value's kind and logs a line per mistake, worded by describe_value and value_kind_name. It
 * changes nothing in the configuration and looks one level deep, so nested objects need a call
 * with their own rules.
 */
#include "render/render_config_checks.h"

#include <cstdio>
#include <cstring>

#include "foundation/core/log.h"

namespace torven {

namespace {

// Short names that keep the tables readable. They share this namespace with the tables, so no
// table can be named after one of them.
constexpr ValueKind text = ValueKind::text;
constexpr ValueKind whole = ValueKind::whole;
constexpr ValueKind number = ValueKind::number;
constexpr ValueKind flag = ValueKind::flag;
constexpr ValueKind object = ValueKind::object;
constexpr ValueKind array = ValueKind::array;
constexpr ValueKind any_kind = ValueKind::any_kind;

constexpr KeyRule top_level[] = {
    {"render_settings", object}, {"win_caps", object},          {"texture_channels", array},
    {"global_resources", array}, {"layer_configs", object},     {"shader_libraries", array},
    {"resource_generators", object}, {"viewports", object},
};
// "name" is not read for a branch, but the resource form lists it for all.
constexpr KeyRule static_branch[] = {
    {"type", text},          {"name", text},  {"platform", text}, {"render_settings", object},
    {"render_caps", object}, {"pass", array}, {"fail", array},
};
// The whole sizes take integers only: a width stored as a float is reported even if it has no
// fraction.
constexpr KeyRule texture[] = {
    {"type", text},  {"name", text},       {"resource", text}, {"image_type", text},
    {"width", whole}, {"height", whole},   {"mip_levels", whole}, {"format", text},
};
// Holds the keys of every way to size a target side by side. The check sees only keys that are
// present, so neither a missing size nor two competing ones gives a line.
constexpr KeyRule render_target[] = {
    {"type", text},          {"name", text},           {"depends_on", text},
    {"w_scale", number},     {"h_scale", number},      {"width_align", whole},
    {"height_align", whole}, {"width", whole},         {"height", whole},
    {"size_from_render_setting", text}, {"mip_levels", whole}, {"image_type", text},
    {"format", text},        {"hint_needs_clearing", flag},
};
// "render_targets" is a single text even for several targets; an array there is of the wrong kind.
constexpr KeyRule layer[] = {
    {"type", text},         {"name", text},  {"resource_generator", text}, {"render_targets", text},
    {"depth_stencil_target", text}, {"sort", text}, {"max_resolve_count", whole},
};
constexpr KeyRule viewport[] = {
    {"resources", array}, {"layer_config", text}, {"output_rt", text}, {"output_dst", text},
};
constexpr KeyRule generator[] = {{"modifiers", array}};

constexpr KeyRule fullscreen_pass[] = {
    {"type", text},  {"material", text},             {"shader", text},  {"output", text}, {"input", text},
    {"depth_stencil_target", text}, {"respect_src_viewport", flag}, {"clear_flags", text},
};
// The elements of "light_types" have rules of their own (light_type), as do those of "slices"
// (cascade_slice) and "indexed_variables" (indexed_variable).
constexpr KeyRule deferred_shading[] = {
    {"type", text}, {"output", text}, {"depth_stencil_target", text}, {"proxy_geometry", text}, {"light_types", array},
};
constexpr KeyRule cascaded_shadow_mapping[] = {{"type", text}, {"light_direction", text}, {"slices", array}};
constexpr KeyRule mesh_renderer[] = {
    {"type", text}, {"unit_resource", text}, {"mesh", text}, {"material", text}, {"output", text},
    {"depth_stencil_target", text},
};
// Decided without a platform, so a "platform" key here is reported as unknown.
constexpr KeyRule dynamic_branch[] = {
    {"type", text}, {"render_settings", object}, {"render_caps", object}, {"pass_modifiers", array},
    {"fail_modifiers", array},
};
// Shares its type text with static_branch above, but its arms are "pass_modifiers" and
// "fail_modifiers". With the wrong table of the two, correct arms would be reported as unknown
// keys.
constexpr KeyRule static_branch_modifier[] = {
    {"type", text},          {"platform", text},       {"render_settings", object},
    {"render_caps", object}, {"pass_modifiers", array}, {"fail_modifiers", array},
};
constexpr KeyRule loop[] = {
    {"type", text}, {"modifiers", array}, {"count_variable", text}, {"indexed_variables", array},
};
constexpr KeyRule stereo_params[] = {{"type", text}, {"output", text}};
constexpr KeyRule tiled_deferred_shading[] = {{"type", text}, {"shader", text}, {"output", text}};
// The thread counts accept a value of any kind, so for them only the key's spelling is checked.
constexpr KeyRule compute_kernel[] = {
    {"type", text},           {"material", text},       {"shader", text},         {"input", text},
    {"thread_count_x", any_kind}, {"thread_count_y", any_kind}, {"thread_count_z", any_kind},
    {"thread_count_divider", any_kind},
};
constexpr KeyRule light_type[] = {{"type", text}, {"proxy_mesh", text}, {"shader", text}};
constexpr KeyRule cascade_slice[] = {
    {"output", text},          {"depth_range", text},   {"depth_start", number}, {"depth_end", number},
    {"cutter_material", text}, {"mask_material", text}, {"viewport", array},
};
constexpr KeyRule indexed_variable[] = {{"source_array", text}, {"variable", text}};

// Exact, case-sensitive search; null when no rule has the key. The result points into the caller's
// table and lives as long as it does.
const KeyRule* find_rule(KeyRules rules, const char* key) {
    for (u32 i = 0; i < rules.count; ++i)
        if (std::strcmp(rules.rules[i].key, key) == 0)
            return &rules.rules[i];
    return nullptr;
}

}  // namespace

const KeyRules render_config_key_rules = key_rules(top_level);
const KeyRules static_branch_key_rules = key_rules(static_branch);
const KeyRules texture_key_rules = key_rules(texture);
const KeyRules render_target_key_rules = key_rules(render_target);
const KeyRules layer_key_rules = key_rules(layer);
const KeyRules viewport_key_rules = key_rules(viewport);
const KeyRules generator_key_rules = key_rules(generator);
const KeyRules light_type_key_rules = key_rules(light_type);
const KeyRules cascade_slice_key_rules = key_rules(cascade_slice);
const KeyRules indexed_variable_key_rules = key_rules(indexed_variable);

// A null or unknown type gives a set with null rules, which check_description_keys accepts without
// a line; naming the unknown type is left to the caller.
KeyRules modifier_key_rules(const char* type) {
    static constexpr struct {
        const char* type;
        KeyRules rules;
    } modifiers[] = {
        {"fullscreen_pass", key_rules(fullscreen_pass)},
        {"deferred_shading", key_rules(deferred_shading)},
        {"cascaded_shadow_mapping", key_rules(cascaded_shadow_mapping)},
        {"mesh_renderer", key_rules(mesh_renderer)},
        {"dynamic_branch", key_rules(dynamic_branch)},
        {"loop", key_rules(loop)},
        {"static_branch", key_rules(static_branch_modifier)},
        {"nv_stereo_params", key_rules(stereo_params)},
        {"tiled_deferred_shading", key_rules(tiled_deferred_shading)},
        {"compute_kernel", key_rules(compute_kernel)},
    };
    for (const auto& entry : modifiers)
        if (type && std::strcmp(entry.type, type) == 0)
            return entry.rules;
    return KeyRules{nullptr, 0};
}

// Writes a phrase that fits after "is" in a line and returns out. snprintf cuts what does not fit
// and still terminates it, provided size is not 0.
const char* describe_value(const ConfigView& value, char* out, u32 size) {
    switch (value.type()) {
    case ConfigView::type_bool:
        std::snprintf(out, size, "%s", value.to_bool() ? "true" : "false");
        break;
    case ConfigView::type_int:
        std::snprintf(out, size, "the number %d", value.to_int());
        break;
    case ConfigView::type_float:
        // %g keeps six significant digits, so 0.5 shows as 0.5 but 1234567 as 1.23457e+06.
        std::snprintf(out, size, "the number %g", static_cast<double>(value.to_float()));
        break;
    case ConfigView::type_string:
        std::snprintf(out, size, "the text \"%s\"", value.to_string() ? value.to_string() : "");
        break;
    case ConfigView::type_array:
        std::snprintf(out, size, "an array");
        break;
    case ConfigView::type_object:
        std::snprintf(out, size, "an object");
        break;
    default:
        std::snprintf(out, size, "nothing");
        break;
    }
    return out;
}

// Each phrase carries its article, to fit between "where" and "belongs".
const char* value_kind_name(ValueKind kind) {
    switch (kind) {
    case ValueKind::text:
        return "a text";
    case ValueKind::whole:
        return "a whole number";
    case ValueKind::number:
        return "a number";
    case ValueKind::flag:
        return "true or false";
    case ValueKind::object:
        return "an object";
    case ValueKind::array:
        return "an array";
    default:
        return "a value";
    }
}

bool value_has_kind(const ConfigView& value, ValueKind kind) {
    switch (kind) {
    case ValueKind::text:
        return value.type() == ConfigView::type_string;
    case ValueKind::whole:
        return value.type() == ConfigView::type_int;
    case ValueKind::number:
        return value.type() == ConfigView::type_int || value.type() == ConfigView::type_float;
    case ValueKind::flag:
        return value.type() == ConfigView::type_bool;
    case ValueKind::object:
        return value.type() == ConfigView::type_object;
    case ValueKind::array:
        return value.type() == ConfigView::type_array;
    default:
        return true;
    }
}

// True when no line was logged, which includes the case of nothing to check. It goes on after a
// mistake, so one call names all of an object's wrong keys. Keys that are absent are not reported,
// and with check_kinds false only unknown keys are.
bool check_description_keys(const char* system, const char* subject, const ConfigView& description, KeyRules rules,
                            bool check_kinds) {
    if (description.type() != ConfigView::type_object || !rules.rules)
        return true;
    bool clean = true;
    const u32 count = description.size();
    for (u32 i = 0; i < count; ++i) {
        const char* key = nullptr;
        const ConfigView value = description.entry_at(static_cast<int>(i), &key);
        // A null key is looked up as the empty text, since strcmp needs a valid pointer; no table
        // here has an empty key, so it counts as unknown.
        const KeyRule* rule = find_rule(rules, key ? key : "");
        if (!rule) {
            log_message(system, "%s has the unknown key \"%s\"", subject, key ? key : "");
            clean = false;
        } else if (check_kinds && !value_has_kind(value, rule->kind)) {
            // Room for 95 characters: a text value of up to 84 keeps its closing quote, a longer
            // one is cut. A "width" of "wide" reads: "width" is the text "wide" where a whole
            // number belongs.
            char shown[96];
            log_message(system, "%s: \"%s\" is %s where %s belongs", subject, rule->key,
                        describe_value(value, shown, sizeof shown), value_kind_name(rule->kind));
            clean = false;
        }
    }
    return clean;
}

}  // namespace torven
