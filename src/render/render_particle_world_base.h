#pragma once
// What a render world asks of its particle world (render object type 7).
//
// The particle world itself (effects, their systems and billboards) belongs
// to the game worlds' code, which builds on the renderer; the render world
// reaches it only through these calls, all on the render thread:
// apply_message for every message addressed to it, scene_graph_destroyed
// before a RenderSceneGraph of the world is freed, update once per applied
// frame with that frame's time step, and render once per drawn view after
// the view's render job, into the view's last render context.
//
//   if (RenderParticleWorldBase* particles = world.particle_world) particles->update(dt, context);

#include "foundation/core/types.h"
#include "render/render_object.h"

namespace torven {

class RenderCamera;
class RenderContext;
class RenderDevice;
class RenderResourceContext;
class RenderResourceSet;
class RenderSceneGraph;
class RenderWorld;

class RenderParticleWorldBase : public RenderObject {
public:
    RenderParticleWorldBase() : RenderObject(render_object_type_particle_world) {}

    // False for a message refused as malformed (too short, unknown kind).
    virtual bool apply_message(u32 kind, const void* payload, u32 payload_size, RenderResourceContext* context) = 0;
    virtual void scene_graph_destroyed(RenderSceneGraph* graph) = 0;
    virtual void update(f32 dt, RenderResourceContext* context) = 0;
    virtual void render(RenderContext& context, const RenderCamera& camera, RenderDevice& device,
                        const RenderResourceSet& global_resources) = 0;

    // Set by the render world when it applies this object's creation.
    RenderWorld* render_world = nullptr;
};

}  // namespace torven
