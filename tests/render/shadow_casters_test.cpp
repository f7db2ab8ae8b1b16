// The shadow casters of a render world drawn from a light camera: what the
// culling keeps, LOD objects by the main camera's step, the variables that
// override the environment's, and the geometry of a cascade's light camera.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/threads/job_system.h"
#include "foundation/threads/kernel_registry.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "job_corvel/cull_kernel.h"
#include "render/d3d11/command_messages.h"
#include "render/d3d11/render_context.h"
#include "render/material.h"
#include "render/render_config.h"
#include "render/render_material.h"
#include "render/render_world.h"
#include "render/render_world_objects.h"
#include "render/shadow_cascades.h"
#include "render/shadow_casters.h"
#include "shader_test_fixture.h"
#include "support/memory_environment.h"

namespace torven::test {
namespace {

Matrix4x4 at(f32 x, f32 y, f32 z) {
    Matrix4x4 m = matrix4x4_identity();
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

// A camera above the origin looking down (-z), up along +y.
Matrix4x4 looking_down(f32 height) {
    Matrix4x4 m = matrix4x4_identity();
    m.m[1][1] = 0;
    m.m[1][2] = -1;
    m.m[2][1] = 1;
    m.m[2][2] = 0;
    m.m[3][2] = height;
    return m;
}

class ShadowCastersTest : public ::testing::Test {
protected:
    void SetUp() override {
        pool.add_thread(current_thread_id());
        content::ShaderLibraryDesc desc;
        desc.templates.push_back(shader_template(
            "caster", {buffer("object", false, {variable("world", content::ShaderValueType::matrix),
                                                 variable("rt_index", content::ShaderValueType::scalar)})},
            {}, {"shadow"}));
        desc.selectors.push_back(content::SelectorDesc{"caster", {{"default", {"caster"}}}});
        library = f.load(library_bytes(desc));
        ASSERT_NE(library, nullptr);
        LayerRecord shadow{};
        shadow.name = id("shadow");
        shadow.key = u64(1) << layer_key_shift;
        Array<LayerRecord> layers(default_allocator());
        layers.push_back(shadow);
        configs.add(id("main"), layers);
        layers.free();
        bind_shader_passes(*library, *configs.find(id("main")));
        f.shaders.add_libraries(*library);
        f.shaders.add_selectors(library->selectors);
        material.shader = id("caster");
        render_material = new RenderMaterial(default_allocator(), material, &f.shaders);
        ASSERT_TRUE(render_material->context.valid);
        context.set_layer(configs.find(id("main")), nullptr);

        CameraState ortho;
        ortho.projection_type = camera_projection_orthographic;
        ortho.left = ortho.bottom = -5;
        ortho.right = ortho.top = 5;
        ortho.far_range = 20;
        light_camera.state = ortho;
        light_camera.update(1, 1, 1);
        main_camera.update(64, 64, -1);
        scene = ShadowCasterScene{&world, &f.device, &jobs, &resources, nullptr};
    }
    // The world deletes its objects when it goes.
    void TearDown() override { delete render_material; }

    // A mesh of one batch at x, in the given culling sets; its object index.
    u32 add_mesh(f32 x, u32 culling_flags, bool in_shadow_set = true) {
        const u32 index = world.objects.size();
        MeshDescription description{0, 0, culling_flags, {-1, -1, -1}, {1, 1, 1}};
        description.geometry = &geometry;
        description.batches = &batch;
        description.batch_count = 1;
        const u32 material_handle = 0;
        auto* mesh = world.object_allocator().make_new<RenderMeshObject>(world.object_allocator(), description,
                                                                         &material_handle, 1);
        mesh->materials.push_back(render_material);
        mesh->bind_materials();
        world.objects.push_back(mesh);
        if (in_shadow_set)
            world.shadow_set.insert(record(render_object_type_mesh_object, index, x), CullingSet::Source{nullptr, 0});
        return index;
    }
    CullObject record(u32 type, u32 index, f32 x) const {
        CullObject r{};
        const Matrix4x4 world = at(x, 0, 0);
        std::memcpy(r.world, &world, sizeof r.world);
        for (int j = 0; j < 3; ++j) {
            r.box_min[j] = -1;
            r.box_max[j] = 1;
        }
        r.type_id = type;
        r.object_index = index;
        r.flags = cull_flag_visible;
        return r;
    }
    // The payloads of the recorded draws.
    std::vector<const u8*> draws() {
        std::vector<const u8*> out;
        CommandMessage message;
        CommandWalk walk(context.stream);
        while (walk.next(message))
            if (message.kind == render_message_draw)
                out.push_back(static_cast<const u8*>(message.payload));
        return out;
    }

    ShaderFixture f;
    // Before the world, which would otherwise look for the job module.
    u32 culling_kernel = kernel_registry().find_or_add("job_corvel", &cull_records);
    ThreadRegistry registry{default_allocator(), "main"};
    ThreadPool pool{default_allocator(), 2, registry};
    JobSystem jobs{pool};
    RenderWorld world{default_allocator(), &jobs};
    ShaderLibrary* library = nullptr;
    LayerConfigTable configs{default_allocator()};
    Material material{default_allocator()};
    RenderMaterial* render_material = nullptr;
    RenderContext context{default_allocator()};
    RenderCamera light_camera{CameraState{}, looking_down(10)};
    RenderCamera main_camera{CameraState{}, at(0, -10, 0)};
    RenderResourceSet resources{default_allocator()};
    MeshGeometry geometry{};
    MeshBatchDescription batch{0, 0, 4, 0};
    ShadowCasterScene scene{};
};

TEST_F(ShadowCastersTest, AnEmptySetRecordsNothing) {
    add_mesh(0, culling_main_set, false);  // drawn by the main view only
    render_shadow_casters(context, 0, 1u << 14, main_camera, light_camera, scene, nullptr);
    EXPECT_TRUE(context.items.empty());
    EXPECT_TRUE(draws().empty());
}

// Inside the light's 10 x 10 box: meshes 1 and 2, drawn in object order
// under the given key halves; 0 and 3 lie outside; 4 is invisible.
TEST_F(ShadowCastersTest, OnlyVisibleCastersInsideTheLightsViewDraw) {
    add_mesh(40, culling_shadow_set);
    add_mesh(3, culling_shadow_set);
    add_mesh(-3, culling_shadow_set);
    add_mesh(-40, culling_shadow_set);
    const u32 hidden = add_mesh(0, culling_shadow_set);
    world.shadow_set.set_visible(hidden, false);

    constexpr u32 high = 3u << 14 | 5u << 4;
    render_shadow_casters(context, 0, high, main_camera, light_camera, scene, nullptr);
    ASSERT_EQ(context.items.size(), 2u);
    for (const SortItem& item : context.items) {
        EXPECT_EQ(item.key >> 32, 1u << 23 | high) << "the shadow layer and the caller's high half";
        EXPECT_EQ(item.key & 7, 1u) << "the first pass";
    }
    EXPECT_EQ(draws().size(), 2u);
}

// A LOD object in the shadow set draws the meshes of the step the main
// camera sees that cast shadows, and nothing when none of them does.
TEST_F(ShadowCastersTest, LodObjectsDrawTheirShadowCastingMeshesOfTheSeenStep) {
    const u32 casting = add_mesh(0, culling_shadow_set, false);
    const u32 plain = add_mesh(0, culling_main_set, false);
    struct Case {
        std::vector<u32> meshes;
        size_t draws;
    };
    for (const Case& c : {Case{{plain}, 0}, Case{{plain, casting}, 1}}) {
        const LodStepDescription step{2.0f, -1.0f, c.meshes.data(), static_cast<u32>(c.meshes.size())};
        const LodDescription description{0, 0, culling_shadow_set, {-1, -1, -1}, {1, 1, 1}, &step, 1};
        // The step's mesh references are object indices already.
        auto* lod = world.object_allocator().make_new<RenderLODObject>(world.object_allocator(), description);
        const u32 index = world.objects.size();
        world.objects.push_back(lod);
        world.shadow_set.insert(record(render_object_type_lod_object, index, 0), CullingSet::Source{nullptr, 0});
        context.reset();
        render_shadow_casters(context, 0, 0, main_camera, light_camera, scene, nullptr);
        EXPECT_EQ(draws().size(), c.draws);
        world.shadow_set.remove(index);
    }
}

// The variables handed in are written over the environment's, so each draw
// carries them.
TEST_F(ShadowCastersTest, OverridesReachEveryDraw) {
    add_mesh(0, culling_shadow_set);
    add_mesh(1, culling_shadow_set);
    ShaderVariableList overrides(default_allocator());
    overrides.add(ShaderVariableRecord{0, 0, id("rt_index"), 0});
    ASSERT_TRUE(overrides.allocate());
    overrides.set_scalar(id("rt_index"), 4.0f);
    ShaderVariableList environment(default_allocator());
    environment.add(ShaderVariableRecord{0, 0, id("rt_index"), 0});
    ASSERT_TRUE(environment.allocate());
    environment.set_scalar(id("rt_index"), 9.0f);
    scene.environment_variables = &environment;

    render_shadow_casters(context, 0, 0, main_camera, light_camera, scene, &overrides);
    const auto* shader = static_cast<const ShaderResources*>(render_material->context.binding(0).shader);
    const MaterialVariable* variable = shader->object_bindings.find_material_variable(id("rt_index"));
    ASSERT_NE(variable, nullptr);
    const std::vector<const u8*> recorded = draws();
    ASSERT_EQ(recorded.size(), 2u);
    for (const u8* payload : recorded) {
        const DrawMessage draw = read_payload<DrawMessage>(payload);
        f32 value = 0;
        std::memcpy(&value, payload + draw.constants_offset + variable->offset, sizeof value);
        EXPECT_FLOAT_EQ(value, 4.0f);
    }
}

f32 dot3(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Light directions and the light camera's axes: the up axis is the world x
// axis made perpendicular; along x the world z axis stands in for it; a zero
// direction gives the up axis (1, 0, 0) and no other.
TEST(CascadeGeometry, LightAxesStayOrthonormalWithTheFallbackUpAxis) {
    struct Case {
        Vector3 direction;
        Vector3 up;
    };
    const f32 h = std::sqrt(0.5f);
    const Case cases[] = {
        {{0, 0, -1}, {1, 0, 0}},
        {{0, h, -h}, {1, 0, 0}},
        {{1, 0, 0}, {0, 0, 1}},
        {{-1, 0, 0}, {0, 0, 1}},
        {{h, 0, -h}, {h, 0, h}},
    };
    for (const Case& c : cases) {
        Vector3 x{}, z{};
        cascade_light_axes(c.direction, x, z);
        EXPECT_NEAR(z.x, c.up.x, 1e-5f);
        EXPECT_NEAR(z.y, c.up.y, 1e-5f);
        EXPECT_NEAR(z.z, c.up.z, 1e-5f);
        EXPECT_NEAR(dot3(x, x), 1.0f, 1e-5f) << "a usable camera";
        EXPECT_NEAR(dot3(x, z), 0.0f, 1e-5f);
        EXPECT_NEAR(dot3(x, c.direction), 0.0f, 1e-5f);
    }
    Vector3 x{}, z{};
    cascade_light_axes(cascade_normalised({0.00001f, 0, 0}), x, z);
    EXPECT_EQ(dot3(x, x), 0.0f);
    EXPECT_EQ(z.x, 1.0f);
    EXPECT_EQ(z.y, 0.0f);
    EXPECT_EQ(z.z, 0.0f);
}

// Clip x and y land in the slice's rectangle: {0.5, 0, 0.5, 1} takes x = -1
// to u = 0.5 and x = 1 to u = 1; y = 1 is the rectangle's top.
TEST(CascadeGeometry, TheViewportTransformMapsClipSpaceIntoTheRectangle) {
    const f32 rect[4] = {0.5f, 0, 0.5f, 1};
    const Matrix4x4 t = slice_viewport_transform(rect);
    struct Case {
        f32 x, y, w, u, v;
    };
    for (const Case& c : {Case{-1, 1, 1, 0.5f, 0}, Case{1, -1, 1, 1, 1}, Case{0, 0, 1, 0.75f, 0.5f},
                          Case{-2, 2, 2, 0.5f, 0}}) {
        const f32 u = c.x * t.m[0][0] + c.y * t.m[1][0] + c.w * t.m[3][0];
        const f32 v = c.x * t.m[0][1] + c.y * t.m[1][1] + c.w * t.m[3][1];
        const f32 w = c.x * t.m[0][3] + c.y * t.m[1][3] + c.w * t.m[3][3];
        EXPECT_FLOAT_EQ(u / w, c.u);
        EXPECT_FLOAT_EQ(v / w, c.v);
    }
}

// The slice's sphere does not change as the camera turns; its corners come
// from the main camera's near plane plus the range.
TEST(CascadeGeometry, TheSlicesRadiusIgnoresTheCamerasRotation) {
    CameraState state;
    state.near_range = 0.5f;
    state.vertical_fov = 1.0f;
    RenderCamera straight(state, matrix4x4_identity());
    straight.update(1280, 720, -1);
    Vector3 corners[8];
    cascade_slice_corners(straight, 1, 9, corners);
    const f32 near_half = 1.5f * std::tan(0.5f);
    EXPECT_FLOAT_EQ(corners[0].y, 1.5f);
    EXPECT_FLOAT_EQ(corners[7].y, 9.5f);
    EXPECT_FLOAT_EQ(corners[0].z, -near_half);
    EXPECT_FLOAT_EQ(corners[1].x, near_half * 1280.0f / 720.0f);

    RenderCamera turned(state, looking_down(30));
    turned.update(1280, 720, -1);
    const Vector3 light = cascade_normalised({0.3f, 0.2f, -1});
    const CascadeFit a = fit_cascade(straight, light, 1, 9, 1024, 1024);
    const CascadeFit b = fit_cascade(turned, light, 1, 9, 1024, 1024);
    EXPECT_FLOAT_EQ(a.radius, b.radius);
    EXPECT_GT(a.radius, 0.0f);
    EXPECT_FLOAT_EQ(a.light_state.right, a.radius);
    EXPECT_FLOAT_EQ(a.light_state.near_range, 0.1f);
    EXPECT_EQ(a.light_state.projection_type, camera_projection_orthographic);
    // The light camera sees the whole slice: every corner inside its box.
    RenderCamera light_camera(a.light_state, a.light_pose);
    light_camera.update(1, 1, 1);
    cascade_slice_corners(straight, 1, 9, corners);
    for (const Vector3& c : corners)
        EXPECT_TRUE(light_camera.inside_frustum(c)) << c.x << " " << c.y << " " << c.z;
}

// Moving by less than a texel keeps the snapped position along the light's
// x and z axes; a whole texel moves it by one.
TEST(CascadeGeometry, SnappingKeepsThePositionWithinATexel) {
    const Vector3 x{1, 0, 0}, z{0, 0, 1};
    const f32 radius = 8, size = 512;  // a texel is 1/32
    const f32 texel = 2 * radius / size;
    const Vector3 base{10 * texel + 0.25f * texel, 3, 7 * texel + 0.1f * texel};
    const Vector3 snapped = snap_to_texels(base, x, z, radius, size, size);
    const Vector3 nudged = snap_to_texels({base.x + 0.5f * texel, base.y, base.z + 0.6f * texel}, x, z, radius, size,
                                          size);
    EXPECT_FLOAT_EQ(snapped.x, 10 * texel);
    EXPECT_FLOAT_EQ(snapped.z, 7 * texel);
    EXPECT_FLOAT_EQ(nudged.x, snapped.x);
    EXPECT_FLOAT_EQ(nudged.z, snapped.z);
    EXPECT_FLOAT_EQ(snapped.y, 3.0f);
    const Vector3 stepped = snap_to_texels({base.x + texel, base.y, base.z}, x, z, radius, size, size);
    EXPECT_FLOAT_EQ(stepped.x, 11 * texel);
}

}  // namespace
}  // namespace torven::test
