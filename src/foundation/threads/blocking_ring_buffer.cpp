#include "foundation/threads/blocking_ring_buffer.h"

#include <cstring>

#include "foundation/core/assert.h"
#include "foundation/core/fatal_error.h"

namespace torven {

namespace {

constexpr u32 link_size = 4;
constexpr u32 record_header_size = 8;

u32 round_up_4(u32 n) { return (n + 3u) & ~3u; }

u32 load_u32(const u8* at) {
    u32 value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void store_u32(u8* at, u32 value) { std::memcpy(at, &value, sizeof value); }

}  // namespace

BlockingRingBuffer::BlockingRingBuffer(Allocator& owner, u32 capacity)
    : owner_(&owner), capacity_(capacity & ~3u) {
    begin_ = static_cast<u8*>(owner.allocate(capacity_ + link_size, alignof(void*)));
    TORVEN_ASSERT(begin_ != nullptr, "no memory for a ring of %u bytes", capacity_);
}

BlockingRingBuffer::~BlockingRingBuffer() { owner_->deallocate(begin_); }

bool BlockingRingBuffer::post(const void* record) {
    u32 size = load_u32(static_cast<const u8*>(record) + 4);
    TORVEN_ASSERT(size >= record_header_size, "ring record of %u bytes is shorter than its header", size);
    if (size < record_header_size)
        return false;
    return post_bytes(record, size);
}

bool BlockingRingBuffer::post_pointer(void* pointer) { return post_bytes(&pointer, sizeof pointer); }

// Every record is placed as if its size were rounded up to 4 bytes, so
// positions and link words stay 4-byte aligned and a record that fits before
// the end never ends past the capacity (the word after it is the link room).
bool BlockingRingBuffer::post_bytes(const void* record, u32 size) {
    if (size > capacity_)
        return false;
    u32 placed = round_up_4(size);
    ScopedLock lock(&lock_);
    if (read_ == write_) {
        // Empty: start over at the beginning so that any record up to the
        // capacity fits, wherever the last one ended.
        read_ = write_ = 0;
        drained_.reset();
        has_data_.set();
    }
    u32 record_at;
    if (write_ < read_) {
        // The writer has wrapped and the reader has not.
        if (placed + link_size >= read_ - write_)
            return false;
        record_at = write_ + link_size;
    } else if (placed < capacity_ - write_) {
        record_at = write_ + link_size;
    } else {
        // Wraps to the beginning; the link stays at write (the extra word
        // at the end of the storage guarantees room for it).
        if (placed + link_size >= read_)
            return false;
        record_at = 0;
    }
    std::memcpy(begin_ + record_at, record, size);
    store_u32(begin_ + write_, record_at);
    write_ = record_at + placed;
    return true;
}

bool BlockingRingBuffer::oldest_record_locked(u32& record_at) {
    if (read_ == write_) {
        has_data_.reset();
        drained_.set();
        return false;
    }
    record_at = load_u32(begin_ + read_);
    return true;
}

bool BlockingRingBuffer::take(void* destination, u32 destination_size) {
    ScopedLock lock(&lock_);
    u32 record_at;
    if (!oldest_record_locked(record_at))
        return false;
    u32 size = load_u32(begin_ + record_at + 4);
    if (size > destination_size) {
        // A cut record would pass for a whole one; the consumer sized its
        // buffer below what its producer posts.
        fatal_error("A ring record of %u bytes was taken into a destination of %u bytes.", size,
                    destination_size);
    }
    std::memcpy(destination, begin_ + record_at, size);
    read_ = record_at + round_up_4(size);
    return true;
}

bool BlockingRingBuffer::take_pointer(void*& pointer) {
    ScopedLock lock(&lock_);
    u32 record_at;
    if (!oldest_record_locked(record_at))
        return false;
    std::memcpy(&pointer, begin_ + record_at, sizeof pointer);
    read_ = record_at + round_up_4(sizeof pointer);
    return true;
}

void BlockingRingBuffer::push_blocking(void* pointer) {
    // Even an empty ring places a record only below its capacity; a ring too
    // small for one pointer would otherwise wait for ever.
    if (round_up_4(sizeof pointer) >= capacity_)
        fatal_error("A ring of %u bytes cannot hold one pointer.", capacity_);
    while (!post_pointer(pointer))
        drained_.wait();
}

void BlockingRingBuffer::reset() {
    ScopedLock lock(&lock_);
    read_ = write_ = 0;
    has_data_.reset();
    drained_.set();
}

}  // namespace torven
