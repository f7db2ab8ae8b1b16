/*
 * Keeps a dense array of running animations and a map from (scene graph, node array) to array
 * index, so lookups go through the map and per-frame work walks the array. play() adds an entry
 * with its own decoder in the AnimationPlayer, or restarts the one its key already has. update()
 * then ends, wraps and advances the entries and passes each new time to the decoder, and
 * apply_poses() copies the decoded bones into the scene graph nodes. The map and the array must
 * change together: remove() is the one place where entries leave both.
 */
#include "animation/simple_animation_player.h"

#include <cstring>

#include "animation/animation_player.h"
#include "animation/animation_state_machine.h"
#include "foundation/memory/memory.h"
#include "world/scene_graph.h"

namespace torven {

SimpleAnimationPlayer::SimpleAnimationPlayer(JobSystem& jobs, AnimationPlayer& player)
    : allocator_("simple_animation_player", default_allocator()),
      player_(&player),
      jobs_(&jobs),
      entries_(allocator_),
      map_(allocator_) {}

// Taking the last entry each time means nothing has to be moved, while every decoder is still
// handed back to player_, which must therefore outlive this object.
SimpleAnimationPlayer::~SimpleAnimationPlayer() {
    while (entries_.size() > 0)
        remove(entries_.size() - 1);
    map_.clear();
    entries_.free();
}

// The pointer leads into entries_, so it holds only until the next play() or removal.
const SimpleAnimationEntry* SimpleAnimationPlayer::find(const SceneGraph& graph, const i32* nodes) const {
    const auto it = map_.find(SimpleAnimationKey{&graph, nodes});
    return it == map_.end() ? nullptr : &entries_[it->value];
}

void SimpleAnimationPlayer::play(SceneGraph& graph, AnimationClip animation, const i32* nodes, u32 node_count,
                                 const SimpleAnimationParameters& parameters) {
    const SimpleAnimationKey key{&graph, nodes};
    const auto found = map_.find(key);
    if (found != map_.end()) {
        SimpleAnimationEntry& entry = entries_[found->value];
        // A running key keeps its decoder and bone count. Without a given from it carries on where
        // it stands: at time 0.4, from and start both become 0.4, and a loop then wraps to 0.4 as
        // well.
        entry.from = parameters.from != FLT_MAX ? parameters.from : entry.time;
        if (parameters.to != FLT_MAX)
            entry.to = parameters.to;
        entry.start = parameters.start != FLT_MAX ? parameters.start : entry.from;
        entry.speed = parameters.speed;
        entry.loop = parameters.loop;
        entry.end_callback = parameters.end_callback;
        std::memcpy(entry.callback_data, parameters.callback_data, sizeof entry.callback_data);
        entry.time = entry.start;
        player_->set_time(entry.player_id, entry.start);
        return;
    }
    SimpleAnimationEntry entry;
    entry.from = parameters.from != FLT_MAX ? parameters.from : 0.0f;
    entry.to = parameters.to != FLT_MAX ? parameters.to : animation_length(animation);
    entry.start = parameters.start != FLT_MAX ? parameters.start : entry.from;
    entry.speed = parameters.speed;
    entry.loop = parameters.loop;
    entry.end_callback = parameters.end_callback;
    std::memcpy(entry.callback_data, parameters.callback_data, sizeof entry.callback_data);
    entry.scene_graph = &graph;
    entry.animation = animation;
    entry.nodes = nodes;
    entry.player_id = player_->create_player(animation.block, animation.size, false);
    if (const AnimationPlayerPose* pose = player_->pose(entry.player_id)) {
        // Positions take three floats per bone, so 90 floats are 30 bones; with 20 nodes given, 20
        // are written. An entry without a pose keeps a bone count of 0 and writes nothing.
        const u32 bones = pose->positions.size() / 3;
        entry.bone_count = bones < node_count ? bones : node_count;
    }
    entry.time = 0.0f;
    if (entry.start != 0.0f) {
        entry.time = entry.start;
        player_->set_time(entry.player_id, entry.start);
    }
    entries_.push_back(entry);
    map_.insert(key, entries_.size() - 1);
}

// Fills the gap with the last entry, so indices stay dense but their order changes. The map key is
// erased first, because entry refers to the slot that is overwritten next; the moved entry's map
// value must then be set to its new index.
void SimpleAnimationPlayer::remove(u32 index) {
    SimpleAnimationEntry& entry = entries_[index];
    player_->destroy_player(entry.player_id);
    map_.erase(SimpleAnimationKey{entry.scene_graph, entry.nodes});
    const u32 last = entries_.size() - 1;
    if (index != last) {
        entries_[index] = entries_[last];
        map_.find(SimpleAnimationKey{entries_[index].scene_graph, entries_[index].nodes})->value = index;
    }
    entries_.resize(last);
}

void SimpleAnimationPlayer::stop(const SceneGraph& graph, const i32* nodes) {
    const auto found = map_.find(SimpleAnimationKey{&graph, nodes});
    if (found != map_.end())
        remove(found->value);
}

void SimpleAnimationPlayer::stop_all(const SceneGraph& graph) {
    // Keys of one graph are adjacent; take the first until none is left.
    for (;;) {
        // Keys sort by graph first and a null node array sorts lowest, so this finds the graph's
        // first key. The search starts afresh each time because remove() changes the map.
        const auto it = map_.lower_bound(SimpleAnimationKey{&graph, nullptr});
        if (it == map_.end() || it->key.graph != &graph)
            return;
        remove(it->value);
    }
}

bool SimpleAnimationPlayer::has_animations(const SceneGraph& graph) const {
    const auto it = map_.lower_bound(SimpleAnimationKey{&graph, nullptr});
    return it != map_.end() && it->key.graph == &graph;
}

f32 SimpleAnimationPlayer::time(const SceneGraph& graph, const i32* nodes) const {
    const SimpleAnimationEntry* entry = find(graph, nodes);
    return entry ? entry->time : 0.0f;
}

f32 SimpleAnimationPlayer::speed(const SceneGraph& graph, const i32* nodes) const {
    const SimpleAnimationEntry* entry = find(graph, nodes);
    return entry ? entry->speed : 0.0f;
}

void SimpleAnimationPlayer::update(f32 dt) {
    for (u32 i = 0; i < entries_.size();) {
        SimpleAnimationEntry& entry = entries_[i];
        // The exact comparison works because the advance below assigns to itself when an entry
        // reaches its end. An entry therefore ends one update after arriving, and its last pose is
        // shown for a frame.
        if (entry.loop || entry.time != entry.to) {
            ++i;
            continue;
        }
        // The callback may reach this player; run it on a copy after removal.
        const SimpleAnimationCallback callback = entry.end_callback;
        u8 data[sizeof entry.callback_data];
        std::memcpy(data, entry.callback_data, sizeof data);
        // The last entry now sits at i, so i is not advanced. An animation started by the callback
        // is appended, and this same update also visits and advances it.
        remove(i);
        if (callback)
            callback(data);
    }
    for (SimpleAnimationEntry& entry : entries_) {
        // The end lies above for forward play and below for backward play; at speed 0 it is never
        // reached. A wrap drops the overshoot: with from 0 and to 1, a time of 1.05 becomes 0.
        const bool reached = entry.speed > 0.0f ? entry.time >= entry.to : entry.speed < 0.0f && entry.time <= entry.to;
        if (entry.loop && reached) {
            entry.time = entry.from;
            player_->set_time(entry.player_id, entry.from);
        }
    }
    for (SimpleAnimationEntry& entry : entries_) {
        const f32 step = entry.speed * dt;
        if (step >= 0.0f) {
            // At time 0.95 with to 1 and a step of 0.1, the decoder gets only the remaining 0.05
            // and the entry lands exactly on to. Looping entries may run past it until the next
            // update wraps them.
            if (!entry.loop && entry.to < entry.time + step) {
                player_->add_time(entry.player_id, entry.to - entry.time);
                entry.time = entry.to;
            } else {
                player_->add_time(entry.player_id, step);
                entry.time += step;
            }
        } else {
            // Backward steps seek to an absolute time instead of adding one. A one-shot stops at
            // to, and otherwise time is held at 0 or above: 0.02 with a step of -0.05 gives 0.
            const f32 d = entry.time + step;
            if (!entry.loop && d < entry.to)
                entry.time = entry.to;
            else
                entry.time = d > 0.0f ? d : 0.0f;
            player_->set_time(entry.player_id, entry.time);
        }
    }
}

void SimpleAnimationPlayer::apply_poses() {
    for (const SimpleAnimationEntry& entry : entries_) {
        const AnimationPlayerPose* pose = player_->pose(entry.player_id);
        if (!pose)
            continue;
        SceneGraph& graph = *entry.scene_graph;
        for (u32 j = 0; j < entry.bone_count; ++j) {
            const i32 node = entry.nodes[j];
            // Node 0 and negative indices mark bones that are not written. Testing the sign first
            // keeps the unsigned comparison valid.
            if (node <= 0 || static_cast<u32>(node) >= graph.node_count)
                continue;
            const Matrix4x4 m = animation_pose_matrix(&pose->rotations[4 * j], &pose->positions[3 * j]);
            graph.set_local_pose(node, &m);
        }
    }
}

}  // namespace torven
