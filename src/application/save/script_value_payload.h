#pragma once
// The script value payload: what a script saves and gets back from a load.
//
// Layout, little-endian: u32 L, the length of the value stream; u32 0 (any
// other word means the payload holds no value); 8 zero bytes; then the L
// bytes of one value in the script value stream (lua_value_stream.h). Runs on
// the thread that owns the Lua state.
//
//   write_script_value_payload(L, 1, allocator, vectors, payload, size);
//   if (!read_script_value_payload(L, payload.data(), size, vectors)) lua_pushnil(L);

#include <lua.hpp>

#include "application/save/lua_value_stream.h"
#include "application/save/shared_blob.h"
#include "foundation/core/allocator.h"
#include "foundation/core/types.h"

namespace torven {

// Bytes before the value stream.
constexpr u32 script_value_payload_header_size = 16;

// Makes a payload of the value at index on allocator. False, with out and
// size unchanged, when the value cannot be written whole (see
// LuaValueStream::write) or memory runs out. The stack is left as it was.
// omissions, when given, gathers what the stream left out (lua_value_stream.h).
bool write_script_value_payload(lua_State* state, int index, Allocator& allocator,
                                const LuaVector3Binding& vectors, SharedBlob& out, u32& size,
                                LuaValueOmissions* omissions = nullptr);

// Pushes the value a payload of size bytes holds. False, with nothing pushed,
// when the payload is shorter than its header or its stated stream, holds no
// value, or its stream does not decode.
bool read_script_value_payload(lua_State* state, const u8* data, u32 size, const LuaVector3Binding& vectors);

}  // namespace torven
