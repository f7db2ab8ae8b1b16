#pragma once
// The LightFX script module's reading of a location cube table.
//
//   u32 mask = lightfx_cube_mask(L, 6);   // 0x7FFFFFF without a table

#include <lua.hpp>

#include "foundation/core/types.h"

namespace torven {

// The 27-bit location mask of the cube table at index: entry k (from 1),
// with k - 1 = 9 layer + 3 row + column, sets bit 9 layer + 3 (2 - row) +
// column when it is neither nil nor false, so the table's rows run from the
// top row down. Entries past the table's length, or past 27, count as false.
// A value that is not a table gives every location.
u32 lightfx_cube_mask(lua_State* state, int index);

}  // namespace torven
