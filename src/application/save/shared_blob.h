#pragma once
// A reference-counted block of bytes: save payloads and save files travel
// between the main thread and the save thread as SharedBlobs.
//
// A blob is {data, allocator, count}: the data and the int count both come
// from that allocator. Copying adds a reference, releasing one subtracts it,
// and the last release frees the data and the count. The count is atomic
// because the two threads of the save system hold copies of one payload and
// may release them at the same time; the bytes themselves are not guarded
// (the writer fills them before the blob is shared, and nobody changes them
// afterwards). An empty blob holds nothing.
//
//   SharedBlob blob = SharedBlob::allocate(allocator, size);
//   std::memcpy(blob.data(), bytes, size);  SharedBlob copy = blob;

#include <atomic>

#include "foundation/core/allocator.h"
#include "foundation/core/types.h"

namespace torven {

class SharedBlob {
public:
    // The empty blob.
    SharedBlob() = default;
    // A new block of size bytes (16-byte aligned) with one reference; the empty
    // blob when size is 0 or the allocator refuses.
    static SharedBlob allocate(Allocator& allocator, u32 size);
    // Takes data (a block from allocator) with one reference; when the count
    // cannot be allocated, data is freed and the blob is empty.
    static SharedBlob adopt(void* data, Allocator& allocator);

    SharedBlob(const SharedBlob& other);
    SharedBlob(SharedBlob&& other) noexcept;
    SharedBlob& operator=(const SharedBlob& other);
    SharedBlob& operator=(SharedBlob&& other) noexcept;
    ~SharedBlob() { release(); }

    // Drops this reference; the blob is empty afterwards.
    void release();

    bool empty() const { return data_ == nullptr; }
    u8* data() const { return static_cast<u8*>(data_); }
    Allocator* allocator() const { return allocator_; }
    // References to the block (0 for the empty blob).
    int share_count() const { return count_ ? count_->load(std::memory_order_acquire) : 0; }

private:
    void* data_ = nullptr;
    Allocator* allocator_ = nullptr;
    std::atomic<int>* count_ = nullptr;
};

static_assert(sizeof(std::atomic<int>) == sizeof(int), "the reference count is one int");

}  // namespace torven
