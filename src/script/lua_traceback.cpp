/*
 * Walks the Lua call stack outward from a given level and appends one line of text per frame to
 * the caller's stream.
 */
#include "script/lua_traceback.h"

#include <cstring>

#include "foundation/io/string_stream.h"

namespace torven {

void write_lua_traceback(lua_State* state, StringStream& stream, int first_level) {
    stream << "stack traceback:\n";
    lua_Debug frame;
    for (int level = first_level; lua_getstack(state, level, &frame); ++level) {
        lua_getinfo(state, "Snl", &frame);
        stream << "\t" << frame.short_src << ":";
        // Lua gives -1 as the current line when none is known, as for a C function, so the number
        // and its colon are left out.
        if (frame.currentline > 0)
            stream << frame.currentline << ":";
        if (frame.namewhat && frame.namewhat[0] != 0) {
            stream << " in function " << (frame.name ? frame.name : "");
        } else if (std::strcmp(frame.what, "main") == 0) {
            stream << " in main chunk ";
        } else if (std::strcmp(frame.what, "Lua") == 0) {
            stream << " in function <" << frame.short_src << ":" << frame.linedefined << ">";
        } else {
            stream << " ?";
        }
        stream << "\n";
    }
}

}  // namespace torven
