// Application.set_win32_user_setting: stores a script value in the per-user
// settings tree, under a path of member names and array positions. Nothing
// is written to disk until Application.save_win32_user_settings.

#include "foundation/config/config_tree.h"
#include "foundation/containers/string.h"
#include "script/lua_stack.h"
#include "script/temporary_pool.h"
#include "script/utility_script_api.h"

namespace torven {

namespace {

// Array positions a path may name: settings are short lists (a resolution,
// a few key bindings), and a larger number is a script error rather than a
// reason to allocate that many elements.
constexpr lua_Number max_array_position = 4096.0;
// Tables nest at most this deep in a stored value; deeper nesting (such as a
// table that contains itself) is refused.
constexpr u32 max_value_depth = 32;

// Stores the script value at index into out: booleans, numbers (as floats),
// strings, Vector3 and Quaternion temporaries (objects with x, y, z and w),
// and tables (an array of elements 1..n when the table has a length n > 0,
// otherwise an object of its string keys). Other values become nil. Tables
// are read raw, so no metamethod runs. False when the nesting is too deep.
bool to_config_value(lua_State* L, int index, ConfigTree& out, u32 depth) {
    LuaStack stack(L);
    switch (lua_type(L, index)) {
    case LUA_TBOOLEAN:
        out.type = ConfigTree::type_bool;
        out.bool_value = lua_toboolean(L, index) != 0;
        return true;
    case LUA_TNUMBER:
        out.type = ConfigTree::type_float;
        out.float_value = static_cast<f32>(lua_tonumber(L, index));
        return true;
    case LUA_TSTRING:
        out.set_string(lua_tostring(L, index));
        return true;
    case LUA_TLIGHTUSERDATA: {
        const bool is_vector3 = stack.is_vector3(index);
        if (!is_vector3 && !stack.is_quaternion(index)) {
            out.type = ConfigTree::type_nil;
            return true;
        }
        static const char* const names[4] = {"x", "y", "z", "w"};
        const f32* values = stack.to_vector3(index);
        out.make_object();
        for (u32 i = 0; i < (is_vector3 ? 3u : 4u); ++i) {
            ConfigTree& element = out[String(names[i])];
            element.type = ConfigTree::type_float;
            element.float_value = values[i];
        }
        return true;
    }
    case LUA_TTABLE:
        break;
    default:
        out.type = ConfigTree::type_nil;
        return true;
    }

    if (depth >= max_value_depth)
        return false;
    if (index < 0)
        index = lua_gettop(L) + index + 1;
    lua_checkstack(L, 3);
    const u32 length = static_cast<u32>(lua_objlen(L, index));
    if (length > 0) {
        out.make_array();
        for (u32 i = 0; i < length; ++i) {
            lua_rawgeti(L, index, static_cast<int>(i) + 1);
            const bool ok = to_config_value(L, -1, out.element(i), depth + 1);
            lua_pop(L, 1);
            if (!ok)
                return false;
        }
        return true;
    }
    out.make_object();
    lua_pushnil(L);
    while (lua_next(L, index)) {
        // lua_tostring would turn a number key into a string in place and
        // confuse lua_next: only string keys name members.
        if (lua_type(L, -2) == LUA_TSTRING && !to_config_value(L, -1, out[String(lua_tostring(L, -2))], depth + 1)) {
            lua_pop(L, 2);
            return false;
        }
        lua_pop(L, 1);
    }
    return true;
}

}  // namespace

// (key1, ..., keyN, value): a string descends into the object member of that
// name (the node becomes an object when it is not one), a number i into
// element i - 1 of an array (the node becomes an array when it is not one and
// grows to i elements); other keys are skipped. The value is stored in the
// node reached; with no keys, at the root. Positions below 1 or past
// max_array_position and values nested too deeply raise a Lua error before
// anything changes.
int application_set_win32_user_setting(lua_State* L) {
    auto* root = static_cast<ConfigTree*>(lua_touserdata(L, lua_upvalueindex(1)));
    const int count = lua_gettop(L);
    if (!root || count == 0)
        return 0;
    for (int i = 1; i < count; ++i) {
        if (lua_type(L, i) != LUA_TNUMBER)
            continue;
        const lua_Number position = lua_tonumber(L, i);
        if (!(position >= 1.0 && position <= max_array_position))
            return luaL_error(L, "bad argument #%d to 'set_win32_user_setting' (array position %f outside 1 to %d)",
                              i, position, static_cast<int>(max_array_position));
    }

    bool converted;
    {
        ConfigTree value(root->allocator());
        converted = to_config_value(L, count, value, 0);
        if (converted) {
            ConfigTree* node = root;
            for (int i = 1; i < count; ++i) {
                if (lua_type(L, i) == LUA_TSTRING)
                    node = &(*node)[String(lua_tostring(L, i))];
                else if (lua_type(L, i) == LUA_TNUMBER)
                    node = &node->element(static_cast<u32>(lua_tonumber(L, i)) - 1);
            }
            *node = value;
        }
    }
    if (!converted)
        return luaL_error(L, "bad argument #%d to 'set_win32_user_setting' (tables nested deeper than %d)", count,
                          static_cast<int>(max_value_depth));
    return 0;
}

}  // namespace torven
