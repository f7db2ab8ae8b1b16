/*
 * Decodes a mesh from a byte stream into point and index arrays. read_cooked_mesh checks the
 * fixed-size header first, because its counts size the payload that is read next, then compares a
 * hash of header and payload with the stored one. Only after that are coordinates and indices
 * decoded and range-checked one by one.
 */
#include "physx/cooked_mesh.h"

#include <cmath>
#include <cstring>

namespace nxi {
namespace {

// Assembles little-endian bytes whatever the host order: 01 02 00 00 gives 513. Each byte is
// widened to unsigned before its shift, as a shifted int could overflow at 24 bits.
NxU32 load_u32(const NxU8* p) {
    return NxU32(p[0]) | NxU32(p[1]) << 8 | NxU32(p[2]) << 16 | NxU32(p[3]) << 24;
}

NxF32 load_f32(const NxU8* p) {
    NxU32 bits = load_u32(p);
    NxF32 f;
    std::memcpy(&f, &bits, 4);
    return f;
}

bool counts_in_limits(NxU32 kind, NxU32 vertices, NxU32 triangles) {
    if (kind == cooked_triangle_mesh)
        return vertices >= 3 && vertices <= cooked_max_triangle_vertices && triangles >= 1 &&
               triangles <= cooked_max_triangles;
    return vertices >= 4 && vertices <= cooked_max_convex_vertices && triangles == 0;
}

} // namespace

NxU32 cooked_check_value(const void* bytes, size_t size, NxU32 hash) {
    const NxU8* p = static_cast<const NxU8*>(bytes);
    for (size_t i = 0; i < size; ++i) {
        hash ^= p[i];
        hash *= 16777619u;
    }
    return hash;
}

bool read_cooked_mesh(const NxStream& stream, NxU32 kind, CookedMesh& out) {
    NxU8 header[cooked_header_size];
    stream.readBuffer(header, sizeof(header));
    if (std::memcmp(header, cooked_magic, 4) != 0 || load_u32(header + 4) != cooked_version ||
        load_u32(header + 8) != kind || load_u32(header + 12) != 0)
        return false;
    NxU32 vertices = load_u32(header + 16);
    NxU32 triangles = load_u32(header + 20);
    if (!counts_in_limits(kind, vertices, triangles))
        return false;

    // The limits cap this at 36 MiB, so the size fits NxU32. 8 vertices and 12 triangles need 96 +
    // 144 = 240 bytes, with the indices starting at byte 96.
    std::vector<NxU8> payload(size_t(vertices) * 12 + size_t(triangles) * 12);
    stream.readBuffer(payload.data(), NxU32(payload.size()));
    NxU8 check[4];
    stream.readBuffer(check, 4);
    NxU32 expected = cooked_check_value(payload.data(), payload.size(), cooked_check_value(header, sizeof(header)));
    if (load_u32(check) != expected)
        return false;

    out.points.resize(size_t(vertices) * 3);
    for (size_t i = 0; i < out.points.size(); ++i) {
        NxF32 c = load_f32(payload.data() + i * 4);
        // isfinite is needed as well, since NaN compares false with the limit.
        if (!std::isfinite(c) || std::fabs(c) > cooked_max_coordinate)
            return false;
        out.points[i] = c;
    }
    const NxU8* index_bytes = payload.data() + size_t(vertices) * 12;
    out.indices.resize(size_t(triangles) * 3);
    for (size_t i = 0; i < out.indices.size(); ++i) {
        NxU32 index = load_u32(index_bytes + i * 4);
        if (index >= vertices)
            return false;
        out.indices[i] = index;
    }
    return true;
}

} // namespace nxi
