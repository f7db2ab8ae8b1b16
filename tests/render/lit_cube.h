#pragma once
// What the drawing tests share: a unit cube with normals and texture
// coordinates, a pose turned about z then x, and the back buffer of a swap
// chain read back from the Direct3D 11 stand-in as RGBA rows.
//
//   Array<u8> vertices(a), indices(a); u32 triangles; test::cube(vertices, indices, triangles);

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "d3d11/standin.h"
#include "foundation/core/array.h"
#include "foundation/math/math_types.h"
#include "foundation/threads/job.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "render/d3d11/d3d_render_device.h"
#include "render/d3d11/d3d_resource_manager.h"
#include "render/render_world_objects.h"

namespace torven::test {

inline std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

template <class T>
void append(Array<u8>& out, const T& value) {
    const u32 at = out.size();
    out.resize(at + sizeof value);
    std::memcpy(out.data() + at, &value, sizeof value);
}

struct Vertex {
    f32 position[3];
    f32 normal[3];
    f32 uv[2];
};

// A unit cube: four vertices per face, each triangle wound so that the
// device's default rasterizer keeps the faces seen from outside.
inline void cube(Array<u8>& vertices, Array<u8>& indices, u32& triangles) {
    const f32 normals[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    u16 base = 0;
    triangles = 0;
    for (const auto& n : normals) {
        // Two axes across the face.
        const int axis = n[0] != 0 ? 0 : n[1] != 0 ? 1 : 2;
        const int u = (axis + 1) % 3, v = (axis + 2) % 3;
        const f32 corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        f32 points[4][3];
        for (int c = 0; c < 4; ++c) {
            Vertex vertex{};
            vertex.position[axis] = n[axis];
            vertex.position[u] = corners[c][0];
            vertex.position[v] = corners[c][1];
            std::memcpy(vertex.normal, n, sizeof vertex.normal);
            vertex.uv[0] = corners[c][0] * 0.5f + 0.5f;
            vertex.uv[1] = corners[c][1] * 0.5f + 0.5f;
            std::memcpy(points[c], vertex.position, sizeof points[c]);
            append(vertices, vertex);
        }
        const u16 faces[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (const auto& f : faces) {
            const f32* a = points[f[0]];
            const f32* b = points[f[1]];
            const f32* c = points[f[2]];
            const f32 e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            const f32 e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            const f32 cross[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                  e1[0] * e2[1] - e1[1] * e2[0]};
            const bool against = cross[0] * n[0] + cross[1] * n[1] + cross[2] * n[2] > 0;
            const u16 order[3] = {static_cast<u16>(base + f[0]), static_cast<u16>(base + (against ? f[1] : f[2])),
                                  static_cast<u16>(base + (against ? f[2] : f[1]))};
            append(indices, order);
            ++triangles;
        }
        base = static_cast<u16>(base + 4);
    }
}

inline Matrix4x4 rotation_z_then_x(f32 about_z, f32 about_x, const f32 translation[3]) {
    const f32 cz = std::cos(about_z), sz = std::sin(about_z), cx = std::cos(about_x), sx = std::sin(about_x);
    Matrix4x4 z = matrix4x4_identity(), x = matrix4x4_identity();
    z.m[0][0] = cz;
    z.m[0][1] = sz;
    z.m[1][0] = -sz;
    z.m[1][1] = cz;
    x.m[1][1] = cx;
    x.m[1][2] = sx;
    x.m[2][1] = -sx;
    x.m[2][2] = cx;
    Matrix4x4 m = matrix_product(z, x);
    m.m[3][0] = translation[0];
    m.m[3][1] = translation[1];
    m.m[3][2] = translation[2];
    return m;
}

// The swap chain's back buffer as width x height RGBA pixels; false when
// the stand-in cannot read it.
inline bool read_back_buffer(D3DRenderDevice& device, u32 chain, u32 width, u32 height,
                             std::vector<std::uint8_t>& image) {
    image.assign(std::size_t{width} * height * 4, 0);
    BackBufferWrapper* back = device.swap_chain_entry(chain)->back_buffer;
    D3DRenderTargetRecord* record = device.resources().render_target(back->handle);
    ID3D11StandInReadback* readback = nullptr;
    device.d3d_device()->QueryInterface(IID_ID3D11StandInReadback, reinterpret_cast<void**>(&readback));
    if (!readback)
        return false;
    const bool read = record && record->resource &&
                      readback->ReadTexture(static_cast<ID3D11Texture2D*>(record->resource->resource), 0,
                                            image.data(), image.size()) == S_OK;
    readback->Release();
    return read;
}

// read_back_buffer on the render thread, where the device's GL context is
// current: the read runs there, as the pool's copy of a job for every member.
inline bool read_back_buffer_on_render_thread(ThreadPool& pool, u32 render_thread, D3DRenderDevice& device,
                                              u32 chain, u32 width, u32 height, std::vector<std::uint8_t>& image) {
    struct Read {
        D3DRenderDevice* device;
        u32 chain, render_thread, width, height;
        std::vector<std::uint8_t>* image;
        bool done;
    } read{&device, chain, render_thread, width, height, &image, false};
    auto on_member = [](JobContext* context) {
        auto* r = static_cast<Read*>(context->data);
        if (current_thread_id() == r->render_thread)
            r->done = read_back_buffer(*r->device, r->chain, r->width, r->height, *r->image);
    };
    pool.wait(pool.run_on_all_threads(JobDesc{on_member, &read, "read back", 0}));
    return read.done;
}

}  // namespace torven::test
