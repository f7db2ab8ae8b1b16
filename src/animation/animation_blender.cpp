/*
 * Turns the animations playing on skeletons into scene graph matrices once per frame. Crossfades
 * add entries to layers held in descending order; an update steps their fades, advances their
 * players in one batch, blends the poses into output_, adds offset entries on top and drops what
 * has faded out. A connector then writes the output to the graph, and AnimationBlenders runs the
 * blender and connector pairs as a kernel. steps_ and poses_ are flat lists in layer, entry,
 * animation order, so each walk over them within an update must visit the entries identically.
 */
#include "animation/animation_blender.h"

#include <cmath>
#include <cstring>

#include "animation/animation_player.h"
#include "animation/animation_pose_math.h"
#include "animation/animation_resources.h"
#include "foundation/containers/murmur_hash.h"
#include "foundation/core/log.h"
#include "foundation/math/math_types.h"
#include "foundation/memory/memory.h"
#include "foundation/threads/job_system.h"
#include "world/scene_graph.h"

namespace torven {

Matrix4x4 animation_pose_matrix(const f32* rotation, const f32* position) {
    return pose_matrix(rotation, position);
}

namespace {

// Touches one address per 64 bytes. The two branches exist because __builtin_prefetch takes its
// read or write flag only as a compile-time constant.
void prefetch_bytes(const void* data, size_t size, int write) {
    const u8* bytes = static_cast<const u8*>(data);
    for (size_t at = 0; at < size; at += 64) {
        if (write)
            __builtin_prefetch(bytes + at, 1);
        else
            __builtin_prefetch(bytes + at);
    }
}

void copy_bone(AnimationPlayerPose& destination, const AnimationPlayerPose& source, u32 b) {
    std::memcpy(&destination.positions[3 * b], &source.positions[3 * b], 3 * sizeof(f32));
    std::memcpy(&destination.rotations[4 * b], &source.rotations[4 * b], 4 * sizeof(f32));
}

// Moves bone b of destination towards source by t: lerp of positions, nlerp
// of rotations along the shorter arc.
void blend_bone(AnimationPlayerPose& destination, const AnimationPlayerPose& source, u32 b, f32 t) {
    f32* p = &destination.positions[3 * b];
    const f32* ps = &source.positions[3 * b];
    for (int i = 0; i < 3; ++i)
        p[i] += t * (ps[i] - p[i]);
    nlerp_rotation(&destination.rotations[4 * b], &source.rotations[4 * b], t);
}

// Rotations are quaternions with the scalar part last, hence the 1 in every fourth float.
void init_pose(AnimationPlayerPose& pose, u32 bone_count) {
    pose.positions.resize(3 * bone_count);
    pose.rotations.resize(4 * bone_count);
    for (u32 b = 0; b < bone_count; ++b)
        pose.rotations[4 * b + 3] = 1.0f;
}

void animation_blender_job_kernel(KernelData* data) {
    auto** blenders = static_cast<AnimationBlender**>(data->streams[0].pointer);
    auto** connectors = static_cast<AnimationBlenderToSceneGraph**>(data->streams[1].pointer);
    const f32 dt = *static_cast<const f32*>(data->streams[2].pointer);
    // A blender's data is a chain of scattered records: fetch it in dependent
    // stages over the blenders ahead, so no update waits on memory.
    constexpr u32 stages = AnimationBlender::prefetch_stages;
    constexpr u32 connector_stages = AnimationBlenderToSceneGraph::prefetch_stages;
    const u32 count = data->item_count;
    for (u32 i = 0; i < count; ++i) {
        // With three stages, item 5 gets stage 0 at i = 2, stage 1 at i = 3 and stage 2 at i = 4,
        // then is updated at i = 5. Each stage follows pointers that the one before it fetched.
        // The first items of a range miss some stages, which costs time but changes no result.
        for (u32 stage = 0; stage < stages; ++stage)
            if (i + stages - stage < count)
                blenders[i + stages - stage]->prefetch(stage);
        for (u32 stage = 0; stage < connector_stages; ++stage)
            if (i + connector_stages - stage < count)
                connectors[i + connector_stages - stage]->prefetch(stage);
        // The connector reads the output this update has just written, so the pair has to run in
        // this order.
        blenders[i]->update(dt);
        connectors[i]->apply();
    }
}

}  // namespace

// Folds one more pose into a running weighted average; the caller adds weight to accumulated after
// each call. The first pose is copied, so whatever destination held before does not matter.
void blend_poses(AnimationPlayerPose& destination, f32 accumulated, const AnimationPlayerPose& source, f32 weight,
                 u32 bone_count) {
    if (accumulated == 0.0f) {
        std::memcpy(destination.positions.data(), source.positions.data(), 3 * bone_count * sizeof(f32));
        std::memcpy(destination.rotations.data(), source.rotations.data(), 4 * bone_count * sizeof(f32));
        return;
    }
    // Weights 1, 1 and 2 give a copy, then t = 1 / 2, then t = 2 / 4. The positions end up as
    // shares of 0.25, 0.25 and 0.5, so the weights need not add up to 1.
    const f32 t = weight / (accumulated + weight);
    lerp_floats(destination.positions.data(), source.positions.data(), 3 * bone_count, t);
    nlerp_rotations(destination.rotations.data(), source.rotations.data(), bone_count, t);
}

// Adds a pose as an offset: positions are scaled by weight, while the rotation keeps its axis and
// has its angle scaled. A 90 degree source at weight 0.5 turns the output by 45 degrees. The
// scaled rotation is the right-hand factor of the quaternion product.
void add_pose(AnimationPlayerPose& output, const AnimationPlayerPose& source, f32 weight, u32 bone_count) {
    for (u32 b = 0; b < bone_count; ++b) {
        for (int i = 0; i < 3; ++i)
            output.positions[3 * b + i] += weight * source.positions[3 * b + i];
        const f32* s = &source.rotations[4 * b];
        const f32 length = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
        const f32 angle = static_cast<f32>(2.0 * std::atan2(static_cast<double>(length), static_cast<double>(s[3])));
        const f32 half = angle * weight * 0.5f;
        const f32 sin_half = static_cast<f32>(std::sin(static_cast<double>(half)));
        const f32 cos_half = static_cast<f32>(std::cos(static_cast<double>(half)));
        // A source without rotation has a zero vector part and so no axis; a scale of 1 avoids
        // dividing by zero and leaves the vector at zero.
        const f32 scale = length == 0.0f ? 1.0f : 1.0f / length;
        const f32 vb[3] = {s[0] * scale * sin_half, s[1] * scale * sin_half, s[2] * scale * sin_half};
        const f32 wb = cos_half;
        f32* a = &output.rotations[4 * b];
        // The old output rotation is copied first, because each of the four results needs
        // components that the lines below overwrite.
        const f32 va[3] = {a[0], a[1], a[2]};
        const f32 wa = a[3];
        a[0] = wa * vb[0] + wb * va[0] + (va[1] * vb[2] - va[2] * vb[1]);
        a[1] = wa * vb[1] + wb * va[1] + (va[2] * vb[0] - va[0] * vb[2]);
        a[2] = wa * vb[2] + wb * va[2] + (va[0] * vb[1] - va[1] * vb[0]);
        a[3] = wa * wb - (va[0] * vb[0] + va[1] * vb[1] + va[2] * vb[2]);
    }
}

// ---------------------------------------------------------------- blender

AnimationBlender::AnimationBlender(AnimationPlayer& player, u32 bone_count)
    : allocator_("animation_blender", player.allocator()),
      player_(&player),
      bone_count_(bone_count),
      layers_(allocator_),
      output_(allocator_.make_new<AnimationPlayerPose>(allocator_)),
      scratch_(allocator_.make_new<AnimationPlayerPose>(allocator_)),
      triggers_(allocator_),
      remaining_(allocator_),
      total_(allocator_),
      layer_sum_(allocator_),
      poses_(allocator_),
      steps_(allocator_) {
    init_pose(*output_, bone_count);
    init_pose(*scratch_, bone_count);
    // Per-bone working values of blend_masked, sized once here because the bone count does not
    // change in an update.
    remaining_.resize(bone_count);
    total_.resize(bone_count);
    layer_sum_.resize(bone_count);
}

AnimationBlender::~AnimationBlender() {
    // Hands the entries' players back through player_, so the player has to outlive the blender.
    stop_all();
    layers_.free();
    allocator_.delete_object(output_);
    allocator_.delete_object(scratch_);
}

// Finds or inserts the layer, keeping the numbers in descending order: adding 1 to layers 2 and 0
// gives 2, 1, 0. The blends depend on this order, since earlier layers take their share first. An
// insertion shifts the array, so a reference from an earlier call must not be kept across another
// one.
AnimationBlendLayer& AnimationBlender::layer(i32 number) {
    u32 i = 0;
    while (i < layers_.size() && layers_[i].layer > number)
        ++i;
    if (i < layers_.size() && layers_[i].layer == number)
        return layers_[i];
    return *layers_.insert(layers_.begin() + i, AnimationBlendLayer(number, allocator_));
}

void AnimationBlender::destroy_players(AnimationBlendEntry& entry) {
    for (u32 j = 0; j < entry.animation_count; ++j) {
        player_->destroy_player(entry.player_ids[j]);
        entry.player_ids[j] = AnimationPlayer::invalid_id;
    }
}

// The pointer lasts only until the entry lists change. An id whose entry has been removed finds
// nothing, and the setters below then do nothing.
AnimationBlendEntry* AnimationBlender::find(u32 id) const {
    for (const AnimationBlendLayer& l : layers_)
        for (const AnimationBlendEntry& entry : l.entries)
            if (entry.id == id)
                return const_cast<AnimationBlendEntry*>(&entry);
    return nullptr;
}

u32 AnimationBlender::crossfade(AnimationClip animation, i32 layer_number, f32 fade_time, bool loop, u32 kind,
                                const f32* blend_set) {
    const f32 weight = 1.0f, scale = 1.0f;
    return crossfade_many(1, &animation, &weight, &scale, layer_number, fade_time, loop, kind, blend_set);
}

// Plays several animations as a single entry with one id and one fade. The weights are relative
// and are not normalised here; plan_advance and entry_pose divide by their sums.
u32 AnimationBlender::crossfade_many(u32 count, const AnimationClip* animations, const f32* weights,
                                     const f32* time_scales, i32 layer_number, f32 fade_time, bool loop, u32 kind,
                                     const f32* blend_set) {
    if (count > max_blend_animations) {
        log_message("Animation", "a blend entry plays at most %u animations; %u given, the rest are dropped",
                    max_blend_animations, count);
        count = max_blend_animations;
    }
    AnimationBlendLayer& l = layer(layer_number);
    AnimationBlendEntry entry;
    entry.kind = kind;
    entry.blend_set = blend_set;
    entry.animation_count = count;
    for (u32 j = 0; j < count; ++j) {
        entry.animations[j] = animations[j];
        entry.weights[j] = weights[j];
        entry.time_scales[j] = time_scales[j];
        entry.player_ids[j] = player_->create_player(animations[j].block, animations[j].size, loop);
    }
    entry.id = ++entry_counter_;
    entry.speed = 1.0f;
    // With nothing on the base layer to fade from, the first entry there starts without a fade in.
    if (layer_number == 0 && l.entries.size() == 0)
        fade_time = 0.0f;
    if (fade_time != 0.0f) {
        entry.fade_in_weight = 0.0f;
        entry.fade_in_time = fade_time;
    }
    // The old entries are faded before the new one is appended, otherwise the new entry would be
    // faded out along with them.
    fade_out_entries(l, fade_time);
    l.entries.push_back(entry);
    return entry.id;
}

// With time 0 the entries and their players go at once; otherwise they only get a deadline, and a
// later update removes them.
void AnimationBlender::fade_out_entries(AnimationBlendLayer& l, f32 time) {
    if (time == 0.0f) {
        for (AnimationBlendEntry& entry : l.entries)
            destroy_players(entry);
        l.entries.resize(0);
        return;
    }
    for (AnimationBlendEntry& entry : l.entries) {
        // The minimum means a new fade can shorten a running one but not extend it: with 0.1 s
        // left, a request for 0.5 s changes nothing. An entry still fading in has that fade
        // shortened too.
        entry.fade_out_time = std::fmin(entry.fade_out_time, time);
        if (entry.fade_in_time != no_fade)
            entry.fade_in_time = std::fmin(entry.fade_in_time, time);
    }
}

// Asking for a layer that does not exist creates an empty one, which the next update erases again.
void AnimationBlender::fade_out_layer(i32 layer_number, f32 time) { fade_out_entries(layer(layer_number), time); }

void AnimationBlender::stop_all() {
    for (AnimationBlendLayer& l : layers_) {
        for (AnimationBlendEntry& entry : l.entries)
            destroy_players(entry);
        l.entries.free();
    }
    layers_.resize(0);
}

// Removes whole entries, so the other animations blended in the same entry stop as well. The count
// returned is of entries, not of players.
u32 AnimationBlender::stop_animation(const void* block) {
    u32 stopped = 0;
    for (AnimationBlendLayer& l : layers_) {
        u32 kept = 0;
        for (u32 e = 0; e < l.entries.size(); ++e) {
            AnimationBlendEntry& entry = l.entries[e];
            bool plays = false;
            for (u32 j = 0; j < entry.animation_count; ++j)
                plays |= entry.animations[j].block == block;
            if (plays) {
                destroy_players(entry);
                ++stopped;
            } else if (kept++ != e) {
                // Entries that stay are moved down over the removed ones, so their order is kept.
                // A layer left empty stays until the next update erases it.
                l.entries[kept - 1] = entry;
            }
        }
        l.entries.resize(kept);
    }
    return stopped;
}

// t is in the entry's common time. At t = 2, animations with time scales 1 and 1.5 are set to 2
// and 3, and time_and_loop_count divides by the first scale to get back to the common time.
void AnimationBlender::set_time(u32 id, f32 t) {
    if (AnimationBlendEntry* entry = find(id))
        for (u32 j = 0; j < entry->animation_count; ++j)
            player_->set_time(entry->player_ids[j], t * entry->time_scales[j]);
}

// Writes neither output when the id is unknown or the entry has no animations, so the caller
// should set both beforehand.
void AnimationBlender::time_and_loop_count(u32 id, f32* t, i32* loop_count) const {
    const AnimationBlendEntry* entry = find(id);
    if (!entry || entry->animation_count == 0)
        return;
    player_->time_and_loop_count(entry->player_ids[0], t, loop_count);
    *t /= entry->time_scales[0];
}

void AnimationBlender::set_speed(u32 id, f32 speed) {
    if (AnimationBlendEntry* entry = find(id))
        entry->speed = speed;
}

// weights must hold as many values as the entry has animations, which is the count after
// crossfade_many applied its limit.
void AnimationBlender::set_weights(u32 id, const f32* weights) {
    if (AnimationBlendEntry* entry = find(id))
        for (u32 j = 0; j < entry->animation_count; ++j)
            entry->weights[j] = weights[j];
}

void AnimationBlender::replace_animation(u32 id, AnimationClip animation, bool loop) {
    AnimationBlendEntry* entry = find(id);
    if (!entry || entry->animation_count == 0)
        return;
    f32 t = 0.0f;
    i32 loops = 0;
    // Time and loop count are read before the old player is destroyed and given to its successor,
    // so playback goes on from the same point. Only the first animation of the entry is replaced.
    player_->time_and_loop_count(entry->player_ids[0], &t, &loops);
    player_->destroy_player(entry->player_ids[0]);
    entry->player_ids[0] = player_->create_player(animation.block, animation.size, loop);
    player_->set_time_and_loop_count(entry->player_ids[0], t, loops);
}

// On equal weights the first animation wins. An unknown id leaves scale unwritten, while an entry
// without animations sets it to 1 and returns null.
const void* AnimationBlender::heaviest_animation(u32 id, f32* scale) const {
    const AnimationBlendEntry* entry = find(id);
    if (!entry)
        return nullptr;
    *scale = 1.0f;
    if (entry->animation_count == 0)
        return nullptr;
    u32 k = 0;
    for (u32 j = 1; j < entry->animation_count; ++j)
        if (entry->weights[j] > entry->weights[k])
            k = j;
    *scale = entry->time_scales[k];
    return entry->animations[k].block;
}

f32 AnimationBlender::weighted_time_scale(u32 id) const {
    const AnimationBlendEntry* entry = find(id);
    if (!entry)
        return 1.0f;
    f32 s = 0.0f, w = 0.0f;
    for (u32 j = 0; j < entry->animation_count; ++j) {
        s += entry->time_scales[j] * entry->weights[j];
        w += entry->weights[j];
    }
    return w > 0.0f ? s / w : s;
}

bool AnimationBlender::is_crossfading() const {
    for (const AnimationBlendLayer& l : layers_)
        for (const AnimationBlendEntry& entry : l.entries)
            if (entry.weight() != 1.0f)
                return true;
    return false;
}

// Null when the animation plays nothing or has fewer bones than the blender.
const AnimationPlayerPose* AnimationBlender::usable(const AnimationPlayerPose* pose) const {
    return pose && pose->positions.size() >= 3 * bone_count_ ? pose : nullptr;
}

// The result may be scratch_, which the next call overwrites, so it has to be used before another
// entry is asked for. A single animation is returned without a copy and regardless of its own
// weight, and is null when its pose is not usable.
const AnimationPlayerPose* AnimationBlender::entry_pose(const AnimationBlendEntry& entry,
                                                        const AnimationPlayerPose* const* poses) {
    if (entry.animation_count == 1)
        return poses[0];
    if (entry.animation_count == 0)
        return scratch_;
    f32 accumulated = 0.0f;
    for (u32 j = 0; j < entry.animation_count; ++j) {
        const AnimationPlayerPose* pose = poses[j];
        if (entry.weights[j] > 0.0f && pose) {
            blend_poses(*scratch_, accumulated, *pose, entry.weights[j], bone_count_);
            accumulated += entry.weights[j];
        }
    }
    return scratch_;
}

namespace {

void step_fade(f32& weight, f32& time_left, f32 dt) {
    if (time_left >= no_fade)
        return;
    // Dividing by the time left makes the fade linear whatever the frame lengths: from 0 with 0.4
    // s left, steps of 0.1 s give 0.25, 0.5, 0.75 and 1. A fade whose time was cut short carries
    // on from its present weight at a steeper rate.
    weight += (1.0f - weight) / time_left * dt;
    time_left -= dt;
    if (time_left <= 0.0f) {
        time_left = no_fade;
        weight = 1.0f;
    }
}

}  // namespace

namespace {

// The first animation with the largest weight above 0 (0 when none is).
u32 heaviest(const AnimationBlendEntry& entry) {
    u32 k = 0;
    for (u32 j = 0; j < entry.animation_count; ++j)
        if (entry.weights[j] > 0.0f && entry.weights[j] > entry.weights[k])
            k = j;
    return k;
}

}  // namespace

// Queues one step per animation and moves nothing yet. Dividing by the weighted mean scale keeps
// the entry at its own speed: scales 1 and 2 at equal weights of 0.5 give s = 1.5 and w = 1, so
// the steps are 0.67 dt and 1.33 dt. All steps are proportional to the scales, which keeps the
// animations in phase when the weights change.
void AnimationBlender::plan_advance(const AnimationBlendEntry& entry, f32 dt) {
    f32 s = 0.0f, w = 0.0f;
    for (u32 j = 0; j < entry.animation_count; ++j) {
        s += entry.time_scales[j] * entry.weights[j];
        w += entry.weights[j];
    }
    const bool moves = w > 0.0f;
    for (u32 j = 0; j < entry.animation_count; ++j) {
        AnimationPlayer::Step step{};
        step.id = entry.player_ids[j];
        // When the weights add up to nothing there is no mean to divide by, so the step is queued
        // without advancing. It must still be queued to keep the flat lists aligned with the
        // entries.
        step.advance = moves;
        if (moves)
            step.dt = entry.time_scales[j] * (w / s) * entry.speed * dt;
        steps_.push_back(step);
    }
}

// first is the position of the entry's first animation in steps_, so the steps must have been run
// and be in the order plan_advance queued them.
void AnimationBlender::finish_advance(const AnimationBlendEntry& entry, u32 first) {
    const u32 k = heaviest(entry);
    for (u32 j = 0; j < entry.animation_count; ++j) {
        const AnimationPlayer::Step& step = steps_[first + j];
        poses_[first + j] = usable(step.pose);
        if (const AnimationPlayerPose* pose = poses_[first + j]) {
            // The blend reads the arrays front to back: their first lines
            // start the hardware's own stream.
            __builtin_prefetch(pose->rotations.data());
            __builtin_prefetch(pose->positions.data());
        }
        // Only the heaviest animation passes on its triggers, so animations blended together do
        // not each report theirs.
        if (j == k && step.advance)
            for (u32 i = 0; i < step.trigger_count; ++i)
                triggers_.push_back(step.triggers[i]);
    }
}

// Used when no entry has a blend set, so one weight serves all bones. A layer at weight 0.25 above
// a base at weight 1 takes 0.25 and leaves 0.75; the base is then mixed in with t = 0.75 / (0.25 +
// 0.75). Returns false when no entry contributed.
bool AnimationBlender::blend_plain() {
    f32 remaining = 1.0f, accumulated = 0.0f;
    bool valid = false;
    const AnimationPlayerPose* const* poses = poses_.data();
    for (AnimationBlendLayer& l : layers_) {
        f32 layer_sum = 0.0f;
        for (AnimationBlendEntry& entry : l.entries) {
            const AnimationPlayerPose* const* entry_poses = poses;
            // The cursor moves on before any skip; otherwise the entries after a skipped one would
            // read the wrong poses.
            poses += entry.animation_count;
            if (entry.kind != blend_normal)
                continue;
            const f32 f = entry.weight() * remaining;
            const AnimationPlayerPose* pose = f > 0.0f ? entry_pose(entry, entry_poses) : nullptr;
            if (!pose)
                continue;
            blend_poses(*output_, accumulated, *pose, f, bone_count_);
            accumulated += f;
            layer_sum += f;
            valid = true;
        }
        // Taken off only after the whole layer, so entries of one layer share the same remaining
        // weight instead of covering each other.
        remaining -= layer_sum;
    }
    return valid;
}

bool AnimationBlender::blend_masked() {
    for (u32 b = 0; b < bone_count_; ++b) {
        remaining_[b] = 1.0f;
        total_[b] = 0.0f;
    }
    const AnimationPlayerPose* const* poses = poses_.data();
    for (AnimationBlendLayer& l : layers_) {
        for (u32 b = 0; b < bone_count_; ++b)
            layer_sum_[b] = 0.0f;
        for (AnimationBlendEntry& entry : l.entries) {
            const AnimationPlayerPose* const* entry_poses = poses;
            poses += entry.animation_count;
            const f32 w = entry.weight();
            if (entry.kind != blend_normal || w <= 0.0f)
                continue;
            const AnimationPlayerPose* pose = entry_pose(entry, entry_poses);
            if (!pose)
                continue;
            for (u32 b = 0; b < bone_count_; ++b) {
                const f32 m = entry.blend_set ? entry.blend_set[b] : 1.0f;
                const f32 c = remaining_[b] * m * w;
                // Until a bone has gathered some weight its pose is simply replaced, so a bone
                // masked to 0 in an upper layer is overwritten by the first layer that does move
                // it.
                if (total_[b] == 0.0f)
                    copy_bone(*output_, *pose, b);
                else if (c > 0.0f)
                    blend_bone(*output_, *pose, b, c / (total_[b] + c));
                total_[b] += c;
                layer_sum_[b] += c;
            }
        }
        for (u32 b = 0; b < bone_count_; ++b)
            remaining_[b] -= layer_sum_[b];
    }
    // A single bone that got no weight makes the whole pose invalid, and the connector then leaves
    // all nodes as they are.
    for (u32 b = 0; b < bone_count_; ++b)
        if (!(total_[b] > 0.0f))
            return false;
    return bone_count_ > 0;
}


// Stage 1 reads members of this object and stage 2 reads the layers and the output record, so the
// stages only help in ascending order and spaced apart.
void AnimationBlender::prefetch(u32 stage) const {
    switch (stage) {
    case 0:
        prefetch_bytes(this, sizeof *this, 0);
        return;
    case 1:
        prefetch_bytes(layers_.data(), layers_.size() * sizeof(AnimationBlendLayer), 0);
        prefetch_bytes(output_, sizeof *output_, 0);
        return;
    case 2:
        for (const AnimationBlendLayer& l : layers_)
            prefetch_bytes(l.entries.data(), l.entries.size() * sizeof(AnimationBlendEntry), 1);
        prefetch_bytes(output_->rotations.data(), output_->rotations.size() * sizeof(f32), 1);
        prefetch_bytes(output_->positions.data(), output_->positions.size() * sizeof(f32), 1);
        return;
    default:
        return;
    }
}

// The order matters: fades come first so the blend sees this frame's weights, the players step as
// a batch before their poses are collected, offsets go on the finished blend, and entries are
// removed last because the flat lists still refer to them until then.
void AnimationBlender::update(f32 dt) {
    triggers_.resize(0);
    steps_.resize(0);
    bool masked = false;
    for (AnimationBlendLayer& l : layers_)
        for (AnimationBlendEntry& entry : l.entries) {
            step_fade(entry.fade_in_weight, entry.fade_in_time, dt);
            step_fade(entry.fade_out_weight, entry.fade_out_time, dt);
            plan_advance(entry, dt);
            masked = masked || entry.blend_set;
        }
    // One call for the whole blender; it fills in the poses and triggers that finish_advance reads
    // from each step.
    player_->step(steps_.data(), steps_.size());
    poses_.resize(steps_.size());
    {
        u32 first = 0;
        for (const AnimationBlendLayer& l : layers_)
            for (const AnimationBlendEntry& entry : l.entries) {
                finish_advance(entry, first);
                first += entry.animation_count;
            }
    }

    pose_valid_ = (masked ? blend_masked() : blend_plain()) ? 1 : 0;

    // Offset entries are added at their own weight and do not use up the share of other entries.
    // They wait for this pass because a later normal entry would otherwise blend over them.
    const AnimationPlayerPose* const* poses = poses_.data();
    for (AnimationBlendLayer& l : layers_)
        for (AnimationBlendEntry& entry : l.entries) {
            const AnimationPlayerPose* const* entry_poses = poses;
            poses += entry.animation_count;
            const f32 w = entry.weight();
            if (entry.kind != blend_offset || !(w > 0.0f))
                continue;
            if (const AnimationPlayerPose* pose = entry_pose(entry, entry_poses))
                add_pose(*output_, *pose, w, bone_count_);
        }

    for (u32 i = 0; i < layers_.size();) {
        Array<AnimationBlendEntry>& entries = layers_[i].entries;
        u32 kept = 0;
        for (u32 e = 0; e < entries.size(); ++e) {
            // Comparing with exactly 1 works because step_fade stores 1.0 itself when the time
            // runs out, rather than relying on the sum.
            if (entries[e].fade_out_weight == 1.0f)
                destroy_players(entries[e]);
            else if (kept++ != e)
                entries[kept - 1] = entries[e];
        }
        entries.resize(kept);
        if (kept == 0) {
            entries.free();
            // The next layer moves into index i, so i is not advanced here.
            layers_.erase(layers_.begin() + i);
        } else {
            ++i;
        }
    }
}

// ---------------------------------------------------------------- connector

AnimationBlenderToSceneGraph::AnimationBlenderToSceneGraph(AnimationBlender& blender, SceneGraph& graph,
                                                           const BonesResource& bones)
    : allocator_("animation_blender_to_scene_graph", default_allocator()),
      blender_(&blender),
      graph_(&graph),
      nodes_(allocator_) {
    nodes_.resize(bones.names.size());
    // Nodes are looked up once by hashed bone name, and apply checks the indexes against the graph
    // on each use.
    for (u32 b = 0; b < bones.names.size(); ++b)
        nodes_[b] = graph.find_node(Id64(bones.names[b]).id32());
}

AnimationBlenderToSceneGraph::~AnimationBlenderToSceneGraph() = default;

void AnimationBlenderToSceneGraph::apply() {
    // Without a valid pose the nodes keep the matrices they had.
    if (!blender_->pose_valid())
        return;
    const AnimationPlayerPose& pose = blender_->output();
    const u32 bones = nodes_.size() < blender_->bone_count() ? nodes_.size() : blender_->bone_count();
    const f32* rotations = pose.rotations.data();
    const f32* positions = pose.positions.data();
    const auto valid_node = [this](i32 node) { return node >= 0 && static_cast<u32>(node) < graph_->node_count; };
    // The root's matrix is a motion delta applied by the root mode, before
    // the other bones are written (they may share its node).
    if (bones > 0 && blender_->root_mode != root_ignore && valid_node(nodes_[0]))
        apply_root(nodes_[0], pose_matrix(rotations, positions));
    // The other bones go straight into their nodes' local matrices, four at
    // a time.
    for (u32 first = 0; first < bones; first += 4) {
        const u32 group = bones - first < 4 ? bones - first : 4;
        Matrix4x4* targets[4] = {};
        bool any = false;
        // Bone 0 is left out of the first group, since it is handled by the root mode above or
        // ignored. A null target marks a bone that has no node to write.
        for (u32 k = first == 0 ? 1 : 0; k < group; ++k) {
            const i32 node = nodes_[first + k];
            if (!valid_node(node))
                continue;
            targets[k] = &graph_->local[node];
            // One bit per node: node 13 is bit 5 of byte 1. These direct writes have to mark both
            // the node and the shared flag themselves.
            graph_->dirty[node / 8] |= static_cast<u8>(1u << (node % 8));
            graph_->dirty[dirty_any_byte] = 1;
            any = true;
        }
        if (!any)
            continue;
        // Ten bones make groups of 4, 4 and 2; the short last group is converted one bone at a
        // time so that nothing past the bone count is needed.
        if (group == 4) {
            pose_matrices4(rotations, positions, first, targets);
            continue;
        }
        for (u32 k = 0; k < group; ++k)
            if (targets[k])
                *targets[k] = pose_matrix(&rotations[4 * (first + k)], &positions[3 * (first + k)]);
    }
}

void AnimationBlenderToSceneGraph::prefetch(u32 stage) const {
    if (stage == 0) {
        __builtin_prefetch(this);
    } else if (stage == 1) {
        prefetch_bytes(nodes_.data(), nodes_.size() * sizeof(i32), 0);
        prefetch_bytes(graph_, sizeof *graph_, 0);
    } else {
        for (i32 node : nodes_)
            if (node >= 0 && static_cast<u32>(node) < graph_->node_count)
                __builtin_prefetch(&graph_->local[node], 1);
    }
}

// The delta is combined with the node's present matrix, so root motion builds up from frame to
// frame instead of being replaced like the other bones.
void AnimationBlenderToSceneGraph::apply_root(i32 node, const Matrix4x4& delta) {
    const Matrix4x4& local = graph_->local[node];
    Matrix4x4 r = multiply(delta, local);
    const u32 mode = blender_->root_mode;
    // The first three rows hold the rotation and the fourth the translation. Restoring the rows a
    // mode must not change leaves only the movement or only the turn of the delta; in other modes
    // both stay.
    if (mode == root_delta_position)
        std::memcpy(r.m, local.m, 3 * sizeof(r.m[0]));
    else if (mode == root_delta_rotation)
        std::memcpy(r.m[3], local.m[3], 3 * sizeof(f32));
    graph_->set_local_pose(node, &r);
}

// ---------------------------------------------------------------- blenders

AnimationBlenders::AnimationBlenders(JobSystem& jobs, AnimationPlayer& player)
    : allocator_("animation_blenders", default_allocator()),
      player_(&player),
      blenders_(allocator_),
      connectors_(allocator_),
      jobs_(&jobs),
      kernel_("animation_blender_job", 0) {
    kernel_.set_update_function(animation_blender_job_kernel);
}

AnimationBlenders::~AnimationBlenders() {
    while (blenders_.size() > 0)
        destroy(blenders_[0]);
    blenders_.free();
    connectors_.free();
}

// blenders_ and connectors_ run in parallel: index i in both belongs to the same skeleton, and the
// kernel relies on it.
AnimationBlender* AnimationBlenders::create(SceneGraph& graph, const BonesResource& bones) {
    auto* blender = allocator_.make_new<AnimationBlender>(*player_, bones.names.size());
    blenders_.push_back(blender);
    connectors_.push_back(allocator_.make_new<AnimationBlenderToSceneGraph>(*blender, graph, bones));
    return blender;
}

// The last pair fills the gap, so removal is quick but the order changes. A pointer that is not in
// the list is ignored.
void AnimationBlenders::destroy(AnimationBlender* blender) {
    for (u32 i = 0; i < blenders_.size(); ++i) {
        if (blenders_[i] != blender)
            continue;
        allocator_.delete_object(blenders_[i]);
        allocator_.delete_object(connectors_[i]);
        const u32 last = blenders_.size() - 1;
        blenders_[i] = blenders_[last];
        connectors_[i] = connectors_[last];
        blenders_.resize(last);
        connectors_.resize(last);
        return;
    }
}

u32 AnimationBlenders::stop_animation(const void* block) {
    u32 stopped = 0;
    for (AnimationBlender* blender : blenders_)
        stopped += blender->stop_animation(block);
    return stopped;
}

// Blocks until the kernel is done, so the scene graphs are up to date on return.
void AnimationBlenders::update(f32 dt) {
    const u32 count = blenders_.size();
    if (count == 0)
        return;
    KernelDescriptorWriter writer(&kernel_);
    writer.set_stream(0, {blenders_.data(), sizeof(AnimationBlender*)}, 0);
    writer.set_stream(1, {connectors_.data(), sizeof(AnimationBlenderToSceneGraph*)}, 0);
    // A stride of 0 makes this one value shared by all items. It is the address of a parameter,
    // which stays valid because the wait below comes before the return.
    writer.set_stream(2, {&dt, 0}, 3);
    kernel_.set_count(count);
    jobs_->wait(jobs_->run_kernel(kernel_, nullptr));
}

}  // namespace torven
