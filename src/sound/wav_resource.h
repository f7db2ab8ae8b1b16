#pragma once
// The "wav" and "sound_environment" blocks as the sound world reads them.
//
// A "wav" block: u32 offset of the samples, u32 size of the samples, u32
// default mixer group, bytes 12-43 unused here, the 20-byte wave format at 44.
// Format tag 0x566F marks Ogg Vorbis data; tags 1 (8/16-bit PCM) and 3
// (float) with 1-2 channels play from memory. Everything else is refused.
//
//   WavHeader h; const char* why = read_wav_header(block, size, h);  // null: fine

#include "audio/audio_engine.h"
#include "foundation/core/types.h"

namespace torven {

constexpr u16 wav_format_vorbis = 0x566F;
constexpr u32 wav_format_offset = 44;
constexpr u32 wav_header_size = 64;
constexpr u32 sound_environment_size = 52;

// A loaded raw block and the name used in error messages.
struct SoundResource {
    const void* data;
    u32 size;
    const char* name;
};

struct WavHeader {
    u32 data_offset;
    u32 data_size;
    u32 group;
    audio::WaveFormat format;
};

// Reads and checks the header: the block holds at least 64 bytes, the sample
// range lies inside it, and the format is Vorbis or playable from memory.
// Returns null when fine, otherwise why the block is refused.
const char* read_wav_header(const void* block, u32 size, WavHeader& out);

// The reverb parameters of a "sound_environment" block; false when short.
bool read_sound_environment(const void* block, u32 size, audio::I3dl2Reverb& out);

}  // namespace torven
