#pragma once
// The slots in which segment-compressed streams compress and inflate their
// 64 KiB segments with zlib.
//
// Each slot has a 65536-byte uncompressed buffer, a 65536-byte compressed
// buffer and a state. A segment is stored compressed only when that makes it
// shorter than 65536 bytes; a stored length of exactly 65536 means the raw
// bytes. zlib's working memory comes from the compressor's allocator and is
// kept between segments. One compressor per buffer; one thread at a time.
//
//   SegmentCompressor compressor(allocator, 1);
//   fill compressor.uncompressed(0); compressor.compress_segment(0);

#include "foundation/core/allocator.h"
#include "foundation/core/types.h"

struct z_stream_s;

namespace torven {

class SegmentCompressor {
public:
    static constexpr u32 segment_size = 65536;
    static constexpr u32 max_slots = 2;
    enum SlotState : u32 { slot_empty = 0, slot_done = 2, slot_failed = 3 };

    SegmentCompressor(Allocator& allocator, u32 slot_count);
    ~SegmentCompressor();
    SegmentCompressor(const SegmentCompressor&) = delete;
    SegmentCompressor& operator=(const SegmentCompressor&) = delete;

    // Deflates the slot's 65536 uncompressed bytes into its compressed buffer
    // (default level). The slot is done with the compressed length, or with
    // length 65536 and the raw bytes when compression does not make them
    // shorter or zlib fails.
    void compress_segment(u32 slot);

    // Turns length bytes in the slot's compressed buffer into its 65536
    // uncompressed bytes. Length 65536 is a raw copy. The slot is done only
    // when the bytes inflate to exactly 65536 bytes; a length of 0 or above
    // 65536, a corrupt stream, or one that ends early or runs long leaves the
    // slot failed. Returns whether the slot is done.
    bool decompress_segment(u32 slot, u32 length);
    // The same, into 65536 bytes at destination instead of the slot's
    // uncompressed buffer; the slot's state tells the outcome.
    bool decompress_into(u32 slot, u32 length, u8* destination);

    // Each kind of buffer is taken from the allocator when it is first asked
    // for: a reader whose segments all go straight to their destination never
    // needs the uncompressed ones, nor the compressed ones when they are raw.
    u8* uncompressed(u32 slot) { return (uncompressed_ ? uncompressed_ : take(uncompressed_)) + slot * segment_size; }
    u8* compressed(u32 slot) { return (compressed_ ? compressed_ : take(compressed_)) + slot * segment_size; }
    SlotState state(u32 slot) const { return state_[slot]; }
    u32 length(u32 slot) const { return length_[slot]; }
    void set_failed(u32 slot) { state_[slot] = slot_failed; }
    // For a raw segment read straight into the uncompressed buffer.
    void set_done(u32 slot, u32 length) {
        state_[slot] = slot_done;
        length_[slot] = length;
    }
    void empty(u32 slot) {
        state_[slot] = slot_empty;
        length_[slot] = 0;
    }

private:
    z_stream_s* stream(bool deflating);
    // Allocates slot count x 65536 bytes into block and returns it.
    u8* take(u8*& block);

    Allocator* allocator_;
    u32 slot_count_;
    u8* uncompressed_ = nullptr;
    u8* compressed_ = nullptr;
    SlotState state_[max_slots] = {slot_empty, slot_empty};
    u32 length_[max_slots] = {0, 0};
    z_stream_s* deflater_ = nullptr;
    z_stream_s* inflater_ = nullptr;
};

}  // namespace torven
