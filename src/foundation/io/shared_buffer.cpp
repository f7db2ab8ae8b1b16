/*
 * Shares one buffer among handles through a separately allocated count. Owning handles get it from
 * adopt(), copies raise it and release() lowers it; a handle without a count, such as a view,
 * deletes nothing.
 */
#include "foundation/io/shared_buffer.h"

#include "foundation/core/assert.h"

namespace torven {

void SharedBuffer::adopt(Buffer* buffer, bool is_output, Allocator& allocator) {
    if (!buffer)
        return;
    int* count = static_cast<int*>(allocator.allocate(sizeof(int), alignof(int)));
    TORVEN_ASSERT(count != nullptr, "no room for a buffer's share count");
    *count = 1;
    buffer_ = buffer;
    allocator_ = &allocator;
    count_ = count;
    is_output_ = is_output;
}

SharedBuffer::SharedBuffer(const SharedBuffer& other)
    : buffer_(other.buffer_), allocator_(other.allocator_), count_(other.count_), is_output_(other.is_output_) {
    if (count_)
        ++*count_;
}

SharedBuffer::SharedBuffer(SharedBuffer&& other) noexcept
    : buffer_(other.buffer_), allocator_(other.allocator_), count_(other.count_), is_output_(other.is_output_) {
    // The share moves over with the count unchanged; emptying the source keeps its destructor from
    // dropping it.
    other.buffer_ = nullptr;
    other.allocator_ = nullptr;
    other.count_ = nullptr;
}

SharedBuffer& SharedBuffer::operator=(const SharedBuffer& other) {
    if (this == &other)
        return *this;
    // Take the new share before dropping the old one: both may name one buffer.
    if (other.count_)
        ++*other.count_;
    // If two handles share a buffer and one is assigned to the other, the count goes from 2 to 3
    // and back to 2.
    release();
    buffer_ = other.buffer_;
    allocator_ = other.allocator_;
    count_ = other.count_;
    is_output_ = other.is_output_;
    return *this;
}

void SharedBuffer::release() {
    if (count_ && --*count_ == 0) {
        allocator_->delete_object(buffer_);
        allocator_->deallocate(count_);
    }
    // is_output_ can keep its value, since input() and output() both give null once buffer_ is
    // null.
    buffer_ = nullptr;
    allocator_ = nullptr;
    count_ = nullptr;
}

}  // namespace torven
