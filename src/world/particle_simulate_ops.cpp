// The simulate operators: one loop each over the live particles; some keep
// bytes of the system's operator state area and some append effect events.

#include <cmath>
#include <cstring>

#include "foundation/containers/random.h"
#include "foundation/math/math_helpers.h"
#include "world/particle_curve.h"
#include "world/particle_height_grid.h"
#include "world/particle_math.h"
#include "world/particle_noise.h"
#include "world/particle_operators.h"
#include "world/scene_graph.h"

namespace torven {

using namespace particle_detail;

// Bytes of each kind's record after its 4-byte kind word. run_simulate_op indexes this table
// before its switch, so a kind must be below particle_simulate_op_count, and a record that grows
// must grow here too or the operators after it are read from the wrong place.
const u32 particle_simulate_record_sizes[particle_simulate_op_count] = {8,  8,  100, 16, 20, 96, 20, 24, 24,
                                                                        144, 28, 88, 84, 36, 28, 8,  12};

namespace {

// Bounds the spawn events one particle of a trail by distance emits in one
// update, so a far jump cannot stall the update; the trail then restarts
// at the particle.
constexpr u32 max_trail_steps = 1024;

// Reads the curve in place without a copy, so the reference holds only while the record bytes stay
// where they are.
const ParticleCurve& curve_at(const u8* p) { return *reinterpret_cast<const ParticleCurve*>(p); }

}  // namespace

// Gives the state bytes one operator owns. run_simulate_op moves the state pointer by this amount,
// so a size that disagrees with what the case below reads and writes would shift the state of the
// operators that follow.
u32 particle_simulate_state_size(u32 kind, const u8* record) {
    switch (kind) {
    case 9:
    case 11:
    case 12: return 8;
    // One flag word, then the grid. The size comes from the same record word that later goes to
    // ParticleHeightGrid::init, so the two must stay in step.
    case 13: return 4 + ParticleHeightGrid::size_for(load_u32(record + 28));
    // Four bytes for the flag and 64 for the world matrix of the last update.
    case 16: return 68;
    default: return 0;
    }
}

// Runs one operator and leaves op and state at the next one, so the caller only has to call it
// again. Kind 0 may lower cursor.live_count, and the operators after it then see fewer particles.
void run_simulate_op(const u8*& op, u8*& state, ParticleChannelCursor& cursor, const ParticleSimulateContext& context) {
    const u32 kind = load_u32(op);
    const u8* r = op + 4;
    // Both pointers move before the switch, so a case may break early. For kind 1 op moves 4 + 8 =
    // 12 bytes and state stays put.
    op += 4 + particle_simulate_record_sizes[kind];
    u8* own_state = state;
    state += particle_simulate_state_size(kind, r);
    const f32 dt = context.dt;
    const Matrix4x4& w = context.world;
    switch (kind) {
    case 0: {  // age and kill
        f32* age = channel_array<f32>(cursor, load_u32(r));
        const f32* lifetime = channel_array<f32>(cursor, load_u32(r + 4));
        u32 i = 0;
        // Removal copies the last particle into slot i, so i must not step then, or the moved
        // particle would miss its ageing. With 5 live and slot 1 expired, slot 4 lands in slot 1,
        // the count drops to 4 and slot 1 is handled again.
        while (i < cursor.live_count) {
            age[i] += dt;
            if (age[i] > lifetime[i])
                ParticleSystem::remove_particle(cursor, i);
            else
                ++i;
        }
        break;
    }
    case 1: {  // integrate
        auto* position = channel_array<ParticleVector>(cursor, load_u32(r));
        const auto* velocity = channel_array<ParticleVector>(cursor, load_u32(r + 4));
        // Uses the velocity as the operators before this one left it, so the order in the block
        // decides whether a change of velocity counts in this update or the next.
        for (u32 i = 0; i < cursor.live_count; ++i) {
            position[i].x += velocity[i].x * dt;
            position[i].y += velocity[i].y * dt;
            position[i].z += velocity[i].z * dt;
        }
        break;
    }
    case 2: {  // vector from curve
        auto* target = channel_array<ParticleVector>(cursor, load_u32(r));
        const auto* source = channel_array<ParticleVector>(cursor, load_u32(r + 4));
        const f32* age = channel_array<f32>(cursor, load_u32(r + 8));
        const f32* lifetime = channel_array<f32>(cursor, load_u32(r + 12));
        const ParticleCurve& curve = curve_at(r + 16);
        const bool use_fraction = r[96] != 0;
        // With the flag set the curve follows the effect's fraction, which is the same for the
        // whole loop, so one evaluation serves. Otherwise each particle reads the curve at its own
        // age over lifetime.
        const f32 shared = use_fraction ? evaluate_curve(curve, context.fraction) : 0.0f;
        for (u32 i = 0; i < cursor.live_count; ++i) {
            // The factor already holds dt. A curve value of 0.5, dt 0.02 and a source x of 10 add
            // 0.1 to the target x.
            const f32 k = (use_fraction ? shared : evaluate_curve(curve, age[i] / lifetime[i])) * dt;
            target[i].x += source[i].x * k;
            target[i].y += source[i].y * k;
            target[i].z += source[i].z * k;
        }
        break;
    }
    case 3: {  // constant acceleration
        auto* vector = channel_array<ParticleVector>(cursor, load_u32(r));
        const Vector3 a = scale(load_vector3(r + 4), dt);
        for (u32 i = 0; i < cursor.live_count; ++i) {
            vector[i].x += a.x;
            vector[i].y += a.y;
            vector[i].z += a.z;
        }
        break;
    }
    case 4: {  // frame animation
        f32* frame = channel_array<f32>(cursor, load_u32(r));
        const u32 first = load_u32(r + 4), last = load_u32(r + 8);
        const bool cycle = r[12] != 0;
        const f32 rate = load_f32(r + 16);
        for (u32 i = 0; i < cursor.live_count; ++i) {
            frame[i] += rate * dt;
            // Only the whole part is compared, so the last frame lasts its full time: with first 4
            // and last 7, a value of 7.9 stays. At 8.1 a cycle takes off 7 - 4 + 1 = 4 and goes on
            // at 4.1, keeping the fraction, while without a cycle the value is held at 7.
            if (trunc_wrap_u32(frame[i]) > last) {
                if (cycle)
                    frame[i] -= static_cast<f32>(static_cast<f64>(last) - first + 1.0);
                else
                    frame[i] = static_cast<f32>(last);
            }
        }
        break;
    }
    case 5: {  // float from curve
        f32* target = channel_array<f32>(cursor, load_u32(r));
        const f32* source = channel_array<f32>(cursor, load_u32(r + 4));
        const f32* age = channel_array<f32>(cursor, load_u32(r + 8));
        const f32* lifetime = channel_array<f32>(cursor, load_u32(r + 12));
        const ParticleCurve& curve = curve_at(r + 16);
        for (u32 i = 0; i < cursor.live_count; ++i)
            target[i] += dt * evaluate_curve(curve, age[i] / lifetime[i]) * source[i];
        break;
    }
    case 6: {  // ground bounce
        const auto* position = channel_array<ParticleVector>(cursor, load_u32(r));
        auto* velocity = channel_array<ParticleVector>(cursor, load_u32(r + 4));
        // The plane is level and moves with the system's world height; the record holds only the
        // offset from it.
        const f32 ground = w.m[3][2] + load_f32(r + 8);
        const f32 restitution = load_f32(r + 12);
        const f32 keep = 1.0f - load_f32(r + 16);
        for (u32 i = 0; i < cursor.live_count; ++i) {
            // The test for falling matters because the position is not corrected: a particle still
            // below the plane in the next update would otherwise be turned down again.
            if (position[i].z < ground && velocity[i].z < 0.0f) {
                velocity[i].x *= keep;
                velocity[i].y *= keep;
                // The loss acts on all three axes, the restitution on z alone. With restitution
                // 0.5 and a loss of 0.2, a velocity of (10, 0, -5) becomes (8, 0, 2).
                velocity[i].z = -velocity[i].z * restitution * keep;
            }
        }
        break;
    }
    case 7: {  // trail by rate
        const auto* position = channel_array<ParticleVector>(cursor, load_u32(r));
        // This channel index is stored in the record as a float, unlike the others, so it must be
        // loaded as one and then converted.
        f32* accumulator = channel_array<f32>(cursor, static_cast<u32>(load_f32(r + 4)));
        const f32 rate = load_f32(r + 8);
        const u32 target = load_u32(r + 12);
        const auto* velocity = channel_array<ParticleVector>(cursor, load_u32(r + 16));
        const f32 factor = load_f32(r + 20);
        for (u32 i = 0; i < cursor.live_count; ++i) {
            accumulator[i] += rate * dt;
            // The accumulator carries the fraction between updates, which keeps the mean rate
            // whatever dt is. At rate 50 and dt 0.05 it gains 2.5: one event with count 2 goes out
            // and 0.5 remains.
            if (accumulator[i] > 1.0f) {
                const u32 n = trunc_wrap_u32(accumulator[i]);
                append_particle_spawn_event(*context.events, target, xyz(position[i]), scale(xyz(velocity[i]), factor),
                                            n);
                accumulator[i] -= static_cast<f32>(n);
            }
        }
        break;
    }
    case 8: {  // trail by distance
        const auto* position = channel_array<ParticleVector>(cursor, load_u32(r));
        auto* last = channel_array<ParticleVector>(cursor, load_u32(r + 4));
        // The record holds emissions per unit of length, so 4 gives a step of 0.25.
        const f32 step = 1.0f / load_f32(r + 8);
        const u32 target = load_u32(r + 12);
        const auto* velocity = channel_array<ParticleVector>(cursor, load_u32(r + 16));
        const f32 factor = load_f32(r + 20);
        // Counted over the whole loop, so the particles of one operator share this budget, while
        // steps below starts again for each particle.
        u32 events = 0;
        for (u32 i = 0; i < cursor.live_count; ++i) {
            const Vector3 p = xyz(position[i]);
            Vector3 emit = xyz(last[i]);
            f32 d = length(sub(p, emit));
            // Written as a negation so that a distance that is not a number is skipped as well.
            if (!(d > step))
                continue;
            const Vector3 towards = scale(sub(p, emit), step / d);
            const Vector3 v = scale(xyz(velocity[i]), factor);
            u32 steps = 0;
            // Walks from the last emission towards the particle. With a step of 0.25 and a
            // distance of 1.1 it emits at 0.25, 0.5, 0.75 and 1.0 and leaves 0.1 for a later
            // update.
            while (d > step && steps < max_trail_steps && events < particle_max_trail_events) {
                emit = add(emit, towards);
                append_particle_spawn_event(*context.events, target, emit, v, 1);
                d -= step;
                ++steps;
                ++events;
            }
            // If a limit ended the walk, the rest of the gap is dropped and the trail restarts at
            // the particle. Otherwise the last emission point is kept, so the remainder still
            // counts.
            set_xyz(last[i], d > step ? p : emit);
        }
        break;
    }
    case 9: {  // turbulence
        auto* velocity = channel_array<ParticleVector>(cursor, load_u32(r));
        const f32* age = channel_array<f32>(cursor, load_u32(r + 4));
        const f32* lifetime = channel_array<f32>(cursor, load_u32(r + 8));
        const f32 rate = load_f32(r + 12);
        f32 weights[4], frequencies[4];
        std::memcpy(weights, r + 16, sizeof weights);
        std::memcpy(frequencies, r + 32, sizeof frequencies);
        const f32 jitter = load_f32(r + 48);
        const Vector3 wind = load_vector3(r + 52);
        const ParticleCurve& curve = curve_at(r + 64);
        f32 time = load_f32(own_state);
        u32 key = load_u32(own_state + 4);
        // The state area starts zeroed, so a time of zero means the operator has not yet run on.
        // The key is then kept, so the noise follows one course from update to update.
        if (time == 0.0f) {
            key = next_random();
            store_u32(own_state + 4, key);
        }
        time += dt;
        store_f32(own_state, time);
        // Computed once, as wind and noise are the same for the whole system; only the jitter
        // below differs by particle.
        const Vector3 gust = add(rotate(w, wind), fractal_noise(time, 4, weights, frequencies, key));
        // Capped at 1 so that a long update does not by itself carry the velocity past its target:
        // rate 8 with dt 0.2 gives 1.6, which becomes 1.
        const f32 f = std::fmin(rate * dt, 1.0f);
        // The whole part of the time, so a slot keeps its jitter until the time reaches the next
        // whole number.
        const u32 tick = trunc_wrap_u32(time);
        for (u32 i = 0; i < cursor.live_count; ++i) {
            // The slot index keys the jitter: it stays with the slot from
            // frame to frame and does not depend on where the data lie.
            const Vector3 j = scale(noise_hash(tick, i ^ key), jitter);
            const f32 k = evaluate_curve(curve, age[i] / lifetime[i]) * f;
            // Moves the velocity a part of the way to gust plus jitter. From 2 towards 10 with k
            // at 0.25 it becomes 4.
            velocity[i].x += (j.x + gust.x - velocity[i].x) * k;
            velocity[i].y += (j.y + gust.y - velocity[i].y) * k;
            velocity[i].z += (j.z + gust.z - velocity[i].z) * k;
        }
        break;
    }
    case 10: {  // wrap to box
        auto* position = channel_array<ParticleVector>(cursor, load_u32(r));
        const Vector3 t = row(w, 3);
        // The box moves with the system but does not turn with it, as only the translation row is
        // added.
        const Vector3 lo = add(load_vector3(r + 4), t), hi = add(load_vector3(r + 16), t);
        // Puts the coordinate exactly on the opposite face and drops the overshoot: in a box from
        // -5 to 5, -5.2 becomes 5.
        const auto wrap = [](f32& c, f32 low, f32 high) {
            if (c < low)
                c = high;
            if (c > high)
                c = low;
        };
        for (u32 i = 0; i < cursor.live_count; ++i) {
            wrap(position[i].x, lo.x, hi.x);
            wrap(position[i].y, lo.y, hi.y);
            wrap(position[i].z, lo.z, hi.z);
        }
        break;
    }
    case 11: {  // emit by rate
        const f32 rate = load_f32(r);
        const ParticleCurve& curve = curve_at(r + 4);
        const u32 target = load_u32(r + 84);
        u32 emitted = load_u32(own_state);
        f32 accumulated = load_f32(own_state + 4);
        accumulated += evaluate_curve(curve, context.fraction) * rate * dt;
        // The accumulated total is not reduced; the count already emitted is taken from it
        // instead. With 3 emitted and a total of 5.7, n is 2, the count becomes 5 and 0.7 stays
        // due.
        const u32 n = trunc_wrap_u32(static_cast<f64>(accumulated - static_cast<f32>(emitted)));
        emitted += n;
        store_u32(own_state, emitted);
        store_f32(own_state + 4, accumulated);
        if (n > 0)
            append_particle_spawn_event(*context.events, target, row(w, 3), context.effect_vector, n);
        break;
    }
    case 12: {  // emit bursts
        const u32 target = load_u32(r + 80);
        u32 next = load_u32(own_state);
        const f32 time = load_f32(own_state + 4) + dt;
        store_f32(own_state + 4, time);
        // The record holds ten pairs of time and count, and an index of 10 would read the target
        // word as a time. Only the next pair is tested, so the times should rise, and one update
        // emits at most one burst even when two are due.
        if (next <= 9 && time > load_f32(r + 8 * next)) {
            append_particle_spawn_event(*context.events, target, row(w, 3), context.effect_vector,
                                        load_u32(r + 8 * next + 4));
            store_u32(own_state, next + 1);
        }
        break;
    }
    case 13: {  // height grid collision
        auto* grid = reinterpret_cast<ParticleHeightGrid*>(own_state + 4);
        if (load_u32(own_state) == 0) {
            // The word marks the grid as made; the grid itself always sits
            // right after it, so the area holds no address.
            store_u32(own_state, 1);
            ParticleHeightGrid::init(*grid, w.m[3][0], w.m[3][1], load_f32(r + 24), load_u32(r + 28));
            // The event carries the address of the grid inside this system's own memory, so the
            // system must still exist when the event is handled.
            append_particle_grid_request(*context.events, grid, w.m[3][2]);
        }
        const auto* position = channel_array<ParticleVector>(cursor, load_u32(r));
        auto* velocity = channel_array<ParticleVector>(cursor, load_u32(r + 4));
        f32* collisions = channel_array<f32>(cursor, load_u32(r + 8));
        const f32 restitution = load_f32(r + 12);
        const f32 keep = 1.0f - load_f32(r + 16);
        const f32 offset = load_f32(r + 20);
        const f32 limit = static_cast<f32>(load_i32(r + 32));
        for (u32 i = 0; i < cursor.live_count; ++i) {
            // The channel counts the bounces of each particle. Once the limit is reached the
            // particle is no longer tested and falls through the ground.
            if (!(collisions[i] < limit))
                continue;
            const ParticleGroundSample ground = ParticleHeightGrid::sample(*grid, position[i].x, position[i].y);
            if (ground.height + offset > position[i].z && velocity[i].z < 0.0f) {
                const Vector3 v = xyz(velocity[i]);
                const f32 d = dot(ground.normal, v);
                // For a unit normal this scales the part along the surface by keep and turns the
                // part along the normal into -restitution * d. With normal (0, 0, 1), keep 0.8 and
                // restitution 0.5, a velocity of (4, 0, -10) becomes (3.2, 0, 5).
                set_xyz(velocity[i], sub(scale(v, keep), scale(ground.normal, (keep + restitution) * d)));
                collisions[i] += 1.0f;
            }
        }
        break;
    }
    case 14: {  // rest ageing
        f32* age = channel_array<f32>(cursor, load_u32(r));
        const f32* lifetime = channel_array<f32>(cursor, load_u32(r + 4));
        const auto* velocity = channel_array<ParticleVector>(cursor, load_u32(r + 8));
        const f32 threshold = load_f32(r + 12), minimum_age = load_f32(r + 16);
        const f32 margin = load_f32(r + 20), factor = load_f32(r + 24);
        for (u32 i = 0; i < cursor.live_count; ++i) {
            const Vector3 v = xyz(velocity[i]);
            // The threshold is compared with the squared speed, so a speed of 0.2 is written as
            // 0.04 in the record.
            if (dot(v, v) < threshold && age[i] > minimum_age) {
                const f32 limit = lifetime[i] - margin;
                // Adds only the extra ageing, since kind 0 adds the plain dt. The cap leaves the
                // last margin of life to run at normal speed: with lifetime 10, margin 1, factor 5
                // and dt 0.1, an age of 8.8 would reach 9.2 and is held at 9.
                if (age[i] < limit)
                    age[i] = std::fmin(age[i] + (factor - 1.0f) * dt, limit);
            }
        }
        break;
    }
    case 15: {  // debug trails
        const auto* position = channel_array<ParticleVector>(cursor, load_u32(r));
        auto* previous = channel_array<ParticleVector>(cursor, load_u32(r + 4));
        if (cursor.live_count == 0)
            break;
        // Points into the event array, so nothing may be appended until the loop has filled the
        // lines.
        u8* lines = append_particle_debug_lines(*context.events, cursor.live_count);
        for (u32 i = 0; i < cursor.live_count; ++i) {
            // Each line takes 24 bytes, the old position and then the new one. The old one must be
            // written before previous is overwritten below.
            store_vector3(lines + 24 * i, xyz(previous[i]));
            store_vector3(lines + 24 * i + 12, xyz(position[i]));
            previous[i] = position[i];
        }
        break;
    }
    case 16: {  // follow local space
        Matrix4x4 previous_world;
        std::memcpy(&previous_world, own_state + 4, sizeof previous_world);
        // The first update has no earlier matrix to compare with, only zeroed bytes, so it just
        // stores the current one.
        if (own_state[0] != 0) {
            Matrix4x4 inverse;
            // Takes a point from the old world into local space and out through the new world, so
            // particles move as if fixed to the system. A pure shift of the system by (1, 0, 0)
            // shifts each position by the same.
            const Matrix4x4 m = multiply(matrix4x4_inverse(inverse, previous_world), w);
            auto* position = channel_array<ParticleVector>(cursor, load_u32(r));
            for (u32 i = 0; i < cursor.live_count; ++i)
                set_xyz(position[i], transform(m, xyz(position[i])));
            // Two optional vector channels, where 0xffffffff means none. They are rotated but not
            // translated, as they hold directions and not places.
            for (u32 at : {4u, 8u}) {
                const u32 ch = load_u32(r + at);
                if (ch == 0xffffffffu)
                    continue;
                auto* vector = channel_array<ParticleVector>(cursor, ch);
                for (u32 i = 0; i < cursor.live_count; ++i)
                    set_xyz(vector[i], rotate(m, xyz(vector[i])));
            }
        }
        // Stored after the use above, so the next update measures the motion from here.
        std::memcpy(own_state + 4, &w, sizeof w);
        own_state[0] = 1;
        break;
    }
    default:
        break;
    }
}

}  // namespace torven
