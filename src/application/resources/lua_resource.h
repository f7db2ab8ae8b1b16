#pragma once
// The raw "lua" resource: a u32 byte count n, then n bytes of Lua source
// text (bytes after them are ignored). The loader checks every block with
// validate_lua_resource, so a script finds a whole chunk or none.
//
// Pure functions: any thread.
//
//   const char* chunk; u32 length;
//   if (lua_resource_chunk(block.data, block.size, chunk, length)) luaL_loadbufferx(L, chunk, length, name, "t");

#include "foundation/core/types.h"

namespace torven {

// The chunk of the block (size bytes); false when the block is shorter than
// its count word or the count runs past it.
bool lua_resource_chunk(const void* block, u32 size, const char*& chunk, u32& length);
// The "lua" type's validate callback.
bool validate_lua_resource(const void* block, u32 size, char* why, u32 why_size);

}  // namespace torven
