#pragma once
// The bytes of the small resource formats the application reads itself:
//
//   "package"  u32 count, count x {u64 type id, u64 name id}
//   "lua"      u32 n, then n bytes of chunk (Lua source text)
//   "strings"  u32 n, n x {u32 key, u32 text offset} sorted by key, then the
//              zero-terminated texts; key = Id32 of the key text, offset from
//              the resource's start
//   "mouse_cursor"  u32 width, height, hot spot x, hot spot y (from the top
//              left), u32 pixel bytes = width x height x 4, then the pixels as
//              blue, green, red, alpha, the bottom row first
//
// and the DLC description file of the content's "dlc" folder: u32 0, then the
// name and the package, each as u32 length, the text and a zero.
//
// Pure; any thread.
//
//   std::vector<std::uint8_t> lua = encode_lua_resource("print('hi')");

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "content/content_value.h"

namespace torven::content {

struct ResourceId {
    std::uint64_t type = 0;
    std::uint64_t name = 0;
};

std::vector<std::uint8_t> encode_package_resource(const std::vector<ResourceId>& entries);
std::vector<std::uint8_t> encode_lua_resource(const std::string& chunk);
// texts: {key text, text}. False (error set) when two keys share an Id32 or
// a text holds a 0 byte.
bool encode_strings_resource(const std::vector<std::pair<std::string, std::string>>& texts,
                             std::vector<std::uint8_t>& out, std::string* error);
std::vector<std::uint8_t> encode_dlc_description(const std::string& name, const std::string& package);

// A cursor image: argb holds width x height words 0xAARRGGBB, the top row
// first. The encoder writes it bottom row first, as the format wants.
struct CursorImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t hot_spot_x = 0;
    std::uint32_t hot_spot_y = 0;
    std::vector<std::uint32_t> argb;
};
// False (error set) when argb does not hold width x height words.
bool encode_mouse_cursor_resource(const CursorImage& image, std::vector<std::uint8_t>& out, std::string* error);
// The source text of a "mouse_cursor" (settings text): width, height,
// hot_spot = [x y], rows = ["AARRGGBB ..." per row, top row first].
bool parse_mouse_cursor_source(const std::string& text, CursorImage& out, std::string* error);
// The same from a settings text already read into root.
bool parse_mouse_cursor_source(const Value& root, CursorImage& out, std::string* error);

}  // namespace torven::content
