#include "foundation/memory/page_allocator.h"

#include <cstring>

#include "foundation/core/assert.h"
#include "foundation/memory/os_memory.h"
#include "foundation/memory/poison.h"

namespace torven {

namespace {

constexpr u32 key_shift = 16;  // log2 of the block alignment
static_assert(PageAllocator::block_alignment == 1u << key_shift);

u32 key_of(const void* block) { return static_cast<u32>(reinterpret_cast<u64>(block) >> key_shift); }

}  // namespace

PageAllocator::PageAllocator(const char* name, bool thread_safe)
    : Allocator(name), page_size_(os_page_size()), thread_safe_(thread_safe) {}

PageAllocator::~PageAllocator() {
    for (u32 i = 0; i < record_count_; ++i) {
        void* block = reinterpret_cast<void*>(static_cast<u64>(records_[i].start) << key_shift);
        unpoison_memory(block, records_[i].size);
        os_unmap(block, records_[i].size, block_alignment, records_[i].lead);
    }
    if (records_)
        os_unmap(records_, table_bytes(record_capacity_), page_size_, 0);
}

u32 PageAllocator::lower_bound(u32 key) const {
    u32 low = 0;
    u32 high = record_count_;
    while (low < high) {
        u32 mid = low + (high - low) / 2;
        if (records_[mid].start < key)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

// The table lives in mappings of its own: this allocator is the root of every
// other one and cannot draw from them.
u64 PageAllocator::table_bytes(u32 capacity) const {
    u64 bytes = static_cast<u64>(capacity) * sizeof(Record);
    return (bytes + page_size_ - 1) / page_size_ * page_size_;
}

bool PageAllocator::grow_table() {
    u32 capacity = record_capacity_ == 0 ? page_size_ / sizeof(Record) : 2 * record_capacity_;
    u32 lead = 0;
    auto* fresh = static_cast<Record*>(os_map(table_bytes(capacity), page_size_, &lead));
    if (!fresh)
        return false;
    if (records_) {
        std::memcpy(fresh, records_, record_count_ * sizeof(Record));
        os_unmap(records_, table_bytes(record_capacity_), page_size_, 0);
    }
    records_ = fresh;
    record_capacity_ = capacity;
    return true;
}

void* PageAllocator::allocate(u32 size, u32) {
    u64 bytes = (static_cast<u64>(size == 0 ? 1 : size) + page_size_ - 1) / page_size_ * page_size_;
    if (bytes > 0xFFFFFFFFull)
        return nullptr;
    OptionalScopedLock lock(&lock_, thread_safe_);
    if (record_count_ == record_capacity_ && !grow_table())
        return nullptr;
    u32 lead = 0;
    void* block = os_map(bytes, block_alignment, &lead);
    if (!block)
        return nullptr;
    u32 key = key_of(block);
    TORVEN_ASSERT(static_cast<u64>(key) << key_shift == reinterpret_cast<u64>(block), "unaligned mapping");
    u32 at = lower_bound(key);
    std::memmove(records_ + at + 1, records_ + at, (record_count_ - at) * sizeof(Record));
    records_[at] = Record{key, static_cast<u32>(bytes), lead};
    ++record_count_;
    total_ += static_cast<u32>(bytes);
    return block;
}

void PageAllocator::deallocate(void* block) {
    if (!block)
        return;
    OptionalScopedLock lock(&lock_, thread_safe_);
    u32 key = key_of(block);
    u32 at = lower_bound(key);
    bool live = at < record_count_ && records_[at].start == key &&
                static_cast<u64>(key) << key_shift == reinterpret_cast<u64>(block);
    TORVEN_ASSERT(live, "page allocator: %p is not a live page block", block);
    if (!live)
        return;
    u32 size = records_[at].size;
    u32 lead = records_[at].lead;
    std::memmove(records_ + at, records_ + at + 1, (record_count_ - at - 1) * sizeof(Record));
    --record_count_;
    total_ -= size;
    unpoison_memory(block, size);  // the next mapping here starts clean
    os_unmap(block, size, block_alignment, lead);
}

u32 PageAllocator::allocated_size(void* block) {
    if (!block || (reinterpret_cast<u64>(block) & (block_alignment - 1)) != 0)
        return 0;
    OptionalScopedLock lock(&lock_, thread_safe_);
    u32 key = key_of(block);
    u32 at = lower_bound(key);
    return at < record_count_ && records_[at].start == key ? records_[at].size : 0;
}

u32 PageAllocator::total_allocated() {
    OptionalScopedLock lock(&lock_, thread_safe_);
    return total_;
}

u32 PageAllocator::live_block_count() {
    OptionalScopedLock lock(&lock_, thread_safe_);
    return record_count_;
}

}  // namespace torven
