#include "render/render_shading_environment.h"

#include <cstring>

#include "foundation/core/log.h"
#include "render/render_world_proxy.h"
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

RenderObject* RenderShadingEnvironment::find_material(u32 name) const {
    const u32 index = materials.binary_search(name);
    return index < materials.size() ? materials[index].object : nullptr;
}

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
        for (; j > 0 && references[j - 1].name > moving.name; --j)
            references[j] = references[j - 1];
        references[j] = moving;
    }
}

}  // namespace

bool RenderShadingEnvironment::apply_material_references(const u8* payload, u32 payload_size,
                                                         RenderObjectLookup& lookup) {
    u32 head[3];  // add or remove, pairs offset, count
    if (payload_size < 8 + sizeof head)
        return false;
    std::memcpy(head, payload + 8, sizeof head);
    const u64 end = head[1] + static_cast<u64>(head[2]) * 8;
    if (head[1] < 8 + sizeof head || end > payload_size)
        return false;
    const u8* pairs = payload + head[1];
    if (head[0] == 0) {
        for (u32 i = 0; i < head[2]; ++i) {
            MaterialReference reference{0, 0, nullptr};
            std::memcpy(&reference.name, pairs + i * 8, 4);
            std::memcpy(&reference.handle, pairs + i * 8 + 4, 4);
            materials.push_back(reference);
        }
        sort_by_name(materials);
        resolve_materials(lookup);
        return true;
    }
    for (u32 i = 0; i < head[2]; ++i) {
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
        u32 head[3];  // data offset, size, slot
        if (payload_size < 8 + sizeof head)
            return false;
        std::memcpy(head, bytes + 8, sizeof head);
        if (head[0] < 8 + sizeof head || head[0] + static_cast<u64>(head[1]) > payload_size)
            return false;
        u8* destination = variables.address(head[2]);
        if (!destination || head[1] > shader_variable_size(variables.variables[head[2]]))
            return false;
        if (head[1] > 0)
            std::memcpy(destination, bytes + head[0], head[1]);
        return true;
    }
    case shading_message_block: {
        u32 head[2];  // data offset, size
        if (payload_size < 8 + sizeof head)
            return false;
        std::memcpy(head, bytes + 8, sizeof head);
        if (head[0] < 8 + sizeof head || head[0] + static_cast<u64>(head[1]) > payload_size)
            return false;
        raw_block.resize(head[1]);
        if (head[1] > 0)
            std::memcpy(raw_block.data(), bytes + head[0], head[1]);
        return true;
    }
    default:
        return false;
    }
}

void create_render_shading_environment(RenderWorldProxy& proxy, ShadingEnvironment& environment) {
    if (environment.owner.render_handle != no_render_handle || !proxy.frame())
        return;
    Allocator& allocator = *proxy.frame()->render_object_allocator;
    proxy.create_made_object(environment.owner,
                             allocator.make_new<RenderShadingEnvironment>(allocator, environment));
}

}  // namespace torven
