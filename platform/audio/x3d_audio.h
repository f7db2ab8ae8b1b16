#pragma once
// The 3D-audio calculation as a pure function: from a listener and a one-
// channel emitter (engine axes with z already negated: left-handed, +x right
// when front is +y and top is -z) to an output matrix, the two low-pass
// coefficients and the reverb level. No state; any thread.
//
//   X3dOutput out = x3d_calculate(listener, emitter, x3d_calculate_default, 1, 2, matrix);

#include "foundation/core/types.h"
#include "foundation/math/math_types.h"

namespace torven::audio {

struct X3dCurvePoint {
    f32 distance;  // normalised: 1.0 is the curve distance scaler
    f32 value;
};

struct X3dCurve {
    const X3dCurvePoint* points;
    u32 count;
};

struct X3dListener {
    Vector3 front, top, position;
};

struct X3dEmitter {
    Vector3 front, top, position;
    X3dCurve volume_curve;
    X3dCurve reverb_curve;
    f32 curve_distance_scaler;
};

constexpr u32 x3d_calculate_matrix = 0x1;
constexpr u32 x3d_calculate_lpf_direct = 0x4;
constexpr u32 x3d_calculate_lpf_reverb = 0x8;
constexpr u32 x3d_calculate_reverb = 0x10;
constexpr u32 x3d_calculate_default = 0x1D;

struct X3dOutput {
    f32 lpf_direct_coefficient = 1.0f;
    f32 lpf_reverb_coefficient = 1.0f;
    f32 reverb_level = 0.0f;
};

// A piecewise-linear curve at d (clamped to its first and last points).
f32 x3d_curve_value(const X3dCurve& curve, f32 d);

// Writes sources x destinations levels (row-major by source) when the matrix
// flag is set: every source channel gets the emitter's pan, an equal-power
// pair at volume curve value; front pair 0/1, rear pair used behind the
// listener on four or more outputs. destinations is 1..8, sources 1..2.
X3dOutput x3d_calculate(const X3dListener& listener, const X3dEmitter& emitter, u32 flags, u32 sources,
                        u32 destinations, f32* matrix);

}  // namespace torven::audio
