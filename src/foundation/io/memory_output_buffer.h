#pragma once
// A growable in-memory output buffer: a stream kept as a list of chunks.
//
// Writes are staged in 0x8000 bytes; each flush stores the staged bytes as one
// new chunk at the current place. After a seek, new bytes overwrite what
// follows (the chunks behind the current place lose as many bytes), so a
// header can be patched in after its body was written. All memory comes from
// the allocator given at construction. One thread at a time.
//
//   MemoryOutputBuffer memory(allocator);
//   ...write through a StreamWriter...; memory.copy_to(block);  // block holds size()

#include "foundation/core/allocator.h"
#include "foundation/core/array.h"
#include "foundation/io/buffer.h"

namespace torven {

class MemoryOutputBuffer final : public OutputBuffer {
public:
    static constexpr u32 staging_size = 0x8000;

    explicit MemoryOutputBuffer(Allocator& allocator);
    ~MemoryOutputBuffer() override;

    void flush() override;
    // Flushes, then places the current chunk boundary at position. A position
    // past the end of the stream goes to the end and marks the buffer failed.
    void seek(u64 position) override;

    // Flushes and returns the stream's size: the sum of the chunk lengths.
    u64 size();
    // Flushes, then copies the whole stream to destination (size() bytes).
    void copy_to(void* destination);

private:
    // Drops count bytes from the chunks at and after the current index.
    void drop_following(u32 count);

    Allocator* allocator_;
    u8* staging_;
    Array<Array<u8>> chunks_;
    u32 current_ = 0;
};

}  // namespace torven
