#pragma once
// The engine's only source of fresh memory from the operating system.
//
// Every block is a fresh private mapping of whole pages, readable and writable,
// starting on a 64 KiB boundary (so a slot region's owner is found from an
// address alone). The alignment argument is ignored: every block satisfies any
// alignment up to 64 KiB. Each block is one mapping, made up to 60 KiB larger
// than the block to find the boundary (that excess is untouched address space),
// so a block costs one call to map and one to unmap. The size of each live
// block is kept in a side table (the operating system cannot be asked for it),
// which lives in mappings of its own, outside every engine allocator.
// Thread-safe when made so.
//
//   PageAllocator pages("page_allocator", true);
//   void* p = pages.allocate(8192, 16); pages.deallocate(p);

#include "foundation/core/allocator.h"
#include "foundation/memory/address_table.h"
#include "foundation/memory/light_lock.h"

namespace torven {

class PageAllocator final : public Allocator {
public:
    // Start of every block is a multiple of this.
    static constexpr u32 block_alignment = 65536;

    PageAllocator(const char* name, bool thread_safe);
    // Unmaps the blocks still live and the side table.
    ~PageAllocator() override;

    // page size x ceil(size / page size) bytes, or null when the system refuses.
    void* allocate(u32 size, u32 alignment) override;
    void deallocate(void* block) override;
    // The mapped size of a live block starting at block; 0 for any other address.
    u32 allocated_size(void* block) override;
    // The sizes of the live blocks.
    u32 total_allocated() override;

    u32 page_size() const { return page_size_; }
    u32 live_block_count();

private:
    // One live block: its start in units of 64 KiB, its size, and the
    // distance from its mapping's start.
    struct Record {
        u32 start;
        u32 size;
        u32 lead;
    };

    u32 page_size_;
    u32 total_ = 0;
    bool thread_safe_;
    LightLock lock_;
    AddressTable<Record> records_;
};

}  // namespace torven
