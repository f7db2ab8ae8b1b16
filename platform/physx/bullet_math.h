#pragma once
// Conversions between the interface's math types and the simulation
// library's. Internal to this layer: the only place besides the .cpp files
// that sees the library's headers.

#include <LinearMath/btTransform.h>

#include "physx/nx_math.h"

namespace nxi {

inline btVector3 to_bt(const NxVec3& v) { return btVector3(v.x, v.y, v.z); }
inline NxVec3 to_nx(const btVector3& v) { return NxVec3(v.x(), v.y(), v.z()); }

// Both store rows and multiply column vectors, so the elements carry over.
inline btMatrix3x3 to_bt(const NxMat33& m) {
    return btMatrix3x3(m.m[0][0], m.m[0][1], m.m[0][2], m.m[1][0], m.m[1][1], m.m[1][2], m.m[2][0], m.m[2][1],
                       m.m[2][2]);
}
inline NxMat33 to_nx(const btMatrix3x3& b) {
    NxMat33 m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.m[r][c] = b[r][c];
    return m;
}

inline btTransform to_bt(const NxMat34& p) { return btTransform(to_bt(p.M), to_bt(p.t)); }
inline NxMat34 to_nx(const btTransform& t) { return NxMat34(to_nx(t.getBasis()), to_nx(t.getOrigin())); }

// Rotation part re-orthonormalised, so that poses built by hand with small
// errors do not shear shapes.
inline btTransform to_bt_orthonormal(const NxMat34& p) {
    btTransform t = to_bt(p);
    btQuaternion q;
    t.getBasis().getRotation(q);
    q.normalize();
    t.setRotation(q);
    return t;
}

inline bool is_identity(const btTransform& t, btScalar tolerance = btScalar(1e-6)) {
    const btMatrix3x3& b = t.getBasis();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (btFabs(b[r][c] - (r == c ? 1 : 0)) > tolerance)
                return false;
    return t.getOrigin().length2() <= tolerance * tolerance;
}

} // namespace nxi
