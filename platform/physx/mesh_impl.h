#pragma once
// The SDK's shared mesh objects: triangle meshes (a bounding-volume tree over
// the triangles, shared by every shape that uses the mesh), convex meshes
// (their hull points and solid mass properties) and CCD skeletons. Reference
// counted by the shapes that use them. Main thread.

#include <memory>
#include <vector>

#include "physx/cooked_mesh.h"
#include "physx/mass_properties.h"
#include "physx/nx_physics_sdk.h"

class btBvhTriangleMeshShape;
class btTriangleIndexVertexArray;

namespace nxi {

class MeshReferences {
public:
    void add_ref() { ++references_; }
    void release_ref() { --references_; }
    NxU32 references() const { return references_; }

private:
    NxU32 references_ = 0;
};

class TriangleMeshImpl final : public NxTriangleMesh, public MeshReferences {
public:
    explicit TriangleMeshImpl(CookedMesh&& data);
    ~TriangleMeshImpl() override;
    NxU32 getReferenceCount() override { return references(); }

    btBvhTriangleMeshShape* shape() const { return shape_.get(); }

private:
    std::vector<NxF32> points_;
    std::vector<int> indices_;
    std::unique_ptr<btTriangleIndexVertexArray> array_;
    std::unique_ptr<btBvhTriangleMeshShape> shape_;
};

class ConvexMeshImpl final : public NxConvexMesh, public MeshReferences {
public:
    // Null when the points span no volume.
    static ConvexMeshImpl* create(CookedMesh&& data);
    NxU32 getReferenceCount() override { return references(); }

    const std::vector<btVector3>& hull_points() const { return hull_; }
    // Solid of density 1 in the mesh's frame.
    const MassProperties& unit_mass() const { return unit_mass_; }

private:
    ConvexMeshImpl() = default;
    std::vector<btVector3> hull_;
    MassProperties unit_mass_;
};

class CcdSkeletonImpl final : public NxCCDSkeleton, public MeshReferences {
public:
    NxU32 getReferenceCount() override { return references(); }
};

} // namespace nxi
