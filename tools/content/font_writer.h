#pragma once
// The "font" resource and the built-in bitmap font the content build makes.
//
// "font", little-endian: f32 nominal size, u32 0, f32 base line height, f32
// texture width, f32 texture height, u32 glyph count G, then G glyphs of
// {u32 code point, f32 x, f32 y, f32 width, f32 height, f32 x offset, f32 y
// offset, f32 advance} sorted by code point (texels; x, y the glyph's top
// left corner in the texture).
//
// The built-in font "ascii_6x8" holds the printable ASCII characters 32 to
// 126 as 5 x 7 dots in 6 x 8 cells, drawn white on transparent into a
// 128 x 54 texture of 16 cells per row (an 8 x 9 texel slot per glyph, so
// filtering at a glyph's edge reads no other glyph). Its
// source forms: a ".font" file of settings text `builtin = "ascii_6x8"`
// writes the font, a ".texture" file `builtin_font = "ascii_6x8"` its
// texture. Pure; any thread.
//
//   std::vector<std::uint8_t> font = write_font_resource(builtin_font());

#include <cstdint>
#include <string>
#include <vector>

#include "content/content_value.h"

namespace torven::content {

struct FontGlyphSource {
    std::uint32_t code_point = 0;
    float x = 0, y = 0, width = 0, height = 0, x_offset = 0, y_offset = 0, advance = 0;
};

struct FontSource {
    float nominal_size = 8;
    float base_height = 7;
    float texture_width = 128;
    float texture_height = 48;
    std::vector<FontGlyphSource> glyphs;  // written sorted by code point
};

std::vector<std::uint8_t> write_font_resource(const FontSource& font);

// The built-in font and its texture (a 32-bit BGRA DDS of one level).
FontSource builtin_font();
std::vector<std::uint8_t> builtin_font_texture();

// Source text of a ".font" or of a ".texture" naming the built-in font;
// false (error set) for another name. A texture source without the key
// is not one of these: has_builtin_font_key tells.
bool parse_font_source(const std::string& text, std::vector<std::uint8_t>& out, std::string* error);
bool has_builtin_font_key(const std::string& texture_text);
bool parse_builtin_font_texture_source(const std::string& text, std::vector<std::uint8_t>& out, std::string* error);
// The three above from a settings text already read into root.
bool parse_font_source(const Value& root, std::vector<std::uint8_t>& out, std::string* error);
bool has_builtin_font_key(const Value& texture_root);
bool parse_builtin_font_texture_source(const Value& root, std::vector<std::uint8_t>& out, std::string* error);

}  // namespace torven::content
