/*
 * Turns cooked points and indices into collision data: a Bullet tree shape for triangle meshes, or
 * hull vertices plus density-1 mass properties for convex ones.
 */
#include "physx/mesh_impl.h"

#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btTriangleIndexVertexArray.h>
#include <LinearMath/btConvexHullComputer.h>

namespace nxi {

TriangleMeshImpl::TriangleMeshImpl(CookedMesh&& data)
    : points_(std::move(data.points)), indices_(data.indices.begin(), data.indices.end()) {
    // Bullet keeps raw pointers into both vectors, so neither may be resized while the shape
    // lives.
    array_ = std::make_unique<btTriangleIndexVertexArray>(int(indices_.size() / 3), indices_.data(), 3 * int(sizeof(int)),
                                                          int(points_.size() / 3), points_.data(),
                                                          3 * int(sizeof(NxF32)));
    shape_ = std::make_unique<btBvhTriangleMeshShape>(array_.get(), true, true);
}

TriangleMeshImpl::~TriangleMeshImpl() {
    // The shape points at the array, so it goes first.
    shape_.reset();
    array_.reset();
}

ConvexMeshImpl* ConvexMeshImpl::create(CookedMesh&& data) {
    btConvexHullComputer hull;
    hull.compute(data.points.data(), 3 * int(sizeof(NxF32)), int(data.points.size() / 3), 0, 0);
    MassProperties unit = hull_mass(hull, 1);
    // Tested before allocating, so a flat point set leaves nothing to free.
    if (unit.mass <= 0)
        return nullptr;
    auto* mesh = new ConvexMeshImpl();
    for (int i = 0; i < hull.vertices.size(); ++i)
        mesh->hull_.push_back(hull.vertices[i]);
    mesh->unit_mass_ = unit;
    return mesh;
}

} // namespace nxi
