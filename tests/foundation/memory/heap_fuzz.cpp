// Drives the heap with operations decoded from the input: allocate (size,
// alignment), free, reallocate; every block carries a pattern that must
// survive, and the heap's consistency walk must hold after each operation.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/memory/heap_allocator.h"
#include "foundation/memory/page_allocator.h"

namespace {

using namespace torven;

struct Block {
    u8* p;
    u32 size;
    u8 pattern;
};

void require(bool ok) {
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PageAllocator pages(nullptr, false);
    HeapAllocator heap(nullptr, pages, 2097152, true, false);
    std::vector<Block> live;
    size_t i = 0;
    auto next = [&]() -> u32 { return i < size ? data[i++] : 0; };
    while (i < size && live.size() < 4000) {
        u32 op = next();
        if ((op & 3) != 3 || live.empty()) {
            u32 n = next() | next() << 8;
            if (op & 4)
                n <<= 4;  // up to about 1 MiB, so blocks of their own appear
            u32 alignment = 1u << (next() % 8);
            auto* p = static_cast<u8*>(heap.allocate(n, alignment));
            require(p != nullptr);
            require(reinterpret_cast<u64>(p) % (alignment < 8 ? 8 : alignment) == 0);
            u8 pattern = static_cast<u8>(op | 1);
            std::memset(p, pattern, n);
            live.push_back({p, n, pattern});
        } else {
            size_t k = next() % live.size();
            Block b = live[k];
            for (u32 j = 0; j < b.size; ++j)
                require(b.p[j] == b.pattern);
            heap.deallocate(b.p);
            live[k] = live.back();
            live.pop_back();
        }
        require(heap.check());
    }
    for (const Block& b : live)
        heap.deallocate(b.p);
    require(heap.check());
    return 0;
}
