#include "foundation/memory/os_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include "foundation/core/critical_section.h"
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

// Blocks given back are kept for a while before they are unmapped: a large
// block that is freed and asked for again at once would otherwise cost a map
// and an unmap every time. A kept block's pages are handed back to the system
// first (MADV_DONTNEED), so it holds no memory while kept and reads as zero
// when it is handed out again, as a fresh mapping does. At most kept_capacity
// blocks and kept_bytes_limit bytes of address space are kept.
struct KeptBlock {
    void* block;
    u64 size;
    u64 alignment;
    u32 lead;
};

constexpr u32 kept_capacity = 32;
constexpr u64 kept_bytes_limit = 32ull << 20;

struct KeptBlocks {
    CriticalSection lock;
    KeptBlock blocks[kept_capacity];
    u32 count = 0;
    u64 bytes = 0;
};

KeptBlocks& kept() {
    static KeptBlocks k;
    return k;
}

void unmap_now(void* block, u64 size, u64 alignment, u32 lead) {
    munmap(static_cast<u8*>(block) - lead, mapped_length(size, alignment));
}

}  // namespace

void* os_map(u64 size, u64 alignment, u32* lead) {
    {
        KeptBlocks& k = kept();
        ScopedLock guard(&k.lock);
        for (u32 i = k.count; i-- > 0;) {
            if (k.blocks[i].size != size || k.blocks[i].alignment != alignment)
                continue;
            KeptBlock found = k.blocks[i];
            k.blocks[i] = k.blocks[--k.count];
            k.bytes -= size;
            *lead = found.lead;
            return found.block;
        }
    }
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
    if (size > kept_bytes_limit / 4) {
        unmap_now(block, size, alignment, lead);
        return;
    }
    // The pages go back to the system before the block is listed, so no other
    // thread can take it while it still holds its old contents.
    madvise(block, size, MADV_DONTNEED);
    KeptBlocks& k = kept();
    KeptBlock evicted[kept_capacity];
    u32 evicted_count = 0;
    {
        ScopedLock guard(&k.lock);
        // Make room by dropping the oldest blocks; they are unmapped after the
        // lock is left.
        u32 drop = 0;
        u64 bytes = k.bytes;
        while (drop < k.count && (k.count - drop == kept_capacity || bytes + size > kept_bytes_limit))
            bytes -= k.blocks[drop++].size;
        for (u32 i = 0; i < drop; ++i)
            evicted[evicted_count++] = k.blocks[i];
        for (u32 i = drop; i < k.count; ++i)
            k.blocks[i - drop] = k.blocks[i];
        k.count -= drop;
        k.bytes = bytes;
        k.blocks[k.count++] = KeptBlock{block, size, alignment, lead};
        k.bytes += size;
    }
    for (u32 i = 0; i < evicted_count; ++i)
        unmap_now(evicted[i].block, evicted[i].size, evicted[i].alignment, evicted[i].lead);
}

}  // namespace torven
