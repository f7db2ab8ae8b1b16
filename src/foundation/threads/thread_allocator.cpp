/*
 * Keeps one process-wide trace allocator in a plain global pointer that has no lock, so create and
 * destroy must not overlap with readers.
 */
#include "foundation/threads/thread_allocator.h"

#include "foundation/core/assert.h"

namespace torven {

namespace {
TraceAllocator* g_thread_allocator = nullptr;
}

TraceAllocator* create_thread_allocator(Allocator& storage) {
    TORVEN_ASSERT(g_thread_allocator == nullptr, "the thread allocator exists already");
    g_thread_allocator = new_trace_allocator(storage, "thread");
    return g_thread_allocator;
}

TraceAllocator* thread_allocator() { return g_thread_allocator; }

void destroy_thread_allocator(Allocator& storage) {
    storage.delete_object(g_thread_allocator);
    // Once cleared, create_thread_allocator passes its assertion again.
    g_thread_allocator = nullptr;
}

}  // namespace torven
