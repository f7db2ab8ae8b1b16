#pragma once
// Marks memory that an allocator of the family holds but has not handed out,
// so that AddressSanitizer reports a use of it (after a free, or past a block).
// Nothing without AddressSanitizer. Poisoning may cover less than asked (the
// sanitizer tracks 8-byte granules), never more; memory must be unpoisoned
// before it goes back to the operating system.

#include "foundation/core/types.h"

#if defined(__SANITIZE_ADDRESS__)
#define TORVEN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TORVEN_ASAN 1
#endif
#endif

#ifdef TORVEN_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace torven {

inline void poison_memory(const void* p, u64 size) {
#ifdef TORVEN_ASAN
    __asan_poison_memory_region(p, size);
#else
    (void)p;
    (void)size;
#endif
}

inline void unpoison_memory(const void* p, u64 size) {
#ifdef TORVEN_ASAN
    __asan_unpoison_memory_region(p, size);
#else
    (void)p;
    (void)size;
#endif
}

}  // namespace torven
