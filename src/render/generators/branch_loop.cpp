// Reading, running and releasing dynamic branches and loops.

#include "render/generators/branch_loop.h"

#include "foundation/config/config_tree.h"
#include "foundation/core/log.h"
#include "render/render_config.h"
#include "render/render_settings.h"
#include "render/render_world.h"
#include "render/render_world_objects.h"
#include "render/render_shading_environment.h"
#include "render/shading_environment.h"

namespace torven::resource_generator {

namespace {

// Reads every description even after one has failed, because &= does not short-circuit, so one bad
// child does not keep its siblings from being read. False means at least one failed; an empty list
// is complete.
bool read_children(ResourceGenerator& generator, Array<ModifierBase*>& list, const ConfigValue& descriptions,
                   const BuildParameters& parameters, u32& sequence) {
    bool complete = true;
    for (u32 i = 0; i < descriptions.size(); ++i)
        complete &= create_modifier(generator, list, descriptions.at(i).view(), parameters, sequence);
    return complete;
}

// n is shared with the children by reference: a nested branch or loop advances it for its own
// children, and it then moves on by one more for the container itself.
void run_children(const Array<ModifierBase*>& list, RenderContext& context, u32 key_low, u32 key_high, u32& n,
                  ExecutionRecord& record) {
    for (ModifierBase* child : list) {
        execute_modifier(*child, context, key_low, key_high, n, record);
        ++n;
    }
}

const char* string_or_empty(const ConfigView& value) {
    return value.type() == ConfigView::type_string ? value.to_string() : "";
}

}  // namespace

// Follows the chain from the innermost loop outwards. Its links are locals of read_loop, so the
// question can be asked only while children are being read.
bool set_by_enclosing_loop(const BuildParameters& parameters, u32 variable) {
    for (const EnclosingLoop* around = parameters.enclosing_loops; around; around = around->outer)
        for (const LoopModifier::IndexedVariable& pair : around->loop->indexed_variables)
            if (pair.variable == variable)
                return true;
    return false;
}

// 0 marks a type that is not stepped through element by element; execute_loop then offers the same
// whole variable on each pass.
u32 loop_element_size(u32 variable_type) {
    switch (variable_type) {
    case 4:
        return 4;
    case 5:
        return 8;
    case 6:
        return 12;
    default:
        return 0;
    }
}

ModifierBase* read_branch(ResourceGenerator& generator, ConfigReader& description, const BuildParameters& parameters,
                          u32& sequence, bool& refused) {
    auto* branch = parameters.table->make_new<BranchModifier>(generator, *parameters.table);
    branch->settings_condition = read_render_settings_condition(description).view();
    branch->caps_condition = description.object("render_caps").view();
    branch->lights_setting = description.text("lights_in_view_at_least", nullptr);
    // The reports below mirror lights_in_view_reach: an absent or non-numeric setting makes it
    // return false, and a negative threshold is met by zero lights. They only inform; the branch
    // is built all the same.
    const ConfigTree* lights = branch->lights_setting ? declared_render_setting(branch->lights_setting) : nullptr;
    char held[value_description_size];
    if (branch->lights_setting && !lights)
        description.report("lights_in_view_at_least",
                           "%s: \"%s\" names \"%s\", which is no render setting of the configuration: the "
                           "condition never holds",
                           branch->lights_setting);
    else if (lights && lights->type != ConfigTree::type_int && lights->type != ConfigTree::type_float)
        description.report("lights_in_view_at_least",
                           "%s: \"%s\" names \"%s\", a render setting that holds %s, not a number: the condition "
                           "never holds",
                           branch->lights_setting, describe_setting(*lights, held));
    else if (lights && lights->to_float() < 0)
        description.report("lights_in_view_at_least",
                           "%s: \"%s\" names \"%s\", a render setting that holds %s, below 0: any number of lights "
                           "is enough",
                           branch->lights_setting, describe_setting(*lights, held));
    const ConfigValue pass_descriptions = description.array("pass_modifiers");
    const ConfigValue fail_descriptions = description.array("fail_modifiers");
    // Both lists may run, but only one per run: the longer one decides how
    // many numbers the branch uses.
    u32 pass_sequence = sequence;
    u32 fail_sequence = sequence;
    refused |= !read_children(generator, branch->pass_list, pass_descriptions, parameters, pass_sequence);
    refused |= !read_children(generator, branch->fail_list, fail_descriptions, parameters, fail_sequence);
    // From 10, a pass list that uses 3 numbers and a fail list that uses 5 end at 13 and 15, so
    // whatever follows the branch starts at 15 and collides with neither.
    sequence = pass_sequence > fail_sequence ? pass_sequence : fail_sequence;
    return branch;
}

ModifierBase* read_loop(ResourceGenerator& generator, ConfigReader& description, const BuildParameters& parameters,
                        u32& sequence, bool& refused) {
    const ConfigValue count = description.value("count_variable");
    const ConfigValue indexed = description.array("indexed_variables");
    const ConfigValue children = description.array("modifiers");
    // Tested before the loop is allocated, so refusing here leaves nothing to release.
    if (count.type() != ConfigValue::text) {
        refuse("a loop without a \"count_variable\" string");
        refused = true;
        return nullptr;
    }
    auto* loop = parameters.table->make_new<LoopModifier>(generator, *parameters.table);
    // Kept for the messages of execute_loop, since the loop otherwise holds only name ids. The
    // view is read again while the loop runs, so the configuration behind it has to live that
    // long.
    loop->description = description.object_value().view();
    loop->count_variable = name_id(count.to_text());
    char subject[192];
    modifier_record_subject(subject, parameters, "an indexed variable", "loop");
    for (u32 i = 0; i < indexed.size(); ++i) {
        ConfigReader pair(indexed.at(i), "ResourceGenerator", subject);
        const u32 source_array = name_id(pair.text("source_array", ""));
        const u32 variable = name_id(pair.text("variable", ""));
        pair.report_unknown_keys();
        // Each pair is kept, whatever its keys held, so that its index here stays its index in the
        // description; execute_loop finds the names for its message by that index.
        loop->indexed_variables.push_back({source_array, variable});
    }
    // The modifiers inside read their variables from this loop.
    const EnclosingLoop around{loop, parameters.enclosing_loops};
    // The change goes into a copy, so modifiers after the loop do not see it as enclosing them.
    // around is a local, so nothing created below may keep its address once this call returns.
    BuildParameters inside = parameters;
    inside.enclosing_loops = &around;
    refused |= !read_children(generator, loop->children, children, inside, sequence);
    return loop;
}

// The threshold is read anew on each run, so a changed setting takes effect without reading the
// generator again.
bool lights_in_view_reach(const ExecutionRecord& record, const char* setting) {
    const ConfigTree& store = render_settings();
    if (store.type != ConfigTree::type_object)
        return false;
    const auto found = store.object.find(String(setting));
    if (found == store.object.end() ||
        (found->value.type != ConfigTree::type_int && found->value.type != ConfigTree::type_float))
        return false;
    const f32 wanted = found->value.to_float();
    u32 in_view = 0;
    if (record.world) {
        const RenderWorld& world = *record.world;
        for (const CullObject& result : world.light_results) {
            const RenderObject* object =
                result.object_index < world.objects.size() ? world.objects[result.object_index] : nullptr;
            if (!object || object->type_id != render_object_type_light)
                continue;
            // Light by light, a light's shadow is drawn; tile by tile it is
            // not: a frame's picture must not change with how many lights
            // are in view.
            if (static_cast<const RenderLight*>(object)->state.flags & light_flag_casts_shadows)
                return true;
            // Only lights without shadows are counted. A single shadow caster has already returned
            // true, even against a threshold of 100.
            ++in_view;
        }
    }
    // Without a world the count is 0, which still meets a threshold of 0 or less. A threshold of
    // 2.5 takes three lights.
    return static_cast<f32>(in_view) >= wanted;
}

// The choice is made anew on each run. n advances only for the list that ran, unlike the numbering
// in read_branch, which reserves room for the longer one. The cast is unchecked: modifier has to
// be a BranchModifier.
void execute_branch(ModifierBase& modifier, RenderContext& context, u32 key_low, u32 key_high, u32& n,
                    ExecutionRecord& record) {
    auto& branch = static_cast<BranchModifier&>(modifier);
    bool condition = ConfigTree::matches(render_settings(), branch.settings_condition);
    if (condition)
        condition = ConfigTree::matches(render_caps(), branch.caps_condition);
    if (condition && branch.lights_setting)
        condition = lights_in_view_reach(record, branch.lights_setting);
    run_children(condition ? branch.pass_list : branch.fail_list, context, key_low, key_high, n, record);
}

// Runs the children once per element of the count variable, using its element count and not its
// value. Three elements and two children make six runs, and n grows by six plus whatever nested
// children add.
void execute_loop(ModifierBase& modifier, RenderContext& context, u32 key_low, u32 key_high, u32& n,
                  ExecutionRecord& record) {
    auto& loop = static_cast<LoopModifier&>(modifier);
    const RenderShadingEnvironment* environment = record.shading_environment;
    const ShadingEnvironmentDescriptor* count =
        environment ? environment->find_variable(loop.count_variable) : nullptr;
    if (!count) {
        // The flag limits the message to once per loop instead of once per run. Without an
        // environment the loop ends silently and the flag stays unset, so a later run can still
        // report.
        if (environment && !loop.count_reported) {
            loop.count_reported = 1;
            log_message("ResourceGenerator",
                        "resource generator \"%s\": a loop's \"count_variable\" \"%s\" is not a variable of the "
                        "shading environment: the loop runs nothing",
                        loop.owner ? loop.owner->label : "", string_or_empty(loop.description.get("count_variable")));
        }
        return;
    }
    const u8* data = environment->raw_block.data();
    const u64 block_size = environment->raw_block.size();
    for (u32 e = 0; e < count->element_count; ++e) {
        for (ModifierBase* child : loop.children) {
            // Set again before each child, not once per element, because a nested loop writes the
            // same overrides and may have replaced a variable that the next child reads.
            for (const LoopModifier::IndexedVariable& pair : loop.indexed_variables) {
                const ShadingEnvironmentDescriptor* source = environment->find_variable(pair.source_array);
                if (!source && !loop.source_reported) {
                    loop.source_reported = 1;
                    const u32 index = static_cast<u32>(&pair - loop.indexed_variables.data());
                    const ConfigView named = loop.description.get("indexed_variables").at(static_cast<int>(index));
                    log_message("ResourceGenerator",
                                "resource generator \"%s\": a loop's \"source_array\" \"%s\" is not a variable of "
                                "the shading environment: \"%s\" is not set",
                                loop.owner ? loop.owner->label : "", string_or_empty(named.get("source_array")),
                                string_or_empty(named.get("variable")));
                }
                if (!source || !record.variable_overrides)
                    continue;
                const u32 size = loop_element_size(source->type);
                // 64-bit arithmetic keeps a large offset from wrapping past the test below. With
                // 12-byte elements from offset 32, element 2 starts at 56 and needs a block of at
                // least 68 bytes.
                const u64 offset = static_cast<u64>(source->offset) + static_cast<u64>(e) * size;
                // Offsets come from the environment's file: an element outside
                // the block is not pointed at.
                if (offset + size > block_size || (size == 0 && offset >= block_size)) {
                    // Erased and not just skipped: otherwise the child would read the previous
                    // element's entry as if it were this one's.
                    record.variable_overrides->erase(pair.variable);
                    continue;
                }
                // Readers may take the element, or all of a variable that is
                // no array, as far as the block reaches.
                const u64 extent = size ? size : shading_descriptor_size(*source);
                // Caps the size at what the block still has. A 64-byte variable without an element
                // size, at offset 48 of a 64-byte block, yields 16 bytes; an element that passed
                // the test above fits whole.
                const u64 left = block_size - offset;
                (*record.variable_overrides)[pair.variable] =
                    VariableOverride{data + offset, static_cast<u32>(extent < left ? extent : left)};
            }
            execute_modifier(*child, context, key_low, key_high, n, record);
            ++n;
        }
    }
}

// Releases the children but not the container, which stays with the caller. Each list is emptied
// afterwards, so a second call finds nothing to release; a container of another type is left
// untouched.
void release_children(ResourceGenerator& generator, ModifierBase& container, RenderResourceContext* context) {
    auto release = [&](Array<ModifierBase*>& list) {
        for (ModifierBase* child : list)
            release_modifier(generator, child, context);
        list.resize(0);
    };
    if (container.type == modifier_dynamic_branch) {
        auto& branch = static_cast<BranchModifier&>(container);
        release(branch.pass_list);
        release(branch.fail_list);
    } else if (container.type == modifier_loop) {
        release(static_cast<LoopModifier&>(container).children);
    }
}

}  // namespace torven::resource_generator
