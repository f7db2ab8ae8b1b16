#include "ai/broadphase.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "foundation/core/log.h"
#include "foundation/memory/temp_allocator.h"

namespace torven {

namespace {

// Cell coordinates beyond this are clamped: far enough that no real level
// reaches it, small enough that spans and sums of them never overflow.
constexpr f64 max_cell_coordinate = 1.0e12;

i32 grid_size_for(i32 expected_count) {
    const i32 count = std::clamp(expected_count, 0, Broadphase::max_expected_count);
    const i32 tenth = count / 10;
    if (tenth <= 0)
        return 1;
    const f32 size = std::trunc(powf(static_cast<f32>(tenth), 0.77f));
    return std::max(1, static_cast<i32>(size));
}

i64 wrap(i64 c, i32 grid_size) {
    const i64 m = c % grid_size;
    return m < 0 ? m + grid_size : m;
}

// What a new broadphase takes room for at once, at most: a larger one grows
// as it fills, so that a large expected count costs no memory up front.
constexpr i32 max_reserved_entries = 1 << 16;

// Home slots for the cell map: room for the cells that expected_count
// entries can fill (at most one per entry and one per grid cell) without a
// rebuild while they are added; the map's own minimum for none.
u32 initial_cell_slots(i32 expected_count, i32 grid_size) {
    const i64 entries = std::clamp(expected_count, 0, max_reserved_entries);
    const i64 cells = std::min(entries, i64(grid_size) * grid_size);
    return static_cast<u32>(std::max<i64>(2 * cells + 1, 19));
}

}  // namespace

Broadphase::Broadphase(Allocator& allocator, f32 radius, i32 expected_count)
    : cell_size_(2.0f * radius),
      grid_size_(grid_size_for(expected_count)),
      entries_(allocator),
      free_ids_(allocator),
      cells_(allocator),
      free_cells_(allocator),
      cell_map_(initial_cell_slots(expected_count, grid_size_),
                HashMap<BroadphaseCellKey, u32>::overflow_count_for(initial_cell_slots(expected_count, grid_size_)),
                allocator),
      live_(allocator),
      occupied_(allocator) {
    // The arrays take the expected entries and cells at once rather than
    // growing (and copying) while they are added.
    const u32 expected = static_cast<u32>(std::clamp(expected_count, 0, max_reserved_entries));
    entries_.reserve(expected);
    live_.reserve(expected);
    cells_.reserve((initial_cell_slots(expected_count, grid_size_) - 1) / 2);
    const i64 cells = i64(grid_size_) * grid_size_;
    if (cells <= max_filtered_cells) {
        occupied_.resize(static_cast<u32>((cells + 63) / 64));
        for (u64& word : occupied_)
            word = 0;
    }
}

void Broadphase::set_occupied(const BroadphaseCellKey& key, bool occupied) {
    if (occupied_.empty())
        return;
    const u64 bit = u64(key.cy) * u64(grid_size_) + u64(key.cx);
    u64& word = occupied_[static_cast<u32>(bit >> 6)];
    word = occupied ? word | (u64(1) << (bit & 63)) : word & ~(u64(1) << (bit & 63));
}

bool Broadphase::may_be_occupied(i32 cx, i32 cy) const {
    if (occupied_.empty())
        return true;
    const u64 bit = u64(cy) * u64(grid_size_) + u64(cx);
    return (occupied_[static_cast<u32>(bit >> 6)] >> (bit & 63)) & 1;
}

// floor(coordinate / cell_size) in 64 bits; a value that is not a number
// gives cell 0 and one out of reach the clamp, so the conversion is defined.
i64 Broadphase::unwrapped_cell(f32 coordinate) const {
    const f64 c = std::floor(static_cast<f64>(coordinate / cell_size_));
    if (std::isnan(c))
        return 0;
    return static_cast<i64>(std::clamp(c, -max_cell_coordinate, max_cell_coordinate));
}

i32 Broadphase::wrapped_cell(f32 coordinate) const {
    return static_cast<i32>(wrap(unwrapped_cell(coordinate), grid_size_));
}

BroadphaseCellKey Broadphase::key_of(f32 x, f32 y, f32 radius) const {
    return BroadphaseCellKey{wrapped_cell(x - radius), wrapped_cell(y - radius)};
}

u32 Broadphase::find_or_make_cell(const BroadphaseCellKey& key) {
    if (const u32* cell = cell_map_.lookup(key))
        return *cell;
    u32 cell;
    if (free_cells_.size() > 0) {
        cell = free_cells_.back();
        free_cells_.pop_back();
    } else {
        cell = cells_.size();
        cells_.resize(cell + 1);
    }
    cell_map_[key] = cell;
    set_occupied(key, true);
    return cell;
}

u32 Broadphase::add(u32 unit, const Vector3& position, f32 radius) {
    const u32 cell = find_or_make_cell(key_of(position.x, position.y, radius));
    u32 id;
    if (free_ids_.size() > 0) {
        id = free_ids_.back();
        free_ids_.pop_back();
    } else {
        id = entries_.size();
        entries_.resize(id + 1);
        live_.resize(id + 1);
    }
    entries_[id] = BroadphaseEntry{unit, position.x, position.y, position.z, radius};
    live_[id] = 1;
    cells_[cell].push_back(id);
    return id;
}

bool Broadphase::move(u32 id, const Vector3& position) {
    if (!is_live(id)) {
        log_message("AI", "Broadphase.move: %u is not a live entry id", id);
        return false;
    }
    BroadphaseEntry& entry = entries_[id];
    const BroadphaseCellKey from = key_of(entry.x, entry.y, entry.radius);
    const BroadphaseCellKey to = key_of(position.x, position.y, entry.radius);
    if (!(from == to)) {
        if (const u32* old_cell = cell_map_.lookup(from))
            cells_[*old_cell].remove_first(id);
        cells_[find_or_make_cell(to)].push_back(id);
    }
    entry.x = position.x;
    entry.y = position.y;
    entry.z = position.z;
    return true;
}

bool Broadphase::remove(u32 id) {
    if (!is_live(id)) {
        log_message("AI", "Broadphase.remove: %u is not a live entry id", id);
        return false;
    }
    const BroadphaseEntry& entry = entries_[id];
    const BroadphaseCellKey key = key_of(entry.x, entry.y, entry.radius);
    if (const u32* found = cell_map_.lookup(key)) {
        const u32 cell = *found;
        cells_[cell].remove_first(id);
        if (cells_[cell].size() == 0) {
            cell_map_.remove(key);
            set_occupied(key, false);
            free_cells_.push_back(cell);
        }
    }
    live_[id] = 0;
    free_ids_.push_back(id);
    return true;
}

u32 Broadphase::cell_of(u32 id) const {
    const BroadphaseEntry& entry = entries_[id];
    const u32* cell = cell_map_.lookup(key_of(entry.x, entry.y, entry.radius));
    return cell ? *cell : 0xFFFFFFFFu;
}

void Broadphase::append_cell_hits(u32 cell, const Vector3& p, f32 radius, Array<BroadphaseEntry>& output) const {
    for (u32 id : cells_[cell]) {
        const BroadphaseEntry& e = entries_[id];
        const f32 dx = e.x - p.x, dy = e.y - p.y, dz = e.z - p.z;
        if (e.radius + radius > std::sqrt(dx * dx + dy * dy + dz * dz))
            output.push_back(e);
    }
}

// The columns xs - 1 .. xe and rows ys - 1 .. ye, each at most once. The
// spans are taken before wrapping, so a query wider than the grid visits
// every column rather than a wrapped remainder. When the rectangle holds
// more cells than are occupied, the occupied cells are tested against it
// instead, so a huge query radius costs no more than the map's size.
void Broadphase::query(const Vector3& p, f32 radius, Array<BroadphaseEntry>& output) const {
    const i64 xs = unwrapped_cell(p.x - radius), xe = unwrapped_cell(p.x + radius);
    const i64 ys = unwrapped_cell(p.y - radius), ye = unwrapped_cell(p.y + radius);
    const i64 columns = std::clamp<i64>(xe - xs + 2, 1, grid_size_);
    const i64 rows = std::clamp<i64>(ye - ys + 2, 1, grid_size_);
    const i64 first_column = wrap(xs - 1, grid_size_), first_row = wrap(ys - 1, grid_size_);

    if (static_cast<u64>(columns * rows) <= cell_map_.size()) {
        // Stepping wraps from grid_size - 1 to 0.
        i32 cx = static_cast<i32>(first_column);
        for (i64 i = 0; i < columns; ++i, cx = cx + 1 == grid_size_ ? 0 : cx + 1) {
            i32 cy = static_cast<i32>(first_row);
            for (i64 j = 0; j < rows; ++j, cy = cy + 1 == grid_size_ ? 0 : cy + 1) {
                if (!may_be_occupied(cx, cy))
                    continue;
                if (const u32* cell = cell_map_.lookup(BroadphaseCellKey{cx, cy}))
                    append_cell_hits(*cell, p, radius, output);
            }
        }
        return;
    }
    for (u32 cell = 0; cell < cells_.size(); ++cell) {
        if (cells_[cell].size() == 0)
            continue;
        const BroadphaseEntry& any = entries_[cells_[cell][0]];
        const BroadphaseCellKey key = key_of(any.x, any.y, any.radius);
        if (wrap(key.cx - first_column, grid_size_) < columns && wrap(key.cy - first_row, grid_size_) < rows)
            append_cell_hits(cell, p, radius, output);
    }
}

namespace {

struct SweepRecord {
    f32 key;
    f32 b, c;
    u32 index;
};

// A total order: numbers ascending, then keys that are not numbers; equal
// keys by index, so the sweep's output does not depend on the sort's
// internals.
bool sweep_before(const SweepRecord& l, const SweepRecord& r) {
    const bool ln = std::isnan(l.key), rn = std::isnan(r.key);
    if (ln != rn)
        return rn;
    if (!ln && l.key != r.key)
        return l.key < r.key;
    return l.index < r.index;
}

}  // namespace

bool find_intersecting_pairs(const Array<Vector3>& positions, f32 radius, i32 axis, Array<IntersectingPair>& pairs,
                             u32 max_pairs) {
    const u32 n = positions.size();
    if (n == 0)
        return true;
    const i32 a = ((axis % 3) + 3) % 3;
    const i32 b = (a + 1) % 3, c = (a + 2) % 3;
    TempAllocator scratch;
    Array<SweepRecord> records(scratch);
    records.resize(n + 1);
    for (u32 i = 0; i < n; ++i) {
        const f32 v[3] = {positions[i].x, positions[i].y, positions[i].z};
        records[i] = SweepRecord{v[a], v[b], v[c], i};
    }
    std::sort(records.begin(), records.begin() + n, sweep_before);
    records[n] = SweepRecord{FLT_MAX, 0, 0, 0xFFFFFFFFu};

    const f32 w = 2.0f * radius;
    u32 found = 0;
    for (u32 i = 0; i < n; ++i) {
        const SweepRecord& s = records[i];
        for (u32 j = i + 1; j < n && records[j].key - s.key < w; ++j) {
            const SweepRecord& t = records[j];
            const f32 db = t.b - s.b, dc = t.c - s.c;
            if (-w < db && db < w && -w < dc && dc < w) {
                if (found == max_pairs)
                    return false;
                pairs.push_back(IntersectingPair{s.index, t.index});
                ++found;
            }
        }
    }
    return true;
}

}  // namespace torven
