/*
 * Keeps the registry pointer and runs its list operations under one lock. The two listing calls
 * append to an array the caller owns, so the caller can walk the result without the lock.
 */
#include "foundation/core/allocator_registry.h"

namespace torven {

namespace {
AllocatorRegistry* g_registry = nullptr;
}

AllocatorRegistry* allocator_registry() { return g_registry; }

void set_allocator_registry(AllocatorRegistry* registry) { g_registry = registry; }

void AllocatorRegistry::add(Allocator* allocator) {
    ScopedLock lock(&lock_);
    allocators_.push_back(allocator);
}

void AllocatorRegistry::remove(Allocator* allocator) {
    ScopedLock lock(&lock_);
    allocators_.remove_first(allocator);
}

// Only the pointers are copied, not the text.
void AllocatorRegistry::names(Array<const char*>& out) {
    ScopedLock lock(&lock_);
    for (Allocator* a : allocators_)
        out.push_back(a->name());
}

void AllocatorRegistry::allocators(Array<Allocator*>& out) {
    ScopedLock lock(&lock_);
    for (Allocator* a : allocators_)
        out.push_back(a);
}

}  // namespace torven
