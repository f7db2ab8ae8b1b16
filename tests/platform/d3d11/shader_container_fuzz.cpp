// Shader containers are outside input: any bytes must parse or be refused,
// and a parsed container must stay inside the bytes it came from.

#include <cstddef>
#include <cstdint>

#include "d3d11/shader_container.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    d3d11_gl::ParsedShader s;
    const char* why = nullptr;
    if (d3d11_gl::parse_shader_container(data, size, &s, &why)) {
        const char* begin = reinterpret_cast<const char*>(data);
        if (s.source.data() < begin || s.source.data() + s.source.size() > begin + size)
            __builtin_trap();
        volatile char sink = 0;
        for (char c : s.source)
            sink = static_cast<char>(sink ^ c);
    }
    return 0;
}
