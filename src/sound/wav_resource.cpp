/*
 * Copies sound blocks into plain structs and checks them in dependency order: presence and length
 * first, then the sample range, then the format, with the first failure returned as text.
 */
#include "sound/wav_resource.h"

#include <cstring>

namespace torven {

const char* read_wav_header(const void* block, u32 size, WavHeader& out) {
    if (!block)
        return "not loaded";
    if (size < wav_header_size)
        return "block shorter than its 64-byte header";
    const auto* bytes = static_cast<const u8*>(block);
    std::memcpy(&out.data_offset, bytes, 4);
    std::memcpy(&out.data_size, bytes + 4, 4);
    std::memcpy(&out.group, bytes + 8, 4);
    std::memcpy(&out.format, bytes + wav_format_offset, sizeof(audio::WaveFormat));
    // data_offset is tested first so that the subtraction cannot wrap: with size 100 and offset
    // 80, data_size may be at most 20. Testing the sum of the two instead could overflow.
    if (out.data_offset > size || out.data_size > size - out.data_offset)
        return "sample range outside the block";
    if (out.data_size == 0)
        return "no sample data";
    // Vorbis leaves before the channel, bit-depth and block-align checks, so those fields are
    // unchecked for it.
    if (out.format.format_tag == wav_format_vorbis)
        return nullptr;
    if (out.format.format_tag != audio::format_pcm && out.format.format_tag != audio::format_float)
        return "format tag is neither PCM (1), float (3) nor Vorbis";
    if (out.format.channels < 1 || out.format.channels > 2)
        return "only 1 or 2 channels play";
    if (!audio::is_playable(out.format))
        return "unplayable sample format (bits, rate or block align)";
    if (out.data_size < out.format.block_align)
        return "sample data shorter than one frame";
    return nullptr;
}

bool read_sound_environment(const void* block, u32 size, audio::I3dl2Reverb& out) {
    if (!block || size < sound_environment_size)
        return false;
    std::memcpy(&out, block, sizeof(out));
    return true;
}

}  // namespace torven
