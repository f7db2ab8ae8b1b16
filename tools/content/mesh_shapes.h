#pragma once
// Unit mesh geometry of simple solids besides the box (box_geometry.h): a
// sphere and a cone, the shapes that light proxies are drawn with. Vertices
// carry position, normal and texture coordinates (32-byte stride) as a box's
// do; every triangle has its own three vertices with the face's normal and
// is wound to be kept by the device's default culling when seen from
// outside; 16-bit indices, one batch drawn with the material of that name.
//
// Pure; any thread.
//
//   UnitGeometrySource ball = sphere_geometry(0.5f, "none");

#include <string>

#include "content/unit_resource_writer.h"

namespace torven::content {

// A sphere of the given radius around the node's origin, 16 segments
// around the z axis by 8 rings: every face lies at least 0.96 x radius from
// the centre.
UnitGeometrySource sphere_geometry(float radius, const std::string& material);

// A cone with its apex at the node's origin, opening along +y to a base of
// the given radius at y = height, 16 segments around, the base closed.
UnitGeometrySource cone_geometry(float radius, float height, const std::string& material);

}  // namespace torven::content
