#pragma once
// An input buffer over a block of bytes the caller owns and keeps alive.
//
// The whole block is the window: total size and window length are its size.
// There is nothing to refill; seek moves the cursor anywhere inside the block
// (a position past the end leaves it at the end), so several readers may share
// one memory buffer like a file buffer.
//
//   MemoryInputBuffer input(bytes, size);
//   StreamReader reader(SharedBuffer::view(input));

#include "foundation/io/buffer.h"

namespace torven {

class MemoryInputBuffer final : public InputBuffer {
public:
    MemoryInputBuffer(const void* data, u32 size);

    void seek(u64 position) override;
    void refill() override {}
};

}  // namespace torven
