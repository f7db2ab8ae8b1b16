#pragma once
// Animation blending for units.
//
// An AnimationBlender mixes the animations of one unit: layers of
// crossfading blend entries, each entry playing up to max_blend_animations
// animations on the world's AnimationPlayer. Once a frame it advances the
// players, collects the trigger ids of each entry's heaviest animation and
// blends the poses decoded this frame into one output pose. Its
// AnimationBlenderToSceneGraph writes that pose into the unit's scene graph as
// local matrices (bone 0, the root motion delta, by the root mode).
// AnimationBlenders, one per world, owns every blender and connector and runs
// them together on the pool as "animation_blender_job".
//
// Threads: creation, destruction and every entry operation on the main thread
// outside the job; update()/apply() on a pool thread, one item at a time, each
// touching only its blender, its connector and that unit's scene graph (the
// shared player only through its locked operations).
//
//   AnimationBlender* blender = blenders.create(graph, bones);
//   blender->crossfade({block, size}, 0, 0.3f, true, blend_normal, nullptr);
//   player.update();  blenders.update(dt);

#include <cfloat>
#include <cstddef>

#include "animation/animation_player.h"
#include "foundation/core/array.h"
#include "foundation/core/types.h"
#include "foundation/math/math_types.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/threads/kernel_descriptor.h"

namespace torven {

struct BonesResource;
class JobSystem;
class SceneGraph;

// A raw "animation" block and its size in bytes.
struct AnimationClip {
    const void* block;
    u32 size;
};

constexpr u32 max_blend_animations = 15;
constexpr f32 no_fade = FLT_MAX;

// Entry kinds.
constexpr u32 blend_normal = 0;  // part of the weighted blend
constexpr u32 blend_offset = 1;  // added on top of the blend

// Root modes (the script option words "ignore", "delta_transform",
// "delta_position", "delta_rotation").
enum RootMode : u32 { root_ignore = 0, root_delta_transform = 1, root_delta_position = 2, root_delta_rotation = 3 };

struct AnimationBlendEntry {
    f32 fade_in_weight = 1.0f;
    f32 fade_in_time = no_fade;  // time left of the fade-in; no_fade: not fading in
    f32 fade_out_weight = 0.0f;
    f32 fade_out_time = no_fade;
    u32 id = 0;
    f32 speed = 1.0f;
    u32 kind = blend_normal;
    u32 animation_count = 0;
    AnimationClip animations[max_blend_animations] = {};
    u32 player_ids[max_blend_animations];
    f32 weights[max_blend_animations] = {};
    f32 time_scales[max_blend_animations] = {};
    const f32* blend_set = nullptr;  // one weight per bone, or null for all bones

    AnimationBlendEntry() {
        for (u32& id_slot : player_ids)
            id_slot = 0xFFFFFFFFu;
    }
    f32 weight() const { return fade_in_weight - fade_out_weight; }
};

static_assert(sizeof(AnimationBlendEntry) == 464 && offsetof(AnimationBlendEntry, animations) == 32 &&
                  offsetof(AnimationBlendEntry, player_ids) == 272 && offsetof(AnimationBlendEntry, blend_set) == 456,
              "AnimationBlendEntry layout (docs/layout.md)");

struct AnimationBlendLayer {
    explicit AnimationBlendLayer(Allocator& allocator) : layer(0), entries(allocator) {}
    AnimationBlendLayer(i32 number, Allocator& allocator) : layer(number), entries(allocator) {}
    i32 layer;
    Array<AnimationBlendEntry> entries;
};

class AnimationBlender {
public:
    AnimationBlender(AnimationPlayer& player, u32 bone_count);
    ~AnimationBlender();
    AnimationBlender(const AnimationBlender&) = delete;
    AnimationBlender& operator=(const AnimationBlender&) = delete;

    // Ids name entries; an id naming no entry makes an operation do nothing.
    // An animation the player refuses plays nothing in its slot.
    u32 crossfade(AnimationClip animation, i32 layer, f32 fade_time, bool loop, u32 kind, const f32* blend_set);
    // count above max_blend_animations plays only the first ones (logged).
    u32 crossfade_many(u32 count, const AnimationClip* animations, const f32* weights, const f32* time_scales,
                       i32 layer, f32 fade_time, bool loop, u32 kind, const f32* blend_set);
    void fade_out_layer(i32 layer, f32 time);
    void stop_all();
    // Stops every entry that plays the "animation" block, before the block
    // is unloaded; returns how many.
    u32 stop_animation(const void* block);
    void set_time(u32 id, f32 t);
    void time_and_loop_count(u32 id, f32* t, i32* loop_count) const;
    void set_speed(u32 id, f32 speed);
    void set_weights(u32 id, const f32* weights);
    void replace_animation(u32 id, AnimationClip animation, bool loop);
    // Null for an unknown id; null with scale 1 for an entry without animations.
    const void* heaviest_animation(u32 id, f32* scale) const;
    f32 weighted_time_scale(u32 id) const;
    bool is_crossfading() const;

    // Fades, time, triggers, the blended pose, offsets, removal.
    void update(f32 dt);
    // Starts loading into the cache what update() will touch, one level of
    // indirection per stage (prefetch_stages of them: the blender, its
    // layers, their entries and the output pose). The blender job runs stage
    // s on the blender prefetch_stages - s items ahead, so each stage finds
    // what the one before fetched, and the blender's data arrives before its
    // update. The player's records are not fetched ahead: other blenders
    // make and destroy players while the job runs, so reading them needs the
    // player's lock (update loads its own under the lock, all at once).
    static constexpr u32 prefetch_stages = 3;
    void prefetch(u32 stage) const;

    const Array<u32>& triggers() const { return triggers_; }
    const AnimationPlayerPose& output() const { return *output_; }
    bool pose_valid() const { return pose_valid_ != 0; }
    u32 bone_count() const { return bone_count_; }
    const Array<AnimationBlendLayer>& layers() const { return layers_; }

    u32 root_mode = root_ignore;  // read and written by the unit's script interface

private:
    AnimationBlendLayer& layer(i32 number);
    void fade_out_entries(AnimationBlendLayer& layer, f32 time);
    void destroy_players(AnimationBlendEntry& entry);
    AnimationBlendEntry* find(u32 id) const;
    const AnimationPlayerPose* usable(const AnimationPlayerPose* pose) const;
    // poses: the entry's animations' poses as this update's advance found them.
    const AnimationPlayerPose* entry_pose(const AnimationBlendEntry& entry, const AnimationPlayerPose* const* poses);
    // Appends the player steps of entry's animations to steps_.
    void plan_advance(const AnimationBlendEntry& entry, f32 dt);
    // After the player ran steps_ from first on: the entry's poses, and the
    // triggers of its heaviest animation when it advanced.
    void finish_advance(const AnimationBlendEntry& entry, u32 first);
    bool blend_plain();
    bool blend_masked();

    TraceAllocator allocator_;
    AnimationPlayer* player_;
    u32 bone_count_;
    Array<AnimationBlendLayer> layers_;  // highest layer number first
    u8 pose_valid_ = 0;
    AnimationPlayerPose* output_;
    AnimationPlayerPose* scratch_;
    u32 entry_counter_ = 0;
    Array<u32> triggers_;
    // Per-bone work arrays of the masked blend, sized to the bone count.
    Array<f32> remaining_;
    Array<f32> total_;
    Array<f32> layer_sum_;
    // The poses of every animation of every entry, in layer and entry order,
    // taken by this update's advance under the player's lock.
    Array<const AnimationPlayerPose*> poses_;
    // What this update asks of the player, in the same order, in one call.
    Array<AnimationPlayer::Step> steps_;
};

class AnimationBlenderToSceneGraph {
public:
    // Bone i maps to the node named by the high word of bone name i's Id64.
    AnimationBlenderToSceneGraph(AnimationBlender& blender, SceneGraph& graph, const BonesResource& bones);
    ~AnimationBlenderToSceneGraph();
    // Writes the output pose when the blender's pose is valid.
    void apply();
    // Starts loading what apply() touches, in prefetch_stages dependent
    // stages as AnimationBlender::prefetch: the connector, its node indices
    // and scene graph, then the nodes' local matrices.
    static constexpr u32 prefetch_stages = 3;
    void prefetch(u32 stage) const;
    const Array<i32>& nodes() const { return nodes_; }

private:
    void apply_root(i32 node, const Matrix4x4& delta);

    TraceAllocator allocator_;
    AnimationBlender* blender_;
    SceneGraph* graph_;
    Array<i32> nodes_;  // scene-graph node per bone, -1 for none
};

class AnimationBlenders {
public:
    AnimationBlenders(JobSystem& jobs, AnimationPlayer& player);
    ~AnimationBlenders();
    AnimationBlenders(const AnimationBlenders&) = delete;
    AnimationBlenders& operator=(const AnimationBlenders&) = delete;

    AnimationBlender* create(SceneGraph& graph, const BonesResource& bones);
    void destroy(AnimationBlender* blender);
    // AnimationBlender::stop_animation on every blender; returns how many
    // entries stopped.
    u32 stop_animation(const void* block);
    // Runs every blender and its connector on the pool and waits.
    void update(f32 dt);
    u32 count() const { return blenders_.size(); }

private:
    TraceAllocator allocator_;
    AnimationPlayer* player_;
    Array<AnimationBlender*> blenders_;
    Array<AnimationBlenderToSceneGraph*> connectors_;
    JobSystem* jobs_;
    KernelDescriptor kernel_;
};

// The row-vector matrix of a bone's rotation (x, y, z, w) and position: rows
// x, y, z and the translation, as the job module builds them.
Matrix4x4 animation_pose_matrix(const f32* rotation, const f32* position);

// The pose blending steps, exposed for the benchmark and tests. Poses hold
// bone_count bones.
void blend_poses(AnimationPlayerPose& destination, f32 accumulated, const AnimationPlayerPose& source, f32 weight,
                 u32 bone_count);
void add_pose(AnimationPlayerPose& output, const AnimationPlayerPose& source, f32 weight, u32 bone_count);

}  // namespace torven
