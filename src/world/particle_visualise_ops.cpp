// The visualise operators: vertex i of the renderer's vertex bytes is written
// from particle slot i.

#include <cmath>
#include <cstring>

#include "world/particle_curve.h"
#include "world/particle_math.h"
#include "world/particle_operators.h"

namespace torven {

using namespace particle_detail;

// Indexed by operator kind: the operand bytes that follow a record's kind word. Each size has to
// reach the last operand its case reads, since it also places the next record: kind 3 ends with a
// word at r + 100, so 104, and kind 4 with one at r + 256, so 260.
const u32 particle_visualise_record_sizes[particle_visualise_op_count] = {8, 12, 8, 104, 260, 8, 8, 8, 24, 4, 24, 16, 8};

namespace {

// The low byte of trunc(x): defined for every float.
u32 low_byte(f32 x) { return trunc_wrap_u32(x) & 0xffu; }

// Keeps a scaled colour component in range before low_byte, which would wrap it: 300 becomes 255
// here, where its low byte alone would be 44. fmax returns the other operand for a NaN, so a NaN
// becomes 0.
f32 clamp_byte(f32 x) { return std::fmin(std::fmax(x, 0.0f), 255.0f); }

}  // namespace

// Runs one record and leaves op at the next, so a caller can walk a program by calling again.
// Order within a program matters: depth fade, stretch and align modify what earlier operators
// wrote into the vertices. Only drop invisible lowers vertex_count; the other cases loop over the
// live slots, so after a drop their slot i need no longer match vertex i.
void run_visualise_op(const u8*& op, const ParticleChannelCursor& cursor, u32& vertex_count,
                      const ParticleVisualiseContext& context) {
    const u32 kind = load_u32(op);
    const u8* r = op + 4;
    op += 4 + particle_visualise_record_sizes[kind];
    const u32 live = cursor.live_count;
    const u32 stride = context.vertex_stride;
    u8* vertices = context.vertices;
    const Matrix4x4& camera = context.camera;
    switch (kind) {
    case 0:     // copy vector
    case 12: {  // normalised vector
        const auto* v = channel_array<ParticleVector>(cursor, load_u32(r));
        u8* out = vertices + load_u32(r + 4);
        for (u32 i = 0; i < live; ++i, out += stride)
            store_vector3(out, kind == 0 ? xyz(v[i]) : normalise(xyz(v[i])));
        break;
    }
    case 1:  // constant component
    case 2: {  // constant
        const u32 value = load_u32(r);
        // Kind 1 adds a component index: offset 12 with component 2 writes at byte 20. Kind 2 has
        // an 8-byte record, so r + 8 already belongs to the next one and must not be read.
        u8* out = vertices + load_u32(r + 4) + (kind == 1 ? 4 * load_u32(r + 8) : 0);
        for (u32 i = 0; i < live; ++i, out += stride)
            store_u32(out, value);
        break;
    }
    case 3: {  // float from curve
        const f32* value = channel_array<f32>(cursor, load_u32(r));
        const f32* age = channel_array<f32>(cursor, load_u32(r + 4));
        const f32* lifetime = channel_array<f32>(cursor, load_u32(r + 8));
        u8* out = vertices + load_u32(r + 12);
        const ParticleCurve& curve = *reinterpret_cast<const ParticleCurve*>(r + 16);
        const bool use_fraction = r[96] != 0;
        const u32 mode = load_u32(r + 100);
        // Driven by the effect's fraction, the curve has one value for all particles and is
        // evaluated once; otherwise each particle evaluates it at its own age / lifetime.
        const f32 shared = use_fraction ? evaluate_curve(curve, context.fraction) : 0.0f;
        for (u32 i = 0; i < live; ++i, out += stride) {
            const f32 s = value[i] * (use_fraction ? shared : evaluate_curve(curve, age[i] / lifetime[i]));
            // Modes 0 and 1 write only the first or second float and leave the other alone; from 2
            // up both get the same value.
            if (mode >= 2) {
                store_f32(out, s);
                store_f32(out + 4, s);
            } else {
                store_f32(out + 4 * mode, s);
            }
        }
        break;
    }
    case 4: {  // colour
        const f32* age = channel_array<f32>(cursor, load_u32(r));
        const f32* lifetime = channel_array<f32>(cursor, load_u32(r + 4));
        const ParticleCurve& alpha = *reinterpret_cast<const ParticleCurve*>(r + 8);
        const ParticleCurve3& colour = *reinterpret_cast<const ParticleCurve3*>(r + 88);
        u8* out = vertices + load_u32(r + 248);
        const bool scaled = r[252] != 0;
        const f32* factor = scaled ? channel_array<f32>(cursor, load_u32(r + 256)) : nullptr;
        for (u32 i = 0; i < live; ++i, out += stride) {
            const f32 t = age[i] / lifetime[i];
            const f32 a = evaluate_curve(alpha, t);
            Vector3 c = evaluate_curve3(colour, t);
            if (scaled)
                c = {clamp_byte(c.x * factor[i]), clamp_byte(c.y * factor[i]), clamp_byte(c.z * factor[i])};
            // Alpha takes the top byte, then x, y and z downwards. The alpha curve is on a 0 to 1
            // scale and goes through a square root, so 0.25 gives 0.5 x 255 = 127.5, stored as
            // 127; the colour curves are already on the byte scale.
            const u32 packed = (low_byte(std::sqrt(a) * 255.0f) << 24) + (low_byte(c.x) << 16) +
                               (low_byte(c.y) << 8) + low_byte(c.z);
            store_u32(out, packed);
        }
        break;
    }
    case 5:    // copy float
    case 7: {  // floor
        const f32* value = channel_array<f32>(cursor, load_u32(r));
        u8* out = vertices + load_u32(r + 4);
        for (u32 i = 0; i < live; ++i, out += stride)
            store_f32(out, kind == 5 ? value[i] : std::floor(value[i]));
        break;
    }
    case 6: {  // screen angle of vector
        const auto* v = channel_array<ParticleVector>(cursor, load_u32(r));
        u8* out = vertices + load_u32(r + 4);
        const Vector3 right = row(camera, 0), up = row(camera, 2);
        // The angle is 0 for a vector along the camera's up and -pi/2 for one along its right; the
        // part along forward has no effect.
        for (u32 i = 0; i < live; ++i, out += stride)
            store_f32(out, std::atan2(-dot(xyz(v[i]), right), dot(xyz(v[i]), up)));
        break;
    }
    case 8: {  // depth fade
        const auto* position = channel_array<ParticleVector>(cursor, load_u32(r));
        // The alpha byte of a colour packed as in case 4, on a little-endian machine; the colour
        // must therefore be written first.
        u8* out = vertices + load_u32(r + 4) + 3;
        const f32 near = load_f32(r + 8), near_fade = load_f32(r + 12);
        const f32 far = load_f32(r + 16), far_fade = load_f32(r + 20);
        const Vector3 eye = row(camera, 3), forward = row(camera, 1);
        for (u32 i = 0; i < live; ++i, out += stride) {
            const f32 z = dot(sub(xyz(position[i]), eye), forward);
            const f32 alpha = static_cast<f32>(*out);
            // Outside near .. far alpha becomes 0, and between the two bands it stays. With near
            // 1, near_fade 2 and alpha 200, a depth of 2 gives 0.5 x 200 = 100. A zero fade width
            // never divides, because its band is then empty.
            if (z < near || z > far)
                *out = 0;
            else if (z < near + near_fade)
                *out = static_cast<u8>(low_byte((z - near) / near_fade * alpha));
            else if (z > far - far_fade)
                *out = static_cast<u8>(low_byte((far - z) / far_fade * alpha));
        }
        break;
    }
    case 9: {  // drop invisible
        const u32 alpha_at = load_u32(r) + 3;
        u32 i = 0;
        while (i < vertex_count) {
            u8* vertex = vertices + static_cast<u64>(i) * stride;
            if (vertex[alpha_at] != 0) {
                ++i;
                continue;
            }
            // The last vertex fills the hole and i stays put, as the moved vertex is still
            // untested. Alphas 9, 0, 5, 0 end as 9, 5 with a count of 2. Vertex order is not kept.
            --vertex_count;
            if (i != vertex_count)
                std::memcpy(vertex, vertices + static_cast<u64>(vertex_count) * stride, stride);
        }
        break;
    }
    case 10: {  // stretch by speed
        const auto* v = channel_array<ParticleVector>(cursor, load_u32(r));
        u8* out = vertices + load_u32(r + 4) + 4;
        const f32 speed0 = load_f32(r + 8), speed1 = load_f32(r + 12);
        const f32 scale0 = load_f32(r + 16), scale1 = load_f32(r + 20);
        for (u32 i = 0; i < live; ++i, out += stride) {
            // Maps speed0 .. speed1 linearly onto scale0 .. scale1, then clamps with scale1 as the
            // upper bound: speeds 0 to 10 and scales 1 to 3 give 2 at speed 5.
            f32 s = scale0 + (length(xyz(v[i])) - speed0) * (scale1 - scale0) / (speed1 - speed0);
            if (s > scale1)
                s = scale1;
            else if (s < scale0)
                s = scale0;
            store_f32(out, load_f32(out) * s);
        }
        break;
    }
    case 11: {  // align to vector
        const auto* v = channel_array<ParticleVector>(cursor, load_u32(r));
        const u32 at_a = load_u32(r + 4), at_b = load_u32(r + 8);
        const f32 threshold = load_f32(r + 12);
        for (u32 i = 0; i < live; ++i) {
            const Vector3 velocity = xyz(v[i]);
            // The threshold is compared with the squared length, so 4 means a speed above 2.
            // Slower particles keep the axes already in their vertex.
            if (!(dot(velocity, velocity) > threshold))
                continue;
            u8* vertex = vertices + static_cast<u64>(i) * stride;
            const Vector3 n = normalise(velocity);
            Vector3 h = load_vector3(vertex + at_a);
            const auto crossed = [&](const Vector3& x) {
                const Vector3 c = cross(n, x);
                return dot(c, c) > 0.1f;
            };
            // The squared cross product is sin² of the angle for unit vectors, so 0.1 asks for
            // about 18 degrees between them. An axis too close to the velocity is replaced by x,
            // or by y when the velocity itself runs near x.
            if (!crossed(h))
                h = crossed(Vector3{1, 0, 0}) ? Vector3{1, 0, 0} : Vector3{0, 1, 0};
            // Removing the part along n leaves an axis square to the velocity: n = {0, 0, 1} and h
            // = {1, 0, 1} give a = {1, 0, 0}. Its cross product with n is then the second unit
            // axis.
            const Vector3 a = normalise(sub(h, scale(n, dot(n, h))));
            store_vector3(vertex + at_a, a);
            store_vector3(vertex + at_b, cross(a, n));
        }
        break;
    }
    default:
        break;
    }
}

}  // namespace torven
