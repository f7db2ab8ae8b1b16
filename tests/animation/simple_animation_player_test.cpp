// The simple animation player: intervals, speeds, loops, end callbacks,
// re-targeting, stop_all and the poses written into scene graphs.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "animation/animation_player.h"
#include "animation/simple_animation_player.h"
#include "content/animation_writer.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "support/memory_environment.h"
#include "world/scene_graph.h"

namespace torven {
namespace {

using Bytes = std::vector<u8>;

// Three bones over length seconds; bone b sits at x = b + time.
Bytes clip(f32 length) {
    // A length of 1 gives each bone five keys, at 0, 0.25, 0.5, 0.75 and 1. The steps are exact in
    // binary, and the small margin in the loop's end keeps the key at length itself. Every
    // rotation is the identity.
    content::AnimationSource source;
    source.length = length;
    source.bones.resize(3);
    for (u32 b = 0; b < 3; ++b)
        for (f32 t = 0.0f; t <= length + 1e-4f; t += 0.25f) {
            source.bones[b].positions.push_back({t, {f32(b) + t, 0, 0}});
            source.bones[b].rotations.push_back({t, {0, 0, 0, 1}});
        }
    return content::write_animation(source);
}

// The callback data is plain bytes: a u32 in the first four, then the address of the counter. Byte
// 4 need not be aligned for a pointer, so both values are copied out with memcpy; the layout must
// match with_callback.
void count_end(void* data) {
    u32 calls;
    std::memcpy(&calls, data, 4);
    u32* counter;
    std::memcpy(&counter, static_cast<u8*>(data) + 4, sizeof counter);
    *counter += calls;
}

class SimplePlayerTest : public ::testing::Test {
protected:
    SimpleAnimationParameters with_callback(SimpleAnimationParameters p) {
        p.end_callback = count_end;
        const u32 one = 1;
        u32* counter = &ended;
        std::memcpy(p.callback_data, &one, 4);
        std::memcpy(p.callback_data + 4, &counter, sizeof counter);
        return p;
    }
    void play(SceneGraph& graph, const Bytes& bytes, const i32* nodes, const SimpleAnimationParameters& p) {
        simple.play(graph, {bytes.data(), u32(bytes.size())}, nodes, 3, p);
    }

    // The player objects are built on the ones declared before them, so the order of declaration
    // is also the order of construction; destruction runs the other way.
    ThreadRegistry registry{default_allocator(), "main"};
    ThreadPool pool{default_allocator(), 2, registry};
    JobSystem jobs{pool};
    AnimationPlayer player{jobs};
    SimpleAnimationPlayer simple{jobs, player};
    SceneGraph graph{4};
    SceneGraph other{4};
    const i32 nodes[3] = {1, 2, 3};
    Bytes one_second = clip(1.0f);
    Bytes two_seconds = clip(2.0f);
    u32 ended = 0;
};

TEST_F(SimplePlayerTest, IntervalsRunToTheirEndAndCallBackOneUpdateLater) {
    struct Case {
        const char* what;
        f32 from, to, start, speed;
        u8 loop;
        std::vector<f32> times;  // after play, then after each update until the end
    };
    // The last row starts at 0.7 and steps to 0.95, past its end of 0.8. Only the next update goes
    // back to 0.2 and adds its own 0.25, giving 0.45; the 0.15 overshoot is lost.
    const Case cases[] = {
        {"speed only: the whole animation", FLT_MAX, FLT_MAX, FLT_MAX, 1, 0, {0, 0.25f, 0.5f, 0.75f, 1}},
        {"backwards from 1 down to 0.5", 1, 0.5f, FLT_MAX, -1, 0, {1, 0.75f, 0.5f}},
        {"a loop wraps to from, dropping the overshoot", 0.2f, 0.8f, 0.7f, 1, 1, {0.7f, 0.95f, 0.45f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ended = 0;
        SimpleAnimationParameters p;
        p.from = c.from, p.to = c.to, p.start = c.start, p.speed = c.speed, p.loop = c.loop;
        play(graph, c.speed < 0 ? two_seconds : one_second, nodes, with_callback(p));
        for (size_t i = 0; i < c.times.size(); ++i) {
            if (i > 0)
                simple.update(0.25f);
            EXPECT_NEAR(simple.time(graph, nodes), c.times[i], 1e-5f) << i;
        }
        EXPECT_EQ(ended, 0u);
        // The update after the last listed time removes a finished entry and calls back once; the
        // looping one stays and does not call back.
        simple.update(0.25f);
        EXPECT_EQ(simple.count(), c.loop ? 1u : 0u);
        EXPECT_EQ(ended, c.loop ? 0u : 1u);
        simple.stop(graph, nodes);
        EXPECT_EQ(player.instance_count(), 0u);
    }
}

TEST_F(SimplePlayerTest, PlayingARunningKeyContinuesTowardTheNewEnd) {
    SimpleAnimationParameters p;
    play(graph, one_second, nodes, p);
    simple.update(0.25f);
    simple.update(0.25f);
    // The second play keeps the time of 0.5. At speed 2 an update of 0.1 moves it to 0.7; the next
    // would give 0.9 and is held at the new end, 0.8.
    p.to = 0.8f;
    p.speed = 2.0f;
    play(graph, one_second, nodes, p);
    EXPECT_FLOAT_EQ(simple.time(graph, nodes), 0.5f);
    EXPECT_FLOAT_EQ(simple.speed(graph, nodes), 2.0f);
    simple.update(0.1f);
    EXPECT_NEAR(simple.time(graph, nodes), 0.7f, 1e-6f);
    simple.update(0.1f);
    EXPECT_FLOAT_EQ(simple.time(graph, nodes), 0.8f);
    EXPECT_EQ(player.instance_count(), 1u);
    EXPECT_EQ(simple.time(other, nodes), 0.0f);  // absent keys
    EXPECT_EQ(simple.speed(graph, nodes + 1), 0.0f);
}

TEST_F(SimplePlayerTest, StopAllRemovesEveryEntryOfOneGraphOnly) {
    // All the mappings hold the same values, so the entries differ only by the address of their
    // three nodes. Indices 5, 11, 17 and 23 go to other, the rest to graph.
    std::vector<i32> arrays(3 * 24, 1);
    SimpleAnimationParameters p;
    p.loop = 1;
    // Interleaved: 20 entries on graph (more than one batch of 16), 4 on other.
    for (u32 i = 0; i < 24; ++i)
        play(i % 6 == 5 ? other : graph, one_second, &arrays[3 * i], p);
    ASSERT_EQ(simple.count(), 24u);
    simple.stop_all(graph);
    EXPECT_EQ(simple.count(), 4u);
    EXPECT_FALSE(simple.has_animations(graph));
    EXPECT_TRUE(simple.has_animations(other));
    simple.update(0.25f);
    for (u32 i = 5; i < 24; i += 6)
        EXPECT_FLOAT_EQ(simple.time(other, &arrays[3 * i]), 0.25f);
    EXPECT_EQ(player.instance_count(), 4u);
}

TEST_F(SimplePlayerTest, PosesGoToMappedNodesSkippingNodeZeroAndStrayIndices) {
    // Bone 0 maps to node 0, which is skipped, bone 1 to node 2, and bone 2 to 99, past the nodes
    // of this graph.
    const i32 mapping[3] = {0, 2, 99};
    SimpleAnimationParameters p;
    p.start = 0.5f;
    play(graph, one_second, mapping, p);
    // Cleared after play, so that a flag seen below was set later. The pose has to be decoded by
    // player.update before apply_poses can write it; the time stays at its start of 0.5.
    std::memset(graph.dirty, 0, sizeof graph.dirty);
    player.update();
    simple.apply_poses();
    EXPECT_FALSE(graph.is_dirty(0));
    EXPECT_TRUE(graph.is_dirty(2));
    EXPECT_NEAR(graph.local[2].m[3][0], 1.5f, 1e-5f);  // bone 1 at t = 0.5
    EXPECT_FLOAT_EQ(graph.local[2].m[0][0], 1.0f);
}

}  // namespace
}  // namespace torven
