/*
 * Provides the inline value types for positions, directions, rotations and rigid poses. A rotation
 * is usually built as an NxQuat from an angle and axis, turned into an NxMat33 by fromQuat, and
 * paired with a translation in NxMat34, whose operators delegate to the matrix and vector ones;
 * toQuat goes back the other way. Default construction gives a zero vector or an identity rotation
 * or pose. No conversion or product tests that a quaternion is unit length or a matrix
 * orthonormal, so callers must renormalise values that drift through repeated multiplication.
 */
#pragma once
// Scalar types, vectors, quaternions and matrices of the physics interface.
// Column-vector convention: a world point is M * local point + t, so the
// columns of an NxMat33 are the local axes expressed in world space.
// Plain values; any thread.
//
//   NxMat34 pose; pose.t = NxVec3(0, 0, 1);
//   NxVec3 world = pose * NxVec3(1, 0, 0);

#include <cfloat>
#include <cmath>
#include <cstdint>

using NxU8 = std::uint8_t;
using NxU16 = std::uint16_t;
using NxU32 = std::uint32_t;
using NxU64 = std::uint64_t;
using NxI32 = std::int32_t;
using NxF32 = float;
using NxF64 = double;
using NxReal = float;
using NxMaterialIndex = NxU16;
using NxCollisionGroup = NxU16;

// Largest finite float, not infinity, so it passes isFinite; squaring it overflows to infinity.
// The scene's raycasts take it as their default maxDist.
constexpr NxF32 NX_MAX_F32 = FLT_MAX;
constexpr NxReal NX_MAX_REAL = FLT_MAX;
constexpr NxU32 NX_MAX_U32 = 0xFFFFFFFFu;

class NxVec3 {
public:
    NxReal x = 0, y = 0, z = 0;

    constexpr NxVec3() = default;
    constexpr NxVec3(NxReal a, NxReal b, NxReal c) : x(a), y(b), z(c) {}
    // Explicit, so a lone scalar cannot turn into a vector with three equal components by
    // accident.
    constexpr explicit NxVec3(NxReal a) : x(a), y(a), z(a) {}

    // Indexes from the address of x, so x, y and z must stay adjacent and in this order; i must be
    // 0 to 2 and is not checked.
    NxReal& operator[](int i) { return (&x)[i]; }
    NxReal operator[](int i) const { return (&x)[i]; }

    void set(NxReal a, NxReal b, NxReal c) { x = a; y = b; z = c; }
    void zero() { x = y = z = 0; }
    // Exact comparison: negative zero counts as zero, a tiny rounding residue does not.
    bool isZero() const { return x == 0 && y == 0 && z == 0; }
    bool isFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

    NxVec3 operator+(const NxVec3& v) const { return {x + v.x, y + v.y, z + v.z}; }
    NxVec3 operator-(const NxVec3& v) const { return {x - v.x, y - v.y, z - v.z}; }
    NxVec3 operator-() const { return {-x, -y, -z}; }
    NxVec3 operator*(NxReal s) const { return {x * s, y * s, z * s}; }
    // Divides without testing s; a zero s yields infinities or NaN, which isFinite detects.
    NxVec3 operator/(NxReal s) const { return {x / s, y / s, z / s}; }
    NxVec3& operator+=(const NxVec3& v) { x += v.x; y += v.y; z += v.z; return *this; }
    NxVec3& operator-=(const NxVec3& v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
    NxVec3& operator*=(NxReal s) { x *= s; y *= s; z *= s; return *this; }
    // Exact comparison without tolerance; a vector holding a NaN is unequal even to itself.
    bool operator==(const NxVec3& v) const { return x == v.x && y == v.y && z == v.z; }
    bool operator!=(const NxVec3& v) const { return !(*this == v); }

    NxReal dot(const NxVec3& v) const { return x * v.x + y * v.y + z * v.z; }
    // Right-handed product: (1,0,0) cross (0,1,0) gives (0,0,1), and swapping the operands flips
    // the sign.
    NxVec3 cross(const NxVec3& v) const { return {y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x}; }
    NxReal magnitudeSquared() const { return dot(*this); }
    NxReal magnitude() const { return std::sqrt(magnitudeSquared()); }
    NxReal distance(const NxVec3& v) const { return (*this - v).magnitude(); }
    // Scales to unit length and returns the old length; a zero vector stays zero.
    NxReal normalize() {
        NxReal m = magnitude();
        // The test is also false for a NaN length, so the components are then left as they were.
        if (m > 0) { x /= m; y /= m; z /= m; }
        return m;
    }
};

inline NxVec3 operator*(NxReal s, const NxVec3& v) { return v * s; }

// Double-precision position, used by character controllers.
struct NxExtendedVec3 {
    // Has no arithmetic or conversion to NxVec3; narrowing to float must be done per component and
    // loses precision far from the origin.
    NxF64 x = 0, y = 0, z = 0;
    constexpr NxExtendedVec3() = default;
    constexpr NxExtendedVec3(NxF64 a, NxF64 b, NxF64 c) : x(a), y(b), z(c) {}
    void set(NxF64 a, NxF64 b, NxF64 c) { x = a; y = b; z = c; }
};

class NxQuat {
public:
    NxReal x = 0, y = 0, z = 0, w = 1;

    constexpr NxQuat() = default;
    constexpr NxQuat(NxReal qx, NxReal qy, NxReal qz, NxReal qw) : x(qx), y(qy), z(qz), w(qw) {}

    void id() { x = y = z = 0; w = 1; }
    void setXYZW(NxReal qx, NxReal qy, NxReal qz, NxReal qw) { x = qx; y = qy; z = qz; w = qw; }
    // Rotation of angle degrees about axis (need not be unit length).
    void fromAngleAxis(NxReal angleDegrees, const NxVec3& axis) {
        NxVec3 a = axis;
        a.normalize();
        // Converts degrees to radians and halves in one factor, pi / 360. For 90 degrees about z,
        // half is 0.785, giving z = w = 0.707. A zero axis leaves x, y and z at 0, so the result
        // is generally not a unit quaternion.
        NxReal half = angleDegrees * NxReal(3.14159265358979323846 / 360.0);
        NxReal s = std::sin(half);
        x = a.x * s; y = a.y * s; z = a.z * s; w = std::cos(half);
    }
    // Takes radians, unlike fromAngleAxis, and does not normalise the axis; an axis that is not
    // unit length gives a quaternion that is not either.
    void fromAngleAxisFast(NxReal angleRadians, const NxVec3& unitAxis) {
        NxReal s = std::sin(angleRadians * 0.5f);
        x = unitAxis.x * s; y = unitAxis.y * s; z = unitAxis.z * s; w = std::cos(angleRadians * 0.5f);
    }
    NxReal magnitude() const { return std::sqrt(x * x + y * y + z * z + w * w); }
    void normalize() {
        NxReal m = magnitude();
        if (m > 0) { x /= m; y /= m; z /= m; w /= m; }
    }
    // Hamilton product, so order matters: for unit quaternions (a * b).rot(v) equals
    // a.rot(b.rot(v)), with b applied first, as with the matrices.
    NxQuat operator*(const NxQuat& q) const {
        return {w * q.x + x * q.w + y * q.z - z * q.y, w * q.y + y * q.w + z * q.x - x * q.z,
                w * q.z + z * q.w + x * q.y - y * q.x, w * q.w - x * q.x - y * q.y - z * q.z};
    }
    // Rotates by two cross products instead of building a matrix; valid only for a unit
    // quaternion. With z = w = 0.707 and v = (1,0,0), t is (0,1.414,0), t * w is (0,1,0) and u
    // cross t is (-1,0,0), which sum to (0,1,0).
    NxVec3 rot(const NxVec3& v) const {
        NxVec3 u(x, y, z);
        NxVec3 t = u.cross(v) * 2.0f;
        return v + t * w + u.cross(t);
    }
};

// 3x3 matrix, stored by rows; M * v multiplies column vector v.
class NxMat33 {
public:
    // Indexed as m[row][col]; starts as the identity, which id() relies on.
    NxReal m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

    NxMat33() = default;
    explicit NxMat33(const NxQuat& q) { fromQuat(q); }

    void id() { *this = NxMat33(); }
    void zero() { for (auto& r : m) r[0] = r[1] = r[2] = 0; }
    bool isFinite() const {
        for (auto& r : m)
            for (NxReal v : r)
                if (!std::isfinite(v)) return false;
        return true;
    }

    NxReal& operator()(int row, int col) { return m[row][col]; }
    NxReal operator()(int row, int col) const { return m[row][col]; }

    NxVec3 getRow(int r) const { return {m[r][0], m[r][1], m[r][2]}; }
    NxVec3 getColumn(int c) const { return {m[0][c], m[1][c], m[2][c]}; }
    void setRow(int r, const NxVec3& v) { m[r][0] = v.x; m[r][1] = v.y; m[r][2] = v.z; }
    void setColumn(int c, const NxVec3& v) { m[0][c] = v.x; m[1][c] = v.y; m[2][c] = v.z; }

    void setRowMajor(const NxF32* d) { for (int r = 0; r < 3; ++r) for (int c = 0; c < 3; ++c) m[r][c] = d[r * 3 + c]; }
    void getRowMajor(NxF32* d) const { for (int r = 0; r < 3; ++r) for (int c = 0; c < 3; ++c) d[r * 3 + c] = m[r][c]; }
    // Reads nine floats column by column: d[1] lands in m[1][0], whereas setRowMajor puts it in
    // m[0][1].
    void setColumnMajor(const NxF32* d) { for (int r = 0; r < 3; ++r) for (int c = 0; c < 3; ++c) m[r][c] = d[c * 3 + r]; }
    void getColumnMajor(NxF32* d) const { for (int r = 0; r < 3; ++r) for (int c = 0; c < 3; ++c) d[c * 3 + r] = m[r][c]; }

    NxMat33 getTransposed() const {
        NxMat33 t;
        for (int r = 0; r < 3; ++r) for (int c = 0; c < 3; ++c) t.m[r][c] = m[c][r];
        return t;
    }
    NxVec3 operator*(const NxVec3& v) const {
        return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
                m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
    }
    // The product is complete before it is assigned, so out may be the same object as v.
    void multiply(const NxVec3& v, NxVec3& out) const { out = *this * v; }
    // transpose(M) * v: the inverse rotation of v for an orthonormal M.
    NxVec3 multiplyByTranspose(const NxVec3& v) const { return getTransposed() * v; }
    NxMat33 operator*(const NxMat33& b) const {
        NxMat33 r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                r.m[i][j] = m[i][0] * b.m[0][j] + m[i][1] * b.m[1][j] + m[i][2] * b.m[2][j];
        return r;
    }

    // Expects a unit quaternion. For 90 degrees about z, zz and wz are 0.5, so m[0][0] is 0,
    // m[0][1] is -1 and m[1][0] is 1: column 0, the local x axis, points along world y.
    void fromQuat(const NxQuat& q) {
        NxReal xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
        NxReal xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
        NxReal wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
        m[0][0] = 1 - 2 * (yy + zz); m[0][1] = 2 * (xy - wz);     m[0][2] = 2 * (xz + wy);
        m[1][0] = 2 * (xy + wz);     m[1][1] = 1 - 2 * (xx + zz); m[1][2] = 2 * (yz - wx);
        m[2][0] = 2 * (xz - wy);     m[2][1] = 2 * (yz + wx);     m[2][2] = 1 - 2 * (xx + yy);
    }
    // Expects a rotation matrix. Each branch solves first for a component known to be large, with
    // s four times that component, so the divisions avoid a near-zero s. As q and -q are the same
    // rotation, a round trip through fromQuat may return the negated quaternion.
    void toQuat(NxQuat& q) const {
        NxReal tr = m[0][0] + m[1][1] + m[2][2];
        if (tr > 0) {
            NxReal s = std::sqrt(tr + 1) * 2;
            q.setXYZW((m[2][1] - m[1][2]) / s, (m[0][2] - m[2][0]) / s, (m[1][0] - m[0][1]) / s, 0.25f * s);
        } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
            // A half turn about x has diagonal (1,-1,-1) and trace -1, so it comes here: s is 4, x
            // is 1 and the rest are 0.
            NxReal s = std::sqrt(1 + m[0][0] - m[1][1] - m[2][2]) * 2;
            q.setXYZW(0.25f * s, (m[0][1] + m[1][0]) / s, (m[0][2] + m[2][0]) / s, (m[2][1] - m[1][2]) / s);
        } else if (m[1][1] > m[2][2]) {
            NxReal s = std::sqrt(1 + m[1][1] - m[0][0] - m[2][2]) * 2;
            q.setXYZW((m[0][1] + m[1][0]) / s, 0.25f * s, (m[1][2] + m[2][1]) / s, (m[0][2] - m[2][0]) / s);
        } else {
            NxReal s = std::sqrt(1 + m[2][2] - m[0][0] - m[1][1]) * 2;
            q.setXYZW((m[0][2] + m[2][0]) / s, (m[1][2] + m[2][1]) / s, 0.25f * s, (m[1][0] - m[0][1]) / s);
        }
    }
};

// Rigid transform: rotation M and translation t.
class NxMat34 {
public:
    NxMat33 M;
    NxVec3 t;

    NxMat34() = default;
    NxMat34(const NxMat33& rot, const NxVec3& trans) : M(rot), t(trans) {}

    void id() { M.id(); t.zero(); }
    bool isFinite() const { return M.isFinite() && t.isFinite(); }
    // For points only; a direction must be multiplied by M alone, or the translation is added to
    // it.
    NxVec3 operator*(const NxVec3& p) const { return M * p + t; }
    void multiply(const NxVec3& p, NxVec3& out) const { out = *this * p; }
    // Inverse of a rigid transform applied to p.
    NxVec3 multiplyByInverseRT(const NxVec3& p) const { return M.multiplyByTranspose(p - t); }
    NxMat34 getInverseRT() const {
        NxMat33 r = M.getTransposed();
        // Solving w = M * p + t for p gives transpose(M) * w - transpose(M) * t, hence the rotated
        // and negated translation. This holds only while M is orthonormal, without scale.
        return NxMat34(r, -(r * t));
    }
    // Applies b first, then this pose: M * (b.M * p + b.t) + t, which maps b's local space through
    // to this pose's parent space.
    NxMat34 operator*(const NxMat34& b) const { return NxMat34(M * b.M, M * b.t + t); }
};
