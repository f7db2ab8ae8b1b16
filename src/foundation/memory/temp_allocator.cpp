/*
 * Forwards scratch allocations to a memory stack inside one frame, which the first allocate opens
 * and the destructor ends.
 */
#include "foundation/memory/temp_allocator.h"

#include "foundation/core/array.h"

namespace torven {

TempAllocator::TempAllocator() : Allocator(nullptr), stack_(thread_memory_stack()) {}

TempAllocator::TempAllocator(ThreadMemoryStack& stack) : Allocator(nullptr), stack_(&stack) {}

TempAllocator::~TempAllocator() {
    if (frame_ != ThreadMemoryStack::no_frame)
        stack_->end_frame(frame_);
}

void* TempAllocator::allocate(u32 size, u32 alignment) {
    // Opening the frame this late means an allocator that never allocates leaves the stack's open
    // frames untouched.
    if (frame_ == ThreadMemoryStack::no_frame)
        frame_ = stack_->begin_frame();
    return stack_->allocate(frame_, size, alignment);
}

void TempAllocator::append_backing_allocators(Array<Allocator*>& out) { out.push_back(&stack_->backing()); }

}  // namespace torven
