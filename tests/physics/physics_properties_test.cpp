/*
 * Feeds hand-built and writer-built byte streams to the physics properties loader and checks the
 * lookups, the current set and the refusals. A stream is a version word followed by materials,
 * shape templates, actor templates and collision filters, each table led by its row count. Loaded
 * sets belong to the caller, who unloads them with the allocator used for loading. Several tests
 * end by checking that this allocator has nothing outstanding, which catches leaks from both good
 * and refused loads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "content/physics_properties_writer.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/trace_allocator.h"
#include "physics/physics_properties.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

// Writes a properties stream: version, then the four tables.
struct PropertiesBytes {
    std::vector<u8> bytes;
    void word(u32 v) { append(&v, 4); }
    void real(f32 v) { append(&v, 4); }
    void mask(u64 v) { append(&v, 8); }
    // Copies the value's bytes in the machine's own order with no padding, so fields follow each
    // other directly even where a u64 comes after an odd number of words.
    void append(const void* p, size_t n) {
        const u8* b = static_cast<const u8*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    void materials(std::initializer_list<u32> ids, f32 density = 2.0f) {
        word(static_cast<u32>(ids.size()));
        for (u32 id : ids) {
            word(id);
            // A row takes 28 bytes: the id, four floats and two zero words. Density is a parameter
            // so that a test can plant a NaN.
            real(0.3f), real(0.4f), real(0.5f), real(density), word(0), word(0);
        }
    }
    void shape_templates(std::initializer_list<u32> ids) {
        word(static_cast<u32>(ids.size()));
        // The first mask has a bit in each 32-bit half, so a load that dropped the upper half
        // would be noticed.
        for (u32 id : ids)
            word(id), word(0x40), mask(0x0100000001ull), mask(2);
    }
    void actor_templates(std::initializer_list<u32> ids, f32 mass = 3.0f, f32 damping = 0.1f) {
        word(static_cast<u32>(ids.size()));
        for (u32 id : ids) {
            // Rows are 36 bytes. Mass and the first damping value can be set from outside for the
            // refusal cases.
            word(id), word(1), real(mass), real(0.1f);
            real(0), real(0), real(0), real(damping), real(0.2f);
        }
    }
    void filters(std::initializer_list<u32> ids) {
        // An empty list still writes its zero count, because the table has to be present in the
        // stream.
        word(static_cast<u32>(ids.size()));
        for (u32 id : ids)
            word(id), mask(5), mask(6);
    }
};

PropertiesBytes three_rows() {
    PropertiesBytes p;
    p.word(9);
    // Ids must rise as unsigned numbers. Read as signed, 0x80000000 would be negative and belong
    // first. The whole stream is 200 bytes: 4 for the version, then tables of 88, 28, 76 and 4.
    p.materials({3, 7, 0x80000000u});
    p.shape_templates({7});
    p.actor_templates({1, 2});
    p.filters({});
    return p;
}

TEST(PhysicsProperties, LookupsBinarySearchUnsignedIdsAndMissingIdsGiveDefaults) {
    TraceAllocator allocator("physics_properties_test", default_allocator());
    PropertiesBytes p = three_rows();
    PhysicsProperties* properties = load_physics_properties(p.bytes.data(), p.bytes.size(), allocator);
    ASSERT_NE(properties, nullptr);
    EXPECT_EQ(properties->find_material(7).density, 2.0f);
    // Comparing addresses shows that a lookup returns a reference into the table, so it must not
    // be used after the set is unloaded.
    EXPECT_EQ(&properties->find_material(7), &properties->materials[1].values);
    EXPECT_EQ(&properties->find_material(0x80000000u), &properties->materials[2].values);
    // Id 5 falls between rows 3 and 7, while id 9 below lies past the last actor template; both
    // must end in defaults and not in a neighbouring row.
    EXPECT_EQ(properties->find_material(5).density, 1.0f) << "a missing id gives the default row";
    EXPECT_EQ(properties->find_shape_template(7).flags, 0x40u);
    EXPECT_EQ(properties->find_shape_template(7).filter.first, 0x0100000001ull);
    EXPECT_EQ(properties->find_shape_template(7).filter.second, 2u);
    EXPECT_EQ(properties->find_actor_template(2).mass, 3.0f);
    EXPECT_EQ(properties->find_actor_template(2).angular_damping, 0.2f);
    EXPECT_EQ(properties->find_actor_template(9).linear_damping, 0.01f);
    EXPECT_EQ(properties->find_collision_filter(1).first, 0u) << "an empty table finds nothing";
    unload_physics_properties(properties, allocator);
    EXPECT_EQ(allocator.total_allocated(), 0u);
}

TEST(PhysicsProperties, WrittenContentLoadsWithItsRowsSorted) {
    TraceAllocator allocator("physics_properties_test", default_allocator());
    content::PhysicsPropertiesSource source;
    source.materials.push_back({9, {0.1f, 0.6f, 0.3f, 2.5f}});
    // The rows go in as 9, 0xFFFFFFF0, 3 and must come out as 3, 9, 0xFFFFFFF0. The loader refuses
    // unsorted tables, so the writer has to sort them.
    source.materials.push_back({0xFFFFFFF0u});
    source.materials.push_back({3});
    source.shape_templates.push_back({4, 0x40, {1, 2}});
    source.actor_templates.push_back({5, 3, {7, 0.2f, 1, 2, 3, 0.1f, 0.2f}});
    source.filters.push_back({6, {0xFF00000000ull, 3}});
    const std::vector<std::uint8_t> bytes = content::write_physics_properties(source);
    PhysicsProperties* p = load_physics_properties(bytes.data(), bytes.size(), allocator);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->materials[0].id, 3u);
    EXPECT_EQ(p->materials[2].id, 0xFFFFFFF0u);
    EXPECT_EQ(p->find_material(9).static_friction, 0.6f);
    EXPECT_EQ(p->find_shape_template(4).filter.second, 2u);
    EXPECT_EQ(p->find_actor_template(5).inertia[2], 3.0f);
    EXPECT_EQ(p->find_collision_filter(6).first, 0xFF00000000ull);
    unload_physics_properties(p, allocator);
}

TEST(PhysicsProperties, BringingInReplacesTheCurrentSetAndBringingOutClearsIt) {
    TraceAllocator allocator("physics_properties_test", default_allocator());
    PropertiesBytes p = three_rows();
    PhysicsProperties* a = load_physics_properties(p.bytes.data(), p.bytes.size(), allocator);
    PhysicsProperties* b = load_physics_properties(p.bytes.data(), p.bytes.size(), allocator);
    bring_in_physics_properties(a);
    // Replacing the current set doesn't free the old one, so both are unloaded below, after
    // bringing out has cleared the current pointer.
    bring_in_physics_properties(b);
    EXPECT_EQ(current_physics_properties(), b);
    bring_out_physics_properties();
    EXPECT_EQ(current_physics_properties(), nullptr);
    unload_physics_properties(a, allocator);
    unload_physics_properties(b, allocator);
}

TEST(PhysicsProperties, MalformedStreamsAreRefused) {
    TraceAllocator allocator("physics_properties_test", default_allocator());
    struct Case {
        const char* what;
        PropertiesBytes bytes;
    };
    std::vector<Case> cases;
    auto make = [&](const char* what, auto fill) {
        PropertiesBytes p;
        p.word(9);
        fill(p);
        cases.push_back({what, p});
    };
    // Each case up to the truncated one writes all four tables, so the single planted fault is
    // what causes the refusal.
    make("unsorted", [](PropertiesBytes& p) { p.materials({7, 3}); p.shape_templates({}); p.actor_templates({}); p.filters({}); });
    // Equal neighbours count as unsorted too: ids must rise strictly, or a lookup could land on
    // either row.
    make("repeated", [](PropertiesBytes& p) { p.materials({}); p.shape_templates({4, 4}); p.actor_templates({}); p.filters({}); });
    make("nan density", [](PropertiesBytes& p) { p.materials({1}, NAN); p.shape_templates({}); p.actor_templates({}); p.filters({}); });
    make("negative mass", [](PropertiesBytes& p) { p.materials({}); p.shape_templates({}); p.actor_templates({1}, -1.0f); p.filters({}); });
    make("infinite damping", [](PropertiesBytes& p) { p.materials({}); p.shape_templates({}); p.actor_templates({1}, 1.0f, INFINITY); p.filters({}); });
    // Two rows make 64 bytes with the version and count; cutting 3 ends the stream inside the last
    // row.
    make("truncated", [](PropertiesBytes& p) { p.materials({1, 2}); p.bytes.resize(p.bytes.size() - 3); });
    // The stream ends right after the count, so it promises rows for which there are no bytes.
    make("huge count", [](PropertiesBytes& p) { p.word(0xFFFFFFFFu); });
    for (Case& c : cases)
        EXPECT_EQ(load_physics_properties(c.bytes.bytes.data(), c.bytes.bytes.size(), allocator), nullptr) << c.what;
    EXPECT_EQ(load_physics_properties(nullptr, 0, allocator), nullptr);
    EXPECT_EQ(allocator.total_allocated(), 0u);
}

}  // namespace
}  // namespace torven
