#pragma once
// The default allocator of the engine ("generic_allocator").
//
// Routes each request by size: up to 1023 bytes to the slot allocator; larger
// ones to whole pages when page rounding wastes less than a tenth of the
// request, otherwise to the heap. Each back end is reached through a trace
// allocator of its own ("generic_page", "generic_heap", "generic_slot"), made
// in that order. The owner of a freed block is found again from its address:
// the slot allocator's regions, the heap's segments, or the set of blocks
// served by pages (kept on the heap itself, so growing it never re-enters this
// allocator). Thread-safe when made so; lock order: this allocator, then the
// back end. The traces are reached only under this allocator's lock when it
// is thread-safe, so they take no lock of their own then (a generic allocator
// that is not thread-safe leaves them thread-safe).
//
//   GenericAllocator generic("generic_allocator", pages, heap, slots, true);
//   void* p = generic.allocate(5000, 8); generic.deallocate(p);

#include "foundation/containers/hash_map.h"
#include "foundation/core/allocator.h"
#include "foundation/memory/light_lock.h"
#include "foundation/memory/trace_allocator.h"

namespace torven {

class HeapAllocator;
class PageAllocator;
class SlotAllocator;

class GenericAllocator final : public Allocator {
public:
    // Requests up to this size go to the slot allocator.
    static constexpr u32 largest_slot_request = 1023;

    GenericAllocator(const char* name, PageAllocator& pages, HeapAllocator& heap, SlotAllocator& slots,
                     bool thread_safe);
    ~GenericAllocator() override;

    // A size of 0 returns null; so does a back end that has no memory left.
    void* allocate(u32 size, u32 alignment) override;
    // Null does nothing. A block that no back end handed out is refused (an
    // assert in checked builds) and changes nothing.
    void deallocate(void* block) override;
    // The allocated size reported by the owning back end's trace; 0 for a block
    // no back end owns.
    u32 allocated_size(void* block) override;
    // The allocated sizes of the live blocks.
    u32 total_allocated() override;
    // The slot, heap and page traces, in this order.
    void append_backing_allocators(Array<Allocator*>& out) override;

    // Holds count empty regions of the slot allocator ready, under this
    // allocator's lock (SlotAllocator::reserve_regions); the regions held.
    u32 reserve_slot_regions(u32 count);

    // Which back end serves a request of size bytes (for diagnostics and tests).
    enum class Route { slot, page, heap };
    Route route_for(u32 size) const;

    TraceAllocator& page_trace() { return page_trace_; }
    TraceAllocator& heap_trace() { return heap_trace_; }
    TraceAllocator& slot_trace() { return slot_trace_; }
    // Blocks currently served by pages, and the set's slot count.
    u32 page_block_count();
    u32 page_block_slots();

private:
    TraceAllocator* owner_of(void* block);

    TraceAllocator page_trace_;
    HeapAllocator* heap_;
    TraceAllocator heap_trace_;
    SlotAllocator* slots_;
    TraceAllocator slot_trace_;
    HashSet<u64> page_blocks_;
    u32 total_ = 0;
    u32 page_size_;
    bool thread_safe_;
    LightLock lock_;
};

}  // namespace torven
