#pragma once
// The allocator of a resource context: it remembers every block it hands
// out, so the buffer contents that fill functions write live exactly as long
// as the context that records their upload.
//
// One thread at a time (the context's owner); not registered by name.
//
//   void* data = context.allocator.allocate(count * stride, 4);   // freed with the context

#include "foundation/core/allocator.h"
#include "foundation/core/array.h"

namespace torven {

class RenderResourceAllocator final : public Allocator {
public:
    explicit RenderResourceAllocator(Allocator& backing);
    // Frees every remembered block.
    ~RenderResourceAllocator() override;

    void* allocate(u32 size, u32 alignment) override;
    // Forgets the block and gives it back; a block it did not hand out is
    // ignored.
    void deallocate(void* block) override;
    u32 allocated_size(void* block) override { return backing_->allocated_size(block); }
    u32 total_allocated() override { return backing_->total_allocated(); }
    void append_backing_allocators(Array<Allocator*>& out) override { backing_->append_backing_allocators(out); }

    // Gives every remembered block back and empties the list.
    void free_all();
    u32 block_count() const { return blocks_.size(); }

private:
    Allocator* backing_;
    Array<void*> blocks_;
};

}  // namespace torven
