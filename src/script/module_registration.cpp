// The registration operations of LuaEnvironment: module tables and the C
// functions, metamethods and numbers entered into them.

#include "script/lua_environment.h"

namespace torven {

// Leaves the module's table on top of the stack, creating it at first use; each caller must pop
// it. The lookup goes through the registry, so a script that reassigns the global does not split
// the module in two.
void LuaEnvironment::module_table(const char* name) {
    lua_State* L = state_;
    lua_getfield(L, LUA_REGISTRYINDEX, name);
    if (!lua_isnil(L, -1))
        return;
    lua_pop(L, 1);
    lua_newtable(L);
    // lua_setfield pops the value it stores, so the table is duplicated before each store of
    // itself and one copy remains for the caller.
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    lua_pushstring(L, name);
    lua_setfield(L, -2, "_name");
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_GLOBALSINDEX, name);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, name);
}

void LuaEnvironment::add_module_function(const char* module, const char* name, lua_CFunction function,
                                         void* upvalue) {
    lua_State* L = state_;
    module_table(module);
    if (upvalue) {
        lua_pushlightuserdata(L, upvalue);
        lua_pushcclosure(L, function, 1);
    } else {
        lua_pushcclosure(L, function, 0);
    }
    lua_setfield(L, -2, name);
    lua_pop(L, 1);
}

void LuaEnvironment::add_module_metamethod(const char* module, const char* name, lua_CFunction function) {
    lua_State* L = state_;
    module_table(module);
    // lua_getmetatable pushes nothing when there is no metatable. Both paths end with the
    // metatable above the module table, hence the two values popped at the end.
    if (!lua_getmetatable(L, -1)) {
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setmetatable(L, -3);
    }
    lua_pushcfunction(L, function);
    lua_setfield(L, -2, name);
    lua_pop(L, 2);
}

void LuaEnvironment::set_module_number(const char* module, const char* name, f32 value) {
    lua_State* L = state_;
    module_table(module);
    lua_pushnumber(L, value);
    lua_setfield(L, -2, name);
    lua_pop(L, 1);
}

void LuaEnvironment::set_global_function(const char* name, lua_CFunction function) {
    lua_pushcfunction(state_, function);
    lua_setfield(state_, LUA_GLOBALSINDEX, name);
}

void LuaEnvironment::set_light_userdata_metatable(const char* module) {
    lua_State* L = state_;
    // Lua keeps one metatable for the whole light userdata type, so setting it through a null
    // pointer applies to every value of that type.
    lua_pushlightuserdata(L, nullptr);
    lua_getfield(L, LUA_GLOBALSINDEX, module);
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
}

void LuaEnvironment::unref(int reference) { luaL_unref(state_, LUA_REGISTRYINDEX, reference); }

}  // namespace torven
