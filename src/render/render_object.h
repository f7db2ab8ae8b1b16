#pragma once
// Everything that lives on the render thread on behalf of a world is a
// RenderObject, named in state messages by its class's type id and its render
// handle. The type ids are handed out once, in a fixed order, by the render
// object manager when the render interface is made; every comparison of type
// ids reads the globals below.
//
// A render object is made on the main thread (through a world's proxy) and
// from its creation message on belongs to the render thread, which destroys
// it with its virtual destructor and frees it to the allocator it came from.
//
//   RenderObjectManager manager(jobs); manager.register_types();
//   if (object->type_id == render_camera_type_id) ...

#include "foundation/core/types.h"
#include "foundation/memory/trace_allocator.h"

namespace torven {

class JobSystem;
class RenderResourceContext;

// The classes' type ids, in the order register_types assigns them (0 to 11).
extern u32 render_world_type_id;
extern u32 render_scene_graph_type_id;
extern u32 render_mesh_object_type_id;
extern u32 render_camera_type_id;
extern u32 render_line_object_drawer_type_id;
extern u32 render_material_type_id;
extern u32 render_light_type_id;
extern u32 render_particle_world_type_id;
extern u32 render_gui_type_id;
extern u32 render_viewport_type_id;
extern u32 render_shading_environment_type_id;
extern u32 render_lod_object_type_id;

inline constexpr u32 render_object_type_count = 12;

class RenderObject {
public:
    explicit RenderObject(u32 type) : type_id(type) {}
    virtual ~RenderObject() = default;

    // Right after the object is made, with the running command's context.
    virtual void create_gpu_resources(RenderResourceContext* context) {}
    // Right before it is destroyed.
    virtual void release_gpu_resources(RenderResourceContext* context) {}
    // State messages that the render world routes to no class-specific handler.
    virtual void update_state(u32 kind, const void* payload) {}

    u32 type_id;
};

// Resolves render handles to the render thread's objects.
class RenderObjectLookup {
public:
    virtual ~RenderObjectLookup() = default;
    virtual RenderObject* get(u32 handle) = 0;
    // The object's index in its world's object table.
    virtual u32 index(u32 handle) = 0;
};

class RenderObjectManager {
public:
    explicit RenderObjectManager(JobSystem* job_system);
    RenderObjectManager(const RenderObjectManager&) = delete;
    RenderObjectManager& operator=(const RenderObjectManager&) = delete;

    // Stores 0 to 11 in the type-id globals, in the order above. Once, before
    // any render object exists (main thread).
    void register_types();

    u32 next_type_id() const { return next_type_id_; }

private:
    TraceAllocator allocator_;
    u32 next_type_id_ = 0;
    JobSystem* job_system_;
};

}  // namespace torven
