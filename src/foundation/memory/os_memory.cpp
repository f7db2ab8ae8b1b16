#include "foundation/memory/os_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include "foundation/core/fatal_error.h"

namespace torven {

u32 os_page_size() {
    static const u32 size = [] {
        long s = sysconf(_SC_PAGESIZE);
        if (s <= 0 || (s & (s - 1)) != 0)
            fatal_error("The system page size %ld is not a power of two.", s);
        return static_cast<u32>(s);
    }();
    return size;
}

namespace {

u64 mapped_length(u64 size, u64 alignment) {
    u64 page = os_page_size();
    return alignment > page ? size + alignment - page : size;
}

}  // namespace

void* os_map(u64 size, u64 alignment, u32* lead) {
    u64 length = mapped_length(size, alignment);
    if (length < size)
        return nullptr;
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    u64 start = reinterpret_cast<u64>(p);
    u64 aligned = (start + alignment - 1) & ~(alignment - 1);
    *lead = static_cast<u32>(aligned - start);
    return reinterpret_cast<void*>(aligned);
}

void os_unmap(void* block, u64 size, u64 alignment, u32 lead) {
    munmap(static_cast<u8*>(block) - lead, mapped_length(size, alignment));
}

}  // namespace torven
