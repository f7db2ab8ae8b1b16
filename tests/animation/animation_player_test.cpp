// The animation player on the thread pool, its id table and the checks on
// raw animation blocks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "animation/animation_player.h"
#include "animation/animation_resource.h"
#include "animation/world_animation.h"
#include "content/animation_writer.h"
#include "foundation/core/log.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/kernel_registry.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "job_tarn/key_stream.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

using Bytes = std::vector<u8>;

// Bone 0 walks along x; bones 1.. swing; triggers at 0.25 s and 0.75 s.
content::AnimationSource walking(u32 bones, bool packed) {
    content::AnimationSource source;
    source.length = 1.0f;
    source.packed = packed;
    source.bones.resize(bones);
    source.triggers = {{0.25f, 5}, {0.75f, 6}};
    for (u32 b = 0; b < bones; ++b)
        for (int i = 0; i <= 10; ++i) {
            const f32 t = 0.1f * i;
            source.bones[b].positions.push_back({t, {b == 0 ? 2.0f * t : 0.1f * b, 0.5f * i * (b % 3), 1}});
            const f32 s = 0.05f * i * f32(b % 4);
            source.bones[b].rotations.push_back({t, {s, 0, 0, std::sqrt(1 - s * s)}});
        }
    return source;
}

// The lines logged while it lives.
class LogLines {
public:
    LogLines() : previous_(set_log_sink(&LogLines::record)) { recorded().clear(); }
    ~LogLines() { set_log_sink(previous_); }
    const std::vector<std::string>& lines() const { return recorded(); }

private:
    static std::vector<std::string>& recorded() {
        static std::vector<std::string> lines;
        return lines;
    }
    static void record(const char* system, const char* message) {
        recorded().push_back(std::string(system) + ": " + message);
    }
    LogSink previous_;
};

class AnimationPlayerTest : public ::testing::Test {
protected:
    ThreadRegistry registry{default_allocator(), "main"};
    ThreadPool pool{default_allocator(), 3, registry};
    JobSystem jobs{pool};
};

TEST_F(AnimationPlayerTest, ManyPlayersOnThePoolMatchOneSlice) {
    const Bytes block = content::write_animation(walking(6, true));
    AnimationPlayer player(jobs);
    std::vector<u32> ids;
    for (u32 i = 0; i < 500; ++i)
        ids.push_back(player.create_player(block.data(), u32(block.size()), true));

    // The same animation, one instance, run as a single slice by hand.
    KernelRegistry& kernels = kernel_registry();
    const KernelUpdateFunction kernel = kernels.update_function(kernels.find_or_add("job_tarn", nullptr));
    ASSERT_NE(kernel, nullptr);
    f32 length;
    u32 bones;
    const u8* stream = animation_key_stream(block.data(), &length, &bones);
    std::vector<u64> state_memory(AnimationDecoderState::size_for(bones) / 8 + 1);
    auto* state = reinterpret_cast<AnimationDecoderState*>(state_memory.data());
    state->initialise(bones);
    std::vector<f32> rotations(4 * bones), positions(3 * bones);
    AnimationPlayerJobInput in{};
    in.length = length;
    in.loop = 1;
    in.bone_count = bones;
    in.stream_start = stream;
    in.stream_position = state->reset(stream);
    in.rotations = rotations.data();
    in.positions = positions.data();
    in.decoder_state = state;

    for (int frame = 0; frame < 80; ++frame) {
        for (u32 i = 0; i < ids.size(); ++i)
            player.add_time(ids[i], 1.0f / 60);
        player.update();
        in.new_time += 1.0f / 60;
        AnimationPlayerJobOutput out{};
        KernelData slice{};
        slice.streams[0] = {&in, sizeof in, 0};
        slice.streams[1] = {&out, sizeof out, 1};
        slice.item_count = 1;
        kernel(&slice);
        in.new_time = out.time;
        in.loop_count = out.loop_count;
        in.stream_position = out.stream_position;
        for (u32 id : {ids[0], ids[257], ids[499]}) {
            const AnimationPlayerPose* pose = player.pose(id);
            ASSERT_EQ(std::memcmp(pose->rotations.data(), rotations.data(), rotations.size() * 4), 0) << frame;
            ASSERT_EQ(std::memcmp(pose->positions.data(), positions.data(), positions.size() * 4), 0) << frame;
            f32 t;
            i32 loops;
            player.time_and_loop_count(id, &t, &loops);
            ASSERT_EQ(t, out.time);
            ASSERT_EQ(loops, out.loop_count);
        }
    }
    f32 t;
    i32 loops;
    player.time_and_loop_count(ids[3], &t, &loops);
    EXPECT_EQ(loops, 1) << "80 frames of a 1 s animation wrap once";
}

// A time that is not finite never wraps and never comes back: the player
// keeps the time it had, so the instance plays on in step with one that was
// never given it.
TEST_F(AnimationPlayerTest, NonFiniteTimesLeaveTheInstanceAsItWas) {
    const Bytes block = content::write_animation(walking(3, false));
    AnimationPlayer player(jobs);
    const u32 id = player.create_player(block.data(), u32(block.size()), true);
    const u32 control = player.create_player(block.data(), u32(block.size()), true);
    const f32 infinity = std::numeric_limits<f32>::infinity();
    auto expect_in_step = [&](const char* when) {
        f32 t, control_t;
        i32 loops, control_loops;
        player.time_and_loop_count(id, &t, &loops);
        player.time_and_loop_count(control, &control_t, &control_loops);
        EXPECT_EQ(t, control_t) << when;
        EXPECT_EQ(loops, control_loops) << when;
        const AnimationPlayerPose* pose = player.pose(id);
        const AnimationPlayerPose* control_pose = player.pose(control);
        for (u32 i = 0; i < pose->rotations.size(); ++i) {
            EXPECT_TRUE(std::isfinite(pose->rotations[i])) << when;
            EXPECT_EQ(pose->rotations[i], control_pose->rotations[i]) << when;
        }
        for (u32 i = 0; i < pose->positions.size(); ++i) {
            EXPECT_TRUE(std::isfinite(pose->positions[i])) << when;
            EXPECT_EQ(pose->positions[i], control_pose->positions[i]) << when;
        }
    };
    for (f32 bad : {std::nanf(""), infinity, -infinity, 3e38f}) {
        SCOPED_TRACE(bad);
        player.add_time(id, bad);
        player.add_time(id, bad);  // 3e38 twice overflows
        if (!std::isfinite(bad)) {
            player.set_time(id, bad);
            player.set_time_and_loop_count(id, bad, 7);
        }
        u32 count;
        player.add_time_and_take_triggers(id, bad, &count);
        player.update();
        expect_in_step("after the bad times");
        player.add_time(id, 0.15f);
        player.add_time(control, 0.15f);
        player.update();
        expect_in_step("after a good step");
    }
    f32 t;
    i32 loops;
    player.time_and_loop_count(id, &t, &loops);
    EXPECT_NEAR(t, 0.6f, 1e-6f);
}

TEST_F(AnimationPlayerTest, SetTimeMeasuresRootMotionFromThatTime) {
    const Bytes block = content::write_animation(walking(2, false));
    AnimationPlayer player(jobs);
    const u32 id = player.create_player(block.data(), u32(block.size()), false);
    player.add_time(id, 0.1f);
    player.update();
    player.set_time(id, 0.5f);
    player.add_time(id, 0.1f);
    player.update();
    f32 t;
    i32 loops;
    player.time_and_loop_count(id, &t, &loops);
    EXPECT_FLOAT_EQ(t, 0.6f);
    // Bone 0 moves 2 units a second: 0.2 from 0.5 to 0.6.
    EXPECT_NEAR(player.pose(id)->positions[0], 0.2f, 1e-4f);
}

TEST_F(AnimationPlayerTest, FreshInstanceDecodesAtZeroThenAtItsTime) {
    const Bytes block = content::write_animation(walking(3, false));
    AnimationPlayer player(jobs);
    const u32 id = player.create_player(block.data(), u32(block.size()), false);
    player.update();
    EXPECT_EQ(player.pose(id)->positions[3 + 0], 0.1f) << "bone 1 at its first key";
    player.add_time(id, 0.3f);
    player.update();
    EXPECT_EQ(player.pose(id)->positions[3 + 1], 0.5f * 3 * 1) << "bone 1 at the key at 0.3 s";
    u32 count;
    const u32* triggers = player.take_triggers(id, &count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(triggers[0], 5u);
    player.take_triggers(id, &count);
    EXPECT_EQ(count, 0u);
}

TEST_F(AnimationPlayerTest, IdsAreReusedAndUnknownIdsIgnored) {
    const Bytes block = content::write_animation(walking(1, true));
    AnimationPlayer player(jobs);
    const u32 a = player.create_player(block.data(), u32(block.size()), false);
    const u32 b = player.create_player(block.data(), u32(block.size()), false);
    const u32 c = player.create_player(block.data(), u32(block.size()), false);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(c, 2u);
    player.destroy_player(a);
    EXPECT_EQ(player.pose(a), nullptr);
    player.add_time(a, 1.0f);
    player.destroy_player(a);
    EXPECT_EQ(player.create_player(block.data(), u32(block.size()), false), a);
    EXPECT_NE(player.pose(b), nullptr);
    EXPECT_EQ(player.pose(77), nullptr);
    player.update();
    player.destroy_player(b);
    player.destroy_player(c);
    player.destroy_player(a);
    EXPECT_EQ(player.instance_count(), 0u);
    EXPECT_EQ(player.allocator().live_blocks(), 3u) << "only the table's three arrays";
    player.update();
}

TEST_F(AnimationPlayerTest, BadBlockPlaysNothing) {
    Bytes block = content::write_animation(walking(2, false));
    block.pop_back();  // no end record
    AnimationPlayer player(jobs);
    EXPECT_EQ(player.create_player(block.data(), u32(block.size()), false), AnimationPlayer::invalid_id);
    EXPECT_EQ(player.instance_count(), 0u);
}

// Each row breaks one rule of a two-bone plain stream.
TEST(AnimationValidation, RefusesEachFault) {
    using content::KeyStreamWriter;
    auto stream = [](auto&& records) {
        KeyStreamWriter w;
        w.header(6);
        w.header_plain_bone({0, 0, 0}, {0, 0, 0, 1});
        w.header_plain_bone({0, 0, 0}, {0, 0, 0, 1});
        records(w);
        return w.bytes();
    };
    const Bytes good = stream([](KeyStreamWriter& w) {
        w.position_key(1, 0.0f, {1, 2, 3});
        w.position_key(1, 0.5f, {1, 2, 3});
        w.packed_rotation_key(0, 250, {0, 0, 0, 1});
        w.trigger(3, 0.2f);
        w.u16(0x1234);  // an unknown op is two bytes
        w.end();
    });
    EXPECT_TRUE(validate_animation(content::write_animation_with_stream(2, 1.0f, {{0.5f, 9}}, good).data(),
                                   u32(content::write_animation_with_stream(2, 1.0f, {{0.5f, 9}}, good).size()),
                                   nullptr));
    const f32 nan = std::nanf("");
    struct Case {
        const char* name;
        Bytes block;
    } cases[] = {
        {"short header", Bytes(10, 0)},
        {"too many bones", content::write_animation_with_stream(5000, 1.0f, {}, good)},
        {"events past the end", content::write_animation_with_stream(2, 1.0f, std::vector<content::AnimationEventSource>(
                                                                                   1, {0, 0}), Bytes{})},
        {"nan length", content::write_animation_with_stream(2, nan, {}, good)},
        {"header kind", content::write_animation_with_stream(2, 1.0f, {}, Bytes{2, 0, 3, 0})},
        {"header poses cut", content::write_animation_with_stream(2, 1.0f, {}, Bytes(good.begin(), good.begin() + 40))},
        {"no end", content::write_animation_with_stream(2, 1.0f, {}, Bytes(good.begin(), good.end() - 2))},
        {"record cut", content::write_animation_with_stream(2, 1.0f, {}, stream([](KeyStreamWriter& w) {
                                                                 w.u16(4), w.u16(1), w.u32(0);
                                                             }))},
        {"bone past count", content::write_animation_with_stream(2, 1.0f, {}, stream([](KeyStreamWriter& w) {
                                                                     w.position_key(2, 0.0f, {0, 0, 0}), w.end();
                                                                 }))},
        {"packed bone past count", content::write_animation_with_stream(2, 1.0f, {}, stream([](KeyStreamWriter& w) {
                                                                            w.packed_rotation_key(900, 0, {0, 0, 0, 1});
                                                                            w.end();
                                                                        }))},
        {"equal key times", content::write_animation_with_stream(2, 1.0f, {}, stream([](KeyStreamWriter& w) {
                                                                     w.rotation_key(1, 0.5f, {0, 0, 0, 1});
                                                                     w.rotation_key(1, 0.5f, {0, 0, 0, 1});
                                                                     w.end();
                                                                 }))},
        {"negative key time", content::write_animation_with_stream(2, 1.0f, {}, stream([](KeyStreamWriter& w) {
                                                                       w.position_key(0, -1.0f, {0, 0, 0}), w.end();
                                                                   }))},
        {"nan key value", content::write_animation_with_stream(2, 1.0f, {}, stream([nan](KeyStreamWriter& w) {
                                                                   w.position_key(0, 0.0f, {nan, 0, 0}), w.end();
                                                               }))},
        {"nan trigger time", content::write_animation_with_stream(2, 1.0f, {}, stream([nan](KeyStreamWriter& w) {
                                                                      w.trigger(1, nan), w.end();
                                                                  }))},
        {"position key beyond the curves' reach",
         content::write_animation_with_stream(2, 1.0f, {}, stream([](KeyStreamWriter& w) {
                                                  w.position_key(1, 0.0f, {0, 3e38f, 0}), w.end();
                                              }))},
        {"rotation key beyond the curves' reach",
         content::write_animation_with_stream(2, 1.0f, {}, stream([](KeyStreamWriter& w) {
                                                  w.rotation_key(0, 0.0f, {0, 0, 0, -2 * max_animation_key_value});
                                                  w.end();
                                              }))},
        {"header pose beyond the curves' reach", [] {
             KeyStreamWriter w;
             w.header(6);
             w.header_plain_bone({0, 0, 0}, {0, 0, 0, 1});
             w.header_plain_bone({-3e38f, 0, 0}, {0, 0, 0, 1});
             w.end();
             return content::write_animation_with_stream(2, 1.0f, {}, w.bytes());
         }()},
    };
    for (const Case& c : cases) {
        const char* why = nullptr;
        EXPECT_FALSE(validate_animation(c.block.data(), u32(c.block.size()), &why)) << c.name;
        EXPECT_NE(why, nullptr) << c.name;
    }
    // The largest magnitude is accepted.
    const Bytes at_the_bound = stream([](KeyStreamWriter& w) {
        w.position_key(1, 0.0f, {max_animation_key_value, -max_animation_key_value, 0});
        w.rotation_key(0, 0.0f, {-max_animation_key_value, 0, 0, max_animation_key_value});
        w.end();
    });
    const Bytes block = content::write_animation_with_stream(2, 1.0f, {}, at_the_bound);
    EXPECT_TRUE(validate_animation(block.data(), u32(block.size()), nullptr));
}

// The reason a block is refused reaches the log.
TEST_F(AnimationPlayerTest, ARefusedBlockIsLoggedWithItsReason) {
    content::AnimationSource source = walking(2, false);
    source.bones[1].positions[3].value[0] = 3e38f;
    const Bytes block = content::write_animation(source);
    AnimationPlayer player(jobs);
    LogLines log;
    EXPECT_EQ(player.create_player(block.data(), u32(block.size()), false), AnimationPlayer::invalid_id);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("key value is not finite or is beyond 1e18"), std::string::npos) << log.lines()[0];
}

TEST(AnimationEvents, LookupTable) {
    const Bytes with = content::write_animation_with_stream(0, 2.0f, {{0.25f, 1}, {1.0f, 2}, {1.5f, 1}},
                                                            Bytes{6, 0, 3, 0});
    const Bytes without = content::write_animation_with_stream(0, 2.0f, {}, Bytes{6, 0, 3, 0});
    const struct {
        int lookup;  // 0 next, 1 next with id, 2 nearest
        const Bytes* block;
        u32 id;
        f32 t;
        bool loop;
        AnimationEvent expected;
    } rows[] = {
        {0, &without, 0, 0.0f, true, {0, 0}},
        {1, &without, 1, 0.0f, true, {0, 0}},
        {2, &without, 0, 0.0f, true, {0, 0}},
        {0, &with, 0, 0.5f, false, {1.0f, 2}},
        {0, &with, 0, 1.0f, false, {1.0f, 2}},
        {0, &with, 0, 1.75f, true, {0.25f, 1}},
        {0, &with, 0, 1.75f, false, {0, 0}},
        {1, &with, 1, 0.5f, false, {1.5f, 1}},
        {1, &with, 2, 1.25f, false, {0, 0}},
        {1, &with, 2, 1.25f, true, {1.0f, 2}},
        {1, &with, 7, 0.0f, true, {0, 0}},
        {2, &with, 0, 0.6f, false, {0.25f, 1}},  // tie 0.35 / 0.4 -> nearer
        {2, &with, 0, 0.625f, false, {0.25f, 1}},  // equal distance: the earlier wins
        {2, &with, 0, 1.9f, false, {1.5f, 1}},
        {2, &with, 0, 1.9f, true, {0.25f, 1}},  // 0.25 vs 1.9 - 2 = -0.1: distance 0.35 < 0.4
        {2, &with, 0, 0.1f, true, {0.25f, 1}},
    };
    for (const auto& r : rows) {
        AnimationEvent got;
        if (r.lookup == 0)
            got = animation_next_event(r.block->data(), r.t, r.loop);
        else if (r.lookup == 1)
            got = animation_next_event_with_id(r.block->data(), r.id, r.t, r.loop);
        else
            got = animation_nearest_event(r.block->data(), r.t, r.loop);
        EXPECT_EQ(got.time, r.expected.time) << r.lookup << " at " << r.t;
        EXPECT_EQ(got.id, r.expected.id) << r.lookup << " at " << r.t;
    }
}

}  // namespace
}  // namespace torven

namespace torven {
namespace {

TEST_F(AnimationPlayerTest, WorldAnimationDecodesItsPlayerEachUpdate) {
    auto* animation = static_cast<PlayerWorldAnimation*>(make_world_animation(default_allocator(), jobs));
    const Bytes block = content::write_animation(walking(2, false));
    const u32 id = animation->player().create_player(block.data(), u32(block.size()), false);
    animation->player().add_time(id, 0.3f);
    animation->update(1.0f / 60);
    f32 t;
    i32 loops;
    animation->player().time_and_loop_count(id, &t, &loops);
    EXPECT_EQ(t, 0.3f);
    default_allocator().delete_object(animation);
}

}  // namespace
}  // namespace torven
