#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sound_fixture.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

using test::translated;
using test::dc_mono;
using test::resource;

// One sound world on a null output of the given channel count, direct path only.
struct Mix {
    explicit Mix(u32 channels) : out(channels, 48000), world(nullptr, nullptr, false, &out) {
        environment = test::silent_environment();
        world.set_environment(resource(environment));
    }
    // The last frame after 2048 frames of mixing.
    std::vector<f32> steady(u32 id_to_check) {
        world.update();
        const std::vector<f32>& block = out.render(2048);
        return std::vector<f32>(block.end() - out.channels(), block.end());
    }
    audio::NullOutput out;
    SoundWorld world;
    std::vector<u8> environment;
};

TEST(AudioDevice, PositionedMonoPansAndFadesWithDistance) {
    struct Case {
        Matrix4x4 pose;
        f32 range;
        f32 gain;   // sqrt(l^2 + r^2) over the source's 0.5
        int louder; // +1 right, -1 left, 0 even
    };
    const Case cases[] = {
        {translated(10, 0, 0), 50, 0.8f, +1}, {translated(-10, 0, 0), 50, 0.8f, -1},
        {translated(0, 25, 0), 50, 0.5f, 0},  {translated(0, 50, 0), 50, 0.0f, 0},
        {translated(0, 70, 0), 50, 0.0f, 0},  {translated(0, 50, 0), 100, 0.5f, 0},
    };
    for (const Case& c : cases) {
        Mix mix(2);
        std::vector<u8> wav = dc_mono(0.5f);
        u32 id = mix.world.play(resource(wav), true, 0);
        mix.world.set_position(id, c.pose);
        mix.world.set_range(id, c.range);
        std::vector<f32> lr = mix.steady(id);
        f32 gain = std::sqrt(lr[0] * lr[0] + lr[1] * lr[1]) / 0.5f;
        EXPECT_NEAR(gain, c.gain, 0.01f) << c.pose.m[3][0] << "," << c.pose.m[3][1] << " range " << c.range;
        if (c.louder > 0) {
            EXPECT_GT(lr[1], lr[0] * 2);
        }
        if (c.louder < 0) {
            EXPECT_GT(lr[0], lr[1] * 2);
        }
    }
}

TEST(AudioDevice, UnpositionedStereoGoesLeftToLeftAndRightToRight) {
    Mix mix(2);
    std::vector<u8> wav = content::write_wav_float(2, 48000, std::vector<float>(9600, 0.0f), 0);
    for (u32 i = 0; i < 4800; ++i) {
        f32 l = 0.5f, r = -0.25f;
        std::memcpy(wav.data() + 64 + 8 * i, &l, 4);
        std::memcpy(wav.data() + 68 + 8 * i, &r, 4);
    }
    u32 id = mix.world.play(resource(wav), true, 0);
    mix.world.set_volume(id, 0.5f);
    std::vector<f32> lr = mix.steady(id);
    EXPECT_NEAR(lr[0], 0.25f, 1e-4f);
    EXPECT_NEAR(lr[1], -0.125f, 1e-4f);
}

TEST(AudioDevice, SixChannelFixedPanning) {
    {
        Mix mix(6);
        std::vector<u8> wav = dc_mono(0.5f);
        mix.world.play(resource(wav), true, 0);
        std::vector<f32> out = mix.steady(1);
        for (u32 c = 0; c < 6; ++c)
            EXPECT_NEAR(out[c], 0.5f, 1e-4f) << c;
    }
    {
        Mix mix(6);
        std::vector<u8> wav = content::write_wav_float(2, 48000, std::vector<float>(9600, 0.5f), 0);
        mix.world.play(resource(wav), true, 0);
        std::vector<f32> out = mix.steady(1);
        const f32 expected[6] = {0.5f, 0.5f, 0, 0, 0.4f, 0.4f};
        for (u32 c = 0; c < 6; ++c)
            EXPECT_NEAR(out[c], expected[c], 1e-4f) << c;
    }
}

TEST(AudioDevice, EnvironmentReverbTailGrowsWithDecay) {
    auto tail = [](f32 decay) {
        audio::NullOutput out(2, 48000);
        SoundWorld world(nullptr, nullptr, false, &out);
        content::SoundEnvironment e;
        e.decay_time = decay;
        std::vector<u8> env = content::write_sound_environment(e);
        world.set_environment(resource(env));
        std::vector<u8> wav = dc_mono(0.5f, 4800);
        world.play(resource(wav), false, 0);
        world.update();
        out.render(4800);
        world.update();  // the memory voice has ended and is reaped
        EXPECT_EQ(world.voice_count(), 0u);
        out.render(9600);
        f32 energy = 0;
        for (f32 s : out.render(4800))
            energy += s * s;
        return energy;
    };
    f32 short_tail = tail(0.5f);
    f32 long_tail = tail(5.0f);
    EXPECT_GT(short_tail, 0.0f);
    EXPECT_GT(long_tail, 2.0f * short_tail);
}

// A windowed run on a machine without a sound card: SDL's ALSA driver finds
// no device. ALSA's own error lines stay off standard error; the first sound
// world says so in one line of its own, and the worlds run on null outputs.
// (With a card the device opens and nothing is said.)
TEST(AudioDevice, WithoutASoundCardOneLineAndNothingFromAlsa) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);  // a window system without a display
    setenv("SDL_AUDIODRIVER", "alsa", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ::testing::internal::CaptureStderr();
    {
        SoundWorld first(nullptr, nullptr, false);
        SoundWorld second(nullptr, nullptr, false);
        EXPECT_NE(first.device(), nullptr);
        EXPECT_NE(second.device(), nullptr);
        first.update();
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    const std::string why = audio::SdlOutput::last_open_error();
    if (why.empty()) {
        EXPECT_EQ(said, "");
    } else {
        std::string line = "[sound] no audio output device (";
        EXPECT_EQ(said, line.append(why).append("): the game runs without sound\n"));
    }
}

}  // namespace
}  // namespace torven
