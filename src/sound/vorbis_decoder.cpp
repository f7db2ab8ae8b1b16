#include "sound/vorbis_decoder.h"

#include <stb/stb_vorbis.h>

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

}  // namespace

const char* check_ogg_vorbis(const u8* data, u32 size, u32* header_memory) {
    TempAllocator scratch;
    Array<u8> comments(scratch);  // the second packet, gathered across pages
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
        for (u32 i = 0; i < segments && packet <= 1; ++i) {
            const u32 lace = page[27 + i];
            if (packet == 1)
                for (u32 b = 0; b < lace; ++b)
                    comments.push_back(segment[b]);
            segment += lace;
            if (lace < 255)
                ++packet;
        }
        ++pages;
        at += length;
    }
    if (pages < 3 || packet < 2)
        return "too few Ogg pages for a Vorbis stream";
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
        int err = 0;
        vorbis_ = stb_vorbis_open_memory(data, static_cast<int>(size), &err, &alloc);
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
    auto* samples = reinterpret_cast<short*>(bytes + wav_header_size);
    int values = static_cast<int>(format_.channels * frames_per_chunk_);
    int frames = stb_vorbis_get_samples_short_interleaved(vorbis_, format_.channels, samples, values);
    if (frames <= 0 && looping_) {
        stb_vorbis_seek_start(vorbis_);
        frames = stb_vorbis_get_samples_short_interleaved(vorbis_, format_.channels, samples, values);
    }
    if (frames <= 0)
        return false;
    u32 size = static_cast<u32>(frames) * format_.channels * 2;
    std::memcpy(bytes + 4, &size, 4);
    return true;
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
