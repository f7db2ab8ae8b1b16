#pragma once
// The DDS texture reader: fills a TextureImage from a DDS file (magic word,
// 124-byte header, the surfaces face by face, each face's mip levels from the
// largest) with one block per surface from the given allocator.
//
// DDS files are outside input. The reader refuses, with a reason and nothing
// allocated, a wrong magic word or header size, a pixel format it does not
// know, a side of 0 or above 16384, more mip levels than the larger side
// allows, and data that ends early (the surfaces the header claims are
// measured against the bytes left before any is allocated). Loader thread;
// touches only its arguments.
//
//   TextureImage image(allocator); const char* why;
//   if (!read_dds(image, reader, allocator, &why)) log_message("Texture", "%s", why);

#include "foundation/core/types.h"
#include "render/d3d11/render_resource.h"

namespace torven {

class Allocator;
class StreamReader;
class TextureImage;

constexpr u32 dds_magic = 0x20534444;  // "DDS "
constexpr u32 dds_header_size = 124;
constexpr u32 dds_max_side = max_texture_side;
constexpr u32 dds_caps2_cube_map = 0x200;

constexpr u32 make_four_cc(char a, char b, char c, char d) {
    return static_cast<u32>(static_cast<u8>(a)) | static_cast<u32>(static_cast<u8>(b)) << 8 |
           static_cast<u32>(static_cast<u8>(c)) << 16 | static_cast<u32>(static_cast<u8>(d)) << 24;
}

// Bytes of one 4 x 4 block of a block-compressed format (4 to 8), or of one
// pixel of any other; 0 for formats without storage in textures (15 and
// above).
u32 texture_format_block_size(u32 format);
bool texture_format_is_compressed(u32 format);

// Bytes of one surface of a level of the given size; 0 when the format has
// no block size.
u64 texture_surface_size(u32 format, u32 width, u32 height);

// False, with *error set and image.surfaces empty, on refusal.
bool read_dds(TextureImage& image, StreamReader& stream, Allocator& surface_allocator, const char** error);

// The same over bytes in memory.
bool read_dds(TextureImage& image, const void* data, u64 size, Allocator& surface_allocator, const char** error);

}  // namespace torven
