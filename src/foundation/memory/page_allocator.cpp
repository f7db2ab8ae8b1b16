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
    for (u32 i = 0; i < record_capacity_; ++i) {
        if (records_[i].start == 0)
            continue;
        void* block = reinterpret_cast<void*>(static_cast<u64>(records_[i].start) << key_shift);
        unpoison_memory(block, records_[i].size);
        os_unmap(block, records_[i].size, block_alignment, records_[i].lead);
    }
    if (records_)
        os_unmap(records_, table_bytes(record_capacity_), page_size_, 0);
}

u32 PageAllocator::find(u32 key) const {
    u32 mask = record_capacity_ - 1;
    u32 at = (key * 0x9E3779B1u) & mask;
    while (records_[at].start != 0 && records_[at].start != key)
        at = (at + 1) & mask;
    return at;
}

// Backward-shift deletion: later records of the probe run move up into the
// hole, so lookups never need tombstones.
void PageAllocator::remove_at(u32 at) {
    u32 mask = record_capacity_ - 1;
    u32 hole = at;
    for (u32 next = (hole + 1) & mask; records_[next].start != 0; next = (next + 1) & mask) {
        u32 home = (records_[next].start * 0x9E3779B1u) & mask;
        // The record may fill the hole when its home does not lie in (hole, next].
        bool stays = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (stays)
            continue;
        records_[hole] = records_[next];
        hole = next;
    }
    records_[hole] = Record{0, 0, 0};
}

// The table lives in mappings of its own: this allocator is the root of every
// other one and cannot draw from them.
u64 PageAllocator::table_bytes(u32 capacity) const {
    u64 bytes = static_cast<u64>(capacity) * sizeof(Record);
    return (bytes + page_size_ - 1) / page_size_ * page_size_;
}

bool PageAllocator::grow_table() {
    u32 capacity = record_capacity_ == 0 ? 1024 : 2 * record_capacity_;
    u32 lead = 0;
    auto* fresh = static_cast<Record*>(os_map(table_bytes(capacity), page_size_, &lead));
    if (!fresh)
        return false;
    std::memset(fresh, 0, table_bytes(capacity));
    Record* old = records_;
    u32 old_capacity = record_capacity_;
    records_ = fresh;
    record_capacity_ = capacity;
    for (u32 i = 0; i < old_capacity; ++i) {
        if (old[i].start != 0)
            records_[find(old[i].start)] = old[i];
    }
    if (old)
        os_unmap(old, table_bytes(old_capacity), page_size_, 0);
    return true;
}

void* PageAllocator::allocate(u32 size, u32) {
    u64 bytes = (static_cast<u64>(size == 0 ? 1 : size) + page_size_ - 1) / page_size_ * page_size_;
    if (bytes > 0xFFFFFFFFull)
        return nullptr;
    OptionalLightGuard lock(&lock_, thread_safe_);
    // At most half full, so probe runs stay short.
    if (2 * (record_count_ + 1) > record_capacity_ && !grow_table())
        return nullptr;
    u32 lead = 0;
    void* block = os_map(bytes, block_alignment, &lead);
    if (!block)
        return nullptr;
    u32 key = key_of(block);
    TORVEN_ASSERT(key != 0 && static_cast<u64>(key) << key_shift == reinterpret_cast<u64>(block),
                  "unaligned mapping");
    records_[find(key)] = Record{key, static_cast<u32>(bytes), lead};
    ++record_count_;
    total_ += static_cast<u32>(bytes);
    return block;
}

void PageAllocator::deallocate(void* block) {
    if (!block)
        return;
    OptionalLightGuard lock(&lock_, thread_safe_);
    u32 key = key_of(block);
    u32 at = record_capacity_ == 0 ? 0 : find(key);
    bool live = record_capacity_ != 0 && key != 0 && records_[at].start == key &&
                static_cast<u64>(key) << key_shift == reinterpret_cast<u64>(block);
    TORVEN_ASSERT(live, "page allocator: %p is not a live page block", block);
    if (!live)
        return;
    u32 size = records_[at].size;
    u32 lead = records_[at].lead;
    remove_at(at);
    --record_count_;
    total_ -= size;
    unpoison_memory(block, size);  // the next mapping here starts clean
    os_unmap(block, size, block_alignment, lead);
}

u32 PageAllocator::allocated_size(void* block) {
    if (!block || (reinterpret_cast<u64>(block) & (block_alignment - 1)) != 0)
        return 0;
    OptionalLightGuard lock(&lock_, thread_safe_);
    u32 key = key_of(block);
    if (record_capacity_ == 0 || key == 0)
        return 0;
    const Record& r = records_[find(key)];
    return r.start == key ? r.size : 0;
}

u32 PageAllocator::total_allocated() {
    OptionalLightGuard lock(&lock_, thread_safe_);
    return total_;
}

u32 PageAllocator::live_block_count() {
    OptionalLightGuard lock(&lock_, thread_safe_);
    return record_count_;
}

}  // namespace torven
