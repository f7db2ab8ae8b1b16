#pragma once
// Reference images of drawing tests: binary PPM files (RGB, 8 bits per
// channel) kept beside the tests, compared with a read-back RGBA image
// channel by channel. VANTOR_WRITE_REFERENCE=1 writes the reference from the
// image instead (then inspect it before committing it).
//
//   EXPECT_TRUE(matches_reference_image(dir + "/scene.ppm", 64, 64, rgba, 2));

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace torven::test {

// False when the file is missing or not a w x h P6 image of depth 255.
inline bool read_ppm(const std::string& path, std::uint32_t width, std::uint32_t height,
                     std::vector<std::uint8_t>& rgb) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    std::uint32_t w = 0, h = 0, max = 0;
    if (!(in >> magic >> w >> h >> max) || magic != "P6" || w != width || h != height || max != 255)
        return false;
    in.get();
    rgb.resize(std::size_t{w} * h * 3);
    return static_cast<bool>(in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size())));
}

// Drops the alpha channel.
inline void write_ppm(const std::string& path, std::uint32_t width, std::uint32_t height,
                      const std::vector<std::uint8_t>& rgba) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
        out.write(reinterpret_cast<const char*>(&rgba[i]), 3);
}

// Every colour channel of every pixel of the RGBA image within tolerance of
// the RGB reference read from path.
inline ::testing::AssertionResult matches_image(const std::string& path, std::uint32_t width, std::uint32_t height,
                                                const std::vector<std::uint8_t>& rgba,
                                                const std::vector<std::uint8_t>& rgb, int tolerance) {
    if (rgba.size() < std::size_t{width} * height * 4)
        return ::testing::AssertionFailure() << "the image is smaller than " << width << " x " << height;
    int worst = 0;
    std::uint32_t where = 0;
    for (std::uint32_t p = 0; p < width * height; ++p) {
        for (std::uint32_t c = 0; c < 3; ++c) {
            const int d = std::abs(int(rgba[std::size_t{p} * 4 + c]) - int(rgb[std::size_t{p} * 3 + c]));
            if (d > worst) {
                worst = d;
                where = p;
            }
        }
    }
    if (worst > tolerance)
        return ::testing::AssertionFailure() << "pixel (" << where % width << ", " << where / width
                                             << ") is off by " << worst << " in " << path;
    return ::testing::AssertionSuccess();
}

// Every colour channel of every pixel within tolerance of the reference.
inline ::testing::AssertionResult matches_reference_image(const std::string& path, std::uint32_t width,
                                                          std::uint32_t height, const std::vector<std::uint8_t>& rgba,
                                                          int tolerance) {
    if (const char* write = std::getenv("VANTOR_WRITE_REFERENCE"); write && std::string(write) == "1")
        write_ppm(path, width, height, rgba);
    std::vector<std::uint8_t> rgb;
    if (!read_ppm(path, width, height, rgb))
        return ::testing::AssertionFailure() << "no reference image " << path;
    return matches_image(path, width, height, rgba, rgb, tolerance);
}

}  // namespace torven::test
