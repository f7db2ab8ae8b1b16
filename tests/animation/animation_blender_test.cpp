// Blenders: fades, time scales, offsets, blend sets and the scene-graph
// connector's root modes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "animation/animation_blender.h"
#include "animation/animation_player.h"
#include "animation/animation_resources.h"
#include "animation/world_animation.h"
#include "content/animation_writer.h"
#include "foundation/containers/murmur_hash.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "support/memory_environment.h"
#include "world/scene_graph.h"

namespace torven {
namespace {

using Bytes = std::vector<u8>;
using Quat = std::array<float, 4>;

// A quaternion in x, y, z, w order holds the sine and cosine of half the angle, hence 360 rather
// than 180 in the divisor. 90 degrees gives h = pi / 4 and (0, 0, 0.7071, 0.7071).
Quat about_z(f32 degrees) {
    const f32 h = degrees * 3.14159265f / 360.0f;
    return {0, 0, std::sin(h), std::cos(h)};
}

// Three bones over 10 s. Bone 0 moves 2 units/s along x and turns 10 degrees/s
// about z; bones 1 and 2 hold position (1 + offset, 2, 3) and rotation rest.
Bytes clip(Quat rest, f32 offset = 0.0f) {
    content::AnimationSource source;
    source.length = 10.0f;
    source.bones.resize(3);
    // 101 keys, 0.1 s apart, cover both ends of the clip. Bone 0's keys lie on a straight line, so
    // its motion over a step is easy to predict: at t = 0.5 it is 1 unit along x and 5 degrees
    // round.
    for (int i = 0; i <= 100; ++i) {
        const f32 t = 0.1f * i;
        source.bones[0].positions.push_back({t, {2.0f * t, 0, 0}});
        source.bones[0].rotations.push_back({t, about_z(10.0f * t)});
        for (u32 b = 1; b < 3; ++b) {
            source.bones[b].positions.push_back({t, {1 + offset, 2, 3}});
            source.bones[b].rotations.push_back({t, rest});
        }
    }
    return content::write_animation(source);
}

// The clip refers to the vector's bytes, and heaviest_animation later returns this same pointer.
// Keep the vector alive and unresized while a clip made from it plays.
AnimationClip as_clip(const Bytes& bytes) { return {bytes.data(), u32(bytes.size())}; }

// Declaration order matters here: the pool is built on the registry, the job system on the pool,
// the player on the job system and the blenders on the player. Destruction runs the other way
// round.
class AnimationBlenderTest : public ::testing::Test {
protected:
    AnimationBlenderTest() {
        const char* names[] = {"root", "arm", "hand"};
        for (u32 i = 0; i < 3; ++i) {
            bones.names.push_back(String(names[i], default_allocator()));
            // Nodes carry the 32-bit hash of the bone names, which lets bones be paired with nodes
            // by name. The parents -1, 0, 1 make a chain from root to hand.
            graph.names[i] = Id64(bones.names[i]).id32();
            graph.parents[i] = i32(i) - 1;
            graph.local[i] = matrix4x4_identity();
            graph.world[i] = matrix4x4_identity();
        }
        // A height that no clip contains: if it survives an update, the root's matrix was added to
        // or left alone rather than replaced.
        graph.local[0].m[3][2] = 5.0f;
        // Starts from clear bits, so a dirty node in a test was marked by the update under test.
        std::memset(graph.dirty, 0, sizeof graph.dirty);
    }
    // The player decodes first, at the times set in the previous frame; the blenders then blend
    // those poses and set new times. A clip's first frame therefore shows t = 0, and an advance by
    // dt becomes visible one frame later.
    void frame(f32 dt) {
        player.update();
        blenders.update(dt);
    }
    // The first index is a position in the list of live layers, not the layer's number: a clip on
    // layer 2 alone is found at entry(0, 0).
    const AnimationBlendEntry& entry(u32 layer, u32 index) { return blender->layers()[layer].entries[index]; }

    ThreadRegistry registry{default_allocator(), "main"};
    ThreadPool pool{default_allocator(), 3, registry};
    JobSystem jobs{pool};
    AnimationPlayer player{jobs};
    AnimationBlenders blenders{jobs, player};
    SceneGraph graph{3};
    BonesResource bones{default_allocator()};
    AnimationBlender* blender = nullptr;
    Bytes still = clip({0, 0, 0, 1});
    Bytes turned = clip(about_z(90.0f), 1.0f);
};

TEST_F(AnimationBlenderTest, CrossfadeOverOneSecondStepsTheFadesAndRemovesTheOldEntry) {
    blender = blenders.create(graph, bones);
    blender->crossfade(as_clip(still), 0, 1.0f, true, blend_normal, nullptr);
    EXPECT_FLOAT_EQ(entry(0, 0).fade_in_weight, 1.0f);  // first entry of layer 0: no fade
    EXPECT_FALSE(blender->is_crossfading());
    blender->crossfade(as_clip(turned), 0, 1.0f, true, blend_normal, nullptr);
    EXPECT_TRUE(blender->is_crossfading());
    // A fade of 1 s in steps of 0.25 s. The outgoing entry's fade_out_weight counts up together
    // with the new entry's fade_in_weight, so both are compared with the same number.
    const f32 steps[] = {0.25f, 0.5f, 0.75f};
    for (f32 expected : steps) {
        frame(0.25f);
        ASSERT_EQ(blender->layers()[0].entries.size(), 2u);
        EXPECT_NEAR(entry(0, 0).fade_out_weight, expected, 1e-6f);
        EXPECT_NEAR(entry(0, 1).fade_in_weight, expected, 1e-6f);
    }
    // The fourth step completes the fade: the old entry and its player instance go, and the new
    // entry moves from index 1 to index 0.
    frame(0.25f);
    ASSERT_EQ(blender->layers()[0].entries.size(), 1u);
    EXPECT_FLOAT_EQ(entry(0, 0).fade_in_weight, 1.0f);
    EXPECT_EQ(player.instance_count(), 1u);
    EXPECT_FALSE(blender->is_crossfading());
}

TEST_F(AnimationBlenderTest, FadeTimeZeroDestroysTheLayersOtherEntries) {
    blender = blenders.create(graph, bones);
    blender->crossfade(as_clip(still), 2, 0.5f, true, blend_normal, nullptr);
    EXPECT_FLOAT_EQ(entry(0, 0).fade_in_weight, 0.0f);  // layers other than 0 fade in
    blender->crossfade(as_clip(turned), 2, 0.0f, true, blend_normal, nullptr);
    // No frame has run since the crossfade, so a fade time of zero removes the old entry within
    // the call itself.
    ASSERT_EQ(blender->layers()[0].entries.size(), 1u);
    EXPECT_EQ(player.instance_count(), 1u);
    blender->stop_all();
    EXPECT_EQ(player.instance_count(), 0u);
}

TEST_F(AnimationBlenderTest, TimeScalesAdvanceInStepWithTheWeightedCycle) {
    blender = blenders.create(graph, bones);
    const AnimationClip clips[] = {as_clip(still), as_clip(turned)};
    const f32 weights[] = {1, 1}, scales[] = {1, 2};
    const u32 id = blender->crossfade_many(2, clips, weights, scales, 0, 0, true, blend_normal, nullptr);
    // Equal weights and scales 1 and 2 average to 1.5. Each clip advances by dt * scale / 1.5, so
    // 0.3 s becomes 0.2 s and 0.4 s: the times stay in the ratio 1 to 2 and the two cycles stay
    // aligned.
    EXPECT_FLOAT_EQ(blender->weighted_time_scale(id), 1.5f);
    frame(0.3f);
    // frame() ended with the blenders setting the new times; one more player update carries them
    // out before they are read.
    player.update();
    f32 t0, t1;
    i32 loops;
    player.time_and_loop_count(entry(0, 0).player_ids[0], &t0, &loops);
    player.time_and_loop_count(entry(0, 0).player_ids[1], &t1, &loops);
    EXPECT_NEAR(t0, 0.3f * 2 / 3, 1e-6f);
    EXPECT_NEAR(t1, 0.3f * 4 / 3, 1e-6f);
}

// Clip with one trigger record of id at 0.1 s.
Bytes triggering(u32 id) {
    content::AnimationSource source;
    source.length = 10.0f;
    source.bones.resize(3);
    source.triggers.push_back({0.1f, id});
    return content::write_animation(source);
}

TEST_F(AnimationBlenderTest, OnlyTheHeaviestAnimationsTriggersAreKeptAndWeightZeroTakesNone) {
    blender = blenders.create(graph, bones);
    const Bytes light = triggering(11), heavy = triggering(22), idle = triggering(33);
    const AnimationClip pair[] = {as_clip(light), as_clip(heavy)};
    const f32 weights[] = {0.3f, 0.7f}, scales[] = {1, 1};
    blender->crossfade_many(2, pair, weights, scales, 0, 0, true, blend_normal, nullptr);
    // On its own layer, so this clip is left out because of its zero weight and not because a
    // heavier clip in the same entry beats it.
    const AnimationClip lone[] = {as_clip(idle)};
    const f32 none[] = {0.0f};
    blender->crossfade_many(1, lone, none, scales, 1, 0, true, blend_normal, nullptr);
    std::vector<u32> seen;
    // The four frames decode t = 0, 0.25, 0.5 and 0.75, so the triggers at 0.1 s are passed in the
    // second one. If triggers() kept ids from earlier frames, 22 would be collected more than
    // once.
    for (int i = 0; i < 4; ++i) {
        frame(0.25f);
        seen.insert(seen.end(), blender->triggers().begin(), blender->triggers().end());
    }
    EXPECT_EQ(seen, std::vector<u32>{22});
    f32 t = -1.0f;
    i32 loops = -1;
    // Layer 1 comes before layer 0 in the list here: entry(0, 0) is the lone clip of weight 0, and
    // entry(1, 0) is the pair, whose second player runs the heavy clip.
    player.time_and_loop_count(entry(0, 0).player_ids[0], &t, &loops);
    EXPECT_EQ(t, 0.0f) << "an entry of weight 0 does not advance";
    player.time_and_loop_count(entry(1, 0).player_ids[1], &t, &loops);
    EXPECT_NEAR(t, 0.75f, 1e-6f);
}

TEST_F(AnimationBlenderTest, AnOffsetOfNinetyDegreesAtHalfWeightAddsFortyFive) {
    // Poses for a single bone: three position floats and four rotation floats, matching the count
    // of 1 passed to add_pose.
    AnimationPlayerPose output(default_allocator()), source(default_allocator());
    for (f32 v : {1.0f, 0.0f, 0.0f})
        output.positions.push_back(v);
    for (f32 v : {0.0f, 2.0f, 0.0f})
        source.positions.push_back(v);
    const Quat base = about_z(30.0f), offset = about_z(90.0f);
    for (int i = 0; i < 4; ++i) {
        output.rotations.push_back(base[i]);
        source.rotations.push_back(offset[i]);
    }
    // At weight 0.5 the offset's 90 degrees become 45, and 30 + 45 = 75. The position adds in
    // proportion as well: y = 0 + 0.5 * 2 = 1.
    add_pose(output, source, 0.5f, 1);
    const Quat expected = about_z(75.0f);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(output.rotations[i], expected[i], 1e-6f) << i;
    EXPECT_FLOAT_EQ(output.positions[1], 1.0f);
}

TEST_F(AnimationBlenderTest, TheConnectorWritesNodeMatricesAndDirtyBits) {
    blender = blenders.create(graph, bones);
    blender->crossfade(as_clip(turned), 0, 0, true, blend_normal, nullptr);
    // This frame decodes t = 0, which is enough: bones 1 and 2 hold the same pose for the whole
    // clip.
    frame(0.1f);
    ASSERT_TRUE(blender->pose_valid());
    for (i32 node = 1; node < 3; ++node) {
        EXPECT_TRUE(graph.is_dirty(node));
        const Matrix4x4& m = graph.local[node];
        EXPECT_NEAR(m.m[0][0], 0.0f, 1e-5f);  // 90 degrees about z: x goes to y
        EXPECT_NEAR(m.m[0][1], 1.0f, 1e-5f);
        // Translation is in row 3. The turned clip has offset 1, so x = 1 + 1 = 2, while y and z
        // keep the clip's 2 and 3.
        EXPECT_NEAR(m.m[3][0], 2.0f, 1e-5f);
        EXPECT_NEAR(m.m[3][1], 2.0f, 1e-5f);
        EXPECT_NEAR(m.m[3][2], 3.0f, 1e-5f);
    }
    EXPECT_FALSE(graph.is_dirty(0));  // root mode "ignore"
}

TEST_F(AnimationBlenderTest, RootModesApplyTheBlendedRootMotion) {
    // What each root mode lets through of bone 0's motion; the expectations below switch between
    // the full step and zero on these two flags.
    struct Case {
        u32 mode;
        bool moves, turns;
    };
    const Case cases[] = {{root_ignore, false, false},
                          {root_delta_transform, true, true},
                          {root_delta_position, true, false},
                          {root_delta_rotation, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Motion accumulates in the root's matrix, so each case starts again from the same one,
        // with its own blender.
        graph.local[0] = matrix4x4_identity();
        graph.local[0].m[3][2] = 5.0f;
        blender = blenders.create(graph, bones);
        blender->root_mode = c.mode;
        blender->crossfade(as_clip(still), 0, 0, true, blend_normal, nullptr);
        frame(0.5f);  // decodes t = 0: no motion yet
        frame(0.5f);  // decodes t = 0.5: 1 unit along x, 5 degrees about z
        const Matrix4x4& m = graph.local[0];
        EXPECT_NEAR(m.m[3][0], c.moves ? 1.0f : 0.0f, 1e-4f);
        // Holds in all four modes: the motion is applied on top of the matrix, and the clip has no
        // movement along z.
        EXPECT_NEAR(m.m[3][2], 5.0f, 1e-5f);
        EXPECT_NEAR(m.m[0][1], c.turns ? std::sin(5.0f * 3.14159265f / 180.0f) : 0.0f, 1e-4f);
        // Releases this case's player instances as well, which the two counts after the loop
        // confirm.
        blenders.destroy(blender);
    }
    EXPECT_EQ(blenders.count(), 0u);
    EXPECT_EQ(player.instance_count(), 0u);
}

TEST_F(AnimationBlenderTest, ABoneWeightedZeroByEveryBlendSetLeavesThePoseInvalid) {
    blender = blenders.create(graph, bones);
    // Bone 1 has weight 0 on both layers, so no layer supplies a value for it. The whole pose is
    // then invalid, and bones 0 and 2 are not written either.
    const f32 mask[] = {1, 0, 1};
    blender->crossfade(as_clip(turned), 0, 0, true, blend_normal, mask);
    blender->crossfade(as_clip(still), 1, 0, true, blend_normal, mask);
    frame(0.1f);
    EXPECT_FALSE(blender->pose_valid());
    for (i32 node = 0; node < 3; ++node)
        EXPECT_FALSE(graph.is_dirty(node));

    // A mask that reaches every bone blends the layers: layer 1 takes bone 2.
    const f32 full[] = {1, 1, 1};
    // A fade time of zero replaces layer 0's masked entry at once; layer 1 keeps the mask that
    // leaves bone 1 out.
    blender->crossfade(as_clip(turned), 0, 0, true, blend_normal, full);
    frame(0.1f);
    EXPECT_TRUE(blender->pose_valid());
    EXPECT_NEAR(graph.local[1].m[3][0], 2.0f, 1e-5f);  // only layer 0 weighs bone 1
    EXPECT_NEAR(graph.local[2].m[3][0], 1.0f, 1e-5f);  // layer 1 takes bone 2 whole
}

TEST_F(AnimationBlenderTest, EntryOperationsKeepTimeAndIgnoreUnknownIds) {
    blender = blenders.create(graph, bones);
    const AnimationClip clips[] = {as_clip(still), as_clip(turned)};
    const f32 weights[] = {0.25f, 0.75f}, scales[] = {1, 2};
    const u32 id = blender->crossfade_many(2, clips, weights, scales, 0, 0, true, blend_normal, nullptr);
    f32 scale = 0.0f;
    // The turned clip has weight 0.75 against 0.25, so its bytes and its scale of 2 are returned.
    EXPECT_EQ(blender->heaviest_animation(id, &scale), turned.data());
    EXPECT_FLOAT_EQ(scale, 2.0f);
    blender->set_time(id, 1.5f);
    // The player has to update between setting a time and reading it back; the same goes for the
    // replacement below.
    player.update();
    f32 t = 0.0f;
    i32 loops = -1;
    blender->time_and_loop_count(id, &t, &loops);
    EXPECT_FLOAT_EQ(t, 1.5f);  // animation 0's time over its scale
    // Replacing the clips leaves the entry's time at 1.5 and its loop count at 0, and the entry
    // still accounts for two player instances.
    blender->replace_animation(id, as_clip(turned), true);
    player.update();
    blender->time_and_loop_count(id, &t, &loops);
    EXPECT_FLOAT_EQ(t, 1.5f);
    EXPECT_EQ(loops, 0);
    EXPECT_EQ(player.instance_count(), 2u);

    // An id that was never handed out. Queries leave their outputs alone or return a neutral
    // answer (null, or a scale of 1), and the setters do nothing; the -7 values would reveal a
    // stray write.
    const u32 unknown = id + 10;
    f32 untouched = -7.0f;
    i32 untouched_loops = -7;
    blender->time_and_loop_count(unknown, &untouched, &untouched_loops);
    EXPECT_EQ(untouched, -7.0f);
    EXPECT_EQ(untouched_loops, -7);
    EXPECT_EQ(blender->heaviest_animation(unknown, &scale), nullptr);
    EXPECT_EQ(blender->weighted_time_scale(unknown), 1.0f);
    blender->set_speed(unknown, 3.0f);
    blender->set_weights(unknown, weights);
    blender->replace_animation(unknown, as_clip(still), true);
    EXPECT_EQ(player.instance_count(), 2u);

    blender->fade_out_layer(0, 0.5f);
    EXPECT_FLOAT_EQ(blender->layers()[0].entries[0].fade_out_time, 0.5f);
    frame(0.5f);
    // With its last entry faded out after 0.5 s, the layer itself leaves the list too.
    EXPECT_EQ(blender->layers().size(), 0u);
    EXPECT_EQ(player.instance_count(), 0u);
}

TEST_F(AnimationBlenderTest, ManyBlendersRunTogetherOnThePool) {
    // Held by pointer so that a graph's address stays the same when the vector grows; each blender
    // is created on a reference to its graph.
    std::vector<std::unique_ptr<SceneGraph>> graphs;
    std::vector<AnimationBlender*> made;
    for (u32 i = 0; i < 64; ++i) {
        graphs.push_back(std::make_unique<SceneGraph>(3));
        SceneGraph& g = *graphs.back();
        for (u32 n = 0; n < 3; ++n) {
            g.names[n] = graph.names[n];
            g.parents[n] = graph.parents[n];
            g.local[n] = matrix4x4_identity();
        }
        made.push_back(blenders.create(g, bones));
        made.back()->crossfade(as_clip(still), 0, 0, true, blend_normal, nullptr);
        made.back()->crossfade(as_clip(turned), 0, 1.0f, true, blend_normal, nullptr);
    }
    // Five frames make 1.25 s, past the 1 s fade, so each graph must end on the turned clip's x =
    // 2. The blenders share the bones and the clips but write to separate graphs.
    for (int f = 0; f < 5; ++f)
        frame(0.25f);
    for (u32 i = 0; i < made.size(); ++i) {
        EXPECT_FALSE(made[i]->is_crossfading());
        EXPECT_NEAR(graphs[i]->local[1].m[3][0], 2.0f, 1e-5f) << i;
    }
    // The graphs are local to this test while the blenders belong to the fixture, so the blenders
    // must go before the graphs do.
    for (AnimationBlender* b : made)
        blenders.destroy(b);
    EXPECT_EQ(player.instance_count(), 0u);
}

TEST_F(AnimationBlenderTest, MoreThanFifteenAnimationsPlayTheFirstFifteen) {
    blender = blenders.create(graph, bones);
    std::vector<AnimationClip> clips(20, as_clip(still));
    std::vector<f32> ones(20, 1.0f);
    // Of the 20 clips, those beyond max_blend_animations are dropped: they get neither a place in
    // the entry nor a player instance.
    blender->crossfade_many(20, clips.data(), ones.data(), ones.data(), 0, 0, true, blend_normal, nullptr);
    EXPECT_EQ(entry(0, 0).animation_count, max_blend_animations);
    EXPECT_EQ(player.instance_count(), max_blend_animations);
}

}  // namespace
}  // namespace torven

namespace torven {
namespace {

TEST_F(AnimationBlenderTest, TheWorldsAnimationRunsBlendersAndSimplePlayers) {
    // Has a player and blenders of its own, so the fixture's player stays idle and the instance
    // count at the end is read from animation.player().
    PlayerWorldAnimation animation(jobs);
    alignas(16) u8 unit_storage[16] = {};  // the blender never looks at its unit
    Unit& unit = *reinterpret_cast<Unit*>(unit_storage);
    // Without bones there is nothing to blend, and the result is null rather than an empty
    // blender.
    EXPECT_EQ(animation.create_blender(unit, graph, nullptr), nullptr);
    auto* made = static_cast<AnimationBlender*>(animation.create_blender(unit, graph, &bones));
    ASSERT_NE(made, nullptr);
    made->crossfade(as_clip(turned), 0, 0, true, blend_normal, nullptr);
    // Maps the clip's bones to nodes. Node 1 is not named, so the blender's x = 2 survives there;
    // bone 2 goes to node 2, where the simple player overwrites the blender's 2 with the still
    // clip's 1.
    const i32 nodes[3] = {0, 0, 2};
    SimpleAnimationParameters p;
    p.loop = 1;
    animation.simple_player().play(graph, as_clip(still), nodes, 3, p);
    EXPECT_TRUE(animation.is_playing(graph));
    animation.update(0.1f);
    EXPECT_NEAR(graph.local[1].m[3][0], 2.0f, 1e-5f);  // the blender's pose
    EXPECT_NEAR(graph.local[2].m[3][0], 1.0f, 1e-5f);  // the simple player's, written last
    animation.stop_simple_animations(graph);
    EXPECT_FALSE(animation.is_playing(graph));
    animation.destroy_blender(made);
    EXPECT_EQ(animation.player().instance_count(), 0u);
}

}  // namespace
}  // namespace torven
