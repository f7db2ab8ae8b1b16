#include "foundation/memory/generic_allocator.h"

#include "foundation/core/array.h"
#include "foundation/core/assert.h"
#include "foundation/memory/heap_allocator.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/slot_allocator.h"

namespace torven {

GenericAllocator::GenericAllocator(const char* name, PageAllocator& pages, HeapAllocator& heap, SlotAllocator& slots,
                                   bool thread_safe)
    : Allocator(name),
      page_trace_("generic_page", pages, !thread_safe),
      heap_(&heap),
      heap_trace_("generic_heap", heap, !thread_safe),
      slots_(&slots),
      slot_trace_("generic_slot", slots, !thread_safe),
      page_blocks_(heap),
      page_size_(pages.page_size()),
      thread_safe_(thread_safe) {}

GenericAllocator::~GenericAllocator() = default;

u32 GenericAllocator::reserve_slot_regions(u32 count) {
    OptionalLightGuard lock(&lock_, thread_safe_);
    return slots_->reserve_regions(count);
}

GenericAllocator::Route GenericAllocator::route_for(u32 size) const {
    if (size <= largest_slot_request)
        return Route::slot;
    u64 pages = (static_cast<u64>(size) + page_size_ - 1) / page_size_;
    u64 waste = pages * page_size_ - size;
    return waste < size / 10 ? Route::page : Route::heap;
}

void* GenericAllocator::allocate(u32 size, u32 alignment) {
    if (size == 0)
        return nullptr;
    OptionalLightGuard lock(&lock_, thread_safe_);
    if (size <= largest_slot_request) {
        // What the slot trace's allocate does, without a second look-up of
        // the slot's size.
        u32 slot_size = 0;
        void* slot = slots_->allocate_slot(size, alignment, &slot_size);
        if (!slot) [[unlikely]]
            return nullptr;
        slot_trace_.count_allocation(slot_size);
        total_ += slot_size;
        return slot;
    }
    Route route = route_for(size);
    TraceAllocator& trace = route == Route::slot ? slot_trace_ : route == Route::page ? page_trace_ : heap_trace_;
    void* block = trace.allocate(size, alignment);
    if (!block)
        return nullptr;
    if (route == Route::page)
        page_blocks_.insert(reinterpret_cast<u64>(block));
    total_ += trace.allocated_size(block);
    return block;
}

// The heap's segments, the page blocks and the slot regions are disjoint
// blocks of pages, so the order of the tests changes no answer: the slot
// allocator is asked first (the most frequent owner; it confirms a slot of
// one of its own regions, so a foreign address is never taken apart as a
// slot), then the heap's segment table, then the page-block set.
TraceAllocator* GenericAllocator::owner_of(void* block) {
    if (slots_->owns(block))
        return &slot_trace_;
    if (heap_->owns(block))
        return &heap_trace_;
    if (page_blocks_.contains(reinterpret_cast<u64>(block)))
        return &page_trace_;
    return nullptr;
}

void GenericAllocator::deallocate(void* block) {
    if (!block)
        return;
    OptionalLightGuard lock(&lock_, thread_safe_);
    // Slots first, as owner_of asks: the slot allocator confirms and frees
    // one of its slots in one step.
    if (u32 slot_size = slots_->deallocate_if_owned(block)) {
        slot_trace_.count_deallocation(slot_size);
        total_ -= slot_size;
        return;
    }
    TraceAllocator* owner = owner_of(block);
    TORVEN_ASSERT(owner != nullptr, "generic allocator: %p was not allocated here", block);
    if (!owner)
        return;
    total_ -= owner->allocated_size(block);
    owner->deallocate(block);
    if (owner == &page_trace_)
        page_blocks_.erase(reinterpret_cast<u64>(block));
}

u32 GenericAllocator::allocated_size(void* block) {
    if (!block)
        return 0;
    OptionalLightGuard lock(&lock_, thread_safe_);
    TraceAllocator* owner = owner_of(block);
    return owner ? owner->allocated_size(block) : 0;
}

u32 GenericAllocator::total_allocated() {
    OptionalLightGuard lock(&lock_, thread_safe_);
    return total_;
}

void GenericAllocator::append_backing_allocators(Array<Allocator*>& out) {
    out.push_back(&slot_trace_);
    out.push_back(&heap_trace_);
    out.push_back(&page_trace_);
}

u32 GenericAllocator::page_block_count() {
    OptionalLightGuard lock(&lock_, thread_safe_);
    return page_blocks_.size();
}

u32 GenericAllocator::page_block_slots() {
    OptionalLightGuard lock(&lock_, thread_safe_);
    return page_blocks_.num_slots();
}

}  // namespace torven
