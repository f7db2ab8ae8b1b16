/*
 * Passes requests to a backing allocator and lists the blocks, so that the destructor can free
 * those still held. The list itself takes its memory from the backing allocator.
 */
#include "render/d3d11/render_resource_allocator.h"

namespace torven {

RenderResourceAllocator::RenderResourceAllocator(Allocator& backing)
    : Allocator(nullptr), backing_(&backing), blocks_(backing) {}

RenderResourceAllocator::~RenderResourceAllocator() { free_all(); }

void* RenderResourceAllocator::allocate(u32 size, u32 alignment) {
    void* block = backing_->allocate(size, alignment);
    if (block)
        blocks_.push_back(block);
    return block;
}

void RenderResourceAllocator::deallocate(void* block) {
    if (!block)
        return;
    // Searching from the end finds recent blocks first. The last entry fills the gap, so the list
    // keeps no order.
    for (u32 i = blocks_.size(); i-- > 0;) {
        if (blocks_[i] == block) {
            blocks_[i] = blocks_.back();
            blocks_.pop_back();
            backing_->deallocate(block);
            return;
        }
    }
}

void RenderResourceAllocator::free_all() {
    for (void* block : blocks_)
        backing_->deallocate(block);
    blocks_.free();
}

}  // namespace torven
