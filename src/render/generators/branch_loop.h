#pragma once
// The container modifiers of a resource generator: the dynamic branch, which
// chooses every run between two lists by the render settings and caps, and
// the loop, which runs its list once per element of a shading-environment
// array, pointing chosen shader variables at the current element. Children
// are made by create_modifier, so containers nest freely; each child takes
// the run's next sequence number.
//
//   // {"type": "loop", "count_variable": "lights", "modifiers": [...],
//   //  "indexed_variables": [{"source_array": "light_dirs", "variable": "dir"}]}

#include "foundation/config/config_view.h"
#include "render/resource_generator.h"

namespace torven::resource_generator {

class BranchModifier final : public ModifierBase {
public:
    BranchModifier(ResourceGenerator& generator, Allocator& allocator)
        : ModifierBase(modifier_dynamic_branch), owner(&generator), pass_list(allocator), fail_list(allocator) {}

    ResourceGenerator* owner;
    ConfigView settings_condition;  // nil: matches; points into the render configuration
    ConfigView caps_condition;
    Array<ModifierBase*> pass_list;
    Array<ModifierBase*> fail_list;
    // The render setting "lights_in_view_at_least" names (into the render
    // configuration); null: the frame is not tested.
    const char* lights_setting = nullptr;
};

// Whether the frame's lights in view reach the number the render setting of
// that name holds (a whole number or a fraction; a setting of another type
// or none reads as never reached), or one of them casts shadows.
bool lights_in_view_reach(const ExecutionRecord& record, const char* setting);

class LoopModifier final : public ModifierBase {
public:
    struct IndexedVariable {
        u32 source_array;
        u32 variable;
    };

    LoopModifier(ResourceGenerator& generator, Allocator& allocator)
        : ModifierBase(modifier_loop), owner(&generator), indexed_variables(allocator), children(allocator) {}

    ResourceGenerator* owner;
    u32 count_variable = 0;
    Array<IndexedVariable> indexed_variables;
    Array<ModifierBase*> children;
    // The loop's description in the loaded render configuration, whose
    // texts name a variable the shading environment lacks; each is logged
    // once (render thread).
    ConfigView description;
    u8 count_reported = 0;
    u8 source_reported = 0;
};

// Bytes of one element of a loopable shading-environment array type (4
// scalars, 5 two-vectors, 6 three-vectors); 0 for any other type.
u32 loop_element_size(u32 variable_type);

}  // namespace torven::resource_generator
