#pragma once
// Mass, centre of mass and inertia of solids, combined over an actor's shapes
// and split into principal axes. Internal; pure functions.
//
//   nxi::MassProperties m = nxi::box_mass(btVector3(1, 1, 1), 2.0f).transformed(pose);
//   total.add(m); nxi::principal_axes(total, frame, diagonal);

#include <LinearMath/btTransform.h>

class btConvexHullComputer;

namespace nxi {

struct MassProperties {
    btScalar mass = 0;
    btVector3 com{0, 0, 0};
    btMatrix3x3 inertia{0, 0, 0, 0, 0, 0, 0, 0, 0}; // about com, axes of the frame it is given in

    // The same solid placed by pose (its frame into the parent frame).
    MassProperties transformed(const btTransform& pose) const;
    // Union with another solid given in the same frame (parallel axes).
    void add(const MassProperties& other);
    MassProperties scaled_to(btScalar new_mass) const;
};

MassProperties sphere_mass(btScalar radius, btScalar density);
MassProperties box_mass(const btVector3& half_extents, btScalar density);
// Capsule along Y: height is the length of the cylinder between the caps.
MassProperties capsule_mass(btScalar radius, btScalar height, btScalar density);
// Solid convex hull; mass 0 when the hull has no volume.
MassProperties hull_mass(const btConvexHullComputer& hull, btScalar density);

// frame: rotation to the principal axes and the centre of mass; diagonal:
// the principal moments.
void principal_axes(const MassProperties& m, btTransform& frame, btVector3& diagonal);

} // namespace nxi
