/*
 * Implements the allocator base class, the zlib hooks and two concrete allocators. A named
 * allocator joins the registry on construction and leaves it on destruction, provided a registry
 * exists at that moment. SystemAllocator forwards to malloc and keeps a running byte total, while
 * StaticAllocator hands out its one block and flags it as in use.
 */
#include "foundation/core/allocator.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

#include "foundation/core/allocator_registry.h"

namespace torven {

Allocator::Allocator(const char* name) : name_(name) {
    if (name_ && allocator_registry())
        allocator_registry()->add(this);
}

Allocator::~Allocator() {
    if (name_ && allocator_registry())
        allocator_registry()->remove(this);
}

u32 Allocator::allocated_size(void*) { return 0; }

u32 Allocator::total_allocated() { return 0; }

void Allocator::append_backing_allocators(Array<Allocator*>&) {}

// Moves by allocate, copy, free, so both blocks exist at once. Shrinking 100 bytes to 40 copies
// 40; a new size of 0 frees the block and returns null.
void* Allocator::reallocate(Allocator& allocator, void* block, u32 old_size, u32 new_size, u32 alignment) {
    if (!block)
        return allocator.allocate(new_size, alignment);
    if (old_size == new_size)
        return block;
    void* fresh = nullptr;
    if (new_size > 0) {
        fresh = allocator.allocate(new_size, alignment);
        if (!fresh)
            return nullptr;  // the old block stays valid, as with realloc
        std::memcpy(fresh, block, old_size < new_size ? old_size : new_size);
    }
    allocator.deallocate(block);
    return fresh;
}

void* zlib_alloc(void* opaque, u32 items, u32 size) {
    // Multiplied in 64 bits, since 65536 x 65536 would wrap to 0 in 32.
    u64 bytes = static_cast<u64>(items) * size;
    if (bytes > 0xFFFFFFFFu)
        return nullptr;
    // zlib's state holds pointers: 4-byte alignment is not enough here.
    return static_cast<Allocator*>(opaque)->allocate(static_cast<u32>(bytes), alignof(std::max_align_t));
}

void zlib_free(void* opaque, void* block) { static_cast<Allocator*>(opaque)->deallocate(block); }

void* SystemAllocator::allocate(u32 size, u32) {
    void* block = std::malloc(size);
    if (block)
        total_ += static_cast<u32>(malloc_usable_size(block));
    return block;
}

void SystemAllocator::deallocate(void* block) {
    if (!block)
        return;
    // Must be read before the free. It is the same measure allocate added, so no size needs
    // storing per block.
    total_ -= static_cast<u32>(malloc_usable_size(block));
    std::free(block);
}

u32 SystemAllocator::allocated_size(void* block) {
    return block ? static_cast<u32>(malloc_usable_size(block)) : 0;
}

void* StaticAllocator::allocate(u32, u32) {
    in_use_ = true;
    return block_;
}

void StaticAllocator::deallocate(void* block) {
    if (block)
        in_use_ = false;
}

}  // namespace torven
