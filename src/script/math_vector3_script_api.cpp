// The Vector3 module and the LightUserData metamethods: the operators and
// x/y/z fields of every temporary.

#include "script/lua_environment.h"
#include "script/math_operations.h"
#include "script/math_script_api.h"
#include "script/math_script_values.h"

namespace torven {

namespace {

// Argument 1 is the Vector3 table being called, so the components start at 2. A component left out
// reads as 0: Vector3(1) is (1, 0, 0).
int script_vector3_call(lua_State* L) {
    LuaStack s(L);
    return push_result(L, Vector3{s.to_float(2), s.to_float(3), s.to_float(4)});
}

// Serves both Vector3.add and the + operator. Both operands must be temporaries, so v + 1 raises
// an error.
int script_vector3_add(lua_State* L) {
    LuaStack s(L);
    return push_result(L, vector3_add(read_vector3(s, 1), read_vector3(s, 2)));
}

int script_vector3_subtract(lua_State* L) {
    LuaStack s(L);
    return push_result(L, vector3_subtract(read_vector3(s, 1), read_vector3(s, 2)));
}

// Takes the vector first and the number second; the * operator has its own function, which accepts
// either order.
int script_vector3_multiply(lua_State* L) {
    LuaStack s(L);
    return push_result(L, vector3_scale(read_vector3(s, 1), s.to_float(2)));
}

int script_vector3_divide(lua_State* L) {
    LuaStack s(L);
    const Vector3 v = read_vector3(s, 1);
    // Scales by the reciprocal, so a zero divisor raises no error: (1, 0, 0) divided by 0 gives an
    // infinite x and NaN for y and z.
    return push_result(L, vector3_scale(v, 1.0f / s.to_float(2)));
}

int script_vector3_multiply_elements(lua_State* L) {
    LuaStack s(L);
    const Vector3 a = read_vector3(s, 1), b = read_vector3(s, 2);
    return push_result(L, Vector3{a.x * b.x, a.y * b.y, a.z * b.z});
}

int script_vector3_divide_elements(lua_State* L) {
    LuaStack s(L);
    const Vector3 a = read_vector3(s, 1), b = read_vector3(s, 2);
    return push_result(L, Vector3{a.x / b.x, a.y / b.y, a.z / b.z});
}

// Exact comparison by value. The operator table has no __eq, so == between two temporaries
// compares their pointers and not their floats; scripts need this function to compare contents.
int script_vector3_equal(lua_State* L) {
    LuaStack s(L);
    const Vector3 a = read_vector3(s, 1), b = read_vector3(s, 2);
    return push_result(L, a.x == b.x && a.y == b.y && a.z == b.z);
}

int script_vector3_to_string(lua_State* L) {
    LuaStack s(L);
    push_float_list(s, s.to_vector3(1), 3);
    return 1;
}

int script_vector3_zero(lua_State* L) { return push_result(L, Vector3{0.0f, 0.0f, 0.0f}); }

// Index 1, 2 or 3 selects the axis whose component is 1, so base(2) is (0, 1, 0). Any other index
// gives the zero vector and no error.
int script_vector3_base(lua_State* L) {
    const i32 i = LuaStack(L).to_int(1);
    return push_result(L, Vector3{i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f, i == 3 ? 1.0f : 0.0f});
}

int script_vector3_right(lua_State* L) { return push_result(L, Vector3{1.0f, 0.0f, 0.0f}); }
int script_vector3_forward(lua_State* L) { return push_result(L, Vector3{0.0f, 1.0f, 0.0f}); }
int script_vector3_up(lua_State* L) { return push_result(L, Vector3{0.0f, 0.0f, 1.0f}); }
int script_vector3_left(lua_State* L) { return push_result(L, Vector3{-1.0f, 0.0f, 0.0f}); }
int script_vector3_backward(lua_State* L) { return push_result(L, Vector3{0.0f, -1.0f, 0.0f}); }
int script_vector3_down(lua_State* L) { return push_result(L, Vector3{0.0f, 0.0f, -1.0f}); }

int script_vector3_element(lua_State* L) {
    LuaStack s(L);
    const f32* v = s.to_vector3(1);
    // read_index turns 1 to 3 into 0 to 2 and raises an error for the rest, so element(v, 3) reads
    // v[2] and nothing past the third float.
    return push_result(L, v[read_index(s, 2, 3)]);
}

// One instantiation per component, which lets x, y and z be registered without an upvalue to tell
// them apart.
template <u32 Component>
int script_vector3_component(lua_State* L) {
    return push_result(L, LuaStack(L).to_vector3(1)[Component]);
}

// Writes into the temporary itself and returns nothing. A light userdata is only a pointer, so
// after b = a, setting an element of a shows in b as well.
int script_vector3_set_element(lua_State* L) {
    LuaStack s(L);
    f32* v = vector3_entry(s, 1);
    // The index is checked before the store takes place, so a bad one raises its error with the
    // vector unchanged.
    v[read_index(s, 2, 3)] = s.to_float(3);
    return 0;
}

template <u32 Component>
int script_vector3_set_component(lua_State* L) {
    LuaStack s(L);
    vector3_entry(s, 1)[Component] = s.to_float(2);
    return 0;
}

int script_vector3_length(lua_State* L) { return push_result(L, vector3_length(read_vector3(LuaStack(L), 1))); }

int script_vector3_normalize(lua_State* L) { return push_result(L, vector3_normalize(read_vector3(LuaStack(L), 1))); }

int script_vector3_dot(lua_State* L) {
    LuaStack s(L);
    return push_result(L, vector3_dot(read_vector3(s, 1), read_vector3(s, 2)));
}

int script_vector3_cross(lua_State* L) {
    LuaStack s(L);
    return push_result(L, vector3_cross(read_vector3(s, 1), read_vector3(s, 2)));
}

int script_vector3_distance(lua_State* L) {
    LuaStack s(L);
    return push_result(L, vector3_length(vector3_subtract(read_vector3(s, 1), read_vector3(s, 2))));
}

// The difference dotted with itself saves the square root: from (0, 0, 0) to (3, 4, 0) this is 25,
// where distance gives 5.
int script_vector3_distance_squared(lua_State* L) {
    LuaStack s(L);
    const Vector3 d = vector3_subtract(read_vector3(s, 1), read_vector3(s, 2));
    return push_result(L, vector3_dot(d, d));
}

// Two unit vectors perpendicular to v (taken as unit length) and to each
// other: u from whichever of x/y or y/z is better conditioned, w = v x u.
int script_vector3_make_axes(lua_State* L) {
    LuaStack s(L);
    const Vector3 v = read_vector3(s, 1);
    // Each candidate has a zero dot product with v. For unit v with |z| below 0.5, x and y carry
    // more than 0.75 of the squared length, so the first candidate is longer than 0.86; otherwise
    // the second is at least 0.5 long. Neither comes near zero length before it is normalised. For
    // v = (0, 0, 1), u is (0, 1, 0) and w is (-1, 0, 0).
    const Vector3 u = vector3_normalize(v.z > -0.5f && v.z < 0.5f ? Vector3{-v.y, v.x, 0.0f}
                                                                   : Vector3{0.0f, v.z, -v.y});
    push_vector3(s, u);
    push_vector3(s, vector3_cross(v, u));
    return 2;
}

int script_vector3_lerp(lua_State* L) {
    LuaStack s(L);
    const Vector3 a = read_vector3(s, 1), b = read_vector3(s, 2);
    return push_result(L, vector3_lerp(a, b, s.to_float(3)));
}

int script_vector3_min(lua_State* L) {
    LuaStack s(L);
    const Vector3 a = read_vector3(s, 1), b = read_vector3(s, 2);
    // Chosen per component, so the result can mix both inputs: (1, 5, 2) and (3, 4, 2) give (1, 4,
    // 2). When a comparison is false, as with equal values or a NaN, b's component is taken.
    return push_result(L, Vector3{a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z});
}

int script_vector3_max(lua_State* L) {
    LuaStack s(L);
    const Vector3 a = read_vector3(s, 1), b = read_vector3(s, 2);
    return push_result(L, Vector3{a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z});
}

int script_vector3_to_elements(lua_State* L) {
    const Vector3 v = read_vector3(LuaStack(L), 1);
    lua_pushnumber(L, v.x);
    lua_pushnumber(L, v.y);
    lua_pushnumber(L, v.z);
    return 3;
}

// Negation flips the sign bits: -(0) is -0.
int light_userdata_unm(lua_State* L) {
    const Vector3 v = read_vector3(LuaStack(L), 1);
    return push_result(L, Vector3{-v.x, -v.y, -v.z});
}

// A Vector3 times a number, in either order.
int light_userdata_mul(lua_State* L) {
    LuaStack s(L);
    // Lua keeps the operands in source order, so 2 * v arrives with the number first. Only a real
    // number takes this branch: the string "2" falls through to read_vector3, which raises an
    // error.
    if (lua_type(L, 1) == LUA_TNUMBER) {
        const f32 scale = s.to_float(1);
        return push_result(L, vector3_scale(read_vector3(s, 2), scale));
    }
    const Vector3 v = read_vector3(s, 1);
    return push_result(L, vector3_scale(v, s.to_float(2)));
}

// The component a field key names: "x", "y", "z" (by the first character of
// a string) or the numbers 1, 2, 3; -1 for any other key.
int component_of_key(lua_State* L, int key) {
    // The type is tested with lua_type and not by trying a conversion, because lua_tostring would
    // turn a number key into a string in place.
    if (lua_type(L, key) == LUA_TSTRING) {
        const char c = lua_tostring(L, key)[0];
        return c == 'x' ? 0 : c == 'y' ? 1 : c == 'z' ? 2 : -1;
    }
    if (lua_type(L, key) == LUA_TNUMBER) {
        const lua_Number n = lua_tonumber(L, key);
        // Exact comparison: the key 1.5 names no component.
        return n == 1.0 ? 0 : n == 2.0 ? 1 : n == 3.0 ? 2 : -1;
    }
    return -1;
}

// v.x, v[1]: the first three floats of any temporary; nil for other keys
// (the value itself is then not read).
int light_userdata_index(lua_State* L) {
    // The key is resolved first because all light userdata share this metatable, including
    // pointers that are not temporaries. An unknown field of such a pointer is nil, while x, y or
    // z reaches the reader and raises an error.
    const int component = component_of_key(L, 2);
    if (component < 0) {
        lua_pushnil(L);
        return 1;
    }
    return push_result(L, LuaStack(L).to_vector3(1)[component]);
}

// Handles v.x = n and v[1] = n by writing into the temporary, so other variables holding the same
// pointer see the change. An assignment to any other key is ignored without an error.
int light_userdata_newindex(lua_State* L) {
    const int component = component_of_key(L, 2);
    if (component >= 0) {
        LuaStack s(L);
        vector3_entry(s, 1)[component] = s.to_float(3);
    }
    return 0;
}

}  // namespace

// Fills the Vector3 table first, then builds the table that becomes the metatable of light
// userdata. x_axis, y_axis and z_axis are second names for right, forward and up.
void register_vector3_script_api(LuaEnvironment& environment) {
    static const luaL_Reg functions[] = {
        {"add", &script_vector3_add},
        {"subtract", &script_vector3_subtract},
        {"multiply", &script_vector3_multiply},
        {"divide", &script_vector3_divide},
        {"multiply_elements", &script_vector3_multiply_elements},
        {"divide_elements", &script_vector3_divide_elements},
        {"equal", &script_vector3_equal},
        {"to_string", &script_vector3_to_string},
        {"zero", &script_vector3_zero},
        {"base", &script_vector3_base},
        {"right", &script_vector3_right},
        {"x_axis", &script_vector3_right},
        {"forward", &script_vector3_forward},
        {"y_axis", &script_vector3_forward},
        {"up", &script_vector3_up},
        {"z_axis", &script_vector3_up},
        {"left", &script_vector3_left},
        {"backward", &script_vector3_backward},
        {"down", &script_vector3_down},
        {"element", &script_vector3_element},
        {"x", &script_vector3_component<0>},
        {"y", &script_vector3_component<1>},
        {"z", &script_vector3_component<2>},
        {"set_element", &script_vector3_set_element},
        {"set_x", &script_vector3_set_component<0>},
        {"set_y", &script_vector3_set_component<1>},
        {"set_z", &script_vector3_set_component<2>},
        {"length", &script_vector3_length},
        {"normalize", &script_vector3_normalize},
        {"dot", &script_vector3_dot},
        {"cross", &script_vector3_cross},
        {"distance", &script_vector3_distance},
        {"distance_squared", &script_vector3_distance_squared},
        {"make_axes", &script_vector3_make_axes},
        {"lerp", &script_vector3_lerp},
        {"min", &script_vector3_min},
        {"max", &script_vector3_max},
        {"to_elements", &script_vector3_to_elements},
    };
    for (const luaL_Reg& f : functions)
        environment.add_module_function("Vector3", f.name, f.func, nullptr);
    environment.add_module_metamethod("Vector3", "__call", &script_vector3_call);

    static const luaL_Reg operators[] = {
        {"__add", &script_vector3_add},
        {"__sub", &script_vector3_subtract},
        {"__div", &script_vector3_divide},
        {"__unm", &light_userdata_unm},
        {"__mul", &light_userdata_mul},
        {"__index", &light_userdata_index},
        {"__newindex", &light_userdata_newindex},
    };
    // Here the module table is itself the metatable, so the operators are entered as ordinary
    // functions. The __index entry replaces the one module_table set to the table itself.
    for (const luaL_Reg& f : operators)
        environment.add_module_function("LightUserData", f.name, f.func, nullptr);
    // Must follow the loop: the table is looked up by its global name, which exists only once the
    // first operator has created it.
    environment.set_light_userdata_metatable("LightUserData");
}

}  // namespace torven
