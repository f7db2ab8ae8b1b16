// The job kernel of "animation_player_job": moves each playing animation's
// decoder to its new time, samples every bone into the pose arrays, turns
// bone 0 into the motion since the previous sample and wraps looping
// animations. It keeps no state, allocates nothing and calls nothing outside
// this module; each slice touches only its own records.

#include <cfloat>
#include <cmath>

#include "foundation/threads/kernel_descriptor.h"
#include "job_tarn/animation_records.h"
#include "job_tarn/key_stream.h"

namespace torven {
namespace {

// Row-major, row-vector convention: rows 0-2 are the axes, row 3 the
// translation.
struct Matrix {
    f32 m[4][4];
};

// Catmull-Rom style Hermite segment from p0 (t0) to p1 (t1) with the previous
// neighbour pp (tp) and the next pn (tn), per component.
void hermite(const f32* p0, const f32* p1, const f32* pp, const f32* pn, f32 t0, f32 t1, f32 tp, f32 tn, f32 t,
             u32 components, f32* out) {
    // Coinciding times (only before the first key, at negative times) give
    // the segment's start instead of a division by zero.
    const f32 d = t1 - t0;
    if (d == 0.0f) {
        for (u32 i = 0; i < components; ++i)
            out[i] = p0[i];
        return;
    }
    const f32 u = (t - t0) / d;
    const f32 before = t1 - tp;
    const f32 after = tn - t0;
    const f32 u2 = u * u;
    const f32 u3 = u2 * u;
    const f32 h00 = 2.0f * u3 - 3.0f * u2 + 1.0f;
    const f32 h01 = 3.0f * u2 - 2.0f * u3;
    const f32 h10 = u3 - 2.0f * u2 + u;
    const f32 h11 = u3 - u2;
    // The time ratios are at most 1 (the neighbours lie outside the segment),
    // so the tangents stay within twice the key values however far apart the
    // keys are in time.
    const f32 ratio_before = before == 0.0f ? 0.0f : d / before;
    const f32 ratio_after = after == 0.0f ? 0.0f : d / after;
    for (u32 i = 0; i < components; ++i) {
        const f32 m0 = ratio_before * (p1[i] - pp[i]);
        const f32 m1 = ratio_after * (pn[i] - p0[i]);
        out[i] = p0[i] * h00 + p1[i] * h01 + m0 * h10 + m1 * h11;
    }
}

// The same rule for both halves: past the newest key hold it; before k2 the
// segment k1-k2; otherwise k2-k3, with k3 as its own next neighbour.
template <typename Key>
void sample(const Key* keys, f32 t, u32 components, f32* out) {
    auto values = [](const Key& key) { return &key.x; };
    if (t >= keys[3].time) {
        for (u32 i = 0; i < components; ++i)
            out[i] = values(keys[3])[i];
    } else if (t < keys[2].time) {
        hermite(values(keys[1]), values(keys[2]), values(keys[0]), values(keys[3]), keys[1].time, keys[2].time,
                keys[0].time, keys[3].time, t, components, out);
    } else {
        hermite(values(keys[2]), values(keys[3]), values(keys[1]), values(keys[3]), keys[2].time, keys[3].time,
                keys[1].time, keys[3].time, t, components, out);
    }
}

Matrix pose_matrix(const f32 q[4], const f32 p[3]) {
    const f32 x = q[0], y = q[1], z = q[2], w = q[3];
    // A quaternion whose squared length is below the normal floats (the zero
    // one among them) names no rotation: s = 1 gives the identity block.
    const f32 n = x * x + y * y + z * z + w * w;
    const f32 s = n >= FLT_MIN ? 2.0f / n : 1.0f;
    return Matrix{{
        {1.0f - s * (y * y + z * z), s * (x * y + w * z), s * (x * z - w * y), 0.0f},
        {s * (x * y - w * z), 1.0f - s * (x * x + z * z), s * (y * z + w * x), 0.0f},
        {s * (x * z + w * y), s * (y * z - w * x), 1.0f - s * (x * x + y * y), 0.0f},
        {p[0], p[1], p[2], 1.0f},
    }};
}

// Gauss-Jordan with partial pivoting; a zero pivot returns the partial result.
Matrix matrix_inverse(Matrix a) {
    Matrix r{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    for (u32 c = 0; c < 4; ++c) {
        u32 pivot = c;
        for (u32 row = c + 1; row < 4; ++row)
            if (std::fabs(a.m[row][c]) > std::fabs(a.m[pivot][c]))
                pivot = row;
        if (pivot != c) {
            for (u32 j = 0; j < 4; ++j) {
                f32 t = a.m[c][j];
                a.m[c][j] = a.m[pivot][j];
                a.m[pivot][j] = t;
                t = r.m[c][j];
                r.m[c][j] = r.m[pivot][j];
                r.m[pivot][j] = t;
            }
        }
        const f32 diagonal = a.m[c][c];
        if (diagonal == 0.0f)
            return r;
        for (u32 j = 0; j < 4; ++j) {
            a.m[c][j] /= diagonal;
            r.m[c][j] /= diagonal;
        }
        for (u32 row = 0; row < 4; ++row) {
            if (row == c)
                continue;
            const f32 factor = a.m[row][c];
            for (u32 j = 0; j < 4; ++j) {
                a.m[row][j] -= factor * a.m[c][j];
                r.m[row][j] -= factor * r.m[c][j];
            }
        }
    }
    return r;
}

Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix out;
    for (u32 i = 0; i < 4; ++i)
        for (u32 j = 0; j < 4; ++j) {
            f32 sum = 0.0f;
            for (u32 k = 0; k < 4; ++k)
                sum += a.m[i][k] * b.m[k][j];
            out.m[i][j] = sum;
        }
    return out;
}

// The trace branch gives the quaternion whose w is not positive (a root that
// does not move comes out as (0, 0, 0, -1)).
void matrix_to_quaternion(const Matrix& d, f32 q[4]) {
    const f32 trace = d.m[0][0] + d.m[1][1] + d.m[2][2] + d.m[3][3];
    if (trace >= 1.0f) {
        const f32 s = 2.0f * std::sqrt(trace);
        q[3] = -s / 4.0f;
        q[0] = (d.m[2][1] - d.m[1][2]) / s;
        q[1] = (d.m[0][2] - d.m[2][0]) / s;
        q[2] = (d.m[1][0] - d.m[0][1]) / s;
        return;
    }
    u32 i = d.m[0][0] > d.m[1][1] ? 0 : 1;
    if (d.m[2][2] > d.m[i][i])
        i = 2;
    const u32 j = (i + 1) % 3;
    const u32 k = (j + 1) % 3;
    const f32 s = 2.0f * std::sqrt(d.m[i][i] - d.m[j][j] - d.m[k][k] + 1.0f);
    q[i] = s / 4.0f;
    q[j] = (d.m[i][j] + d.m[j][i]) / s;
    q[k] = (d.m[i][k] + d.m[k][i]) / s;
    q[3] = (d.m[j][k] - d.m[k][j]) / s;
}

bool finite_root(const f32 rotation[4], const f32 position[3]) {
    return std::isfinite(rotation[0]) && std::isfinite(rotation[1]) && std::isfinite(rotation[2]) &&
           std::isfinite(rotation[3]) && std::isfinite(position[0]) && std::isfinite(position[1]) &&
           std::isfinite(position[2]);
}

void sample_bone(const AnimationDecoderState& state, u32 bone, f32 position[3], f32 rotation[4]) {
    const AnimationKeyWindow& window = state.windows[bone];
    sample(window.positions, state.time, 3, position);
    sample(window.rotations, state.time, 4, rotation);
}

void update_record(const AnimationPlayerJobInput& in, AnimationPlayerJobOutput& out) {
    AnimationDecoderState& state = *in.decoder_state;
    out.time = in.new_time;
    out.loop_count = in.loop_count;
    const u8* position = in.stream_position;

    if (in.seek) {
        if (state.time > in.seek_time)
            position = state.reset(in.stream_start);
        position = state.advance(position, in.seek_time);
    }

    Matrix m0{};
    if (in.bone_count > 0) {
        f32 reference_position[3], reference_rotation[4];
        sample_bone(state, 0, reference_position, reference_rotation);
        m0 = pose_matrix(reference_rotation, reference_position);
    }

    if (state.time > in.new_time)
        position = state.reset(in.stream_start);
    position = state.advance(position, in.new_time);
    out.stream_position = position;

    for (u32 bone = 0; bone < in.bone_count; ++bone)
        sample_bone(state, bone, in.positions + 3 * bone, in.rotations + 4 * bone);

    if (in.bone_count > 0) {
        const Matrix m1 = pose_matrix(in.rotations, in.positions);
        const Matrix delta = multiply(m1, matrix_inverse(m0));
        in.positions[0] = delta.m[3][0];
        in.positions[1] = delta.m[3][1];
        in.positions[2] = delta.m[3][2];
        matrix_to_quaternion(delta, in.rotations);
        if (!finite_root(in.rotations, in.positions)) {
            // The reference pose could not be inverted in single precision
            // (a position dwarfing its rotation): no motion, as a still root
            // gives.
            in.positions[0] = in.positions[1] = in.positions[2] = 0.0f;
            in.rotations[0] = in.rotations[1] = in.rotations[2] = 0.0f;
            in.rotations[3] = -1.0f;
        }
    }

    if (in.new_time > in.length && in.loop) {
        out.stream_position = state.reset(in.stream_start);
        out.time = 0.0f;
        out.loop_count = in.loop_count + 1;
    }
}

}  // namespace
}  // namespace torven

extern "C" __attribute__((visibility("default"))) void update_kernel(torven::KernelData* data) {
    auto* inputs = static_cast<const torven::AnimationPlayerJobInput*>(data->streams[0].pointer);
    auto* outputs = static_cast<torven::AnimationPlayerJobOutput*>(data->streams[1].pointer);
    for (torven::u32 i = 0; i < data->item_count; ++i)
        torven::update_record(inputs[i], outputs[i]);
}
