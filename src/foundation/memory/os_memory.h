#pragma once
// The operating system's virtual memory, as the page allocator and its side
// table use it. Any thread.

#include "foundation/core/types.h"

namespace torven {

// The system's page size; a size that is not a power of two ends the program.
u32 os_page_size();

// Fresh readable and writable private memory of size bytes (a multiple of the
// page size) whose start is a multiple of alignment (a power of two); null when
// the system refuses. The mapping is made alignment - page size bytes larger
// and kept whole (the excess is address space only, never touched), so that a
// block costs one call to map and one to unmap; lead receives the distance
// from the mapping's start to the block.
void* os_map(u64 size, u64 alignment, u32* lead);

// Gives back the block that os_map returned for the same size and alignment.
// Its pages go back to the system at once; the address range may be kept for
// a later os_map of the same size, which then reads as zero like a fresh one.
void os_unmap(void* block, u64 size, u64 alignment, u32 lead);

}  // namespace torven
