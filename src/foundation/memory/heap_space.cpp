/*
 * Runs the heap itself: it hands out chunks, merges them when freed and returns whole blocks to
 * the system. A request tries the bins, the designated victim and the top chunk, and then takes
 * more memory through system_.acquire, as a block of its own or as segment space from which the
 * request is tried again. A freed chunk joins its free neighbours and becomes part of the top, the
 * victim or a bin; a top grown too large starts trim. The state sits in the first block, so create
 * comes first and destroy ends its use. Nothing here locks, so callers must serialise.
 */
#include "foundation/memory/heap_space.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "foundation/core/fatal_error.h"
#include "foundation/memory/heap_chunk.h"

namespace torven {

using namespace heap_detail;

// With the asserted sizes this is 96 + 768 + 256 = 1120 bytes of state and bins, plus 8 for
// alignment, 24 for the smallest chunk and 32 for the trailer: 1184.
u32 HeapSpace::minimum_block_size() {
    return static_cast<u32>(align_up(sizeof(HeapSpace) + small_bin_count * sizeof(Chunk) +
                                         tree_bin_count * sizeof(TreeChunk*),
                                     chunk_alignment)) +
           chunk_alignment + min_chunk_size + trailer_size;
}

HeapSpace* HeapSpace::create(void* block, u32 size, const HeapSystem& system) {
    u8* start = bytes(block);
    u8* end = start + size;
    u8* state = reinterpret_cast<u8*>(align_up(reinterpret_cast<u64>(start), alignof(HeapSpace)));
    if (size < minimum_block_size())
        return nullptr;
    auto* h = new (state) HeapSpace();
    u8* cursor = state + sizeof(HeapSpace);
    cursor = reinterpret_cast<u8*>(align_up(reinterpret_cast<u64>(cursor), alignof(Chunk)));
    h->small_bins_ = reinterpret_cast<Chunk*>(cursor);
    cursor += small_bin_count * sizeof(Chunk);
    h->tree_bins_ = reinterpret_cast<TreeChunk**>(cursor);
    cursor += tree_bin_count * sizeof(TreeChunk*);
    for (u32 i = 0; i < small_bin_count; ++i) {
        Chunk* bin = &h->small_bins_[i];
        *bin = Chunk{0, 0, bin, bin};
    }
    for (u32 i = 0; i < tree_bin_count; ++i)
        h->tree_bins_[i] = nullptr;
    h->magic_ = magic;
    h->small_map_ = 0;
    h->tree_map_ = 0;
    h->victim_ = nullptr;
    h->victim_size_ = 0;
    h->system_ = system;

    // The first chunk's user memory must be 8-aligned: chunks start 8-aligned.
    u8* first = reinterpret_cast<u8*>(align_up(reinterpret_cast<u64>(cursor), chunk_alignment));
    u8* segment_end = reinterpret_cast<u8*>(reinterpret_cast<u64>(end) & ~static_cast<u64>(chunk_mask));
    // Rounding at both ends can cost more than the minimum allows for, so the room is measured
    // again; the block stays with the caller when null is returned.
    if (first + min_chunk_size + trailer_size > segment_end)
        return nullptr;
    h->segments_ = h->write_trailer(start, static_cast<u32>(segment_end - start), extern_segment, nullptr);
    h->least_address_ = start;
    h->top_ = reinterpret_cast<Chunk*>(first);
    h->top_size_ = static_cast<u32>(segment_end - trailer_size - first);
    // The flag for a used predecessor keeps free_chunk from looking for a chunk before the first
    // one.
    h->top_->head = h->top_size_ | pinuse_bit;
    return h;
}

// Writes the trailer of the segment [base, base + size) and returns its record.
Segment* HeapSpace::write_trailer(u8* base, u32 size, u32 flags, Segment* next) {
    Chunk* trailer = at(base, size - trailer_size);
    // Being marked in use, the trailer stops a forward merge at the segment's end.
    trailer->head = trailer_size | cinuse_bit | pinuse_bit;
    auto* record = reinterpret_cast<Segment*>(bytes(trailer) + 8);
    *record = Segment{base, size, flags, next};
    return record;
}

// Points whatever referred to old_record at new_record.
void HeapSpace::relink_segment(Segment* old_record, Segment* new_record) {
    if (segments_ == old_record) {
        segments_ = new_record;
        return;
    }
    for (Segment* s = segments_; s; s = s->next) {
        if (s->next == old_record) {
            s->next = new_record;
            return;
        }
    }
}

Segment* HeapSpace::segment_holding(const void* address) const {
    for (Segment* s = segments_; s; s = s->next)
        if (bytes(address) >= s->base && bytes(address) < s->base + s->size)
            return s;
    return nullptr;
}

void HeapSpace::corrupted(const char* what, const void* where) const {
    fatal_error("Heap corruption: %s at %p.", what, where);
}

// ---- allocation

void* HeapSpace::allocate(u32 size) {
    if (magic_ != magic)
        corrupted("bad heap state", this);
    // Computed in 64 bits, so a size near 4 GiB cannot wrap into a small chunk.
    u64 nb = request_to_size(size);
    if (nb > max_chunk)
        return nullptr;
    return allocate_chunk(static_cast<u32>(nb), size);
}

void* HeapSpace::from_small_bins(u32 nb, u32 index, u32 small_bits) {
    // The exact bin or the next one: what is left over is too small to split.
    if (small_bits & 3) {
        // Bit 0 stands for the exact bin: for nb = 40 the index is 5, and small_bits = 2 gives bin
        // 6, whose 48-byte chunk is handed out whole.
        u32 i = index + (~small_bits & 1);
        Chunk* p = small_bins_[i].fd;
        u32 s = i << 3;
        unlink_small(p, s);
        set_in_use(p, s);
        return to_mem(p);
    }
    if (nb <= victim_size_ || small_bits == 0)
        return nullptr;
    u32 i = lowest_bit_index(small_map_ & bits_left_of(1u << index));
    Chunk* p = small_bins_[i].fd;
    u32 s = i << 3;
    unlink_small(p, s);
    // The two nearest bins were empty, so at least 16 bytes are left over. For nb = 40, a 56-byte
    // chunk is given whole, while a 64-byte one leaves a 24-byte victim.
    if (Chunk* r = carve(p, nb, s - nb))
        replace_victim(r, s - nb);
    return to_mem(p);
}

// The smallest chunk of the smallest non-empty tree bin, for a small request.
void* HeapSpace::from_tree_small(u32 nb) {
    // The map must not be zero here, which the caller has tested, because counting trailing zeros
    // needs a set bit. Tree chunks are at least 256 bytes long and so large enough for a small
    // request.
    u32 i = lowest_bit_index(tree_map_);
    TreeChunk* v = tree_bins_[i];
    TreeChunk* t = v;
    u32 rest = chunk_size(reinterpret_cast<Chunk*>(t)) - nb;
    // Sizes under child 0 lie below those under child 1, but a node's own size may fall anywhere
    // in its range, so each node on the leftmost path is compared.
    while ((t = leftmost_child(t)) != nullptr) {
        u32 r = chunk_size(reinterpret_cast<Chunk*>(t)) - nb;
        if (r < rest) {
            rest = r;
            v = t;
        }
    }
    auto* p = reinterpret_cast<Chunk*>(v);
    unlink_large(v);
    if (Chunk* r = carve(p, nb, rest))
        replace_victim(r, rest);
    return to_mem(p);
}

// The best fit among the tree bins for a large request, unless the designated
// victim fits at least as well.
void* HeapSpace::from_tree_large(u32 nb) {
    TreeChunk* v = nullptr;
    // This starting bound also turns away chunks that are too small: with nb = 1000, a 904-byte
    // chunk wraps to 4294967200, above the initial 4294966296.
    u32 rest = 0u - nb;
    u32 idx = tree_index(nb);
    TreeChunk* t = tree_bins_[idx];
    if (t) {
        u32 size_bits = nb << tree_shift(idx);
        TreeChunk* deepest_right = nullptr;
        for (;;) {
            u32 r = chunk_size(reinterpret_cast<Chunk*>(t)) - nb;
            if (r < rest) {
                v = t;
                rest = r;
                if (rest == 0)
                    break;
            }
            TreeChunk* rt = t->child[1];
            t = t->child[(size_bits >> 31) & 1];
            // Where the path turns left, the right subtree holds only sizes above nb; the last
            // such subtree has the smallest of them.
            if (rt && rt != t)
                deepest_right = rt;
            if (!t) {
                t = deepest_right;
                break;
            }
            size_bits <<= 1;
        }
    }
    if (!t && !v) {
        u32 left = bits_left_of(1u << idx) & tree_map_;
        if (left)
            t = tree_bins_[lowest_bit_index(left)];
    }
    while (t) {
        u32 r = chunk_size(reinterpret_cast<Chunk*>(t)) - nb;
        if (r < rest) {
            rest = r;
            v = t;
        }
        t = leftmost_child(t);
    }
    // A victim smaller than nb makes the difference wrap to a huge value, so the tree chunk wins;
    // on a tie the victim is used.
    if (!v || rest >= victim_size_ - nb)
        return nullptr;
    auto* p = reinterpret_cast<Chunk*>(v);
    unlink_large(v);
    if (Chunk* r = carve(p, nb, rest))
        insert_chunk(r, rest);
    return to_mem(p);
}

void* HeapSpace::split_top(u32 nb) {
    // The caller guarantees nb < top_size_, so with sizes in multiples of 8 at least 8 bytes stay
    // for the new top's header.
    u32 rest = top_size_ - nb;
    Chunk* p = top_;
    top_ = at(p, nb);
    top_size_ = rest;
    top_->head = rest | pinuse_bit;
    p->head = (p->head & pinuse_bit) | nb | cinuse_bit;
    return to_mem(p);
}

void* HeapSpace::allocate_chunk(u32 nb, u32 request) {
    if (request <= largest_small_request) {
        u32 index = small_index(nb);
        u32 small_bits = small_map_ >> index;
        if (void* mem = from_small_bins(nb, index, small_bits))
            return mem;
        if (nb > victim_size_ && tree_map_ != 0)
            return from_tree_small(nb);
    } else if (tree_map_ != 0) {
        if (void* mem = from_tree_large(nb))
            return mem;
    }
    if (nb <= victim_size_) {
        Chunk* p = victim_;
        u32 rest = victim_size_ - nb;
        if (rest >= min_chunk_size) {
            victim_ = at(p, nb);
            victim_size_ = rest;
            set_free(victim_, rest);
            set_in_use(p, nb);
        } else {
            u32 s = victim_size_;
            victim_ = nullptr;
            victim_size_ = 0;
            set_in_use(p, s);
        }
        return to_mem(p);
    }
    if (nb < top_size_)
        return split_top(nb);
    return from_system(nb, request);
}

// Memory from the system: a block of its own for a large request, else a new
// or grown segment.
void* HeapSpace::from_system(u32 nb, u32 request) {
    if (request >= direct_threshold) {
        // A 3 MiB request plus 32 bytes rounds up to a 4 MiB block. When that block cannot be had,
        // the segment path below is tried.
        u64 size = align_up(static_cast<u64>(request) + direct_padding, granularity);
        if (size <= 0xFFFFFFFFull) {
            if (u8* block = bytes(system_.acquire(system_.context, static_cast<u32>(size)))) {
                Chunk* p = at(block, 0);
                p->prev_foot = 0;  // offset from the block's start
                p->head = static_cast<u32>(size) | direct_bit | cinuse_bit;
                if (block < least_address_)
                    least_address_ = block;
                return to_mem(p);
            }
        }
    }
    // The margin of 16 bytes beyond the trailer makes the new space larger than nb wherever
    // add_segment puts it, so the repeated allocate_chunk call finds room and does not come back
    // here.
    u64 size = align_up(static_cast<u64>(nb) + trailer_size + 2 * chunk_alignment, granularity);
    if (size > 0xFFFFFFFFull)
        return nullptr;
    u8* base = bytes(system_.acquire(system_.context, static_cast<u32>(size)));
    if (!base)
        return nullptr;
    add_segment(base, static_cast<u32>(size));
    return allocate_chunk(nb, request);
}

// Takes [base, base + size) into the heap: joined to the top's segment when it
// follows it, prepended to a segment it precedes, or as a segment of its own.
void HeapSpace::add_segment(u8* base, u32 size) {
    if (base < least_address_)
        least_address_ = base;
    for (Segment* s = segments_; s; s = s->next) {
        if (s->flags & extern_segment)
            continue;
        // The top must be the last chunk of s, because it takes over the old trailer along with
        // the new space. One trailer replaces the other, so top_size_ grows by exactly size.
        if (s->base + s->size == base && segment_holding(top_) == s) {
            Segment record = *s;
            Segment* moved = write_trailer(record.base, record.size + size, record.flags, record.next);
            relink_segment(s, moved);
            top_size_ += size;
            top_->head = top_size_ | pinuse_bit;
            return;
        }
        if (base + size == s->base) {
            // The new space becomes a free chunk before the segment's first
            // chunk and is merged with it when that one is free.
            Chunk* old_first = at(s->base, 0);
            // The record can stay where it is, since the trailer is at the unchanged end of the
            // segment.
            s->base = base;
            s->size += size;
            Chunk* p = at(base, 0);
            u32 psize = size;
            p->head = psize | pinuse_bit;
            if (!in_use(old_first)) {
                u32 osize = chunk_size(old_first);
                if (old_first == top_) {
                    top_ = p;
                    top_size_ += psize;
                    p->head = top_size_ | pinuse_bit;
                    return;
                }
                if (old_first == victim_) {
                    victim_ = p;
                    victim_size_ += psize;
                    set_free(p, victim_size_);
                    return;
                }
                unlink_chunk(old_first, osize);
                psize += osize;
            }
            set_free(p, psize);
            insert_chunk(p, psize);
            return;
        }
    }
    // A segment of its own; the old top goes into the bins.
    segments_ = write_trailer(base, size, 0, segments_);
    Chunk* old_top = top_;
    u32 old_size = top_size_;
    top_ = at(base, 0);
    top_size_ = size - trailer_size;
    top_->head = top_size_ | pinuse_bit;
    if (old_size >= min_chunk_size) {
        set_free(old_top, old_size);
        insert_chunk(old_top, old_size);
    } else {
        set_in_use(old_top, old_size);  // a sliver too small to bin stays taken
    }
}

// ---- aligned allocation

void* HeapSpace::allocate_aligned(u32 size, u32 alignment) {
    if (magic_ != magic)
        corrupted("bad heap state", this);
    // Room for an aligned chunk of nb bytes after a free chunk of at least the
    // minimum size.
    u64 nb = request_to_size(size);
    u64 request = nb + alignment + min_chunk_size - chunk_overhead;
    if (request > max_chunk)
        return nullptr;
    u8* mem = bytes(allocate(static_cast<u32>(request)));
    if (!mem)
        return nullptr;
    Chunk* p = to_chunk(mem);
    if (reinterpret_cast<u64>(mem) % alignment != 0) {
        // Find an aligned spot with room for a free chunk before it.
        u8* aligned = reinterpret_cast<u8*>(align_up(reinterpret_cast<u64>(mem), alignment));
        Chunk* q = to_chunk(aligned);
        // alignment must be a power of two of at least 16. A shift of 8 bytes is too small for a
        // free chunk, and one more step makes it at least 8 + 16 = 24.
        if (bytes(q) - bytes(p) < static_cast<i64>(min_chunk_size))
            q = at(q, alignment);
        u32 lead = static_cast<u32>(bytes(q) - bytes(p));
        u32 rest = chunk_size(p) - lead;
        // A direct block cannot be split, so the shift is added to prev_foot, from which free
        // recovers the block's start.
        if (is_direct(p)) {
            q->prev_foot = p->prev_foot + lead;
            q->head = rest | direct_bit | cinuse_bit;
        } else {
            q->head = pinuse_bit;  // set_in_use keeps only this flag from it
            set_in_use(q, rest);
            set_in_use(p, lead);
            free_chunk(p, lead);
        }
        p = q;
    }
    if (!is_direct(p)) {
        u32 s = chunk_size(p);
        if (s > nb + min_chunk_size) {
            u32 rest = s - static_cast<u32>(nb);
            set_in_use(p, static_cast<u32>(nb));
            Chunk* r = at(p, nb);
            r->head = pinuse_bit;
            set_in_use(r, rest);
            free_chunk(r, rest);
        }
    }
    return to_mem(p);
}

// ---- freeing

void HeapSpace::free(void* block) {
    if (!block)
        return;
    if (magic_ != magic)
        corrupted("bad heap state", this);
    Chunk* p = to_chunk(block);
    // A block freed twice is caught here as long as its header still says free.
    if (bytes(p) < least_address_ || !in_use(p))
        corrupted("free of a block that is not in use", block);
    if (is_direct(p)) {
        u8* base = bytes(p) - p->prev_foot;
        u32 size = p->prev_foot + chunk_size(p);
        if (!system_.release(system_.context, base, size))
            corrupted("free of an unknown block", block);
        return;
    }
    u32 size = chunk_size(p);
    // The next chunk's flag must agree that p is in use; otherwise p's size or the header after it
    // has been overwritten.
    if (!prev_in_use(next_chunk(p)))
        corrupted("chunk boundary", block);
    free_chunk(p, size);
}

// Frees the in-use chunk p of the given size, merging it with free neighbours.
void HeapSpace::free_chunk(Chunk* p, u32 size) {
    // prev_foot holds a size only while the flag says the previous chunk is free, so the flag is
    // tested first.
    if (!prev_in_use(p)) {
        u32 prev_size = p->prev_foot;
        Chunk* prev = prev_chunk(p);
        if (bytes(prev) < least_address_ || in_use(prev) || chunk_size(prev) != prev_size)
            corrupted("previous chunk", p);
        size += prev_size;
        p = prev;
        if (p != victim_) {
            unlink_chunk(p, prev_size);
        } else {
            Chunk* next = at(p, size);
            // The victim simply grows over p. If the next chunk is free too, the merge below goes
            // on and updates the victim there.
            if (in_use(next)) {
                victim_size_ = size;
                set_free(p, size);
                return;
            }
        }
    }
    Chunk* next = at(p, size);
    if (!in_use(next)) {
        if (next == top_) {
            top_size_ += size;
            top_ = p;
            p->head = top_size_ | pinuse_bit;
            // The top has absorbed the victim; keeping it would let the same bytes be handed out
            // twice.
            if (p == victim_) {
                victim_ = nullptr;
                victim_size_ = 0;
            }
            if (top_size_ > trim_threshold)
                trim();
            return;
        }
        if (next == victim_) {
            victim_size_ += size;
            victim_ = p;
            set_free(p, victim_size_);
            return;
        }
        u32 next_size = chunk_size(next);
        unlink_chunk(next, next_size);
        size += next_size;
        set_free(p, size);
        if (p == victim_) {
            victim_size_ = size;
            return;
        }
    } else {
        set_free(p, size);
    }
    insert_chunk(p, size);
}

// ---- giving memory back

void HeapSpace::trim() {
    Segment* s = segment_holding(top_);
    if (s && !(s->flags & extern_segment) && top_size_ > granularity) {
        // A top of 5 MiB gives (2 - 1) * 2 MiB back and keeps 3 MiB; below 4 MiB nothing is cut.
        u32 extra = (top_size_ / granularity - 1) * granularity;
        if (extra > 0) {
            Segment record = *s;
            u8* cut = record.base + record.size - extra;
            // A cut that is not made of whole blocks is refused, and the segment then stays as it
            // was. The old record lies in the part cut off, so its contents are taken from the
            // copy afterwards.
            if (system_.release(system_.context, cut, extra)) {
                Segment* moved = write_trailer(record.base, record.size - extra, record.flags, record.next);
                relink_segment(s, moved);
                top_size_ -= extra;
                top_->head = top_size_ | pinuse_bit;
            }
        }
    }
    release_unused_segments();
}

// Gives back every segment (but the first block and the top's) that holds
// nothing but one free chunk.
void HeapSpace::release_unused_segments() {
    Segment* s = segments_;
    while (s) {
        // Read before the release, which may take the record away with its segment.
        Segment* next = s->next;
        Chunk* first = at(s->base, 0);
        u32 usable = s->size - trailer_size;
        if (!(s->flags & extern_segment) && !in_use(first) && first != top_ && chunk_size(first) == usable) {
            // The chunk leaves the bins before the release, since its links are in the memory
            // given back; a refusal restores it as the victim or a bin entry.
            bool was_victim = first == victim_;
            if (was_victim) {
                victim_ = nullptr;
                victim_size_ = 0;
            } else {
                unlink_chunk(first, usable);
            }
            Segment record = *s;
            if (system_.release(system_.context, record.base, record.size)) {
                relink_segment(s, record.next);
            } else if (was_victim) {
                victim_ = first;
                victim_size_ = usable;
            } else {
                insert_chunk(first, usable);
            }
        }
        s = next;
    }
}

void HeapSpace::destroy() {
    // The first block is skipped below because it holds this state. Blocks of their own are in no
    // segment list and are left to HeapAllocator's destructor.
    Segment* s = segments_;
    while (s) {
        Segment record = *s;
        if (!(record.flags & extern_segment))
            system_.release(system_.context, record.base, record.size);
        s = record.next;
    }
    segments_ = nullptr;
    magic_ = 0;
}

u32 HeapSpace::usable_size(void* block) const {
    if (!block)
        return 0;
    Chunk* p = to_chunk(block);
    // An ordinary chunk in use extends into the next chunk's prev_foot; a direct block has no next
    // chunk, so its overhead is counted separately.
    return chunk_size(p) - (is_direct(p) ? direct_overhead : chunk_overhead);
}

}  // namespace torven
