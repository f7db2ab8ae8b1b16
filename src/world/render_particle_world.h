#pragma once
// The render-thread half of a world's particles (render object type 7): it
// owns every running ParticleEffect of one World, applies the messages the
// game-side ParticleWorld writes, steps all effects once per applied frame
// in the pool job "particle_world_job" and draws them when the render world
// draws a view.
//
// An effect follows one link, its latest (a new link replaces the old).
// Within one update: links are followed (a link whose scene graph went ends
// by its mode), last update's retired effects are freed, then every live
// effect that is finished or destroyed retires (its GPU resources released
// now, its memory one update later); survivors take stops and moves. So
// destroy beats stop, stop beats move and move beats link. Messages naming
// ids no live effect has are ignored; the sets are emptied every update.
//
// Made on the main thread (ParticleWorld::create_render_object); from its
// creation message on only the render thread and, during update, the pool
// touch it. Owns the feedback block, which it frees last.
//
//   world.apply_message(kind, payload, size, context);   // per message
//   world.update(dt, context);                           // per applied frame
//   world.render(context, camera, device, resources);    // per drawn view

#include "foundation/containers/sorted_map.h"
#include "foundation/core/array.h"
#include "foundation/math/math_types.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/threads/kernel_descriptor.h"
#include "render/render_particle_world_base.h"

namespace torven {

class JobSystem;
class ParticleEffect;
class ShaderManager;
struct ParticleCreateMessage;
struct ParticleFeedbackBlock;
struct ParticleLinkMessage;
struct ParticleMaterialTableHeader;
struct RenderParticleMaterialTable;

struct ParticleLink {
    u32 effect_id;
    u32 node;
    RenderSceneGraph* graph;
    Matrix4x4 offset;
    u32 mode;  // 0 destroy, 1 stop, anything else only unlinks
};
static_assert(sizeof(ParticleLink) == 88 && alignof(ParticleLink) == 8, "see docs/layout.md");

// "particle_world_job": stream 0 the live effects (ParticleEffect*, one per
// item), stream 1 the time step (f32, shared). Each item updates one effect.
void particle_world_job_kernel(KernelData* data);

class RenderParticleWorld final : public RenderParticleWorldBase {
public:
    // jobs: the pool of particle_world_job (null: effects update on the
    // calling thread); feedback: taken over, freed with this object.
    RenderParticleWorld(JobSystem* jobs, ParticleFeedbackBlock* feedback, ShaderManager* shader_manager);
    ~RenderParticleWorld() override;

    void release_gpu_resources(RenderResourceContext* context) override;
    bool apply_message(u32 kind, const void* payload, u32 payload_size, RenderResourceContext* context) override;
    void scene_graph_destroyed(RenderSceneGraph* graph) override;
    void update(f32 dt, RenderResourceContext* context) override;
    void render(RenderContext& context, const RenderCamera& camera, RenderDevice& device,
                const RenderResourceSet& global_resources) override;

    // Every live effect of old_resource retires at once (its GPU resources
    // into context; see retire) and, unless its id is to be destroyed or
    // new_resource is null, is rebuilt on new_resource with its pose, id and
    // material table.
    void replace_resource(const void* old_resource, const void* new_resource, u32 new_size,
                          RenderResourceContext* context);

    const Array<ParticleEffect*>& live_effects() const { return live_; }
    const Array<ParticleEffect*>& retired_effects() const { return retired_; }
    ParticleEffect* find_live(u32 id) const;
    ParticleFeedbackBlock* feedback() const { return feedback_; }

private:
    struct MovedEffect {
        u32 id;
        Matrix4x4 pose;
    };

    void create_effect(const ParticleCreateMessage& created, RenderResourceContext* context);
    // Takes a live effect out of play into list: its GPU resources are
    // released into context and its grids unlisted now, while its resource
    // is still loaded; its memory, which creations recorded in the same
    // context may still read, is freed only after that context has run.
    void retire(ParticleEffect* effect, RenderResourceContext* context, Array<ParticleEffect*>& list);
    // entries: entry_bytes of ParticleMaterialTableEntry after the header.
    void set_material_table(const ParticleMaterialTableHeader& header, const u8* entries, u32 entry_bytes);
    void add_link(const ParticleLinkMessage& link);
    void follow_links();
    void run_job(f32 dt);
    static bool holds(const Array<u32>& ids, u32 id);

    TraceAllocator allocator_;
    Array<ParticleEffect*> live_;
    Array<ParticleEffect*> retired_;
    Array<u32> destroy_set_;
    Array<u32> stop_set_;
    Array<MovedEffect> move_map_;
    JobSystem* jobs_;
    KernelDescriptor job_{"particle_world_job", 0};
    Array<ParticleLink> links_;
    Array<RenderSceneGraph*> destroyed_graphs_;
    ParticleFeedbackBlock* feedback_;
    ShaderManager* shader_manager_;
    SortedMap<const void*, RenderParticleMaterialTable*> material_map_;
    // Tables replaced by a later table message: effects built with them keep
    // using them, so they are freed with this object.
    Array<RenderParticleMaterialTable*> superseded_tables_;
    // Effects replaced by messages of the frame being applied: they join the
    // retired list at the end of its update, so they outlive its context.
    Array<ParticleEffect*> replaced_;
};

}  // namespace torven
