#pragma once
// An input buffer over an open file, read through a window of 0x8000 bytes.
//
// The window holds only bytes that were read: at the end of the file it is
// shorter, and a read error or a file that shrank while open leaves the buffer
// failed with the window ending at the last byte actually read. With read-ahead
// the system is told after each refill that the following 0x8000 bytes will be
// wanted, so they are usually cached by the time the next refill asks.
// Owns its handle and closes it when destroyed. One thread at a time.
//
//   FileInputBuffer* file = allocator.make_new<FileInputBuffer>(std::move(handle), allocator, true);
//   SharedBuffer shared(file, allocator);

#include "foundation/core/allocator.h"
#include "foundation/io/buffer.h"
#include "foundation/io/file_handle.h"

namespace torven {

class FileInputBuffer final : public InputBuffer {
public:
    static constexpr u32 window_size = 0x8000;

    // Starts at position 0 with an empty window; total size is the file size.
    FileInputBuffer(FileHandle&& file, Allocator& allocator, bool read_ahead);
    ~FileInputBuffer() override;

    void seek(u64 position) override;
    void refill() override;
    // A reader that wants at least a window's worth of bytes gets them read
    // from the file straight into its destination.
    u32 read_direct(u8* destination, u32 count) override;

private:
    void hint_following() const;

    FileHandle file_;
    Allocator* allocator_;
    u8* window_;
    bool read_ahead_;
};

}  // namespace torven
