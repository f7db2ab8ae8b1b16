/*
 * Reads a raw font block in place and turns code points into scaled, textured quads.
 * Font::from_block copies the header values but points at the glyphs inside the caller's block, so
 * a Font is usable only while that block stays in memory. Lookup and layout trust the glyph order
 * and the nominal size they find there; validate_font is what checks both, using the same view.
 * decode_utf8_text supplies the code points that callers feed to glyph_quad one at a time, with
 * the pen carried between calls.
 */
#include "world/font.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/containers/text_encoding.h"

namespace torven {

namespace {

// Copies bytes because the array may be unaligned, and widens the index before multiplying so the
// offset cannot wrap. There is no bounds check: i must be below the glyph count.
FontGlyph glyph_at(const FontGlyph* glyphs, u32 i) {
    FontGlyph glyph;
    std::memcpy(&glyph, reinterpret_cast<const u8*>(glyphs) + static_cast<u64>(i) * sizeof(FontGlyph), sizeof glyph);
    return glyph;
}

f32 read_f32(const u8* at) {
    f32 value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// A texel coordinate over a texture size; 0 for a size that cannot divide
// (zero, negative or not a number), so broken content draws no garbage uv.
f32 texel_ratio(f32 texels, f32 size) { return size > 0 ? texels / size : 0; }

}  // namespace

Font Font::from_block(const void* data, u32 size) {
    Font font;
    if (!data || size < font_header_size)
        return font;
    const auto* bytes = static_cast<const u8*>(data);
    u32 count;
    std::memcpy(&count, bytes + 20, sizeof count);
    // Divides instead of multiplying, since a count of 0x08000001 times 32 wraps to 32 in 32 bits
    // and would pass. A 100-byte block leaves 76 bytes, so it may claim 2 glyphs at most.
    if (count > (size - font_header_size) / sizeof(FontGlyph))
        return font;
    font.nominal_size = read_f32(bytes);
    font.base_height = read_f32(bytes + 8);
    font.texture_width = read_f32(bytes + 12);
    font.texture_height = read_f32(bytes + 16);
    font.glyphs = reinterpret_cast<const FontGlyph*>(bytes + font_header_size);
    font.glyph_count = count;
    return font;
}

bool validate_font(const void* block, u32 size, char* why, u32 why_size) {
    const auto refuse = [why, why_size](const char* text) {
        std::snprintf(why, why_size, "%s", text);
        return false;
    };
    if (!block || size < font_header_size)
        return refuse("it is shorter than its 24-byte header");
    const Font font = Font::from_block(block, size);
    // A font with zero glyphs still has a non-null pointer here and passes; only a refused count
    // leaves it null.
    if (font.glyphs == nullptr)
        return refuse("its glyph count runs past its data");
    const auto positive = [](f32 v) { return std::isfinite(v) && v > 0; };
    if (!positive(font.nominal_size) || !positive(font.texture_width) || !positive(font.texture_height) ||
        !std::isfinite(font.base_height))
        return refuse("its nominal size, base line or texture size is not a finite positive number");
    for (u32 i = 0; i < font.glyph_count; ++i) {
        const FontGlyph g = glyph_at(font.glyphs, i);
        for (f32 v : {g.x, g.y, g.width, g.height, g.x_offset, g.y_offset, g.advance})
            if (!std::isfinite(v))
                return refuse("a glyph holds a value that is not a finite number");
        // Equal neighbours are refused too, so a code point has at most one glyph.
        if (i > 0 && glyph_at(font.glyphs, i - 1).code_point >= g.code_point)
            return refuse("its glyphs' code points do not ascend");
    }
    return true;
}

const FontGlyph* Font::find_glyph(u32 code_point) const {
    u32 low = 0;
    u32 high = glyph_count;
    // The answer, if present, lies in [low, high); an empty font starts with both at 0 and reads
    // nothing.
    while (low < high) {
        const u32 mid = low + (high - low) / 2;
        const u32 key = glyph_at(glyphs, mid).code_point;
        if (key == code_point)
            return reinterpret_cast<const FontGlyph*>(reinterpret_cast<const u8*>(glyphs) + mid * sizeof(FontGlyph));
        if (key < code_point)
            low = mid + 1;
        else
            high = mid;
    }
    return nullptr;
}

bool Font::glyph_quad(u32 code_point, f32& pen_x, f32 base_line, f32 size, Vector3& min, f32 uv_min[2], Vector3& max,
                      f32 uv_max[2]) const {
    if (glyph_count == 0)
        return false;
    const FontGlyph* found = find_glyph(code_point);
    // The found pointer may be unaligned, so it is read through glyph_at as a one-element array.
    const FontGlyph g = found ? glyph_at(found, 0) : glyph_at(glyphs, 0);
    const f32 s = size / nominal_size;
    min.x = pen_x + g.x_offset * s;
    max.x = min.x + g.width * s;
    min.y = max.y = 0;
    min.z = (base_height - g.y_offset - g.height) * s + base_line;
    max.z = min.z + g.height * s;
    // Texture y runs down while z runs up, so uv_min[1] belongs to max.z and uv_max[1] to min.z.
    uv_min[0] = texel_ratio(g.x, texture_width);
    uv_max[0] = uv_min[0] + texel_ratio(g.width, texture_width);
    uv_min[1] = texel_ratio(g.y, texture_height);
    uv_max[1] = uv_min[1] + texel_ratio(g.height, texture_height);
    pen_x += g.advance * s;
    return true;
}

void decode_utf8_text(const char* text, Array<u32>& code_points) {
    while (*text) {
        u32 code_point = 0;
        const char* next = decode_utf8_char(text, code_point);
        // No progress means nothing was decoded; without this exit the loop would never end.
        if (next == text)
            return;
        code_points.push_back(code_point);
        text = next;
    }
}

}  // namespace torven
