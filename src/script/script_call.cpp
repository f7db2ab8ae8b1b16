#include "script/script_call.h"

#include "foundation/core/log.h"
#include "foundation/io/string_stream.h"
#include "foundation/memory/temp_allocator.h"
#include "script/id_debug_string.h"
#include "script/lua_environment.h"
#include "script/lua_traceback.h"
#include "script/script_application.h"
#include "script/unit_reference.h"

namespace torven {

namespace {

int lua_index_value(lua_State* L) {
    lua_gettable(L, 1);
    return 1;
}

int absolute_index(lua_State* L, int index) {
    return index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
}

// Pushes value[key] for the value at index. A lookup that may run a
// metamethod (the value is not a table, or the raw field is nil and the table
// has a metatable) runs as a protected call; when it raises, its error text
// is pushed instead and the result is false.
bool get_field(LuaEnvironment& environment, int index, const char* key) {
    lua_State* L = environment.state();
    index = absolute_index(L, index);
    if (lua_type(L, index) == LUA_TTABLE) {
        lua_pushstring(L, key);
        lua_rawget(L, index);
        if (!lua_isnil(L, -1) || !lua_getmetatable(L, index))
            return true;
        lua_pop(L, 2);
    }
    lua_pushcfunction(L, &lua_index_value);
    lua_pushvalue(L, index);
    lua_pushstring(L, key);
    return !environment.protected_call(2, 1).failed;
}

}  // namespace

int lua_traceback_handler(lua_State* L) {
    TempAllocator ta;
    StringStream text(ta);
    size_t length = 0;
    const char* message = lua_tolstring(L, -1, &length);
    if (message)
        text.write(message, static_cast<std::streamsize>(length));
    text << "\n";
    write_lua_traceback(L, text, 1);
    lua_pop(L, 1);
    lua_pushlstring(L, text.chars().data(), text.length());
    return 1;
}

ScriptCallResult LuaEnvironment::protected_call(int argument_count, int result_count) {
    lua_State* L = state_;
    lua_rawgeti(L, LUA_REGISTRYINDEX, traceback_handler_);
    const int handler = lua_gettop(L) - argument_count - 1;
    lua_insert(L, handler);
    const int status = lua_pcall(L, argument_count, result_count, handler);
    lua_remove(L, handler);
    return ScriptCallResult{LuaStack(L, handler - 1), status != 0};
}

ScriptCallResult LuaEnvironment::call_global(const char* name, LuaStack window) {
    empty_temporaries();
    if (window.is_empty())
        window = LuaStack(state_, lua_gettop(state_));
    if (!get_field(*this, LUA_GLOBALSINDEX, name))
        return ScriptCallResult{LuaStack(state_, lua_gettop(state_) - 1), true};
    lua_insert(state_, window.base + 1);
    return protected_call(lua_gettop(state_) - (window.base + 1), LUA_MULTRET);
}

bool find_script_method(LuaStack& stack, const char* table, const char* method) {
    lua_State* L = stack.state;
    LuaEnvironment& environment = *environment_of(L);
    const int top = lua_gettop(L);
    if (table) {
        if (!get_field(environment, LUA_GLOBALSINDEX, table) || lua_isnil(L, -1)) {
            log_message("Lua", "Global table not found: %s", table);
            lua_settop(L, top);
            return false;
        }
        if (!get_field(environment, -1, method)) {
            lua_pop(L, 1);
            lua_pushnil(L);
        }
        lua_remove(L, -2);
    } else if (!get_field(environment, LUA_GLOBALSINDEX, method)) {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
    if (lua_isnil(L, top + 1)) {
        log_message("Lua", "Method not found: %s", method);
        lua_settop(L, top);
        return false;
    }
    return true;
}

namespace {

// Calls the function at top + 1 with everything above it; on failure logs
// the error under format, restores the top and reports to the game.
void call_and_report(LuaStack& stack, int top, const char* format) {
    lua_State* L = stack.state;
    ScriptCallResult result = environment_of(L)->protected_call(lua_gettop(L) - top - 1, 0);
    if (result.failed) {
        log_message("Lua", format, result.error_text());
        lua_settop(L, top);
        report_script_error();
    }
}

}  // namespace

void call_script_method(LuaStack& stack, const char* table, const char* method, u32 n, const u32 kinds[],
                        const void* const values[]) {
    const int top = lua_gettop(stack.state);
    if (!find_script_method(stack, table, method))
        return;
    for (u32 i = 0; i < n; ++i)
        push_script_argument(kinds[i], values[i], stack);
    call_and_report(stack, top, "Lua event callback error: %s");
}

void call_script_method_with_table(LuaStack& stack, const char* table, const char* method, u32 n,
                                   const u32 kinds[], const void* const values[], const char* const keys[]) {
    lua_State* L = stack.state;
    const int top = lua_gettop(L);
    if (!find_script_method(stack, table, method))
        return;
    lua_createtable(L, 0, static_cast<int>(n));
    for (u32 i = 0; i < n; ++i) {
        const int before = lua_gettop(L);
        push_script_argument(kinds[i], values[i], stack);
        if (lua_gettop(L) > before)
            lua_setfield(L, -2, keys[i]);
    }
    call_and_report(stack, top, "Lua event callback error: %s");
}

void do_string(LuaStack& stack, const char* code, u32 n, const u32 kinds[], const void* const values[]) {
    lua_State* L = stack.state;
    const int top = lua_gettop(L);
    ScriptCallResult compiled = environment_of(L)->load_string(code);
    if (compiled.failed) {
        log_message("Lua", "Lua do_string compile error: %s", compiled.error_text());
        lua_settop(L, top);
        report_script_error();
        return;
    }
    for (u32 i = 0; i < n; ++i)
        push_script_argument(kinds[i], values[i], stack);
    call_and_report(stack, top, "Lua do_string run error: %s");
}

void call_unit_callback(LuaStack& stack, int reference, const char* name, const CallbackArgument& argument) {
    if (reference == LUA_NOREF)
        return;
    lua_State* L = stack.state;
    const int top = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, reference);
    if (!get_field(*environment_of(L), top + 1, name) || lua_isnil(L, -1)) {
        log_message("Lua", "Callback function not found: %s", name);
        lua_settop(L, top);
        return;
    }
    lua_insert(L, top + 1);
    if (argument.tag == CallbackArgument::unit_tag && argument.value)
        stack.push_unit_reference(unit_handle(*static_cast<const Unit*>(argument.value)));
    call_and_report(stack, top, "Lua event callback error: %s");
}

void push_script_argument(u32 kind, const void* value, LuaStack& stack) {
    lua_State* L = stack.state;
    switch (kind) {
    case script_arg_nil:
        lua_pushnil(L);
        break;
    case script_arg_unit:
        stack.push_unit_reference(*static_cast<const u32*>(value));
        break;
    case script_arg_pointer:
    case script_arg_object:
        lua_pushlightuserdata(L, const_cast<void*>(value));
        break;
    case script_arg_vector3:
        stack.push_vector3(static_cast<const f32*>(value));
        break;
    case script_arg_float:
        lua_pushnumber(L, *static_cast<const f32*>(value));
        break;
    case script_arg_bool:
        lua_pushboolean(L, *static_cast<const i32*>(value) != 0);
        break;
    case script_arg_string:
        lua_pushstring(L, static_cast<const char*>(value));
        break;
    case script_arg_id:
        lua_pushstring(L, id_debug_string(*static_cast<const Id64*>(value)));
        break;
    case script_arg_quaternion:
        stack.push_quaternion(static_cast<const f32*>(value));
        break;
    default:
        break;
    }
}

}  // namespace torven
