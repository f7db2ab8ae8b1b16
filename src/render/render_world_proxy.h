#pragma once
// The game-side half of a render world: it owns the current state reflection
// frame, hands out render handles, makes render objects and writes their
// creation and destruction messages.
//
// A handle released here comes back only after the frame that carries its
// destruction and 5 more have been handed to the render thread (counted by
// exchange_frame, freed by the next end_frame), so the render side has
// applied the old object's destruction before a creation names the handle
// again: it applies creations before destructions within a frame. The
// world's steps and update_unit calls (each an end_frame) do not count. The
// handle of an object that a fold cancels (below) comes back at once: no
// message the render side will see names it.
// Every create_* does nothing for an owner that already has a render handle.
// Materials, viewports, shading environments and particle worlds are made by
// their own classes (create_render_material and the like) through
// create_made_object.
//
// Hand-over: whoever posts frames to the render thread calls exchange_frame
// once per rendered frame, taking the filled frame and giving a fresh one.
// A world that steps on without its frame being handed over has the frame
// folded now and then (state_reflection_fold.h) by the rules that the
// writers of each type's messages declared (fold_rules): the messages that
// cancel or replace one another go, and so do the render objects made and
// destroyed meanwhile, whose handles come back at once; a render shows from
// the folded frame what it would have shown from the whole one. Folding
// waits until the frame has taken fold_after_steps steps (counted in the
// frame, from its last reset), so a world rendered after every step, or
// every few, sends what it wrote; it then runs each time the frame has
// doubled since the last fold, so its cost stays in proportion to what the
// steps write. The proxy keeps the world time of the frame's steps (end_step
// takes each step's time) for parts of objects that end by themselves.
// Main thread only, except that frame blocks reserved on the main thread are
// written by pool jobs.
//
//   RenderWorldProxy proxy(allocator, nullptr); proxy.exchange_frame(&frame);
//   proxy.create_scene_graph(graph.owner, n, world); proxy.end_step(dt);

#include "foundation/containers/queue.h"
#include "foundation/core/array.h"
#include "foundation/math/math_types.h"
#include "render/render_object.h"
#include "render/state_reflection_fold.h"
#include "render/state_reflection_frame.h"

namespace torven {

class ShaderManager;
struct CameraState;
struct GuiDescription;
struct LightState;
struct LodDescription;
struct MeshDescription;

// Creation message (kind 0 in the first stream): the render world's type id
// 0, the new handle, the new object's type id and the object. Written by the
// proxy, read by the render world and the folding of frames.
struct CreationMessage {
    MessageHead head;
    u32 object_type;
    PayloadPointer object;
};
// Destruction message (kind 1 in the late stream): {0, handle}, then -1 and 0.
struct DestructionMessage {
    MessageHead head;
    u32 unused[2];
};
constexpr u32 creation_message_kind = 0;
constexpr u32 creation_message_size = sizeof(CreationMessage);
constexpr u32 destruction_message_kind = 1;
constexpr u32 destruction_message_size = sizeof(DestructionMessage);
static_assert(creation_message_size == 20 && destruction_message_size == 16, "see docs/layout.md");
// Frames handed to the render thread, the one carrying the destruction
// included, before a released handle is handed out again.
constexpr u32 handle_reuse_delay = 6;
// World steps a frame takes (since it was last reset) before it may be
// folded.
constexpr u32 fold_after_steps = 4;
// What a frame must weigh before it is folded at all: its message bytes, the
// first stream's counting creation_weight times more, for the render objects
// its creations have made.
constexpr u64 fold_minimum_weight = 64u << 10;
constexpr u64 creation_weight = 8;
// World seconds a frame's steps take without a hand-over before its world
// counts as not drawn: folding then also ends the parts that outlived their
// lifetime meanwhile (particle effects), which a render would start long
// after they ended.
constexpr f32 undrawn_after_seconds = 1.0f;

class RenderWorldProxy {
public:
    // allocator: the render interface's, for the handle arrays.
    RenderWorldProxy(Allocator& allocator, ShaderManager* shader_manager);
    RenderWorldProxy(const RenderWorldProxy&) = delete;
    RenderWorldProxy& operator=(const RenderWorldProxy&) = delete;

    // Makes fresh the current frame and returns the one it replaces (null at
    // first), which counts as handed to the render thread. Owners keep
    // pointing at the frame slot, so they follow.
    StateReflectionFrame* exchange_frame(StateReflectionFrame* fresh);
    StateReflectionFrame* frame() const { return frame_; }
    StateReflectionFrame** frame_slot() { return &frame_; }
    ShaderManager* shader_manager() const { return shader_manager_; }

    u32 take_handle();
    void release_handle(u32 handle);
    // Advances the proxy frame number, then frees the handles whose
    // destruction went out handle_reuse_delay or more hand-overs ago.
    void end_frame();
    // end_frame calls so far.
    u32 frame_number() const { return frame_number_; }
    // The end of a world step of dt seconds: end_frame, then the frame is
    // folded when it has taken fold_after_steps steps or more and weighs
    // enough (see above).
    void end_step(f32 dt);
    // Folding waits for after_steps steps and minimum_weight bytes
    // (fold_after_steps and fold_minimum_weight unless set here).
    void set_fold_limits(u32 after_steps, u64 minimum_weight);
    // How the messages of each render-object type fold, declared beside the
    // layouts of the type's messages: the proxy declares those laid out in
    // the render world's own code (scene graphs, a unit's objects, materials,
    // shading environments, guis), the game side the others (viewports,
    // line drawers, particle worlds) when it sets up.
    FoldRuleTable& fold_rules() { return fold_rules_; }
    // Handles made so far (each handle is below this).
    u32 handle_count() const { return next_handle_; }

    // A unit's render scene graph, holding copies of its node_count world
    // matrices.
    void create_scene_graph(RenderObjectOwner& owner, u32 node_count, const Matrix4x4* world_matrices);
    // A world's line-object drawer, drawing with the template of name_key
    // (the high word of its name's Id64) through the proxy's shader manager.
    void create_line_object_drawer(RenderObjectOwner& owner, bool screen_space, u32 name_key);
    // A gui's RenderGui, made at once from a copy of description, with the
    // proxy's shader manager.
    void create_gui(RenderObjectOwner& owner, const GuiDescription& description);
    // The render objects of a unit's cameras, lights, meshes and LOD objects
    // (after their meshes), following node of the scene graph whose render
    // handle the description names. A mesh's materials are given their render
    // objects first (create_render_material), so that their creation
    // messages come before the mesh's.
    void create_camera(RenderObjectOwner& owner, u32 graph_handle, u32 node, const CameraState& state);
    void create_light(RenderObjectOwner& owner, u32 graph_handle, u32 node, const LightState& state);
    void create_mesh_object(RenderObjectOwner& mesh, const MeshDescription& description,
                            RenderObjectOwner* const* materials, u32 material_count);
    void create_lod_object(RenderObjectOwner& owner, const LodDescription& description);
    // A state message (kind 0 unless given) of payload_size bytes into block
    // 0 for an owner with a render object: {type, handle} then the state
    // bytes. Null when the owner has none.
    static void* write_state(const RenderObjectOwner& owner, u32 type, u32 payload_size, u32 kind = 0);
    // Gives owner a handle and writes the creation message of object, made
    // on the frame's render-object allocator.
    void create_made_object(RenderObjectOwner& owner, RenderObject* object);

    // Destruction message (when there is a frame) and release of the handle;
    // the owner's handle becomes no_render_handle. Nothing for an owner
    // without a handle.
    void destroy_object(RenderObjectOwner& owner);
    // The mesh's materials, in order, then the mesh.
    void destroy_mesh(RenderObjectOwner& mesh, RenderObjectOwner* const* materials, u32 material_count);

private:
    struct ReleasedHandle {
        u32 handle;
        u32 handed_over;  // frames handed over before the release
    };
    // Stores a fresh handle in owner and writes its creation message.
    void register_object(RenderObjectOwner& owner, RenderObject* object);
    u64 frame_weight() const;
    void fold_frame();
    // Notes the end of a step of dt seconds in the current frame.
    void mark_step(f32 dt);

    ShaderManager* shader_manager_;
    StateReflectionFrame* frame_ = nullptr;
    u32 next_handle_ = 0;
    Array<u32> free_handles_;
    u32 frame_number_ = 0;
    u32 frames_handed_over_ = 0;
    Queue<ReleasedHandle> release_queue_;
    u32 fold_after_steps_ = fold_after_steps;
    u64 fold_minimum_weight_ = fold_minimum_weight;
    u64 fold_threshold_ = fold_minimum_weight;
    FoldRuleTable fold_rules_;
    // The current frame's steps that wrote creations, and the world time its
    // steps have taken.
    Array<StepMark> step_marks_;
    f32 frame_time_ = 0;
};

}  // namespace torven
