// Arbitrary bytes as a "font" block and a text: {u32 n, n bytes of font,
// then the text's bytes}. Layout must stay inside the block whatever the
// glyph count, sizes and code points say, and any byte sequence must end.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/memory/memory.h"
#include "world/font.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    using namespace torven;
    if (!memory_initialized())
        memory_init();
    if (size < 4 || size > 1u << 20)
        return 0;
    u32 font_size;
    std::memcpy(&font_size, data, sizeof font_size);
    if (font_size > size - 4)
        font_size = static_cast<u32>(size - 4);
    // An exact copy, so reads past the block are caught.
    std::vector<std::uint8_t> block(data + 4, data + 4 + font_size);
    std::vector<char> text(data + 4 + font_size, data + size);
    text.push_back(0);
    const Font font = Font::from_block(block.data(), font_size);
    Array<u32> code_points(default_allocator());
    decode_utf8_text(text.data(), code_points);
    f32 pen = 0;
    bool all = true;
    for (u32 code_point : code_points) {
        Vector3 min, max;
        f32 uv_min[2], uv_max[2];
        font.glyph_quad(code_point, pen, 0, 12, min, uv_min, max, uv_max);
        all = all && font.find_glyph(code_point) != nullptr;
    }
    code_points.free();
    return all ? 0 : 0;
}
