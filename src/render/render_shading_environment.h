#pragma once
// The render thread's side of a ShadingEnvironment (type id 10): the
// variables every draw of a render through the environment receives, the
// render materials that follow it, and a copy of the game side's live block
// from which the resource generators read variables by name.
//
// Made on the main thread by create_render_shading_environment from the
// game-side environment; the variable list and the descriptor table are
// copied then, so the render side never reads resource memory. From its
// creation message on only the render thread touches it.
//
//   create_render_shading_environment(proxy, environment);   // main thread
//   const ShadingEnvironmentDescriptor* d = render_environment.find_variable(id);

#include "foundation/core/array.h"
#include "foundation/memory/trace_allocator.h"
#include "render/render_object.h"
#include "render/shader_context.h"
#include "render/shading_environment.h"

namespace torven {

class RenderWorldProxy;

class RenderShadingEnvironment final : public RenderObject {
public:
    struct MaterialReference {
        u32 name;
        u32 handle;
        RenderObject* object;  // null until resolved, or when the handle has none
    };

    // allocator: the render world's, for the environment's own
    // "RenderShadingEnvironment" allocator. One variable per environment
    // variable of the resource, in table order (slot i is variable i).
    RenderShadingEnvironment(Allocator& allocator, const ShadingEnvironment& environment);
    ~RenderShadingEnvironment() override;

    // Kind 0 adds or removes material references (resolving them through
    // lookup), kind 1 sets one variable of the list, kind 2 replaces the raw
    // block. False for a payload that does not hold what its header says, a
    // slot past the list, or another kind; nothing changes then.
    bool apply_message(u32 kind, const void* payload, u32 payload_size, RenderObjectLookup& lookup);
    // Resolves every material reference's object from its handle.
    void resolve_materials(RenderObjectLookup& lookup);

    // The descriptor of a variable name id, or null.
    const ShadingEnvironmentDescriptor* find_variable(u32 name) const;

    // The material of a name id, or null.
    RenderObject* find_material(u32 name) const;
    // Neither values nor materials: an environment made of a resource that
    // was not loaded, which its maker already reported. What the resource
    // generators miss in it is that one mistake, not one of its own.
    bool is_blank() const { return materials.empty() && descriptors.empty(); }

    TraceAllocator allocator;
    ShaderVariableList variables;
    Array<MaterialReference> materials;  // sorted by name id
    Array<ShadingEnvironmentDescriptor> descriptors;
    Array<u8> raw_block;

private:
    bool apply_material_references(const u8* payload, u32 payload_size, RenderObjectLookup& lookup);
};

// Makes environment's render object on the proxy's current frame and writes
// its creation message; nothing when it already has one.
void create_render_shading_environment(RenderWorldProxy& proxy, ShadingEnvironment& environment);

// How the messages ShadingEnvironment writes fold (state_reflection_fold.h):
// a variable is set by the last message of its slot, offset and size, the
// block by the last block message; material references stay. The proxy
// declares them.
struct FoldRules;
FoldRules shading_environment_fold_rules();

}  // namespace torven
