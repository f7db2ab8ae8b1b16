/*
 * Keeps the free chunks of a HeapSpace findable by size and can verify the whole heap.
 * insert_chunk and unlink_chunk choose between lists of one exact size for chunks below 256 bytes
 * and tries for larger ones; a bitmap for each kind marks the non-empty bins and must change
 * together with them. The designated victim and the top chunk are in no bin, so callers must not
 * unlink them. The links live inside the free chunks, so a chunk has to be unlinked before its
 * memory is reused.
 */
#include "foundation/memory/heap_space.h"

#include "foundation/core/fatal_error.h"
#include "foundation/memory/heap_chunk.h"

namespace torven {

using namespace heap_detail;

// The small bins are circular lists with a sentinel head each. Each tree bin
// covers a range of sizes; its trie branches, level by level, on the next
// lower bit of the size below the range's leading bit.

void HeapSpace::insert_small(Chunk* p, u32 size) {
    u32 i = small_index(size);
    Chunk* bin = &small_bins_[i];
    Chunk* f = bin->fd;
    small_map_ |= 1u << i;
    bin->fd = p;
    f->bk = p;
    p->fd = f;
    p->bk = bin;
}

void HeapSpace::unlink_small(Chunk* p, u32 size) {
    Chunk* f = p->fd;
    Chunk* b = p->bk;
    if (f->bk != p || b->fd != p)
        corrupted("broken small bin", p);
    f->bk = b;
    b->fd = f;
    // Both neighbours are the same only when p was alone and they are the sentinel.
    if (f == b)
        small_map_ &= ~(1u << small_index(size));
}

void HeapSpace::insert_large(TreeChunk* x, u32 size) {
    u32 i = tree_index(size);
    TreeChunk** root = &tree_bins_[i];
    x->index = i;
    x->child[0] = x->child[1] = nullptr;
    if ((tree_map_ & (1u << i)) == 0) {
        tree_map_ |= 1u << i;
        *root = x;
        // The root's parent is the address of its bin slot: non-null, so the root is not taken for
        // a ring member, and never followed, because unlink_large tests for the root first.
        x->parent = reinterpret_cast<TreeChunk*>(root);
        x->fd = x->bk = x;
        return;
    }
    TreeChunk* t = *root;
    // Bin 3 covers sizes 768 to 1016 and its shift is 24, which brings the 128 bit to the top: 800
    // goes to child 0 and 904 to child 1.
    u32 k = size << tree_shift(i);
    for (;;) {
        if (chunk_size(reinterpret_cast<Chunk*>(t)) != size) {
            TreeChunk** c = &t->child[(k >> 31) & 1];
            k <<= 1;
            if (*c) {
                t = *c;
                continue;
            }
            *c = x;
            x->parent = t;
            x->fd = x->bk = x;
            return;
        }
        TreeChunk* f = t->fd;
        t->fd = f->bk = x;
        x->fd = f;
        x->bk = t;
        x->parent = nullptr;
        return;
    }
}

void HeapSpace::unlink_large(TreeChunk* x) {
    TreeChunk* xp = x->parent;
    TreeChunk* r;
    if (x->bk != x) {
        TreeChunk* f = x->fd;
        // A ring neighbour has the same size and so can take x's place in the trie.
        r = x->bk;
        if (f->bk != x || r->fd != x)
            corrupted("broken tree bin ring", x);
        f->bk = r;
        r->fd = f;
    } else {
        // x is alone in its size. A leaf below it shares the size bits that lead to x, so the leaf
        // can move up without breaking the branching.
        TreeChunk** rp = &x->child[1];
        r = *rp;
        if (!r) {
            rp = &x->child[0];
            r = *rp;
        }
        if (r) {
            TreeChunk** cp;
            while (*(cp = &r->child[1]) || *(cp = &r->child[0])) {
                rp = cp;
                r = *rp;
            }
            *rp = nullptr;
        }
    }
    if (!xp)
        return;  // x hung in a ring off the trie
    TreeChunk** root = &tree_bins_[x->index];
    if (x == *root) {
        *root = r;
        if (!r)
            tree_map_ &= ~(1u << x->index);
    } else if (xp->child[0] == x) {
        xp->child[0] = r;
    } else {
        xp->child[1] = r;
    }
    if (r) {
        r->parent = xp;
        // The leaf's old link was cleared above, so a leaf directly under x is not made its own
        // child here.
        for (u32 c = 0; c < 2; ++c) {
            if (TreeChunk* child = x->child[c]) {
                r->child[c] = child;
                child->parent = r;
            }
        }
    }
}

void HeapSpace::insert_chunk(Chunk* p, u32 size) {
    if (is_small(size))
        insert_small(p, size);
    else
        insert_large(reinterpret_cast<TreeChunk*>(p), size);
}

void HeapSpace::unlink_chunk(Chunk* p, u32 size) {
    if (is_small(size))
        unlink_small(p, size);
    else
        unlink_large(reinterpret_cast<TreeChunk*>(p));
}

// Makes p the designated victim; the old one goes into its bin.
void HeapSpace::replace_victim(Chunk* p, u32 size) {
    if (victim_size_ != 0)
        insert_chunk(victim_, victim_size_);
    victim_ = p;
    victim_size_ = size;
}

// ---- checking

bool HeapSpace::check() const {
    if (magic_ != magic)
        return false;
    // Free chunks met in the segments are counted here and compared at the end with the number
    // found in the bins; the victim is left out because no bin holds it.
    u32 free_in_segments = 0;
    bool top_seen = false;
    for (Segment* s = segments_; s; s = s->next) {
        Chunk* end = at(s->base, s->size - trailer_size);
        Chunk* p = at(s->base, 0);
        if (s->flags & extern_segment) {  // the first block's chunks start after the state
            u8* first = bytes(small_bins_) + small_bin_count * sizeof(Chunk) + tree_bin_count * sizeof(TreeChunk*);
            p = reinterpret_cast<Chunk*>(align_up(reinterpret_cast<u64>(first), chunk_alignment));
        }
        // Nothing precedes a segment's first chunk, so it carries the flag of a used predecessor.
        bool prev_used = true;
        while (p < end) {
            u32 size = chunk_size(p);
            // The top must reach exactly to the trailer, and nothing follows it in its segment.
            if (p == top_) {
                if (size != top_size_ || at(p, size) != end)
                    return false;
                top_seen = true;
                break;
            }
            bool used = in_use(p);
            // In-use slivers below the minimum are old top ends too small to bin.
            if (size < (used ? chunk_alignment : min_chunk_size) || size % chunk_alignment != 0 ||
                prev_in_use(p) != prev_used)
                return false;
            if (!used) {
                if (!prev_used || at(p, size)->prev_foot != size)
                    return false;  // two free neighbours, or a wrong foot
                if (p != victim_)
                    ++free_in_segments;
            }
            prev_used = used;
            p = at(p, size);
        }
        if (p != end && p != top_)
            return false;
    }
    if (!top_seen)
        return false;
    u32 binned = 0;
    for (u32 i = 0; i < small_bin_count; ++i) {
        const Chunk* bin = &small_bins_[i];
        bool mapped = (small_map_ >> i) & 1;
        if (mapped != (bin->fd != bin))
            return false;
        for (Chunk* c = bin->fd; c != bin; c = c->fd) {
            if (chunk_size(c) != i << 3 || in_use(c) || c->fd->bk != c)
                return false;
            ++binned;
        }
    }
    // Visits the ring of a trie node, then its two subtrees, and counts each chunk on the way; a
    // null node is an empty subtree.
    struct Walk {
        static bool node(const TreeChunk* t, u32 index, u32& count) {
            if (!t)
                return true;
            if (t->index != index)
                return false;
            const TreeChunk* c = t;
            do {
                if (chunk_size(reinterpret_cast<const Chunk*>(c)) != chunk_size(reinterpret_cast<const Chunk*>(t)) ||
                    in_use(reinterpret_cast<const Chunk*>(c)))
                    return false;
                ++count;
                c = c->fd;
            } while (c != t);
            for (u32 k = 0; k < 2; ++k)
                if (t->child[k] && (t->child[k]->parent != t || !node(t->child[k], index, count)))
                    return false;
            return true;
        }
    };
    for (u32 i = 0; i < tree_bin_count; ++i) {
        bool mapped = (tree_map_ >> i) & 1;
        if (mapped != (tree_bins_[i] != nullptr))
            return false;
        if (!Walk::node(tree_bins_[i], i, binned))
            return false;
    }
    // A free chunk missing from its bin makes the bin count fall short; a binned chunk that no
    // segment contains makes it too high.
    return binned == free_in_segments;
}

}  // namespace torven
