/*
 * Collects writes in a staging area and puts them in the file at window_position when flushed. The
 * destructor can still flush because file_, being a member, is closed only after its body has run.
 */
#include "foundation/io/file_output_buffer.h"

#include <utility>

#include "foundation/core/assert.h"

namespace torven {

FileOutputBuffer::FileOutputBuffer(FileHandle&& file, Allocator& allocator, u64 start)
    : file_(std::move(file)), allocator_(&allocator) {
    staging_ = static_cast<u8*>(allocator.allocate(staging_size, 16));
    TORVEN_ASSERT(staging_ != nullptr, "no room for a file staging area");
    window_position = start;
    begin = staging_;
    cursor = staging_;
    window_length = staging_size;
    if (!file_.is_open())
        set_failed();
}

FileOutputBuffer::~FileOutputBuffer() {
    flush();
    allocator_->deallocate(staging_);
}

void FileOutputBuffer::flush() {
    u32 staged = static_cast<u32>(cursor - begin);
    if (staged == 0)
        return;
    if (failed() || !file_.write_at(begin, staged, window_position))
        set_failed();
    // Position and cursor move on after a failure too, so the staging area is free again.
    window_position += staged;
    cursor = begin;
}

void FileOutputBuffer::seek(u64 position) {
    flush();
    window_position = position;
}

}  // namespace torven
