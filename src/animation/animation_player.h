#pragma once
// The pool of playing animations of one world.
//
// Each playing animation (an instance, named by a small id) owns a decoder
// state for the key stream of its "animation" resource and a pose of one
// rotation and one position per bone. Once a frame update() hands one job
// record per instance to the job module's kernel ("animation_player_job") on
// the thread pool and copies its results back; bone 0 of a pose then holds
// the root motion since the previous decode, the other bones local poses.
//
// Threads: update() runs on the main thread while no blender job runs; every
// other operation takes the player's lock and may be called from pool threads.
// Ids are reused at once; an unknown id is ignored (queries give empty
// results). A resource must stay loaded while an instance plays it.
//
//   AnimationPlayer player(jobs);
//   u32 id = player.create_player(block, size, true);
//   player.add_time(id, dt);  player.update();  const AnimationPlayerPose* pose = player.pose(id);

#include "foundation/core/array.h"
#include "foundation/core/critical_section.h"
#include "foundation/core/types.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/threads/kernel_descriptor.h"
#include "job_tarn/animation_records.h"

namespace torven {

class JobSystem;

struct AnimationPlayerPose {
    explicit AnimationPlayerPose(Allocator& allocator) : rotations(allocator), positions(allocator) {}
    Array<f32> rotations;  // bone count x {x, y, z, w}
    Array<f32> positions;  // bone count x {x, y, z}
};

struct AnimationPlayerInstance {
    const void* resource;
    const u8* stream_position;
    const u8* stream_start;
    f32 time;
    i32 loop_count;
    f32 pending_time;
    u32 bone_count;
    Allocator* allocator;
    AnimationDecoderState* decoder_state;
    AnimationPlayerPose* pose;
    f32 length;
    u8 loop;
    u8 seek;
    f32 seek_time;
};

class AnimationPlayer {
public:
    static constexpr u32 invalid_id = 0xFFFFFFFFu;

    explicit AnimationPlayer(JobSystem& jobs);
    ~AnimationPlayer();
    AnimationPlayer(const AnimationPlayer&) = delete;
    AnimationPlayer& operator=(const AnimationPlayer&) = delete;

    // A new instance at time 0 of the raw "animation" block resource (size
    // bytes). A block that fails validate_animation is logged with the reason
    // and plays nothing: invalid_id.
    u32 create_player(const void* resource, u32 size, bool loop);
    void destroy_player(u32 id);
    // Accumulates until the next update. An instance never keeps a time that
    // is not finite (it would never wrap): the update drops a sum that is
    // not, and the time stays as it was.
    void add_time(u32 id, f32 dt);
    // The next update seeks to t first; root motion is measured from t. A t
    // that is not finite is ignored, here and below.
    void set_time(u32 id, f32 t);
    void set_time_and_loop_count(u32 id, f32 t, i32 loop_count);
    // {0, 0} for an unknown id.
    void time_and_loop_count(u32 id, f32* t, i32* loop_count) const;
    // Null for an unknown id.
    const AnimationPlayerPose* pose(u32 id) const;
    // The trigger ids collected since the last call (count 0 to 16); valid
    // until the next update.
    const u32* take_triggers(u32 id, u32* count);
    // add_time then take_triggers under one taking of the lock (the blenders
    // call both for every animation from every pool thread); pose, when not
    // null, receives pose(id).
    const u32* add_time_and_take_triggers(u32 id, f32 dt, u32* count, const AnimationPlayerPose** pose = nullptr);
    // One animation of a batch: with advance, add_time_and_take_triggers of
    // id by dt; without, only its pose. The results are written back.
    struct Step {
        u32 id;
        f32 dt;
        bool advance;
        const AnimationPlayerPose* pose;
        const u32* triggers;
        u32 trigger_count;
    };
    // Every step in order under one taking of the lock (a blender's whole
    // frame), with the records of the steps loaded ahead of their use.
    void step(Step* steps, u32 count);

    // Decodes every instance on the pool and waits. Without the job module's
    // kernel nothing is decoded and every instance keeps its state (logged
    // once).
    void update();

    u32 instance_count() const { return dense_.size(); }
    TraceAllocator& allocator() { return allocator_; }

private:
    u32 allocate_slot();
    void free_slot(u32 id);
    AnimationPlayerInstance* find(u32 id) const;
    void free_instance(AnimationPlayerInstance* instance);

    TraceAllocator allocator_;
    Array<u32> sparse_;
    Array<u32> dense_to_id_;
    u32 free_head_ = 0;
    Array<AnimationPlayerInstance*> dense_;
    JobSystem* jobs_;
    KernelDescriptor kernel_;
    u32 kernel_index_;
    mutable CriticalSection lock_;
    bool missing_kernel_logged_ = false;
};

}  // namespace torven
