#pragma once
// A level's navigation mesh as the flock walks it, and the pure functions
// that keep agents on it.
//
// The mesh lives in the level resource's blob: polygons of 12 u16 (up to six
// vertex indexes, then up to six neighbouring polygon indexes; 0xFFFF ends a
// list or means none), vertices (Vector3 each) and a flat list of boxes
// (f32 min x, min y, max x, max y, i32 link: a positive link names the
// polygon of a leaf box, a negative link -k makes a walk that misses the box
// continue at box k, the box after its subtree). NavigationMesh is the view
// of those tables; make_navigation_mesh builds it from a brought-in level
// and refuses a mesh the walks could not trust (indexes out of range, a box
// link that does not lead forward, a polygon of fewer than three vertices or
// without a normal, tables past the blob), so the functions below never read
// outside it and a box walk always ends. Pure functions: any thread.
//
//   NavigationMesh mesh;
//   if (make_navigation_mesh(level_resource, mesh)) polygon = mesh.find_polygon(p);

#include <cstddef>

#include "foundation/core/types.h"
#include "foundation/math/math_types.h"

namespace torven {

struct LevelResource;

struct NavigationBox {
    f32 min_x, min_y, max_x, max_y;
    i32 link;
};
static_assert(sizeof(NavigationBox) == 20);

constexpr u16 navigation_none = 0xFFFF;
constexpr u32 navigation_polygon_words = 12;

struct NavigationMesh {
    u32 count;         // polygons; 0 means no mesh
    u32 vertex_count;  // read only when the mesh is checked
    u32 box_count;
    const u16* polygons;
    const Vector3* vertices;
    const NavigationBox* boxes;

    // The polygon of the strictly nearest leaf box containing (p.x, p.y)
    // strictly, by distance_outside; 0 when no leaf box contains it.
    i32 find_polygon(const Vector3& p) const;
    // The largest distance of p (projected onto the polygon's plane) past an
    // edge it lies outside of; 0 inside.
    f32 distance_outside(const Vector3& p, i32 polygon) const;
    // Moves p onto the line of each edge it lies outside of, in edge order.
    void clamp_into(Vector3& p, i32 polygon) const;
    // Steps p into the nearest neighbour polygon when it left its polygon,
    // projects it onto the polygon's plane and returns the unit normal.
    Vector3 move_on(Vector3& p, i32& polygon) const;

    bool has_polygon(i32 polygon) const { return polygon >= 0 && static_cast<u32>(polygon) < count; }
};
static_assert(offsetof(NavigationMesh, count) == 0 && offsetof(NavigationMesh, box_count) == 8);
static_assert(offsetof(NavigationMesh, polygons) == 16 && offsetof(NavigationMesh, vertices) == 24);
static_assert(offsetof(NavigationMesh, boxes) == 32 && sizeof(NavigationMesh) == 40);

// Fills mesh from a brought-in level resource's block. A level without a
// block gives an empty mesh (count 0) and true; a malformed block is logged
// and gives false, mesh untouched.
bool make_navigation_mesh(const LevelResource& level, NavigationMesh& mesh);

}  // namespace torven
