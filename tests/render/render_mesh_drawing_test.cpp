// One mesh's draws recorded into a render context: the material's shader
// for the context's layer, the constants each draw carries, and the bone
// matrices of a skinned batch.

#include <gtest/gtest.h>

#include <cstring>

#include "render/d3d11/command_messages.h"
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
namespace {

Matrix4x4 at_x(f32 x) {
    Matrix4x4 m = matrix4x4_identity();
    m.m[3][0] = x;
    return m;
}

class MeshDrawingTest : public ::testing::Test {
protected:
    void SetUp() override {
        content::ShaderLibraryDesc desc;
        content::TemplateDesc shader = shader_template(
            "skinned", {buffer("object", false,
                               {variable("world", content::ShaderValueType::matrix),
                                variable("bones", content::ShaderValueType::matrix, 2)})},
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
        context.set_layer(configs.find(id("main")), nullptr);
        camera.update(64, 64, -1);
    }

    ShaderFixture f;
    ShaderLibrary* library = nullptr;
    LayerConfigTable configs{default_allocator()};
    Material material{default_allocator()};
    RenderContext context{default_allocator()};
    RenderCamera camera{CameraState{}, at_x(0)};
    RenderResourceSet resources{default_allocator()};
    MeshGeometry geometry{};
};

// The bone set names palette entries 2, 7 (past the palette) and 0, 1; the
// shader's "bones" holds two, so entries 2 and 0 are copied and nothing
// spills past the block.
TEST_F(MeshDrawingTest, SkinnedBatchesCopyTheirBoneSetIntoTheShadersRoom) {
    RenderMaterial render_material(default_allocator(), material, &f.shaders);
    ASSERT_TRUE(render_material.context.valid);
    const Matrix4x4 nodes[4] = {at_x(0), at_x(1), at_x(2), at_x(3)};
    RenderSceneGraph graph(default_allocator(), 4, nodes);
    const u32 bone_nodes[3] = {1, 2, 3};
    const Matrix4x4 inverse_bind[3] = {at_x(0), at_x(0), at_x(0)};
    const u32 palette_indices[4] = {2, 7, 0, 1};
    const BoneSetDescription bone_set{palette_indices, 4};
    const MeshBatchDescription batch{0, 0, 4, 0};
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
    const u32 material_handle = 0;
    RenderMeshObject mesh(default_allocator(), description, &material_handle, 1);
    mesh.graph = &graph;
    mesh.materials.push_back(&render_material);
    mesh.bind_materials();

    mesh.render(context, camera, f.device, resources, nullptr, 0, 0);
    ASSERT_EQ(context.items.size(), 1u);
    CommandMessage message;
    CommandWalk walk(context.stream);
    ASSERT_TRUE(walk.next(message));
    ASSERT_EQ(message.kind, render_message_draw);
    const DrawMessage draw = read_payload<DrawMessage>(message.payload);
    ASSERT_NE(draw.constants_offset, 0u) << "every draw carries its own constants";
    const auto* shader = static_cast<const ShaderResources*>(render_material.context.binding(0).shader);
    ASSERT_GE(shader->object_bindings.bones_offset, 0);
    const u8* bones = static_cast<const u8*>(message.payload) + draw.constants_offset +
                      shader->object_bindings.bones_offset;
    Matrix4x4 copied[2];
    std::memcpy(copied, bones, sizeof copied);
    // Transposed palette entries: the bone's translation is the last column.
    EXPECT_FLOAT_EQ(copied[0].m[0][3], 3.0f);
    EXPECT_FLOAT_EQ(copied[1].m[0][3], 1.0f);

    // Invisible: nothing more.
    mesh.visible = 0;
    mesh.render(context, camera, f.device, resources, nullptr, 0, 0);
    EXPECT_EQ(context.items.size(), 1u);
}

// A material without a template for the selector draws nothing.
TEST_F(MeshDrawingTest, MaterialsWithoutAShaderDrawNothing) {
    material.shader = id("missing");
    RenderMaterial render_material(default_allocator(), material, &f.shaders);
    EXPECT_FALSE(render_material.context.valid);
    const MeshBatchDescription batch{0, 0, 4, 0};
    MeshDescription description{0, 0, culling_main_set, {-1, -1, -1}, {1, 1, 1}};
    description.geometry = &geometry;
    description.batches = &batch;
    description.batch_count = 1;
    const u32 material_handle = 0;
    RenderMeshObject mesh(default_allocator(), description, &material_handle, 1);
    mesh.materials.push_back(&render_material);
    mesh.bind_materials();
    mesh.render(context, camera, f.device, resources, nullptr, 0, 0);
    EXPECT_TRUE(context.items.empty());
}

}  // namespace
}  // namespace torven::test
