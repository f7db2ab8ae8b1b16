// One mesh's draws recorded into a render context: the material's shader
// for the context's layer, the constants each draw carries, and the bone
// matrices of a skinned batch.

#include <gtest/gtest.h>

#include <cstring>

#include "mesh_drawing_fixture.h"
#include "render/d3d11/command_messages.h"

namespace torven::test {
namespace {

class MeshDrawingTest : public MeshDrawingFixture {};

// The bone set names palette entries 2, 7 (past the palette), 0, 1 and 1;
// the shader's "bones" holds three. Slot k takes set position k: entry 2,
// the identity for 7, entry 0; nothing spills into the variable after it.
TEST_F(MeshDrawingTest, SkinnedBatchesCopyTheirBoneSetIntoTheShadersRoom) {
    SkinnedMesh skinned({2, 7, 0, 1, 1}, f.shaders, material, geometry);
    ASSERT_TRUE(skinned.render_material.context.valid);
    RenderMeshObject& mesh = skinned.mesh;
    const RenderMaterial& render_material = skinned.render_material;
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
    Matrix4x4 copied[4];
    std::memcpy(copied, bones, sizeof copied);
    // Transposed palette entries: the bone's translation is the last column.
    EXPECT_FLOAT_EQ(copied[0].m[0][3], 3.0f);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_FLOAT_EQ(copied[1].m[r][c], r == c ? 1.0f : 0.0f) << "slot 1 (entry 7): the identity";
    EXPECT_FLOAT_EQ(copied[2].m[0][3], 1.0f);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_FLOAT_EQ(copied[3].m[r][c], 0.0f) << "\"tail\" keeps its zeros";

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
