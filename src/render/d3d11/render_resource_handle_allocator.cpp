/*
 * Hands out and takes back resource indices under one lock, preferring the free list over
 * never-used indices. The list keeps bare indices, so an index can come back under another kind.
 */
#include "render/d3d11/render_resource_handle_allocator.h"

#include "foundation/core/log.h"

namespace torven {

RenderResourceHandleAllocator::RenderResourceHandleAllocator(Allocator& allocator)
    : free_(allocator), allocator_(&allocator) {}

RenderResourceHandle RenderResourceHandleAllocator::acquire(u32 kind) {
    ScopedLock lock(&lock_);
    u32 index;
    // With 0 to 4 handed out and 2, then 4 released, the next calls give 4, 2 and 5.
    if (!free_.empty()) {
        index = free_.back();
        free_.pop_back();
    } else if (next_ < index_count) {
        index = next_++;
    } else {
        log_message("RenderDevice", "Out of render resource handles: %u resources are live", index_count);
        return invalid_render_resource_handle;
    }
    return make_render_resource_handle(index, kind);
}

void RenderResourceHandleAllocator::release(RenderResourceHandle handle) {
    if (handle == invalid_render_resource_handle)
        return;
    ScopedLock lock(&lock_);
    free_.push_back(render_resource_index(handle));
}

}  // namespace torven
