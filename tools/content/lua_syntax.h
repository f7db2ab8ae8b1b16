#pragma once
// The build-time check of a "lua" source: the text is compiled as the
// engine's script environment compiles it, without running it, so a syntax
// error is refused when the content is made instead of when the game first
// loads the script.
//
// Any thread; each call makes and closes a state of its own.
//
//   std::string why;
//   if (!check_lua_syntax("game/main.lua", text, &why)) refuse(error, why);

#include <string>

namespace torven::content {

// True when text compiles as a Lua chunk. Otherwise false with *error (when
// given) the compiler's message, which begins with where and the line of the
// mistake ("game/main.lua:3: '=' expected near 'x'"), or says that no state
// could be made to check it in.
bool check_lua_syntax(const std::string& where, const std::string& text, std::string* error);

}  // namespace torven::content
