/*
 * Turns unit descriptions into resource bytes and loads those, to pin what the loader decodes and
 * what it refuses. The decode test reads back full_unit, and the truncation and garbage tests
 * damage its bytes; the malformed cases instead change one thing in a small valid unit before it
 * is written. A refused resource comes back as null, and an accepted one goes to
 * unload_unit_resource, with the render context if it was loaded with one.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "support/memory_environment.h"
#include "support/recording_render_device.h"
#include "unit_fixture.h"

namespace torven {
namespace {

using content::UnitSource;

UnitSource full_unit() {
    UnitSource unit = test::three_node_unit();
    // One bone on node 2, with a single bone set that names bone 0.
    unit.skins.push_back(content::UnitSkinSource{{content::identity_matrix()}, {2}, {{0}}});
    // Joins the mesh to the geometry and the skin by references into the resource's table; the
    // decode test expects them back as pointers to the same objects.
    unit.meshes.push_back(content::UnitMeshSource{0x66, 1, unit.table_geometry(0), unit.table_skin(0), 0});
    unit.node_references.push_back({7, 9});
    unit.cameras.push_back(content::UnitCameraSource{0x77, 1, 0.1f, 100, 1.2f, 0});
    unit.lights.push_back(content::UnitLightSource{0x88, 2, {0.5f, 0.25f, 1}, 1, 9, 2, 0.1f, 0.2f, 1, 1});
    content::UnitActorSource actor;
    actor.name_id = 0x99;
    // The two shapes cover both ways of giving a form: sizes with no cooked bytes, then four
    // cooked bytes with no sizes.
    actor.shapes.push_back(content::UnitShapeSource{1, 2, 3, content::identity_matrix(), {}, {1, 2, 3}});
    actor.shapes.push_back(content::UnitShapeSource{3, 2, 3, content::identity_matrix(), {1, 2, 3, 4}, {}});
    unit.actors.push_back(actor);
    content::UnitJointSource joint;
    joint.name_id = 0xAA;
    joint.words[0] = 0x99;
    joint.words[29] = 1;
    joint.kind_words = {1, 2, 3, 4, 5, 6, 7};
    unit.joints.push_back(joint);
    unit.movers.push_back({1, 2, 3, 4, 5, 6, 7});
    unit.string_pairs.push_back(content::UnitStringPairSource{1, "key", "value"});
    unit.state_machine = "machines/walk";
    unit.visibility_groups.push_back(content::UnitIndexGroupSource{5, {0, 1}});
    unit.data_block = content::script_data_block({{3, 2, 1.5f, false, ""}, {4, 3, 0, false, "text"}});
    content::UnitLodSource lod;
    lod.steps.push_back(content::UnitLodStepSource{{1, 2}, {0}});
    unit.lods.push_back(lod);
    return unit;
}

TEST(UnitResource, FixtureDecodesWithReferencesStringsAndGeometryCreations) {
    test::RecordingRenderDevice device;
    RenderResourceContext* context = device.new_resource_context();
    UnitResource* unit = test::load_unit(content::write_unit_resource(full_unit()), context);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->name, Id64(0x1234u));
    EXPECT_EQ(unit->scene_graph.node_count, 3u);
    EXPECT_EQ(unit->scene_graph.parents[2], 1);
    ASSERT_EQ(unit->meshes.size(), 2u);
    EXPECT_EQ(unit->meshes[0]->geometry, unit->geometries[0]);
    EXPECT_EQ(unit->meshes[0]->skin, nullptr);
    EXPECT_EQ(unit->meshes[1]->skin, unit->skins[0]);
    EXPECT_STREQ(unit->geometries[0]->material_names[0].data(), "default");
    EXPECT_STREQ(unit->state_machine.data(), "machines/walk");
    EXPECT_STREQ(unit->string_pairs[0].second.data(), "value");
    EXPECT_EQ(unit->node_references[0]->third, 9u);
    EXPECT_EQ(unit->node_references[0]->graph, nullptr);
    const UnitLight& light = *unit->lights[0];
    EXPECT_FLOAT_EQ(light.colour[1], 0.25f);
    EXPECT_EQ(light.type, 1u);
    EXPECT_EQ(light.render_handle, 0xFFFFFFFFu);
    EXPECT_EQ(unit->actors[0]->shapes[1].cooked.size(), 4u);
    EXPECT_FLOAT_EQ(unit->actors[0]->shapes[0].size[2], 3.0f);
    EXPECT_EQ(unit->joints[0].kind_word_count, 7u);
    EXPECT_EQ(unit->joints[0].kind_words[6], 7u);
    EXPECT_EQ(unit->movers.size(), 1u);
    EXPECT_EQ(unit->lods[0]->steps[0].meshes[0], 0u);
    const UnitGeometry& g = *unit->geometries[0];
    // The low parts run 0, 1, 2 over index buffer, vertex declaration and vertex buffer, while the
    // top byte differs by kind, so these values pin the order of creation as well.
    EXPECT_EQ(g.resources.index_buffer.handle, 0x06000000u);
    EXPECT_EQ(g.resources.vertex_declaration.handle, 0x08000001u);
    EXPECT_EQ(g.resources.vertex_buffer.handle, 0x05000002u);
    EXPECT_EQ(g.resources.vertex_declaration.element_count, 1u);
    // The releases go into the context that holds the creations. It is executed after that and
    // freed last, so one run gives all six commands.
    unload_unit_resource(unit, default_allocator(), context);
    device.execute_resource_contexts(1, &context);
    device.free_resource_context(context);
    ASSERT_EQ(device.resource_commands.size(), 6u) << "three creations, three releases";
}

TEST(UnitResource, InMemoryDefaults) {
    const UnitLight light;
    EXPECT_FLOAT_EQ(light.colour[0], 1.0f);
    EXPECT_FLOAT_EQ(light.falloff_end, 8.0f);
    EXPECT_FLOAT_EQ(light.spot_angle_end, 3.1415f);
    const UnitJoint joint;
    EXPECT_EQ(joint.enabled, 1u);
    // The words are stored raw, so their bytes are copied to read them as floats. A direction
    // takes three words, x first: words[2] is an x, and words[13] is the z of words 11 to 13.
    f32 words[30];
    std::memcpy(words, joint.words, sizeof words);
    EXPECT_EQ(words[2], 1.0f) << "side A's first direction is x";
    EXPECT_EQ(words[13], 1.0f) << "side B's second direction is z";
    EXPECT_EQ(words[26], 3.4028235e38f);
    EXPECT_EQ(joint.kind(), 0u);
}

TEST(UnitResource, EveryTruncationIsRefused) {
    const std::vector<std::uint8_t> bytes = content::write_unit_resource(full_unit());
    // Steps of 7 still cut at every offset within a 4-byte word: 0, 7, 14 and 21 leave remainders
    // 0, 3, 2 and 1. The first cut is empty, and n stays below the full size, so the whole
    // resource is never tried.
    for (size_t n = 0; n < bytes.size(); n += 7) {
        std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
        EXPECT_EQ(test::load_unit(cut), nullptr) << n << " of " << bytes.size() << " bytes";
    }
}

TEST(UnitResource, GarbageIsRefusedOrReadSafely) {
    const std::vector<std::uint8_t> good = content::write_unit_resource(full_unit());
    u32 state = 12345;
    // A linear congruential generator with a fixed start, so a failing round comes back the same
    // on the next run. Data bytes use the top 8 bits, as the low bits of such a generator repeat
    // after short periods.
    const auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (int round = 0; round < 300; ++round) {
        std::vector<std::uint8_t> bytes = good;
        for (int flips = 0; flips < 4; ++flips)
            bytes[next() % bytes.size()] = static_cast<std::uint8_t>(next() >> 24);
        // Four changed bytes may still leave a readable unit, so either outcome is allowed here;
        // unload gets null when the load was refused.
        unload_unit_resource(test::load_unit(bytes), default_allocator(), nullptr);
        std::vector<std::uint8_t> noise(next() % 600);
        for (std::uint8_t& b : noise)
            b = static_cast<std::uint8_t>(next() >> 24);
        EXPECT_EQ(test::load_unit(noise), nullptr);
    }
}

TEST(UnitResource, MalformedRecordsAreRefused) {
    struct Case {
        const char* name;
        void (*change)(UnitSource&);
    };
    // Several cases sit just past a limit: node 3 of three nodes, mesh 1 of one mesh, actor 0 of
    // none, 505 nodes. Skin reference 1 is the geometry, so it exists but is of the wrong kind.
    const Case cases[] = {
        {"forward reference", [](UnitSource& u) { u.meshes[0].geometry_reference = 5; }},
        {"reference to another kind", [](UnitSource& u) { u.meshes[0].skin_reference = 1; }},
        {"mesh node past the graph", [](UnitSource& u) { u.meshes[0].node = 3; }},
        {"parent after child", [](UnitSource& u) { u.nodes[1].parent = 2; }},
        {"too many channels", [](UnitSource& u) { u.geometries[0].channels.resize(17); }},
        {"vertex data short", [](UnitSource& u) { u.geometries[0].vertex_count = 4; }},
        {"batch past the indices", [](UnitSource& u) { u.geometries[0].batches[0].primitive_count = 2; }},
        {"data block too short", [](UnitSource& u) { u.data_block.resize(4); }},
        {"unsorted visibility groups", [](UnitSource& u) {
             u.visibility_groups = {{5, {0}}, {4, {0}}};
         }},
        {"visibility group mesh past the list", [](UnitSource& u) { u.visibility_groups = {{5, {1}}}; }},
        {"ignored pair past the actors", [](UnitSource& u) { u.ignored_actor_pairs.push_back({0, 0}); }},
        {"more than 504 nodes", [](UnitSource& u) { u.nodes.resize(505); }},
    };
    for (const Case& c : cases) {
        // A fresh unit for each case, so that its one change is the only fault.
        UnitSource unit = test::three_node_unit();
        c.change(unit);
        EXPECT_EQ(test::load_unit(content::write_unit_resource(unit)), nullptr) << c.name;
    }
    UnitSource biggest = test::three_node_unit();
    // With one dirty bit per node, 504 nodes fill 63 bytes; one node more is refused above.
    biggest.nodes.resize(504);
    UnitResource* ok = test::load_unit(content::write_unit_resource(biggest));
    EXPECT_NE(ok, nullptr) << "504 nodes fit the dirty set";
    unload_unit_resource(ok, default_allocator(), nullptr);
}

}  // namespace
}  // namespace torven
