#pragma once
// One system of a running particle effect: the particles of one system block
// of a "particles" resource and the three programs that spawn, simulate and
// visualise them.
//
// A ParticleSystem is one allocation of 32 + stride x capacity + state size
// bytes, 16-byte aligned and zero-filled: this header (24 bytes with its
// 8-byte block pointer, padded to 32 so the data stay 16-byte aligned), then
// the particle data, then the operator state area. Channel k is a dense array of
// capacity elements of size(k) bytes starting at data + capacity x (channel
// offset of k); the live particles are slots 0 .. live_count - 1. Vector
// channels hold {x, y, z, w} with w kept at 0.
//
// The system block must come from a ParticleResourceView that opened the
// resource: the programs run on it without checks. spawn and simulate run on
// the pool thread that updates the effect; visualise on the render thread
// once the update has finished. Nothing here locks.
//
//   ParticleSystem* s = ParticleSystem::create(allocator, view_system);
//   s->spawn(effect_pose, position, vector, 10, seed);
//   s->simulate(dt, fraction, effect_pose, Vector3{0, 0, 0}, events);
//   u32 vertices = s->visualise(billboard, bytes, fraction, camera_pose);
//   ParticleSystem::destroy(allocator, s);

#include "foundation/core/array.h"
#include "foundation/math/math_types.h"
#include "world/particle_resource.h"

namespace torven {

class Allocator;
struct ParticleHeightGrid;

// A vector channel element.
struct ParticleVector {
    f32 x, y, z, w;
};

// What operators loop over: the particle data, the live count (lowered by
// remove_particle) and the system block's channel count and size table
// (block + 4: u32 C, then at block + 12 the 16 sizes).
struct ParticleChannelCursor {
    u8* data;
    u32 live_count;
    u32 capacity;
    const u8* channel_table;
};
static_assert(sizeof(ParticleChannelCursor) == 24, "pointer fields at natural alignment");

// Effect events appended by simulate to the effect's scratch stream: records
// {u32 kind, payload}, payloads packed without padding.
enum : u32 {
    particle_event_spawn = 0,        // u32 system; Vector3 position; Vector3 vector; u32 count
    particle_event_grid_request = 1,  // ParticleHeightGrid* grid; f32 z
    particle_event_debug_lines = 2,   // u32 n; n x {Vector3 from, Vector3 to}
};

// One decoded event.
struct ParticleEvent {
    u32 kind;
    u32 system;  // spawn
    Vector3 position;
    Vector3 vector;
    u32 count;  // spawn: particles; debug lines: line count
    ParticleHeightGrid* grid;  // grid request
    f32 z;                     // grid request
    const u8* lines;           // debug lines: count x 24 bytes {Vector3, Vector3}
};

// Reads the event at offset in the stream and advances offset past it; false
// at the end of the stream or on a truncated record.
bool read_particle_event(const Array<u8>& events, u32& offset, ParticleEvent& out);

// Writers of the same records (the simulate operators use them).
void append_particle_spawn_event(Array<u8>& events, u32 system, const Vector3& position, const Vector3& vector,
                                 u32 count);
void append_particle_grid_request(Array<u8>& events, ParticleHeightGrid* grid, f32 z);
// Appends the record's head and returns where its count x 24 line bytes go.
u8* append_particle_debug_lines(Array<u8>& events, u32 count);

class ParticleSystem {
public:
    // Allocates and zeroes the system of a checked system block; null when
    // the allocation fails.
    static ParticleSystem* create(Allocator& allocator, const ParticleSystemView& system);
    static void destroy(Allocator& allocator, ParticleSystem* system);

    // Removes the particle in slot: the cursor's live count drops by one and
    // every channel's element of the last live slot is copied into slot.
    static void remove_particle(ParticleChannelCursor& cursor, u32 slot);

    // Adds min(capacity - live, count) particles (the new slots are the last
    // ones) and runs the spawn program on them with the spawn matrix (the
    // system's world matrix with its translation replaced by position), the
    // spawn vector and seed, which every random draw advances.
    void spawn(const Matrix4x4& effect_pose, const Vector3& position, const Vector3& vector, u32 count, u32& seed);

    // Runs the simulate program once over the live particles. fraction is the
    // effect's elapsed time / duration in [0, 1]; events receives the spawn,
    // height grid and debug line requests.
    void simulate(f32 dt, f32 fraction, const Matrix4x4& effect_pose, const Vector3& effect_vector,
                  Array<u8>& events);

    // Runs a billboard's visualise program over the live particles, writing
    // vertex i from slot i into vertices (at least capacity x vertex stride
    // bytes); returns the vertex count (the drop-invisible operator may make
    // it lower than the live count). camera_pose rows: right, forward, up,
    // position. The description must be one of this system's visualisers.
    u32 visualise(const BillboardDescription& description, u8* vertices, f32 fraction,
                  const Matrix4x4& camera_pose) const;

    // The system's world matrix: local pose x effect pose.
    Matrix4x4 world_matrix(const Matrix4x4& effect_pose) const;

    u32 capacity() const;
    u32 stride() const;
    u32 state_size() const;
    u8* data() { return reinterpret_cast<u8*>(this) + data_offset; }
    const u8* data() const { return reinterpret_cast<const u8*>(this) + data_offset; }
    u8* state() { return reinterpret_cast<u8*>(this) + state_offset; }
    // The array of the channel at channel offset ch.
    u8* channel(u32 ch) { return data() + capacity() * ch; }
    const u8* channel(u32 ch) const { return data() + capacity() * ch; }
    ParticleChannelCursor cursor();

    // Header, in this order (the allocation's first 24 bytes).
    const u8* block;  // the system block in the resource
    u32 live_count;
    u32 data_offset;   // particle_system_data_offset
    u32 state_offset;  // data offset + stride x capacity
};
static_assert(sizeof(ParticleSystem) == 24 && alignof(ParticleSystem) == 8, "pointer fields at natural alignment");

// Where the particle data start in a system's allocation.
constexpr u32 particle_system_data_offset = 32;

}  // namespace torven
