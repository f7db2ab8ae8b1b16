/*
 * Builds flat-shaded spheres and cones as unit geometry. Each shape function walks its segments,
 * hands its triangles to a Triangles collector along with a rough outward direction, and ends with
 * one finish call. The collector derives the face normal, picks the winding that agrees with that
 * direction and appends three fresh vertices with their indices, so the shape functions need not
 * care in which order they name the corners.
 */
#include "content/mesh_shapes.h"

#include <array>
#include <cmath>
#include <cstring>

namespace torven::content {

namespace {

using Point = std::array<float, 3>;

// Fewer segments or rings would sink the faces deeper than the 0.96 x radius that the header
// promises. A sphere stays within 16 x 8 x 2 x 3 = 768 vertices, far inside the range of 16-bit
// indices.
constexpr int segments = 16;
constexpr int rings = 8;
constexpr float pi = 3.14159265358979f;

Point subtract(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Point cross(const Point& a, const Point& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float dot(const Point& a, const Point& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Geometry of flat-shaded triangles, each added with a direction that points
// out of the solid at it.
class Triangles {
public:
    void add(const Point& a, const Point& b, const Point& c, const Point& outward) {
        Point normal = cross(subtract(b, a), subtract(c, a));
        const float length = std::sqrt(dot(normal, normal));
        // Negated so that a NaN length is dropped too. In the sphere's first ring a and b coincide
        // at the pole, which gives length 0.
        if (!(length > 0))
            return;  // a degenerate sliver at a pole or the apex
        // Only the sign matters, so outward may have any length and need only be near the true
        // normal. If it is not positive, the normal flips and b and c swap, which keeps winding
        // and normal in agreement.
        const bool along = dot(normal, outward) > 0;
        for (float& v : normal)
            v = (along ? v : -v) / length;
        const Point* corners[3] = {&a, along ? &b : &c, along ? &c : &b};
        for (const Point* corner : corners) {
            struct Vertex {
                float position[3], normal[3], uv[2];
            } vertex{};
            static_assert(sizeof(Vertex) == 32);
            std::memcpy(vertex.position, corner->data(), sizeof vertex.position);
            std::memcpy(vertex.normal, normal.data(), sizeof vertex.normal);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&vertex);
            g_.vertex_data.insert(g_.vertex_data.end(), bytes, bytes + sizeof vertex);
            g_.index_data.push_back(static_cast<std::uint8_t>(g_.vertex_count));
            g_.index_data.push_back(static_cast<std::uint8_t>(g_.vertex_count >> 8));
            ++g_.vertex_count;
        }
    }

    // Call once, after the last add: a second call would append another batch and material name.
    // box is the minimum corner, then the maximum.
    UnitGeometrySource finish(const std::array<float, 6>& box, const std::string& material) {
        g_.vertex_stride = 32;
        g_.channels = {{0, 2, 0, 0, 0}, {1, 2, 0, 0, 0}, {4, 1, 0, 0, 0}};  // position, normal, texcoord
        g_.index_count = g_.vertex_count;
        g_.batches.push_back(UnitBatchSource{0, 0, g_.index_count / 3, 0});
        g_.bounds = {box[0], box[1], box[2], box[3], box[4], box[5], 0};
        g_.material_names.push_back(material);
        return g_;
    }

private:
    UnitGeometrySource g_;
};

Point around(float radius, int segment, float y) {
    const float angle = 2 * pi * static_cast<float>(segment) / segments;
    return {radius * std::cos(angle), y, radius * std::sin(angle)};
}

}  // namespace

UnitGeometrySource sphere_geometry(float radius, const std::string& material) {
    Triangles t;
    auto point = [radius](int ring, int segment) {
        const float polar = pi * static_cast<float>(ring) / rings;
        const float angle = 2 * pi * static_cast<float>(segment) / segments;
        return Point{radius * std::sin(polar) * std::cos(angle), radius * std::sin(polar) * std::sin(angle),
                     radius * std::cos(polar)};
    };
    for (int ring = 0; ring < rings; ++ring)
        for (int s = 0; s < segments; ++s) {
            const Point a = point(ring, s), b = point(ring, s + 1), c = point(ring + 1, s + 1),
                        d = point(ring + 1, s);
            const Point centre = {(a[0] + c[0]) / 2, (a[1] + c[1]) / 2, (a[2] + c[2]) / 2};
            t.add(a, b, c, centre);
            t.add(a, c, d, centre);
        }
    return t.finish({-radius, -radius, -radius, radius, radius, radius}, material);
}

UnitGeometrySource cone_geometry(float radius, float height, const std::string& material) {
    Triangles t;
    const Point apex = {0, 0, 0}, base_centre = {0, height, 0};
    for (int s = 0; s < segments; ++s) {
        const Point a = around(radius, s, height), b = around(radius, s + 1, height);
        // The sum of two rim points with y left at 0 points away from the axis between them. The
        // side's real normal also leans towards -y, but the sign is the same.
        t.add(apex, a, b, {a[0] + b[0], 0, a[2] + b[2]});
        t.add(base_centre, a, b, {0, 1, 0});
    }
    return t.finish({-radius, 0, -radius, radius, height, radius}, material);
}

}  // namespace torven::content
