#pragma once
// Keeps the distance between two anchor points within optional bounds: a
// single one-sided row along the anchor line, active only while a bound is
// passed. Internal; used by distance joints.

#include <BulletDynamics/ConstraintSolver/btTypedConstraint.h>

namespace nxi {

class DistanceConstraint final : public btTypedConstraint {
public:
    // Anchors are in each body's frame.
    DistanceConstraint(btRigidBody& a, btRigidBody& b, const btVector3& anchor_a, const btVector3& anchor_b,
                       bool use_min, btScalar min_distance, bool use_max, btScalar max_distance);

    void getInfo1(btConstraintInfo1* info) override;
    void getInfo2(btConstraintInfo2* info) override;
    void setParam(int num, btScalar value, int axis) override {}
    btScalar getParam(int num, int axis) const override { return 0; }

    btScalar current_distance() const;

private:
    btVector3 anchor_a_, anchor_b_;
    bool use_min_, use_max_;
    btScalar min_, max_;
};

} // namespace nxi
