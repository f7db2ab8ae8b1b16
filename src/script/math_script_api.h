#pragma once
// The math script modules: Vector3 (with the operators of every light
// userdata), Quaternion, Matrix4x4 and Math.
//
// Each function reads its arguments (numbers narrowed to f32, temporaries
// copied out of their entries), computes in f32 and pushes its results as new
// temporaries of the state's environment, or as numbers, booleans and
// strings. A temporary argument of the wrong kind (a unit, a number, nil)
// raises a Lua error; numbers are read as Lua converts them (a non-number
// reads as 0). Numbers in strings use six significant digits.
// register_math_script_api registers, in order, Vector3 and the LightUserData
// metamethods (ending by making LightUserData the metatable of every light
// userdata), Quaternion, Matrix4x4 and Math. Called on the thread that owns
// the environment.
//
//   register_math_script_api(environment);
//   -- Lua: local v = Vector3(1, 2, 3) * 2; print(v.x, Vector3.length(v))

namespace torven {

class LuaEnvironment;

void register_vector3_script_api(LuaEnvironment& environment);
void register_quaternion_script_api(LuaEnvironment& environment);
void register_matrix4x4_script_api(LuaEnvironment& environment);
void register_math_functions(LuaEnvironment& environment);

}  // namespace torven
