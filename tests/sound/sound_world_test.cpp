/*
 * Drives sound worlds through play, update and render, and checks which voices exist and what they
 * sound like. A test that passes in a null output pulls the blocks itself, so time moves only when
 * it calls render; the fixture without an output depends on real time and sleeps between updates.
 * Play hands out an id, or 0 for a refusal, and update carries the sounds forward and removes
 * finished ones. Blocks are held in local vectors that outlive the calls using them, and outputs
 * are declared before the worlds that mix to them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sound_fixture.h"
#include "support/memory_environment.h"
#include "world/scene_graph.h"
#include "world/unit_handle_table.h"

namespace torven {
namespace {

using test::translated;
using test::dc_mono;
using test::resource;

TEST(SoundWorld, IdsStartAtOneAndAreNeverReused) {
    audio::NullOutput out;
    SoundWorld world(nullptr, nullptr, false, &out);
    std::vector<u8> wav = dc_mono(0.5f);
    EXPECT_EQ(world.play(resource(wav), false, 0), 1u);
    EXPECT_EQ(world.play(resource(wav), false, 0), 2u);
    world.stop(1);
    world.stop(2);
    world.stop(7);  // unknown: nothing
    EXPECT_EQ(world.play(resource(wav), false, 0), 3u);
    // No update has run, so stop itself took the first two voices away and only the third is left.
    EXPECT_EQ(world.voice_count(), 1u);
}

TEST(SoundWorld, PlayedAndStoppedInOneFrameNeverSounds) {
    audio::NullOutput out;
    SoundWorld world(nullptr, nullptr, false, &out);
    std::vector<u8> wav = dc_mono(0.5f);
    u32 id = world.play(resource(wav), true, 0);
    world.stop(id);
    // The update comes after the stop, so there is nothing left for it to start and each rendered
    // sample must be exactly zero.
    world.update();
    for (f32 s : out.render(1024))
        ASSERT_EQ(s, 0.0f);
    // Without the stop, the next update starts it.
    world.play(resource(wav), true, 0);
    world.update();
    f32 peak = 0;
    for (f32 s : out.render(1024))
        peak = std::max(peak, std::fabs(s));
    // The bound only tells sound from silence; it sits well below the source's 0.5 and does not
    // measure a gain.
    EXPECT_GT(peak, 0.1f);
}

// A group without an entry has volume 1, so setting a group back to 1 removes its entry while the
// voices still get the new volume.
TEST(SoundWorld, MixerTableKeepsOnlyGroupsAwayFromOne) {
    audio::NullOutput out;
    SoundWorld world(nullptr, nullptr, false, &out);
    std::vector<u8> wav = dc_mono(0.5f, 4800, 9);  // default group 9
    // The table has to remember this volume, as no voice exists yet to carry it; the sound played
    // in group 4 below picks it up.
    world.set_mixer_volume(4, 0.25f);  // before any sound of group 4
    // Group 0 means the block's own group, here 9; any other number, as in the next call, replaces
    // it.
    u32 a = world.play(resource(wav), true, 0);
    u32 b = world.play(resource(wav), true, 4);
    EXPECT_EQ(world.voice(a)->group_id, 9u);
    EXPECT_EQ(world.voice(b)->group_volume, 0.25f);
    world.set_mixer_volume(9, 0.5f);
    world.set_mixer_volume(2, 0.7f);
    // The groups were set in the order 4, 9, 2 but are found as 2, 4, 9: the table is sorted by
    // group id.
    ASSERT_EQ(world.mixer_table().size(), 3u);
    EXPECT_EQ(world.mixer_table()[0].group_id, 2u);
    EXPECT_EQ(world.mixer_table()[2].group_id, 9u);
    EXPECT_EQ(world.voice(a)->group_volume, 0.5f);
    world.set_mixer_volume(9, 1.0f);
    world.set_mixer_volume(4, 1.0f);
    world.set_mixer_volume(2, 1.0f);
    EXPECT_EQ(world.mixer_table().size(), 0u);
    EXPECT_EQ(world.voice(a)->group_volume, 1.0f);
    EXPECT_EQ(world.voice(b)->group_volume, 1.0f);
}

// Update copies the node's pose to the voice while the unit's handle is alive. Once the handle is
// released the voice keeps its last pose and stays positioned.
TEST(SoundWorld, LinkedSoundFollowsItsNodeAndStaysWhereTheUnitWas) {
    audio::NullOutput out;
    // Declared before the world, which gets a plain pointer to it, so the table is destroyed after
    // the world.
    auto units = std::make_unique<UnitHandleTable>();
    SoundWorld world(nullptr, nullptr, false, &out, units.get());
    SceneGraph graph(2);
    graph.world[1] = translated(3, 4, 5);
    int owner = 0;
    // The test needs a handle it can release, not a real unit, so the address of an int is enough.
    u32 handle = units->acquire(reinterpret_cast<Unit*>(&owner));
    std::vector<u8> wav = dc_mono(0.5f);
    u32 id = world.play(resource(wav), true, 0);
    world.link(id, handle, graph, 1);
    world.update();
    EXPECT_EQ(world.voice(id)->positioned, 1);
    EXPECT_EQ(world.voice(id)->pose.m[3][1], 4.0f);
    graph.world[1] = translated(7, 8, 9);
    world.update();
    EXPECT_EQ(world.voice(id)->pose.m[3][0], 7.0f);
    units->release(handle);
    // The node moves after the release: a world that still followed it would report 100 instead of
    // 7.
    graph.world[1] = translated(100, 100, 100);
    world.update();
    EXPECT_EQ(world.voice(id)->pose.m[3][0], 7.0f);
    EXPECT_EQ(world.voice(id)->positioned, 1);
}

TEST(SoundWorld, RefusesBadBlocksNamingThem) {
    audio::NullOutput out;
    SoundWorld world(nullptr, nullptr, false, &out);
    std::vector<u8> good = dc_mono(0.5f);
    // Copies the good block and overwrites the low bytes of value at one header offset, so each
    // case differs from a playable block in a single field.
    auto with = [&](u32 at_byte, u32 value, u32 bytes) {
        std::vector<u8> b = good;
        std::memcpy(b.data() + at_byte, &value, bytes);
        return b;
    };
    std::vector<u8> ogg = test::read_fixture("quarter_second.ogg");
    std::vector<u8> broken_ogg = content::write_wav_vorbis(ogg, 0);
    broken_ogg[64 + 100] ^= 0x40;  // fails the page checksum
    // The huge offset and size also catch sums that wrap in 32 bits: 0xFFFFFFF0 + 0x40 comes out
    // as 0x30, which would look as if it fitted.
    const std::vector<u8> cases[] = {
        std::vector<u8>(good.begin(), good.begin() + 40),  // shorter than the header
        with(0, 0xFFFFFFF0u, 4),                           // offset past the end
        with(4, 0xFFFFFFF0u, 4),                           // size past the end
        with(44, 2, 2),                                    // ADPCM tag
        with(46, 3, 2),                                    // three channels
        with(58, 24, 2),                                   // 24 bits
        broken_ogg,
    };
    for (const std::vector<u8>& c : cases)
        EXPECT_EQ(world.play(resource(c, "sounds/bad"), false, 0), 0u);
    EXPECT_EQ(world.play(SoundResource{nullptr, 0, "sounds/missing"}, false, 0), 0u);
    EXPECT_EQ(world.voice_count(), 0u);
}

// With true as the third argument the world has no device. Play then returns 0, and the other
// calls must simply return.
TEST(SoundWorld, WithoutDeviceNothingPlays) {
    SoundWorld world(nullptr, nullptr, true);
    std::vector<u8> wav = dc_mono(0.5f);
    EXPECT_EQ(world.device(), nullptr);
    EXPECT_EQ(world.play(resource(wav), false, 0), 0u);
    world.set_environment(resource(wav));
    world.update();
}

TEST(SoundWorld, StreamIsRefilledThenReapedWhenItEnds) {
    // The output runs at the fixture's own rate, so rendered frames and stream frames count the
    // same time.
    audio::NullOutput out(2, 44100);
    SoundWorld world(nullptr, nullptr, false, &out);
    std::vector<u8> wav = content::write_wav_vorbis(test::read_fixture("quarter_second.ogg"), 0);
    u32 id = world.play(resource(wav), false, 0);
    ASSERT_NE(id, 0u);
    u32 updates = 0;
    while (world.voice(id) && updates < 100) {
        world.update();
        out.render(2205);  // 0.05 s per frame
        ++updates;
    }
    EXPECT_EQ(world.voice(id), nullptr);
    // The stream holds 11025 frames, and 5 renders of 2205 use up exactly that, so an earlier end
    // would mean lost sound. The upper bound leaves a few updates for draining and removal.
    EXPECT_GE(updates, 5u);
    EXPECT_LT(updates, 12u);
    world.update();  // frees the stream record
}

// A stream whose first packet needs more decoder memory than the library
// reserves for it, played once and looping: it plays what decodes and ends,
// or plays on from its start, and the world goes on.
TEST(SoundWorld, DamagedStreamPlaysWhatDecodes) {
    audio::NullOutput out(2, 44100);
    SoundWorld world(nullptr, nullptr, false, &out);
    std::vector<u8> wav = content::write_wav_vorbis(test::read_vorbis_seed("residue_first_packet_mended"), 0);
    // Both ids are nonzero because the stream still opens; the damage shows only as it is decoded.
    const u32 once = world.play(resource(wav, "sounds/damaged"), false, 0);
    const u32 looping = world.play(resource(wav, "sounds/damaged"), true, 0);
    ASSERT_NE(once, 0u);
    ASSERT_NE(looping, 0u);
    // Both voices advance in this loop, so the looping one has to survive the point where the
    // other ends. The limit of 100 keeps a voice that never ends from hanging the test.
    for (u32 updates = 0; world.voice(once) && updates < 100; ++updates) {
        world.update();
        out.render(2205);
    }
    EXPECT_EQ(world.voice(once), nullptr);
    EXPECT_NE(world.voice(looping), nullptr);
}

// Sounds are matched by the address of their block: the sound of the other block plays on, while a
// memory sound and a stream are both stopped.
TEST(SoundWorld, UnloadingAPlayingBlockStopsItsSounds) {
    audio::NullOutput out;
    SoundWorld world(nullptr, nullptr, false, &out);
    std::vector<u8> wav = dc_mono(0.5f);
    std::vector<u8> other = dc_mono(0.25f);
    std::vector<u8> stream = content::write_wav_vorbis(test::read_fixture("quarter_second.ogg"), 0);
    world.play(resource(wav), true, 0);
    u32 keep = world.play(resource(other), true, 0);
    world.play(resource(stream), true, 0);
    world.update();
    // A second world plays the same block, and no stop is called on it directly, so its count of 0
    // below shows that the unload call reaches both worlds.
    SoundWorld second(nullptr, nullptr, false, &out);
    second.play(resource(wav), true, 0);
    bring_out_wav_resource(nullptr, wav.data());  // what unloading the block calls
    world.stop_resource(stream.data());
    EXPECT_EQ(world.voice_count(), 1u);
    EXPECT_NE(world.voice(keep), nullptr);
    EXPECT_EQ(second.voice_count(), 0u);
}

// Made without an output, and with no window system, the world's device mixes
// to a null output that uses audio up in real time as a device would: sounds
// end, streams drain and finished sounds are removed.
class SoundWorldWithoutOutput : public ::testing::Test {
protected:
    // Updates as a frame loop would, every 10 ms, until nothing plays or
    // limit updates have run.
    void update_until_silent(u32 limit) {
        for (u32 updates = 0; world.voice_count() > 0 && updates < limit; ++updates) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            world.update();
        }
    }
    SoundWorld world{nullptr, nullptr, false};
};

TEST_F(SoundWorldWithoutOutput, MemorySoundAndStreamEndAndAreRemoved) {
    ASSERT_NE(world.device(), nullptr);
    std::vector<u8> wav = dc_mono(0.5f, 4800);  // 0.1 s
    std::vector<u8> ogg = content::write_wav_vorbis(test::read_fixture("quarter_second.ogg"), 0);
    u32 memory = world.play(resource(wav), false, 0);
    u32 stream = world.play(resource(ogg), false, 0);
    // Both voices must still be there after this first update, so that their absence later means
    // they ended and not that they never started.
    world.update();
    EXPECT_NE(world.voice(memory), nullptr);
    EXPECT_NE(world.voice(stream), nullptr);
    update_until_silent(200);  // at least 2 s for 0.25 s of sound
    EXPECT_EQ(world.voice(memory), nullptr);
    EXPECT_EQ(world.voice(stream), nullptr);
}

// Each sound lasts 10 ms and ten more start about every 2 ms, so around fifty overlap. None may be
// refused, and all thousand voices must be gone at the end.
TEST_F(SoundWorldWithoutOutput, ThousandShortSoundsLeaveNoVoices) {
    std::vector<u8> wav = dc_mono(0.5f, 480);  // 10 ms
    for (int frame = 0; frame < 100; ++frame) {
        for (int i = 0; i < 10; ++i)
            ASSERT_NE(world.play(resource(wav), false, 0), 0u);
        world.update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    update_until_silent(100);
    EXPECT_EQ(world.voice_count(), 0u);
}

}  // namespace
}  // namespace torven
