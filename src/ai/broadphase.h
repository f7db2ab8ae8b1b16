#pragma once
// Two proximity tools for scripts, independent of flocks and of physics.
//
// Broadphase: a hashed 2D grid of spheres that a script fills with units at
// positions and radii of its choosing, moves and removes by id, and queries
// for the spheres that touch a sphere. It never looks at the units: an entry
// holds the unit's handle (unit_handle_table()), so a result names a unit
// that may since have died, and the reader resolves it. The grid wraps: cell
// coordinates are taken modulo grid_size, so the plane folds onto
// grid_size x grid_size cells and only occupied cells cost memory.
//
// find_intersecting_pairs: one sort-and-sweep over positions listing the
// pairs closer than twice a radius on all three axes.
//
// Bad values never reach undefined behaviour: a coordinate that is not a
// number or lies beyond the grid's reach is clamped to a cell, ids that are
// not live are refused (logged), and sort keys that are not numbers sort
// after every number. Main thread only (script calls).
//
//   Broadphase grid(allocator, 0.5f, 100);
//   u32 id = grid.add(unit_handle, {1, 2, 0}, 0.5f);  grid.query(p, 1.0f, hits);

#include "foundation/containers/hash_map.h"
#include "foundation/core/array.h"
#include "foundation/core/types.h"
#include "foundation/math/math_types.h"

namespace torven {

struct BroadphaseEntry {
    u32 unit;  // the unit's handle; never resolved here
    f32 x, y, z;
    f32 radius;
};
static_assert(sizeof(BroadphaseEntry) == 20 && alignof(BroadphaseEntry) == 4);

// A cell key {cx, cy}, hashed as its two words with murmur_hash_32, seed 0.
struct BroadphaseCellKey {
    i32 cx, cy;
    bool operator==(const BroadphaseCellKey& other) const { return cx == other.cx && cy == other.cy; }
};

template <>
struct KeyHash<BroadphaseCellKey> {
    u32 operator()(const BroadphaseCellKey& key) const { return murmur_hash_32(&key, sizeof key, 0); }
};

class Broadphase {
public:
    // cell_size = 2 x radius; grid_size = max(1, trunc(powf(count / 10, 0.77)))
    // with an integer division (100 gives 5, 1000 gives 34). A count below 10
    // gives one cell; counts above max_expected_count count as that.
    Broadphase(Allocator& allocator, f32 radius, i32 expected_count);

    static constexpr i32 max_expected_count = 10000000;
    static constexpr i64 max_filtered_cells = i64(1) << 24;

    // Stores {unit, position, radius} under the last freed id, else a new one,
    // in the cell of its minimum corner (made, or reused from the freed
    // cells, when missing).
    u32 add(u32 unit, const Vector3& position, f32 radius);
    // Stores the new position; the id changes cell when its minimum corner
    // does (the old cell stays allocated). False (logged) for an id that is
    // not live.
    bool move(u32 id, const Vector3& position);
    // Takes the id out of its cell (an emptied cell is freed) and frees the
    // id. False (logged) for an id that is not live, a second remove included.
    bool remove(u32 id);
    // Appends (output is not cleared) a copy of every entry with
    // entry radius + radius > the 3D distance to position: surfaces that
    // touch exactly are not reported.
    void query(const Vector3& position, f32 radius, Array<BroadphaseEntry>& output) const;

    bool is_live(u32 id) const { return id < live_.size() && live_[id] != 0; }
    f32 cell_size() const { return cell_size_; }
    i32 grid_size() const { return grid_size_; }
    u32 cell_count() const { return cells_.size(); }
    // The wrapped cell (0 .. grid_size - 1 each) of a minimum corner coordinate.
    i32 wrapped_cell(f32 coordinate) const;
    // The cell index holding id (its minimum corner's cell); for tests.
    u32 cell_of(u32 id) const;

private:
    i64 unwrapped_cell(f32 coordinate) const;
    BroadphaseCellKey key_of(f32 x, f32 y, f32 radius) const;
    u32 find_or_make_cell(const BroadphaseCellKey& key);
    void set_occupied(const BroadphaseCellKey& key, bool occupied);
    bool may_be_occupied(i32 cx, i32 cy) const;
    void append_cell_hits(u32 cell, const Vector3& position, f32 radius, Array<BroadphaseEntry>& output) const;

    f32 cell_size_;
    i32 grid_size_;
    Array<BroadphaseEntry> entries_;
    Array<u32> free_ids_;
    Array<Array<u32>> cells_;
    Array<u32> free_cells_;
    HashMap<BroadphaseCellKey, u32> cell_map_;
    Array<u8> live_;  // 1 while the id is held by an entry
    // One bit per wrapped cell (cy x grid_size + cx), set while cell_map
    // holds the cell, so that a query looks up only cells that may be there;
    // empty (every cell may be) when the grid has more than
    // max_filtered_cells cells.
    Array<u64> occupied_;
};

struct IntersectingPair {
    u32 first, second;
};

// With a = axis (0 to 2), b = a + 1 and c = a + 2 (mod 3) and w = 2 x radius:
// sorts the positions on a and, for each, walks the later ones while their
// key is less than w ahead, appending (smaller key's index, other index) for
// each within -w < delta < w on b and c. At most max_pairs pairs are
// appended; returns false when more were found (the rest are dropped).
bool find_intersecting_pairs(const Array<Vector3>& positions, f32 radius, i32 axis, Array<IntersectingPair>& pairs,
                             u32 max_pairs = 0xFFFFFFFFu);

}  // namespace torven
