#pragma once
// The render-thread side of everything a world shows: the base of every
// render object, its type ids, and the head that every game-side owner of a
// render object starts with.
//
// A render object is made on the main thread by the render-world proxy, on
// the frame's render-object allocator, and from then on touched only by the
// render thread, which frees it into the same allocator. Messages address it
// by {type id, render handle}. Classes not built yet are made as bare render
// objects of their type id, which ignore every message.
//
//   RenderObject* object = allocator.make_new<RenderObject>(render_object_type_camera);

#include "foundation/core/types.h"

namespace torven {

class RenderResourceContext;
class StateReflectionFrame;

// Type ids, fixed in this order.
enum RenderObjectTypeId : u32 {
    render_object_type_render_world = 0,
    render_object_type_scene_graph = 1,
    render_object_type_mesh_object = 2,
    render_object_type_camera = 3,
    render_object_type_line_object_drawer = 4,
    render_object_type_material = 5,
    render_object_type_light = 6,
    render_object_type_particle_world = 7,
    render_object_type_gui = 8,
    render_object_type_viewport = 9,
    render_object_type_shading_environment = 10,
    render_object_type_lod_object = 11,
};

class RenderObject {
public:
    explicit RenderObject(u32 type) : type_id(type) {}
    virtual ~RenderObject() = default;
    RenderObject(const RenderObject&) = delete;
    RenderObject& operator=(const RenderObject&) = delete;

    // Right after the object is created on the render thread.
    virtual void create_gpu_resources(RenderResourceContext*) {}
    // Right before it is destroyed there.
    virtual void release_gpu_resources(RenderResourceContext*) {}
    // A state message the render world routes to no class-specific handler.
    virtual void update_state(u32 /*kind*/, const void* /*payload*/) {}

    u32 type_id;
};

constexpr u32 no_render_handle = 0xFFFFFFFFu;

// The head of every game-side object that owns a render object: a word of the
// owner's own, then the render handle and the frame slot, both filled by the
// proxy when it creates the render object (no_render_handle and null before).
struct RenderObjectOwner {
    u32 reserved = 0;
    u32 render_handle = no_render_handle;
    StateReflectionFrame** frame_slot = nullptr;
};
static_assert(sizeof(RenderObjectOwner) == 16, "see docs/layout.md");

}  // namespace torven
