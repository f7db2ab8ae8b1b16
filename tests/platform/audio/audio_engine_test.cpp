/*
 * Tests the software mixer through its outputs, and the format check, reverb conversion and 3D
 * panning beside it. Most tests attach an engine to a NullOutput, give a voice one buffer, route
 * it with matrices, start it and look at the rendered block or the counters. Matrix destination 0
 * is the main output and destination 1 the reverb send, so a zero matrix on one of them isolates
 * the other. The engine is detached before either object goes out of scope. The last test runs
 * against SDL's dummy driver, which pulls by itself in real time.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/audio_output.h"
#include "audio/x3d_audio.h"

namespace torven::audio {
namespace {

// Interleaved 32-bit floats: for stereo at 48000 that is 8 bytes a frame and 384000 bytes a
// second.
WaveFormat float_format(u16 channels, u32 rate) {
    return WaveFormat{format_float, channels, rate, rate * channels * 4u, static_cast<u16>(channels * 4), 32, 0, 0};
}

TEST(AudioEngine, PlayableFormats) {
    struct Case {
        WaveFormat format;
        bool playable;
    };
    // The fields run tag, channels, rate, bytes per second, bytes per frame, bits. In the last row
    // 16-bit stereo needs 2 * 2 = 4 bytes a frame, but 2 are given.
    const Case cases[] = {
        {{1, 1, 44100, 88200, 2, 16, 0, 0}, true},
        {{1, 2, 22050, 22050 * 2, 2, 8, 0, 0}, true},
        {{3, 2, 48000, 384000, 8, 32, 0, 0}, true},
        {{1, 3, 44100, 0, 6, 16, 0, 0}, false},   // three channels
        {{1, 1, 44100, 0, 3, 24, 0, 0}, false},   // 24 bits
        {{2, 1, 44100, 0, 2, 16, 0, 0}, false},   // ADPCM
        {{1, 1, 0, 0, 2, 16, 0, 0}, false},       // no rate
        {{1, 2, 44100, 0, 2, 16, 0, 0}, false},   // block align short of the frame
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_playable(c.format), c.playable) << c.format.format_tag << "/" << c.format.channels;
}

TEST(AudioEngine, ResamplesLinearlyAndStopsAtTheEnd) {
    // A 24 kHz ramp on a 48 kHz output: every second output frame lies halfway.
    NullOutput out(1, 48000);
    Engine engine(1, 48000);
    out.attach(engine);
    std::vector<f32> ramp = {0.0f, 0.2f, 0.4f, 0.6f};
    SourceVoice* v = engine.create_source_voice(float_format(1, 24000));
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(v->submit(Buffer{end_of_stream, 16, reinterpret_cast<const u8*>(ramp.data()), 0}));
    const f32 one[1] = {1.0f};
    const f32 none[1] = {0.0f};
    v->set_output_matrix(0, 1, 1, one);
    // Keeps the reverb out, so that the block holds just the resampled ramp.
    v->set_output_matrix(1, 1, 1, none);
    v->start();
    const std::vector<f32>& block = out.render(10);
    // The read position moves half a source frame per output frame. Output 7 falls at 3.5, halfway
    // between the last sample, 0.6, and the silence behind it, hence 0.3.
    const f32 expected[] = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.3f, 0.0f, 0.0f};
    for (u32 i = 0; i < 10; ++i)
        EXPECT_NEAR(block[i], expected[i], 1e-5f) << i;
    // A buffer that has been played to its end leaves the queue without any call from the owner.
    EXPECT_EQ(v->buffers_queued(), 0u);
    out.detach(engine);
}

TEST(AudioEngine, MatrixRoutesAndLoopRepeats) {
    NullOutput out(2, 48000);
    Engine engine(2, 48000);
    out.attach(engine);
    std::vector<f32> frames = {0.5f, -0.25f};  // one stereo frame, looped
    SourceVoice* v = engine.create_source_voice(float_format(2, 48000));
    ASSERT_TRUE(v->submit(Buffer{end_of_stream, 8, reinterpret_cast<const u8*>(frames.data()), loop_infinite}));
    // Sends left to right and right to left. The matrix is symmetric, so the test does not depend
    // on whether rows are sources or destinations.
    const f32 swap[4] = {0, 1, 1, 0};
    const f32 none[2] = {0, 0};
    v->set_output_matrix(0, 2, 2, swap);
    v->set_output_matrix(1, 2, 1, none);
    v->start();
    const std::vector<f32>& block = out.render(64);
    // Samples are interleaved, so 62 and 63 are left and right of frame 31. The source has a
    // single frame, which means the loop has wrapped many times by then.
    EXPECT_NEAR(block[62], -0.25f, 1e-6f);
    EXPECT_NEAR(block[63], 0.5f, 1e-6f);
    // An endless loop does not use up its buffer.
    EXPECT_EQ(v->buffers_queued(), 1u);
    out.detach(engine);
}

// Plays a short burst into the reverb alone and returns the energy of a later stretch of output.
// Just the decay time changes between calls, so two results can be compared directly.
f32 tail_energy(f32 decay) {
    NullOutput out(2, 48000);
    Engine engine(2, 48000);
    out.attach(engine);
    I3dl2Reverb p{100, 0, 0, 0, decay, 1.0f, -10000, 0.0f, 0, 0.0f, 100, 100, 5000};
    engine.set_reverb(reverb_i3dl2_to_native(p));
    std::vector<f32> burst(4800, 0.5f);
    SourceVoice* v = engine.create_source_voice(float_format(1, 48000));
    v->submit(Buffer{end_of_stream, 4800 * 4, reinterpret_cast<const u8*>(burst.data()), 0});
    const f32 none[2] = {0, 0};
    const f32 send[1] = {1};
    // Mutes the direct path: what is heard comes from the reverb.
    v->set_output_matrix(0, 1, 2, none);
    v->set_output_matrix(1, 1, 1, send);
    v->start();
    out.render(4800);  // the burst
    out.render(12000);
    const std::vector<f32>& tail = out.render(4800);  // 0.35 s to 0.45 s after it ended
    f32 energy = 0;
    for (f32 s : tail)
        energy += s * s;
    out.detach(engine);
    return energy;
}

TEST(AudioEngine, ReverbTailOutlivesTheSourceAndGrowsWithDecay) {
    f32 short_tail = tail_energy(0.5f);
    f32 long_tail = tail_energy(4.0f);
    EXPECT_GT(short_tail, 0.0f);
    // A factor of four, not merely more, so that a tiny difference cannot pass.
    EXPECT_GT(long_tail, 4.0f * short_tail);
}

// The burst and its tail through the reverb after `silence` frames of
// nothing.
std::vector<f32> burst_after(u32 silence) {
    // A new engine for each call, so that no reverb state carries over from the previous one.
    NullOutput out(2, 48000);
    Engine engine(2, 48000);
    out.attach(engine);
    I3dl2Reverb p{100, 0, 0, 0, 1.0f, 1.0f, -10000, 0.0f, 0, 0.0f, 100, 100, 5000};
    engine.set_reverb(reverb_i3dl2_to_native(p));
    // The silence is rendered before the voice exists. The burst therefore starts at the first
    // sample returned, whatever the silence was, and results can be compared index by index.
    if (silence)
        out.render(silence);
    std::vector<f32> burst(480, 0.5f);
    SourceVoice* v = engine.create_source_voice(float_format(1, 48000));
    v->submit(Buffer{end_of_stream, 480 * 4, reinterpret_cast<const u8*>(burst.data()), 0});
    const f32 half[2] = {0.5f, 0.5f};
    const f32 send[1] = {1};
    v->set_output_matrix(0, 1, 2, half);
    v->set_output_matrix(1, 1, 1, send);
    v->start();
    // A copy, as render returns a reference and the tail is appended to this vector below.
    std::vector<f32> heard = out.render(480);
    const std::vector<f32>& tail = out.render(9600);
    heard.insert(heard.end(), tail.begin(), tail.end());
    out.detach(engine);
    return heard;
}

// A reverb that has held nothing for a while (any number of frames, whole
// delay lines or not) answers a sound exactly as a fresh one does.
TEST(AudioEngine, AReverbAfterSilenceAnswersASoundAsAFreshOne) {
    const std::vector<f32> fresh = burst_after(0);
    f32 energy = 0;
    for (f32 s : fresh)
        energy += s * s;
    // Without this check two results full of zeros would count as equal.
    ASSERT_GT(energy, 0.0f);
    for (u32 silence : {1u, 777u, 48000u}) {
        const std::vector<f32> later = burst_after(silence);
        ASSERT_EQ(later.size(), fresh.size());
        // Exact equality on purpose: even a tiny remainder left in a delay line, or a shifted read
        // position, fails here.
        for (size_t i = 0; i < fresh.size(); ++i)
            ASSERT_EQ(later[i], fresh[i]) << "after " << silence << " frames of silence, sample " << i;
    }
}

// Feeds in NaN, huge and negative values. NaN is the awkward one, because its comparisons are
// false and a simple clamp can let it through.
TEST(AudioEngine, I3dl2ConversionClampsEveryValue) {
    const f32 nan = std::nanf("");
    I3dl2Reverb p{nan, -20000, 500, nan, nan, 1e9f, 99999, -1.0f, -20000, nan, nan, nan, nan};
    NativeReverb n = reverb_i3dl2_to_native(p);
    for (f32 v : {n.wet, n.gain, n.early_gain, n.pre_delay, n.decay_time, n.hf_ratio, n.diffusion})
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_GE(n.decay_time, 0.1f);
    EXPECT_LE(n.pre_delay, 0.4f);
}

TEST(X3dAudio, PanAndDistanceCurve) {
    // Pairs of distance and gain, with the distance as a fraction of the emitter's scale of 50. At
    // 10 that is 0.2 and a gain of 0.8; at 80 it lies past the last point and keeps that point's
    // 0.
    const X3dCurvePoint volume[] = {{0, 1}, {1, 0}};
    const X3dListener listener{{0, 1, 0}, {0, 0, -1}, {0, 0, 0}};  // engine axes, z negated
    struct Case {
        Vector3 position;
        f32 gain;      // sqrt(l^2 + r^2)
        int louder;    // +1 right, -1 left, 0 equal
    };
    // The last row puts the emitter on the listener, where there is no direction: full gain, split
    // evenly.
    const Case cases[] = {
        {{10, 0, 0}, 0.8f, +1}, {{-10, 0, 0}, 0.8f, -1}, {{0, 25, 0}, 0.5f, 0},
        {{0, 50, 0}, 0.0f, 0},  {{0, 80, 0}, 0.0f, 0},   {{0, 0, 0}, 1.0f, 0},
    };
    for (const Case& c : cases) {
        X3dEmitter e{{0, 1, 0}, {0, 0, -1}, c.position, {volume, 2}, {nullptr, 0}, 50.0f};
        f32 m[2] = {};
        x3d_calculate(listener, e, x3d_calculate_default, 1, 2, m);
        // The gain is checked as the root of the summed squares, so it does not depend on how the
        // pan divides the sound between left, m[0], and right, m[1].
        EXPECT_NEAR(std::sqrt(m[0] * m[0] + m[1] * m[1]), c.gain, 1e-4f) << c.position.x << "," << c.position.y;
        if (c.louder > 0)
            EXPECT_GT(m[1], m[0] + 0.1f);
        else if (c.louder < 0)
            EXPECT_GT(m[0], m[1] + 0.1f);
        else
            EXPECT_NEAR(m[0], m[1], 1e-4f);
    }
}

TEST(NullOutput, AdvanceMixesTheElapsedTimeInWholePeriods) {
    NullOutput out(1, 48000);
    Engine engine(1, 48000);
    out.attach(engine);
    std::vector<f32> tenth(4800, 0.5f);
    SourceVoice* v = engine.create_source_voice(float_format(1, 48000));
    ASSERT_TRUE(v->submit(Buffer{end_of_stream, 4800 * 4, reinterpret_cast<const u8*>(tenth.data()), 0}));
    v->start();
    struct Step {
        f64 seconds;
        u64 frames_played;  // whole periods of 512 frames, the rest carried over
        u32 buffers_queued;
    };
    // The last step reaches 5120 although the buffer holds 4800 frames: the count goes up by whole
    // periods, including the one in which the sound ran out.
    const Step steps[] = {
        {0.05, 2048, 1},     // 2400 frames: 4 periods, 352 carried
        {0.05, 4608, 1},     // 2752: 5 periods, 192 carried
        {-1.0, 4608, 1},     // time never runs backwards
        {std::nan(""), 4608, 1},
        {0.01, 5120, 0},     // 672: the buffer is used up
    };
    for (const Step& s : steps) {
        out.advance(s.seconds);
        EXPECT_EQ(v->frames_played(), s.frames_played) << s.seconds;
        EXPECT_EQ(v->buffers_queued(), s.buffers_queued) << s.seconds;
    }
    out.detach(engine);
}

// One second is 48000 / 512 = 93.75 periods, so 93 whole ones, 47616 frames, are mixed. The buffer
// loops for ever, so the count is not cut short by the sound ending.
TEST(NullOutput, AdvanceMixesAtMostOneSecondAtATime) {
    NullOutput out(2, 48000);
    Engine engine(2, 48000);
    out.attach(engine);
    std::vector<f32> frame = {0.5f};
    SourceVoice* v = engine.create_source_voice(float_format(1, 48000));
    ASSERT_TRUE(v->submit(Buffer{end_of_stream, 4, reinterpret_cast<const u8*>(frame.data()), loop_infinite}));
    v->start();
    out.advance(3600.0);  // a stalled hour
    EXPECT_LE(v->frames_played(), 48000u);
    EXPECT_GT(v->frames_played(), 47000u);
    out.detach(engine);
}

TEST(SdlOutput, DummyDriverPullsInRealTimeAndPlaysTheMainThreadsTone) {
    // SDL reads this variable when its audio starts, so it has to be set before the first acquire.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    SdlOutput* out = SdlOutput::acquire();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(SdlOutput::acquire(), out);  // shared, counted
    // Gives back the second acquire. The first one still holds the output for the rest of the
    // test.
    SdlOutput::release(out);
    Engine engine(out->channels(), out->sample_rate());
    out->attach(engine);
    // 480 samples hold ten whole cycles of 48, so the loop joins without a click.
    std::vector<f32> tone(480);
    for (u32 i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin(2.0f * 3.14159265f * i / 48.0f);
    SourceVoice* v = engine.create_source_voice(float_format(1, 48000));
    v->submit(Buffer{end_of_stream, 480 * 4, reinterpret_cast<const u8*>(tone.data()), loop_infinite});
    std::vector<f32> all(out->channels(), 1.0f);
    v->set_output_matrix(0, 1, out->channels(), all.data());
    v->start();
    // The device may already have been pulling since acquire, so the count is taken as a
    // difference.
    const u64 before = out->frames_pulled();
    struct timespec second{1, 0};
    nanosleep(&second, nullptr);
    const u64 pulled = out->frames_pulled() - before;
    // The limits are wide, 60 to 140 percent of a second, because the pulling depends on how the
    // machine schedules its threads.
    EXPECT_GT(pulled, out->sample_rate() * 6 / 10);
    EXPECT_LT(pulled, out->sample_rate() * 14 / 10);
    // The tone's peak is 0.5, so half of that shows the sound reached the output.
    EXPECT_GT(out->peak(), 0.25f);
    // Detached before the release, so that the output stops pulling from an engine about to go out
    // of scope.
    out->detach(engine);
    SdlOutput::release(out);
    // Quitting SDL's audio would wait for its lowest-priority thread, which
    // a busy machine may starve for minutes: it stays up.
    EXPECT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

}  // namespace
}  // namespace torven::audio
