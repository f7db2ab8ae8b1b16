#pragma once
// The keys each record of a render configuration may hold, and the check
// that names, by the configuration's own text, a key that no rule lists and
// a value of the wrong kind. A key nobody reads is most often a misspelt
// one ("resource_generater"), and a value of the wrong kind ("2048" for a
// width) falls back to a default that leaves a frame black: both are said
// once, when the configuration is loaded.
//
// Logging only; pure otherwise. Main thread, while the configuration is read.
//
//   if (!check_description_keys("RenderConfig", "layer \"gbuffer\"", layer, layer_key_rules))
//       ...   // the line was logged

#include <cstddef>

#include "foundation/config/config_view.h"
#include "foundation/core/types.h"

namespace torven {

// What a key's value must be; any_kind is not checked (keys that take more
// than one kind, such as a compute kernel's thread counts).
enum class ValueKind : u8 { text, whole, number, flag, object, array, any_kind };

struct KeyRule {
    const char* key;
    ValueKind kind;
};

struct KeyRules {
    const KeyRule* rules;
    u32 count;
};

template <std::size_t N>
constexpr KeyRules key_rules(const KeyRule (&rules)[N]) {
    return KeyRules{rules, static_cast<u32>(N)};
}

// How a message shows a value: the text "x", the number 5, true, an array,
// an object, nothing. Returns out.
const char* describe_value(const ConfigView& value, char* out, u32 size);
// "a text", "a whole number", "a number", "true or false", "an object", "an
// array" or "a value".
const char* value_kind_name(ValueKind kind);
bool value_has_kind(const ConfigView& value, ValueKind kind);

// Logs, under system, one line per key of description that rules does not
// list ("<subject> has the unknown key "k"") and, when check_kinds is set,
// one per listed key whose value is of another kind ("<subject>: "k" is the
// text "2048" where a whole number belongs"). True when nothing was logged.
// A description that is not an object is not checked.
bool check_description_keys(const char* system, const char* subject, const ConfigView& description, KeyRules rules,
                            bool check_kinds = true);

// The records' rules.
extern const KeyRules render_config_key_rules;       // the configuration's top level
extern const KeyRules static_branch_key_rules;       // a static branch among descriptions or layers
extern const KeyRules texture_key_rules;             // a "texture" resource description
extern const KeyRules render_target_key_rules;       // a "render_target" resource description
extern const KeyRules layer_key_rules;               // a layer of a layer configuration
extern const KeyRules viewport_key_rules;            // a viewport template
extern const KeyRules generator_key_rules;           // a resource generator
// The keys of a modifier description of that "type" (nothing for an unknown
// type, whose line says so already).
KeyRules modifier_key_rules(const char* type);
extern const KeyRules light_type_key_rules;          // a deferred shading light type
extern const KeyRules cascade_slice_key_rules;       // a cascaded shadow mapping slice
extern const KeyRules indexed_variable_key_rules;    // a loop's indexed variable

}  // namespace torven
