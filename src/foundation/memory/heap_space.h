#pragma once
// The back end of HeapAllocator: one independent heap of boundary-tagged
// chunks over segments of system memory.
//
// Chunks are 8-byte aligned with a 4-byte in-use overhead (a u32 size word; a
// free chunk also repeats its size at its end). Free chunks below 256 bytes
// live in 32 exact small bins, larger ones in 32 tree bins (bitwise tries by
// size); the remainder of the last split is kept as the designated victim, and
// the end of the newest segment is the top chunk. Segments come from the
// system callbacks in multiples of 2 MiB; a segment adjacent to an earlier one
// is joined to it. Requests of 256 KiB or more that nothing free can serve get
// a block of their own, released as soon as they are freed; a top chunk above
// 2 MiB after a free is trimmed and segments that became entirely free are
// released. Each segment ends in a 32-byte trailer holding its record.
//
// The state lives at the start of the first block, which is never released.
// No lock: the owner serialises every call. Corrupt bookkeeping, a block freed
// twice or a block the heap never handed out end the process.
//
//   HeapSpace* space = HeapSpace::create(block, size, system);
//   void* p = space->allocate(100); space->free(p);

#include "foundation/core/types.h"

namespace torven {

// How the heap obtains and returns system memory.
struct HeapSystem {
    void* context;
    // size bytes (a multiple of the granularity), or null.
    void* (*acquire)(void* context, u32 size);
    // Gives back [address, address + size), made of whole acquired blocks;
    // false when the range is refused (the heap then keeps it).
    bool (*release)(void* context, void* address, u32 size);
};

class HeapSpace {
public:
    static constexpr u32 granularity = 2097152;
    static constexpr u32 trim_threshold = 2097152;
    static constexpr u32 direct_threshold = 262144;
    static constexpr u32 chunk_alignment = 8;
    static constexpr u32 chunk_overhead = 4;
    static constexpr u32 direct_overhead = 8;
    static constexpr u32 min_chunk_size = 24;
    static constexpr u32 largest_small_request = 244;
    static constexpr u32 magic = 0x58585858;

    // The heap over [block, block + size), which it never releases; null when
    // the block is too small to hold the state and a first chunk.
    static HeapSpace* create(void* block, u32 size, const HeapSystem& system);
    // The smallest block create accepts.
    static u32 minimum_block_size();

    // Releases every segment obtained through the system callbacks (blocks of
    // their own still in use are the owner's to release).
    void destroy();

    // At least size bytes on an 8-byte boundary, or null.
    void* allocate(u32 size);
    // At least size bytes at a multiple of alignment (a power of two above 8).
    void* allocate_aligned(u32 size, u32 alignment);
    // Null does nothing.
    void free(void* block);
    // Chunk size minus the overhead: 4 bytes, or 8 for a block of its own.
    u32 usable_size(void* block) const;

    // Consistency walk over every segment and bin; false on the first fault.
    // For tests.
    bool check() const;

    struct Chunk;
    struct TreeChunk;
    struct Segment;

private:
    HeapSpace() = default;

    void* allocate_chunk(u32 nb, u32 request);
    void* from_small_bins(u32 nb, u32 index, u32 small_bits);
    void* from_tree_small(u32 nb);
    void* from_tree_large(u32 nb);
    void* from_system(u32 nb, u32 request);
    void* split_top(u32 nb);
    void free_chunk(Chunk* p, u32 size);
    void insert_chunk(Chunk* p, u32 size);
    void insert_small(Chunk* p, u32 size);
    void unlink_small(Chunk* p, u32 size);
    void insert_large(TreeChunk* x, u32 size);
    void unlink_large(TreeChunk* x);
    void unlink_chunk(Chunk* p, u32 size);
    void replace_victim(Chunk* p, u32 size);
    Segment* segment_holding(const void* address) const;
    Segment* write_trailer(u8* base, u32 size, u32 flags, Segment* next);
    void relink_segment(Segment* old_record, Segment* new_record);
    void add_segment(u8* base, u32 size);
    void trim();
    void release_unused_segments();
    [[noreturn]] void corrupted(const char* what, const void* where) const;

    u32 magic_;
    u32 small_map_;
    u32 tree_map_;
    u32 victim_size_;
    u32 top_size_;
    u8* least_address_;
    Chunk* victim_;
    Chunk* top_;
    Segment* segments_;
    HeapSystem system_;
    Chunk* small_bins_;   // 32 list heads
    TreeChunk** tree_bins_;  // 32 roots
};

}  // namespace torven
