#pragma once
// Plays single animations on parts of a unit's scene graph, without blending.
//
// Each playing animation is keyed by (scene graph, node array), runs between
// a from and a to time at a speed (negative plays backwards), loops or ends
// with a callback, and writes its bones' poses straight into the mapped
// scene-graph nodes. One per world; it decodes through the world's
// AnimationPlayer. Main thread only: update() before the animation player's
// update, apply_poses() after the blender job.
//
//   SimpleAnimationParameters p;  p.speed = 1;
//   simple.play(graph, {block, size}, nodes, node_count, p);
//   simple.update(dt);  player.update();  simple.apply_poses();

#include <cfloat>
#include <cstddef>
#include <cstdint>

#include "animation/animation_blender.h"
#include "foundation/containers/btree_map.h"
#include "foundation/core/array.h"
#include "foundation/core/types.h"
#include "foundation/memory/trace_allocator.h"

namespace torven {

class AnimationPlayer;
class JobSystem;
class SceneGraph;

using SimpleAnimationCallback = void (*)(void* data);

// FLT_MAX in from, to or start means "not given".
struct SimpleAnimationParameters {
    f32 from = FLT_MAX;
    f32 to = FLT_MAX;
    f32 start = FLT_MAX;
    f32 speed = 1.0f;
    u8 loop = 0;
    SimpleAnimationCallback end_callback = nullptr;
    u8 callback_data[12] = {};
};

struct SimpleAnimationEntry {
    f32 from = FLT_MAX, to = FLT_MAX, start = FLT_MAX;
    f32 speed = 1.0f;
    u8 loop = 0;
    SimpleAnimationCallback end_callback = nullptr;
    u8 callback_data[12] = {};
    SceneGraph* scene_graph = nullptr;
    AnimationClip animation = {};
    u32 bone_count = 0;    // bones written: the animation's, at most the node count
    const i32* nodes = nullptr;  // caller-owned, valid while the entry exists
    u32 player_id = 0xFFFFFFFFu;
    f32 time = 0.0f;
};

static_assert(sizeof(SimpleAnimationEntry) == 96 && offsetof(SimpleAnimationEntry, end_callback) == 24 &&
                  offsetof(SimpleAnimationEntry, scene_graph) == 48 && offsetof(SimpleAnimationEntry, nodes) == 80 &&
                  offsetof(SimpleAnimationEntry, time) == 92,
              "SimpleAnimationEntry layout (docs/layout.md)");

struct SimpleAnimationKey {
    const SceneGraph* graph;
    const i32* nodes;
    bool operator<(const SimpleAnimationKey& other) const {
        if (graph != other.graph)
            return reinterpret_cast<uintptr_t>(graph) < reinterpret_cast<uintptr_t>(other.graph);
        return reinterpret_cast<uintptr_t>(nodes) < reinterpret_cast<uintptr_t>(other.nodes);
    }
};

class SimpleAnimationPlayer {
public:
    SimpleAnimationPlayer(JobSystem& jobs, AnimationPlayer& player);
    ~SimpleAnimationPlayer();
    SimpleAnimationPlayer(const SimpleAnimationPlayer&) = delete;
    SimpleAnimationPlayer& operator=(const SimpleAnimationPlayer&) = delete;

    // nodes holds node_count scene-graph node indices, one per bone of the
    // animation. Playing a running key re-targets it.
    void play(SceneGraph& graph, AnimationClip animation, const i32* nodes, u32 node_count,
              const SimpleAnimationParameters& parameters);
    void stop(const SceneGraph& graph, const i32* nodes);
    // Removes every entry of graph.
    void stop_all(const SceneGraph& graph);
    bool has_animations(const SceneGraph& graph) const;
    bool has_animation(const SceneGraph& graph, const i32* nodes) const { return find(graph, nodes) != nullptr; }
    // 0 for an absent key.
    f32 time(const SceneGraph& graph, const i32* nodes) const;
    f32 speed(const SceneGraph& graph, const i32* nodes) const;

    // Ends, wraps and advances the entries.
    void update(f32 dt);
    // Writes the decoded poses into the scene graphs.
    void apply_poses();
    u32 count() const { return entries_.size(); }

private:
    void remove(u32 index);
    const SimpleAnimationEntry* find(const SceneGraph& graph, const i32* nodes) const;

    TraceAllocator allocator_;
    AnimationPlayer* player_;
    [[maybe_unused]] JobSystem* jobs_;
    Array<SimpleAnimationEntry> entries_;
    BTreeMap<SimpleAnimationKey, u32> map_;
};

}  // namespace torven
