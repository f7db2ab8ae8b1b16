#pragma once
// An open file: its descriptor, its size when opened, and positioned reads and
// writes that report failure.
//
// The disk file system opens files into handles and hands them to a file input
// or output buffer, which owns the handle from then on. Sizes are 64-bit.
// Positioned calls keep no file pointer, so a handle may be read by one thread
// while another thread owns a different handle of the same file.
//
//   FileHandle file = FileHandle::open_read("/tmp/x");
//   if (file.is_open()) { u8 head[4]; file.read_at(head, 4, 0); }

#include "foundation/core/types.h"

namespace torven {

class FileHandle {
public:
    FileHandle() = default;
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { close(); }

    // An existing regular file for reading; not open when that fails.
    static FileHandle open_read(const char* path);
    // For writing: with append the file is opened or created and its size
    // recorded (writes go behind it); otherwise it is created or truncated.
    static FileHandle open_write(const char* path, bool append);

    bool is_open() const { return descriptor_ >= 0; }
    u64 size() const { return size_; }
    int descriptor() const { return descriptor_; }

    // Reads up to count bytes at offset; returns the bytes read, which is
    // fewer only at the end of the file or on a read error (then -1 when
    // nothing could be read at all).
    i64 read_at(void* destination, u32 count, u64 offset) const;
    // Writes all count bytes at offset; false on any failure.
    bool write_at(const void* data, u32 count, u64 offset) const;
    // Tells the system that the range will be read soon (read-ahead).
    void will_need(u64 offset, u32 count) const;
    void close();

private:
    FileHandle(int descriptor, u64 size) : descriptor_(descriptor), size_(size) {}

    int descriptor_ = -1;
    u64 size_ = 0;
};

}  // namespace torven
