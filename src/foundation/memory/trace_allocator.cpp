#include "foundation/memory/trace_allocator.h"

#include "foundation/core/array.h"
#include "foundation/core/log.h"
#include "foundation/memory/memory.h"

namespace torven {

TraceAllocator::TraceAllocator(const char* name, Allocator& parent, bool thread_safe)
    : Allocator(name), parent_(&parent), thread_safe_(thread_safe) {}

// The owner that gave back fewer blocks than it took is named as its
// allocator goes (the default allocator's back ends too, at memory shutdown);
// the blocks themselves stay with the parent.
TraceAllocator::~TraceAllocator() {
    if (live_blocks_ != 0 && name())
        log_message("Memory", "%s still holds %u blocks (%u bytes) as it goes", name(), live_blocks_, live_bytes_);
}

void* TraceAllocator::allocate(u32 size, u32 alignment) {
    if (size == 0)
        return nullptr;
    OptionalLightGuard lock(&lock_, thread_safe_);
    void* block = parent_->allocate(size, alignment);
    if (!block)
        return nullptr;
    counted(parent_->allocated_size(block));
    return block;
}

void TraceAllocator::deallocate(void* block) {
    if (!block)
        return;
    OptionalLightGuard lock(&lock_, thread_safe_);
    --live_blocks_;
    live_bytes_ -= parent_->allocated_size(block);
    parent_->deallocate(block);
}

u32 TraceAllocator::allocated_size(void* block) { return parent_->allocated_size(block); }

void TraceAllocator::append_backing_allocators(Array<Allocator*>& out) { out.push_back(parent_); }

TraceAllocator* new_trace_allocator(Allocator& storage, const char* name) {
    return storage.make_new<TraceAllocator>(name, default_allocator(), true);
}

}  // namespace torven
