#pragma once
// An input buffer that serves the uncompressed bytes of a segment-compressed
// stream read from another stream (format: segment_compressed_output_buffer.h).
//
// It reads the size header when it is made; each segment is read when the
// reader reaches it: into a slot, or straight into the reader's destination
// when it wants the whole segment. The header's size tells how many segments
// follow, and exactly those are read. The window is the unread part of the
// current segment, served where it was inflated. Nothing malformed is ever
// served: a header that promises more segments than the source could hold, a
// segment length of 0 or above 65536, a short read, or a segment that does
// not inflate to exactly 65536 bytes leaves the buffer failed, and the bytes
// of that segment are never placed in the window. Seeking moves forward only.
// The reader must outlive the buffer. One thread at a time.
//
//   SegmentCompressedFileInputBuffer* data = allocator.make_new<SegmentCompressedFileInputBuffer>(file_reader, allocator);
//   StreamReader reader(SharedBuffer(data, allocator));

#include "foundation/core/allocator.h"
#include "foundation/io/buffer.h"
#include "foundation/io/segment_compressor.h"
#include "foundation/io/stream_reader.h"

namespace torven {

class SegmentCompressedFileInputBuffer final : public InputBuffer {
public:
    // Reads the size header; the segments are read as they are reached.
    SegmentCompressedFileInputBuffer(StreamReader& reader, Allocator& allocator);

    void refill() override;
    // Whole segments wanted by a reader that has read up to a segment's start
    // are read (raw) or inflated straight into its destination.
    u32 read_direct(u8* destination, u32 count) override;
    // Skips forward to position; a position behind the current one is ignored.
    void seek(u64 position) override;

private:
    // Reads the next segment of the stream into slot (or empties the slot when
    // every segment has been read).
    void read_segment(u32 slot);

    StreamReader* reader_;
    // Before the first segment the buffer stands as if a segment in slot 1
    // had just been served: the first one is read into slot 0 or straight
    // out, like any segment that follows a served one.
    u32 current_ = 1;
    u32 read_offset_ = SegmentCompressor::segment_size;
    u64 segments_left_ = 0;
    SegmentCompressor compressor_;
};

}  // namespace torven
