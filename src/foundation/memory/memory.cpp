#include "foundation/memory/memory.h"

#include <new>

#include "foundation/core/allocator_registry.h"
#include "foundation/core/assert.h"
#include "foundation/core/fatal_error.h"
#include "foundation/core/log.h"
#include "foundation/memory/arena_allocator.h"
#include "foundation/memory/generic_allocator.h"
#include "foundation/memory/heap_allocator.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/slot_allocator.h"
#include "foundation/memory/thread_memory_stack.h"

namespace torven {

namespace {

constexpr u32 bootstrap_buffer_size = 61388;
constexpr u32 heap_first_segment = 2097152;
constexpr u32 application_chunk_size = 131072;

// The bootstrap heap and its buffer live in static storage: they hold the
// registry and every process-wide allocator object, and are never freed.
alignas(HeapAllocator) unsigned char g_bootstrap_storage[sizeof(HeapAllocator)];
alignas(16) unsigned char g_bootstrap_buffer[bootstrap_buffer_size];

HeapAllocator* g_bootstrap = nullptr;
// The registry's list grows with every named allocator: a world makes one per
// unit, thousands of them, far more than the fixed bootstrap buffer can hold
// once the list doubles. Its storage comes from the C runtime heap instead;
// nothing else is drawn from it, and the registry's lock guards it.
SystemAllocator g_registry_storage(nullptr);
PageAllocator* g_page = nullptr;
SystemAllocator* g_system = nullptr;
SlotAllocator* g_slot = nullptr;
HeapAllocator* g_heap = nullptr;
ArenaAllocator* g_application_static = nullptr;
GenericAllocator* g_generic = nullptr;
Allocator* g_default = nullptr;

template <class T>
T* made(T* object, const char* what) {
    if (!object)
        fatal_error("Could not create the allocator %s.", what);
    return object;
}

}  // namespace

Allocator* memory_init() {
    TORVEN_ASSERT(g_bootstrap == nullptr, "memory_init called twice");
    if (g_bootstrap)
        return g_default;
    g_bootstrap = new (g_bootstrap_storage) HeapAllocator(nullptr, g_bootstrap_buffer, bootstrap_buffer_size, true);
    HeapAllocator& boot = *g_bootstrap;
    set_allocator_registry(made(boot.make_new<AllocatorRegistry>(g_registry_storage), "registry"));
    g_page = made(boot.make_new<PageAllocator>("page_allocator", true), "page_allocator");
    g_system = made(boot.make_new<SystemAllocator>("system_allocator"), "system_allocator");
    // The slot allocator is reached only through the generic allocator, whose
    // lock is held around every call into it: it takes no lock of its own.
    g_slot = made(boot.make_new<SlotAllocator>("slot_allocator", *g_page, false, true), "slot_allocator");
    g_heap = made(boot.make_new<HeapAllocator>("heap_allocator", *g_page, heap_first_segment, true, true),
                  "heap_allocator");
    if (!g_heap->valid())
        fatal_error("Could not create the allocator heap_allocator.");
    g_application_static =
        made(boot.make_new<ArenaAllocator>("application_static_allocator", *g_page, application_chunk_size, true),
             "application_static_allocator");
    g_generic = made(boot.make_new<GenericAllocator>("generic_allocator", *g_page, *g_heap, *g_slot, true),
                     "generic_allocator");
    g_default = g_generic;
    init_thread_memory_stacks(*g_generic);
    return g_default;
}

void memory_shutdown() {
    if (!g_bootstrap)
        return;
    shutdown_thread_memory_stacks();
    // The default allocator's back ends report the blocks still live in them
    // as their trace allocators go: callers that did not give them back.
    HeapAllocator& boot = *g_bootstrap;
    g_default = nullptr;
    delete_and_clear(boot, g_generic);
    delete_and_clear(boot, g_application_static);
    delete_and_clear(boot, g_heap);
    delete_and_clear(boot, g_slot);
    delete_and_clear(boot, g_system);
    delete_and_clear(boot, g_page);
    AllocatorRegistry* registry = allocator_registry();
    set_allocator_registry(nullptr);
    boot.delete_object(registry);
    g_bootstrap->~HeapAllocator();
    g_bootstrap = nullptr;
}

bool memory_initialized() { return g_bootstrap != nullptr; }

Allocator& default_allocator() {
    TORVEN_ASSERT(g_default != nullptr, "default_allocator used outside memory_init/memory_shutdown");
    return *g_default;
}

u32 reserve_small_block_regions(u32 count) {
    TORVEN_ASSERT(g_generic != nullptr, "reserve_small_block_regions used outside memory_init/memory_shutdown");
    return g_generic->reserve_slot_regions(count);
}

Allocator& page_allocator() {
    TORVEN_ASSERT(g_page != nullptr, "page_allocator used outside memory_init/memory_shutdown");
    return *g_page;
}

Allocator& application_static_allocator() {
    TORVEN_ASSERT(g_application_static != nullptr,
                  "application_static_allocator used outside memory_init/memory_shutdown");
    return *g_application_static;
}

}  // namespace torven
