#pragma once
// Writes meshes in the serialised ("cooked") mesh format of
// docs/cooked_mesh.md, which the physics SDK reads for triangle-mesh and
// convex shapes: "CMSH", version 1, kind (1 triangles, 2 convex), 0, point
// count, triangle count, points (3 f32 each), indices (three u32 per
// triangle), then the FNV-1a check of everything before it.
//
//   std::vector<std::uint8_t> bytes = write_cooked_triangle_mesh(xyz, indices);

#include <cstddef>
#include <cstdint>
#include <vector>

namespace torven::content {

// The trailing check value: FNV-1a over n bytes, continuing from h.
std::uint32_t cooked_mesh_check(const std::uint8_t* bytes, size_t n, std::uint32_t h = 2166136261u);

// xyz: three floats per point.
std::vector<std::uint8_t> write_cooked_mesh(std::uint32_t kind, const std::vector<float>& xyz,
                                            const std::vector<std::uint32_t>& indices);
std::vector<std::uint8_t> write_cooked_triangle_mesh(const std::vector<float>& xyz,
                                                     const std::vector<std::uint32_t>& indices);
std::vector<std::uint8_t> write_cooked_convex_mesh(const std::vector<float>& xyz);

}  // namespace torven::content
