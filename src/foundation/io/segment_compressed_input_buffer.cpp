#include "foundation/io/segment_compressed_input_buffer.h"

namespace torven {

namespace {

constexpr u32 segment_size = SegmentCompressor::segment_size;
// The fewest stored bytes of one segment: its length word and the smallest
// zlib stream (2-byte header, 1 byte of deflate data, 4-byte checksum).
constexpr u64 smallest_stored_segment = 4 + 7;

}  // namespace

SegmentCompressedFileInputBuffer::SegmentCompressedFileInputBuffer(StreamReader& reader, Allocator& allocator)
    : reader_(&reader), compressor_(allocator, 2) {
    u64 size = 0;
    if (!reader.read(&size, sizeof size)) {
        set_failed();
        return;
    }
    u64 segments = size / segment_size + (size % segment_size != 0 ? 1 : 0);
    if (segments > reader.remaining() / smallest_stored_segment) {
        set_failed();
        return;
    }
    total_size = size;
    segments_left_ = segments;
}

void SegmentCompressedFileInputBuffer::read_segment(u32 slot) {
    compressor_.empty(slot);
    if (segments_left_ == 0)
        return;
    --segments_left_;
    u32 length = 0;
    if (!reader_->read(&length, sizeof length) || length == 0 || length > segment_size) {
        compressor_.set_failed(slot);
        return;
    }
    // A raw segment goes straight to where it is served from.
    if (length == segment_size) {
        if (reader_->read(compressor_.uncompressed(slot), length))
            compressor_.set_done(slot, length);
        else
            compressor_.set_failed(slot);
        return;
    }
    if (!reader_->read(compressor_.compressed(slot), length)) {
        compressor_.set_failed(slot);
        return;
    }
    compressor_.decompress_segment(slot, length);
}

void SegmentCompressedFileInputBuffer::refill() {
    // The window is the unread rest of the current segment, served in place,
    // so a refill has work only once the window has been read.
    if (failed() || room() > 0)
        return;
    // The read window is closed first, so that a refill that ends here (the
    // end of the stream, a damaged segment) leaves nothing to serve.
    window_position += static_cast<u64>(cursor - begin);
    begin = cursor;
    window_length = 0;
    u64 remaining = total_size - window_position;
    if (remaining == 0)
        return;
    if (read_offset_ == segment_size) {
        // The window just read ended a segment (or none has been read yet):
        // the next one is read into the other slot and served from there.
        compressor_.empty(current_);
        current_ ^= 1;
        read_segment(current_);
        read_offset_ = 0;
    }
    if (compressor_.state(current_) != SegmentCompressor::slot_done) {
        set_failed();
        return;
    }
    u32 piece = segment_size - read_offset_;
    if (remaining < piece)
        piece = static_cast<u32>(remaining);
    begin = compressor_.uncompressed(current_) + read_offset_;
    cursor = begin;
    window_length = piece;
    read_offset_ += piece;
}

u32 SegmentCompressedFileInputBuffer::read_direct(u8* destination, u32 count) {
    if (failed() || room() > 0 || read_offset_ != segment_size || count < segment_size)
        return 0;
    window_position += static_cast<u64>(cursor - begin);
    begin = cursor;
    window_length = 0;
    // Only a whole segment goes straight out; the last, partial one is served
    // through its slot.
    if (total_size - window_position < segment_size || segments_left_ == 0)
        return 0;
    --segments_left_;
    u32 slot = current_ ^ 1;
    u32 length = 0;
    bool done = false;
    if (reader_->read(&length, sizeof length) && length != 0 && length <= segment_size) {
        if (length == segment_size)
            done = reader_->read(destination, length);
        else
            done = reader_->read(compressor_.compressed(slot), length) &&
                   compressor_.decompress_into(slot, length, destination);
    }
    compressor_.empty(slot);
    if (!done) {
        set_failed();
        return 0;
    }
    window_position += segment_size;
    return segment_size;
}

void SegmentCompressedFileInputBuffer::seek(u64 target) {
    while (position() < target) {
        if (room() == 0) {
            refill();
            if (room() == 0)
                return;
        }
        u64 gap = target - position();
        cursor += gap < room() ? gap : room();
    }
}

}  // namespace torven
