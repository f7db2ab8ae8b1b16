#pragma once
// The small height field that the height-grid collision operator samples and
// the main thread fills with downward raycasts.
//
// A grid lives inside a particle system's operator state area, where the
// content tool sized it: a 20-byte header, then n x n f32 heights, row-major
// with x varying fastest (heights[i n + j] belongs to (min x + j cell,
// min y + i cell)). The header holds no pointer: the heights always follow it
// (heights_offset is 20), so the area's size never depends on the pointer
// width. particle_no_ground (the most negative float) marks a point without
// ground.
//
// Threads: init runs on the pool thread that updates the effect, before the
// grid is published; fill_by_raycasts runs on the main thread while pool
// threads may sample. Every height is written and read as one relaxed 32-bit
// atomic, so a sample may see a partly filled grid but never a torn height.
//
//   ParticleHeightGrid::init(grid, x, y, 10.0f, 16);
//   ParticleGroundSample s = ParticleHeightGrid::sample(grid, px, py);

#include "foundation/math/math_types.h"

namespace torven {

class PhysicsWorld;

constexpr f32 particle_no_ground = -3.4028235e38f;
// The length of a grid ray: long enough for any level, short enough to stay
// finite in a float physics backend.
constexpr f32 particle_grid_ray_length = 1.0e7f;

struct ParticleGroundSample {
    f32 height;      // particle_no_ground outside the grid or where nothing was hit
    Vector3 normal;  // zero without ground
};

// Answers one downward ray for fill_by_raycasts: true with the hit's z.
class ParticleGroundProbe {
public:
    virtual ~ParticleGroundProbe() = default;
    virtual bool raycast_down(const Vector3& origin, f32 length, f32& hit_z) = 0;
};

struct ParticleHeightGrid {
    f32 min_x;
    f32 min_y;
    f32 cell_size;
    u32 resolution;
    u32 heights_offset;  // 20: the heights follow the header

    // Bytes a grid of resolution n occupies (20 + 4 n^2); 0 when that does
    // not fit in 32 bits.
    static u32 size_for(u32 n);

    // Centres the grid on (cx, cy), covering extent exactly (corners at
    // centre -/+ extent / 2), every height without ground. n >= 2 (the
    // resource is checked for it).
    static void init(ParticleHeightGrid& grid, f32 cx, f32 cy, f32 extent, u32 n);

    // Bilinear height and the normal of the cell's surface at (x, y); no
    // ground outside [min, min + (n - 1) cell) on either axis.
    static ParticleGroundSample sample(const ParticleHeightGrid& grid, f32 x, f32 y);

    // Main thread: casts one closest-hit ray straight down from z over every
    // grid point, row by row, and stores the hit's z (or no ground).
    static void fill_by_raycasts(ParticleHeightGrid& grid, ParticleGroundProbe& probe, f32 z);
    static void fill_by_raycasts(ParticleHeightGrid& grid, PhysicsWorld* world, f32 z);

    // One height, as a relaxed atomic load or store.
    f32 height(u32 index) const;
    void set_height(u32 index, f32 value);
};
static_assert(sizeof(ParticleHeightGrid) == 20, "content-sized: no pointer in the grid header");

}  // namespace torven
