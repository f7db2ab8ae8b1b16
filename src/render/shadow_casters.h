#pragma once
// Drawing every shadow caster of a render world as a light camera sees it,
// into the depth-stencil target its caller has bound in an earlier group of
// the same render context.
//
// The world's shadow-caster set is culled against the light camera by the
// world's culling kernel on the pool (the render thread waits, helping), the
// visible results are kept and sorted as the main view's are, and each is
// drawn: a mesh with the light camera; a LOD object by the step the main
// camera sees, drawing those of its meshes that cast shadows. Which objects
// appear is up to their materials: a draw records only the passes whose
// shaders draw in the context's layer (the shadow-caster passes, at the
// context's shader-context index).
//
//   ShadowCasterScene scene{&world, &device, &jobs, &resources, environment_variables};
//   render_shadow_casters(context, low, high, main_camera, light_camera, scene, nullptr);

#include "foundation/core/array.h"
#include "foundation/core/types.h"
#include "job_corvel/cull_object.h"

namespace torven {

class JobSystem;
class RenderCamera;
class RenderContext;
class RenderDevice;
class RenderResourceSet;
class RenderWorld;
class ShaderVariableList;

// What the casters are drawn from and with.
struct ShadowCasterScene {
    RenderWorld* world;
    RenderDevice* device;
    JobSystem* jobs;
    const RenderResourceSet* resources;
    const ShaderVariableList* environment_variables;  // null: none
};
static_assert(sizeof(ShadowCasterScene) == 40, "see docs/layout.md");

// Told, before any caster is drawn, how many the light camera sees, so that
// what the draws need (a clear of their target, say) can be recorded first
// and only where they draw.
class ShadowCasterHook {
public:
    virtual void before_draws(u32 casters) = 0;

protected:
    ~ShadowCasterHook() = default;
};

// Records the casters' draws under key_high << 32 | key_low (plus their
// passes' keys). light_camera must be updated; main_camera only picks LOD
// steps. overrides, when given, is written over the environment's variables
// of the same names in every draw (a cube face's "rt_index", say). hook,
// when given, is told how many casters the light camera sees (0 too) before
// the first draw. Render thread.
void render_shadow_casters(RenderContext& context, u32 key_low, u32 key_high, const RenderCamera& main_camera,
                          const RenderCamera& light_camera, const ShadowCasterScene& scene,
                          const ShaderVariableList* overrides, ShadowCasterHook* hook = nullptr);

// The culling half alone: the visible results of the world's shadow-caster
// set against view_projection (16 f32, row-major, 16-byte aligned), sorted
// by (type id, object index), into results (resized; its allocator must
// serve the calling thread until the call returns).
void cull_shadow_casters(RenderWorld& world, JobSystem& jobs, const f32* view_projection, Array<CullObject>& results);

}  // namespace torven
