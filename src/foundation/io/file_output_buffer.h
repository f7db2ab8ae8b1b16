#pragma once
// An output buffer over an open file, staged through 0x8000 bytes.
//
// Flush writes the staged bytes at the window position; a failed write leaves
// the buffer failed (and its bytes lost), so a caller that must know whether
// the file is complete flushes and checks failed() before releasing its last
// share. Destruction writes what is staged and closes the file. Owns its
// handle. One thread at a time.
//
//   SharedBuffer out = fs.open_write("save.new", allocator, false);
//   { StreamWriter writer(out); writer.write(data, size); }

#include "foundation/core/allocator.h"
#include "foundation/io/buffer.h"
#include "foundation/io/file_handle.h"

namespace torven {

class FileOutputBuffer final : public OutputBuffer {
public:
    static constexpr u32 staging_size = 0x8000;

    // Starts at start (the file's size when appending, else 0).
    FileOutputBuffer(FileHandle&& file, Allocator& allocator, u64 start);
    ~FileOutputBuffer() override;

    void flush() override;
    // Flushes, then continues writing at position.
    void seek(u64 position) override;

private:
    FileHandle file_;
    Allocator* allocator_;
    u8* staging_;
};

}  // namespace torven
