// A resource context's stream is walked and each command decoded before the
// resource manager acts on it: any bytes end the walk cleanly, and a decoded
// command's records are sound (sizes that fit, elements in range, a surface
// table that matches the texture).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/core/log.h"
#include "foundation/memory/memory.h"
#include "render/d3d11/d3d_geometry_creator.h"
#include "render/d3d11/resource_command_decoder.h"

using namespace torven;

namespace {
void quiet(const char*, const char*) {}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    memory_init();
    set_log_sink(&quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20))
        return 0;
    // The stream's bytes as the context holds them: 4-byte aligned.
    std::vector<std::uint32_t> words((size + 3) / 4);
    if (size)
        std::memcpy(words.data(), data, size);
    CommandMessage message;
    CommandWalk walk(reinterpret_cast<const u8*>(words.data()), 0, static_cast<u32>(size));
    u32 messages = 0;
    while (walk.next(message)) {
        if (++messages > size)
            __builtin_trap();  // every message moves the walk forward
        DecodedResourceCommand c;
        const char* why = nullptr;
        if (!decode_resource_command(message, c, &why)) {
            if (!why)
                __builtin_trap();
            continue;
        }
        switch (c.kind) {
        case resource_command_create_vertex_buffer:
            if (c.vertex_buffer.description.usage != buffer_usage_cpu_side &&
                static_cast<u64>(c.vertex_buffer.description.count) * c.vertex_buffer.description.stride > 0x7FFFFFFFu)
                __builtin_trap();
            break;
        case resource_command_create_vertex_declaration:
            if (check_vertex_declaration(c.vertex_declaration))
                __builtin_trap();
            break;
        case resource_command_create_texture: {
            volatile const u8* sink = nullptr;
            for (u32 i = 0; i < c.texture.surface_count; ++i)
                sink = texture_surface(message, c.texture, i);
            (void)sink;
            break;
        }
        default:
            break;
        }
    }
    return 0;
}
