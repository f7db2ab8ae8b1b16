#pragma once
// Box geometries the unit descriptions are drawn with: a plain box and a
// skinned one, both around the node's origin with 16-bit indices and faces
// wound to be kept by the device's default culling when seen from outside.
// Pure; any thread.
//
//   UnitGeometrySource crate = box_geometry({0.5f, 0.5f, 0.5f}, "checker");
//   UnitGeometrySource arm = skinned_box_geometry({0.2f, 0.2f, 1}, "skinned_checker", 2);

#include <array>
#include <cstdint>
#include <string>

#include "content/unit_resource_writer.h"

namespace torven::content {

// A box of half extents h: four vertices per face (position, normal,
// texture coordinates; 32-byte stride), one batch drawn with the material
// of that name.
UnitGeometrySource box_geometry(const std::array<float, 3>& h, const std::string& material);

// Rows each side face of a skinned box has per bone, along z.
constexpr std::uint32_t skinned_box_rows_per_bone = 4;

// A box of half extents h bent by bones (1 or more) stacked along its z
// axis: the four side faces cut into skinned_box_rows_per_bone rows per bone
// along z, the top and bottom one quad each. A vertex carries position,
// normal, texture coordinates, four bone indices (as floats, BLENDINDICES)
// and four weights (BLENDWEIGHTS); 64-byte stride. Bone k holds the band k
// of n equal bands from the bottom; between two neighbouring bands' centres
// a vertex blends linearly, beyond the outer centres it follows the outer
// bone alone. One batch of bone set 0 drawn with the material of that name.
UnitGeometrySource skinned_box_geometry(const std::array<float, 3>& h, const std::string& material,
                                        std::uint32_t bones);

}  // namespace torven::content
