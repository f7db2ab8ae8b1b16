/*
 * Builds the two kinds of sound block as flat byte vectors. The wav paths all end in write_wav,
 * which lays down the 64-byte header: the PCM and float writers turn their samples into bytes, the
 * Vorbis writer first looks up channels and rate in the stream, and encode_wav_source either hands
 * over to the Vorbis writer or walks RIFF chunks until it has a format and then data.
 * write_sound_environment stands apart and appends its fields with no header. No state survives a
 * call.
 */
#include "content/sound_writer.h"

#include <cstring>

#include "content/byte_writer.h"

namespace torven::content {

namespace {

// The low byte goes first whatever the host's order: 0x566F is stored as 6F 56.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Copies the value's bytes in host order; T, deduced from the argument, sets how many.
template <class T>
void put_raw(std::vector<std::uint8_t>& out, T v) {
    put_bytes(out, &v, sizeof(T));
}

}  // namespace

std::vector<std::uint8_t> write_wav(const WavFormatFields& f, const std::vector<std::uint8_t>& samples,
                                    std::uint32_t group) {
    std::vector<std::uint8_t> out;
    put_u32(out, 64);
    put_u32(out, static_cast<std::uint32_t>(samples.size()));
    put_u32(out, group);
    // Zero-fills from byte 12 to 44, so the format's 20 bytes end exactly at 64, the offset
    // written first.
    out.resize(44, 0);
    // Bytes per frame: 2 channels of 16 bits give 2 * (16 / 8) = 4, and at 44100 Hz the byte rate
    // below is 176400.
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
        // Channels follow the packet type (1 byte), "vorbis" (6) and the version (4); the rate is
        // next.
        f.channels = id[11];
        std::memcpy(&f.sample_rate, id + 12, 4);
    }
    return write_wav(f, ogg, group);
}

bool encode_wav_source(const std::string& file, std::vector<std::uint8_t>& out, std::string* why) {
    // Lets a refusal be one return statement; why may be null, and out is left untouched.
    auto fail = [&](const char* text) {
        if (why)
            *why = text;
        return false;
    };
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
    // Does no range check: the caller must know that 4 bytes exist at this offset.
    auto u32_at = [&](size_t at) {
        std::uint32_t v;
        std::memcpy(&v, bytes + at, 4);
        return v;
    };
    auto u16_at = [&](size_t at) {
        std::uint16_t v;
        std::memcpy(&v, bytes + at, 2);
        return v;
    };
    if (file.size() >= 4 && file.compare(0, 4, "OggS") == 0) {
        out = write_wav_vorbis(std::vector<std::uint8_t>(bytes, bytes + file.size()), 0);
        return true;
    }
    if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "WAVE") != 0)
        return fail("neither a RIFF WAVE file nor an Ogg stream");
    bool have_format = false;
    WavFormatFields format;
    // A chunk's pad byte may be missing at the end of the file, so `at` can
    // step one past it: compare before subtracting.
    for (size_t at = 12; at <= file.size() && file.size() - at >= 8;) {
        // The loop condition guarantees the 8 header bytes, so the subtraction in the next test
        // cannot wrap.
        const std::uint32_t size = u32_at(at + 4);
        if (size > file.size() - at - 8)
            return fail("a chunk runs past the end of the file");
        if (file.compare(at, 4, "fmt ") == 0) {
            if (size < 16)
                return fail("fmt chunk shorter than 16 bytes");
            format.format_tag = u16_at(at + 8);
            format.channels = u16_at(at + 10);
            format.sample_rate = u32_at(at + 12);
            // The byte rate and block align at 16 to 21 are passed over, since write_wav derives
            // them again.
            format.bits_per_sample = u16_at(at + 22);
            if (format.channels == 0)
                return fail("the fmt chunk gives 0 channels");
            have_format = true;
        } else if (file.compare(at, 4, "data") == 0) {
            if (!have_format)
                return fail("data chunk before the fmt chunk");
            // The first data chunk ends the walk, using the latest fmt chunk before it.
            out = write_wav(format, std::vector<std::uint8_t>(bytes + at + 8, bytes + at + 8 + size), 0);
            return true;
        }
        // Chunks start on even offsets: a 3-byte chunk at 12 is followed by one at 24, not 23.
        at += 8 + size + (size & 1);
    }
    return fail("no data chunk");
}

std::vector<std::uint8_t> write_sound_environment(const SoundEnvironment& e) {
    std::vector<std::uint8_t> out;
    // Each field is 4 bytes, float or integer as declared, so the block is 52 bytes and the order
    // of these calls is its layout.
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
