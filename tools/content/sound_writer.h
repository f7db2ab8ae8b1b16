#pragma once
// Writes "wav" blocks (PCM, float or an Ogg Vorbis stream) and
// "sound_environment" blocks as the sound world reads them.
//
// A "wav" block: u32 offset of the samples (64), u32 their size, u32 default
// mixer group, 32 zero bytes, the 20-byte wave format at 44, samples at 64.
// Vorbis blocks carry tag 0x566F and the stream's channels and rate.
//
//   std::vector<std::uint8_t> wav = write_wav_pcm16(1, 44100, samples, 0);

#include <cstdint>
#include <string>
#include <vector>

namespace torven::content {

struct WavFormatFields {
    std::uint16_t format_tag = 1;
    std::uint16_t channels = 1;
    std::uint32_t sample_rate = 44100;
    std::uint16_t bits_per_sample = 16;
};

// Any format fields and sample bytes, written as they are.
std::vector<std::uint8_t> write_wav(const WavFormatFields& format, const std::vector<std::uint8_t>& samples,
                                    std::uint32_t group);
std::vector<std::uint8_t> write_wav_pcm16(std::uint16_t channels, std::uint32_t rate,
                                          const std::vector<std::int16_t>& interleaved, std::uint32_t group);
std::vector<std::uint8_t> write_wav_float(std::uint16_t channels, std::uint32_t rate,
                                          const std::vector<float>& interleaved, std::uint32_t group);
// ogg: a complete Ogg Vorbis stream; channels and rate are read from it
// (0 when it has no identification header).
std::vector<std::uint8_t> write_wav_vorbis(const std::vector<std::uint8_t>& ogg, std::uint32_t group);

// The 13 I3DL2 values in their stored order.
struct SoundEnvironment {
    float wet_dry_mix = 100;
    std::int32_t room = -1000;
    std::int32_t room_hf = 0;
    float room_rolloff_factor = 0;
    float decay_time = 2.91f;
    float decay_hf_ratio = 1.30f;
    std::int32_t reflections = -602;
    float reflections_delay = 0.015f;
    std::int32_t reverb = -302;
    float reverb_delay = 0.022f;
    float diffusion = 100;
    float density = 100;
    float hf_reference = 5000;
};
std::vector<std::uint8_t> write_sound_environment(const SoundEnvironment& environment);

// A source file as a "wav" block: a RIFF WAVE file (its fmt and data chunks;
// format tags 1 and 3 as they are) or an Ogg Vorbis stream ("OggS"). False,
// with why, for anything else or a chunk that runs past the file.
bool encode_wav_source(const std::string& file, std::vector<std::uint8_t>& out, std::string* why);

}  // namespace torven::content
