/*
 * Keeps playing animations as separately allocated records behind reusable integer ids and decodes
 * all of them in one kernel run per update. Time added between updates gathers in pending_time;
 * update() folds it into each record's time, hands the records to the kernel, waits, and copies
 * back time, loop count and stream position. Triggers are counted in the decoder state until a
 * caller takes them. The public operations on ids hold lock_, but update() does not, so no player
 * may be created, changed or destroyed while it runs.
 */
#include "animation/animation_player.h"

#include <cmath>

#include "animation/animation_resource.h"
#include "foundation/core/log.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/kernel_registry.h"
#include "job_tarn/key_stream.h"

namespace torven {

AnimationPlayer::AnimationPlayer(JobSystem& jobs)
    : allocator_("animation_player", default_allocator()),
      sparse_(allocator_),
      dense_to_id_(allocator_),
      dense_(allocator_),
      jobs_(&jobs),
      kernel_("animation_player_job", 0),
      kernel_index_(kernel_registry().find_or_add("job_tarn", nullptr)) {}

AnimationPlayer::~AnimationPlayer() {
    for (AnimationPlayerInstance* instance : dense_)
        free_instance(instance);
    dense_.free();
    dense_to_id_.free();
    sparse_.free();
}

// Free ids form a chain through sparse_: free_head_ is the next free id and each free entry holds
// the one after it. The chain ends at sparse_.size(), which means the array has to grow by one.
// With ids 0 to 2 in use free_head_ is 3; freeing 1 stores 3 in sparse_[1] and makes 1 the head,
// so the next two players get ids 1 and 3.
u32 AnimationPlayer::allocate_slot() {
    const u32 id = free_head_;
    if (id < sparse_.size()) {
        free_head_ = sparse_[id];
    } else {
        free_head_ = id + 1;
        sparse_.resize(id + 1);
    }
    // Only reserves the dense place; the caller must store the instance there before releasing the
    // lock, since find() would return this null.
    dense_.push_back(nullptr);
    sparse_[id] = dense_.size() - 1;
    dense_to_id_.push_back(id);
    return id;
}

// Fills the hole with the last record so that dense_ stays packed for update(). With ids 0, 1, 2
// in order, freeing 0 moves id 2 to place 0 and sets sparse_[2] to 0. Records move only as
// pointers, so their addresses stay valid. The instance itself must already be freed, because its
// pointer is lost here.
void AnimationPlayer::free_slot(u32 id) {
    const u32 p = sparse_[id];
    const u32 last = dense_.size() - 1;
    if (p != last) {
        const u32 moved = dense_to_id_[last];
        dense_[p] = dense_[last];
        dense_to_id_[p] = moved;
        sparse_[moved] = p;
    }
    dense_.pop_back();
    dense_to_id_.pop_back();
    sparse_[id] = free_head_;
    free_head_ = id;
}

AnimationPlayerInstance* AnimationPlayer::find(u32 id) const {
    if (id >= sparse_.size())
        return nullptr;
    const u32 p = sparse_[id];
    // A free id's sparse_ entry is a chain link that can look like a valid place, so the back
    // reference decides. After freeing 0 and then 1 of three players, sparse_[1] is 0, but place 0
    // belongs to id 2.
    if (p >= dense_.size() || dense_to_id_[p] != id)
        return nullptr;
    return dense_[p];
}

void AnimationPlayer::free_instance(AnimationPlayerInstance* instance) {
    allocator_.delete_object(instance->pose);
    // The decoder state is raw memory sized by bone count, so it is deallocated rather than
    // deleted as an object.
    allocator_.deallocate(instance->decoder_state);
    allocator_.delete_object(instance);
}

u32 AnimationPlayer::create_player(const void* resource, u32 size, bool loop) {
    const char* why = nullptr;
    // Checked before taking the lock, since it needs only the block; a refused block uses up no
    // id.
    if (!validate_animation(resource, size, &why)) {
        log_message("Animation", "animation not played: %s", why);
        return invalid_id;
    }
    ScopedLock guard(&lock_);
    const u32 id = allocate_slot();
    AnimationPlayerInstance* instance = allocator_.make_new<AnimationPlayerInstance>();
    dense_[sparse_[id]] = instance;
    f32 length;
    u32 bones;
    const u8* stream = animation_key_stream(resource, &length, &bones);
    // The block is referenced, not copied, so it must outlive the player.
    instance->resource = resource;
    instance->time = 0.0f;
    instance->loop_count = 0;
    instance->pending_time = 0.0f;
    instance->bone_count = bones;
    instance->allocator = &allocator_;
    instance->decoder_state = static_cast<AnimationDecoderState*>(
        allocator_.allocate(u32(AnimationDecoderState::size_for(bones)), alignof(AnimationDecoderState)));
    instance->decoder_state->initialise(bones);
    instance->pose = allocator_.make_new<AnimationPlayerPose>(allocator_);
    // Four floats per rotation and three per position: 50 bones take 200 and 150. They stay zero
    // until the first decode, and a zero rotation is not a valid quaternion.
    instance->pose->rotations.resize(4 * bones);
    instance->pose->positions.resize(3 * bones);
    for (f32& v : instance->pose->rotations)
        v = 0.0f;
    for (f32& v : instance->pose->positions)
        v = 0.0f;
    instance->stream_start = stream;
    instance->stream_position = instance->decoder_state->reset(stream);
    instance->length = length;
    instance->loop = loop;
    instance->seek = 0;
    instance->seek_time = 0.0f;
    return id;
}

void AnimationPlayer::destroy_player(u32 id) {
    ScopedLock guard(&lock_);
    AnimationPlayerInstance* instance = find(id);
    if (!instance)
        return;
    free_instance(instance);
    free_slot(id);
}

void AnimationPlayer::add_time(u32 id, f32 dt) {
    ScopedLock guard(&lock_);
    if (AnimationPlayerInstance* instance = find(id))
        instance->pending_time += dt;
}

void AnimationPlayer::set_time(u32 id, f32 t) {
    ScopedLock guard(&lock_);
    if (!std::isfinite(t))
        return;
    if (AnimationPlayerInstance* instance = find(id)) {
        // Stored at once so that a time query before the next update already sees it. Pending time
        // is kept: seeking to 2.0 with 0.1 pending sends the kernel a new time of 2.1 and a seek
        // time of 2.0.
        instance->time = t;
        instance->seek = 1;
        instance->seek_time = t;
    }
}

void AnimationPlayer::set_time_and_loop_count(u32 id, f32 t, i32 loop_count) {
    ScopedLock guard(&lock_);
    if (!std::isfinite(t))
        return;
    if (AnimationPlayerInstance* instance = find(id)) {
        // This takes lock_ a second time on the same thread, so the lock has to stay recursive.
        set_time(id, t);
        instance->loop_count = loop_count;
    }
}

void AnimationPlayer::time_and_loop_count(u32 id, f32* t, i32* loop_count) const {
    ScopedLock guard(&lock_);
    const AnimationPlayerInstance* instance = find(id);
    *t = instance ? instance->time : 0.0f;
    *loop_count = instance ? instance->loop_count : 0;
}

const AnimationPlayerPose* AnimationPlayer::pose(u32 id) const {
    ScopedLock guard(&lock_);
    const AnimationPlayerInstance* instance = find(id);
    return instance ? instance->pose : nullptr;
}

// The returned ids are not copied; they lie in the player's decoder state. Read them before the
// next update() and before the player is destroyed.
const u32* AnimationPlayer::add_time_and_take_triggers(u32 id, f32 dt, u32* count,
                                                       const AnimationPlayerPose** pose) {
    ScopedLock guard(&lock_);
    AnimationPlayerInstance* instance = find(id);
    if (pose)
        *pose = instance ? instance->pose : nullptr;
    if (!instance) {
        *count = 0;
        return nullptr;
    }
    instance->pending_time += dt;
    // Most frames carry no trigger: leaving the count's line clean then
    // spares its write-back.
    *count = instance->decoder_state->trigger_count;
    if (*count != 0)
        instance->decoder_state->trigger_count = 0;
    return instance->decoder_state->trigger_ids;
}

void AnimationPlayer::step(Step* steps, u32 count) {
    if (count == 0)
        return;
    ScopedLock guard(&lock_);
    // Bounds the pointer array on the stack: 40 steps run as batches of 16, 16 and 8 under one
    // lock.
    constexpr u32 batch = 16;
    AnimationPlayerInstance* instances[batch];
    for (u32 first = 0; first < count; first += batch) {
        const u32 n = count - first < batch ? count - first : batch;
        Step* s = steps + first;
        // The records are scattered: start loading all of them, then their
        // decoder states, before the first is used.
        for (u32 i = 0; i < n; ++i) {
            instances[i] = find(s[i].id);
            if (instances[i])
                __builtin_prefetch(instances[i]);
        }
        // A separate pass, because reading the pose and decoder pointers needs the records that
        // the first pass began loading.
        for (u32 i = 0; i < n; ++i)
            if (instances[i]) {
                __builtin_prefetch(instances[i]->pose);
                if (s[i].advance)
                    __builtin_prefetch(instances[i]->decoder_state, 1);
            }
        for (u32 i = 0; i < n; ++i) {
            AnimationPlayerInstance* instance = instances[i];
            // Results are reset first, so an unknown id yields a null pose and no triggers. A step
            // that does not advance gets only the pose, and its triggers stay for a later take.
            s[i].trigger_count = 0;
            s[i].triggers = nullptr;
            s[i].pose = instance ? instance->pose : nullptr;
            if (!instance || !s[i].advance)
                continue;
            instance->pending_time += s[i].dt;
            const u32 taken = instance->decoder_state->trigger_count;
            if (taken != 0)
                instance->decoder_state->trigger_count = 0;
            s[i].trigger_count = taken;
            s[i].triggers = instance->decoder_state->trigger_ids;
        }
    }
}

const u32* AnimationPlayer::take_triggers(u32 id, u32* count) {
    ScopedLock guard(&lock_);
    AnimationPlayerInstance* instance = find(id);
    if (!instance) {
        *count = 0;
        return nullptr;
    }
    *count = instance->decoder_state->trigger_count;
    instance->decoder_state->trigger_count = 0;
    return instance->decoder_state->trigger_ids;
}

void AnimationPlayer::update() {
    const KernelUpdateFunction function = kernel_registry().update_function(kernel_index_);
    kernel_.set_update_function(function);
    const u32 count = dense_.size();
    if (count == 0)
        return;
    if (!function) {
        // A kernel that never ran wrote no outputs: copying them back would
        // hand the instances garbage stream positions.
        if (!missing_kernel_logged_)
            log_message("Animation", "no animation job kernel (module job_tarn): animations are not decoded");
        missing_kernel_logged_ = true;
        // Pending time is left alone here, so the first update that finds a kernel applies all of
        // it at once.
        return;
    }
    TempAllocator scratch;
    Array<AnimationPlayerJobInput> inputs(scratch);
    Array<AnimationPlayerJobOutput> outputs(scratch);
    // Sized once before their addresses go into the streams; both arrays must live until the wait
    // below returns.
    inputs.resize(count);
    outputs.resize(count);
    for (u32 i = 0; i < count; ++i) {
        AnimationPlayerInstance& instance = *dense_[i];
        const f32 time = instance.time + instance.pending_time;
        // A sum that is not finite is dropped together with the pending time, and the player stays
        // at its last time.
        if (std::isfinite(time))
            instance.time = time;
        instance.pending_time = 0.0f;
        AnimationPlayerJobInput& in = inputs[i];
        in = AnimationPlayerJobInput{};
        in.new_time = instance.time;
        in.length = instance.length;
        in.loop = instance.loop;
        in.loop_count = instance.loop_count;
        in.bone_count = instance.bone_count;
        in.stream_position = instance.stream_position;
        in.stream_start = instance.stream_start;
        // The kernel gets pointers into the instance, so poses and decoder state change in place
        // and need no copying back.
        in.rotations = instance.pose->rotations.data();
        in.positions = instance.pose->positions.data();
        in.decoder_state = instance.decoder_state;
        in.seek = instance.seek;
        in.seek_time = instance.seek_time;
    }
    KernelDescriptorWriter writer(&kernel_);
    writer.set_stream(0, {inputs.data(), sizeof(AnimationPlayerJobInput)}, 0);
    writer.set_stream(1, {outputs.data(), sizeof(AnimationPlayerJobOutput)}, 1);
    kernel_.set_count(count);
    // Outputs may be read only after this wait. Index i still means the same player, as dense_ has
    // not changed since the inputs were filled.
    jobs_->wait(jobs_->run_kernel(kernel_, nullptr));
    for (u32 i = 0; i < count; ++i) {
        AnimationPlayerInstance& instance = *dense_[i];
        instance.time = outputs[i].time;
        instance.loop_count = outputs[i].loop_count;
        instance.stream_position = outputs[i].stream_position;
        // Cleared only after a kernel run, so each seek is handed over once and survives updates
        // that return early.
        instance.seek = 0;
    }
}

}  // namespace torven
