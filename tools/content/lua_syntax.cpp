/*
 * Loads the text as a chunk in a fresh Lua state, which does not execute it, and turns the load
 * status into the result and message.
 */
#include "content/lua_syntax.h"

#include <lua.hpp>

namespace torven::content {

bool check_lua_syntax(const std::string& where, const std::string& text, std::string* error) {
    lua_State* state = luaL_newstate();
    if (!state) {
        if (error)
            *error = where + ": no script state to check its syntax in (out of memory)";
        return false;
    }
    // "=" keeps the chunk name as given: messages read "<where>:<line>: ...".
    const std::string chunk_name = "=" + where;
    const int status = luaL_loadbuffer(state, text.data(), text.size(), chunk_name.c_str());
    if (status != 0 && error) {
        const char* message = lua_tostring(state, -1);
        *error = message ? message : where + ": does not compile";
    }
    // The message's memory belongs to the state, so it is copied into error before this close.
    lua_close(state);
    return status == 0;
}

}  // namespace torven::content
