#pragma once
// The general-purpose heap for blocks of any size.
//
// The back end (HeapSpace) is an independent heap of boundary-tagged chunks
// with 32 small bins, 32 tree bins, a designated victim and a top chunk, laid
// over segments of memory taken from the parent in multiples of 2 MiB. Requests
// of 256 KiB or more that nothing free can serve get a block of their own,
// given back as soon as they are freed; a top chunk above 2 MiB after a free
// is trimmed. The heap records every block it holds from its parent in a table
// of 512 entries sorted by address, which is what owns() searches.
//
// Two forms: over a parent (segments come from it), and over a fixed buffer
// (the bootstrap heap: no parent, cannot grow). Thread-safe when made so: every
// operation runs under the heap's lock, and the parent is called inside it.
//
//   HeapAllocator heap("heap_allocator", page_allocator(), 2097152, true, true);
//   void* p = heap.allocate(3000, 8); heap.deallocate(p);

#include "foundation/core/allocator.h"
#include "foundation/memory/light_lock.h"

namespace torven {

class HeapSpace;

class HeapAllocator final : public Allocator {
public:
    static constexpr u32 max_segments = 512;

    // Takes first_size bytes from parent and creates the heap on them; when
    // owns_first_block is set the destructor gives that block back.
    HeapAllocator(const char* name, Allocator& parent, u32 first_size, bool owns_first_block, bool thread_safe);
    // Over buffer, which the heap never gives back; it cannot grow.
    HeapAllocator(const char* name, void* buffer, u32 size, bool thread_safe);
    // Releases every segment and direct block the heap obtained itself, then
    // the first block when it owns it.
    ~HeapAllocator() override;

    // Alignment up to 8: a block on an 8-byte boundary; larger alignments are
    // honoured (raised to at least 16). Null when no memory can be had or the
    // heap could not be created.
    void* allocate(u32 size, u32 alignment) override;
    // Null does nothing. Freeing a block twice, or any address the heap never
    // handed out, is heap corruption and ends the process.
    void deallocate(void* block) override;
    // The block's usable size; 0 for null.
    u32 allocated_size(void* block) override;
    // The sizes of all blocks held from the parent (the whole footprint).
    u32 total_allocated() override;
    void append_backing_allocators(Array<Allocator*>& out) override;

    // True when block lies inside one of the blocks held from the parent (or
    // the buffer).
    bool owns(void* block);

    // Walks every segment and bin of the back end; false on the first fault.
    // For tests and diagnostics.
    bool check();

    // False when the first block could not be had or was too small.
    bool valid() const { return space_ != nullptr; }
    u32 segment_count();

    // One block held from the parent (or the buffer).
    struct Segment {
        u8* base;
        u32 size;
    };

private:

    void create_space(void* block, u32 size);
    static void* acquire(void* self, u32 size);
    static bool release(void* self, void* address, u32 size);
    // How many segments start at or below p.
    u32 segments_up_to(const u8* p) const;
    i32 find_segment(const u8* base) const;
    bool holds(const void* block) const;

    Allocator* parent_;
    void* first_block_;
    bool owns_first_block_;
    bool thread_safe_;
    LightLock lock_;
    HeapSpace* space_ = nullptr;
    Segment segments_[max_segments];
    u32 segment_count_ = 0;
};

}  // namespace torven
