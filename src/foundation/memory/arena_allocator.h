#pragma once
// Memory that lives as long as its owner, handed out by bumping a cursor
// through large chunks; nothing is freed before the arena is destroyed.
//
// Each block is preceded by a u32 holding its requested size. Chunks come from
// the backing allocator; a request larger than the chunk size gets a chunk of
// its own size. The space left at the end of a chunk is abandoned when the next
// chunk starts. Thread-safe when made so.
//
//   ArenaAllocator arena("application_static_allocator", page_allocator(), 131072, true);
//   Foo* foo = arena.make_new<Foo>();

#include "foundation/core/allocator.h"
#include "foundation/core/critical_section.h"

namespace torven {

class ArenaAllocator final : public Allocator {
public:
    ArenaAllocator(const char* name, Allocator& backing, u32 chunk_size, bool thread_safe);
    // Gives every chunk back to the backing allocator.
    ~ArenaAllocator() override;

    // Null when the backing allocator cannot supply a chunk (the arena is then
    // unchanged).
    void* allocate(u32 size, u32 alignment) override;
    // Does nothing: the arena frees only everything at once.
    void deallocate(void*) override {}
    // The requested size stored before the block.
    u32 allocated_size(void* block) override;
    // The backing's allocated sizes of all chunks.
    u32 total_allocated() override;
    void append_backing_allocators(Array<Allocator*>& out) override;

    // The sum of all sizes requested.
    u32 requested() const { return requested_; }
    u32 chunk_count();

private:
    bool new_chunk(u64 minimum);

    Allocator* backing_;
    u32 chunk_size_;
    u8* first_chunk_ = nullptr;
    u8* last_chunk_ = nullptr;
    u8* cursor_ = nullptr;
    i64 remaining_ = 0;
    u32 requested_ = 0;
    u32 chunk_total_ = 0;
    bool thread_safe_;
    CriticalSection lock_;
};

}  // namespace torven
