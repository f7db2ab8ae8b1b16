/*
 * Builds a DDS file in memory: a 128-byte header, then the raw surfaces. make_dds_image lays the
 * surfaces out face by face, each face's levels from the largest, with sizes from
 * dds_surface_size. write_dds appends them as they stand, so a caller who fills a DdsImage by hand
 * must keep that order and those sizes. Header words are copied in the host's byte order, which
 * has to be little-endian for DDS.
 */
#include "content/dds_writer.h"

#include <cstring>

namespace torven::content {

namespace {

std::uint32_t four_cc(const char* text) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}

bool compressed(DdsFormat f) {
    return f == DdsFormat::dxt1 || f == DdsFormat::dxt3 || f == DdsFormat::dxt5 || f == DdsFormat::ati1 ||
           f == DdsFormat::ati2;
}

// Counts bytes per 4 x 4 block for the compressed formats and per pixel for the rest, so a dxt1
// block and an rgba16f pixel both give 8.
std::uint32_t unit_bytes(DdsFormat f) {
    switch (f) {
    case DdsFormat::dxt1:
    case DdsFormat::ati1:
    case DdsFormat::rgba16f:
        return 8;
    case DdsFormat::dxt3:
    case DdsFormat::dxt5:
    case DdsFormat::ati2:
    case DdsFormat::rgba32f:
        return 16;
    default:
        return 4;
    }
}

void put(std::vector<std::uint8_t>& out, std::uint32_t offset, std::uint32_t value) {
    std::memcpy(out.data() + offset, &value, 4);
}

}  // namespace

std::uint32_t dds_surface_size(DdsFormat format, std::uint32_t width, std::uint32_t height) {
    if (compressed(format)) {
        // Partial blocks count as whole ones and a size of 0 as one block: 5 x 5 in dxt1 is 2 x 2
        // blocks of 8 bytes, 32 in all.
        const std::uint32_t across = (width + 3) / 4 ? (width + 3) / 4 : 1;
        const std::uint32_t down = (height + 3) / 4 ? (height + 3) / 4 : 1;
        return unit_bytes(format) * across * down;
    }
    return unit_bytes(format) * width * height;
}

DdsImage make_dds_image(DdsFormat format, std::uint32_t width, std::uint32_t height, std::uint32_t mip_count,
                        bool cube, int fill) {
    DdsImage image{format, width, height, mip_count, cube, {}};
    const std::uint32_t levels = mip_count ? mip_count : 1;
    for (std::uint32_t face = 0; face < (cube ? 6u : 1u); ++face) {
        std::uint32_t w = width, h = height;
        for (std::uint32_t level = 0; level < levels; ++level) {
            std::vector<std::uint8_t> surface(dds_surface_size(format, w, h));
            for (std::size_t i = 0; i < surface.size(); ++i)
                surface[i] = fill >= 0 ? static_cast<std::uint8_t>(fill) : static_cast<std::uint8_t>(i * 7 + face);
            image.surfaces.push_back(std::move(surface));
            // Each side stops at 1 on its own, so 8 x 2 is followed by 4 x 1, 2 x 1 and 1 x 1.
            w = w / 2 ? w / 2 : 1;
            h = h / 2 ? h / 2 : 1;
        }
    }
    return image;
}

std::vector<std::uint8_t> write_dds(const DdsImage& image) {
    std::vector<std::uint8_t> out(4 + 124, 0);
    put(out, 0, four_cc("DDS "));
    put(out, 4, 124);
    // Flags: caps, height, width, pixel format, mip map count.
    put(out, 8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000);
    put(out, dds_offset_height, image.height);
    put(out, dds_offset_width, image.width);
    put(out, dds_offset_mip_count, image.mip_count);
    put(out, 4 + 72, 32);  // pixel format size
    switch (image.format) {
    case DdsFormat::bgra8:
        put(out, 4 + 76, 0x41);  // RGB with alpha
        put(out, 4 + 84, 32);
        put(out, 4 + 88, 0x00FF0000);
        put(out, 4 + 92, 0x0000FF00);
        put(out, 4 + 96, 0x000000FF);
        put(out, 4 + 100, 0xFF000000);
        break;
    default: {
        static const char* names[] = {"", "DXT1", "DXT3", "DXT5", "ATI1", "ATI2"};
        put(out, 4 + 76, 0x4);  // FourCC
        // The names table ends at ATI2, so the float formats must be handled before the enum value
        // indexes it. The table follows the order of DdsFormat, with an unused first entry for
        // bgra8.
        if (image.format == DdsFormat::rgba16f)
            put(out, dds_offset_four_cc, 113);
        else if (image.format == DdsFormat::rgba32f)
            put(out, dds_offset_four_cc, 116);
        else
            put(out, dds_offset_four_cc, four_cc(names[static_cast<int>(image.format)]));
        break;
    }
    }
    put(out, 4 + 104, 0x1000 | (image.mip_count > 1 ? 0x400008 : 0) | (image.cube ? 0x8 : 0));
    put(out, dds_offset_caps2, image.cube ? 0x200 | 0xFC00 : 0);
    for (const auto& surface : image.surfaces)
        out.insert(out.end(), surface.begin(), surface.end());
    return out;
}

}  // namespace torven::content
