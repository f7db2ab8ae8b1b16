// Application.set_win32_user_setting: stores a script value in the per-user
// settings tree, under a path of member names and array positions. Nothing
// is written to disk until Application.save_win32_user_settings.

#include "foundation/config/config_tree.h"
#include "foundation/containers/string.h"
#include "foundation/core/log.h"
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

// What became of a converted value.
enum class Conversion { stored, unchanged, too_deep, bad_position };

// Stores the script value at index into out: booleans, numbers (a whole
// number within the i32 range as an integer, so that the keys that take one
// read it back, any other as a float), strings, Vector3 and Quaternion temporaries (objects with x, y, z and w)
// and tables. A table whose first key (in traversal order) is a string is an
// object of every pair, a number key read as its text; any other table, the
// empty one included, is an array where each number key n gives element
// n - 1. A value of any other type leaves out as it is. Tables are read raw,
// so no metamethod runs.
Conversion to_config_value(lua_State* L, int index, ConfigTree& out, u32 depth) {
    LuaStack stack(L);
    switch (lua_type(L, index)) {
    case LUA_TBOOLEAN:
        out.type = ConfigTree::type_bool;
        out.bool_value = lua_toboolean(L, index) != 0;
        return Conversion::stored;
    case LUA_TNUMBER: {
        const lua_Number number = lua_tonumber(L, index);
        const bool whole = number >= -2147483648.0 && number < 2147483648.0 &&
                           number == static_cast<lua_Number>(static_cast<i32>(number));
        if (whole) {
            out.type = ConfigTree::type_int;
            out.int_value = static_cast<i32>(number);
        } else {
            out.type = ConfigTree::type_float;
            out.float_value = static_cast<f32>(number);
        }
        return Conversion::stored;
    }
    case LUA_TSTRING:
        out.set_string(lua_tostring(L, index));
        return Conversion::stored;
    case LUA_TLIGHTUSERDATA: {
        const bool is_vector3 = stack.is_vector3(index);
        if (!is_vector3 && !stack.is_quaternion(index))
            return Conversion::unchanged;
        static const char* const names[4] = {"x", "y", "z", "w"};
        const f32* values = stack.to_vector3(index);
        out.make_object();
        for (u32 i = 0; i < (is_vector3 ? 3u : 4u); ++i) {
            ConfigTree& element = out[String(names[i])];
            element.type = ConfigTree::type_float;
            element.float_value = values[i];
        }
        return Conversion::stored;
    }
    case LUA_TTABLE:
        break;
    default:
        return Conversion::unchanged;
    }

    if (depth >= max_value_depth)
        return Conversion::too_deep;
    if (index < 0)
        index = lua_gettop(L) + index + 1;
    lua_checkstack(L, 4);
    bool is_object = false;
    lua_pushnil(L);
    if (lua_next(L, index)) {
        is_object = lua_type(L, -2) == LUA_TSTRING;
        lua_pop(L, 2);
    }
    if (is_object)
        out.make_object();
    else
        out.make_array();
    lua_pushnil(L);
    while (lua_next(L, index)) {
        ConfigTree* member = nullptr;
        const int key_type = lua_type(L, -2);
        if (is_object && (key_type == LUA_TSTRING || key_type == LUA_TNUMBER)) {
            // The key's text comes from a copy: lua_tostring turns a number
            // in place into a string, which would confuse lua_next.
            lua_pushvalue(L, -2);
            member = &out[String(lua_tostring(L, -1))];
            lua_pop(L, 1);
        } else if (!is_object && key_type == LUA_TNUMBER) {
            const lua_Number n = lua_tonumber(L, -2);
            if (!(n >= 1.0 && n <= max_array_position)) {
                lua_pop(L, 2);
                return Conversion::bad_position;
            }
            member = &out.element(static_cast<u32>(n) - 1);
        }
        const Conversion result = member ? to_config_value(L, -1, *member, depth + 1) : Conversion::unchanged;
        if (result == Conversion::too_deep || result == Conversion::bad_position) {
            lua_pop(L, 2);
            return result;
        }
        lua_pop(L, 1);
    }
    return Conversion::stored;
}

}  // namespace

// (key1, ..., keyN, value): a string descends into the object member of that
// name (the node becomes an object when it is not one), a number i into
// element i - 1 of an array (the node becomes an array when it is not one and
// grows to i elements); other keys are skipped. The value is stored in the
// node reached (a value of another type leaves the node as it is, the path
// still made); with no keys, at the root. Positions below 1 or past
// max_array_position, in the path or as number keys of an array table, and
// values nested too deeply are refused with a log line before anything
// changes (no Lua error: the game goes on).
int application_set_win32_user_setting(lua_State* L) {
    auto* root = static_cast<ConfigTree*>(lua_touserdata(L, lua_upvalueindex(1)));
    const int count = lua_gettop(L);
    if (!root || count == 0)
        return 0;
    for (int i = 1; i < count; ++i) {
        if (lua_type(L, i) != LUA_TNUMBER)
            continue;
        const lua_Number position = lua_tonumber(L, i);
        if (!(position >= 1.0 && position <= max_array_position)) {
            log_message("Script", "Application.set_win32_user_setting: argument %d is not an array position from 1 "
                                  "to %d", i, static_cast<int>(max_array_position));
            return 0;
        }
    }

    Conversion result;
    {
        ConfigTree value(root->allocator());
        result = to_config_value(L, count, value, 0);
        if (result == Conversion::stored || result == Conversion::unchanged) {
            ConfigTree* node = root;
            for (int i = 1; i < count; ++i) {
                if (lua_type(L, i) == LUA_TSTRING)
                    node = &(*node)[String(lua_tostring(L, i))];
                else if (lua_type(L, i) == LUA_TNUMBER)
                    node = &node->element(static_cast<u32>(lua_tonumber(L, i)) - 1);
            }
            if (result == Conversion::stored)
                *node = value;
        }
    }
    if (result == Conversion::too_deep)
        log_message("Script", "Application.set_win32_user_setting: argument %d holds tables nested deeper than %d",
                    count, static_cast<int>(max_value_depth));
    else if (result == Conversion::bad_position)
        log_message("Script", "Application.set_win32_user_setting: argument %d holds a table key outside 1 to %d",
                    count, static_cast<int>(max_array_position));
    return 0;
}

}  // namespace torven
