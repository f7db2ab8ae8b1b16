/*
 * The object lists hold raw owning pointers: a create method appends, the matching release method
 * removes and deletes, and the destructor frees what is left. The object's own lifetime is counted
 * in references and driven by the free create and release functions, which is why release goes
 * through NxReleasePhysicsSDK.
 */
#pragma once
// The one SDK object: parameters, scenes, meshes and CCD skeletons, and the
// routing of the simulation library's memory to the user allocator while it
// lives. Internal; main thread.

#include <vector>

#include "physx/nx_physics_sdk.h"

namespace nxi {

class SceneImpl;

class SdkImpl final : public NxPhysicsSDK {
public:
    SdkImpl(NxUserAllocator& allocator, NxUserOutputStream* output);
    ~SdkImpl() override;

    void release() override { NxReleasePhysicsSDK(this); }
    bool setParameter(NxParameter param, NxReal value) override;
    NxReal getParameter(NxParameter param) const override;
    NxScene* createScene(const NxSceneDesc& desc) override;
    void releaseScene(NxScene& scene) override;
    NxU32 getNbScenes() const override { return NxU32(scenes_.size()); }
    NxTriangleMesh* createTriangleMesh(const NxStream& stream) override;
    void releaseTriangleMesh(NxTriangleMesh& mesh) override;
    NxConvexMesh* createConvexMesh(const NxStream& stream) override;
    void releaseConvexMesh(NxConvexMesh& mesh) override;
    NxCCDSkeleton* createCCDSkeleton(const NxSimpleTriangleMesh& mesh) override;
    void releaseCCDSkeleton(NxCCDSkeleton& skeleton) override;
    NxUserAllocator& getAllocator() override { return *allocator_; }
    NxUserOutputStream* getOutputStream() override { return output_; }

    // Does nothing when the SDK was created without an output stream.
    void report(NxErrorCode code, const char* message) const;
    // Starts at 1 for the create call that built the object.
    NxU32 references = 1;

private:
    // Not owned; it must outlive the SDK, whose destructor still frees memory through it.
    NxUserAllocator* allocator_;
    NxUserOutputStream* output_;
    NxReal parameters_[NX_PARAMS_NUM_VALUES] = {};
    std::vector<SceneImpl*> scenes_;
    // Held as interface pointers, so they are cast back to the implementation class before
    // deletion.
    std::vector<NxTriangleMesh*> triangle_meshes_;
    std::vector<NxConvexMesh*> convex_meshes_;
    std::vector<NxCCDSkeleton*> skeletons_;
};

} // namespace nxi
