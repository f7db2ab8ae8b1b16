#pragma once
// Text layout over a "font" resource: UTF-8 decoding, glyph lookup and one
// textured quad per code point.
//
// A "font" is loaded as a raw block (no load callbacks), little-endian:
//   0  f32 nominal size (a text of size s is scaled by s / this)
//   4  u32 not read
//   8  f32 base line height
//   12 f32 texture width in texels, 16 f32 texture height
//   20 u32 glyph count G, then G glyphs of 32 bytes sorted by code point:
//      {u32 code point, f32 x, f32 y (top left in the texture, texels),
//       f32 width, f32 height, f32 x offset, f32 y offset, f32 advance}
// The block is outside input: the loader refuses a block validate_font
// refuses; a Font made from one that is shorter than its glyph count says
// holds no glyphs all the same, and a font without glyphs lays out nothing,
// so every query stays inside the block.
//
// Pure views and functions: any thread, nothing allocated but the caller's
// arrays.
//
//   Font font = Font::from_block(raw.data, raw.size);
//   f32 pen = 10; font.glyph_quad('A', pen, 0, 12, min, uv_min, max, uv_max);

#include "foundation/core/array.h"
#include "foundation/math/math_types.h"

namespace torven {

struct FontGlyph {
    u32 code_point;
    f32 x;
    f32 y;
    f32 width;
    f32 height;
    f32 x_offset;
    f32 y_offset;
    f32 advance;
};
static_assert(sizeof(FontGlyph) == 32, "font glyphs are 32 bytes");

constexpr u32 font_header_size = 24;

struct Font {
    // The view of a raw "font" block; empty (no glyphs) for null, a block
    // shorter than its header or than its glyph count needs.
    static Font from_block(const void* data, u32 size);

    bool empty() const { return glyph_count == 0; }
    // Binary search on the code points; null when the font has none for it.
    const FontGlyph* find_glyph(u32 code_point) const;
    // The quad of code_point at the pen and base line, in gui space (x right,
    // z up, y 0), and its uv corners; advances the pen. A code point without
    // a glyph takes the font's first glyph. False, nothing written, for an
    // empty font.
    bool glyph_quad(u32 code_point, f32& pen_x, f32 base_line, f32 size, Vector3& min, f32 uv_min[2], Vector3& max,
                    f32 uv_max[2]) const;

    f32 nominal_size = 1;
    f32 base_height = 0;
    f32 texture_width = 1;
    f32 texture_height = 1;
    const FontGlyph* glyphs = nullptr;  // unaligned in the block: read through copies
    u32 glyph_count = 0;
};

// True when block (size bytes) is a font that lays text out sensibly: the
// header and the glyph count's glyphs fit; the nominal size and the texture
// sizes are finite and positive; every glyph value is finite; code points
// strictly ascend (the lookup is a binary search). On false, why (why_size
// bytes) says what is wrong. The "font" type's validate callback.
bool validate_font(const void* block, u32 size, char* why, u32 why_size);

// Appends the code point of each UTF-8 sequence of text (zero-terminated)
// until the terminator. A byte that begins no valid sequence ends the text
// there: what came before it stays, nothing after it is read.
void decode_utf8_text(const char* text, Array<u32>& code_points);

}  // namespace torven
