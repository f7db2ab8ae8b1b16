#pragma once
// Start-up and shutdown of the process-wide allocators, and the globals that
// the rest of the engine draws from.
//
// memory_init builds, in this order, on a bootstrap heap over a static buffer:
// the allocator registry, "page_allocator", "system_allocator",
// "slot_allocator", "heap_allocator" (first segment 2 MiB),
// "application_static_allocator" (an arena of 128 KiB chunks) and
// "generic_allocator", which becomes the default allocator. memory_shutdown
// destroys every thread memory stack and then the allocators in reverse.
// Both run on the main thread while no other engine thread exists.
//
//   Allocator* a = memory_init();   // first thing in main
//   ...; memory_shutdown();         // last thing in main

#include "foundation/core/allocator.h"

namespace torven {

// Creates the process-wide allocators and returns the default allocator.
// Calling it while memory is already initialised is a programmer error.
Allocator* memory_init();

// Destroys the thread memory stacks and the process-wide allocators, in the
// reverse order of their creation. No allocator checks that its blocks came
// back. Does nothing when memory is not initialised.
void memory_shutdown();

// True between memory_init and memory_shutdown.
bool memory_initialized();

// The generic allocator: what every subsystem uses unless it is handed another
// (the parent of the subsystems' trace allocators, the storage of thread memory
// stacks). Valid between memory_init and memory_shutdown; thread-safe.
Allocator& default_allocator();

// Holds count empty regions of "slot_allocator" (64 KiB each) mapped and
// ready from now on, so that the slow growth of a running game's small blocks
// (a script compiler's new traces, a table that grows) maps no memory in a
// frame. Call it where a mapping costs nothing that matters, after loading.
// The regions held; thread-safe.
u32 reserve_small_block_regions(u32 count);

// "page_allocator": whole pages from the operating system; the backing of every
// thread memory stack. Thread-safe.
Allocator& page_allocator();

// "application_static_allocator": an arena for objects that live as long as the
// application; it frees nothing before memory_shutdown. Thread-safe.
Allocator& application_static_allocator();

}  // namespace torven
