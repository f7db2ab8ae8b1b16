#pragma once
// The list of named allocators, in order of registration.
//
// One instance, made by memory_init on the bootstrap heap; its array lives on
// the allocator given at construction. Named allocators add and remove
// themselves from their constructors and destructors, on any thread.

#include "foundation/core/allocator.h"
#include "foundation/core/array.h"
#include "foundation/core/critical_section.h"

namespace torven {

class AllocatorRegistry {
public:
    explicit AllocatorRegistry(Allocator& storage) : allocators_(storage) {}

    void add(Allocator* allocator);
    // Removes the first equal entry, keeping the order of the others; an
    // allocator that is not listed leaves the list unchanged.
    void remove(Allocator* allocator);

    // Copies the current names into out, in order (diagnostics and tests).
    void names(Array<const char*>& out);
    // Copies the current allocators into out, in order (diagnostics and
    // tests; an allocator destroyed meanwhile leaves a dangling entry).
    void allocators(Array<Allocator*>& out);

private:
    Array<Allocator*> allocators_;
    CriticalSection lock_;
};

// The process-wide registry, or null before memory_init and after memory_shutdown.
AllocatorRegistry* allocator_registry();
void set_allocator_registry(AllocatorRegistry* registry);

}  // namespace torven
