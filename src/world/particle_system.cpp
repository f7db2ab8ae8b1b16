/*
 * Keeps one particle system in a single allocation, with a header, the channel arrays and then the
 * operators' state. A block of bytes that the system points to but does not own gives the
 * capacity, the channel table and the operator lists, which spawn and simulate walk in order
 * through a channel cursor. New particles go to the end of the live range and removal fills a hole
 * from that end, so the live ones stay in slots 0 to live_count - 1. Operators report through a
 * byte array of events, which the append functions write and read_particle_event takes apart.
 */
#include "world/particle_system.h"

#include <cstring>

#include "foundation/core/allocator.h"
#include "world/particle_math.h"
#include "world/particle_operators.h"
#include "world/scene_graph.h"

namespace torven {

using particle_detail::load_u32;

namespace {

constexpr u32 system_header_size = particle_system_data_offset;
constexpr u32 system_alignment = 16;

void append_bytes(Array<u8>& out, const void* bytes, u32 size) {
    const u32 at = out.size();
    // The old size is taken first as the place to write, and data() is asked for only after the
    // resize, which may move the bytes.
    out.resize(at + size);
    std::memcpy(out.data() + at, bytes, size);
}

}  // namespace

// Reads one event and moves offset past it. It returns false at the end, on a record cut short or
// on an unknown kind, and then leaves offset alone, so a caller can loop until false.
bool read_particle_event(const Array<u8>& events, u32& offset, ParticleEvent& out) {
    const u32 size = events.size();
    // The first test keeps the unsigned subtraction in the second from wrapping.
    if (offset > size || size - offset < 4)
        return false;
    const u8* p = events.data() + offset;
    const u32 left = size - offset - 4;
    out = ParticleEvent{};
    out.kind = load_u32(p);
    p += 4;
    u32 payload = 0;
    switch (out.kind) {
    case particle_event_spawn:
        payload = 32;
        if (left < payload)
            return false;
        out.system = load_u32(p);
        out.position = particle_detail::load_vector3(p + 4);
        out.vector = particle_detail::load_vector3(p + 16);
        out.count = load_u32(p + 28);
        break;
    case particle_event_grid_request:
        payload = sizeof(ParticleHeightGrid*) + 4;
        if (left < payload)
            return false;
        // Copied bytewise because events are packed and the pointer may lie unaligned.
        std::memcpy(&out.grid, p, sizeof(ParticleHeightGrid*));
        out.z = particle_detail::load_f32(p + sizeof(ParticleHeightGrid*));
        break;
    case particle_event_debug_lines: {
        if (left < 4)
            return false;
        out.count = load_u32(p);
        // Needs 64 bits: a count of 178956971 would wrap to 12 bytes in 32 bits and pass the
        // length test below.
        const u64 bytes = 4ull + 24ull * out.count;
        if (left < bytes)
            return false;
        payload = static_cast<u32>(bytes);
        // Points into the event array, so it holds only until that array changes.
        out.lines = p + 4;
        break;
    }
    default:
        return false;
    }
    offset += 4 + payload;
    return true;
}

void append_particle_spawn_event(Array<u8>& events, u32 system, const Vector3& position, const Vector3& vector,
                                 u32 count) {
    // The kind word and the 32 bytes of payload that read_particle_event expects, in the same
    // order.
    u8 record[36];
    particle_detail::store_u32(record, particle_event_spawn);
    particle_detail::store_u32(record + 4, system);
    particle_detail::store_vector3(record + 8, position);
    particle_detail::store_vector3(record + 20, vector);
    particle_detail::store_u32(record + 32, count);
    append_bytes(events, record, sizeof record);
}

void append_particle_grid_request(Array<u8>& events, ParticleHeightGrid* grid, f32 z) {
    u8 record[4 + sizeof(ParticleHeightGrid*) + 4];
    particle_detail::store_u32(record, particle_event_grid_request);
    std::memcpy(record + 4, &grid, sizeof grid);
    particle_detail::store_f32(record + 4 + sizeof grid, z);
    append_bytes(events, record, sizeof record);
}

// Reserves the record and returns the place for 24 bytes a line, which the caller must fill before
// anything else is appended.
u8* append_particle_debug_lines(Array<u8>& events, u32 count) {
    const u32 at = events.size();
    events.resize(at + 8 + 24 * count);
    particle_detail::store_u32(events.data() + at, particle_event_debug_lines);
    particle_detail::store_u32(events.data() + at + 4, count);
    return events.data() + at + 8;
}

ParticleSystem* ParticleSystem::create(Allocator& allocator, const ParticleSystemView& view) {
    // With stride 40 and capacity 100 the channels take 4000 bytes, and the state area starts
    // right after them.
    const u32 data_bytes = view.stride * view.capacity;
    const u32 bytes = system_header_size + data_bytes + view.state_size;
    void* memory = allocator.allocate(bytes, system_alignment);
    if (!memory)
        return nullptr;
    // The zeros matter beyond tidiness: simulate operators take a zero flag or time in their state
    // as not yet started.
    std::memset(memory, 0, bytes);
    auto* system = static_cast<ParticleSystem*>(memory);
    system->block = view.block;
    system->live_count = 0;
    system->data_offset = system_header_size;
    system->state_offset = system_header_size + data_bytes;
    return system;
}

void ParticleSystem::destroy(Allocator& allocator, ParticleSystem* system) { allocator.deallocate(system); }

// These are read from the block at each call, so the block must outlive the system.
u32 ParticleSystem::capacity() const { return load_u32(block); }
u32 ParticleSystem::stride() const { return load_u32(block + 8); }
u32 ParticleSystem::state_size() const { return load_u32(block + 108); }

ParticleChannelCursor ParticleSystem::cursor() {
    // The live count is copied, so a change made through the cursor does not reach the system by
    // itself. The table at block + 4 holds the channel count, the stride and then one size byte
    // for each channel.
    return ParticleChannelCursor{data(), live_count, capacity(), block + 4};
}

Matrix4x4 ParticleSystem::world_matrix(const Matrix4x4& effect_pose) const {
    Matrix4x4 local;
    std::memcpy(&local, block + 28, sizeof local);
    return multiply(local, effect_pose);
}

// Fills the slot from the last live particle, so the order of particles is not kept. The cursor
// must hold at least one particle.
void ParticleSystem::remove_particle(ParticleChannelCursor& cursor, u32 slot) {
    const u32 last = cursor.live_count - 1;
    cursor.live_count = last;
    if (slot == last)
        return;
    const u32 channels = load_u32(cursor.channel_table);
    const u8* sizes = cursor.channel_table + 8;
    u8* array = cursor.data;
    for (u32 k = 0; k < channels; ++k) {
        const u32 size = sizes[k];
        std::memcpy(array + static_cast<u64>(slot) * size, array + static_cast<u64>(last) * size, size);
        // Arrays are spaced by capacity, not by live count. With capacity 100 and sizes 16 and 4,
        // the second array starts at byte 1600 and its slot 3 at 1612.
        array += static_cast<u64>(cursor.capacity) * size;
    }
}

void ParticleSystem::spawn(const Matrix4x4& effect_pose, const Vector3& position, const Vector3& vector, u32 count,
                           u32& seed) {
    const u32 room = capacity() - live_count;
    // Particles beyond the capacity are dropped: with room for 5, a count of 8 spawns 5.
    const u32 n = count < room ? count : room;
    const u32 first = live_count;
    // Must come before the cursor is made, as run_spawn_op takes the end of the new slots from it.
    live_count += n;
    if (n == 0)
        return;
    ParticleSpawnContext context;
    context.matrix = world_matrix(effect_pose);
    // The spawn position replaces the translation, so only the orientation and scale come from the
    // block and the effect.
    context.matrix.m[3][0] = position.x;
    context.matrix.m[3][1] = position.y;
    context.matrix.m[3][2] = position.z;
    context.vector = vector;
    context.seed = &seed;
    ParticleChannelCursor c = cursor();
    const u32 ops = load_u32(block + 92);
    const u8* op = block + load_u32(block + 96);
    for (u32 i = 0; i < ops; ++i)
        run_spawn_op(op, c, first, context);
}

void ParticleSystem::simulate(f32 dt, f32 fraction, const Matrix4x4& effect_pose, const Vector3& effect_vector,
                              Array<u8>& events) {
    ParticleSimulateContext context;
    context.dt = dt;
    context.fraction = fraction;
    context.world = world_matrix(effect_pose);
    context.effect_vector = effect_vector;
    context.events = &events;
    ParticleChannelCursor c = cursor();
    const u32 ops = load_u32(block + 100);
    const u8* op = block + load_u32(block + 104);
    u8* op_state = state();
    for (u32 i = 0; i < ops; ++i)
        run_simulate_op(op, op_state, c, context);
    // Operators remove particles through the cursor only, so without this line the removed ones
    // would come back.
    live_count = c.live_count;
}

u32 ParticleSystem::visualise(const BillboardDescription& description, u8* vertices, f32 fraction,
                              const Matrix4x4& camera_pose) const {
    // Without particles there is no vertex to write (and the vertices may be null).
    if (live_count == 0)
        return 0;
    ParticleVisualiseContext context;
    context.vertices = vertices;
    context.vertex_stride = description.vertex_stride;
    context.fraction = fraction;
    context.camera = camera_pose;
    const ParticleChannelCursor c{const_cast<u8*>(data()), live_count, capacity(), block + 4};
    // Starts at one for each live particle. The operators share this variable, and its final value
    // is the result.
    u32 vertex_count = live_count;
    const u8* op = reinterpret_cast<const u8*>(&description) + description.visualise_offset;
    for (u32 i = 0; i < description.visualise_count; ++i)
        run_visualise_op(op, c, vertex_count, context);
    return vertex_count;
}

}  // namespace torven
