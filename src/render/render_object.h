#pragma once
// Everything that lives on the render thread on behalf of a world is a
// RenderObject, named in state messages by its class's type id and its render
// handle, and the head that every game-side owner of one starts with.
//
// The type ids are handed out once, in the fixed order of RenderObjectTypeId,
// by the render object manager when the render interface is made: the
// globals below then hold the same values as the constants, which the game
// side uses before any render interface exists (tests, tools).
//
// A render object is made on the main thread (through a world's proxy, on
// the frame's render-object allocator) and from its creation message on
// belongs to the render thread, which destroys it with its virtual destructor
// and frees it to the allocator it came from. The exception is a unit's
// object destroyed before its frame was handed over: folding that frame
// (state_reflection_fold.h) deletes it on the main thread, unseen. Each type id has its own class,
// which the render world reads the object as.
//
//   RenderObjectManager manager(jobs); manager.register_types();
//   if (object->type_id == render_camera_type_id) ...

#include <cstring>

#include "foundation/core/types.h"
#include "foundation/memory/trace_allocator.h"

namespace torven {

class JobSystem;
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

inline constexpr u32 render_object_type_count = 12;

// The classes' type ids as register_types stores them (0 to 11).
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

class RenderObject {
public:
    explicit RenderObject(u32 type) : type_id(type) {}
    virtual ~RenderObject() = default;
    RenderObject(const RenderObject&) = delete;
    RenderObject& operator=(const RenderObject&) = delete;

    // Right after the object is made, with the running command's context.
    virtual void create_gpu_resources(RenderResourceContext* context) {}
    // Right before it is destroyed.
    virtual void release_gpu_resources(RenderResourceContext* context) {}
    // State messages that the render world routes to no class-specific handler.
    virtual void update_state(u32 kind, const void* payload) {}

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

// The two words every state reflection payload starts with: the type id of
// the object it addresses (0: the render world) and its render handle.
struct MessageHead {
    u32 type;
    u32 handle;
};

// A pointer inside a payload: 8 bytes at a 4-byte aligned offset (payloads
// are only 4-byte aligned), copied in and out.
struct PayloadPointer {
    u32 words[2];

    static PayloadPointer of(const void* pointer) {
        PayloadPointer stored;
        std::memcpy(stored.words, &pointer, sizeof pointer);
        return stored;
    }
    void* get() const {
        void* pointer;
        std::memcpy(&pointer, words, sizeof pointer);
        return pointer;
    }
};
static_assert(sizeof(PayloadPointer) == 8 && alignof(PayloadPointer) == 4, "pointers in payloads take two words");

// Payloads are laid out as records of 4-byte fields (a message head, then
// the writer's fields) and copied in and out whole, since a payload is only
// 4-byte aligned. read_payload is false, leaving out as it was, for a
// payload shorter than the record.
template <class Layout>
bool read_payload(const void* payload, u32 payload_size, Layout& out) {
    static_assert(alignof(Layout) == 4, "payload records hold 4-byte fields");
    if (payload_size < sizeof(Layout))
        return false;
    std::memcpy(&out, payload, sizeof out);
    return true;
}
template <class Layout>
void write_payload(void* payload, const Layout& in) {
    static_assert(alignof(Layout) == 4, "payload records hold 4-byte fields");
    std::memcpy(payload, &in, sizeof in);
}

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
    [[maybe_unused]] JobSystem* job_system_;
};

}  // namespace torven
