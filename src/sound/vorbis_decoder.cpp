#include "sound/vorbis_decoder.h"

#include <stb/stb_vorbis.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/core/array.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/temp_allocator.h"
#include "sound/wav_resource.h"

namespace torven {

namespace {

constexpr u32 first_arena_bytes = 192 * 1024;
constexpr u32 largest_arena_bytes = 16 * 1024 * 1024;

u32 ogg_crc_table[256];

void make_crc_table() {
    if (ogg_crc_table[1] != 0)
        return;
    for (u32 i = 0; i < 256; ++i) {
        u32 r = i << 24;
        for (int k = 0; k < 8; ++k)
            r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
        ogg_crc_table[i] = r;
    }
}

u32 read_u32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

// The library checks when it reads the headers that its arena keeps the
// temporary memory of a packet, but counts a residue that interleaves the
// channels (type 2) at half its length; short of memory in a packet it writes
// through a null pointer. This checks for the most any residue takes: a row
// per channel of one classification pointer per sample of the long block
// (more than the inverse transform's half block of floats).
bool leaves_packet_memory(const stb_vorbis& vorbis) {
    const i64 pointer = static_cast<i64>(sizeof(void*));
    const i64 needed = (i64{vorbis.channels} * (pointer + i64{vorbis.blocksize_1} * pointer) + 7) & ~i64{7};
    return i64{vorbis.temp_offset} - i64{vorbis.setup_offset} >= needed;
}

// stb_vorbis_open_memory in its own steps: the library decodes the first
// packet while it opens a stream, so the arena's room for a packet is checked
// between reading the headers and that packet. Null with why (a library
// error code; VORBIS_outofmem when the arena is too small).
stb_vorbis* open_vorbis(const u8* data, u32 size, const stb_vorbis_alloc& alloc, int& why) {
    stb_vorbis headers;
    vorbis_init(&headers, &alloc);
    headers.stream = const_cast<u8*>(data);
    headers.stream_start = headers.stream;
    headers.stream_end = headers.stream + size;
    headers.stream_len = size;
    headers.push_mode = FALSE;
    if (!start_decoder(&headers)) {
        why = headers.error;
        vorbis_deinit(&headers);
        return nullptr;
    }
    stb_vorbis* vorbis = vorbis_alloc(&headers);
    if (!vorbis) {
        why = VORBIS_outofmem;
        vorbis_deinit(&headers);
        return nullptr;
    }
    *vorbis = headers;
    if (!leaves_packet_memory(*vorbis)) {
        why = VORBIS_outofmem;
        stb_vorbis_close(vorbis);
        return nullptr;
    }
    vorbis_pump_first_frame(vorbis);
    why = VORBIS__no_error;
    return vorbis;
}

// A decoded sample, nominally -1..1, as a 16-bit one rounded to nearest.
// Damaged streams decode to any float: beyond the range it is clamped, and
// NaN is silence.
i16 to_pcm16(f32 sample) {
    const f32 scaled = sample * 32768.0f;
    if (std::isnan(scaled))
        return 0;
    return static_cast<i16>(std::nearbyint(std::clamp(scaled, -32768.0f, 32767.0f)));
}

// Decodes up to frames interleaved frames as 16-bit samples; returns how
// many came. Decoding goes through floats in steps of a small buffer: the
// library's own conversion to 16 bits overflows on out-of-range samples.
u32 decode_pcm16(stb_vorbis* vorbis, u32 channels, i16* out, u32 frames) {
    constexpr u32 step_samples = 1024;
    f32 step[step_samples];
    u32 done = 0;
    while (done < frames) {
        const u32 wanted = std::min(frames - done, step_samples / channels);
        const int got = stb_vorbis_get_samples_float_interleaved(vorbis, static_cast<int>(channels), step,
                                                                 static_cast<int>(wanted * channels));
        if (got <= 0)
            break;
        for (u32 i = 0; i < static_cast<u32>(got) * channels; ++i)
            out[static_cast<size_t>(done) * channels + i] = to_pcm16(step[i]);
        done += static_cast<u32>(got);
    }
    return done;
}

}  // namespace

u32 ogg_page_crc(const u8* page, u32 length) {
    make_crc_table();
    u32 crc = 0;
    for (u32 i = 0; i < length; ++i) {
        u8 b = (i >= 22 && i < 26) ? 0 : page[i];
        crc = (crc << 8) ^ ogg_crc_table[((crc >> 24) & 0xFF) ^ b];
    }
    return crc;
}

namespace {

// Checks the comment header (the second packet) and returns the decoder
// memory its vendor string and comments take; ~0u when it is malformed.
u32 comment_header_memory(const Array<u8>& packet) {
    const u32 n = packet.size();
    if (n < 7 + 4 + 4 || packet[0] != 3 || std::memcmp(packet.data() + 1, "vorbis", 6) != 0)
        return ~0u;
    u32 at = 7;
    const u32 vendor = read_u32(packet.data() + at);
    at += 4;
    if (vendor > n - at || n - at - vendor < 4)
        return ~0u;
    at += vendor;
    const u32 count = read_u32(packet.data() + at);
    at += 4;
    if (count > (n - at) / 4)
        return ~0u;
    u64 memory = u64{vendor} + 1 + 8 + u64{count} * 8 + 8;
    for (u32 i = 0; i < count; ++i) {
        if (n - at < 4)
            return ~0u;
        const u32 length = read_u32(packet.data() + at);
        at += 4;
        if (length > n - at)
            return ~0u;
        at += length;
        memory += u64{length} + 1 + 8;
    }
    return memory < 0x40000000u ? static_cast<u32>(memory) : ~0u;
}

// Reads the setup header's bits, least significant first; past the end
// every read fails.
struct BitReader {
    const u8* data;
    u32 size;
    u64 bit = 0;
    bool failed = false;
    u32 read(u32 count) {
        u32 value = 0;
        for (u32 i = 0; i < count; ++i) {
            if (bit >= u64{size} * 8) {
                failed = true;
                return 0;
            }
            value |= static_cast<u32>((data[bit / 8] >> (bit % 8)) & 1u) << i;
            ++bit;
        }
        return value;
    }
};

u32 bits_for(u32 n) {
    u32 bits = 0;
    while (n) {
        ++bits;
        n >>= 1;
    }
    return bits;
}

// The setup header's codebooks as the decoder will read them: every one
// needs entries and dimensions, and a lattice (lookup type 1) whose size the
// decoder's float arithmetic can hold. The decoder converts out-of-range
// floats to integers otherwise.
bool codebooks_valid(const Array<u8>& packet) {
    if (packet.size() < 8 || packet[0] != 5 || std::memcmp(packet.data() + 1, "vorbis", 6) != 0)
        return false;
    BitReader bits{packet.data() + 7, packet.size() - 7};
    const u32 count = bits.read(8) + 1;
    for (u32 c = 0; c < count && !bits.failed; ++c) {
        if (bits.read(24) != 0x564342)
            return false;
        const u32 dimensions = bits.read(16);
        const u32 entries = bits.read(24);
        if (dimensions == 0 || entries == 0)
            return false;
        if (bits.read(1)) {  // ordered lengths
            u32 length = bits.read(5) + 1;
            for (u32 current = 0; current < entries && !bits.failed; ++length) {
                const u32 number = bits.read(bits_for(entries - current));
                if (length >= 32 || number > entries - current)
                    return false;
                current += number;
            }
        } else {
            const bool sparse = bits.read(1) != 0;
            for (u32 e = 0; e < entries && !bits.failed; ++e)
                if (!sparse || bits.read(1))
                    bits.read(5);
        }
        const u32 lookup = bits.read(4);
        if (lookup > 2)
            return false;
        if (lookup == 0)
            continue;
        bits.read(32);
        bits.read(32);
        const u32 value_bits = bits.read(4) + 1;
        bits.read(1);
        u64 values = u64{entries} * dimensions;
        if (lookup == 1) {
            // The decoder's own computation, checked before each cast.
            // (The same float and double steps, so r comes out the same.)
            const f64 d = static_cast<f64>(dimensions);
            const f32 log_over_d = static_cast<f32>(std::log(static_cast<f64>(static_cast<f32>(entries)))) /
                                   static_cast<f32>(dimensions);
            int r = static_cast<int>(std::floor(std::exp(static_cast<f64>(log_over_d))));
            auto power = [&](int base) { return std::pow(static_cast<f64>(static_cast<f32>(base)), d); };
            if (!(power(r + 2) < 2.0e9))
                return false;
            if (std::floor(power(r + 1)) <= entries)
                ++r;
            if (power(r + 1) <= entries || std::floor(power(r)) > entries || r <= 0)
                return false;
            values = static_cast<u64>(r);
        }
        if (values * value_bits > u64{packet.size()} * 8)
            return false;
        for (u64 v = 0; v < values && !bits.failed; ++v)
            bits.read(value_bits);
    }
    return !bits.failed;
}

}  // namespace

const char* check_ogg_vorbis(const u8* data, u32 size, u32* header_memory) {
    TempAllocator scratch;
    Array<u8> comments(scratch);  // the second packet, gathered across pages
    Array<u8> setup(scratch);     // the third
    u32 packet = 0;
    u32 at = 0;
    u32 pages = 0;
    while (at < size) {
        if (size - at < 27 || std::memcmp(data + at, "OggS", 4) != 0)
            return "not an Ogg page";
        const u8* page = data + at;
        if (page[4] != 0)
            return "unknown Ogg version";
        u32 segments = page[26];
        if (size - at < 27 + segments)
            return "Ogg page cut short";
        u32 body = 0;
        for (u32 i = 0; i < segments; ++i)
            body += page[27 + i];
        u32 length = 27 + segments + body;
        if (size - at < length)
            return "Ogg page cut short";
        if (ogg_page_crc(page, length) != read_u32(page + 22))
            return "Ogg page checksum mismatch";
        if (pages == 0) {
            // The identification header: the first page's first packet.
            const u8* id = page + 27 + segments;
            if (segments == 0 || page[27] != 30 || body < 30 || id[0] != 1 || std::memcmp(id + 1, "vorbis", 6) != 0)
                return "no Vorbis identification header";
            if (read_u32(id + 7) != 0)
                return "unknown Vorbis version";
            u32 channels = id[11];
            u32 rate = read_u32(id + 12);
            if (channels < 1 || channels > 2)
                return "only 1 or 2 channels play";
            if (rate < 8000 || rate > 192000)
                return "sample rate outside 8-192 kHz";
            u32 small = id[28] & 0x0F, large = id[28] >> 4;
            if (small < 6 || large > 13 || small > large || (id[29] & 1) == 0)
                return "bad Vorbis block sizes";
        }
        const u8* segment = page + 27 + segments;
        for (u32 i = 0; i < segments && packet <= 2; ++i) {
            const u32 lace = page[27 + i];
            if (packet == 1 || packet == 2)
                for (u32 b = 0; b < lace; ++b)
                    (packet == 1 ? comments : setup).push_back(segment[b]);
            segment += lace;
            if (lace < 255)
                ++packet;
        }
        ++pages;
        at += length;
    }
    if (pages < 3 || packet < 3)
        return "too few Ogg pages for a Vorbis stream";
    if (!codebooks_valid(setup))
        return "malformed Vorbis codebooks";
    // The decoder trusts the comment counts and lengths, and faults when it
    // cannot hold them: they must fit the packet, and its memory is sized for them.
    const u32 memory = comment_header_memory(comments);
    if (memory == ~0u)
        return "malformed Vorbis comment header";
    if (header_memory)
        *header_memory = memory;
    return nullptr;
}

VorbisDecoder::VorbisDecoder(const u8* data, u32 size, f32 chunk_seconds, bool looping)
    : allocator_("vorbis_decoder", default_allocator()), looping_(looping) {
    u32 comment_memory = 0;
    error_ = check_ogg_vorbis(data, size, &comment_memory);
    if (error_)
        return;
    if (comment_memory > largest_arena_bytes / 2) {
        error_ = "Vorbis comments too large";
        return;
    }
    // Room for the comments from the start: the decoder cannot recover from
    // running out of memory while it reads them.
    for (u32 bytes = first_arena_bytes + comment_memory; bytes <= largest_arena_bytes; bytes *= 2) {
        arena_ = allocator_.allocate(bytes, 16);
        stb_vorbis_alloc alloc{static_cast<char*>(arena_), static_cast<int>(bytes)};
        int err = VORBIS__no_error;
        vorbis_ = open_vorbis(data, size, alloc, err);
        if (vorbis_)
            break;
        allocator_.deallocate(arena_);
        arena_ = nullptr;
        if (err != VORBIS_outofmem) {
            error_ = "stb_vorbis cannot open the stream";
            return;
        }
    }
    if (!vorbis_) {
        error_ = "stream needs too much decoder memory";
        return;
    }
    stb_vorbis_info info = stb_vorbis_get_info(vorbis_);
    if (info.channels < 1 || info.channels > 2 || info.sample_rate < 8000 || info.sample_rate > 192000) {
        stb_vorbis_close(vorbis_);
        vorbis_ = nullptr;
        error_ = "unplayable channel count or rate";
        return;
    }
    format_.format_tag = audio::format_pcm;
    format_.channels = static_cast<u16>(info.channels);
    format_.samples_per_sec = info.sample_rate;
    format_.avg_bytes_per_sec = info.channels * info.sample_rate * 2;
    format_.block_align = static_cast<u16>(info.channels * 2);
    format_.bits_per_sample = 16;
    format_.extra_size = 0;
    f32 seconds = chunk_seconds > 0.001f && chunk_seconds < 10.0f ? chunk_seconds : 0.1f;
    frames_per_chunk_ = static_cast<u32>(seconds * static_cast<f32>(info.sample_rate));
    if (frames_per_chunk_ == 0)
        frames_per_chunk_ = 1;
}

VorbisDecoder::~VorbisDecoder() {
    if (vorbis_)
        stb_vorbis_close(vorbis_);
    if (arena_)
        allocator_.deallocate(arena_);
}

bool VorbisDecoder::decode_chunk(void* buffer) {
    if (!vorbis_)
        return false;
    auto* bytes = static_cast<u8*>(buffer);
    u32 offset = wav_header_size;
    std::memcpy(bytes, &offset, 4);
    std::memcpy(bytes + wav_format_offset, &format_, sizeof(format_));
    auto* samples = reinterpret_cast<i16*>(bytes + wav_header_size);
    u32 frames = decode_pcm16(vorbis_, format_.channels, samples, frames_per_chunk_);
    if (frames == 0 && looping_) {
        stb_vorbis_seek_start(vorbis_);
        frames = decode_pcm16(vorbis_, format_.channels, samples, frames_per_chunk_);
    }
    if (frames == 0)
        return false;
    u32 size = frames * format_.channels * 2;
    std::memcpy(bytes + 4, &size, 4);
    return true;
}

bool VorbisDecoder::decodes_whole(u32& frames, u32& length) {
    frames = 0;
    length = 0;
    if (!vorbis_)
        return false;
    // The granule position of the last page (0 when unknown): a damaged
    // packet ends the library's decoding early without an error of its own.
    length = stb_vorbis_stream_length_in_samples(vorbis_);
    stb_vorbis_seek_start(vorbis_);
    void* buffer = allocator_.allocate(chunk_bytes(), 4);
    if (!buffer)
        return false;
    const bool looping = looping_;
    looping_ = false;
    u64 decoded = 0;  // a damaged stream may give more than 32 bits count
    while (decoded <= length && decode_chunk(buffer)) {
        u32 bytes;
        std::memcpy(&bytes, static_cast<u8*>(buffer) + 4, 4);
        decoded += bytes / format_.block_align;
    }
    looping_ = looping;
    allocator_.deallocate(buffer);
    frames = static_cast<u32>(std::min<u64>(decoded, ~0u));
    return length != 0 && decoded == length;
}

VorbisPingPongDecoder::VorbisPingPongDecoder(const u8* data, u32 size, f32 chunk_seconds, bool looping,
                                             Allocator& buffers)
    : decoder_(data, size, chunk_seconds, looping), allocator_(&buffers) {
    if (!decoder_.valid())
        return;
    for (void*& b : buffers_) {
        b = allocator_->allocate(decoder_.chunk_bytes(), 4);
        if (b)
            std::memset(b, 0, wav_header_size);
    }
}

VorbisPingPongDecoder::~VorbisPingPongDecoder() {
    for (void* b : buffers_)
        if (b)
            allocator_->deallocate(b);
}

void* VorbisPingPongDecoder::next_buffer() {
    if (!valid())
        return nullptr;
    void* buffer = buffers_[next_];
    next_ ^= 1;
    return decoder_.decode_chunk(buffer) ? buffer : nullptr;
}

}  // namespace torven
