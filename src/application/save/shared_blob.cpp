/*
 * Keeps data, allocator and count set together or null together, so a null count marks an empty
 * blob throughout. adopt sets the three, copies add a reference, moves hand it over without
 * touching the count, and release gives it back.
 */
#include "application/save/shared_blob.h"

#include <utility>

namespace torven {

SharedBlob SharedBlob::allocate(Allocator& allocator, u32 size) {
    if (size == 0)
        return SharedBlob();
    return adopt(allocator.allocate(size, 16), allocator);
}

SharedBlob SharedBlob::adopt(void* data, Allocator& allocator) {
    SharedBlob blob;
    // Null data, as when allocate is refused memory, makes no count and leaves by the same path as
    // a failed count.
    std::atomic<int>* count = data ? allocator.make_new<std::atomic<int>>(1) : nullptr;
    if (!count) {
        allocator.deallocate(data);
        return blob;
    }
    blob.data_ = data;
    blob.allocator_ = &allocator;
    blob.count_ = count;
    return blob;
}

SharedBlob::SharedBlob(const SharedBlob& other)
    : data_(other.data_), allocator_(other.allocator_), count_(other.count_) {
    // Relaxed order is enough: other's own reference keeps the count above zero meanwhile.
    if (count_)
        count_->fetch_add(1, std::memory_order_relaxed);
}

SharedBlob::SharedBlob(SharedBlob&& other) noexcept
    : data_(other.data_), allocator_(other.allocator_), count_(other.count_) {
    other.data_ = nullptr;
    other.allocator_ = nullptr;
    other.count_ = nullptr;
}

SharedBlob& SharedBlob::operator=(const SharedBlob& other) {
    if (this != &other) {
        SharedBlob copy(other);
        *this = std::move(copy);
    }
    return *this;
}

SharedBlob& SharedBlob::operator=(SharedBlob&& other) noexcept {
    if (this != &other) {
        // If both blobs share one block, other's reference keeps it alive here.
        release();
        data_ = other.data_;
        allocator_ = other.allocator_;
        count_ = other.count_;
        other.data_ = nullptr;
        other.allocator_ = nullptr;
        other.count_ = nullptr;
    }
    return *this;
}

void SharedBlob::release() {
    // fetch_sub returns the value before the subtraction: of two holders one sees 2 and the other
    // 1, and only the latter frees. Acquire-release order makes the other thread's use of the
    // bytes finish before that.
    if (count_ && count_->fetch_sub(1, std::memory_order_acq_rel) == 1) {
        allocator_->deallocate(data_);
        allocator_->delete_object(count_);
    }
    data_ = nullptr;
    allocator_ = nullptr;
    count_ = nullptr;
}

}  // namespace torven
