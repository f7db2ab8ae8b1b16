#pragma once
// A scoped scratch allocator on a thread memory stack.
//
// Place one on the stack of a function; its first allocation opens a frame on
// the thread's memory stack, deallocate does nothing, and everything it handed
// out is released together when it is destroyed. It must be destroyed on the
// thread that made it, and containers given it must not outlive it. Never
// named, never registered, not thread-safe.
//
//   TempAllocator ta;
//   Array<u32> scratch(ta);

#include "foundation/core/allocator.h"
#include "foundation/memory/thread_memory_stack.h"

namespace torven {

class TempAllocator final : public Allocator {
public:
    // On the calling thread's stack (thread_memory_stack()).
    TempAllocator();
    // On a stack of its owner's (for a thread with a private stack).
    explicit TempAllocator(ThreadMemoryStack& stack);
    ~TempAllocator() override;

    void* allocate(u32 size, u32 alignment) override;
    void deallocate(void*) override {}
    u32 allocated_size(void*) override { return 0; }
    u32 total_allocated() override { return 0; }
    // The stack's backing allocator.
    void append_backing_allocators(Array<Allocator*>& out) override;

private:
    ThreadMemoryStack* stack_;
    u32 frame_ = ThreadMemoryStack::no_frame;
};

}  // namespace torven
