// The broadphase grid and the sort-and-sweep pair search: grid sizes, cell
// wrapping, the strict touch test, recycling of ids and cells, refusal of
// dead ids, and values that are not numbers.

#include "ai/broadphase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <utility>

#include "foundation/memory/memory.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

// Checks the broadphase grid against hand-worked layouts and then against a brute-force search,
// and does the same by hand for the pair search. Entries go in with a unit number and a position
// and come back out as ids, which later moves, removes and cell lookups take. Queries append their
// hits to an array that the test empties between questions and frees at the end. Comparing hits as
// a set of units ignores their order but would hide duplicates, so the hit count is checked beside
// it.
std::set<u32> units_of(const Array<BroadphaseEntry>& hits) {
    std::set<u32> units;
    for (const BroadphaseEntry& e : hits)
        units.insert(e.unit);
    return units;
}

TEST(Broadphase, GridSizeGrowsWithAPowerOfATenthOfTheCount) {
    // A size of 0 in a row is a marker, not an expected value: for the largest count the loop
    // merely asks for a grid of at least one cell.
    const std::pair<i32, i32> rows[] = {{5, 1}, {-40, 1}, {0, 1}, {100, 5}, {1000, 34}, {0x7FFFFFFF, 0}};
    for (auto [count, size] : rows) {
        Broadphase grid(default_allocator(), 0.5f, count);
        if (size)
            EXPECT_EQ(grid.grid_size(), size) << count;
        else
            EXPECT_GE(grid.grid_size(), 1) << count;
    }
}

TEST(Broadphase, AnEntryLivesInTheWrappedCellOfItsMinimumCorner) {
    Broadphase grid(default_allocator(), 1.0f, 1000);  // cell size 2
    // With radius 1 and cell size 2, -0.6 falls in cell -1, which must wrap to the last cell, 33.
    // Plain truncation toward zero would put it in cell 0 instead.
    EXPECT_EQ(grid.wrapped_cell(-0.1f - 0.5f), grid.grid_size() - 1);
    EXPECT_EQ(grid.wrapped_cell(0.5f), 0);
    // The grid has 34 cells a side for this count, so 69 lies in cell 34, one past the end, and
    // wraps back to 0.
    EXPECT_EQ(grid.wrapped_cell(2.0f * 34 + 1), 0);
    // None of these fits an integer cell, yet the result is used as an index, so it has to land
    // inside the grid whatever the input.
    for (f32 bad : {NAN, INFINITY, -INFINITY, 3e38f, -3e38f}) {
        const i32 cell = grid.wrapped_cell(bad);
        EXPECT_GE(cell, 0);
        EXPECT_LT(cell, grid.grid_size());
    }
}

TEST(Broadphase, OneCellGridFindsEveryTouchingEntryOnce) {
    Broadphase grid(default_allocator(), 0.5f, 5);
    ASSERT_EQ(grid.grid_size(), 1);
    // Centres lie at x = 0, 3, 6, 9, 12 and 15. The query at 4.5 reaches 1.2 + 0.5 = 1.7, which
    // takes in the entries at 3 and 6, both 1.5 away, and leaves out those at 0 and 9, 4.5 away.
    for (u32 i = 0; i < 6; ++i)
        grid.add(100 + i, Vector3{static_cast<f32>(i) * 3.0f, 0, 0}, 0.5f);
    Array<BroadphaseEntry> hits(default_allocator());
    grid.query(Vector3{4.5f, 0, 0}, 1.2f, hits);
    // In a one-cell grid every neighbouring cell wraps to the same one, so a query that visited it
    // repeatedly would report an entry twice. The set below could not show that.
    EXPECT_EQ(hits.size(), 2u);
    EXPECT_EQ(units_of(hits), (std::set<u32>{101, 102}));
    hits.free();
}

TEST(Broadphase, TouchIsStrict) {
    Broadphase grid(default_allocator(), 0.5f, 100);
    grid.add(7, Vector3{1, 0, 0}, 0.5f);
    Array<BroadphaseEntry> hits(default_allocator());
    // The entry sits at x = 1 with radius 0.5. From x = 0 with radius 0.5 the distance and the sum
    // of radii are both exactly 1, with no rounding, so the first two rows pin down equality as a
    // miss, while 0.50001 is just enough for a hit.
    struct Row {
        f32 x, radius;
        u32 count;
    } rows[] = {{0, 0.5f, 0} /* exactly touching */, {2, 0.5f, 0}, {0, 0.50001f, 1}, {0.1f, 0.5f, 1}, {-0.25f, 0.5f, 0}};
    for (const Row& row : rows) {
        hits.resize(0);
        grid.query(Vector3{row.x, 0, 0}, row.radius, hits);
        EXPECT_EQ(hits.size(), row.count) << row.x << " " << row.radius;
    }
    hits.free();
}

TEST(Broadphase, MovedEntriesAreFoundAtTheirNewPlaceAndQueriesAppend) {
    Broadphase grid(default_allocator(), 0.5f, 1000);
    const u32 a = grid.add(1, Vector3{0, 0, 0}, 0.5f);
    grid.add(2, Vector3{50, 50, 0}, 0.5f);
    ASSERT_TRUE(grid.move(a, Vector3{-20.3f, 11.7f, 0}));
    Array<BroadphaseEntry> hits(default_allocator());
    // A made-up hit already in the array shows that the query adds behind what is there instead of
    // overwriting it.
    hits.push_back(BroadphaseEntry{99, 0, 0, 0, 0});
    // The moved entry is about 0.42 away (0.3 on both x and y), well inside the summed radii of 1.
    grid.query(Vector3{-20, 12, 0}, 0.5f, hits);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].unit, 99u);
    EXPECT_EQ(hits[1].unit, 1u);
    EXPECT_FLOAT_EQ(hits[1].x, -20.3f);
    hits.resize(0);
    // The old place must be empty now; a move that left the entry listed in its former cell would
    // show up here.
    grid.query(Vector3{0, 0, 0}, 0.5f, hits);
    EXPECT_EQ(hits.size(), 0u);
    // A query far wider than the grid still finds everything, each once.
    hits.resize(0);
    grid.query(Vector3{0, 0, 0}, 1.0e6f, hits);
    EXPECT_EQ(units_of(hits), (std::set<u32>{1, 2}));
    EXPECT_EQ(hits.size(), 2u);
    hits.free();
}

TEST(Broadphase, RemovedIdsAndCellsAreReusedAndDeadIdsRefused) {
    Broadphase grid(default_allocator(), 0.5f, 1000);
    const u32 a = grid.add(1, Vector3{0.5f, 0.5f, 0}, 0.5f);
    const u32 b = grid.add(2, Vector3{30.5f, 30.5f, 0}, 0.5f);
    const u32 b_cell = grid.cell_of(b);
    EXPECT_EQ(grid.cell_count(), 2u);
    EXPECT_TRUE(grid.remove(b));
    EXPECT_FALSE(grid.remove(b)) << "a second remove is refused";
    EXPECT_FALSE(grid.move(b, Vector3{0, 0, 0}));
    EXPECT_FALSE(grid.remove(12345));
    // The position differs from b's on purpose: getting b's id and cell back proves that both come
    // from what the remove released, not from landing on the same spot.
    const u32 c = grid.add(3, Vector3{-40.5f, 10.5f, 0}, 0.5f);
    EXPECT_EQ(c, b) << "the freed id";
    EXPECT_EQ(grid.cell_of(c), b_cell) << "the freed cell";
    EXPECT_EQ(grid.cell_count(), 2u);
    // Two entries at one point share a cell but never an id.
    const u32 d = grid.add(4, Vector3{0.5f, 0.5f, 0}, 0.5f);
    EXPECT_NE(d, a);
    EXPECT_EQ(grid.cell_of(d), grid.cell_of(a));
}

// Random adds, moves and removes, on a grid that filters the cells it looks
// up and on one too large for the filter: every query finds exactly the
// entries that touch it (entries of radius half a cell are always reached).
TEST(Broadphase, QueriesFindExactlyTheTouchingEntriesThroughAddsMovesAndRemoves) {
    struct Entry {
        u32 unit;
        Vector3 at;
    };
    for (const i32 expected : {1000, Broadphase::max_expected_count}) {
        Broadphase grid(default_allocator(), 0.5f, expected);
        // The fixed seed makes a failing step repeatable.
        std::mt19937 random(static_cast<u32>(expected));
        std::uniform_real_distribution<f32> place(-30.0f, 30.0f), reach(0.2f, 2.5f);
        // A plain model of what the grid should hold. The ids it keeps are the grid's own, so it
        // also shows when an id still in use is handed out again.
        std::map<u32, Entry> live;  // by id
        u32 next_unit = 0;
        Array<BroadphaseEntry> hits(default_allocator());
        for (int step = 0; step < 3000; ++step) {
            const Vector3 p{place(random), place(random), 0.25f * place(random)};
            // Half the draws add, a quarter move and a quarter remove, so the population grows
            // over the run while freed ids keep being reused.
            const u32 op = random() % 4;
            if (op < 2 || live.empty()) {
                const u32 id = grid.add(next_unit, p, 0.5f);
                ASSERT_EQ(live.count(id), 0u);
                live[id] = Entry{next_unit++, p};
            } else {
                // Ids may have gaps after removes, so the pick counts along the map rather than
                // drawing an id.
                auto picked = std::next(live.begin(), static_cast<std::ptrdiff_t>(random() % live.size()));
                if (op == 2) {
                    ASSERT_TRUE(grid.move(picked->first, p));
                    picked->second.at = p;
                } else {
                    ASSERT_TRUE(grid.remove(picked->first));
                    live.erase(picked);
                }
            }
            const Vector3 q{place(random), place(random), 0.25f * place(random)};
            const f32 r = reach(random);
            hits.resize(0);
            grid.query(q, r, hits);
            std::set<u32> touching;
            for (const auto& [id, e] : live) {
                const f32 dx = e.at.x - q.x, dy = e.at.y - q.y, dz = e.at.z - q.z;
                // Every live entry is tested directly, without cells, and with the same strict
                // comparison that the touch test above requires.
                if (0.5f + r > std::sqrt(dx * dx + dy * dy + dz * dz))
                    touching.insert(e.unit);
            }
            ASSERT_EQ(units_of(hits), touching) << "step " << step << ", expected count " << expected;
            ASSERT_EQ(hits.size(), touching.size());
        }
        hits.free();
    }
}

TEST(Broadphase, ValuesThatAreNotNumbersStayHarmless) {
    Broadphase grid(default_allocator(), 0.5f, 100);
    const u32 a = grid.add(1, Vector3{NAN, INFINITY, 0}, NAN);
    grid.add(2, Vector3{1e38f, -1e38f, 0}, 0.5f);
    EXPECT_TRUE(grid.move(a, Vector3{-INFINITY, NAN, 0}));
    Array<BroadphaseEntry> hits(default_allocator());
    // A centre or radius that is NaN makes the distance comparison false, so even an infinite
    // radius finds nothing. Both queries append to one array, and the single size check covers the
    // two.
    grid.query(Vector3{NAN, 0, 0}, INFINITY, hits);
    grid.query(Vector3{0, 0, 0}, NAN, hits);
    EXPECT_EQ(hits.size(), 0u);
    // Bad coordinates must not cost the entry its id: it can still be moved and removed like any
    // other.
    EXPECT_TRUE(grid.remove(a));
    hits.free();
}

TEST(FindIntersectingPairs, SweepsOneAxisAndBoxTestsTheOthers) {
    // Points pair when they differ by less than 2 on every axis, twice the 1.0 passed in. The
    // first row is about 2.03 apart in a straight line and still pairs, so this is a box test and
    // not a sphere test. The row with -1.9 puts the second point first along the sweep.
    struct Row {
        Vector3 a, b;
        i32 axis;
        bool pair;
    } rows[] = {
        {{0, 0, 0}, {1.9f, 0.5f, 0.5f}, 0, true},
        {{0, 0, 0}, {2.0f, 0.5f, 0.5f}, 0, false},
        {{0, 0, 0}, {0.5f, 1.9f, 0}, 1, true},
        {{0, 0, 0}, {0.5f, 2.0f, 0}, 1, false},
        {{0, 0, 0}, {0.5f, 0.5f, 2.0f}, 0, false},
        {{0, 0, 0}, {0.5f, 0.5f, -1.9f}, 2, true},
        {{0, 0, 0}, {NAN, 0, 0}, 0, false},
        {{0, 0, 0}, {0, NAN, 0}, 0, false},
    };
    for (const Row& row : rows) {
        Array<Vector3> positions(default_allocator());
        positions.push_back(row.a);
        positions.push_back(row.b);
        Array<IntersectingPair> pairs(default_allocator());
        EXPECT_TRUE(find_intersecting_pairs(positions, 1.0f, row.axis, pairs));
        EXPECT_EQ(pairs.size(), row.pair ? 1u : 0u) << row.b.x << " " << row.b.y << " " << row.b.z;
        positions.free();
        pairs.free();
    }
}

TEST(FindIntersectingPairs, SmallerKeyFirstAndTheSetDoesNotDependOnTheAxis) {
    Array<Vector3> positions(default_allocator());
    // Points 0, 1 and 3 lie within 2 of one another on all axes. Point 4 has a usable y but no x,
    // and point 5 is close in y but 7 away in x, so a sweep along y meets both and must reject
    // them by x.
    for (const Vector3& p : {Vector3{5, 0.2f, 0}, Vector3{4, 0, 0}, Vector3{100, 100, 0}, Vector3{4.5f, 1.0f, 0},
                             Vector3{NAN, 4, 0}, Vector3{-3, 0.5f, 0}})
        positions.push_back(p);
    std::set<std::pair<u32, u32>> sets[3];
    for (i32 axis = 0; axis < 3; ++axis) {
        Array<IntersectingPair> pairs(default_allocator());
        find_intersecting_pairs(positions, 1.0f, axis, pairs);
        for (const IntersectingPair& p : pairs)
            sets[axis].insert({std::min(p.first, p.second), std::max(p.first, p.second)});
        if (axis == 0) {
            for (const IntersectingPair& p : pairs)
                EXPECT_LE(positions[p.first].x, positions[p.second].x);
        }
        pairs.free();
    }
    const std::set<std::pair<u32, u32>> expected = {{0, 1}, {0, 3}, {1, 3}};
    for (const auto& s : sets)
        EXPECT_EQ(s, expected);
    positions.free();
}

TEST(FindIntersectingPairs, CoincidentPointsStopAtTheLimit) {
    Array<Vector3> positions(default_allocator());
    for (u32 i = 0; i < 100; ++i)
        positions.push_back(Vector3{1, 1, 1});
    Array<IntersectingPair> pairs(default_allocator());
    // A hundred equal points make 100 x 99 / 2 = 4950 pairs. At a limit of 1000 the search stops,
    // keeps the pairs it has and returns false to say that the list is incomplete.
    EXPECT_FALSE(find_intersecting_pairs(positions, 1.0f, 0, pairs, 1000));
    EXPECT_EQ(pairs.size(), 1000u);
    pairs.resize(0);
    EXPECT_TRUE(find_intersecting_pairs(positions, 1.0f, 0, pairs));
    EXPECT_EQ(pairs.size(), 4950u);
    positions.free();
    pairs.free();
}

}  // namespace
}  // namespace torven
