#pragma once
// The script value stream: a tagged binary form of one Lua value (tables,
// numbers, strings, booleans, Vector3 values) that scripts save and load.
//
// Every value starts at a stream offset that is a multiple of 4 (zero bytes
// pad up to it) with a u32 tag:
//   0 table: entries as value then key, each a value; then the u32 1 written
//     directly behind the last entry, without padding;
//   2 number: float32 (numbers lose everything beyond single precision);
//   3 string: u32 length, then the bytes;
//   4 boolean: u32 1 or 0;
//   5 Vector3: float32 x, y, z.
// Other values (nil, functions, userdata other than Vector3 values, threads)
// have no encoding: a table entry whose key or value has none is left out, as
// is an entry whose value (or key) is a table that contains it, so cyclic
// tables save as trees. On reading, a number key becomes the integer
// lua_tointeger gives (so 1.5 and 1 are the same key); every other key is set
// raw with the key value itself.
//
// Whatever the stream holds, the reader stays within its bytes, within
// max_depth nested tables and within the Lua stack; a stream it cannot decode
// whole pushes nothing. Vector3 values are recognised and made through a
// LuaVector3Binding; the script environment's is ScriptVector3Binding
// (script/script_vector3_binding.h), over its Vector3 temporaries. Runs on the thread that owns the
// Lua state, inside a protected call like any script function (running out
// of Lua memory raises a Lua error).
//
//   LuaValueStream::write(L, writer, vectors);          // the value on top of L
//   LuaValueStreamCursor in{bytes, size, 0, L};  LuaValueStream::read(in, vectors);

#include <lua.hpp>

#include "foundation/core/types.h"

namespace torven {

class StreamWriter;

// How Vector3 values look in a Lua state. The script environment supplies
// the real one (its temporaries); tests supply their own.
class LuaVector3Binding {
public:
    virtual ~LuaVector3Binding() = default;
    // True, with the components in xyz, when the value at index is a Vector3.
    // Must not read through values that are not its own (unit references,
    // stray light userdata).
    virtual bool to_vector3(lua_State* state, int index, f32 xyz[3]) const = 0;
    // Pushes a new Vector3 value.
    virtual void push_vector3(lua_State* state, const f32 xyz[3]) const = 0;
    // The name of a value the stream has no tag for but a script may expect
    // saved (the engine's "Quaternion" and "Matrix4x4"), or null for any
    // other value. Writes name what they leave out by it.
    virtual const char* unsaved_name(lua_State* state, int index) const {
        (void)state;
        (void)index;
        return nullptr;
    }
};

// The values a write left out that the binding names: "pose.frame (a
// Matrix4x4), rotation (a Quaternion)", keys by their path from the value
// written ("the value" for the value itself), in byte order whatever order
// the tables were walked in, cut with "..." when full.
struct LuaValueOmissions {
    static constexpr u32 kept = 8;  // entries the text can name

    char text[256] = {};
    u32 count = 0;
    bool cut = false;  // text ends in ", ..."

    // Adds one entry ("rotation (a Quaternion)"): the text names the first
    // `kept` of all entries in byte order.
    void add(const char* entry);

private:
    char entries_[kept][128] = {};
    u32 held_ = 0;
};

// Where a read stands: the stream's bytes and the offset of the next byte.
struct LuaValueStreamCursor {
    const u8* begin = nullptr;
    u32 size = 0;
    u32 position = 0;
    lua_State* state = nullptr;

    u32 remaining() const { return position < size ? size - position : 0; }
};

struct LuaValueStream {
    enum Tag : u32 {
        tag_table = 0,
        tag_table_end = 1,
        tag_number = 2,
        tag_string = 3,
        tag_boolean = 4,
        tag_vector3 = 5,
    };

    // Tables nested deeper than this are neither written nor read: the Lua
    // stack and the C stack of a reader stay bounded whatever a file holds.
    static constexpr u32 max_depth = 100;

    // Pads the writer to a multiple of 4 (its position counts from the start
    // of the stream), then writes the value on top of the state's stack; the
    // stack is left as it was. False when the writer failed or a table is
    // nested deeper than max_depth: the stream is then incomplete.
    // omissions, when given, gathers what was left out that the binding
    // names (the stream and its result are the same either way).
    static bool write(lua_State* state, StreamWriter& writer, const LuaVector3Binding& vectors,
                      LuaValueOmissions* omissions = nullptr);

    // Decodes one value at the cursor and pushes it, advancing the cursor.
    // False, with nothing pushed, when the bytes do not hold a whole value
    // (an empty stream, an unknown tag, a length past the end, nesting past
    // max_depth, no Lua stack left).
    static bool read(LuaValueStreamCursor& cursor, const LuaVector3Binding& vectors);
};

}  // namespace torven
