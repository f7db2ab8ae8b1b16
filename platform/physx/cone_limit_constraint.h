#pragma once
// Keeps an axis of one body within a cone about an axis of the other: a
// single one-sided angular row, active only while the angle between the two
// axes passes the cone's half angle. Internal; used by spherical joints for
// their swing limit.

#include <BulletDynamics/ConstraintSolver/btTypedConstraint.h>

namespace nxi {

class ConeLimitConstraint final : public btTypedConstraint {
public:
    // Axes are unit vectors in each body's frame; half_angle in [0, pi].
    ConeLimitConstraint(btRigidBody& a, btRigidBody& b, const btVector3& cone_axis_a, const btVector3& axis_b,
                        btScalar half_angle);

    void getInfo1(btConstraintInfo1* info) override;
    void getInfo2(btConstraintInfo2* info) override;
    void setParam(int, btScalar, int) override {}
    btScalar getParam(int, int) const override { return 0; }

    // The angle between the two axes now, in [0, pi].
    btScalar current_angle() const;

private:
    // The angle, and the unit world axis about which a turn of body B widens it.
    btScalar angle_and_normal(btVector3& normal) const;
    bool active() const;

    btVector3 cone_axis_a_, axis_b_;
    btScalar half_angle_;
};

} // namespace nxi
