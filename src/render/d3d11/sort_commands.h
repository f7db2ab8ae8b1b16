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

// Clears items (capacity kept), gathers and sorts.
void sort_commands(u32 count, RenderContext* const* contexts, Array<SortItem>& items);

// An introsort of items by signed key: quicksort on a median of three,
// insertion sort below 16 items, heap sort past 2 log2(n) levels.
void sort_items_by_key(SortItem* items, u32 count);

}  // namespace torven
