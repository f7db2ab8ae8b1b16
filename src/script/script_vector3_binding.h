#pragma once
// The script value stream's view of Vector3 values in an engine Lua state:
// a light userdata pointing at a Vector3 temporary of the state's
// LuaEnvironment, made as LuaStack::push_vector3 makes them. Quaternion and
// matrix temporaries, unit references, full userdata and stray pointers are
// not Vector3 values, so the stream never reads through them.
//
// Stateless; used on the thread that owns the Lua state.
//
//   ScriptVector3Binding vectors;
//   LuaValueStream::write(L, writer, vectors);

#include "application/save/lua_value_stream.h"

namespace torven {

class ScriptVector3Binding final : public LuaVector3Binding {
public:
    bool to_vector3(lua_State* state, int index, f32 xyz[3]) const override;
    void push_vector3(lua_State* state, const f32 xyz[3]) const override;
    // "Quaternion" and "Matrix4x4" for those temporaries.
    const char* unsaved_name(lua_State* state, int index) const override;
};

}  // namespace torven
