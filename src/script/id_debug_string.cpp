#include "script/id_debug_string.h"

#include <cstdio>

namespace torven {

namespace {

constexpr u32 ring_size = 200;

struct DebugTextRing {
    char text[ring_size];
    u32 position = 0;

    // Room for a text of at most reserve characters with its terminator;
    // back to the ring's start when it would pass the end.
    char* take(u32 reserve) {
        if (position + reserve > ring_size)
            position = 0;
        return text + position;
    }
};

thread_local DebugTextRing id64_ring;
thread_local DebugTextRing id32_ring;

}  // namespace

const char* id_debug_string(const Id64& id) {
    char hex[id64_hex_size];
    id64_to_hex(hex, id.to_u64());
    char* out = id64_ring.take(27);
    const int length = std::snprintf(out, 27, "#ID[%s]", hex);
    id64_ring.position += static_cast<u32>(length) + 1;
    return out;
}

const char* id32_debug_string(const u32& id) {
    char* out = id32_ring.take(19);
    const int length = std::snprintf(out, 19, "#ID[%x]", id);
    id32_ring.position += static_cast<u32>(length) + 1;
    return out;
}

}  // namespace torven
