#pragma once
// The global "thread" allocator: thread records, thread handles and kernel job
// blocks come from it.
//
// A thread-safe trace allocator over the default allocator. The application
// creates it first thing in its initialisation (before the thread registry)
// in "application_static_allocator" and destroys it after the registry.
// Create and destroy on the main thread while no other engine thread runs;
// the allocator itself may then be used from any thread.
//
//   create_thread_allocator(application_static_allocator());
//   ThreadRegistry registry(*thread_allocator(), "main");

#include "foundation/memory/trace_allocator.h"

namespace torven {

// Creates the allocator on storage; returns it (null when storage is full).
TraceAllocator* create_thread_allocator(Allocator& storage);

// The allocator made by create_thread_allocator, or null.
TraceAllocator* thread_allocator();

// Destroys it on the storage it was created on; nothing when there is none.
void destroy_thread_allocator(Allocator& storage);

}  // namespace torven
