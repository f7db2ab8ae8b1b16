// The key-stream decoder as the engine carries it (the module builds the same
// source): packed encodings, reset, and what each advance consumes.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "content/animation_writer.h"
#include "job_tarn/key_stream.h"

namespace torven {
namespace {

using content::KeyStreamWriter;

// A decoder state with room for its bones.
struct Decoder {
    // The state and its bone windows share one block, sized by size_for in bytes. Storing it as
    // u64 gives 8-byte alignment, and the added word covers what the division cuts off: 20 bytes
    // become 3 words, or 24 bytes. initialise has to run before reset or advance.
    explicit Decoder(u32 bones) : memory(AnimationDecoderState::size_for(bones) / 8 + 1) {
        state()->initialise(bones);
    }
    AnimationDecoderState* state() { return reinterpret_cast<AnimationDecoderState*>(memory.data()); }
    std::vector<u64> memory;
};

TEST(KeyStream, PackedValuesDecode) {
    // The scale is linear around 32767: 0 gives -10 and 65534, twice the middle, gives 10.
    EXPECT_EQ(decode_packed_position(32767), 0.0f);
    EXPECT_EQ(decode_packed_position(0), -10.0f);
    EXPECT_EQ(decode_packed_position(65534), 10.0f);
    f32 q[4];
    decode_packed_quaternion(0x80200803u, q);
    EXPECT_EQ(q[0], 0.0f);
    EXPECT_EQ(q[1], 0.0f);
    EXPECT_EQ(q[2], 0.0f);
    // The component left out is rebuilt from the other three as the root of what remains to 1.
    // Three zeros above give w = 1; here x is the missing one and the others' squares already
    // exceed 1.
    EXPECT_EQ(q[3], 1.0f);
    // Fields that cannot be on the unit sphere leave the missing one at 0.
    decode_packed_quaternion(0xFFFFFFFCu, q);
    EXPECT_EQ(q[0], 0.0f);
    // Packed times count milliseconds; the decoded time is in seconds.
    EXPECT_NEAR(decode_packed_time(214375), 214.375f, 1e-4f);
}

TEST(KeyStream, PackedHeaderResetsEveryKeyToTheHeaderPose) {
    KeyStreamWriter w;
    w.header(1);
    w.u16(32767), w.u16(32767), w.u16(32767), w.u32(0x80200803u);
    w.end();
    Decoder d(1);
    const u8* next = d.state()->reset(w.bytes().data());
    // 2 header bytes, three 2-byte positions and a 4-byte rotation make 12.
    EXPECT_EQ(next, w.bytes().data() + 12);
    for (const AnimationPositionKey& k : d.state()->windows[0].positions) {
        EXPECT_EQ(k.time, 0.0f);
        EXPECT_EQ(k.x, 0.0f);
    }
    for (const AnimationRotationKey& k : d.state()->windows[0].rotations) {
        EXPECT_EQ(k.time, 0.0f);
        EXPECT_EQ(k.w, 1.0f);
    }
}

TEST(KeyStream, PackedKeyNamesBoneAndMilliseconds) {
    KeyStreamWriter w;
    w.header(6);
    // Nineteen bones, so that index 18, named by the key below, is the last valid one.
    for (int b = 0; b < 19; ++b)
        w.header_plain_bone({0, 0, 0}, {0, 0, 0, 1});
    const size_t key_at = w.bytes().size();
    // In 0x8123 the digits 12 are bone 18 and the 3 is the top of the time; with 0x4567 that makes
    // 0x34567 = 214375 ms. The three values after it are x, y and z.
    w.u16(0x8123), w.u16(0x4567), w.u16(32767), w.u16(65534), w.u16(0);
    w.end();
    Decoder d(19);
    const u8* next = d.state()->reset(w.bytes().data());
    EXPECT_EQ(next, w.bytes().data() + key_at);
    // The key is read at time 0 although its own time is 214 s, because reading depends on the
    // second newest key in the window, and after the reset that is at 0.
    next = d.state()->advance(next, 0.0f);
    const AnimationPositionKey& k = d.state()->windows[18].positions[3];
    EXPECT_EQ(k.time, decode_packed_time(214375));
    EXPECT_NEAR(k.time, 214.375f, 1e-4f);
    EXPECT_EQ(k.y, 10.0f);
    EXPECT_EQ(k.z, -10.0f);
    EXPECT_EQ(*next, 3) << "stops on the end record";
}

TEST(KeyStream, TriggerFiresWhenTargetReachesItsTime) {
    KeyStreamWriter w;
    w.header(6);
    const size_t trigger_at = w.bytes().size();
    w.trigger(77, 0.5f);
    w.end();
    Decoder d(0);
    const u8* start = d.state()->reset(w.bytes().data());
    // 0.49999997 is the float just below 0.5, so the trigger is not due and the position stays on
    // it. The same start can therefore be used again below.
    EXPECT_EQ(d.state()->advance(start, 0.49999997f), w.bytes().data() + trigger_at);
    EXPECT_EQ(d.state()->trigger_count, 0u);
    const u8* end = d.state()->advance(start, 0.5f);
    EXPECT_EQ(d.state()->trigger_count, 1u);
    EXPECT_EQ(d.state()->trigger_ids[0], 77u);
    EXPECT_EQ(d.state()->ended, 1);
    EXPECT_EQ(d.state()->advance(end, 100.0f), end) << "nothing after the end record";
    // The count is also kept by a call that consumes nothing.
    EXPECT_EQ(d.state()->trigger_count, 1u);
}

TEST(KeyStream, SeventeenTriggersKeepSixteenWithTheLastInTheLastSlot) {
    KeyStreamWriter w;
    w.header(6);
    for (u32 i = 1; i <= 17; ++i)
        w.trigger(i, 0.0f);
    w.end();
    Decoder d(0);
    d.state()->advance(d.state()->reset(w.bytes().data()), 0.0f);
    EXPECT_EQ(d.state()->trigger_count, 16u);
    EXPECT_EQ(d.state()->trigger_ids[14], 15u);
    // With sixteen slots, trigger 17 overwrites trigger 16 in the last one; the first fifteen stay
    // as they were.
    EXPECT_EQ(d.state()->trigger_ids[15], 17u);
}

TEST(KeyStream, RotationKeyIsKeptOnThePreviousHemisphere) {
    KeyStreamWriter w;
    w.header(6);
    w.header_plain_bone({0, 0, 0}, {0, 0, 0, 1});
    w.rotation_key(0, 0.0f, {0, 0, 0.6f, 0.8f});
    // This is the previous key negated, the same rotation written with the opposite sign. Their
    // dot product is -1, so the decoder flips it back to (0, 0, 0.6, 0.8), and blending between
    // the two does not take the long way round.
    w.rotation_key(0, 0.5f, {0, 0, -0.6f, -0.8f});
    w.end();
    Decoder d(1);
    d.state()->advance(d.state()->reset(w.bytes().data()), 0.0f);
    const AnimationRotationKey& newest = d.state()->windows[0].rotations[3];
    EXPECT_EQ(newest.time, 0.5f);
    EXPECT_EQ(newest.z, 0.6f);
    EXPECT_EQ(newest.w, 0.8f);
}

TEST(KeyStream, KeyWaitsUntilTheSecondNewestKeyIsReached) {
    content::AnimationSource source;
    source.bones.resize(1);
    // Keys lie at 0, 0.5, 1, 1.5 and 2 s with x equal to the index.
    for (int i = 0; i < 5; ++i)
        source.bones[0].positions.push_back({0.5f * i, {f32(i), 0, 0}});
    std::vector<u8> stream = content::write_key_stream(source);
    Decoder d(1);
    const u8* p = d.state()->reset(stream.data());
    p = d.state()->advance(p, 0.0f);
    // Keys 1 and 2 at once, key 3 because key 1 is at 0.
    EXPECT_EQ(d.state()->windows[0].positions[3].time, 1.0f);
    // The window's newest two keys are now at 0.5 and 1.0, so the key at 1.5 waits for 0.5; at
    // 0.49 nothing is read.
    p = d.state()->advance(p, 0.49f);
    EXPECT_EQ(d.state()->windows[0].positions[3].time, 1.0f);
    p = d.state()->advance(p, 0.5f);
    EXPECT_EQ(d.state()->windows[0].positions[3].time, 1.5f);
    // Reading a key shifts the window by one: 1.0 moves to the second newest slot and becomes the
    // time that the key at 2 s waits for.
    EXPECT_EQ(d.state()->windows[0].positions[2].time, 1.0f);
}

}  // namespace
}  // namespace torven
