#pragma once
// Reader of serialised ("cooked") meshes, the format of docs/cooked_mesh.md:
// a bounded header, the points, the triangles and a check value. Everything
// is validated before use, so a malformed or truncated stream is refused.
// Any thread; no shared state.
//
//   nxi::CookedMesh mesh;
//   if (nxi::read_cooked_mesh(stream, nxi::cooked_triangle_mesh, mesh)) ...

#include <vector>

#include "physx/nx_user_interfaces.h"

namespace nxi {

constexpr NxU8 cooked_magic[4] = {'C', 'M', 'S', 'H'};
constexpr NxU32 cooked_version = 1;
constexpr NxU32 cooked_triangle_mesh = 1;
constexpr NxU32 cooked_convex_mesh = 2;
constexpr NxU32 cooked_header_size = 24;

// Limits that keep a hostile header from asking for unbounded memory.
constexpr NxU32 cooked_max_triangle_vertices = 1u << 20;
constexpr NxU32 cooked_max_triangles = 1u << 21;
constexpr NxU32 cooked_max_convex_vertices = 256;
constexpr NxF32 cooked_max_coordinate = 1.0e6f;

struct CookedMesh {
    std::vector<NxF32> points;   // x, y, z per vertex
    std::vector<NxU32> indices;  // three per triangle (triangle meshes only)
};

// 32-bit FNV-1a, continued from hash.
NxU32 cooked_check_value(const void* bytes, size_t size, NxU32 hash = 2166136261u);

// False (out unchanged or partly filled) for a stream of another kind, a bad
// magic, version or check value, counts outside the limits, non-finite or
// out-of-range coordinates, or indices past the vertex count.
bool read_cooked_mesh(const NxStream& stream, NxU32 kind, CookedMesh& out);

} // namespace nxi
