#pragma once
// The record the culling kernel reads and writes: one bounded object of a
// render world's culling set. It crosses into the culling job module, so its
// layout is fixed (112 bytes, 16-byte aligned; see docs/layout.md). This
// header stands alone (types only) so that the module can include it.

#include <cstddef>

#include "foundation/core/types.h"

namespace torven {

constexpr u32 cull_flag_visible = 1;
constexpr u32 cull_flag_inside = 2;

struct alignas(16) CullObject {
    f32 world[16];    // row vectors, translation in row 3
    f32 box_min[4];   // object space; w is not part of the box
    f32 box_max[4];
    u32 type_id;
    u32 object_index;
    u32 flags;        // cull_flag_visible, cull_flag_inside
    u32 unused;
};
static_assert(sizeof(CullObject) == 112 && alignof(CullObject) == 16, "see docs/layout.md");
static_assert(offsetof(CullObject, box_min) == 64 && offsetof(CullObject, box_max) == 80);
static_assert(offsetof(CullObject, type_id) == 96 && offsetof(CullObject, flags) == 104);

}  // namespace torven
