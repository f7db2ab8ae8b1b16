/*
 * Fills a material's shader context and texture slots from the game-side material, then changes
 * them as state messages arrive. The constructor looks up the shader template first, lays the
 * default variables over it and copies the texture handles. Later variable messages go through the
 * same set_variable as the defaults, so a message overrides the default of its variable. The fold
 * reader parses the same payloads under the same size tests, but only to tell which messages set
 * the same thing.
 */
#include "render/render_material.h"

#include <cstring>

#include "render/material.h"
#include "render/render_world_proxy.h"
#include "render/shader_manager.h"
#include "render/state_reflection_fold.h"
#include "render/state_reflection_frame.h"
#include "render/texture_image.h"

namespace torven {

RenderMaterial::RenderMaterial(Allocator& allocator, const Material& material, ShaderManager* shader_manager)
    : RenderObject(render_object_type_material), textures(allocator), shader(material.shader), context(allocator),
      context_allocator(&allocator) {
    // A material the unit's material resource lacks has no shader: the
    // unit's line names it.
    if (shader_manager && shader != 0)
        shader_manager->find_template(shader, context, nullptr, material.name);
    // Has to follow find_template: the defaults are written into the passes that the lookup puts
    // in the context.
    if (material.tables)
        apply_defaults(*material.tables);
    textures.resize(material.textures.size());
    for (u32 slot = 0; slot < textures.size(); ++slot) {
        // A channel without a texture still takes its slot, with an invalid handle, so slot
        // numbers here match those of the material.
        const TextureImage* texture = material.textures[slot];
        textures[slot] = texture ? TextureSlot{texture->type, texture->handle}
                                 : TextureSlot{render_resource_kind_texture, invalid_render_resource_handle};
    }
}

RenderMaterial::~RenderMaterial() {
    context.release();
    textures.free();
}

namespace {

// Sets one variable of 1 to 3 floats in every pass that declares it.
void set_variable(ShaderContext& context, u32 name, u32 count, const f32* value) {
    // Any count other than 1 or 2 reads three floats, so callers turn away a count of 0 before
    // they get here.
    if (count == 1)
        context.set_scalar(name, value[0]);
    else if (count == 2)
        context.set_vector2(name, value);
    else
        context.set_vector3(name, Vector3{value[0], value[1], value[2]});
}

}  // namespace

void RenderMaterial::apply_defaults(const MaterialTables& tables) {
    for (const MaterialDefaultVariable& variable : tables.variables) {
        const u32 size = material_variable_size(variable.kind);
        // Size 0 marks a kind that is not set here. The sum is taken in 64 bits because offset
        // 0xFFFFFFFC plus 12 would wrap to 8 in 32 bits and pass the test.
        if (size == 0 || static_cast<u64>(variable.offset) + size > tables.data.size())
            continue;
        f32 value[3];
        std::memcpy(value, tables.data.data() + variable.offset, size);
        set_variable(context, variable.variable_id, size / 4, value);
    }
}

bool RenderMaterial::apply_message(u32 kind, const void* payload, u32 payload_size) {
    if (kind == material_message_drop_texture) {
        MaterialTextureMessage dropped;
        if (!read_payload(payload, payload_size, dropped))
            return false;
        // One texture may fill several slots, so the search goes through them all; finding none
        // still counts as success.
        for (TextureSlot& slot : textures)
            if (slot.handle == dropped.texture)
                slot.handle = invalid_render_resource_handle;
        return true;
    }
    // A count of 0 means the kind carries no floats, which refuses unknown kinds. The floats
    // follow the 12-byte record, so a three-float message needs at least 24 bytes.
    const u32 count = material_message_floats(kind);
    MaterialVariableMessage variable;
    if (count == 0 || !read_payload(payload, payload_size, variable) ||
        payload_size < sizeof variable + count * sizeof(f32))
        return false;
    f32 value[3];
    std::memcpy(value, static_cast<const u8*>(payload) + sizeof variable, count * sizeof(f32));
    set_variable(context, variable.variable, count, value);
    return true;
}

RenderResourceHandle RenderMaterial::texture_handle(u32 slot) const {
    return slot < textures.size() ? textures[slot].handle : invalid_render_resource_handle;
}

namespace {

bool read_material_message(u32 kind, const void* payload, u32 payload_size, FoldedMessage& folded) {
    folded.effect = FoldedMessage::replaced;
    // The kind is half of the key: two scalar messages for one variable share a key, while a
    // scalar and a vector2 message for it do not.
    folded.key[0] = kind;
    if (const u32 floats = material_message_floats(kind)) {
        MaterialVariableMessage variable;
        if (!read_payload(payload, payload_size, variable) || payload_size < sizeof variable + floats * sizeof(f32))
            return false;
        folded.key[1] = variable.variable;
        return true;
    }
    MaterialTextureMessage dropped;
    if (kind != material_message_drop_texture || !read_payload(payload, payload_size, dropped))
        return false;
    folded.key[1] = dropped.texture;
    return true;
}

}  // namespace

FoldRules material_fold_rules() {
    // A render material frees memory only when it goes.
    return FoldRules{&read_material_message, true};
}

void create_render_material(RenderWorldProxy& proxy, Material& material) {
    if (material.owner.render_handle != no_render_handle || !proxy.frame())
        return;
    Allocator& allocator = *proxy.frame()->render_object_allocator;
    // The proxy fills in the owner's render handle here, which is what makes a second call return
    // early.
    proxy.create_made_object(material.owner,
                             allocator.make_new<RenderMaterial>(allocator, material, proxy.shader_manager()));
}

}  // namespace torven
