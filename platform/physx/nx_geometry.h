#pragma once
// Geometric primitives that scene queries take, and the 128-bit groups mask
// that collision filtering compares. Plain values; any thread.
//
//   NxRay ray(NxVec3(0, 0, 10), NxVec3(0, 0, -1));
//   NxSphere sphere(NxVec3(0, 0, 0), 2.0f);

#include "physx/nx_math.h"

struct NxBounds3 {
    NxVec3 min{NX_MAX_F32, NX_MAX_F32, NX_MAX_F32};
    NxVec3 max{-NX_MAX_F32, -NX_MAX_F32, -NX_MAX_F32};

    NxBounds3() = default;
    NxBounds3(const NxVec3& lo, const NxVec3& hi) : min(lo), max(hi) {}
    void set(const NxVec3& lo, const NxVec3& hi) { min = lo; max = hi; }
    bool isEmpty() const { return min.x > max.x || min.y > max.y || min.z > max.z; }
};

struct NxSphere {
    NxVec3 center;
    NxReal radius = 0;
    NxSphere() = default;
    NxSphere(const NxVec3& c, NxReal r) : center(c), radius(r) {}
};

// Oriented box: centre, half extents along the columns of rot.
struct NxBox {
    NxVec3 center;
    NxVec3 extents;
    NxMat33 rot;
    NxBox() = default;
    NxBox(const NxVec3& c, const NxVec3& e, const NxMat33& r) : center(c), extents(e), rot(r) {}
};

struct NxSegment {
    NxVec3 p0, p1;
    NxSegment() = default;
    NxSegment(const NxVec3& a, const NxVec3& b) : p0(a), p1(b) {}
};

// Swept sphere around a segment.
struct NxCapsule : NxSegment {
    NxReal radius = 0;
    NxCapsule() = default;
    NxCapsule(const NxSegment& s, NxReal r) : NxSegment(s), radius(r) {}
};

// Ray with an origin and a unit direction.
struct NxRay {
    NxVec3 orig, dir;
    NxRay() = default;
    NxRay(const NxVec3& o, const NxVec3& d) : orig(o), dir(d) {}
};

// Four 32-bit words compared by the scene's filter equation (see NxScene).
struct NxGroupsMask {
    NxU32 bits0 = 0, bits1 = 0, bits2 = 0, bits3 = 0;
};
