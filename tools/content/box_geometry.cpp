/*
 * Builds indexed triangle meshes of a plain box and of a box whose vertices blend between bones
 * stacked along z. Both functions walk the six face normals, append a face's own vertices to a
 * local list, then let append_outward_triangle settle the winding of each triangle from its
 * positions. The vertex list becomes raw bytes at the end, after the triangles that read positions
 * from it are done.
 */
#include "content/box_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace torven::content {

namespace {

constexpr float face_normals[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};

// Relies on n having exactly one non-zero component, as the rows of face_normals do; {0, -1, 0}
// gives 1.
int normal_axis(const float* n) { return n[0] != 0 ? 0 : n[1] != 0 ? 1 : 2; }

// Low byte first: index 258 (0x0102) becomes the bytes 2, 1.
void append_index(std::vector<std::uint8_t>& out, std::uint16_t index) {
    out.push_back(static_cast<std::uint8_t>(index));
    out.push_back(static_cast<std::uint8_t>(index >> 8));
}

// Appends the triangle of vertices ia, ib, ic at a, b, c, keeping its corner
// order when that order turns about the face's outward normal n (the device
// keeps those faces), else swapping its last two corners.
void append_outward_triangle(std::vector<std::uint8_t>& out, const float* n, const float* a, const float* b,
                             const float* c, std::uint16_t ia, std::uint16_t ib, std::uint16_t ic) {
    const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    // The cross product of the two edges from a points along n when a, b, c turns about n by the
    // right-hand rule. Corners (-1, -1), (1, -1), (1, 1) give +x on the +x face and keep their
    // order; on the -x face they also give +x, against n, so the last two swap.
    const float cross[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                            e1[0] * e2[1] - e1[1] * e2[0]};
    const bool along = cross[0] * n[0] + cross[1] * n[1] + cross[2] * n[2] > 0;
    append_index(out, ia);
    append_index(out, along ? ib : ic);
    append_index(out, along ? ic : ib);
}

template <class Vertex>
void append_vertices(std::vector<std::uint8_t>& out, const std::vector<Vertex>& vertices) {
    // Copies the vertices as they lie in memory, so the size of Vertex must equal the stride given
    // to the geometry; both callers assert that size.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(vertices.data());
    out.insert(out.end(), bytes, bytes + vertices.size() * sizeof(Vertex));
}

}  // namespace

UnitGeometrySource box_geometry(const std::array<float, 3>& h, const std::string& material) {
    struct Vertex {
        float position[3], normal[3], uv[2];
    };
    static_assert(sizeof(Vertex) == 32);
    UnitGeometrySource g;
    std::vector<Vertex> vertices;
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& n : face_normals) {
        const int axis = normal_axis(n);
        // Taking the next two axes in cyclic order makes u cross v point along +axis: for axis 1,
        // u is z and v is x.
        const int u = (axis + 1) % 3, v = (axis + 2) % 3;
        // Faces share no vertices, as a corner needs a different normal on each face, so a face's
        // indices start at the count so far: 0, 4, 8, up to 20.
        const auto base = static_cast<std::uint16_t>(vertices.size());
        for (const auto& corner : corners) {
            Vertex vertex{};
            vertex.position[axis] = n[axis] * h[axis];
            vertex.position[u] = corner[0] * h[u];
            vertex.position[v] = corner[1] * h[v];
            std::memcpy(vertex.normal, n, sizeof vertex.normal);
            vertex.uv[0] = corner[0] * 0.5f + 0.5f;
            vertex.uv[1] = corner[1] * 0.5f + 0.5f;
            vertices.push_back(vertex);
        }
        const int faces[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (const auto& f : faces)
            append_outward_triangle(g.index_data, n, vertices[base + f[0]].position, vertices[base + f[1]].position,
                                    vertices[base + f[2]].position, static_cast<std::uint16_t>(base + f[0]),
                                    static_cast<std::uint16_t>(base + f[1]), static_cast<std::uint16_t>(base + f[2]));
    }
    append_vertices(g.vertex_data, vertices);
    g.vertex_count = 24;
    g.vertex_stride = sizeof(Vertex);
    g.channels = {{0, 2, 0, 0, 0}, {1, 2, 0, 0, 0}, {4, 1, 0, 0, 0}};  // position, normal, texcoord
    g.index_count = 36;
    g.batches.push_back(UnitBatchSource{0, 0, 12, 0});
    g.bounds = {-h[0], -h[1], -h[2], h[0], h[1], h[2], 0};
    g.material_names.push_back(material);
    return g;
}

UnitGeometrySource skinned_box_geometry(const std::array<float, 3>& h, const std::string& material,
                                        std::uint32_t bones) {
    struct Vertex {
        float position[3], normal[3], uv[2], bone[4], weight[4];
    };
    static_assert(sizeof(Vertex) == 64);
    // With at least one bone, bones - 1 cannot wrap below zero and the row count used as a divisor
    // is at least 4.
    bones = std::max<std::uint32_t>(bones, 1);
    const std::uint32_t rows = skinned_box_rows_per_bone * bones;
    const auto last = static_cast<float>(bones - 1);
    UnitGeometrySource g;
    std::vector<Vertex> vertices;
    for (const auto& n : face_normals) {
        const int axis = normal_axis(n);
        // The face's grid: one cell across, and along z rows cells (the top
        // and bottom faces: one cell along y).
        const int across = axis == 0 ? 1 : 0;
        const int along = axis == 2 ? 1 : 2;
        const std::uint32_t cells = axis == 2 ? 1 : rows;
        const auto base = static_cast<std::uint16_t>(vertices.size());
        for (std::uint32_t r = 0; r <= cells; ++r) {
            for (int c = 0; c < 2; ++c) {
                Vertex vertex{};
                const float t = static_cast<float>(r) / static_cast<float>(cells);
                vertex.position[axis] = n[axis] * h[axis];
                vertex.position[across] = (c ? 1.0f : -1.0f) * h[across];
                vertex.position[along] = (2 * t - 1) * h[along];
                std::memcpy(vertex.normal, n, sizeof vertex.normal);
                vertex.uv[0] = static_cast<float>(c);
                vertex.uv[1] = t;
                // The vertex's place among the bands' centres.
                const float place = std::clamp(
                    (vertex.position[2] + h[2]) / (2 * h[2]) * static_cast<float>(bones) - 0.5f, 0.0f, last);
                // With two bones and h[2] = 1, z = -0.25 gives 0.375 * 2 - 0.5 = 0.25: bones 0 and
                // 1 with weights 0.75 and 0.25. At z = -1 the clamp turns -0.5 into 0, so bone 0
                // holds the vertex alone.
                const float first = std::floor(place);
                vertex.bone[0] = first;
                // At the last bone there is no next one: the index repeats the last bone and its
                // weight is 0.
                vertex.bone[1] = std::min(first + 1, last);
                vertex.weight[0] = 1 - (place - first);
                vertex.weight[1] = place - first;
                vertices.push_back(vertex);
            }
        }
        for (std::uint32_t r = 0; r < cells; ++r) {
            // A row is two vertices, so i00 and i10 lie on row r, i01 and i11 on row r + 1. Both
            // triangles share the diagonal from i00 to i11.
            const auto i00 = static_cast<std::uint16_t>(base + 2 * r);
            const auto i10 = static_cast<std::uint16_t>(i00 + 1), i01 = static_cast<std::uint16_t>(i00 + 2),
                       i11 = static_cast<std::uint16_t>(i00 + 3);
            append_outward_triangle(g.index_data, n, vertices[i00].position, vertices[i10].position,
                                    vertices[i11].position, i00, i10, i11);
            append_outward_triangle(g.index_data, n, vertices[i00].position, vertices[i11].position,
                                    vertices[i01].position, i00, i11, i01);
        }
    }
    append_vertices(g.vertex_data, vertices);
    g.vertex_count = static_cast<std::uint32_t>(vertices.size());
    g.vertex_stride = sizeof(Vertex);
    // position, normal, texcoord, bone indices and weights (four floats each)
    g.channels = {{0, 2, 0, 0, 0}, {1, 2, 0, 0, 0}, {4, 1, 0, 0, 0}, {6, 3, 0, 0, 0}, {7, 3, 0, 0, 0}};
    // Two bytes per index. Two bones give 8 rows: four side faces of 16 triangles and two end
    // faces of 2 make 68 triangles, 204 indices.
    g.index_count = static_cast<std::uint32_t>(g.index_data.size() / 2);
    g.batches.push_back(UnitBatchSource{0, 0, g.index_count / 3, 0});
    g.bounds = {-h[0], -h[1], -h[2], h[0], h[1], h[2], 0};
    g.material_names.push_back(material);
    return g;
}

}  // namespace torven::content
