#pragma once
// An output buffer that writes a segment-compressed stream into another
// output stream.
//
// Stream format, from where the underlying writer stood when this buffer was
// made: a u64 uncompressed size, then per 64 KiB segment a u32 length L and L
// bytes: a zlib stream that inflates to exactly 65536 bytes, or the 65536 raw
// bytes when L is 65536. The last segment is padded with zeros before it is
// compressed. The size is patched in when the buffer is destroyed, so the
// underlying buffer must support seek (a file or memory output buffer), and
// the writer must outlive this buffer. Failures of the underlying sink show
// on the underlying buffer. One thread at a time.
//
//   SegmentCompressedFileOutputBuffer* packed = allocator.make_new<SegmentCompressedFileOutputBuffer>(file_writer, allocator);
//   StreamWriter writer(SharedBuffer(packed, allocator));   // releasing it finishes the stream

#include "foundation/core/allocator.h"
#include "foundation/io/buffer.h"
#include "foundation/io/segment_compressor.h"
#include "foundation/io/stream_writer.h"

namespace torven {

class SegmentCompressedFileOutputBuffer final : public OutputBuffer {
public:
    static constexpr u32 staging_size = 0x8000;

    // Writes the 8-byte size placeholder at the writer's position.
    SegmentCompressedFileOutputBuffer(StreamWriter& writer, Allocator& allocator);
    // Flushes, writes the last (padded) segment and patches the size in.
    ~SegmentCompressedFileOutputBuffer() override;

    // Moves the staged bytes into segments, writing each full one.
    void flush() override;
    // A compressed stream is written strictly in order: seek does nothing.
    void seek(u64) override {}

private:
    void write_done_segment();

    StreamWriter* writer_;
    Allocator* allocator_;
    u64 header_position_;
    u32 fill_ = 0;
    u64 count_ = 0;
    SegmentCompressor compressor_;
    u8* staging_;
};

}  // namespace torven
