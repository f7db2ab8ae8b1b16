/*
 * Computes mass, centre of mass and inertia for uniform spheres, boxes, capsules and convex hulls,
 * in the shape's own frame. Results are brought into a common frame with transformed, merged with
 * add, and finally split into principal axes. Inertia is kept about the centre of mass throughout,
 * so moving a solid only rotates its tensor, while merging two must shift both.
 */
#include "physx/mass_properties.h"

#include <LinearMath/btConvexHullComputer.h>

namespace nxi {
namespace {

btMatrix3x3 diagonal(btScalar x, btScalar y, btScalar z) { return btMatrix3x3(x, 0, 0, 0, y, 0, 0, 0, z); }

btMatrix3x3 outer(const btVector3& a, const btVector3& b) {
    return btMatrix3x3(a.x() * b.x(), a.x() * b.y(), a.x() * b.z(), a.y() * b.x(), a.y() * b.y(), a.y() * b.z(),
                       a.z() * b.x(), a.z() * b.y(), a.z() * b.z());
}

btMatrix3x3 scaled(const btMatrix3x3& m, btScalar s) {
    return btMatrix3x3(m[0] * s, m[1] * s, m[2] * s);
}

btMatrix3x3 sum(const btMatrix3x3& a, const btMatrix3x3& b) { return btMatrix3x3(a[0] + b[0], a[1] + b[1], a[2] + b[2]); }

// Inertia of a point mass m at offset d about the origin: m (|d|^2 I - d d^T).
btMatrix3x3 parallel_axis(btScalar m, const btVector3& d) {
    // For m = 1 and d = (3, 0, 0) this gives diag(0, 9, 9): nothing is added about the axis along
    // d.
    return scaled(sum(diagonal(d.length2(), d.length2(), d.length2()), scaled(outer(d, d), -1)), m);
}

} // namespace

MassProperties MassProperties::transformed(const btTransform& pose) const {
    MassProperties r;
    r.mass = mass;
    r.com = pose * com;
    const btMatrix3x3& R = pose.getBasis();
    r.inertia = R * inertia * R.transpose();
    return r;
}

void MassProperties::add(const MassProperties& o) {
    btScalar total = mass + o.mass;
    // A total of zero would divide by zero below, so this solid is left unchanged.
    if (total <= 0)
        return;
    btVector3 c = (com * mass + o.com * o.mass) / total;
    // Both shifts need the old mass and com, so those are overwritten last. Masses 1 at x = 0 and
    // 3 at x = 4 meet at x = 3, adding 1 * 9 + 3 * 1 = 12 about y and z.
    inertia = sum(sum(inertia, parallel_axis(mass, com - c)), sum(o.inertia, parallel_axis(o.mass, o.com - c)));
    com = c;
    mass = total;
}

MassProperties MassProperties::scaled_to(btScalar new_mass) const {
    MassProperties r = *this;
    // Inertia is proportional to mass for a fixed shape; a massless solid has no ratio to scale by
    // and comes back unchanged.
    if (mass > 0) {
        r.inertia = scaled(inertia, new_mass / mass);
        r.mass = new_mass;
    }
    return r;
}

MassProperties sphere_mass(btScalar r, btScalar density) {
    MassProperties m;
    m.mass = density * btScalar(4.0 / 3.0) * SIMD_PI * r * r * r;
    btScalar i = btScalar(0.4) * m.mass * r * r;
    m.inertia = diagonal(i, i, i);
    return m;
}

MassProperties box_mass(const btVector3& h, btScalar density) {
    MassProperties m;
    m.mass = density * 8 * h.x() * h.y() * h.z();
    // h holds half extents, so m (2h)^2 / 12 per axis becomes m h^2 / 3.
    btScalar k = m.mass / 3;
    m.inertia = diagonal(k * (h.y() * h.y() + h.z() * h.z()), k * (h.x() * h.x() + h.z() * h.z()),
                         k * (h.x() * h.x() + h.y() * h.y()));
    return m;
}

MassProperties capsule_mass(btScalar r, btScalar h, btScalar density) {
    btScalar cylinder = density * SIMD_PI * r * r * h;
    btScalar caps = density * btScalar(4.0 / 3.0) * SIMD_PI * r * r * r;
    MassProperties m;
    m.mass = cylinder + caps;
    btScalar axial = cylinder * r * r / 2 + caps * btScalar(0.4) * r * r;
    // A hemisphere's centroid lies 3r/8 beyond the cylinder's end; shifting it by h/2 + 3r/8
    // yields the h^2/4 and 3hr/8 terms.
    btScalar across = cylinder * (h * h / 12 + r * r / 4) + caps * (btScalar(0.4) * r * r + h * h / 4 + btScalar(0.375) * h * r);
    m.inertia = diagonal(across, axial, across);
    return m;
}

MassProperties hull_mass(const btConvexHullComputer& hull, btScalar density) {
    MassProperties m;
    if (hull.vertices.size() < 4)
        return m;
    // Fan every face into tetrahedra with the first vertex as apex; sums are
    // taken relative to it to keep precision.
    const btVector3 apex = hull.vertices[0];
    btScalar volume6 = 0;        // six times the signed volume
    btVector3 first_moment(0, 0, 0); // 24 times the signed first moment
    btMatrix3x3 covariance = diagonal(0, 0, 0); // 120 times the signed second moments
    const btMatrix3x3 canonical(2, 1, 1, 1, 2, 1, 1, 1, 2);
    for (int f = 0; f < hull.faces.size(); ++f) {
        const btConvexHullComputer::Edge* first = &hull.edges[hull.faces[f]];
        int v0 = first->getSourceVertex();
        // Starting at the second edge and stopping at the one that returns to v0 gives n - 2
        // triangles, so a quad yields two.
        const btConvexHullComputer::Edge* e = first->getNextEdgeOfFace();
        while (e->getTargetVertex() != v0) {
            btVector3 a = hull.vertices[v0] - apex, b = hull.vertices[e->getSourceVertex()] - apex,
                      c = hull.vertices[e->getTargetVertex()] - apex;
            btScalar det = a.dot(b.cross(c));
            volume6 += det;
            first_moment += (a + b + c) * det;
            btMatrix3x3 A(a.x(), b.x(), c.x(), a.y(), b.y(), c.y(), a.z(), b.z(), c.z());
            covariance = sum(covariance, scaled(A * canonical * A.transpose(), det));
            e = e->getNextEdgeOfFace();
        }
    }
    // The sign depends on face winding; flipping all three sums together keeps them consistent.
    if (volume6 < 0) {
        volume6 = -volume6;
        first_moment = -first_moment;
        covariance = scaled(covariance, -1);
    }
    if (volume6 <= btScalar(1e-12))
        return m;
    btScalar volume = volume6 / 6;
    btVector3 centroid = first_moment / (4 * volume6);
    m.mass = density * volume;
    // Second moments about the apex, then about the centroid.
    btMatrix3x3 c = scaled(covariance, density / 120);
    c = sum(c, scaled(outer(centroid, centroid), -m.mass));
    btScalar trace = c[0][0] + c[1][1] + c[2][2];
    // Turns second moments into inertia: the xx entry becomes c_yy + c_zz.
    m.inertia = sum(diagonal(trace, trace, trace), scaled(c, -1));
    m.com = apex + centroid;
    return m;
}

void principal_axes(const MassProperties& m, btTransform& frame, btVector3& diag) {
    // diagonalize works in place, hence the copy; afterwards column i of rotation pairs with
    // diag[i], in no sorted order.
    btMatrix3x3 tensor = m.inertia;
    btMatrix3x3 rotation;
    rotation.setIdentity();
    tensor.diagonalize(rotation, btScalar(1e-5), 20);
    frame.setBasis(rotation);
    frame.setOrigin(m.com);
    diag.setValue(tensor[0][0], tensor[1][1], tensor[2][2]);
}

} // namespace nxi
