/*
 * Turns create, state and destroy calls of the game side into messages in the current frame and
 * recycles the handles they name. A create call takes a handle and writes to the first stream; a
 * destroy call writes to the late stream and queues the handle with the hand-over count, which
 * exchange_frame advances and end_frame compares. end_step runs that recycling, then folds a frame
 * that has grown heavy. A frame must be current before anything is created.
 */
#include "render/render_world_proxy.h"

#include <algorithm>
#include <cstring>

#include "foundation/core/assert.h"
#include "foundation/memory/temp_allocator.h"
#include "render/render_gui.h"
#include "render/render_line_object_drawer.h"
#include "render/render_material.h"
#include "render/render_scene_graph.h"
#include "render/render_shading_environment.h"
#include "render/render_world_objects.h"

namespace torven {

// frame_ starts null: exchange_frame has to supply a frame before the first create call, while
// end_step, destroy_object and write_state also run without one.
RenderWorldProxy::RenderWorldProxy(Allocator& allocator, ShaderManager* shader_manager)
    : shader_manager_(shader_manager), free_handles_(allocator), release_queue_(allocator), step_marks_(allocator) {
    // A scene graph's matrix messages fold by the fold's own rule; its
    // render object frees memory only when it goes.
    fold_rules_.declare(render_object_type_scene_graph, FoldRules{nullptr, true});
    declare_unit_object_fold_rules(fold_rules_);
    fold_rules_.declare(render_object_type_material, material_fold_rules());
    fold_rules_.declare(render_object_type_shading_environment, shading_environment_fold_rules());
    fold_rules_.declare(render_object_type_gui, gui_fold_rules());
}

// The first call replaces null and leaves the hand-over count at 0. The step marks stay as they
// are, since mark_step clears them at the first step of the next frame.
StateReflectionFrame* RenderWorldProxy::exchange_frame(StateReflectionFrame* fresh) {
    StateReflectionFrame* filled = frame_;
    frame_ = fresh;
    if (filled)
        ++frames_handed_over_;
    return filled;
}

u32 RenderWorldProxy::take_handle() {
    if (free_handles_.size() > 0) {
        const u32 handle = free_handles_[free_handles_.size() - 1];
        free_handles_.pop_back();
        return handle;
    }
    return next_handle_++;
}

// Releases enter in order of age, so end_frame can stop at the first entry that is still too
// young.
void RenderWorldProxy::release_handle(u32 handle) {
    release_queue_.push(ReleasedHandle{handle, frames_handed_over_});
}

void RenderWorldProxy::end_frame() {
    // The first hand-over after a release carries the destruction, so the
    // handle is free at the first end_frame after the sixth hand-over.
    ++frame_number_;
    // The unsigned subtraction gives the right distance even after the counter wraps. A handle
    // released at count 10 goes free at 16, as 16 - 10 = 6; at 15 it stays queued with those
    // behind it.
    while (!release_queue_.empty() &&
           frames_handed_over_ - release_queue_.front().handed_over >= handle_reuse_delay)
        free_handles_.push_back(release_queue_.pop().handle);
}

void RenderWorldProxy::end_step(f32 dt) {
    end_frame();
    if (!frame_)
        return;
    mark_step(dt);
    if (frame_->steps < fold_after_steps_ || frame_weight() < fold_threshold_)
        return;
    fold_frame();
    // Weighed after the fold: 50 KiB left over gives a threshold of 100 KiB, while 20 KiB would
    // give 40 and is raised to the default minimum of 64 KiB.
    fold_threshold_ = std::max(fold_minimum_weight_, 2 * frame_weight());
}

void RenderWorldProxy::set_fold_limits(u32 after_steps, u64 minimum_weight) {
    fold_after_steps_ = after_steps;
    fold_minimum_weight_ = fold_threshold_ = minimum_weight;
}

void RenderWorldProxy::mark_step(f32 dt) {
    // A frame that was empty at the step's start begins the count again.
    if (++frame_->steps == 1) {
        // The old threshold and marks belong to the frame's earlier contents; stream positions
        // kept from there would spoil the comparison below.
        fold_threshold_ = fold_minimum_weight_;
        step_marks_.resize(0);
        frame_time_ = 0;
    }
    frame_time_ += dt;
    const u32 end = frame_->first_stream.end();
    // A step that wrote no creation gets no mark. If the stream starts at 0 and ends at 40, 40 and
    // 60 after three steps, the marks are 40 with the time after step one and 60 with the time
    // after step three.
    if (step_marks_.empty() ? end > frame_->first_stream.start() : end > step_marks_.back().first_stream_end)
        step_marks_.push_back(StepMark{end, frame_time_});
}

u64 RenderWorldProxy::frame_weight() const {
    const CommandStream& creations = frame_->first_stream;
    // The first stream's length is added on top of the bytes in use: 10,000 bytes and a stream of
    // 1,000 weigh 10,000 + 8 * 1,000 = 18,000.
    return frame_->bytes_in_use() + creation_weight * (creations.end() - creations.start());
}

void RenderWorldProxy::fold_frame() {
    TempAllocator scratch;
    Array<u32> cancelled(scratch);
    const FoldClock clock{&step_marks_, frame_time_, frame_time_ >= undrawn_after_seconds};
    fold_state_reflection_frame(*frame_, next_handle_, fold_rules_, clock, cancelled);
    if (cancelled.empty())
        return;
    // No message names these handles any more, here or on the render side.
    Array<u8> freed(scratch);
    freed.resize(next_handle_);
    std::memset(freed.data(), 0, next_handle_);
    for (u32 handle : cancelled)
        freed[handle] = 1;
    // Cancelled handles go free below, so they must leave the queue first; otherwise end_frame
    // would free them again and two objects could share a handle. Each entry is popped once and
    // the survivors are pushed back, which keeps the order end_frame relies on.
    for (u32 n = release_queue_.size(); n-- > 0;) {
        const ReleasedHandle released = release_queue_.pop();
        if (!freed[released.handle])
            release_queue_.push(released);
    }
    for (u32 handle : cancelled)
        free_handles_.push_back(handle);
}

// Needs a current frame. The owner stores the address of frame_ itself, so the proxy must outlive
// any use of the owner in write_state.
void RenderWorldProxy::register_object(RenderObjectOwner& owner, RenderObject* object) {
    owner.render_handle = take_handle();
    owner.frame_slot = &frame_;
    write_payload(frame_->first_stream.write_message(creation_message_kind, creation_message_size),
                  CreationMessage{{render_object_type_render_world, owner.render_handle}, object->type_id,
                                  PayloadPointer::of(object)});
}

void RenderWorldProxy::create_made_object(RenderObjectOwner& owner, RenderObject* object) {
    if (owner.render_handle != no_render_handle)
        return;
    register_object(owner, object);
}

// The handle test comes before the allocation: a repeated call would otherwise make a second
// object and overwrite the handle through which the first is destroyed.
void RenderWorldProxy::create_scene_graph(RenderObjectOwner& owner, u32 node_count, const Matrix4x4* world_matrices) {
    if (owner.render_handle != no_render_handle)
        return;
    TORVEN_ASSERT(frame_, "render objects are made into the proxy's current frame");
    Allocator& allocator = *frame_->render_object_allocator;
    register_object(owner, allocator.make_new<RenderSceneGraph>(allocator, node_count, world_matrices));
}

void RenderWorldProxy::create_line_object_drawer(RenderObjectOwner& owner, bool screen_space, u32 name_key) {
    if (owner.render_handle != no_render_handle)
        return;
    TORVEN_ASSERT(frame_, "render objects are made into the proxy's current frame");
    Allocator& allocator = *frame_->render_object_allocator;
    register_object(owner,
                    allocator.make_new<RenderLineObjectDrawer>(allocator, screen_space, name_key, shader_manager_));
}

void RenderWorldProxy::create_camera(RenderObjectOwner& owner, u32 graph_handle, u32 node, const CameraState& state) {
    if (owner.render_handle != no_render_handle)
        return;
    TORVEN_ASSERT(frame_, "render objects are made into the proxy's current frame");
    register_object(owner, frame_->render_object_allocator->make_new<RenderCamera>(graph_handle, node, state));
}

void RenderWorldProxy::create_light(RenderObjectOwner& owner, u32 graph_handle, u32 node, const LightState& state) {
    if (owner.render_handle != no_render_handle)
        return;
    TORVEN_ASSERT(frame_, "render objects are made into the proxy's current frame");
    register_object(owner, frame_->render_object_allocator->make_new<RenderLight>(graph_handle, node, state));
}

void RenderWorldProxy::create_gui(RenderObjectOwner& owner, const GuiDescription& description) {
    if (owner.render_handle != no_render_handle)
        return;
    TORVEN_ASSERT(frame_, "render objects are made into the proxy's current frame");
    Allocator& allocator = *frame_->render_object_allocator;
    register_object(owner, allocator.make_new<RenderGui>(allocator, description, shader_manager_));
}

void RenderWorldProxy::create_mesh_object(RenderObjectOwner& mesh, const MeshDescription& description,
                                          RenderObjectOwner* const* materials, u32 material_count) {
    if (mesh.render_handle != no_render_handle)
        return;
    TORVEN_ASSERT(frame_, "render objects are made into the proxy's current frame");
    Allocator& allocator = *frame_->render_object_allocator;
    TempAllocator scratch;
    Array<u32> handles(scratch);
    for (u32 i = 0; i < material_count; ++i) {
        TORVEN_ASSERT(materials[i]->render_handle != no_render_handle, "a mesh's materials are made before it");
        handles.push_back(materials[i]->render_handle);
    }
    register_object(mesh, allocator.make_new<RenderMeshObject>(allocator, description, handles.data(), material_count));
}

void RenderWorldProxy::create_lod_object(RenderObjectOwner& owner, const LodDescription& description) {
    if (owner.render_handle != no_render_handle)
        return;
    TORVEN_ASSERT(frame_, "render objects are made into the proxy's current frame");
    Allocator& allocator = *frame_->render_object_allocator;
    register_object(owner, allocator.make_new<RenderLODObject>(allocator, description));
}

void* RenderWorldProxy::write_state(const RenderObjectOwner& owner, u32 type, u32 payload_size, u32 kind) {
    if (owner.render_handle == no_render_handle || !owner.frame_slot || !*owner.frame_slot)
        return nullptr;
    // payload_size includes the 8 bytes of type and handle copied below, so it must be at least 8
    // and the caller's state starts at byte 8.
    u8* payload = static_cast<u8*>((*owner.frame_slot)->block(0).write_message(kind, payload_size));
    if (!payload)
        return nullptr;
    const u32 words[2] = {type, owner.render_handle};
    std::memcpy(payload, words, sizeof words);
    return payload;
}

void RenderWorldProxy::destroy_object(RenderObjectOwner& owner) {
    if (owner.render_handle == no_render_handle)
        return;
    if (frame_) {
        write_payload(frame_->late_stream.write_message(destruction_message_kind, destruction_message_size),
                      DestructionMessage{{render_object_type_render_world, owner.render_handle}, {0xFFFFFFFFu, 0}});
    }
    // Without a frame no message goes out, yet the handle is still queued. Clearing the owner's
    // handle makes a second destroy call do nothing and lets the owner be created again.
    release_handle(owner.render_handle);
    owner.render_handle = no_render_handle;
}

// Materials that have no handle are passed over by destroy_object, so some may be gone already.
void RenderWorldProxy::destroy_mesh(RenderObjectOwner& mesh, RenderObjectOwner* const* materials, u32 material_count) {
    for (u32 i = 0; i < material_count; ++i)
        destroy_object(*materials[i]);
    destroy_object(mesh);
}

}  // namespace torven
