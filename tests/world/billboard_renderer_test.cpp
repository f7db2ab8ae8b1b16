// Billboard renderers without a device: the shader permutation a vertex
// layout selects, the declaration with the quad corner in front, the back
// to front order and what fill_vertices records.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/memory/memory.h"
#include "particle_blob.h"
#include "support/memory_environment.h"
#include "render/d3d11/render_context.h"
#include "world/billboard_renderer.h"
#include "world/particle_system.h"

namespace torven {
namespace {

// Lays the elements out in the order given, with no padding: the stride is the sum of their format
// sizes. The loop does not check the count, so a list must fit the description's elements array.
BillboardDescription description_of(const std::vector<test::BlobElement>& elements) {
    BillboardDescription d;
    // The stride below is built with +=, so it has to start from zero; the clearing also gives the
    // unused element slots a defined value.
    std::memset(&d, 0, sizeof d);
    d.element_count = static_cast<u32>(elements.size());
    for (u32 i = 0; i < d.element_count; ++i) {
        d.elements[i].semantic = elements[i].semantic;
        d.elements[i].format = elements[i].format;
        d.elements[i].semantic_index = elements[i].semantic_index;
        d.vertex_stride += test::format_bytes(elements[i].format);
    }
    return d;
}

TEST(BillboardRenderer, TheVertexLayoutSelectsItsPermutation) {
    struct Case {
        std::vector<test::BlobElement> elements;
        const char* name;
    };
    // Each triple is semantic, format, semantic index. Comparing the rows shows that {4, 0, 1}
    // adds ROTATION, {5, 4, 0} adds VERTEX_COLOR and {4, 1, 6} adds PIVOT, while {4, 1, 2} adds
    // nothing. The suffixes keep one fixed order: the third row lists rotation before pivot and
    // still expects PIVOT first.
    const Case cases[] = {
        {{{0, 2, 0}, {4, 1, 0}}, "billboard"},
        {{{0, 2, 0}, {5, 4, 0}, {4, 0, 1}}, "billboard:ROTATION:VERTEX_COLOR"},
        {{{4, 0, 1}, {0, 2, 0}, {4, 1, 6}}, "billboard:PIVOT:ROTATION"},
        {{{5, 4, 0}, {4, 1, 6}}, "billboard:PIVOT:VERTEX_COLOR"},
        {{{5, 4, 0}, {4, 1, 6}, {4, 0, 1}, {0, 2, 0}}, "billboard:PIVOT:ROTATION:VERTEX_COLOR"},
        {{{4, 1, 2}, {0, 2, 0}}, "billboard"},
    };
    for (const Case& c : cases) {
        char name[billboard_shader_name_capacity];
        billboard_shader_name(description_of(c.elements), name);
        EXPECT_STREQ(name, c.name);
    }
}

TEST(BillboardRenderer, TheDeclarationPutsTheQuadCornerFirst) {
    const BillboardDescription d = description_of({{0, 2, 0}, {5, 4, 0}, {4, 10, 1}});
    VertexDeclarationDescription declaration;
    ASSERT_TRUE(billboard_vertex_declaration(d, declaration));
    ASSERT_EQ(declaration.element_count, 4u) << "E + 1 elements";
    // The corner and the particle's position share semantic 0, so the semantic index, 1 against 0,
    // is what tells them apart.
    const VertexElement expected[4] = {
        {0, 1, 1, 1, 0},   // the quad corner: POSITION, two floats, index 1, slot 1, per vertex
        {0, 2, 0, 0, 1},   // then the description's, per instance in slot 0
        {5, 4, 0, 0, 1},
        {4, 1, 1, 0, 1},   // format 10 reads as format 1
    };
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(declaration.elements[i].semantic, expected[i].semantic) << i;
        EXPECT_EQ(declaration.elements[i].element_type, expected[i].element_type) << i;
        EXPECT_EQ(declaration.elements[i].semantic_index, expected[i].semantic_index) << i;
        EXPECT_EQ(declaration.elements[i].stream, expected[i].stream) << i;
        EXPECT_EQ(declaration.elements[i].per_instance, expected[i].per_instance) << i;
    }
    EXPECT_FALSE(billboard_vertex_declaration(description_of({{0, 2, 0}, {4, 5, 0}}), declaration))
        << "a two-byte format has no device element of its size";
}

TEST(BillboardRenderer, SortingOrdersVerticesBackToFront) {
    // Vertices {f32 tag, Vector3 position}; the camera at y = -10 looks
    // along +y, so the farthest (largest y) comes first.
    const f32 ys[5] = {2, -1, 7, 0, 3};
    std::vector<u8> vertices(5 * 16), scratch(5 * 16);
    for (u32 i = 0; i < 5; ++i) {
        // The first float is a tag with the vertex's original index, which lets the result be read
        // as a permutation. The position starts at byte 4, the offset passed to the sort.
        const f32 vertex[4] = {static_cast<f32>(i), static_cast<f32>(i), ys[i], 0.5f};
        std::memcpy(vertices.data() + 16 * i, vertex, 16);
    }
    Matrix4x4 camera = matrix4x4_identity();
    // Row 3 holds the translation. With the camera at y = -10 the depths are 12, 9, 17, 10 and 13,
    // so the descending order of the tags is 2, 4, 0, 3, 1.
    camera.m[3][1] = -10;
    sort_billboard_vertices(vertices.data(), 5, 16, 4, camera, scratch.data());
    const f32 expected_tags[5] = {2, 4, 0, 3, 1};
    for (u32 i = 0; i < 5; ++i) {
        f32 vertex[4];
        std::memcpy(vertex, vertices.data() + 16 * i, 16);
        EXPECT_EQ(vertex[0], expected_tags[i]) << "position " << i;
        EXPECT_EQ(vertex[3], 0.5f) << "whole vertices move";
    }
}

TEST(BillboardRenderer, NegativeDepthsAndNotANumberSortAsTheyShould) {
    // Depths along +y from a camera at the origin: -3, NaN, 0.5, -0.25, 9.
    const f32 ys[5] = {-3, std::nanf(""), 0.5f, -0.25f, 9};
    std::vector<u8> vertices(5 * 12), scratch(5 * 12);
    for (u32 i = 0; i < 5; ++i) {
        // The position sits at offset 0 here, so its x, which does not affect the depth, doubles
        // as the tag.
        const f32 p[3] = {static_cast<f32>(i), ys[i], 0};
        std::memcpy(vertices.data() + 12 * i, p, 12);
    }
    sort_billboard_vertices(vertices.data(), 5, 12, 0, matrix4x4_identity(), scratch.data());
    // The depths read 9, 0.5, -0.25, -3, then NaN. Negative values must keep their numeric order,
    // and NaN goes behind even the -3 that lies furthest behind the camera.
    const f32 expected[5] = {4, 2, 3, 0, 1};  // NaN counts as the nearest
    for (u32 i = 0; i < 5; ++i) {
        f32 tag;
        std::memcpy(&tag, vertices.data() + 12 * i, 4);
        EXPECT_EQ(tag, expected[i]) << "position " << i;
    }
}

TEST(BillboardRenderer, FillVerticesVisualisesEveryLiveParticleAndRecordsOneUpload) {
    test::BlobSystem source = test::burst_system(3, 0.5f, -1, 10, 0.25f);
    source.sort = 1;
    const std::vector<std::uint8_t> blob = test::particles_blob(10.0f, {source});
    // The view is opened on storage made of 32-bit words, so the bytes are copied into a u32
    // vector. The size rounds up to whole words: 5 bytes would take (5 + 3) / 4 = 2 words.
    std::vector<u32> aligned((blob.size() + 3) / 4);
    std::memcpy(aligned.data(), blob.data(), blob.size());
    ParticleResourceView view;
    ASSERT_TRUE(view.open(aligned.data(), static_cast<u32>(blob.size()))) << view.error();
    ParticleSystemView system_view;
    ASSERT_TRUE(view.system(0, system_view));
    ParticleVisualiserView visualiser;
    ASSERT_TRUE(view.visualiser(system_view, 0, visualiser));
    ParticleSystem* system = ParticleSystem::create(default_allocator(), system_view);
    u32 seed = 1;
    system->spawn(matrix4x4_identity(), Vector3{1, 2, 3}, Vector3{0, 0, 0}, 3, seed);
    ASSERT_EQ(system->live_count, 3u);

    BillboardRenderer renderer(default_allocator(), *visualiser.description);
    // No GPU objects are passed, so fill_vertices can be checked through the renderer's own vertex
    // bytes and batch while the context stays empty.
    renderer.init(*system, nullptr, nullptr, nullptr);
    RenderContext context(default_allocator());
    renderer.fill_vertices(context, *system, 0.5f, matrix4x4_identity());
    EXPECT_EQ(renderer.vertex_count(), 3u);
    EXPECT_EQ(renderer.batch.instance_count, 3u) << "one instance per vertex";
    EXPECT_EQ(context.items.size(), 0u) << "nothing is uploaded without GPU resources";
    // Reads the start of the first vertex as floats: 0 to 2 are the position, so index 2 is its z,
    // and index 3 is the size.
    f32 vertex[5];
    std::memcpy(vertex, renderer.vertices().data(), sizeof vertex);
    EXPECT_EQ(vertex[2], 3.5f) << "the position, spawned at the effect's point";
    EXPECT_EQ(vertex[3], 0.25f) << "then the size";
    renderer.release_gpu_resources(nullptr);
    // The system goes back to the allocator that created it, after the renderer initialised from
    // it has released its resources.
    ParticleSystem::destroy(default_allocator(), system);
}

}  // namespace
}  // namespace torven
