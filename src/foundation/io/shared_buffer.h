#pragma once
// A reference-counted handle to an input or output buffer.
//
// The handle made from a new buffer owns it with a count of 1 allocated from
// the same allocator; copies add one, releases subtract one, and the last
// release destroys the buffer through its virtual destructor (an output buffer
// flushes there) and frees it and the count through the allocator. A view (no
// count) never deletes anything. The count is changed without a lock: all
// shares of one buffer stay on one thread, or are handed over together.
//
//   SharedBuffer shared(allocator.make_new<MemoryOutputBuffer>(allocator), allocator);
//   StreamWriter writer(shared);

#include "foundation/core/allocator.h"
#include "foundation/io/buffer.h"

namespace torven {

class SharedBuffer {
public:
    SharedBuffer() = default;
    // Owns buffer (made on allocator); a null buffer gives an empty handle.
    SharedBuffer(InputBuffer* buffer, Allocator& allocator) { adopt(buffer, false, allocator); }
    SharedBuffer(OutputBuffer* buffer, Allocator& allocator) { adopt(buffer, true, allocator); }
    // Non-owning handles over buffers that outlive them.
    static SharedBuffer view(InputBuffer& buffer) { return SharedBuffer(&buffer, false); }
    static SharedBuffer view(OutputBuffer& buffer) { return SharedBuffer(&buffer, true); }

    SharedBuffer(const SharedBuffer& other);
    SharedBuffer(SharedBuffer&& other) noexcept;
    SharedBuffer& operator=(const SharedBuffer& other);
    ~SharedBuffer() { release(); }

    // Drops this share; the handle is empty afterwards.
    void release();

    bool empty() const { return buffer_ == nullptr; }
    bool is_output() const { return is_output_; }
    // The buffer as the kind it was made with; null when empty or the other kind.
    InputBuffer* input() const { return is_output_ ? nullptr : static_cast<InputBuffer*>(buffer_); }
    OutputBuffer* output() const { return is_output_ ? static_cast<OutputBuffer*>(buffer_) : nullptr; }
    // Shares of an owned buffer (0 for a view or an empty handle).
    int share_count() const { return count_ ? *count_ : 0; }

private:
    SharedBuffer(Buffer* buffer, bool is_output) : buffer_(buffer), is_output_(is_output) {}
    void adopt(Buffer* buffer, bool is_output, Allocator& allocator);

    Buffer* buffer_ = nullptr;
    Allocator* allocator_ = nullptr;
    int* count_ = nullptr;
    bool is_output_ = false;
};

}  // namespace torven
