#pragma once
// What the AI script modules share with the FlockVisualizer module: the
// reading and freeing of boxes and the argument checks that keep bad values (not
// numbers, out of reach, out of range) away from the flock. Main state only.

#include <lua.hpp>

#include "foundation/core/types.h"

namespace torven {

class Flock;

// The flock of the Flock box at index, or null (logged).
Flock* read_flock(lua_State* state, int index, const char* function);

// For a constructor called through its module's "__call": removes the
// module table (argument 1 of the call), so that the arguments are read and
// named at the positions the script writes them in.
void drop_called_module(lua_State* state);
// For a module's __gc: the object of the box of module at index 1, or null
// when it is not such a box (logged) or was emptied before (quietly: the
// collector finalises every box, also one a script already freed).
void* box_to_free(lua_State* state, const char* module, const char* function);
// Empties the box at index 1, so that every copy of it reads as freed.
void empty_box(lua_State* state);

// A whole number at index within [0, limit); false (logged) otherwise.
bool read_index_argument(lua_State* state, int index, const char* function, i64 limit, i64& out);
// A number at index within [low, high] (a number, not NaN); false (logged).
bool read_number_argument(lua_State* state, int index, const char* function, f64 low, f64 high, f32& out);
// A Vector3 at index whose components are numbers of magnitude at most
// max_ai_coordinate; false (logged) otherwise.
bool read_ai_position(lua_State* state, int index, const char* function, f32 out[3]);

// The reach of AI coordinates, radii and speeds: far beyond any level, near
// enough that squares and sums of them stay finite in single precision.
constexpr f64 max_ai_coordinate = 1.0e6;
constexpr f64 max_ai_radius = 1.0e4;
constexpr f64 max_ai_speed = 1.0e4;

}  // namespace torven
