/*
 * Checks that matrices, settings, texture handles and environment values land in shader constant
 * memory at the offsets the shader library records. Each of the two buffer tests describes a
 * one-template library, adds it to a ShaderFixture, applies variables and reads the raw bytes
 * back. Per-object values go to a block made from the template's resources, per-frame values to
 * the shared buffer's own data. Expected matrices are built in row-vector form, with translation
 * in row 3, while the buffers hold them transposed, so comparisons go through read_transposed.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/math/math_helpers.h"
#include "shader_test_fixture.h"
#include "support/memory_environment.h"

namespace torven::test {
namespace {

using content::ShaderValueType;

// A rotation about z by 90 degrees, scaled by s, translated by t.
Matrix4x4 pose(f32 s, f32 tx, f32 ty, f32 tz) {
    // Points are row vectors, so row 0 is where the x axis goes: with s = 2 and no translation,
    // (1, 0, 0) maps to (0, 2, 0).
    Matrix4x4 m = matrix4x4_identity();
    m.m[0][0] = 0;
    m.m[0][1] = s;
    m.m[1][0] = -s;
    m.m[1][1] = 0;
    m.m[2][2] = s;
    m.m[3][0] = tx;
    m.m[3][1] = ty;
    m.m[3][2] = tz;
    return m;
}

// A projection for a view looking along +y: clip w is the view-space y, and view z feeds clip y
// through m[2][1]. It is invertible, which the tests of inverse products rely on.
Matrix4x4 perspective() {
    Matrix4x4 p{};
    p.m[0][0] = 1.5f;
    p.m[2][1] = 2.0f;
    p.m[1][2] = 1.001f;
    p.m[1][3] = 1.0f;
    p.m[3][2] = -0.1f;
    return p;
}

// The matrix written transposed at data + offset, read back.
Matrix4x4 read_transposed(const u8* data) {
    // The element at row r, column c is stored at c * 4 + r, so a translation's x, m[3][0], comes
    // from t[3]. Copying the bytes first avoids any alignment demand on data.
    f32 t[16];
    std::memcpy(t, data, sizeof t);
    Matrix4x4 m;
    for (u32 r = 0; r < 4; ++r)
        for (u32 c = 0; c < 4; ++c)
            m.m[r][c] = t[c * 4 + r];
    return m;
}

// Compares with an absolute tolerance, since products and inverses round. A mismatch does not stop
// the test, and the message names the variable and the element.
void expect_near(const Matrix4x4& a, const Matrix4x4& b, const char* what) {
    for (u32 r = 0; r < 4; ++r)
        for (u32 c = 0; c < 4; ++c)
            EXPECT_NEAR(a.m[r][c], b.m[r][c], 1e-4f) << what << " [" << r << "][" << c << "]";
}

// The scale of 2 tells the transpose shortcut from a true inverse: the shortcut leaves entries of
// 2 and -2, where a true inverse would have 0.5 and -0.5.
TEST(EngineShaderVariables, RigidInverseKeepsScaleAndFourthColumn) {
    const Matrix4x4 m = pose(2, 1, 2, 3);
    const Matrix4x4 inverse = shader_rigid_inverse(m);
    // R transposed, -t x R transposed.
    EXPECT_EQ(inverse.m[0][1], -2.0f);
    EXPECT_EQ(inverse.m[1][0], 2.0f);
    // Each translation element is minus the dot product of (1, 2, 3) with a column of the
    // transposed rotation, giving (-4, 2, -6).
    EXPECT_FLOAT_EQ(inverse.m[3][0], -(1 * 0 + 2 * 2 + 3 * 0));
    EXPECT_FLOAT_EQ(inverse.m[3][1], -(1 * -2 + 2 * 0 + 3 * 0));
    EXPECT_FLOAT_EQ(inverse.m[3][2], -(3 * 2.0f));
    EXPECT_EQ(inverse.m[3][3], 1.0f);
}

TEST(EngineShaderVariables, ObjectVariablesAtTheirOffsetsTransposed) {
    ShaderFixture f;
    // A channel's position in this list is its index into a material's texture slots. Putting
    // other_map first gives diffuse_map index 1, so a binding that ignored the index would pick
    // the wrong slot.
    texture_channels().push_back(id("other_map"));
    texture_channels().push_back(id("diffuse_map"));
    content::ShaderLibraryDesc desc;
    desc.templates = {shader_template(
        "mesh",
        {buffer("object", false,
                {variable("tint", ShaderValueType::vector3), variable("world", ShaderValueType::matrix),
                 variable("inv_world", ShaderValueType::matrix), variable("view", ShaderValueType::matrix),
                 variable("inv_view", ShaderValueType::matrix), variable("proj", ShaderValueType::matrix),
                 variable("world_view", ShaderValueType::matrix), variable("world_view_proj", ShaderValueType::matrix),
                 variable("inv_view_proj", ShaderValueType::matrix), variable("bones", ShaderValueType::matrix, 4)})},
        {{"diffuse_map", 2}, {"shadow_map", 3}})};
    f.add(desc);
    ShaderResources* mesh = f.shaders.find_template_resources(id("mesh"));
    ASSERT_NE(mesh, nullptr);
    const ConstantBufferRecord& object = mesh->record->constant_buffers[0];
    // Adds the buffer's offset to the variable's, giving a position from the start of the block.
    // An unknown name yields 0xFFFFFFFF, which matches no real offset.
    auto offset_of = [&](const char* name) {
        for (u32 v = 0; v < object.variable_count; ++v)
            if (object.variables[v].name == id(name))
                return object.offset + object.variables[v].offset;
        return 0xFFFFFFFFu;
    };
    EXPECT_EQ(mesh->object_bindings.bones_offset, static_cast<i32>(offset_of("bones")));
    // Four bone matrices of 64 bytes each.
    EXPECT_EQ(mesh->object_bindings.bones_size, 256u);
    // Of the declared variables, tint alone is left for the material; the others are matrices the
    // engine handles itself.
    ASSERT_EQ(mesh->object_bindings.material_variables.size(), 1u);
    EXPECT_EQ(mesh->object_bindings.material_variables[0].offset, offset_of("tint"));
    // The texture channel is bound per draw; the render target is left to the resource set.
    ASSERT_EQ(mesh->resources.size(), 1u);
    EXPECT_EQ(mesh->resources[0].name, id("shadow_map"));

    ShaderResources* shader = mesh;
    VariableBlock* block = shader->make_variable_block(nullptr);
    ASSERT_NE(block, nullptr);
    const Matrix4x4 world = pose(2, 1, 2, 3), view = pose(1, -4, 5, 6), projection = perspective();
    const RenderResource slots[2] = {{0, 11}, {0, 22}};
    mesh->apply_object_variables(*block, world, view, projection, MaterialTextures{slots, 2}, nullptr);

    expect_near(read_transposed(block->data + offset_of("world")), world, "world");
    expect_near(read_transposed(block->data + offset_of("view")), view, "view");
    expect_near(read_transposed(block->data + offset_of("proj")), projection, "proj");
    // The world pose has scale 2, so this holds only if the rigid shortcut, not a true inverse,
    // was written.
    expect_near(read_transposed(block->data + offset_of("inv_world")), shader_rigid_inverse(world), "inv_world");
    expect_near(read_transposed(block->data + offset_of("inv_view")), shader_rigid_inverse(view), "inv_view");
    expect_near(read_transposed(block->data + offset_of("world_view")), shader_matrix_product(world, view), "world_view");
    expect_near(read_transposed(block->data + offset_of("world_view_proj")),
                shader_matrix_product(shader_matrix_product(world, view), projection), "world_view_proj");
    // A product with a projection gets its true inverse.
    Matrix4x4 inverse;
    ASSERT_TRUE(matrix4x4_try_inverse(inverse, shader_matrix_product(view, projection)));
    expect_near(read_transposed(block->data + offset_of("inv_view_proj")), inverse, "inv_view_proj");
    u32 handle;
    // The resource's value is the byte offset of its handle in the block. Channel 1 selects
    // slots[1], hence 22.
    std::memcpy(&handle, block->data + mesh->record->resources[1].value, 4);
    EXPECT_EQ(handle, 22u);

    // A material with fewer slots than the channel list binds no texture there.
    mesh->apply_object_variables(*block, world, view, projection, MaterialTextures{slots, 1}, nullptr);
    // The block still held 22 from the previous call, so this also shows that a missing slot
    // overwrites the old handle.
    std::memcpy(&handle, block->data + mesh->record->resources[1].value, 4);
    EXPECT_EQ(handle, invalid_render_resource_handle);

    // The shading environment's values reach the material variables of the same name.
    ShaderVariableList values(default_allocator());
    // An unrelated first entry puts tint at index 1, so the match has to be by name, not position.
    // Values are written only after allocate.
    values.add({0, 0, id("unused"), 0});
    values.add({2, 0, id("tint"), 0});
    ASSERT_TRUE(values.allocate());
    const f32 tint[3] = {0.25f, 0.5f, 0.75f};
    std::memcpy(values.address(1), tint, sizeof tint);
    mesh->apply_object_variables(*block, world, view, projection, MaterialTextures{}, &values);
    EXPECT_EQ(std::memcmp(block->data + offset_of("tint"), tint, sizeof tint), 0);
    shader->free_variable_block(block);
    // The channel list is reached through a global accessor, so it is emptied to keep these
    // indices out of later tests.
    texture_channels().resize(0);
}

TEST(EngineShaderVariables, FrameVariablesOfSharedBuffers) {
    ShaderFixture f;
    // An integer setting with the same name as a scalar shader variable; the buffer is expected to
    // receive it as the float 2.0.
    ConfigTree& quality = render_settings()[String("shadow_quality")];
    quality.type = ConfigTree::type_int;
    quality.int_value = 2;
    content::ShaderLibraryDesc desc;
    desc.templates = {shader_template(
        "mesh", {buffer("frame", true,
                        {variable("camera_pos", ShaderValueType::vector3), variable("time", ShaderValueType::scalar),
                         variable("shadow_quality", ShaderValueType::scalar),
                         variable("camera_view", ShaderValueType::matrix),
                         variable("camera_inv_view", ShaderValueType::matrix),
                         variable("camera_inv_projection", ShaderValueType::matrix),
                         variable("back_buffer_size", ShaderValueType::vector2),
                         variable("camera_near_far", ShaderValueType::vector3),
                         variable("mystery", ShaderValueType::scalar)})})};
    f.add(desc);
    const SharedConstantBuffer* frame = f.shaders.shared_buffer(id("frame"));
    ASSERT_NE(frame, nullptr);
    // Finds a variable's bytes in the shared buffer by hashed name, or null when it is not
    // declared.
    auto at = [&](const char* name) {
        for (const ShaderVariableRecord& v : frame->variables)
            if (v.name == id(name))
                return frame->data + v.offset;
        return static_cast<u8*>(nullptr);
    };
    // No engine value or setting made here is called mystery, so the marker must survive
    // apply_frame_variables unchanged.
    const f32 marker = 42.0f;
    std::memcpy(at("mystery"), &marker, 4);

    ShaderFrameInfo info{};
    // With scale 1 the rigid inverse is a true inverse, so view and camera_world agree and
    // camera_pos can be checked against (7, 8, 9).
    info.camera_world = pose(1, 7, 8, 9);
    info.view = shader_rigid_inverse(info.camera_world);
    info.projection = perspective();
    info.near_range = 0.1f;
    info.far_range = 100.0f;
    info.back_buffer_width = 1280;
    info.back_buffer_height = 720;
    info.time = 3.5f;
    info.delta_time = 0.016f;
    f.shaders.apply_frame_variables(info);

    f32 v[3];
    std::memcpy(v, at("camera_pos"), 12);
    EXPECT_EQ(v[0], 7.0f);
    EXPECT_EQ(v[2], 9.0f);
    std::memcpy(v, at("time"), 4);
    EXPECT_EQ(v[0], 3.5f);
    std::memcpy(v, at("shadow_quality"), 4);
    EXPECT_EQ(v[0], 2.0f);
    std::memcpy(v, at("back_buffer_size"), 8);
    EXPECT_EQ(v[0], 1280.0f);
    EXPECT_EQ(v[1], 720.0f);
    std::memcpy(v, at("camera_near_far"), 12);
    // The far range is the second component, after the near range.
    EXPECT_EQ(v[1], 100.0f);
    std::memcpy(v, at("mystery"), 4);
    EXPECT_EQ(v[0], marker);
    expect_near(read_transposed(at("camera_view")), info.view, "camera_view");
    expect_near(read_transposed(at("camera_inv_view")), shader_rigid_inverse(info.view), "camera_inv_view");
    Matrix4x4 inverse;
    // A projection is not a rigid transform, so the expected value comes from the general inverse.
    ASSERT_TRUE(matrix4x4_try_inverse(inverse, info.projection));
    expect_near(read_transposed(at("camera_inv_projection")), inverse, "camera_inv_projection");
}

}  // namespace
}  // namespace torven::test
