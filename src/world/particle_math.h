#pragma once
// Small helpers shared by the particle operators: record field loads, the
// vector arithmetic of the programs and float-to-integer conversions that
// are defined for every input.

#include <cmath>
#include <cstring>

#include "foundation/math/math_types.h"
#include "world/particle_system.h"

namespace torven::particle_detail {

inline u32 load_u32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}
inline i32 load_i32(const u8* p) {
    i32 v;
    std::memcpy(&v, p, 4);
    return v;
}
inline f32 load_f32(const u8* p) {
    f32 v;
    std::memcpy(&v, p, 4);
    return v;
}
inline Vector3 load_vector3(const u8* p) {
    Vector3 v;
    std::memcpy(&v, p, 12);
    return v;
}
inline void store_u32(u8* p, u32 v) { std::memcpy(p, &v, 4); }
inline void store_f32(u8* p, f32 v) { std::memcpy(p, &v, 4); }
inline void store_vector3(u8* p, const Vector3& v) { std::memcpy(p, &v, 12); }

inline Vector3 add(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vector3 sub(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vector3 scale(const Vector3& a, f32 s) { return {a.x * s, a.y * s, a.z * s}; }
inline f32 dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vector3 cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline f32 length(const Vector3& a) { return std::sqrt(dot(a, a)); }

// Zero for a vector shorter than 1e-4.
inline Vector3 normalise(const Vector3& a) {
    const f32 l = length(a);
    if (!(l >= 1e-4f))
        return {0, 0, 0};
    return scale(a, 1.0f / l);
}

// A unit vector perpendicular to the unit vector a.
inline Vector3 perpendicular(const Vector3& a) {
    const Vector3 reference = (-0.5f < a.z && a.z < 0.5f) ? Vector3{-a.y, a.x, 0} : Vector3{0, a.z, -a.y};
    return normalise(sub(reference, scale(a, dot(reference, a))));
}

inline Vector3 row(const Matrix4x4& m, int r) { return {m.m[r][0], m.m[r][1], m.m[r][2]}; }

// v.x row0 + v.y row1 + v.z row2.
inline Vector3 rotate(const Matrix4x4& m, const Vector3& v) {
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0], v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}
inline Vector3 transform(const Matrix4x4& m, const Vector3& p) { return add(rotate(m, p), row(m, 3)); }

inline Vector3 xyz(const ParticleVector& v) { return {v.x, v.y, v.z}; }
inline void set_xyz(ParticleVector& v, const Vector3& a) {
    v.x = a.x;
    v.y = a.y;
    v.z = a.z;
}

// Truncation toward zero, wrapped to 32 bits; NaN, infinities and values
// beyond 64 bits give 0 (a plain cast would be undefined for them).
inline u32 trunc_wrap_u32(f64 x) {
    if (!(x > -9.2e18 && x < 9.2e18))
        return 0;
    return static_cast<u32>(static_cast<u64>(static_cast<i64>(x)));
}

template <class T>
inline T* channel_array(const ParticleChannelCursor& cursor, u32 ch) {
    return reinterpret_cast<T*>(cursor.data + static_cast<u64>(cursor.capacity) * ch);
}

// The element size of the channel starting at channel offset ch (checked to
// exist when the resource was opened).
inline u32 channel_size(const ParticleChannelCursor& cursor, u32 ch) {
    const u32 channels = load_u32(cursor.channel_table);
    const u8* sizes = cursor.channel_table + 8;
    u32 offset = 0;
    for (u32 k = 0; k < channels; ++k) {
        if (offset == ch)
            return sizes[k];
        offset += sizes[k];
    }
    return 0;
}

}  // namespace torven::particle_detail
