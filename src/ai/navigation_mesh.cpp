/*
 * Finds which navigation polygon a point belongs to and keeps the point on that polygon as it
 * moves. make_navigation_mesh comes first: it checks the tables in the level's blob and then hands
 * out pointers into them, so the level has to outlive the mesh, and the walking functions check no
 * table index again. move_on is the step taken per movement: it falls back on find_polygon,
 * compares neighbours by distance_outside, then uses clamp_into and a projection. A polygon is
 * treated as the region on the inner side of its edge lines, with the normal recomputed on each
 * query.
 */
#include "ai/navigation_mesh.h"

#include <cmath>
#include <cstring>

#include "foundation/core/log.h"
#include "world/level_resource.h"

namespace torven {

namespace {

Vector3 sub(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 add(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector3 scale(const Vector3& a, f32 s) { return {a.x * s, a.y * s, a.z * s}; }
f32 dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

const u16* polygon_words(const NavigationMesh& mesh, i32 polygon) {
    return mesh.polygons + static_cast<u32>(polygon) * navigation_polygon_words;
}

// The list ends at the first navigation_none or after six words, so a polygon with six vertices
// has no end marker.
u32 vertex_count_of(const u16* words) {
    u32 n = 0;
    while (n < 6 && words[n] != navigation_none)
        ++n;
    return n;
}

// Not a unit vector: its length is twice the area of the triangle of the first three vertices, and
// its direction follows their winding. The caller scales it where length matters.
Vector3 normal_of(const NavigationMesh& mesh, const u16* words) {
    const Vector3& v0 = mesh.vertices[words[0]];
    return cross(sub(mesh.vertices[words[1]], v0), sub(mesh.vertices[words[2]], v0));
}

// p moved along the normal onto the plane through v0.
Vector3 project_onto_plane(const Vector3& p, const Vector3& v0, const Vector3& normal) {
    const f32 nn = dot(normal, normal);
    return sub(p, scale(normal, dot(sub(p, v0), normal) / nn));
}

// The edge k -> k+1 (wrapping): its start, its direction, and whether p lies
// on its outer side (triple product with the normal positive).
bool outside_edge(const NavigationMesh& mesh, const u16* words, u32 n, u32 k, const Vector3& normal,
                  const Vector3& p, Vector3& start, Vector3& direction) {
    start = mesh.vertices[words[k]];
    direction = sub(mesh.vertices[words[(k + 1) % n]], start);
    // Reversing the winding flips both the edge direction and the normal, so the sign means
    // outside for either winding.
    return dot(cross(sub(p, start), direction), normal) > 0.0f;
}

// The foot of p on the line start + t x direction.
Vector3 foot_on_line(const Vector3& p, const Vector3& start, const Vector3& direction) {
    const f32 dd = dot(direction, direction);
    // A zero-length edge has no direction to divide by, so its start stands for the whole line.
    if (!(dd > 0.0f))
        return start;
    return add(start, scale(direction, dot(sub(p, start), direction) / dd));
}

Vector3 unit_or_zero(const Vector3& v) {
    const f32 l = std::sqrt(dot(v, v));
    return l < 0.0001f ? Vector3{0, 0, 0} : scale(v, 1.0f / l);
}

}  // namespace

// Measures to the endless line of each edge, not to the nearest corner. For a flat square from 0
// to 10, the point (12, 13) is 2 past one edge and 3 past another, so the result is 3 and not
// about 3.6.
f32 NavigationMesh::distance_outside(const Vector3& point, i32 polygon) const {
    const u16* words = polygon_words(*this, polygon);
    const u32 n = vertex_count_of(words);
    const Vector3 normal = normal_of(*this, words);
    const Vector3 p = project_onto_plane(point, vertices[words[0]], normal);
    f32 distance = 0.0f;
    for (u32 k = 0; k < n; ++k) {
        Vector3 start, direction;
        if (!outside_edge(*this, words, n, k, normal, p, start, direction))
            continue;
        const Vector3 offset = sub(p, foot_on_line(p, start, direction));
        const f32 d = std::sqrt(dot(offset, offset));
        if (d > distance)
            distance = d;
    }
    return distance;
}

// Each edge tests the point as the edges before it left it. In a flat square from 0 to 10, (12,
// 13) first becomes (10, 13) and then (10, 10), or the same in the other order.
void NavigationMesh::clamp_into(Vector3& p, i32 polygon) const {
    const u16* words = polygon_words(*this, polygon);
    const u32 n = vertex_count_of(words);
    const Vector3 normal = normal_of(*this, words);
    for (u32 k = 0; k < n; ++k) {
        Vector3 start, direction;
        if (outside_edge(*this, words, n, k, normal, p, start, direction))
            p = foot_on_line(p, start, direction);
    }
}

// Needs a mesh whose count is above 0, because find_polygon answers 0 even when nothing matches
// and polygon 0 is then read. Looks only at direct neighbours, so one call crosses at most one
// border.
Vector3 NavigationMesh::move_on(Vector3& p, i32& polygon) const {
    if (!has_polygon(polygon))
        polygon = find_polygon(p);
    const f32 d = distance_outside(p, polygon);
    if (d > 0.0f) {
        const u16* words = polygon_words(*this, polygon);
        // A neighbour may be up to 0.1 farther from the point than the current polygon and still
        // win. With d = 0.5, a neighbour at 0.55 is taken, while one at 0.7 is not and the point
        // is clamped back into its old polygon.
        f32 best = d + 0.1f;
        i32 chosen = -1;
        for (u32 k = 6; k < navigation_polygon_words; ++k) {
            if (words[k] == navigation_none)
                continue;
            const f32 distance = distance_outside(p, words[k]);
            if (distance < best) {
                best = distance;
                chosen = words[k];
            }
        }
        if (chosen >= 0)
            polygon = chosen;
        clamp_into(p, polygon);
    }
    const u16* words = polygon_words(*this, polygon);
    const Vector3 normal = normal_of(*this, words);
    p = project_onto_plane(p, vertices[words[0]], normal);
    // A valid polygon can still give the zero vector here, when its normal is shorter than 0.0001.
    return unit_or_zero(normal);
}

// Walks the flat box list without a stack. At box 3 with link -7, a point inside goes on to box 4,
// the first box of the subtree, and a point outside jumps to box 7. Where leaf boxes overlap, the
// first one with the smallest distance wins.
i32 NavigationMesh::find_polygon(const Vector3& p) const {
    i32 best = 0;
    f32 best_distance = 0.0f;
    bool measured = false;
    u32 i = 0;
    while (i < box_count) {
        const NavigationBox& box = boxes[i];
        const bool inside = box.min_x < p.x && p.x < box.max_x && box.min_y < p.y && p.y < box.max_y;
        if (inside && box.link > 0) {
            const f32 d = distance_outside(p, box.link);
            if (!measured || d < best_distance) {
                best = box.link;
                best_distance = d;
                measured = true;
            }
        } else if (!inside && box.link < 0) {
            // Checked to lead forward when the mesh was made.
            i = static_cast<u32>(-box.link);
            continue;
        }
        ++i;
    }
    return best;
}

bool make_navigation_mesh(const LevelResource& level, NavigationMesh& mesh) {
    const LevelNavigationMesh& source = level.navigation_mesh;
    if (!source.block) {
        mesh = NavigationMesh{0, 0, 0, nullptr, nullptr, nullptr};
        return true;
    }
    const u8* blob_end = level.blob + level.size;
    u32 header[3];
    // Copied out, so the block itself needs no particular alignment.
    std::memcpy(header, source.block, sizeof header);
    const u32 polygons = header[0], vertex_count = header[1], box_count = header[2];
    // This wraps to a huge number when rest lies past the end of the blob, which is why the next
    // test must compare the pointers before it relies on room.
    const u64 room = static_cast<u64>(blob_end - source.rest);
    if (source.rest > blob_end || static_cast<u64>(box_count) * sizeof(NavigationBox) > room) {
        log_message("AI", "navigation mesh: %u boxes run past the level", box_count);
        return false;
    }
    // The tables are used in place through typed pointers, so a misaligned one cannot be accepted.
    if ((reinterpret_cast<uintptr_t>(source.table_a) % alignof(u16)) != 0 ||
        (reinterpret_cast<uintptr_t>(source.table_b) % alignof(Vector3)) != 0 ||
        (reinterpret_cast<uintptr_t>(source.rest) % alignof(NavigationBox)) != 0) {
        log_message("AI", "navigation mesh: tables are not aligned");
        return false;
    }
    NavigationMesh made{polygons, vertex_count, box_count, reinterpret_cast<const u16*>(source.table_a),
                        reinterpret_cast<const Vector3*>(source.table_b),
                        reinterpret_cast<const NavigationBox*>(source.rest)};
    for (u32 i = 0; i < polygons; ++i) {
        const u16* words = polygon_words(made, static_cast<i32>(i));
        const u32 n = vertex_count_of(words);
        // Vertex indexes have to pass before normal_of below uses them to read the vertex table.
        for (u32 k = 0; k < n; ++k)
            if (words[k] >= vertex_count) {
                log_message("AI", "navigation mesh: polygon %u names vertex %u of %u", i, words[k], vertex_count);
                return false;
            }
        for (u32 k = 6; k < navigation_polygon_words; ++k)
            if (words[k] != navigation_none && words[k] >= polygons) {
                log_message("AI", "navigation mesh: polygon %u names neighbour %u of %u", i, words[k], polygons);
                return false;
            }
        // Fewer than three vertices must be caught before normal_of, which would take an end
        // marker for an index. The squared length is a divisor in project_onto_plane, so zero,
        // infinity and NaN are refused; the negated comparison is what catches NaN.
        const f32 nn = n < 3 ? 0.0f : dot(normal_of(made, words), normal_of(made, words));
        if (!(nn > 0.0f) || !std::isfinite(nn)) {
            log_message("AI", "navigation mesh: polygon %u is degenerate", i);
            return false;
        }
    }
    for (u32 i = 0; i < box_count; ++i) {
        // A negative link may point at or past box_count; that simply ends the walk in
        // find_polygon.
        const i32 link = made.boxes[i].link;
        if (link > 0 && static_cast<u32>(link) >= polygons) {
            log_message("AI", "navigation mesh: box %u names polygon %d of %u", i, link, polygons);
            return false;
        }
        // A link must lead past its own box, or a walk could loop for ever.
        if (link < 0 && (link == INT32_MIN || static_cast<u32>(-link) <= i)) {
            log_message("AI", "navigation mesh: box %u links back to %d", i, link);
            return false;
        }
    }
    mesh = made;
    return true;
}

}  // namespace torven
