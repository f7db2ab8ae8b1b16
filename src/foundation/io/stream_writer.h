#pragma once
// Sequential writing into a shared output buffer.
//
// Bytes are copied into the buffer's staging area, which is flushed whenever
// it fills. Releasing the last share of the buffer (this writer's, when it is
// the only one) destroys the buffer, which flushes it. A buffer whose sink has
// failed makes every later write return false. One thread at a time.
//
//   StreamWriter writer(fs.open_write("out.bin", allocator, false));
//   writer.write(&header, sizeof header);

#include "foundation/core/types.h"
#include "foundation/io/shared_buffer.h"

namespace torven {

class StreamWriter {
public:
    // buffer must hold an output buffer; anything else fails every write.
    explicit StreamWriter(const SharedBuffer& buffer) : buffer_(buffer) {}
    StreamWriter(const StreamWriter&) = delete;
    StreamWriter& operator=(const StreamWriter&) = delete;

    // Writes count bytes; false when the buffer has failed (now or before).
    bool write(const void* data, u32 count);

    // The stream offset of the next byte written (0 without a buffer).
    u64 position() const;
    bool failed() const;
    const SharedBuffer& buffer() const { return buffer_; }

private:
    SharedBuffer buffer_;
};

}  // namespace torven
