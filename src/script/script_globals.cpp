/*
 * Builds a script state's global table by opening the libraries, then clearing unwanted fields and
 * overwriting loadstring; both later steps need the tables the opening step creates. The require
 * and dofile functions fetch their environment from upvalue 1, let it run the script, and pass its
 * results or error to the calling script. Printing gathers one line in temporary memory before
 * logging it.
 */
#include "script/script_globals.h"

#include <cstring>

#include "foundation/core/log.h"
#include "foundation/io/string_stream.h"
#include "foundation/memory/temp_allocator.h"
#include "script/lua_environment.h"

namespace torven {

namespace {

// Sets each named field of the global table library to nil.
void remove_fields(lua_State* L, const char* library, const char* const* names) {
    // The library must already be open, since storing a field into a nil global raises an error.
    // The name list must end with a null pointer.
    lua_getfield(L, LUA_GLOBALSINDEX, library);
    for (; *names; ++names) {
        lua_pushnil(L);
        lua_setfield(L, -2, *names);
    }
    lua_pop(L, 1);
}

// loadstring(text [, chunk name]) for source text only: a precompiled chunk
// is refused, because the virtual machine does not verify bytecode.
int lua_loadstring(lua_State* L) {
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    // Without a second argument the source text itself names the chunk in error messages.
    const char* chunk_name = luaL_optstring(L, 2, text);
    if (luaL_loadbufferx(L, text, length, chunk_name, "t") == 0)
        return 1;
    // A compile error is returned, not raised: nil goes below the message, so the caller receives
    // nil, message.
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

LuaEnvironment* upvalue_environment(lua_State* L) {
    return static_cast<LuaEnvironment*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// Raises the error of a failed call again, or returns its results.
int results_or_error(lua_State* L, const ScriptCallResult& result) {
    // On failure the error value is on top of the stack, where lua_error takes it. On success
    // everything above the window's base is a result: base 1 and top 4 return 3 values.
    if (result.failed)
        return lua_error(L);
    return lua_gettop(L) - result.window.base;
}

}  // namespace

void open_script_libraries(lua_State* L) {
    static const luaL_Reg libraries[] = {
        {"", luaopen_base},
        {LUA_LOADLIBNAME, luaopen_package},
        {LUA_TABLIBNAME, luaopen_table},
        {LUA_OSLIBNAME, luaopen_os},
        {LUA_STRLIBNAME, luaopen_string},
        {LUA_MATHLIBNAME, luaopen_math},
        {LUA_DBLIBNAME, luaopen_debug},
        {LUA_JITLIBNAME, luaopen_jit},
    };
    for (const luaL_Reg& library : libraries) {
        lua_pushcfunction(L, library.func);
        lua_pushstring(L, library.name);
        lua_call(L, 1, 0);
    }

    static const char* const os_removed[] = {"execute", "exit", "getenv", "remove", "rename", "setlocale", "tmpname",
                                             nullptr};
    static const char* const package_removed[] = {"loadlib", "loaders", "searchpath", "cpath", nullptr};
    static const char* const debug_removed[] = {"debug", "getregistry", "setupvalue", "upvaluejoin", nullptr};
    remove_fields(L, LUA_OSLIBNAME, os_removed);
    remove_fields(L, LUA_LOADLIBNAME, package_removed);
    remove_fields(L, LUA_DBLIBNAME, debug_removed);
    lua_getfield(L, LUA_GLOBALSINDEX, LUA_LOADLIBNAME);
    // An empty table instead of nil keeps package.preload indexable.
    lua_newtable(L);
    lua_setfield(L, -2, "preload");
    lua_pop(L, 1);

    lua_pushcfunction(L, &lua_loadstring);
    lua_setfield(L, LUA_GLOBALSINDEX, "loadstring");
}

int lua_require(lua_State* L) {
    return results_or_error(L, upvalue_environment(L)->require(luaL_checkstring(L, 1)));
}

int lua_dofile(lua_State* L) {
    return results_or_error(L, upvalue_environment(L)->load_script(luaL_checkstring(L, 1)));
}

int lua_print(lua_State* L) {
    // Counted before tostring is pushed, so that the function is not printed as an argument.
    const int count = lua_gettop(L);
    TempAllocator ta;
    StringStream text(ta);
    lua_getfield(L, LUA_GLOBALSINDEX, "tostring");
    const int tostring = lua_gettop(L);
    for (int i = 1; i <= count; ++i) {
        lua_pushvalue(L, tostring);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        size_t length = 0;
        const char* piece = lua_tolstring(L, -1, &length);
        // A number passes this check as well, because lua_tolstring converts it to text in place.
        if (!piece)
            return luaL_error(L, "'tostring' must return a string to 'print'");
        if (i > 1)
            text << "\t";
        text.write(piece, static_cast<std::streamsize>(length));
        lua_pop(L, 1);
    }
    log_message("Lua", "%s", text.c_str());
    return 0;
}

}  // namespace torven
