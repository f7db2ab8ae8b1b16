#pragma once
// The one index space of every GPU resource kind.
//
// Indices are shared by all kinds, so an index names at most one live
// resource of any kind and the back end keeps a single index-to-slot table.
// Released indices are handed out again last-freed-first, which keeps that
// table dense. Any thread: resource contexts take handles on the loader
// thread while the render thread returns them, so both calls take the lock.
//
//   RenderResourceHandle h = handles.acquire(render_resource_kind_vertex_buffer);
//   ... once the release of h has executed: handles.release(h);

#include "foundation/core/allocator.h"
#include "foundation/core/array.h"
#include "foundation/core/critical_section.h"
#include "render/d3d11/render_resource.h"

namespace torven {

class RenderResourceHandleAllocator {
public:
    // Indices 0 to 0xFFFFFE; the last index is kept back so that no handle
    // of any kind can read as -1.
    static constexpr u32 index_count = render_resource_index_mask;

    explicit RenderResourceHandleAllocator(Allocator& allocator);

    // The most recently released index, or else the next never-used one, as
    // index | kind << 24. When all indices are live: logs and returns
    // invalid_render_resource_handle.
    RenderResourceHandle acquire(u32 kind);
    // Puts the handle's index back; an invalid handle is ignored.
    void release(RenderResourceHandle handle);

    // Indices taken so far (the size the back end's tables reach).
    u32 next() const { return next_; }
    // The allocator the free list lives on.
    Allocator& allocator() const { return *allocator_; }

private:
    CriticalSection lock_;
    Array<u32> free_;
    Allocator* allocator_;
    u32 next_ = 0;
};

}  // namespace torven
