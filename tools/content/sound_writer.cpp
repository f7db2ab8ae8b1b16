#include "content/sound_writer.h"

#include <cstring>

#include "content/byte_writer.h"

namespace torven::content {

namespace {

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

template <class T>
void put_raw(std::vector<std::uint8_t>& out, T v) {
    std::uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    out.insert(out.end(), b, b + sizeof(T));
}

}  // namespace

std::vector<std::uint8_t> write_wav(const WavFormatFields& f, const std::vector<std::uint8_t>& samples,
                                    std::uint32_t group) {
    std::vector<std::uint8_t> out;
    put_u32(out, 64);
    put_u32(out, static_cast<std::uint32_t>(samples.size()));
    put_u32(out, group);
    out.resize(44, 0);
    const std::uint16_t block_align = static_cast<std::uint16_t>(f.channels * (f.bits_per_sample / 8));
    put_u16(out, f.format_tag);
    put_u16(out, f.channels);
    put_u32(out, f.sample_rate);
    put_u32(out, f.sample_rate * block_align);
    put_u16(out, block_align);
    put_u16(out, f.bits_per_sample);
    put_u16(out, 0);
    put_u16(out, 0);
    put_bytes(out, samples);
    return out;
}

std::vector<std::uint8_t> write_wav_pcm16(std::uint16_t channels, std::uint32_t rate,
                                          const std::vector<std::int16_t>& interleaved, std::uint32_t group) {
    std::vector<std::uint8_t> bytes(interleaved.size() * 2);
    std::memcpy(bytes.data(), interleaved.data(), bytes.size());
    return write_wav(WavFormatFields{1, channels, rate, 16}, bytes, group);
}

std::vector<std::uint8_t> write_wav_float(std::uint16_t channels, std::uint32_t rate,
                                          const std::vector<float>& interleaved, std::uint32_t group) {
    std::vector<std::uint8_t> bytes(interleaved.size() * 4);
    std::memcpy(bytes.data(), interleaved.data(), bytes.size());
    return write_wav(WavFormatFields{3, channels, rate, 32}, bytes, group);
}

std::vector<std::uint8_t> write_wav_vorbis(const std::vector<std::uint8_t>& ogg, std::uint32_t group) {
    WavFormatFields f{0x566F, 0, 0, 16};
    // The identification header follows the first page's 27 + segments bytes.
    if (ogg.size() >= 28 && ogg.size() >= 27u + ogg[26] + 16u) {
        const std::uint8_t* id = ogg.data() + 27 + ogg[26];
        f.channels = id[11];
        std::memcpy(&f.sample_rate, id + 12, 4);
    }
    return write_wav(f, ogg, group);
}

std::vector<std::uint8_t> write_sound_environment(const SoundEnvironment& e) {
    std::vector<std::uint8_t> out;
    put_raw(out, e.wet_dry_mix);
    put_raw(out, e.room);
    put_raw(out, e.room_hf);
    put_raw(out, e.room_rolloff_factor);
    put_raw(out, e.decay_time);
    put_raw(out, e.decay_hf_ratio);
    put_raw(out, e.reflections);
    put_raw(out, e.reflections_delay);
    put_raw(out, e.reverb);
    put_raw(out, e.reverb_delay);
    put_raw(out, e.diffusion);
    put_raw(out, e.density);
    put_raw(out, e.hf_reference);
    return out;
}

}  // namespace torven::content
