/*
 * Adapts LuaStack's type tests to the value stream's vector interface: to_vector3 copies three
 * floats out of a temporary, push_vector3 makes a new one, and unsaved_name names two kinds of
 * light userdata that are not vectors.
 */
#include "script/script_vector3_binding.h"

#include "script/lua_stack.h"

namespace torven {

// On false, xyz is left untouched.
bool ScriptVector3Binding::to_vector3(lua_State* state, int index, f32 xyz[3]) const {
    LuaStack stack(state);
    // is_vector3 also accepts a full userdata with the tag; the stream only
    // stores temporaries.
    if (lua_type(state, index) != LUA_TLIGHTUSERDATA || !stack.is_vector3(index))
        return false;
    const f32* v = stack.to_vector3(index);
    xyz[0] = v[0];
    xyz[1] = v[1];
    xyz[2] = v[2];
    return true;
}

void ScriptVector3Binding::push_vector3(lua_State* state, const f32 xyz[3]) const {
    LuaStack(state).push_vector3(xyz);
}

// Null covers full userdata and plain Lua values too.
const char* ScriptVector3Binding::unsaved_name(lua_State* state, int index) const {
    if (lua_type(state, index) != LUA_TLIGHTUSERDATA)
        return nullptr;
    LuaStack stack(state);
    if (stack.is_quaternion(index))
        return "Quaternion";
    if (stack.is_matrix4x4(index))
        return "Matrix4x4";
    return nullptr;
}

}  // namespace torven
