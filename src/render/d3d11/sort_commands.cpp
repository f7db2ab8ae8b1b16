/*
 * Collects the sort items of several contexts into one array and orders them by key, read as a
 * signed 64-bit number. Small inputs, and calls without a scratch array, go through an introsort;
 * larger ones with scratch go through a byte-wise radix sort. The radix sort keeps items with
 * equal keys in gathered order, but the introsort does not promise that, so callers can't rely on
 * the order of ties.
 */
#include "render/d3d11/sort_commands.h"

#include <cstring>
#include <utility>

namespace torven {

namespace {

constexpr u32 insertion_sort_limit = 16;

// Keys with the top bit set are negative and sort first: all ones is -1 and comes before 0.
inline i64 signed_key(const SortItem& item) { return static_cast<i64>(item.key); }

void insertion_sort(SortItem* items, u32 count) {
    for (u32 i = 1; i < count; ++i) {
        const SortItem value = items[i];
        const i64 key = signed_key(value);
        u32 j = i;
        // The strict comparison stops at an equal key, so ties keep their order within this range.
        while (j > 0 && key < signed_key(items[j - 1])) {
            items[j] = items[j - 1];
            --j;
        }
        items[j] = value;
    }
}

// Restores the max-heap below root, given that both subtrees are heaps already. The root item is
// held aside while larger children move up, and is written once where it belongs.
void sift_down(SortItem* items, u32 root, u32 count) {
    const SortItem value = items[root];
    const i64 key = signed_key(value);
    for (;;) {
        u32 child = 2 * root + 1;
        if (child >= count)
            break;
        // The last parent may have only a left child, so the right one is compared only if it
        // exists.
        if (child + 1 < count && signed_key(items[child]) < signed_key(items[child + 1]))
            ++child;
        if (!(key < signed_key(items[child])))
            break;
        items[root] = items[child];
        root = child;
    }
    items[root] = value;
}

void heap_sort(SortItem* items, u32 count) {
    // Starts at the last item that has a child and ends at 0; with 17 items that is 7 down to 0.
    for (u32 i = count / 2; i-- > 0;)
        sift_down(items, i, count);
    // Each round moves the largest item to the end and shrinks the heap to the items before it.
    for (u32 end = count; end-- > 1;) {
        std::swap(items[0], items[end]);
        sift_down(items, 0, end);
    }
}

// Puts the median of the first, middle and last keys at the first position.
void median_to_front(SortItem* items, u32 count) {
    // The candidates start at items[1], because items[0] is the place the median is swapped into.
    SortItem* a = items + 1;
    SortItem* b = items + count / 2;
    SortItem* c = items + count - 1;
    const i64 ka = signed_key(*a), kb = signed_key(*b), kc = signed_key(*c);
    SortItem* median;
    // For keys 5, 9 and 7, ka < kb holds, kb < kc fails and ka < kc holds, so c with key 7 is
    // chosen.
    if (ka < kb)
        median = kb < kc ? b : (ka < kc ? c : a);
    else
        median = ka < kc ? a : (kb < kc ? c : b);
    std::swap(items[0], *median);
}

// Hoare partition around the pivot at items[0]; returns the first position
// of the right part. Both parts are non-empty for count >= 3.
u32 partition(SortItem* items, u32 count) {
    const i64 pivot = signed_key(items[0]);
    u32 left = 0;
    u32 right = count;
    for (;;) {
        // Both scans stop at keys equal to the pivot, which keeps long runs of equal keys from all
        // landing on one side. The right scan needs no bounds check, as it stops at the pivot in
        // items[0] at the latest.
        do
            ++left;
        while (left < count && signed_key(items[left]) < pivot);
        do
            --right;
        while (pivot < signed_key(items[right]));
        if (left >= right)
            break;
        std::swap(items[left], items[right]);
    }
    // The item at right is not greater than the pivot, so this swap puts the pivot in its final
    // place. The caller leaves that index out of both parts.
    std::swap(items[0], items[right]);
    return right;
}

void introsort(SortItem* items, u32 count, u32 depth_limit) {
    while (count > insertion_sort_limit) {
        // Too many uneven splits use up the limit; heap sort then keeps the worst case at n log n.
        if (depth_limit == 0) {
            heap_sort(items, count);
            return;
        }
        --depth_limit;
        median_to_front(items, count);
        const u32 middle = partition(items, count);
        // Recurse into the smaller part, loop on the larger one.
        const u32 right_count = count - middle - 1;
        // The part recursed into is at most half the range, so the stack depth stays logarithmic
        // in count.
        if (middle < right_count) {
            introsort(items, middle, depth_limit);
            items += middle + 1;
            count = right_count;
        } else {
            introsort(items + middle + 1, right_count, depth_limit);
            count = middle;
        }
    }
    insertion_sort(items, count);
}

}  // namespace

void sort_items_by_key(SortItem* items, u32 count) {
    if (count < 2)
        return;
    u32 depth_limit = 0;
    // Allows two levels per halving: 1000 items halve nine times before reaching 1, giving a limit
    // of 18.
    for (u32 n = count; n > 1; n >>= 1)
        depth_limit += 2;
    introsort(items, count, depth_limit);
}

// scratch must have room for count items and must not overlap items; its contents afterwards are
// of no use.
void radix_sort_items_by_key(SortItem* items, SortItem* scratch, u32 count) {
    if (count < 2)
        return;
    // Flipping the sign bit makes unsigned byte order match signed order: -1 becomes
    // 0x7FFFFFFFFFFFFFFF, just below 0, which becomes 0x8000000000000000.
    constexpr u64 sign = 1ull << 63;
    // One histogram per key byte, all in one pass.
    u32 counts[8][256] = {};
    // The counts stay valid for all eight passes, because a pass moves items without changing
    // their keys.
    for (u32 i = 0; i < count; ++i) {
        const u64 key = items[i].key ^ sign;
        for (u32 b = 0; b < 8; ++b)
            ++counts[b][(key >> (8 * b)) & 0xFF];
    }
    SortItem* from = items;
    SortItem* to = scratch;
    for (u32 b = 0; b < 8; ++b) {
        u32* bucket = counts[b];
        const u64 first = ((from[0].key ^ sign) >> (8 * b)) & 0xFF;
        // Any item would do for this test. A skipped pass does not swap the arrays, so the data
        // stays in from.
        if (bucket[first] == count)
            continue;  // every key has this byte
        u32 start = 0;
        // Turns counts into start positions: counts 3, 0, 2 become 0, 3, 3.
        for (u32 v = 0; v < 256; ++v) {
            const u32 n = bucket[v];
            bucket[v] = start;
            start += n;
        }
        for (u32 i = 0; i < count; ++i) {
            const u32 v = static_cast<u32>(((from[i].key ^ sign) >> (8 * b)) & 0xFF);
            // Going through the items in order keeps the order set by the lower bytes, on which
            // the whole sort depends.
            to[bucket[v]++] = from[i];
        }
        std::swap(from, to);
    }
    // After an odd number of passes that moved items, the result lies in scratch and has to be
    // copied back.
    if (from != items)
        std::memcpy(static_cast<void*>(items), from, count * sizeof(SortItem));
}

namespace {

constexpr u32 radix_sort_threshold = 4096;

// Gathers every context's items into items, stamped with their context.
void gather(u32 count, RenderContext* const* contexts, Array<SortItem>& items) {
    u32 total = 0;
    for (u32 i = 0; i < count; ++i)
        total += contexts[i]->items.size();
    items.resize(0);
    items.reserve(total);
    items.resize(total);
    SortItem* out = items.data();
    for (u32 i = 0; i < count; ++i) {
        const Array<SortItem>& source = contexts[i]->items;
        const u32 n = source.size();
        for (u32 j = 0; j < n; ++j) {
            out[j] = source[j];
            // Only the copy is stamped. The value is a position in this call's contexts array, so
            // it has meaning only together with that array.
            out[j].context = i;
        }
        out += n;
    }
}

}  // namespace

void sort_commands(u32 count, RenderContext* const* contexts, Array<SortItem>& items) {
    gather(count, contexts, items);
    sort_items_by_key(items.data(), items.size());
}

void sort_commands(u32 count, RenderContext* const* contexts, Array<SortItem>& items, Array<SortItem>& scratch) {
    gather(count, contexts, items);
    const u32 total = items.size();
    // Below the threshold scratch is not touched, so it need not be sized by the caller.
    if (total < radix_sort_threshold) {
        sort_items_by_key(items.data(), total);
        return;
    }
    scratch.resize(total);
    radix_sort_items_by_key(items.data(), scratch.data(), total);
}

}  // namespace torven
