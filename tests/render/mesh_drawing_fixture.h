#pragma once
// A skinned mesh ready to draw over the recording device: a shader library
// with the template "skinned" (an "object" buffer of "world", three "bones"
// and a "tail" matrix after them) drawing in the layer "opaque", its
// material, a four-node scene graph with node n at x = n, and a mesh on node
// 0 whose three bones follow nodes 1 to 3 (identity inverse binds, so
// palette entry i carries x = i + 1) with one batch of the given bone set.
//
//   class MyTest : public MeshDrawingFixture {};
//   SkinnedMesh skinned({2, 0}, f.shaders, material, geometry);
//   skinned.mesh.render(context, camera, f.device, resources, nullptr, 0, 0);

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "render/d3d11/render_context.h"
#include "render/d3d11/render_resource_context.h"
#include "render/material.h"
#include "render/render_config.h"
#include "render/render_material.h"
#include "render/render_scene_graph.h"
#include "render/render_world_objects.h"
#include "shader_test_fixture.h"
#include "support/memory_environment.h"

namespace torven::test {

inline Matrix4x4 at_x(f32 x) {
    Matrix4x4 m = matrix4x4_identity();
    m.m[3][0] = x;
    return m;
}

class MeshDrawingFixture : public ::testing::Test {
protected:
    void SetUp() override {
        content::ShaderLibraryDesc desc;
        content::TemplateDesc shader = shader_template(
            "skinned", {buffer("object", false,
                               {variable("world", content::ShaderValueType::matrix),
                                variable("bones", content::ShaderValueType::matrix, 3),
                                variable("tail", content::ShaderValueType::matrix)})},
            {}, {"opaque"});
        desc.templates.push_back(shader);
        desc.selectors.push_back(content::SelectorDesc{"skinned", {{"default", {"skinned"}}}});
        library = f.load(library_bytes(desc));
        ASSERT_NE(library, nullptr);
        LayerRecord opaque{};
        opaque.name = id("opaque");
        opaque.key = u64(1) << layer_key_shift;
        Array<LayerRecord> layers(default_allocator());
        layers.push_back(opaque);
        configs.add(id("main"), layers);
        layers.free();
        bind_shader_passes(*library, *configs.find(id("main")));
        f.shaders.add_libraries(*library);
        f.shaders.add_selectors(library->selectors);
        material.shader = id("skinned");
        context.set_layer(layer(), nullptr);
        camera.update(64, 64, -1);
    }

    const LayerConfig* layer() const { return configs.find(id("main")); }

    ShaderFixture f;
    ShaderLibrary* library = nullptr;
    LayerConfigTable configs{default_allocator()};
    Material material{default_allocator()};
    RenderContext context{default_allocator()};
    RenderCamera camera{CameraState{}, at_x(0)};
    RenderResourceSet resources{default_allocator()};
    MeshGeometry geometry{};
};

struct SkinnedMesh {
    SkinnedMesh(std::initializer_list<u32> set, ShaderManager& shaders, const Material& material,
                const MeshGeometry& geometry)
        : palette_indices(set),
          render_material(default_allocator(), material, &shaders),
          graph(default_allocator(), 4, nodes),
          mesh(default_allocator(), describe(geometry), &material_handle, 1) {
        mesh.graph = &graph;
        mesh.materials.push_back(&render_material);
        mesh.bind_materials();
    }

    MeshDescription describe(const MeshGeometry& geometry) {
        bone_set = BoneSetDescription{palette_indices.data(), static_cast<u32>(palette_indices.size())};
        MeshDescription description{0, 0, culling_main_set, {-1, -1, -1}, {1, 1, 1}};
        description.bone_count = 3;
        description.bone_nodes = bone_nodes;
        description.inverse_bind = inverse_bind;
        description.palette_size = 3;
        description.bone_sets = &bone_set;
        description.bone_set_count = 1;
        description.geometry = &geometry;
        description.batches = &batch;
        description.batch_count = 1;
        return description;
    }

    const Matrix4x4 nodes[4] = {at_x(0), at_x(1), at_x(2), at_x(3)};
    const u32 bone_nodes[3] = {1, 2, 3};
    const Matrix4x4 inverse_bind[3] = {at_x(0), at_x(0), at_x(0)};
    const MeshBatchDescription batch{0, 0, 4, 0};
    const u32 material_handle = 0;
    std::vector<u32> palette_indices;
    BoneSetDescription bone_set{};
    RenderMaterial render_material;
    RenderSceneGraph graph;
    RenderMeshObject mesh;
};

}  // namespace torven::test
