/*
 * Serves blocks of any size from a HeapSpace laid on a first block, and keeps an address-sorted
 * table of the blocks obtained from the parent. A request takes the lock when the heap is
 * thread-safe and goes to the space, which calls back into acquire and release when it needs or
 * returns memory; those callbacks run under the caller's lock and take none themselves. The same
 * table answers ownership questions and rejects frees of addresses from elsewhere. Destruction
 * closes the space first, then returns what the table still lists.
 */
#include "foundation/memory/heap_allocator.h"

#include <cstring>

#include "foundation/core/array.h"
#include "foundation/core/fatal_error.h"
#include "foundation/memory/heap_space.h"

namespace torven {

static_assert(sizeof(HeapAllocator::Segment) == 16, "segment table entry (docs/layout.md)");

HeapAllocator::HeapAllocator(const char* name, Allocator& parent, u32 first_size, bool owns_first_block,
                             bool thread_safe)
    : Allocator(name),
      parent_(&parent),
      first_block_(nullptr),
      owns_first_block_(owns_first_block),
      thread_safe_(thread_safe) {
    first_block_ = parent.allocate(first_size, 4);
    if (first_block_)
        create_space(first_block_, first_size);
}

HeapAllocator::HeapAllocator(const char* name, void* buffer, u32 size, bool thread_safe)
    : Allocator(name), parent_(nullptr), first_block_(buffer), owns_first_block_(false), thread_safe_(thread_safe) {
    create_space(buffer, size);
}

void HeapAllocator::create_space(void* block, u32 size) {
    // The table entry is made before the space, so a block too small for a HeapSpace still counts
    // in total_allocated and is given back by the destructor when owned.
    segments_[0] = Segment{static_cast<u8*>(block), size};
    segment_count_ = 1;
    space_ = HeapSpace::create(block, size, HeapSystem{this, &acquire, &release});
}

HeapAllocator::~HeapAllocator() {
    // destroy writes to the state inside the first block and releases segments through the table,
    // so it must run before either is given up.
    if (space_)
        space_->destroy();
    space_ = nullptr;
    // Blocks of their own still in use at destruction go back as well.
    for (u32 i = segment_count_; i-- > 0;) {
        if (segments_[i].base != first_block_ && parent_)
            parent_->deallocate(segments_[i].base);
    }
    if (first_block_ && owns_first_block_ && parent_)
        parent_->deallocate(first_block_);
    segment_count_ = 0;
}

// The table is kept sorted by base, so lookups are binary searches.
u32 HeapAllocator::segments_up_to(const u8* p) const {
    // Upper-bound search: with bases 100, 200 and 300, p = 200 ends at low = 2, so the candidate
    // is entry 1.
    u32 low = 0;
    u32 high = segment_count_;
    while (low < high) {
        u32 mid = low + (high - low) / 2;
        if (segments_[mid].base <= p)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

i32 HeapAllocator::find_segment(const u8* base) const {
    u32 i = segments_up_to(base);
    return i > 0 && segments_[i - 1].base == base ? static_cast<i32>(i - 1) : -1;
}

void* HeapAllocator::acquire(void* self, u32 size) {
    auto* heap = static_cast<HeapAllocator*>(self);
    // A full table refuses before the parent is asked, since a block without an entry could not be
    // found or returned later.
    if (!heap->parent_ || heap->segment_count_ == max_segments)
        return nullptr;
    void* block = heap->parent_->allocate(size, 4);
    if (!block)
        return nullptr;
    u32 at = heap->segments_up_to(static_cast<u8*>(block));
    std::memmove(heap->segments_ + at + 1, heap->segments_ + at, (heap->segment_count_ - at) * sizeof(Segment));
    heap->segments_[at] = Segment{static_cast<u8*>(block), size};
    ++heap->segment_count_;
    return block;
}

// The range must consist of whole blocks from the table, starting at one.
bool HeapAllocator::release(void* self, void* address, u32 size) {
    auto* heap = static_cast<HeapAllocator*>(self);
    auto* cursor = static_cast<u8*>(address);
    u8* end = cursor + size;
    // Check the whole range first, so that a refusal gives nothing back.
    for (u8* p = cursor; p < end;) {
        // A segment joined from a 2 MiB and a 4 MiB block can give up its last 4 MiB, but a cut of
        // the last 2 MiB starts inside a block and is refused.
        i32 i = heap->find_segment(p);
        if (i < 0 || p == heap->first_block_)
            return false;
        p += heap->segments_[i].size;
        if (p > end)
            return false;
    }
    while (cursor < end) {
        // Each removal shifts the table, so the index is looked up anew.
        i32 i = heap->find_segment(cursor);
        u32 block_size = heap->segments_[i].size;
        heap->parent_->deallocate(cursor);
        std::memmove(heap->segments_ + i, heap->segments_ + i + 1,
                     (heap->segment_count_ - static_cast<u32>(i) - 1) * sizeof(Segment));
        --heap->segment_count_;
        cursor += block_size;
    }
    return true;
}

void* HeapAllocator::allocate(u32 size, u32 alignment) {
    OptionalLightGuard lock(&lock_, thread_safe_);
    if (!space_)
        return nullptr;
    if (alignment <= HeapSpace::chunk_alignment)
        return space_->allocate(size);
    // Raised to 16 and then to a power of two, as allocate_aligned needs: 24 gives 1 << (32 - 27)
    // = 32.
    u32 a = alignment < 16 ? 16 : alignment;
    if ((a & (a - 1)) != 0)
        a = 1u << (32 - __builtin_clz(a));
    return space_->allocate_aligned(size, a);
}

void HeapAllocator::deallocate(void* block) {
    if (!block)
        return;
    OptionalLightGuard lock(&lock_, thread_safe_);
    // An address outside every segment is never read as a chunk: the heap's
    // corruption rule applies to it at once.
    if (!space_ || !holds(block))
        fatal_error("Heap corruption: free of a block the heap never handed out at %p.", block);
    space_->free(block);
}

u32 HeapAllocator::allocated_size(void* block) {
    if (!block)
        return 0;
    OptionalLightGuard lock(&lock_, thread_safe_);
    return space_ ? space_->usable_size(block) : 0;
}

u32 HeapAllocator::total_allocated() {
    OptionalLightGuard lock(&lock_, thread_safe_);
    u32 total = 0;
    for (u32 i = 0; i < segment_count_; ++i)
        total += segments_[i].size;
    return total;
}

bool HeapAllocator::holds(const void* block) const {
    auto* p = static_cast<const u8*>(block);
    // Blocks do not overlap, so only the last one starting at or below the address can contain it;
    // its end is exclusive.
    u32 i = segments_up_to(p);
    return i > 0 && p < segments_[i - 1].base + segments_[i - 1].size;
}

bool HeapAllocator::owns(void* block) {
    OptionalLightGuard lock(&lock_, thread_safe_);
    return holds(block);
}

void HeapAllocator::append_backing_allocators(Array<Allocator*>& out) {
    if (parent_)
        out.push_back(parent_);
}

bool HeapAllocator::check() {
    OptionalLightGuard lock(&lock_, thread_safe_);
    return space_ && space_->check();
}

u32 HeapAllocator::segment_count() {
    OptionalLightGuard lock(&lock_, thread_safe_);
    return segment_count_;
}

}  // namespace torven
