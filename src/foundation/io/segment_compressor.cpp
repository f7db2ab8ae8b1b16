/*
 * Deflates and inflates single 64 KiB segments between a slot's two buffers, or into a caller's
 * memory. Buffers and the two zlib streams are made on first use, and all slots share them.
 * Compression falls back to the raw bytes and so ends with the slot done; inflation ends done only
 * for a full segment.
 */
#include "foundation/io/segment_compressor.h"

#include <zlib.h>

#include <cstring>

#include "foundation/core/assert.h"

namespace torven {

SegmentCompressor::SegmentCompressor(Allocator& allocator, u32 slot_count)
    : allocator_(&allocator), slot_count_(slot_count) {
    TORVEN_ASSERT(slot_count >= 1 && slot_count <= max_slots, "a compressor has 1 or 2 slots, not %u", slot_count);
}

SegmentCompressor::~SegmentCompressor() {
    if (deflater_) {
        // zlib frees its inner state through the allocator here, which needs the stream object, so
        // the object goes last.
        deflateEnd(deflater_);
        allocator_->delete_object(deflater_);
    }
    if (inflater_) {
        inflateEnd(inflater_);
        allocator_->delete_object(inflater_);
    }
    if (compressed_)
        allocator_->deallocate(compressed_);
    if (uncompressed_)
        allocator_->deallocate(uncompressed_);
}

u8* SegmentCompressor::take(u8*& block) {
    // One block serves all slots: with two it is 131072 bytes, and slot 1 starts at 65536.
    block = static_cast<u8*>(allocator_->allocate(slot_count_ * segment_size, 16));
    TORVEN_ASSERT(block, "no room for segment buffers");
    return block;
}

// The zlib stream of one direction, made on first use and reset afterwards
// (the same output as a fresh stream per segment, without its allocations).
z_stream_s* SegmentCompressor::stream(bool deflating) {
    // A reference to the member, set only once zlib has accepted the stream. After a failed init
    // it stays null, so the next call tries again and the destructor has nothing to end.
    z_stream_s*& slot = deflating ? deflater_ : inflater_;
    if (slot) {
        int reset = deflating ? deflateReset(slot) : inflateReset(slot);
        if (reset == Z_OK)
            return slot;
        return nullptr;
    }
    z_stream_s* fresh = allocator_->make_new<z_stream_s>();
    if (!fresh)
        return nullptr;
    std::memset(fresh, 0, sizeof *fresh);
    fresh->zalloc = &zlib_alloc;
    fresh->zfree = &zlib_free;
    fresh->opaque = allocator_;
    int made = deflating ? deflateInit(fresh, Z_DEFAULT_COMPRESSION) : inflateInit(fresh);
    if (made != Z_OK) {
        allocator_->delete_object(fresh);
        return nullptr;
    }
    slot = fresh;
    return slot;
}

void SegmentCompressor::compress_segment(u32 slot) {
    TORVEN_ASSERT(slot < slot_count_, "slot %u of %u", slot, slot_count_);
    u8* raw = uncompressed(slot);
    u8* packed = compressed(slot);
    if (z_stream_s* z = stream(true)) {
        z->next_in = raw;
        z->avail_in = segment_size;
        z->next_out = packed;
        z->avail_out = segment_size;
        // Output that does not fit never reaches Z_STREAM_END. A result of exactly 65536 bytes is
        // refused too, because that length marks a raw segment.
        if (deflate(z, Z_FINISH) == Z_STREAM_END && z->total_out < segment_size) {
            state_[slot] = slot_done;
            length_[slot] = static_cast<u32>(z->total_out);
            return;
        }
    }
    // Replaces whatever a failed deflate left in the buffer.
    std::memcpy(packed, raw, segment_size);
    state_[slot] = slot_done;
    length_[slot] = segment_size;
}

bool SegmentCompressor::decompress_segment(u32 slot, u32 length) {
    return decompress_into(slot, length, uncompressed(slot));
}

bool SegmentCompressor::decompress_into(u32 slot, u32 length, u8* destination) {
    TORVEN_ASSERT(slot < slot_count_, "slot %u of %u", slot, slot_count_);
    // Failed until proven otherwise, so each early return leaves the right state.
    state_[slot] = slot_failed;
    length_[slot] = length;
    if (length == 0 || length > segment_size)
        return false;
    if (length == segment_size) {
        std::memcpy(destination, compressed(slot), segment_size);
        state_[slot] = slot_done;
        return true;
    }
    z_stream_s* z = stream(false);
    if (!z)
        return false;
    z->next_in = compressed(slot);
    z->avail_in = length;
    z->next_out = destination;
    z->avail_out = segment_size;
    // Both tests are needed: a stream that ends after 40000 bytes fails the size test, and one
    // with more than 65536 runs out of room before its end.
    if (inflate(z, Z_FINISH) == Z_STREAM_END && z->total_out == segment_size)
        state_[slot] = slot_done;
    return state_[slot] == slot_done;
}

}  // namespace torven
