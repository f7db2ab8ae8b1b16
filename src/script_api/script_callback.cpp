/*
 * Keeps script values in the Lua registry and calls them protected, so that a script error becomes
 * a log line and a hook call and the stack returns to its earlier height.
 */
#include "script_api/script_callback.h"

#include "foundation/core/log.h"
#include "script/lua_environment.h"

namespace torven {

ScriptCallback make_script_callback(lua_State* state, int index) {
    lua_pushvalue(state, index);
    ScriptCallback callback;
    callback.state = state;
    // luaL_ref pops the copy, so the caller's stack is unchanged. A nil value gives LUA_REFNIL,
    // which empty() reports as empty.
    callback.reference = luaL_ref(state, LUA_REGISTRYINDEX);
    return callback;
}

void release_script_callback(ScriptCallback& callback) {
    if (!callback.empty())
        luaL_unref(callback.state, LUA_REGISTRYINDEX, callback.reference);
    callback = ScriptCallback();
}

int call_script_method(lua_State* state) {
    // (target, method name, arguments...) -> target[method](target, arguments...)
    lua_pushvalue(state, 2);
    lua_gettable(state, 1);
    // From (t, name, a) the stack becomes (t, method, a), then (method, t, a), called with 2
    // arguments.
    lua_replace(state, 2);
    lua_pushvalue(state, 2);
    lua_insert(state, 1);
    lua_remove(state, 3);
    lua_call(state, lua_gettop(state) - 1, LUA_MULTRET);
    return lua_gettop(state);
}

bool call_script_callback_pushed(const ScriptCallback& callback, int top, int argument_count,
                                 const char* error_format, Game* game) {
    lua_State* state = callback.state;
    ScriptCallResult result = environment_of(state)->protected_call(state, argument_count, LUA_MULTRET);
    if (result.failed) {
        log_message("Lua", error_format, result.error_text());
        if (game)
            game->on_script_error();
    }
    lua_settop(state, top);
    return !result.failed;
}

}  // namespace torven
