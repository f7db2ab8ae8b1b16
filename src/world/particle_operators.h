#pragma once
// The operator dispatchers of the three particle programs. Each reads the
// kind word at the program pointer, runs that operator over the cursor's
// live particles and advances the program pointer past the record (4 + the
// kind's record size); the simulate dispatcher also advances the state
// pointer by the operator's state size.
//
// Records must come from a ParticleResourceView that opened the resource.
// The record sizes and state sizes are given by the tables below, which the
// view uses to check programs.
//
//   const u8* op = program.begin;
//   for (u32 i = 0; i < program.count; ++i) run_spawn_op(op, cursor, first, spawn);

#include "foundation/core/array.h"
#include "foundation/math/math_types.h"
#include "world/particle_system.h"

namespace torven {

constexpr u32 particle_spawn_op_count = 11;

// The spawn events one trail-by-distance operator appends in one update at
// most; the trails of the particles after that restart where they are.
constexpr u32 particle_max_trail_events = 1u << 14;
constexpr u32 particle_visualise_op_count = 13;
constexpr u32 particle_simulate_op_count = 17;

// Record sizes (bytes after the kind word) by kind.
extern const u32 particle_spawn_record_sizes[particle_spawn_op_count];
extern const u32 particle_visualise_record_sizes[particle_visualise_op_count];
extern const u32 particle_simulate_record_sizes[particle_simulate_op_count];

// Fixed state bytes of a simulate kind (the height grid's are 4 plus the
// grid, ParticleHeightGrid::size_for of the record's resolution).
u32 particle_simulate_state_size(u32 kind, const u8* record);

// What the spawn operators share for one spawn call.
struct ParticleSpawnContext {
    Matrix4x4 matrix;  // the system's world matrix with the spawn position as translation
    Vector3 vector;    // the spawn vector V
    u32* seed;         // the effect's seed, advanced by every draw
};

// What the simulate operators share for one simulate call.
struct ParticleSimulateContext {
    f32 dt;
    f32 fraction;
    Matrix4x4 world;      // W: local pose x effect pose
    Vector3 effect_vector;
    Array<u8>* events;
};

// What the visualise operators share for one visualise call.
struct ParticleVisualiseContext {
    u8* vertices;
    u32 vertex_stride;
    f32 fraction;
    Matrix4x4 camera;  // rows: right, forward, up, position
};

// Spawn operators write only slots [first, cursor.live_count).
void run_spawn_op(const u8*& op, ParticleChannelCursor& cursor, u32 first, const ParticleSpawnContext& context);
void run_simulate_op(const u8*& op, u8*& state, ParticleChannelCursor& cursor, const ParticleSimulateContext& context);
// vertex_count starts at the live count; drop-invisible lowers it.
void run_visualise_op(const u8*& op, const ParticleChannelCursor& cursor, u32& vertex_count,
                      const ParticleVisualiseContext& context);

}  // namespace torven
