#pragma once
// The chunk, tree-node and segment records of HeapSpace, and the helpers that
// read and write them. Internal to the heap's sources.

#include "foundation/memory/heap_space.h"

namespace torven {

// A chunk at an 8-byte boundary. prev_foot holds the previous chunk's size
// while that chunk is free (otherwise it is the previous chunk's last bytes);
// head holds this chunk's size and flags. fd and bk exist only while free.
struct HeapSpace::Chunk {
    u32 prev_foot;
    u32 head;
    Chunk* fd;
    Chunk* bk;
};

// A free chunk of 256 bytes or more, a node of its bin's trie. Chunks of equal
// size hang in a ring off the one in the trie (their parent is null).
struct HeapSpace::TreeChunk {
    u32 prev_foot;
    u32 head;
    TreeChunk* fd;
    TreeChunk* bk;
    TreeChunk* child[2];
    TreeChunk* parent;
    u32 index;
};

// The record of one segment, in the body of the in-use pseudo-chunk that ends
// the segment (its trailer).
struct HeapSpace::Segment {
    u8* base;
    u32 size;
    u32 flags;
    Segment* next;
};

namespace heap_detail {

using Chunk = HeapSpace::Chunk;
using TreeChunk = HeapSpace::TreeChunk;
using Segment = HeapSpace::Segment;

inline constexpr u32 pinuse_bit = 1;  // the previous chunk is in use
inline constexpr u32 cinuse_bit = 2;  // this chunk is in use
inline constexpr u32 direct_bit = 4;  // a block of its own
inline constexpr u32 flag_bits = 7;
inline constexpr u32 extern_segment = 1;  // the first block: never released or joined

inline constexpr u32 small_bin_count = 32;
inline constexpr u32 tree_bin_count = 32;
inline constexpr u32 tree_bin_shift = 8;
inline constexpr u32 min_large_size = 1u << tree_bin_shift;
inline constexpr u32 trailer_size = 8 + sizeof(Segment);
inline constexpr u32 chunk_mask = HeapSpace::chunk_alignment - 1;
// Bytes added to a request to size a block of its own.
inline constexpr u32 direct_padding = 32;
// The largest chunk the heap will make; larger requests fail.
inline constexpr u64 max_chunk = 0xFFFFFFFFull - 2ull * HeapSpace::granularity;

static_assert(sizeof(Chunk) == HeapSpace::min_chunk_size, "chunk layout (docs/layout.md)");
static_assert(trailer_size == 32 && trailer_size % HeapSpace::chunk_alignment == 0, "trailer layout");
static_assert(sizeof(TreeChunk) <= min_large_size);
static_assert(sizeof(HeapSpace) == 96, "heap state layout (docs/layout.md)");

inline u8* bytes(void* p) { return static_cast<u8*>(p); }
inline const u8* bytes(const void* p) { return static_cast<const u8*>(p); }
inline u32 chunk_size(const Chunk* p) { return p->head & ~flag_bits; }
inline bool in_use(const Chunk* p) { return (p->head & cinuse_bit) != 0; }
inline bool prev_in_use(const Chunk* p) { return (p->head & pinuse_bit) != 0; }
inline bool is_direct(const Chunk* p) { return (p->head & direct_bit) != 0; }
inline Chunk* at(void* base, u64 offset) { return reinterpret_cast<Chunk*>(bytes(base) + offset); }
inline Chunk* next_chunk(Chunk* p) { return at(p, chunk_size(p)); }
inline Chunk* prev_chunk(Chunk* p) { return reinterpret_cast<Chunk*>(bytes(p) - p->prev_foot); }
inline void* to_mem(Chunk* p) { return bytes(p) + 8; }
inline Chunk* to_chunk(void* mem) { return reinterpret_cast<Chunk*>(bytes(mem) - 8); }
inline u64 align_up(u64 n, u64 a) { return (n + a - 1) & ~(a - 1); }

// The chunk size that serves a request of n bytes.
inline u64 request_to_size(u64 n) {
    u64 s = align_up(n + HeapSpace::chunk_overhead, HeapSpace::chunk_alignment);
    return s < HeapSpace::min_chunk_size ? HeapSpace::min_chunk_size : s;
}

inline bool is_small(u32 size) { return (size >> 3) < small_bin_count; }
inline u32 small_index(u32 size) { return size >> 3; }

inline u32 tree_index(u32 size) {
    u32 x = size >> tree_bin_shift;
    if (x == 0)
        return 0;
    if (x > 0xFFFF)
        return tree_bin_count - 1;
    u32 k = 31 - static_cast<u32>(__builtin_clz(x));
    return (k << 1) + ((size >> (k + (tree_bin_shift - 1))) & 1);
}

// How far to shift a size so that the bit below its bin's leading bit is the
// top bit (the first branch of the bin's trie).
inline u32 tree_shift(u32 index) {
    return index == tree_bin_count - 1 ? 0 : 31 - ((index >> 1) + tree_bin_shift - 2);
}

inline u32 lowest_bit_index(u32 bits) { return static_cast<u32>(__builtin_ctz(bits)); }
// Bits strictly above the lowest set bit of x.
inline u32 bits_left_of(u32 x) { return (x << 1) | (0u - (x << 1)); }

// Marks p in use with size s; the next chunk learns that its predecessor is
// in use.
inline void set_in_use(Chunk* p, u32 s) {
    p->head = (p->head & pinuse_bit) | s | cinuse_bit;
    next_chunk(p)->head |= pinuse_bit;
}

// Marks p free with size s and its predecessor in use; the size is repeated at
// the end and the next chunk learns that its predecessor is free.
inline void set_free(Chunk* p, u32 s) {
    p->head = s | pinuse_bit;
    Chunk* next = at(p, s);
    next->prev_foot = s;
    next->head &= ~pinuse_bit;
}

// Marks the first nb bytes of the free chunk p (nb + rest bytes long) in use
// and returns the free remainder, or null when the remainder is too small to
// stand alone (p then keeps it).
inline Chunk* carve(Chunk* p, u32 nb, u32 rest) {
    if (rest < HeapSpace::min_chunk_size) {
        set_in_use(p, nb + rest);
        return nullptr;
    }
    set_in_use(p, nb);
    Chunk* r = at(p, nb);
    set_free(r, rest);
    return r;
}

inline TreeChunk* leftmost_child(TreeChunk* t) { return t->child[0] ? t->child[0] : t->child[1]; }

}  // namespace heap_detail
}  // namespace torven
