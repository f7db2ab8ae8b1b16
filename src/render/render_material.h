#pragma once
// The render thread's side of a Material (type id 5): the shader context its
// draws use, filled from the material's shader template and default
// variables, and the render resources of its textures by texture channel
// slot.
//
// Made on the main thread by create_render_material from the game-side
// material (whose tables and textures outlive it: they belong to the loaded
// "material" and "texture" resources); from its creation message on only the
// render thread touches it. State messages of kinds 2 to 4 set one variable;
// kind 5 empties the slots of a texture that goes.
//
//   create_render_material(proxy, material);        // main thread
//   u32 handle = render_material.texture_handle(1);  // render thread

#include "foundation/core/array.h"
#include "render/d3d11/render_resource.h"
#include "render/render_object.h"
#include "render/shader_context.h"

namespace torven {

class Material;
class RenderWorldProxy;
class ShaderManager;
struct MaterialTables;

class RenderMaterial final : public RenderObject {
public:
    struct TextureSlot {
        u32 resource_type;
        RenderResourceHandle handle;
    };

    // shader_manager null: the context stays invalid.
    RenderMaterial(Allocator& allocator, const Material& material, ShaderManager* shader_manager);
    ~RenderMaterial() override;

    // Sets every default variable of tables in the shader context, in order;
    // kinds other than scalar, vector2 and vector3 are skipped.
    void apply_defaults(const MaterialTables& tables);
    // Kinds 2, 3 and 4 {5, handle, u32 variable id, 1 to 3 f32}, and kind 5
    // {5, handle, u32 texture handle}, which empties every slot holding that
    // texture; false for a payload too short for its kind or another kind.
    bool apply_message(u32 kind, const void* payload, u32 payload_size);

    // The render resource handle of the texture in slot, or
    // invalid_render_resource_handle for an empty slot or one past the
    // material's slots (a material made before the texture channel list was
    // set has none).
    RenderResourceHandle texture_handle(u32 slot) const;

    Array<TextureSlot> textures;
    u32 shader;
    // Filled from the shader manager's selector of the material's shader;
    // invalid when there is none.
    ShaderContext context;
    // What the context's passes array lives on (the render world's).
    Allocator* context_allocator;
};

// Makes material's render object on the proxy's current frame (with the
// proxy's shader manager) and writes its creation message; nothing when it
// already has one.
void create_render_material(RenderWorldProxy& proxy, Material& material);

// How the messages Material writes fold (state_reflection_fold.h): a
// variable's value and a dropped texture are set by the last message of their
// variable or texture. The proxy declares them.
struct FoldRules;
FoldRules material_fold_rules();

}  // namespace torven
