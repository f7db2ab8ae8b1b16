#pragma once
// The script functions set_data, get_data and has_data over one
// ScriptDataStore (the application's, a world's, a level's or a unit's).
//
// The key path is the arguments from first_key on (for set_data all but the
// last, the value). A string key is the high word of its name id, a number
// its integer value; any other key logs a line and the call does nothing.
// Values convert as below; a value of another type (a thread) stores nothing.
//
//   Lua value           type code  bytes
//   boolean             1          0 or 1
//   number              2          f32
//   string              3          text and its terminating zero
//   Vector3             100        x, y, z
//   Quaternion          101        x, y, z, w
//   Matrix4x4           102        16 floats
//   unit reference      103        u16 slot, u16 generation
//   other userdata      104        the address (returned as light userdata)
//   function or table   105        ScriptDataReference {state, registry reference}
//
// Replacing or removing a type-105 value (or a branch holding some) releases
// its registry reference. A store that scripts only read (a level's) is
// walked without creating nodes. Each function returns its result count.
//
//   int world_get_data(lua_State* L) {
//       World* w = read_box<World>(L, 1, "World", "World.get_data");
//       return w ? script_get_data(L, w->data(), 2, "World.get_data", true) : 0; }

#include <lua.hpp>

#include "foundation/core/types.h"
#include "world/script_data_store.h"

namespace torven {

int script_set_data(lua_State* state, ScriptDataStore& store, int first_key, const char* function);
// may_create: a missing or non-branch intermediate key becomes an empty
// branch, as a writable store's reads do; false leaves the store as it is.
int script_get_data(lua_State* state, ScriptDataStore& store, int first_key, const char* function,
                    bool may_create);
int script_has_data(lua_State* state, ScriptDataStore& store, int first_key, const char* function);

}  // namespace torven
