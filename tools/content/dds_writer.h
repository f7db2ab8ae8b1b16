#pragma once
// Writes DDS files for test fixtures and sample content: 2D textures and
// cube maps of the pixel formats the engine reads (DXT1/3/5, ATI1/2, 32-bit
// BGRA, 64- and 128-bit float), with the surfaces given face by face, each
// face's levels from the largest.
//
//   DdsImage image{DdsFormat::dxt1, 256, 256, 9, false, surfaces};
//   std::vector<std::uint8_t> bytes = write_dds(image);

#include <cstdint>
#include <vector>

namespace torven::content {

enum class DdsFormat { bgra8, dxt1, dxt3, dxt5, ati1, ati2, rgba16f, rgba32f };

struct DdsImage {
    DdsFormat format = DdsFormat::bgra8;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t mip_count = 1;  // written as is (0 is allowed and means 1)
    bool cube = false;
    std::vector<std::vector<std::uint8_t>> surfaces;
};

// Bytes of one surface of a level of the given size.
std::uint32_t dds_surface_size(DdsFormat format, std::uint32_t width, std::uint32_t height);

// Surfaces of the right sizes filled with fill (a byte per position pattern
// when fill is negative).
DdsImage make_dds_image(DdsFormat format, std::uint32_t width, std::uint32_t height, std::uint32_t mip_count,
                        bool cube, int fill = -1);

std::vector<std::uint8_t> write_dds(const DdsImage& image);

// Header byte offsets, for tests that damage headers.
constexpr std::uint32_t dds_offset_height = 4 + 8;
constexpr std::uint32_t dds_offset_width = 4 + 12;
constexpr std::uint32_t dds_offset_mip_count = 4 + 24;
constexpr std::uint32_t dds_offset_four_cc = 4 + 80;
constexpr std::uint32_t dds_offset_caps2 = 4 + 108;

}  // namespace torven::content
