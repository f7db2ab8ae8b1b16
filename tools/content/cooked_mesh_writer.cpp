/*
 * Serializes a mesh as header, vertices, indices and a closing check value, with the triangle and
 * convex forms sharing one writer.
 */
#include "content/cooked_mesh_writer.h"

#include <cstring>

#include "content/byte_writer.h"

namespace torven::content {

// h is the running state, so passing an earlier result continues the check over further bytes;
// with n 0 it returns unchanged.
std::uint32_t cooked_mesh_check(const std::uint8_t* bytes, size_t n, std::uint32_t h) {
    for (size_t i = 0; i < n; ++i) {
        h ^= bytes[i];
        h *= 16777619u;
    }
    return h;
}

std::vector<std::uint8_t> write_cooked_mesh(std::uint32_t kind, const std::vector<float>& xyz,
                                            const std::vector<std::uint32_t>& indices) {
    std::vector<std::uint8_t> out = {'C', 'M', 'S', 'H'};
    put_u32(out, 1);
    put_u32(out, kind);
    put_u32(out, 0);
    put_u32(out, static_cast<std::uint32_t>(xyz.size() / 3));
    put_u32(out, static_cast<std::uint32_t>(indices.size() / 3));
    // Writes whole vertices only, matching the count above: 7 floats give count 2 and the seventh
    // is dropped.
    for (size_t i = 0; i + 3 <= xyz.size(); i += 3) {
        for (size_t c = 0; c < 3; ++c) {
            std::uint32_t bits;
            // Keeps the float's exact bits, where a cast would convert the value.
            std::memcpy(&bits, &xyz[i + c], 4);
            put_u32(out, bits);
        }
    }
    for (std::uint32_t index : indices)
        put_u32(out, index);
    // Must come last: it covers every byte already in out, header included.
    put_u32(out, cooked_mesh_check(out.data(), out.size()));
    return out;
}

std::vector<std::uint8_t> write_cooked_triangle_mesh(const std::vector<float>& xyz,
                                                     const std::vector<std::uint32_t>& indices) {
    return write_cooked_mesh(1, xyz, indices);
}

std::vector<std::uint8_t> write_cooked_convex_mesh(const std::vector<float>& xyz) {
    return write_cooked_mesh(2, xyz, {});
}

}  // namespace torven::content
