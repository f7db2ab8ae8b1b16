#pragma once
// An input buffer that serves the uncompressed bytes of a segment-compressed
// stream read from another stream (format: segment_compressed_output_buffer.h).
//
// It reads the size header and the first two segments; after that a segment
// is read when the reader reaches it: into a slot, or straight into the
// reader's destination when it wants the whole segment. The header's size
// tells how many segments follow, and exactly those are read. The window is the unread part of the current segment,
// served where it was inflated. Nothing malformed is ever served: a header that promises
// more segments than the source could hold, a segment length of 0 or above
// 65536, a short read, or a segment that does not inflate to exactly 65536
// bytes leaves the buffer failed, and the bytes of that segment are never
// placed in the window. Seeking moves forward only. The reader must outlive
// the buffer. One thread at a time.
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
    // Reads the size header and the first two segments (those that exist).
    SegmentCompressedFileInputBuffer(StreamReader& reader, Allocator& allocator);

    void refill() override;
    // Whole segments wanted by a reader once the current one has been served
    // are read (raw) or inflated straight into its destination.
    u32 read_direct(u8* destination, u32 count) override;
    // Skips forward to position; a position behind the current one is ignored.
    void seek(u64 position) override;

private:
    // Reads the next segment of the stream into slot (or empties the slot when
    // every segment has been read).
    void read_segment(u32 slot);

    StreamReader* reader_;
    u32 current_ = 0;
    u32 read_offset_ = 0;
    u64 segments_left_ = 0;
    // The slot other than the current one is empty and its segment (the one
    // after the current slot's) is still unread: it is read when it is
    // needed, straight into a reader's destination when that can take it.
    bool next_unread_ = false;
    SegmentCompressor compressor_;
};

}  // namespace torven
