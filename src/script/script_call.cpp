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

int push_argument(u32 kind, const void* value, LuaStack& stack);

int lua_index_value(lua_State* L) {
    lua_gettable(L, 1);
    return 1;
}

int absolute_index(lua_State* L, int index) {
    return index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
}

// What get_field gives when the lookup itself raised.
constexpr int lookup_failed = LUA_TNONE;

// Pushes value[key] for the value at index and returns the type of what it
// pushed. A lookup that may run a metamethod (the value is not a table, or
// the raw field is nil and the table has a metatable) runs as a protected
// call; when it raises, its error text is pushed instead and the result is
// lookup_failed. A raw read cannot raise, so the common case needs no
// protection; the globals are always a table.
int get_field(lua_State* L, int index, const char* key) {
    index = absolute_index(L, index);
    if (index == LUA_GLOBALSINDEX || lua_type(L, index) == LUA_TTABLE) {
        lua_pushstring(L, key);
        lua_rawget(L, index);
        const int type = lua_type(L, -1);
        if (type != LUA_TNIL || !lua_getmetatable(L, index))
            return type;
        lua_pop(L, 2);
    }
    lua_pushcfunction(L, &lua_index_value);
    lua_pushvalue(L, index);
    lua_pushstring(L, key);
    if (environment_of(L)->protected_call(L, 2, 1).failed)
        return lookup_failed;
    return lua_type(L, -1);
}

// An error value without a text (error({}), error(nil), a userdata): its
// __tostring's text when it has one that gives a text, otherwise what it
// is, so that the log never shows an empty error.
void describe_error_value(lua_State* L, StringStream& text) {
    if (luaL_getmetafield(L, -1, "__tostring")) {
        lua_pushvalue(L, -2);
        if (lua_pcall(L, 1, 1, 0) == 0 && lua_type(L, -1) == LUA_TSTRING) {
            size_t length = 0;
            const char* described = lua_tolstring(L, -1, &length);
            text.write(described, static_cast<std::streamsize>(length));
            lua_pop(L, 1);
            return;
        }
        lua_pop(L, 1);
    }
    const int type = lua_type(L, -1);
    text << "(the error value is " << (type == LUA_TNIL ? "" : "a ") << lua_typename(L, type) << ")";
}

}  // namespace

int lua_traceback_handler(lua_State* L) {
    TempAllocator ta;
    StringStream text(ta);
    size_t length = 0;
    const char* message = lua_tolstring(L, -1, &length);
    if (message)
        text.write(message, static_cast<std::streamsize>(length));
    else
        describe_error_value(L, text);
    text << "\n";
    write_lua_traceback(L, text, 1);
    lua_pop(L, 1);
    lua_pushlstring(L, text.chars().data(), text.length());
    return 1;
}

ScriptCallResult LuaEnvironment::protected_call(int argument_count, int result_count) {
    return protected_call(state_, argument_count, result_count);
}

ScriptCallResult LuaEnvironment::protected_call(lua_State* L, int argument_count, int result_count) {
    const int handler = lua_gettop(L) - argument_count;
    push_traceback_handler(L);
    lua_insert(L, handler);
    const int status = lua_pcall(L, argument_count, result_count, handler);
    lua_remove(L, handler);
    return ScriptCallResult{LuaStack(L, handler - 1), status != 0};
}

// The arguments wait on the parking thread while the handler and the
// function are pushed, then come back above them: two copies of the
// arguments instead of moving them twice. Afterwards removing the handler
// brings the results (or the error) down to base + 1, so the stack ends as
// the plain sequence leaves it. The function is read raw; only a missing one
// under globals with a metatable takes the protected lookup (which may run
// script code and so park arguments of its own above these).
ScriptCallResult LuaEnvironment::call_global(const char* name, LuaStack window) {
    empty_temporaries();
    lua_State* L = state_;
    const int top = lua_gettop(L);
    const int base = window.is_empty() ? top : window.base;
    const int argument_count = top - base;
    if (argument_count > 0) {
        // The parking thread keeps only its minimum stack; nested calls and
        // long argument lists grow it.
        if (!lua_checkstack(parking_, argument_count)) {
            lua_pushstring(L, "stack overflow");
            return ScriptCallResult{LuaStack(L, top), true};
        }
        lua_xmove(L, parking_, argument_count);
    }
    push_traceback_handler(L);
    const bool found = get_field(L, LUA_GLOBALSINDEX, name) != lookup_failed;
    if (argument_count > 0)
        lua_xmove(parking_, L, argument_count);
    const int handler = base + 1;
    if (!found) {
        // The arguments stay where they were; the error goes above them.
        lua_pushvalue(L, handler + 1);
        lua_remove(L, handler);
        lua_remove(L, handler);
        return ScriptCallResult{LuaStack(L, top), true};
    }
    const bool failed = lua_pcall(L, argument_count, LUA_MULTRET, handler) != 0;
    lua_remove(L, handler);
    return ScriptCallResult{LuaStack(L, base), failed};
}

namespace {

// find_script_method's lookup: pushes the function and returns true, or logs
// and leaves the stack as it found it.
bool find_method(lua_State* L, const char* table, const char* method) {
    int type = LUA_TNIL;
    if (table) {
        type = get_field(L, LUA_GLOBALSINDEX, table);
        if (type == lookup_failed || type == LUA_TNIL) {
            log_message("Lua", "Global table not found: %s", table);
            lua_pop(L, 1);
            return false;
        }
        type = get_field(L, -1, method);
        lua_replace(L, -2);
    } else {
        type = get_field(L, LUA_GLOBALSINDEX, method);
    }
    if (type == lookup_failed || type == LUA_TNIL) {
        log_message("Lua", "Method not found: %s", method);
        lua_pop(L, 1);
        return false;
    }
    return true;
}

// Calls the function below the argument_count values on top under the
// handler just below it; on failure logs the error under format and reports
// to the game. The handler and everything above it are gone either way.
// Every index is relative to the top, so no call asks for the top.
void call_and_report(lua_State* L, int argument_count, const char* format) {
    if (lua_pcall(L, argument_count, 0, -(argument_count + 2)) != 0) {
        const char* text = lua_tolstring(L, -1, nullptr);
        log_message("Lua", format, text ? text : "");
        lua_pop(L, 2);
        report_script_error();
        return;
    }
    lua_pop(L, 1);
}

// Pushes the arguments by kind; returns how many values that pushed.
int push_arguments(u32 n, const u32 kinds[], const void* const values[], LuaStack& stack) {
    int pushed = 0;
    for (u32 i = 0; i < n; ++i)
        pushed += push_argument(kinds[i], values[i], stack);
    return pushed;
}

}  // namespace

bool find_script_method(LuaStack& stack, const char* table, const char* method) {
    return find_method(stack.state, table, method);
}

int missing_script_method(LuaStack& stack, const char* table, const char* method) {
    lua_State* L = stack.state;
    const int top = lua_gettop(L);
    int missing = 0;
    if (table) {
        const int type = get_field(L, LUA_GLOBALSINDEX, table);
        missing = type == lookup_failed || type == LUA_TNIL ? 1 : 0;
    }
    if (!missing) {
        const int type = get_field(L, table ? -1 : LUA_GLOBALSINDEX, method);
        missing = type == lookup_failed || type == LUA_TNIL ? 2 : 0;
    }
    lua_settop(L, top);
    return missing;
}

// The handler goes below the function before the function is looked up, so
// nothing has to be moved under the arguments.
void call_script_method(LuaStack& stack, const char* table, const char* method, u32 n, const u32 kinds[],
                        const void* const values[]) {
    lua_State* L = stack.state;
    push_traceback_handler(L);
    if (!find_method(L, table, method)) {
        lua_pop(L, 1);
        return;
    }
    call_and_report(L, push_arguments(n, kinds, values, stack), "Lua event callback error: %s");
}

void call_script_method_with_table(LuaStack& stack, const char* table, const char* method, u32 n,
                                   const u32 kinds[], const void* const values[], const char* const keys[]) {
    lua_State* L = stack.state;
    push_traceback_handler(L);
    if (!find_method(L, table, method)) {
        lua_pop(L, 1);
        return;
    }
    lua_createtable(L, 0, static_cast<int>(n));
    for (u32 i = 0; i < n; ++i) {
        if (push_argument(kinds[i], values[i], stack))
            lua_setfield(L, -2, keys[i]);
    }
    call_and_report(L, 1, "Lua event callback error: %s");
}

void do_string(LuaStack& stack, const char* code, u32 n, const u32 kinds[], const void* const values[]) {
    lua_State* L = stack.state;
    const int top = lua_gettop(L);
    push_traceback_handler(L);
    ScriptCallResult compiled = environment_of(L)->load_string(code);
    if (compiled.failed) {
        log_message("Lua", "Lua do_string compile error: %s", compiled.error_text());
        lua_settop(L, top);
        report_script_error();
        return;
    }
    call_and_report(L, push_arguments(n, kinds, values, stack), "Lua do_string run error: %s");
}

void call_unit_callback(LuaStack& stack, int reference, const char* name, const CallbackArgument& argument) {
    if (reference == LUA_NOREF)
        return;
    lua_State* L = stack.state;
    const int top = lua_gettop(L);
    push_traceback_handler(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, reference);
    const int type = get_field(L, top + 2, name);
    if (type == lookup_failed || type == LUA_TNIL) {
        log_message("Lua", "Callback function not found: %s", name);
        lua_settop(L, top);
        return;
    }
    lua_insert(L, top + 2);
    int argument_count = 1;
    if (argument.tag == CallbackArgument::unit_tag && argument.value) {
        stack.push_unit_reference(unit_handle(*static_cast<const Unit*>(argument.value)));
        ++argument_count;
    }
    call_and_report(L, argument_count, "Lua event callback error: %s");
}

namespace {

int push_argument(u32 kind, const void* value, LuaStack& stack) {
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
        return 0;
    }
    return 1;
}

}  // namespace

void push_script_argument(u32 kind, const void* value, LuaStack& stack) { push_argument(kind, value, stack); }

}  // namespace torven
