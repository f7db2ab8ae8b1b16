#pragma once
// The render thread's side of one game world: every render object of the
// world, the handle map, the culling sets, and the pool of state reflection
// frames the world's proxy fills.
//
// Objects live in a table in creation order; an object's position is its
// object index (a destroyed entry becomes null), which culling records, the
// never-culled list, the results and LOD steps keep. Once the null entries
// outnumber the live objects (and compaction_minimum), the table is
// compacted after a frame's destructions: the live objects move down in
// order and every kept index is renumbered, so the table stays in proportion
// to what lives while the order by index, and with it the order of drawing,
// stays what it was. The handle map takes a render handle to the index of
// the newest object made under it.
//
// update applies one filled frame: the creations of the first stream, the
// state and matrix blocks in order, then the destructions of the late stream.
// Matrix messages accumulate dirty nodes until update_matrices has copied
// them into the culling records, so two updates of one graph before a render
// lose nothing.
//
// Threads: take_frame is the main thread's (under the frame-pool lock),
// everything else the render thread's.
//
//   RenderWorld world(allocator);
//   StateReflectionFrame* frame = world.take_frame();  // proxy fills it
//   world.update(*frame, context); world.return_frame(frame);

#include "foundation/core/array.h"
#include "foundation/core/critical_section.h"
#include "foundation/math/math_types.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/threads/command_stream.h"
#include "foundation/threads/kernel_descriptor.h"
#include "job_corvel/cull_object.h"
#include "render/render_object.h"

namespace torven {

class JobSystem;
class LayerConfigTable;
class LineObject;
class RenderLineObjectDrawer;
class RenderContext;
class RenderDevice;
class RenderParticleWorldBase;
class RenderResourceSet;
class RenderSceneGraph;
class ResourceGeneratorTable;
class ShaderManager;
class StateReflectionFrame;


class CullingSet {
public:
    struct Source {
        RenderSceneGraph* graph;
        u32 node;
    };

    explicit CullingSet(Allocator& allocator) : objects(allocator), sources(allocator), positions(allocator) {}

    void insert(const CullObject& record, const Source& source);
    void remove(u32 object_index);
    // Renumbers the records' object indices (new_index[old], every record's
    // object live) and rebuilds positions for a table of object_count.
    void renumber(const Array<u32>& new_index, u32 object_count);
    void set_visible(u32 object_index, bool visible);
    void set_bounds(u32 object_index, const f32* box_min, const f32* box_max);
    // Copies the world matrix of every node marked in its graph's dirty set.
    void update_matrices();
    bool contains(u32 object_index) const;
    void free();

    Array<CullObject> objects;
    Array<Source> sources;
    Array<u32> positions;  // object index -> position; not_in_set when absent
    static constexpr u32 not_in_set = 0xFFFFFFFFu;
};

class RenderWorld final : public RenderObject {
public:
    class ObjectLookup final : public RenderObjectLookup {
    public:
        explicit ObjectLookup(RenderWorld* world) : world_(world) {}
        RenderObject* get(u32 handle) override;
        u32 index(u32 handle) override;

    private:
        RenderWorld* world_;
    };

    // allocator: the render interface's; jobs: the pool that culls and
    // records the world's views (render needs it); shader_manager: the
    // templates of the world's own line drawer (null: it draws nothing).
    // Finds the culling kernel "job_corvel" in the kernel registry, loading
    // its job module unless a function was registered under that name first
    // (main thread).
    explicit RenderWorld(Allocator& allocator, JobSystem* jobs = nullptr, ShaderManager* shader_manager = nullptr);
    // Destroys every object still in the table without releasing its GPU
    // resources, then every frame.
    ~RenderWorld() override;

    // The world's own line drawer (world space, the "line_object" template)
    // with its two line objects, made when the world is registered (render
    // command 4) and released with it (command 5).
    void create_gpu_resources(RenderResourceContext* context) override;
    void release_gpu_resources(RenderResourceContext* context) override;
    // Render-thread debug drawing: lines added to debug_lines are drawn by
    // the render they are added during (each render empties it first);
    // those of permanent_lines by every render until they are removed. Null
    // before command 4.
    LineObject* debug_lines() const { return own_line_objects_[0]; }
    LineObject* permanent_lines() const { return own_line_objects_[1]; }
    const RenderLineObjectDrawer* line_drawer() const { return own_line_drawer_; }

    // A free frame, or a new one (any thread).
    StateReflectionFrame* take_frame();
    // Resets the frame and puts it back on the free stack.
    void return_frame(StateReflectionFrame* frame);

    // Applies a filled frame (render command 7).
    void update(StateReflectionFrame& frame, RenderResourceContext* context);
    void step(f32 time, f32 delta_time);
    // Steps the world's particle effects by the applied frame's time step
    // (after update and step); GPU releases go into context.
    void update_particles(f32 dt, RenderResourceContext* context);
    // Deletes the objects that destruction messages took out of the table.
    // They live until the resource context of their update has run, since a
    // create queued there may still read data they own (render thread).
    void free_destroyed_objects();
    // Walks one message stream; context null for the blocks.
    void update_state(CommandStream& stream, RenderResourceContext* context);
    using RenderObject::update_state;

    // Copies the changed world matrices into the three culling sets, then
    // clears the dirty sets they came from.
    void update_matrices();

    // Draws the world through a camera (-1: the default camera) into a
    // viewport, with a shading environment (-1: none) (render command 6,
    // render thread): culls on the pool, records the layer passes and every
    // visible object into render contexts, and dispatches them. aspect -1:
    // the output target's width / height. A viewport handle that names no
    // viewport, or a layer configuration or output target that cannot be
    // found, draws nothing. generators and shader_manager may be null.
    void render(RenderDevice& device, u32 camera_handle, u32 viewport_handle, u32 shading_environment_handle,
                RenderResourceSet& global_resources, const LayerConfigTable& layer_configs,
                ResourceGeneratorTable* generators, ShaderManager* shader_manager, f32 aspect);

    // The object of a render handle; null for a handle never created or
    // whose object is gone.
    RenderObject* object(u32 handle) const;
    u32 object_index(u32 handle) const;

    Allocator& object_allocator() { return objects_allocator_; }
    // Destroyed entries the table holds before it may be compacted.
    static constexpr u32 compaction_minimum = 1024;
    ObjectLookup& lookup() { return lookup_; }
    u32 frame_count() const { return all_frames_.size(); }

    Array<RenderObject*> objects;
    Array<u32> handle_map;
    CullingSet main_set;
    CullingSet shadow_set;
    Array<CullObject> unculled;
    CullingSet light_set;
    f32 time = 0;
    f32 delta_time = 0;
    // Messages refused as malformed (short payloads, unknown handles).
    u32 refused_messages = 0;
    // The registry index of the culling kernel "job_corvel".
    u32 culling_kernel;
    JobSystem* job_system;
    // What the last render kept: the visible records of the main set and the
    // never-culled list, and the visible lights, each sorted by (type id,
    // object index). Reused from view to view.
    Array<CullObject> main_results;
    Array<CullObject> light_results;
    // The render contexts of the view being drawn: the first one, then the
    // generators', then one per drawing job.
    Array<RenderContext*> contexts;
    KernelDescriptor render_job_kernel{"render_job", 0};
    // The world's particle world once its creation is applied; null after
    // its destruction.
    RenderParticleWorldBase* particle_world = nullptr;

private:
    void create_object(const CommandStream::Message& message, RenderResourceContext* context);
    void destroy_object(const CommandStream::Message& message, RenderResourceContext* context);
    void apply_message(const CommandStream::Message& message, RenderResourceContext* context);
    RenderSceneGraph* resolve_graph(u32 handle) const;
    CullObject make_record(RenderSceneGraph* graph, u32 node, const f32* box_min, const f32* box_max, u32 type,
                           u32 flags) const;
    void insert_culled(const CullObject& record, CullingSet::Source source, u32 culling_flags);
    void remove_culled(u32 index, u32 culling_flags);
    void mark_graph_pending(RenderSceneGraph* graph);
    // Compacts the object table when destroyed entries outnumber the live
    // objects (see above).
    void compact_objects();
    // The GPU resources that guis make on their first render and for new
    // batches, made here on the render thread before the drawing jobs run.
    void record_gui_creations(RenderDevice& device);

    ObjectLookup lookup_;
    TraceAllocator objects_allocator_;
    TraceAllocator frames_allocator_;
    Array<StateReflectionFrame*> all_frames_;
    Array<StateReflectionFrame*> free_frames_;
    CriticalSection frame_lock_;
    // Graphs whose dirty sets update_matrices has not consumed yet.
    Array<RenderSceneGraph*> pending_graphs_;
    // Objects out of the table, awaiting free_destroyed_objects.
    Array<RenderObject*> destroyed_;
    // Non-null entries of the object table.
    u32 live_objects_ = 0;
    ShaderManager* shader_manager_;
    RenderLineObjectDrawer* own_line_drawer_ = nullptr;
    LineObject* own_line_objects_[2] = {nullptr, nullptr};
};

}  // namespace torven
