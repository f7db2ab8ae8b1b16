// Arbitrary bytes as a shader library's source file: the reader refuses what
// it cannot take, with a reason, and never reads past the text, however the
// stages' GLSL is laid out for the library's line numbering.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "content/shader_library_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size > 1u << 16)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::uint8_t> out;
    std::string why;
    torven::content::encode_shader_library_source(text, out, &why);
    return 0;
}
