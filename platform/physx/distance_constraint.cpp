/*
 * Limits the distance between two body anchors by giving the Bullet solver at most one row per
 * step. The solver calls getInfo1 to learn whether a row is needed, then getInfo2 to fill it in.
 * Both measure the distance from the current body transforms, so they must see the same poses to
 * agree on which bound is passed.
 */
#include "physx/distance_constraint.h"

#include <BulletDynamics/Dynamics/btRigidBody.h>

namespace nxi {

DistanceConstraint::DistanceConstraint(btRigidBody& a, btRigidBody& b, const btVector3& anchor_a,
                                       const btVector3& anchor_b, bool use_min, btScalar min_distance, bool use_max,
                                       btScalar max_distance)
    : btTypedConstraint(POINT2POINT_CONSTRAINT_TYPE, a, b), anchor_a_(anchor_a), anchor_b_(anchor_b),
      use_min_(use_min), use_max_(use_max), min_(min_distance), max_(max_distance) {}

btScalar DistanceConstraint::current_distance() const {
    btVector3 pa = m_rbA.getCenterOfMassTransform() * anchor_a_;
    btVector3 pb = m_rbB.getCenterOfMassTransform() * anchor_b_;
    return (pb - pa).length();
}

void DistanceConstraint::getInfo1(btConstraintInfo1* info) {
    btScalar d = current_distance();
    // Coincident anchors give no direction to push along, so the minimum is not enforced there.
    bool active = (use_max_ && d > max_) || (use_min_ && d < min_ && d > SIMD_EPSILON);
    info->m_numConstraintRows = active ? 1 : 0;
    info->nub = active ? 5 : 6;
}

void DistanceConstraint::getInfo2(btConstraintInfo2* info) {
    btVector3 pa = m_rbA.getCenterOfMassTransform() * anchor_a_;
    btVector3 pb = m_rbB.getCenterOfMassTransform() * anchor_b_;
    btVector3 delta = pb - pa;
    btScalar d = delta.length();
    if (d <= SIMD_EPSILON)
        return;
    btVector3 n = delta / d;
    btVector3 ra = pa - m_rbA.getCenterOfMassPosition();
    btVector3 rb = pb - m_rbB.getCenterOfMassPosition();
    // Row: the rate of change of d; the solver drives it to erp * error.
    btVector3 j1_angular = -ra.cross(n);
    btVector3 j2_angular = rb.cross(n);
    for (int i = 0; i < 3; ++i) {
        info->m_J1linearAxis[i] = -n[i];
        info->m_J1angularAxis[i] = j1_angular[i];
        info->m_J2linearAxis[i] = n[i];
        info->m_J2angularAxis[i] = j2_angular[i];
    }
    btScalar k = info->fps * info->erp;
    // With a maximum of 5, d = 5.5 and k = 12, the target rate is -6, and the limits let the row
    // only pull.
    if (use_max_ && d > max_) {
        info->m_constraintError[0] = k * (max_ - d);
        info->m_lowerLimit[0] = -SIMD_INFINITY;
        info->m_upperLimit[0] = 0;
    } else {
        // getInfo1 asked for a row and the maximum is not passed, so the minimum is; the row may
        // only push.
        info->m_constraintError[0] = k * (min_ - d);
        info->m_lowerLimit[0] = 0;
        info->m_upperLimit[0] = SIMD_INFINITY;
    }
}

} // namespace nxi
