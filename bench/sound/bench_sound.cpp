// Mixing positioned mono voices with the reverb on the null output, against
// OpenAL Soft rendering the same sources through a loopback device (linear
// resampler, no HRTF, linear distance clamped at the range, one EFX reverb),
// and the real-time factor; Vorbis decoding per 0.1 s chunk against
// stb_vorbis decoding the same stream straight.
#define STB_VORBIS_HEADER_ONLY  // the implementation is in the sound library
#include <stb/stb_vorbis.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "content/sound_writer.h"
#include "foundation/memory/memory.h"
#include "../goal_lines.h"
#include "sound/sound_world.h"
#include "sound/vorbis_decoder.h"

#if VANTOR_HAVE_OPENAL
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx.h>
#endif

namespace {

using namespace torven;

// Renders the same looping noise voices through SoundWorld and, where it is available, OpenAL
// Soft, and decodes one Vorbis file through the engine's decoder and through plain stb_vorbis.
// noise_second() and voice_position() feed both mixers, so they work on equal samples and places.
// main registers the mixing runs once per voice count, lets the reporter keep the times, then
// looks them up by name to print the goals.
constexpr u32 out_rate = 48000;
constexpr u32 block_frames = 480;  // 10 ms per world update
// Beyond the farthest voice, which voice_position puts about 41 away, so every voice stays within
// range.
constexpr f32 range = 50.0f;

// Sound mixed per iteration. With 480-frame blocks at 48000 Hz, 2 seconds are 200 blocks and 10
// seconds are 1000.
u32 mixed_seconds() { return bench::full_run() ? 10 : 2; }

// A fixed-seed generator whose 32-bit product wraps by design, so each call returns the same
// samples. Fourteen bits less 0x2000 give -8192 to 8191, a quarter of full scale, which leaves
// headroom when many voices add up.
std::vector<i16> noise_second() {
    std::vector<i16> s(44100);
    u32 x = 12345;
    for (i16& v : s) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<i16>((x >> 16) & 0x3FFF) - 0x2000;
    }
    return s;
}

// Turns 0.7 radians per voice while the distance runs from 2 to 41 and starts again every 40
// voices. Voice 0 is at (2, 0, 0.5); voice 40 has the same distance but another angle.
Vector3 voice_position(u32 i) {
    f32 a = 0.7f * i;
    f32 d = 2.0f + static_cast<f32>(i % 40);
    return {d * std::cos(a), d * std::sin(a), 0.5f};
}

void BM_Mix(benchmark::State& state, u32 voices) {
    std::vector<u8> wav = content::write_wav_pcm16(1, 44100, noise_second(), 0);
    // The world is given pointers to this output and to the wav bytes, so both are declared before
    // it and outlive it.
    audio::NullOutput out(2, out_rate);
    SoundWorld world(nullptr, nullptr, false, &out);
    for (u32 i = 0; i < voices; ++i) {
        u32 id = world.play(SoundResource{wav.data(), static_cast<u32>(wav.size()), "noise"}, true, 0);
        Matrix4x4 pose = matrix4x4_identity();
        Vector3 p = voice_position(i);
        pose.m[3][0] = p.x;
        pose.m[3][1] = p.y;
        pose.m[3][2] = p.z;
        world.set_position(id, pose);
        world.set_range(id, range);
    }
    const u32 blocks = mixed_seconds() * out_rate / block_frames;
    for (auto _ : state) {
        for (u32 b = 0; b < blocks; ++b) {
            // One update per rendered block, so the cost of the world's own bookkeeping is part of
            // the measured time.
            world.update();
            benchmark::DoNotOptimize(out.render(block_frames).data());
        }
    }
    // The rate flag divides the seconds mixed by the time measured: 2 seconds mixed in 0.04 gives
    // 50.
    state.counters["realtime_factor"] = benchmark::Counter(mixed_seconds() * static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate);
}

#if VANTOR_HAVE_OPENAL
void BM_OpenAlMix(benchmark::State& state, u32 voices) {
    ALCdevice* device = alcLoopbackOpenDeviceSOFT(nullptr);
    if (!device) {
        state.SkipWithError("no OpenAL loopback device");
        return;
    }
    // Key and value pairs closed by a zero. Stereo float output has to match the block buffer
    // below, and 256 mono sources cover the largest run of 128 voices.
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY, static_cast<ALCint>(out_rate), ALC_HRTF_SOFT, ALC_FALSE,
                                 ALC_MONO_SOURCES, 256, 0};
    ALCcontext* context = alcCreateContext(device, attributes);
    alcMakeContextCurrent(context);
    alDistanceModel(AL_LINEAR_DISTANCE_CLAMPED);
    ALint linear = 1;
    ALint resamplers = alGetInteger(AL_NUM_RESAMPLERS_SOFT);
    // Resampler indices depend on the library build, so the index is found by name; 1 remains if
    // no name contains "Linear".
    for (ALint i = 0; i < resamplers; ++i)
        if (std::string(alGetStringiSOFT(AL_RESAMPLER_NAME_SOFT, i)).find("Linear") != std::string::npos)
            linear = i;
    std::vector<i16> samples = noise_second();
    ALuint buffer;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, samples.data(), static_cast<ALsizei>(samples.size() * 2), 44100);
    ALuint effect, slot;
    alGenEffects(1, &effect);
    // The type comes first, because an effect without one has no decay time to set. The slot takes
    // over the effect's values when it is attached, so later changes to the effect would not reach
    // it.
    alEffecti(effect, AL_EFFECT_TYPE, AL_EFFECT_REVERB);
    alEffectf(effect, AL_REVERB_DECAY_TIME, 2.91f);
    alGenAuxiliaryEffectSlots(1, &slot);
    alAuxiliaryEffectSloti(slot, AL_EFFECTSLOT_EFFECT, static_cast<ALint>(effect));
    std::vector<ALuint> sources(voices);
    alGenSources(static_cast<ALsizei>(voices), sources.data());
    for (u32 i = 0; i < voices; ++i) {
        Vector3 p = voice_position(i);
        alSourcei(sources[i], AL_BUFFER, static_cast<ALint>(buffer));
        alSourcei(sources[i], AL_LOOPING, AL_TRUE);
        alSourcei(sources[i], AL_SOURCE_RESAMPLER_SOFT, linear);
        // With a reference distance of 0 and a maximum of 50 the gain falls as 1 - d / 50: 0.96 at
        // distance 2 and 0.18 at 41.
        alSourcef(sources[i], AL_REFERENCE_DISTANCE, 0.0f);
        alSourcef(sources[i], AL_MAX_DISTANCE, range);
        // Converts from z up to OpenAL's y up with -z ahead: (0, 5, 0.5) becomes (0, 0.5, -5).
        alSource3f(sources[i], AL_POSITION, p.x, p.z, -p.y);
        // Feeds the source into the reverb slot through send 0, unfiltered; without it only the
        // dry sound would be mixed.
        alSource3i(sources[i], AL_AUXILIARY_SEND_FILTER, static_cast<ALint>(slot), 0, AL_FILTER_NULL);
        alSourcePlay(sources[i]);
    }
    std::vector<f32> block(block_frames * 2);
    const u32 blocks = mixed_seconds() * out_rate / block_frames;
    for (auto _ : state) {
        for (u32 b = 0; b < blocks; ++b) {
            alcRenderSamplesSOFT(device, block.data(), block_frames);
            benchmark::DoNotOptimize(block.data());
        }
    }
    // Sources go first, since a slot or buffer still used by one cannot be deleted. The context is
    // released before it is destroyed, and the device closes last.
    alDeleteSources(static_cast<ALsizei>(voices), sources.data());
    alDeleteAuxiliaryEffectSlots(1, &slot);
    alDeleteEffects(1, &effect);
    alDeleteBuffers(1, &buffer);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
}
#endif

std::vector<u8> fixture() {
    std::ifstream in(std::string(SOUND_FIXTURES) + "/quarter_second.ogg", std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Chunks per iteration: the looping fixture decoded 0.1 s at a time.
constexpr u32 chunks = 50;

// The decoder works from a pointer into ogg and carries its position from one iteration to the
// next.
void BM_VorbisChunks(benchmark::State& state) {
    std::vector<u8> ogg = fixture();
    VorbisPingPongDecoder decoder(ogg.data(), static_cast<u32>(ogg.size()), 0.1f, true, default_allocator());
    for (auto _ : state)
        for (u32 i = 0; i < chunks; ++i)
            benchmark::DoNotOptimize(decoder.next_buffer());
}
BENCHMARK(BM_VorbisChunks)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_StbVorbisStraight(benchmark::State& state) {
    std::vector<u8> ogg = fixture();
    int error = 0;
    // stb_vorbis reads from ogg without copying it, so the bytes must stay until the stream is
    // closed.
    stb_vorbis* v = stb_vorbis_open_memory(ogg.data(), static_cast<int>(ogg.size()), &error, nullptr);
    std::vector<short> pcm(4410 * 2);
    for (auto _ : state) {
        for (u32 i = 0; i < chunks; ++i) {
            // The size passed counts shorts, 8820, while the result counts frames per channel, at
            // most 4410.
            int n = stb_vorbis_get_samples_short_interleaved(v, 2, pcm.data(), static_cast<int>(pcm.size()));
            // Zero means the end of the stream. A stream of 11025 frames would give 4410, 4410 and
            // 2205, then 0, and start over within the same chunk.
            if (n == 0) {
                stb_vorbis_seek_start(v);
                n = stb_vorbis_get_samples_short_interleaved(v, 2, pcm.data(), static_cast<int>(pcm.size()));
            }
            benchmark::DoNotOptimize(n);
        }
    }
    stb_vorbis_close(v);
}
BENCHMARK(BM_StbVorbisStraight)->Unit(benchmark::kMicrosecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    torven::memory_init();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    for (u32 voices : {16u, 64u, 128u}) {
        const std::string arg = std::string("/").append(std::to_string(voices));
        // The name, such as BM_Mix/64, must be spelled as in the lookups after the run.
        benchmark::RegisterBenchmark(("BM_Mix" + arg).c_str(), BM_Mix, voices)->Unit(benchmark::kMillisecond);
#if VANTOR_HAVE_OPENAL
        benchmark::RegisterBenchmark(("BM_OpenAlMix" + arg).c_str(), BM_OpenAlMix, voices)
            ->Unit(benchmark::kMillisecond);
#endif
    }
    bench::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int voices : {16, 64, 128}) {
        const std::string arg = std::string("/").append(std::to_string(voices));
        // The median is taken as nanoseconds: 40,000,000 becomes 0.04 s, a factor of 50 for 2
        // seconds mixed. Without a result -1 is passed on.
        double ours = reporter.median("BM_Mix" + arg);
        double seconds = ours > 0 ? ours * 1e-9 : -1;
        bench::print_goal("mixing " + std::to_string(voices) + " positioned voices with reverb, real-time factor",
                          seconds > 0 ? mixed_seconds() / seconds : -1, 1.0, false);
#if VANTOR_HAVE_OPENAL
        double theirs = reporter.median("BM_OpenAlMix" + arg);
        bench::print_goal("mixing " + std::to_string(voices) + " positioned voices with reverb vs OpenAL Soft loopback",
                          theirs > 0 ? ours / theirs : -1, 1.5);
#else
        std::printf("note: OpenAL Soft not installed; the mixing baseline for %d voices is skipped\n", voices);
#endif
    }
    // Processor time over five runs each: the two differ only by the chunk
    // header and the arena, well inside the machine's noise otherwise.
    double chunk = reporter.median_cpu("BM_VorbisChunks");
    double straight = reporter.median_cpu("BM_StbVorbisStraight");
    bench::print_goal("Vorbis 0.1 s stereo chunk decode vs stb_vorbis straight", straight > 0 ? chunk / straight : -1,
                      1.1);
    benchmark::Shutdown();
    torven::memory_shutdown();
    return 0;
}
