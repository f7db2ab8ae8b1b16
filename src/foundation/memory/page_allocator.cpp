/*
 * Serves whole pages mapped from the operating system and keeps a record of each live block in a
 * side table keyed by the block's address. Allocation rounds up to pages, maps and then records;
 * deallocation looks the record up to recover the size and lead that os_unmap needs. The table and
 * the byte total change together under one optional lock.
 */
#include "foundation/memory/page_allocator.h"

#include <cstring>

#include "foundation/core/assert.h"
#include "foundation/memory/os_memory.h"
#include "foundation/memory/poison.h"

namespace torven {

namespace {

constexpr u32 key_shift = 16;  // log2 of the block alignment
static_assert(PageAllocator::block_alignment == 1u << key_shift);

// Drops the 16 low bits: 0x7f1234560000 gives 0x7f123456. Addresses inside the same 64 KiB share a
// key, so callers check alignment separately.
u32 key_of(const void* block) { return static_cast<u32>(reinterpret_cast<u64>(block) >> key_shift); }

}  // namespace

PageAllocator::PageAllocator(const char* name, bool thread_safe)
    : Allocator(name), page_size_(os_page_size()), thread_safe_(thread_safe) {}

PageAllocator::~PageAllocator() {
    // Blocks still live are unmapped here, so their pointers die with the allocator.
    records_.for_each([](const Record& r) {
        void* block = reinterpret_cast<void*>(static_cast<u64>(r.start) << key_shift);
        unpoison_memory(block, r.size);
        os_unmap(block, r.size, block_alignment, r.lead);
    });
}

void* PageAllocator::allocate(u32 size, u32) {
    // 64-bit arithmetic keeps the rounding from wrapping. With 4096-byte pages, 0 gives 4096, 5000
    // gives 8192, and 0xFFFFFFFF gives 2^32, refused below because records hold 32-bit sizes.
    u64 bytes = (static_cast<u64>(size == 0 ? 1 : size) + page_size_ - 1) / page_size_ * page_size_;
    if (bytes > 0xFFFFFFFFull)
        return nullptr;
    OptionalLightGuard lock(&lock_, thread_safe_);
    // Comes before the mapping, so failure here leaves nothing to unmap.
    if (!records_.reserve_one())
        return nullptr;
    u32 lead = 0;
    void* block = os_map(bytes, block_alignment, &lead);
    if (!block)
        return nullptr;
    u32 key = key_of(block);
    TORVEN_ASSERT(key != 0 && static_cast<u64>(key) << key_shift == reinterpret_cast<u64>(block),
                  "unaligned mapping");
    records_.insert(Record{key, static_cast<u32>(bytes), lead});
    total_ += static_cast<u32>(bytes);
    return block;
}

void PageAllocator::deallocate(void* block) {
    if (!block)
        return;
    OptionalLightGuard lock(&lock_, thread_safe_);
    u32 key = key_of(block);
    Record* r = records_.find(key);
    // Shifting the key back must reproduce the exact address, which rejects pointers into a
    // block's first 64 KiB.
    bool live = r && static_cast<u64>(key) << key_shift == reinterpret_cast<u64>(block);
    TORVEN_ASSERT(live, "page allocator: %p is not a live page block", block);
    if (!live)
        return;
    u32 size = r->size;
    u32 lead = r->lead;
    records_.remove(key);
    total_ -= size;
    unpoison_memory(block, size);  // the next mapping here starts clean
    os_unmap(block, size, block_alignment, lead);
}

u32 PageAllocator::allocated_size(void* block) {
    if (!block || (reinterpret_cast<u64>(block) & (block_alignment - 1)) != 0)
        return 0;
    OptionalLightGuard lock(&lock_, thread_safe_);
    const Record* r = records_.find(key_of(block));
    return r ? r->size : 0;
}

u32 PageAllocator::total_allocated() {
    OptionalLightGuard lock(&lock_, thread_safe_);
    return total_;
}

u32 PageAllocator::live_block_count() {
    OptionalLightGuard lock(&lock_, thread_safe_);
    return records_.size();
}

}  // namespace torven
