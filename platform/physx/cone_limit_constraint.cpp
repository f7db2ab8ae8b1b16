#include "physx/cone_limit_constraint.h"

#include <BulletDynamics/Dynamics/btRigidBody.h>

namespace nxi {

ConeLimitConstraint::ConeLimitConstraint(btRigidBody& a, btRigidBody& b, const btVector3& cone_axis_a,
                                         const btVector3& axis_b, btScalar half_angle)
    // None of the library's own types: nothing may cast it to one of them.
    : btTypedConstraint(MAX_CONSTRAINT_TYPE, a, b), cone_axis_a_(cone_axis_a), axis_b_(axis_b),
      half_angle_(half_angle) {}

btScalar ConeLimitConstraint::angle_and_normal(btVector3& normal) const {
    btVector3 a = m_rbA.getCenterOfMassTransform().getBasis() * cone_axis_a_;
    btVector3 b = m_rbB.getCenterOfMassTransform().getBasis() * axis_b_;
    btVector3 c = a.cross(b);
    btScalar s = c.length();
    btScalar angle = btAtan2(s, a.dot(b));
    if (s > btScalar(1e-6)) {
        normal = c / s;
    } else {
        // Parallel or opposite: any axis normal to the cone's widens it.
        btVector3 p, q;
        btPlaneSpace1(a, p, q);
        normal = p;
    }
    return angle;
}

btScalar ConeLimitConstraint::current_angle() const {
    btVector3 normal;
    return angle_and_normal(normal);
}

bool ConeLimitConstraint::active() const { return current_angle() > half_angle_; }

void ConeLimitConstraint::getInfo1(btConstraintInfo1* info) {
    bool on = active();
    info->m_numConstraintRows = on ? 1 : 0;
    info->nub = on ? 5 : 6;
}

void ConeLimitConstraint::getInfo2(btConstraintInfo2* info) {
    btVector3 n;
    btScalar angle = angle_and_normal(n);
    // Row: the rate of change of the angle, (wB - wA) . n; the solver may only
    // slow it, and drives it to erp * (half angle - angle).
    for (int i = 0; i < 3; ++i) {
        info->m_J1linearAxis[i] = 0;
        info->m_J2linearAxis[i] = 0;
        info->m_J1angularAxis[i] = -n[i];
        info->m_J2angularAxis[i] = n[i];
    }
    info->m_constraintError[0] = info->fps * info->erp * (half_angle_ - angle);
    info->m_lowerLimit[0] = -SIMD_INFINITY;
    info->m_upperLimit[0] = 0;
}

} // namespace nxi
