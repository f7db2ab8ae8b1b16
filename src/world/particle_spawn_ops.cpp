// The spawn operators: each writes the new slots [first, live) of one or two
// channels, drawing from the effect's seed in a fixed order.

#include <cmath>
#include <cstring>

#include "world/particle_math.h"
#include "world/particle_operators.h"

namespace torven {

using namespace particle_detail;

// Bytes of each kind's record after its kind word, indexed before the switch in run_spawn_op. A
// kind must therefore be below particle_spawn_op_count, and a size must match what its case reads.
const u32 particle_spawn_record_sizes[particle_spawn_op_count] = {8, 12, 32, 12, 28, 12, 4, 12, 28, 32, 28};

namespace {

constexpr f32 raw_to_angle = 1.4629181e-9f;  // 2 pi / 2^32

// One generator step of the seed; the raw new state.
u32 draw_raw(u32& seed) {
    // The product wraps modulo 2^32, as unsigned arithmetic does. The seed is changed in place, so
    // the next draw goes on from here whichever operator makes it.
    seed = seed * 1664525u + 1013904223u;
    return seed;
}

// A uniform draw in [0, 1).
f32 draw(u32& seed) { return static_cast<f32>(static_cast<f64>(draw_raw(seed)) * 0x1p-32); }

// Takes one draw even when a equals b, so narrowing a range to a point does not shift the draws
// that follow.
f32 lerp_draw(f32 a, f32 b, u32& seed) { return a + (b - a) * draw(seed); }

Vector3 lerp_draw3(const Vector3& a, const Vector3& b, u32& seed) {
    // Separate statements fix the order of the draws as x, y, z, so a given seed gives the same
    // vector.
    const f32 x = lerp_draw(a.x, b.x, seed);
    const f32 y = lerp_draw(a.y, b.y, seed);
    const f32 z = lerp_draw(a.z, b.z, seed);
    return {x, y, z};
}

// Maps the whole range of the raw state to one turn; a raw value of 2^31 gives about pi.
f32 draw_angle(u32& seed) { return static_cast<f32>(draw_raw(seed)) * raw_to_angle; }

// Writes the fourth component too, so nothing of a particle that used the slot before remains in
// it.
void store_vector(ParticleVector* array, u32 slot, const Vector3& v) { array[slot] = {v.x, v.y, v.z, 0.0f}; }

}  // namespace

// Fills the new slots for one operator and leaves op at the next. Slots are reused without being
// cleared, so a channel that no spawn operator writes keeps whatever was there.
void run_spawn_op(const u8*& op, ParticleChannelCursor& cursor, u32 first, const ParticleSpawnContext& context) {
    const u32 kind = load_u32(op);
    const u8* r = op + 4;
    op += 4 + particle_spawn_record_sizes[kind];
    // ParticleSystem::spawn has already raised the live count, so this is one past the last new
    // slot.
    const u32 end = cursor.live_count;
    u32& seed = *context.seed;
    const Matrix4x4& m = context.matrix;
    switch (kind) {
    case 0: {  // zero
        const u32 ch = load_u32(r);
        const u32 size = load_u32(r + 4);
        // The loop steps by the channel's element size but clears only size bytes, so size must
        // not exceed the element or the next slot is hit.
        const u32 element = channel_size(cursor, ch);
        u8* array = channel_array<u8>(cursor, ch);
        for (u32 i = first; i < end; ++i)
            std::memset(array + static_cast<u64>(i) * element, 0, size);
        break;
    }
    case 1: {  // random float
        f32* array = channel_array<f32>(cursor, load_u32(r));
        const f32 lo = load_f32(r + 4), hi = load_f32(r + 8);
        for (u32 i = first; i < end; ++i)
            array[i] = lerp_draw(lo, hi, seed);
        break;
    }
    case 2: {  // random cone
        auto* array = channel_array<ParticleVector>(cursor, load_u32(r));
        const f32 speed_lo = load_f32(r + 4), speed_hi = load_f32(r + 8);
        const f32 angle_lo = load_f32(r + 12), angle_hi = load_f32(r + 16);
        const Vector3 axis = load_vector3(r + 20);
        const Vector3 u = perpendicular(axis);
        // u and w span the plane across the axis, and the azimuth below turns within that plane.
        const Vector3 w = cross(u, axis);
        for (u32 i = first; i < end; ++i) {
            // Three draws for each particle, in the order speed, polar, azimuth; changing the
            // order changes what a seed produces.
            const f32 speed = lerp_draw(speed_lo, speed_hi, seed);
            const f32 polar = lerp_draw(angle_lo, angle_hi, seed);
            const f32 azimuth = draw_angle(seed);
            const Vector3 around = add(scale(u, std::cos(azimuth)), scale(w, std::sin(azimuth)));
            // A polar angle of 0 gives the axis itself, pi / 2 a direction straight across it.
            const Vector3 local = scale(add(scale(axis, std::cos(polar)), scale(around, std::sin(polar))), speed);
            // The spawn vector is added after the rotation, so it is taken as already in world
            // axes.
            store_vector(array, i, add(rotate(m, local), context.vector));
        }
        break;
    }
    case 3: {  // random on sphere (world axes)
        auto* array = channel_array<ParticleVector>(cursor, load_u32(r));
        const f32 lo = load_f32(r + 4), hi = load_f32(r + 8);
        const Vector3 centre = row(m, 3);
        for (u32 i = first; i < end; ++i) {
            const f32 radius = lerp_draw(lo, hi, seed);
            // Runs from -pi to pi, so the sine takes both signs.
            const f32 polar = draw_angle(seed) - 3.14159265358979323846f;
            const f32 azimuth = draw_angle(seed);
            const f32 s = std::sin(polar);
            const Vector3 d{std::cos(azimuth) * s, std::sin(azimuth) * s, std::cos(polar)};
            store_vector(array, i, add(centre, scale(d, radius)));
        }
        break;
    }
    case 4: {  // random point in box
        auto* array = channel_array<ParticleVector>(cursor, load_u32(r));
        const Vector3 lo = load_vector3(r + 4), hi = load_vector3(r + 16);
        // The full transform applies, translation included, so the box lies around the spawn
        // position and turns with the system.
        for (u32 i = first; i < end; ++i)
            store_vector(array, i, transform(m, lerp_draw3(lo, hi, seed)));
        break;
    }
    case 5: {  // random integer
        f32* array = channel_array<f32>(cursor, load_u32(r));
        // Held as f64 so that hi - lo + 1 cannot overflow an integer. Both ends belong to the
        // range: with lo 2, hi 5 and a draw of 0.6, e is 4 * 0.6 + 2 = 4.4 and the result is 4.
        const f64 lo = load_i32(r + 4), hi = load_i32(r + 8);
        for (u32 i = first; i < end; ++i) {
            const f64 e = (hi - lo + 1.0) * static_cast<f64>(draw(seed)) + lo;
            array[i] = static_cast<f32>(std::floor(e));
        }
        break;
    }
    case 6: {  // spawn vector
        auto* array = channel_array<ParticleVector>(cursor, load_u32(r));
        for (u32 i = first; i < end; ++i)
            store_vector(array, i, context.vector);
        break;
    }
    case 7: {  // copy
        // The source must have been filled by an earlier operator of the list, and size must fit
        // the elements of both channels.
        const u32 source = load_u32(r), target = load_u32(r + 4), size = load_u32(r + 8);
        const u32 source_size = channel_size(cursor, source), target_size = channel_size(cursor, target);
        const u8* from = channel_array<u8>(cursor, source);
        u8* to = channel_array<u8>(cursor, target);
        for (u32 i = first; i < end; ++i)
            std::memmove(to + static_cast<u64>(i) * target_size, from + static_cast<u64>(i) * source_size, size);
        break;
    }
    case 8: {  // random vector in box
        auto* array = channel_array<ParticleVector>(cursor, load_u32(r));
        const Vector3 lo = load_vector3(r + 4), hi = load_vector3(r + 16);
        // Rotates without translating and then adds the spawn vector, where kind 4 places a point.
        for (u32 i = first; i < end; ++i)
            store_vector(array, i, add(rotate(m, lerp_draw3(lo, hi, seed)), context.vector));
        break;
    }
    case 9: {  // random frame
        auto* a = channel_array<ParticleVector>(cursor, load_u32(r));
        auto* b = channel_array<ParticleVector>(cursor, load_u32(r + 4));
        const Vector3 lo = load_vector3(r + 8), hi = load_vector3(r + 20);
        for (u32 i = first; i < end; ++i) {
            // The direction itself is not stored. The two channels receive two vectors across it,
            // the second at right angles to the first.
            const Vector3 d = rotate(m, normalise(lerp_draw3(lo, hi, seed)));
            const Vector3 u = perpendicular(d);
            store_vector(a, i, u);
            store_vector(b, i, cross(u, d));
        }
        break;
    }
    case 10: {  // random direction
        auto* array = channel_array<ParticleVector>(cursor, load_u32(r));
        const Vector3 lo = load_vector3(r + 4), hi = load_vector3(r + 16);
        // Like kind 8, but normalised and without the spawn vector.
        for (u32 i = first; i < end; ++i)
            store_vector(array, i, rotate(m, normalise(lerp_draw3(lo, hi, seed))));
        break;
    }
    default:
        break;
    }
}

}  // namespace torven
