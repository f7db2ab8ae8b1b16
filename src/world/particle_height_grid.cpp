/*
 * Stores a square field of ground heights directly behind its header and answers height and normal
 * queries on it. init lays out the points and marks them all as without ground, fill_by_raycasts
 * later replaces the marks with ray hits, and sample blends the four points around a position.
 * Heights pass through height and set_height, whose atomic access lets filling and sampling
 * overlap.
 */
#include "world/particle_height_grid.h"

#include <atomic>
#include <bit>
#include <cmath>

#include "world/particle_math.h"
#include "world/world_subsystems.h"

namespace torven {
namespace {

constexpr u32 grid_header_size = sizeof(ParticleHeightGrid);

u32* height_words(const ParticleHeightGrid& grid) {
    // The heights follow the header in the same state area.
    u8* base = reinterpret_cast<u8*>(const_cast<ParticleHeightGrid*>(&grid));
    return reinterpret_cast<u32*>(base + grid_header_size);
}

// Answers grid rays from the world's physics.
class PhysicsGroundProbe final : public ParticleGroundProbe {
public:
    explicit PhysicsGroundProbe(PhysicsWorld& world) : world_(world) {}
    bool raycast_down(const Vector3& origin, f32 length, f32& hit_z) override {
        Vector3 hit{0, 0, 0};
        if (!world_.raycast_closest_position(origin, Vector3{0, 0, -1}, length, hit))
            return false;
        hit_z = hit.z;
        return true;
    }

private:
    PhysicsWorld& world_;
};

}  // namespace

u32 ParticleHeightGrid::size_for(u32 n) {
    const u64 bytes = grid_header_size + 4ull * n * n;
    return bytes > 0xffffffffull ? 0 : static_cast<u32>(bytes);
}

f32 ParticleHeightGrid::height(u32 index) const {
    std::atomic_ref<u32> word(height_words(*this)[index]);
    return std::bit_cast<f32>(word.load(std::memory_order_relaxed));
}

void ParticleHeightGrid::set_height(u32 index, f32 value) {
    std::atomic_ref<u32> word(height_words(*this)[index]);
    word.store(std::bit_cast<u32>(value), std::memory_order_relaxed);
}

void ParticleHeightGrid::init(ParticleHeightGrid& grid, f32 cx, f32 cy, f32 extent, u32 n) {
    grid.min_x = cx - extent * 0.5f;
    grid.min_y = cy - extent * 0.5f;
    // n points span n - 1 cells, hence the need for n >= 2. With centre 0, extent 10 and n = 11,
    // the minimum is -5, the cell size 1 and the last point lies at 5.
    grid.cell_size = extent / static_cast<f32>(n - 1);
    grid.resolution = n;
    grid.heights_offset = grid_header_size;
    const u32 count = n * n;
    for (u32 i = 0; i < count; ++i)
        grid.set_height(i, particle_no_ground);
}

ParticleGroundSample ParticleHeightGrid::sample(const ParticleHeightGrid& grid, f32 x, f32 y) {
    const ParticleGroundSample none{particle_no_ground, {0, 0, 0}};
    const f32 c = grid.cell_size;
    const f32 u = (x - grid.min_x) / c;
    const f32 v = (y - grid.min_y) / c;
    // Floor, not truncation: a point less than one cell below the minimum
    // lies outside, not in cell 0.
    const f32 last = static_cast<f32>(grid.resolution) - 1.0f;
    // The negated form also turns away NaN coordinates, which must not reach the casts to u32
    // below. The upper bound is exclusive because the blend reads points j + 1 and i + 1.
    if (!(u >= 0.0f && u < last && v >= 0.0f && v < last))
        return none;
    const u32 j = static_cast<u32>(u);
    const u32 i = static_cast<u32>(v);
    if (j >= grid.resolution - 1 || i >= grid.resolution - 1)
        return none;
    const u32 n = grid.resolution;
    const f32 h00 = grid.height(i * n + j);
    const f32 h10 = grid.height(i * n + j + 1);
    const f32 h01 = grid.height((i + 1) * n + j);
    const f32 h11 = grid.height((i + 1) * n + j + 1);
    // Position within the cell, from 0 to 1 on each axis. With minimum -5 and cell size 1, x =
    // -4.75 falls in column 0 with a = 0.25.
    const f32 a = (x - (grid.min_x + static_cast<f32>(j) * c)) / c;
    const f32 b = (y - (grid.min_y + static_cast<f32>(i) * c)) / c;
    ParticleGroundSample out;
    out.height = (1.0f - b) * ((1.0f - a) * h00 + a * h10) + b * ((1.0f - a) * h01 + a * h11);
    // Left minus right gives the negated slope, which is what the upward normal (-dh/dx, -dh/dy,
    // 1) needs. If both left heights are 0, both right ones 1 and c is 1, then gx = -1, gy = 0 and
    // the normal is about (-0.71, 0, 0.71).
    const f32 gx = ((h00 - h10) * (1.0f - b) + (h01 - h11) * b) / c;
    const f32 gy = ((h00 - h01) * (1.0f - a) + (h10 - h11) * a) / c;
    out.normal = particle_detail::normalise(Vector3{gx, gy, 1.0f});
    return out;
}

void ParticleHeightGrid::fill_by_raycasts(ParticleHeightGrid& grid, ParticleGroundProbe& probe, f32 z) {
    const u32 n = grid.resolution;
    for (u32 i = 0; i < n; ++i) {
        for (u32 j = 0; j < n; ++j) {
            const Vector3 origin{grid.min_x + static_cast<f32>(j) * grid.cell_size,
                                 grid.min_y + static_cast<f32>(i) * grid.cell_size, z};
            f32 hit_z = 0.0f;
            // A miss overwrites the point too, so refilling a grid leaves no height from an
            // earlier fill.
            grid.set_height(i * n + j,
                            probe.raycast_down(origin, particle_grid_ray_length, hit_z) ? hit_z : particle_no_ground);
        }
    }
}

void ParticleHeightGrid::fill_by_raycasts(ParticleHeightGrid& grid, PhysicsWorld* world, f32 z) {
    // Without a physics world the heights stay as they were.
    if (!world)
        return;
    PhysicsGroundProbe probe(*world);
    fill_by_raycasts(grid, probe, z);
}

}  // namespace torven
