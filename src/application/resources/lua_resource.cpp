/*
 * Splits a block into its length word and the text after it; validation runs the same split, so
 * both accept exactly the same blocks.
 */
#include "application/resources/lua_resource.h"

#include <cstdio>
#include <cstring>

namespace torven {

bool lua_resource_chunk(const void* block, u32 size, const char*& chunk, u32& length) {
    if (!block || size < sizeof(u32))
        return false;
    std::memcpy(&length, block, sizeof length);
    // The subtraction cannot wrap after the size check above, whereas length + 4 could. A block of
    // 10 bytes allows a length up to 6.
    if (length > size - sizeof(u32))
        return false;
    chunk = static_cast<const char*>(block) + sizeof(u32);
    return true;
}

bool validate_lua_resource(const void* block, u32 size, char* why, u32 why_size) {
    const char* chunk = nullptr;
    u32 length = 0;
    if (lua_resource_chunk(block, size, chunk, length))
        return true;
    std::snprintf(why, why_size, "its length word runs past its %u bytes", size);
    return false;
}

}  // namespace torven
