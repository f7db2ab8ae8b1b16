/*
 * Turns DDS bytes into the fields and surface blocks of a TextureImage. Both read_dds overloads
 * wrap their source in a read and a left callable for read_with, so a stream and a memory block
 * pass the same checks. read_with takes the header first, maps its pixel format with format_of,
 * and adds up the expected bytes with texture_surface_size before it allocates. Each refusal goes
 * through free_surfaces, so a failed image ends up without surfaces.
 */
#include "render/d3d11/dds_reader.h"

#include <cstring>

#include "foundation/core/allocator.h"
#include "foundation/io/stream_reader.h"
#include "render/texture_image.h"

namespace torven {

namespace {

// Header fields (byte offsets inside the 124-byte header).
constexpr u32 offset_size = 0;
constexpr u32 offset_height = 8;
constexpr u32 offset_width = 12;
constexpr u32 offset_mip_count = 24;
constexpr u32 offset_four_cc = 80;
constexpr u32 offset_bit_count = 84;
constexpr u32 offset_red_mask = 88;
constexpr u32 offset_green_mask = 92;
constexpr u32 offset_blue_mask = 96;
constexpr u32 offset_alpha_mask = 100;
constexpr u32 offset_caps2 = 108;

constexpr u32 four_cc_a16b16g16r16f = 113;
constexpr u32 four_cc_a32b32g32r32f = 116;

u32 word(const u8* header, u32 offset) {
    u32 value;
    std::memcpy(&value, header + offset, 4);
    return value;
}

// The four-character codes are tried first, then the channel masks, then the numeric codes kept in
// the same field.
u32 format_of(const u8* header) {
    const u32 four_cc = word(header, offset_four_cc);
    switch (four_cc) {
    case make_four_cc('D', 'X', 'T', '1'):
        return texture_format_dxt1;
    case make_four_cc('D', 'X', 'T', '3'):
        return texture_format_dxt3;
    case make_four_cc('D', 'X', 'T', '5'):
        return texture_format_dxt5;
    case make_four_cc('A', 'T', 'I', '1'):
        return texture_format_ati1;
    case make_four_cc('A', 'T', 'I', '2'):
        return texture_format_ati2;
    default:
        break;
    }
    const u32 alpha = word(header, offset_alpha_mask);
    // An alpha mask of 0 also passes, so 32-bit files without alpha load as this format. Red in
    // bits 16 to 23 puts blue first in memory, and the bytes are kept in that order.
    if (word(header, offset_bit_count) == 32 && word(header, offset_red_mask) == 0x00FF0000u &&
        word(header, offset_green_mask) == 0x0000FF00u && word(header, offset_blue_mask) == 0x000000FFu &&
        (alpha == 0xFF000000u || alpha == 0))
        return texture_format_r8g8b8a8;
    if (four_cc == four_cc_a16b16g16r16f)
        return texture_format_r16g16b16a16f;
    if (four_cc == four_cc_a32b32g32r32f)
        return texture_format_r32g32b32a32f;
    return texture_format_unknown;
}

// Counts the halvings of the larger side down to 1: 256 x 64 gives 9 levels, 16384 gives 15.
u32 max_mip_levels(u32 width, u32 height) {
    u32 side = width > height ? width : height;
    u32 levels = 1;
    while (side > 1) {
        side >>= 1;
        ++levels;
    }
    return levels;
}

// Skips null entries because read_with can fail with only part of the array filled. The blocks
// must come from this allocator, including those the image held before the read.
void free_surfaces(TextureImage& image, Allocator& allocator) {
    for (u8* surface : image.surfaces)
        if (surface)
            allocator.deallocate(surface);
    image.surfaces.resize(0);
}

// read(destination, count) copies the next bytes; left() tells how many
// remain.
template <class Read, class Left>
bool read_with(TextureImage& image, Read read, Left left, Allocator& allocator, const char** error) {
    auto refuse = [&](const char* why) {
        free_surfaces(image, allocator);
        *error = why;
        return false;
    };
    u32 magic = 0;
    u8 header[dds_header_size];
    if (!read(&magic, 4) || !read(header, dds_header_size))
        return refuse("DDS data ends inside its header");
    if (magic != dds_magic)
        return refuse("not a DDS file (wrong magic word)");
    if (word(header, offset_size) != dds_header_size)
        return refuse("DDS header size is not 124");

    const u32 format = format_of(header);
    if (format == texture_format_unknown)
        return refuse("DDS pixel format is not supported");
    const u32 width = word(header, offset_width);
    const u32 height = word(header, offset_height);
    if (width == 0 || height == 0 || width > dds_max_side || height > dds_max_side)
        return refuse("DDS size is 0 or above 16384");
    const u32 mip_count = word(header, offset_mip_count);
    const u32 mip_levels = mip_count == 0 ? 1 : mip_count;
    if (mip_levels > max_mip_levels(width, height))
        return refuse("DDS has more mip levels than its size allows");
    const bool cube = (word(header, offset_caps2) & dds_caps2_cube_map) != 0;
    const u32 faces = cube ? 6 : 1;
    // Every surface must be there before any is allocated: a header alone
    // may claim gigabytes.
    u64 total = 0;
    // Sides halve but stop at 1. An 8 x 4 DXT1 image with 4 levels needs 16 + 8 + 8 + 8 = 40
    // bytes, or 240 as a cube map.
    for (u32 level = 0, w = width, h = height; level < mip_levels; ++level) {
        total += texture_surface_size(format, w, h) * faces;
        w = w / 2 ? w / 2 : 1;
        h = h / 2 ? h / 2 : 1;
    }
    if (total > left())
        return refuse("DDS data ends inside its surfaces");

    image.format = format;
    image.image_type = cube ? 2 : 0;
    image.faces = faces;
    image.width = width;
    image.height = height;
    image.mip_levels = mip_levels;
    free_surfaces(image, allocator);
    image.surfaces.resize(image.faces * mip_levels);
    // The entries must be null before the loop below, since a refusal halfway frees each one that
    // is not.
    for (u8*& surface : image.surfaces)
        surface = nullptr;

    u32 next = 0;
    for (u32 face = 0; face < image.faces; ++face) {
        u32 w = width, h = height;
        for (u32 level = 0; level < mip_levels; ++level) {
            const u64 size = texture_surface_size(format, w, h);
            // The allocation and the read get 32-bit counts; 16384 x 16384 at 16 bytes a pixel is
            // 2^32 bytes, one more than fits.
            if (size > 0xFFFFFFFFu)
                return refuse("DDS surface is too large");
            u8* surface = static_cast<u8*>(allocator.allocate(static_cast<u32>(size), 4));
            if (!surface)
                return refuse("out of memory for DDS surfaces");
            // Stored before the read, so that a failed read frees this block too.
            image.surfaces[next++] = surface;
            if (!read(surface, static_cast<u32>(size)))
                return refuse("DDS data ends inside its surfaces");
            w = w / 2 ? w / 2 : 1;
            h = h / 2 ? h / 2 : 1;
        }
    }
    return true;
}

}  // namespace

u32 texture_format_block_size(u32 format) {
    switch (format) {
    case texture_format_dxt1:
    case texture_format_ati1:
        return 8;
    case texture_format_dxt3:
    case texture_format_dxt5:
    case texture_format_ati2:
        return 16;
    default:
        return format < texture_format_count ? texture_format_bits_per_pixel[format] / 8 : 0;
    }
}

bool texture_format_is_compressed(u32 format) {
    // Relies on the block formats having consecutive numbers; any format numbered between these
    // two counts as compressed.
    return format >= texture_format_dxt1 && format <= texture_format_ati2;
}

// Compressed sides round up to whole 4 x 4 blocks: 5 x 5 in DXT1 is 2 x 2 blocks of 8 bytes, 32 in
// all. A side of 0 still counts as one block there, while an uncompressed surface comes to 0
// bytes.
u64 texture_surface_size(u32 format, u32 width, u32 height) {
    const u64 block = texture_format_block_size(format);
    if (texture_format_is_compressed(format)) {
        const u64 across = (static_cast<u64>(width) + 3) / 4;
        const u64 down = (static_cast<u64>(height) + 3) / 4;
        return block * (across ? across : 1) * (down ? down : 1);
    }
    return block * width * height;
}

bool read_dds(TextureImage& image, StreamReader& stream, Allocator& allocator, const char** error) {
    return read_with(
        image, [&](void* destination, u32 count) { return stream.read(destination, count); },
        [&] { return stream.remaining(); }, allocator, error);
}

bool read_dds(TextureImage& image, const void* data, u64 size, Allocator& allocator, const char** error) {
    u64 position = 0;
    auto read = [&](void* destination, u32 count) {
        // position never passes size, so the subtraction cannot wrap. A read that asks for too
        // much copies nothing and leaves position alone.
        if (count > size - position)
            return false;
        std::memcpy(destination, static_cast<const u8*>(data) + position, count);
        position += count;
        return true;
    };
    return read_with(image, read, [&] { return size - position; }, allocator, error);
}

}  // namespace torven
