#pragma once
// Gathering and sorting of render-context items, shared by every dispatch.
//
// Items are gathered in context order and, within a context, in recording
// order, each stamped with its context's position in the list; then sorted
// by ascending key compared as signed 64-bit integers. The sort is unstable:
// items with equal keys have no defined order. Render thread (or whoever
// owns the output array); the contexts are only read.
//
//   sort_commands(count, contexts, sort_items);
//   for (const SortItem& item : sort_items) execute(contexts[item.context], item);

#include "foundation/core/array.h"
#include "render/d3d11/render_context.h"

namespace torven {

// Clears items (capacity kept), gathers and sorts. With a scratch array
// (kept by the caller, so a steady frame allocates nothing) large lists are
// sorted by radix on the sign-flipped keys, which orders exactly as the
// introsort does, only faster.
void sort_commands(u32 count, RenderContext* const* contexts, Array<SortItem>& items);
void sort_commands(u32 count, RenderContext* const* contexts, Array<SortItem>& items, Array<SortItem>& scratch);

// An introsort of items by signed key: quicksort on a median of three,
// insertion sort below 16 items, heap sort past 2 log2(n) levels.
void sort_items_by_key(SortItem* items, u32 count);

// A least-significant-byte-first radix sort of items by signed key through
// scratch (count items); bytes that every key shares are skipped.
void radix_sort_items_by_key(SortItem* items, SortItem* scratch, u32 count);

}  // namespace torven
