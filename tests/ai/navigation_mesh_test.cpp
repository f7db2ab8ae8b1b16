// Walks over a level's two-polygon navigation mesh, and the meshes that are
// refused because a walk could not trust them.

#include "ai/navigation_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "foundation/memory/memory.h"
#include "navigation_level.h"
#include "support/memory_environment.h"
#include "world/level_resource.h"

namespace torven {
namespace {

// Holds one level at a time. load() overwrites level without releasing what it held, so a test
// that loads again must first bring the old level out, unload it and null the pointer.
class NavigationMeshTest : public ::testing::Test {
protected:
    // The level of source brought in (null when the blob was refused).
    LevelResource* load(const content::LevelSource& source, const std::function<void(std::vector<u8>&)>& patch = {}) {
        // The patch runs on the written bytes before they are parsed, so a test can forge values
        // that write_level would not produce from a LevelSource. An empty function tests false and
        // is skipped.
        blob = content::write_level(source);
        if (patch)
            patch(blob);
        level = load_level_resource(blob.data(), static_cast<u32>(blob.size()), default_allocator(), nullptr);
        if (level)
            bring_in_level_resource(level);
        return level;
    }
    // Undoes load() in reverse: out of use first, then unloaded. Members are destroyed after this
    // body, so blob still exists while the level is torn down.
    ~NavigationMeshTest() override {
        if (level) {
            bring_out_level_resource(level);
            unload_level_resource(level, default_allocator(), nullptr);
        }
    }
    std::vector<u8> blob;
    LevelResource* level = nullptr;
};

TEST_F(NavigationMeshTest, FindPolygonWalksTheBoxes) {
    ASSERT_TRUE(load(test::two_polygon_level()));
    NavigationMesh mesh;
    ASSERT_TRUE(make_navigation_mesh(*level, mesh));
    EXPECT_EQ(mesh.count, 2u);
    EXPECT_EQ(mesh.box_count, 2u);
    // (1.5, 0.5) lies in both boxes and ends at box 1's leaf. (0.5, 0.5) misses box 1 and (5, 5)
    // misses box 0, so both fall back to polygon 0. x = 1.0 sits exactly on box 1's lower bound
    // and still gives 0: that bound does not count as inside.
    struct Row {
        Vector3 p;
        i32 polygon;
    } rows[] = {{{1.5f, 0.5f, 0.5f}, 1}, {{0.5f, 0.5f, 0}, 0}, {{5, 5, 0}, 0}, {{1.0f, 0.5f, 0}, 0}};
    for (const Row& row : rows)
        EXPECT_EQ(mesh.find_polygon(row.p), row.polygon) << row.p.x << " " << row.p.y;
}

TEST_F(NavigationMeshTest, MoveOnStepsIntoTheNeighbourAndOntoItsPlane) {
    ASSERT_TRUE(load(test::two_polygon_level()));
    NavigationMesh mesh;
    ASSERT_TRUE(make_navigation_mesh(*level, mesh));
    // Polygon 0 ends at x = 1, so x = 1.2 is 0.2 outside. The second point is 3 above the square
    // and still gives 0: height plays no part.
    EXPECT_FLOAT_EQ(mesh.distance_outside({1.2f, 0.5f, 0}, 0), 0.2f);
    EXPECT_FLOAT_EQ(mesh.distance_outside({0.5f, 0.5f, 3}, 0), 0.0f);

    Vector3 p{1.2f, 0.5f, 0};
    i32 polygon = 0;
    const Vector3 normal = mesh.move_on(p, polygon);
    EXPECT_EQ(polygon, 1);
    EXPECT_NEAR(p.z, p.x - 1.0f, 1e-5f) << "on polygon 1's plane";
    EXPECT_NEAR(normal.x, -std::sqrt(0.5f), 1e-5f);
    EXPECT_NEAR(normal.z, std::sqrt(0.5f), 1e-5f);

    // Just outside the far edge, with no neighbour nearer: the walk stays on
    // its polygon and clamps onto the edge.
    Vector3 q{-0.05f, 0.5f, 0};
    // Set back because the walk above changed polygon to 1; move_on takes the index as its
    // starting point and writes the result into it.
    polygon = 0;
    mesh.move_on(q, polygon);
    EXPECT_EQ(polygon, 0);
    EXPECT_FLOAT_EQ(q.x, 0.0f);

    // A polygon index that names nothing is found again from the boxes.
    Vector3 r{1.5f, 0.5f, 0};
    polygon = 99;
    mesh.move_on(r, polygon);
    EXPECT_EQ(polygon, 1);
}

TEST_F(NavigationMeshTest, ALevelWithoutMeshGivesAnEmptyOne) {
    ASSERT_TRUE(load(content::LevelSource{}));
    // Filled with sevens so that a count of 0 proves the mesh was written. The return is true: a
    // level without a mesh is no failure.
    NavigationMesh mesh{7, 7, 7, nullptr, nullptr, nullptr};
    EXPECT_TRUE(make_navigation_mesh(*level, mesh));
    EXPECT_EQ(mesh.count, 0u);
}

// Each row breaks one rule; the mesh is refused and left untouched.
TEST_F(NavigationMeshTest, UntrustworthyMeshesAreRefused) {
    const std::uint16_t none = 0xFFFF;
    struct Row {
        const char* what;
        std::function<void(content::LevelSource&)> change;
    } rows[] = {
        {"backward box link", [](content::LevelSource& l) { l.navigation.boxes[1].link = -1; }},
        {"self box link", [](content::LevelSource& l) { l.navigation.boxes[0].link = 0 - 0; l.navigation.boxes[1].link = -1; }},
        {"leaf names a missing polygon", [](content::LevelSource& l) { l.navigation.boxes[1].link = 7; }},
        {"vertex out of range", [](content::LevelSource& l) { l.navigation.polygons[0][2] = 9; }},
        {"neighbour out of range", [](content::LevelSource& l) { l.navigation.polygons[1][6] = 5; }},
        {"two vertices", [](content::LevelSource& l) { l.navigation.polygons[0][2] = none; }},
        {"no normal", [](content::LevelSource& l) { l.navigation.polygons[0][2] = 1; }},
    };
    for (const Row& row : rows) {
        content::LevelSource source = test::two_polygon_level();
        row.change(source);
        LevelResource* loaded = load(source);
        // The loader accepts these levels; the refusal has to come from make_navigation_mesh,
        // which checks the mesh's contents.
        ASSERT_TRUE(loaded) << row.what;
        NavigationMesh mesh{};
        EXPECT_FALSE(make_navigation_mesh(*loaded, mesh)) << row.what;
        EXPECT_EQ(mesh.count, 0u) << row.what;
        // level and loaded are the same pointer. It is released here because the next load() would
        // overwrite it, and nulled so that the destructor does not release it twice.
        bring_out_level_resource(level);
        unload_level_resource(level, default_allocator(), nullptr);
        level = nullptr;
    }
}

TEST_F(NavigationMeshTest, BoxesPastTheBlobAreRefused) {
    // The word at byte 48 gives the block's offset in the blob, and the box count sits 8 bytes
    // into that block. 100000 boxes reach far past the blob's end, yet the loader still accepts
    // it, so the range check belongs to make_navigation_mesh.
    ASSERT_TRUE(load(test::two_polygon_level(), [](std::vector<u8>& b) {
        u32 block;
        std::memcpy(&block, b.data() + 48, 4);
        const u32 boxes = 100000;
        std::memcpy(b.data() + block + 8, &boxes, 4);
    }));
    NavigationMesh mesh{};
    EXPECT_FALSE(make_navigation_mesh(*level, mesh));
}

}  // namespace
}  // namespace torven
