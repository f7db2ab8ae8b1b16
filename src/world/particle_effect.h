#pragma once
// One running instance of a "particles" resource on the render side: its
// systems of particles, one billboard renderer per billboard visualiser,
// its pose, elapsed time, seed and whether it still spawns.
//
// Made and destroyed on the render thread by its RenderParticleWorld; update
// runs on one pool thread at a time (the world's "particle_world_job"),
// render on the render thread after the update has returned. Feedback
// (height-grid requests, debug lines) goes to the world's feedback block
// under its lock; a grid is listed in the block while the effect lives, so
// an answer never reaches a freed grid.
//
//   ParticleEffect* e = ParticleEffect::create(allocator, setup);   // null: refused
//   e->update(dt); e->render(context, camera, device, resources);

#include "foundation/core/array.h"
#include "foundation/math/math_types.h"
#include "world/particle_resource.h"

namespace torven {

class BillboardRenderer;
class ParticleSystem;
class RenderCamera;
class RenderContext;
class RenderDevice;
class RenderResourceContext;
class RenderResourceSet;
class ShaderManager;
struct ParticleFeedbackBlock;
struct RenderParticleMaterialTable;

// What an effect is made from.
struct ParticleEffectSetup {
    const void* resource;  // the loaded "particles" block
    u32 resource_size;
    Matrix4x4 pose;
    u32 id;
    RenderResourceContext* context;  // GPU creations of the renderers; null: none
    const RenderParticleMaterialTable* material_table;  // null: none
    ShaderManager* shader_manager;
    ParticleFeedbackBlock* feedback;  // null: feedback is dropped
};

class ParticleEffect {
public:
    // Opens the resource and builds the systems and renderers; null (with a
    // logged reason) for a malformed resource or a failed allocation.
    static ParticleEffect* create(Allocator& allocator, const ParticleEffectSetup& setup);
    static void destroy(Allocator& allocator, ParticleEffect* effect);

    // One step: simulate every system, then act on the events the systems
    // raised (spawns while spawning, feedback). Particles spawned here are
    // simulated from the next update on.
    void update(f32 dt);
    void render(RenderContext& context, const RenderCamera& camera, RenderDevice& device,
                const RenderResourceSet& global_resources);
    void release_gpu_resources(RenderResourceContext* context);
    void set_pose(const Matrix4x4& new_pose) { pose = new_pose; }
    // Elapsed time past the duration, or no longer spawning and no particle
    // left after the last update.
    bool is_finished() const;
    // elapsed / duration in [0, 1]; 1 for a duration of 0 or less.
    f32 fraction() const;

    Allocator* allocator;
    const void* resource;
    Matrix4x4 pose;
    u32 id;
    Array<ParticleSystem*> systems;
    Array<BillboardRenderer*> renderers;
    // The system each renderer draws (the one whose visualiser made it).
    Array<u32> renderer_systems;
    f32 elapsed = 0;
    u32 seed = 0;
    u32 live_total = 0;
    u8 spawning = 1;
    // Set once the grids are unlisted (unlist_grids).
    u8 grids_unlisted = 0;
    const RenderParticleMaterialTable* material_table;
    ParticleFeedbackBlock* feedback;
    ParticleResourceView view;

    // Unlists this effect's grids from the feedback block, once. The last
    // step that reads the resource: an effect that will not update again
    // calls it while the resource is still there, so that destroying the
    // effect later reads nothing of it.
    void unlist_grids();

private:
    explicit ParticleEffect(Allocator& allocator);
    ~ParticleEffect();
};

// The effect seed and draw-bias jitter that construction takes from the
// process-wide random state (advanced once).
struct ParticleEffectSeed {
    u32 seed;
    f32 jitter;
};
ParticleEffectSeed next_particle_effect_seed();
// The draw bias of the n-th renderer of an effect with jitter j.
f32 particle_draw_bias(u32 n, f32 jitter);

}  // namespace torven
