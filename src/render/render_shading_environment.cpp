/*
 * Builds the render thread's copy of a shading environment and changes it from messages. The
 * constructor copies the descriptor table and lays out one variable slot per resource variable;
 * materials and raw_block start empty and are filled through apply_message. That method tests a
 * payload completely before it writes, so a refused message leaves the object as it was. Material
 * lookup depends on the table being sorted by name, which both adding and removing restore.
 * read_shading_message tells the fold which messages may replace one another.
 */
#include "render/render_shading_environment.h"

#include <cstring>

#include "foundation/core/log.h"
#include "render/render_world_proxy.h"
#include "render/state_reflection_fold.h"
#include "render/state_reflection_frame.h"

namespace torven {

RenderShadingEnvironment::RenderShadingEnvironment(Allocator& parent, const ShadingEnvironment& environment)
    : RenderObject(render_object_type_shading_environment),
      allocator("RenderShadingEnvironment", parent),
      variables(allocator),
      materials(allocator),
      descriptors(allocator),
      raw_block(allocator) {
    const ShadingEnvironmentResource* resource = environment.resource();
    // Without a resource the tables stay empty, which is the state is_blank reports.
    if (!resource)
        return;
    descriptors = resource->descriptors;
    // The loader checked every descriptor index.
    for (const ShadingEnvironmentVariable& variable : resource->environment_variables) {
        const ShadingEnvironmentDescriptor& d = descriptors[variable.descriptor];
        variables.add(ShaderVariableRecord{d.type, d.element_count, variable.shader_variable, d.offset});
    }
    if (!variables.allocate())
        log_message("ShadingEnvironment", "the environment's variables cannot be laid out; none is sent");
}

RenderShadingEnvironment::~RenderShadingEnvironment() {
    materials.free();
    descriptors.free();
    raw_block.free();
}

const ShadingEnvironmentDescriptor* RenderShadingEnvironment::find_variable(u32 name) const {
    for (const ShadingEnvironmentDescriptor& descriptor : descriptors)
        if (descriptor.name == name)
            return &descriptor;
    return nullptr;
}

// Needs materials sorted by name; an index past the end means the name is absent. A null result
// can also mean a name whose handle had no object when it was last resolved.
RenderObject* RenderShadingEnvironment::find_material(u32 name) const {
    const u32 index = materials.binary_search(name);
    return index < materials.size() ? materials[index].object : nullptr;
}

// Runs over the whole table, not just new entries, so a handle that found nothing earlier gets
// another chance on each call.
void RenderShadingEnvironment::resolve_materials(RenderObjectLookup& lookup) {
    for (MaterialReference& reference : materials)
        reference.object = lookup.get(reference.handle);
}

namespace {

void sort_by_name(Array<RenderShadingEnvironment::MaterialReference>& references) {
    // Insertion sort: the table is short and nearly sorted after an append.
    for (u32 i = 1; i < references.size(); ++i) {
        const RenderShadingEnvironment::MaterialReference moving = references[i];
        u32 j = i;
        // Larger names shift up one place until the moving one fits: 2, 5, 9, 3 becomes 2, 3, 5,
        // 9. The strict comparison leaves equal names in their order.
        for (; j > 0 && references[j - 1].name > moving.name; --j)
            references[j] = references[j - 1];
        references[j] = moving;
    }
}

}  // namespace

bool RenderShadingEnvironment::apply_material_references(const u8* payload, u32 payload_size,
                                                         RenderObjectLookup& lookup) {
    ShadingMaterialsMessage references;
    if (!read_payload(payload, payload_size, references))
        return false;
    // The sum is made in 64 bits: a count of 0x20000000 times 8 is 2^32, which would wrap to 0 in
    // a u32 and pass the size test.
    const u64 end = references.pairs_offset + static_cast<u64>(references.count) * 8;
    if (references.pairs_offset < shading_materials_offset || end > payload_size)
        return false;
    const u8* pairs = payload + references.pairs_offset;
    if (references.remove == 0) {
        for (u32 i = 0; i < references.count; ++i) {
            MaterialReference reference{0, 0, nullptr};
            std::memcpy(&reference.name, pairs + i * 8, 4);
            std::memcpy(&reference.handle, pairs + i * 8 + 4, 4);
            materials.push_back(reference);
        }
        sort_by_name(materials);
        resolve_materials(lookup);
        return true;
    }
    // Removal walks the same 8-byte pairs but reads just the name half; a name not in the table is
    // passed over.
    for (u32 i = 0; i < references.count; ++i) {
        u32 name;
        std::memcpy(&name, pairs + i * 8, 4);
        const u32 index = materials.binary_search(name);
        if (index < materials.size())
            materials.erase(&materials[index]);
    }
    sort_by_name(materials);
    return true;
}

bool RenderShadingEnvironment::apply_message(u32 kind, const void* payload, u32 payload_size,
                                             RenderObjectLookup& lookup) {
    const u8* bytes = static_cast<const u8*>(payload);
    switch (kind) {
    case shading_message_materials:
        return apply_material_references(bytes, payload_size, lookup);
    case shading_message_variable: {
        ShadingVariableMessage variable;
        if (!read_payload(payload, payload_size, variable) || !shading_variable_fits(variable, payload_size))
            return false;
        u8* destination = variables.address(variable.slot);
        // The null address has to be rejected first, because the size test indexes the list by the
        // same slot. A message shorter than the variable is accepted and sets only its leading
        // bytes.
        if (!destination || variable.size > shader_variable_size(variables.variables[variable.slot]))
            return false;
        if (variable.size > 0)
            std::memcpy(destination, bytes + variable.data_offset, variable.size);
        return true;
    }
    case shading_message_block: {
        ShadingBlockMessage block;
        if (!read_payload(payload, payload_size, block) || !shading_block_fits(block, payload_size))
            return false;
        raw_block.resize(block.size);
        if (block.size > 0)
            std::memcpy(raw_block.data(), bytes + block.data_offset, block.size);
        return true;
    }
    default:
        return false;
    }
}

namespace {

bool read_shading_message(u32 kind, const void* payload, u32 payload_size, FoldedMessage& folded) {
    folded.effect = FoldedMessage::replaced;
    folded.key[0] = kind;
    if (kind == shading_message_variable) {
        ShadingVariableMessage variable;
        if (!read_payload(payload, payload_size, variable) || !shading_variable_fits(variable, payload_size))
            return false;
        // Offset and size belong to the key because a shorter write leaves the tail of a longer
        // one in place: for one slot, 16 bytes cannot stand in for an earlier 64.
        folded.key[1] = variable.data_offset;
        folded.key[2] = variable.size;
        folded.key[3] = variable.slot;
        return true;
    }
    ShadingBlockMessage block;
    return kind == shading_message_block && read_payload(payload, payload_size, block) &&
           shading_block_fits(block, payload_size);
}

}  // namespace

FoldRules shading_environment_fold_rules() {
    // A render shading environment frees memory only when it goes.
    return FoldRules{&read_shading_message, true};
}

void create_render_shading_environment(RenderWorldProxy& proxy, ShadingEnvironment& environment) {
    // Without a current frame there is no allocator to make the object from, so the call does
    // nothing.
    if (environment.owner.render_handle != no_render_handle || !proxy.frame())
        return;
    Allocator& allocator = *proxy.frame()->render_object_allocator;
    proxy.create_made_object(environment.owner,
                             allocator.make_new<RenderShadingEnvironment>(allocator, environment));
}

}  // namespace torven
