/*
 * Packs written bytes into zlib segments behind a size header. Bytes gather in a staging area,
 * flush() moves them into the compressor's only slot, and a full slot is compressed there. The
 * result waits in the slot until more bytes or the destructor write it out. Destruction completes
 * the stream.
 */
#include "foundation/io/segment_compressed_output_buffer.h"

#include <cstring>

#include "foundation/core/assert.h"

namespace torven {

namespace {
constexpr u32 segment_size = SegmentCompressor::segment_size;
}

SegmentCompressedFileOutputBuffer::SegmentCompressedFileOutputBuffer(StreamWriter& writer, Allocator& allocator)
    : writer_(&writer), allocator_(&allocator), header_position_(writer.position()), compressor_(allocator, 1) {
    staging_ = static_cast<u8*>(allocator.allocate(staging_size, 16));
    TORVEN_ASSERT(staging_ != nullptr, "no room for a staging area");
    begin = staging_;
    cursor = staging_;
    window_length = staging_size;
    const u64 placeholder = 0;
    writer.write(&placeholder, sizeof placeholder);
}

SegmentCompressedFileOutputBuffer::~SegmentCompressedFileOutputBuffer() {
    // The order matters: staged bytes go first, then a waiting segment, since compressing the tail
    // overwrites its compressed buffer. After 70000 bytes the tail holds 4464 bytes and 61072
    // zeros, while count_ stays 70000.
    flush();
    write_done_segment();
    if (fill_ > 0) {
        std::memset(compressor_.uncompressed(0) + fill_, 0, segment_size - fill_);
        compressor_.compress_segment(0);
        write_done_segment();
    }
    if (OutputBuffer* under = writer_->buffer().output()) {
        u64 end = under->position();
        under->seek(header_position_);
        writer_->write(&count_, sizeof count_);
        // Returns to the end so that whatever the writer stores next follows the segments.
        under->seek(end);
    }
    allocator_->deallocate(staging_);
}

void SegmentCompressedFileOutputBuffer::write_done_segment() {
    if (compressor_.state(0) != SegmentCompressor::slot_done)
        return;
    u32 length = compressor_.length(0);
    writer_->write(&length, sizeof length);
    writer_->write(compressor_.compressed(0), length);
    compressor_.empty(0);
}

void SegmentCompressedFileOutputBuffer::flush() {
    const u8* staged = begin;
    u32 left = static_cast<u32>(cursor - begin);
    window_position += left;
    while (left > 0) {
        write_done_segment();
        // With fill_ at 60000 and 32768 bytes staged, 5536 complete this segment and 27232 start
        // the next.
        u32 piece = segment_size - fill_ < left ? segment_size - fill_ : left;
        std::memcpy(compressor_.uncompressed(0) + fill_, staged, piece);
        fill_ += piece;
        count_ += piece;
        staged += piece;
        left -= piece;
        if (fill_ == segment_size) {
            compressor_.compress_segment(0);
            fill_ = 0;
        }
    }
    cursor = begin;
}

}  // namespace torven
