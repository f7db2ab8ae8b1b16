#pragma once
// Streamed Vorbis decoding of "wav" blocks with format tag 0x566F.
//
// VorbisDecoder opens stb_vorbis on the block's sample data in place (the
// block must outlive it) and decodes chunks of 16-bit PCM, converting the
// library's float samples itself (clamped). Its lasting memory is one arena
// from the "vorbis_decoder" allocator, grown and reopened when stb_vorbis
// reports it too small or, once the headers are read and before any packet
// is decoded, it leaves too little for decoding a packet. Before opening,
// every Ogg page's CRC and the Vorbis identification header (1-2 channels,
// 8-192 kHz) are checked, so only well-formed streams reach the library.
//
// A chunk has the "wav" header layout: u32 samples offset 64, u32 samples size,
// the PCM format at byte 44, interleaved samples at 64. VorbisPingPongDecoder
// fills two such buffers in turn. Main thread only.
//
//   VorbisPingPongDecoder d(resource, 0.1f, looping, allocator);
//   if (d.valid()) while (void* chunk = d.next_buffer()) ...

#include "audio/audio_engine.h"
#include "foundation/core/allocator.h"
#include "foundation/memory/trace_allocator.h"

struct stb_vorbis;

namespace torven {

// Checks the Ogg pages (capture pattern, version, sizes, CRC), the
// identification header and the comment header's counts and lengths; null
// when fine, otherwise why not. header_memory (may be null) receives the
// decoder memory the comments take.
const char* check_ogg_vorbis(const u8* data, u32 size, u32* header_memory = nullptr);
// The checksum of one Ogg page of length bytes (its stored checksum read as 0).
u32 ogg_page_crc(const u8* page, u32 length);

class StreamSource {
public:
    virtual ~StreamSource() = default;
    // The next chunk, or null at the end of the stream.
    virtual void* next_buffer() = 0;
};

class VorbisDecoder {
public:
    VorbisDecoder(const u8* data, u32 size, f32 chunk_seconds, bool looping);
    ~VorbisDecoder();
    VorbisDecoder(const VorbisDecoder&) = delete;
    VorbisDecoder& operator=(const VorbisDecoder&) = delete;

    // False when the stream was refused; error() says why.
    bool valid() const { return vorbis_ != nullptr; }
    const char* error() const { return error_; }
    // Fills buffer (chunk_bytes() long); false when no frame was decoded.
    bool decode_chunk(void* buffer);
    // Decodes the whole stream from its start, never looping, and discards
    // it (the stream is left at its end): true when it gives as many frames
    // as its last Ogg page's granule position says it holds (length; 0 when
    // the page gives none).
    bool decodes_whole(u32& frames, u32& length);
    const audio::WaveFormat& format() const { return format_; }
    u32 frames_per_chunk() const { return frames_per_chunk_; }
    u32 chunk_bytes() const { return format_.channels * frames_per_chunk_ * 2 + 64; }

private:
    TraceAllocator allocator_;
    void* arena_ = nullptr;
    stb_vorbis* vorbis_ = nullptr;
    audio::WaveFormat format_{};
    u32 frames_per_chunk_ = 0;
    bool looping_;
    const char* error_ = nullptr;
};

class VorbisPingPongDecoder final : public StreamSource {
public:
    VorbisPingPongDecoder(const u8* data, u32 size, f32 chunk_seconds, bool looping, Allocator& buffers);
    ~VorbisPingPongDecoder() override;
    bool valid() const { return decoder_.valid() && buffers_[0] && buffers_[1]; }
    const VorbisDecoder& decoder() const { return decoder_; }
    void* next_buffer() override;

private:
    VorbisDecoder decoder_;
    Allocator* allocator_;
    void* buffers_[2] = {};
    u32 next_ = 0;
};

}  // namespace torven
