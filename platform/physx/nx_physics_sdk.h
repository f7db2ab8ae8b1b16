#pragma once
// The physics SDK: process-wide parameters, scenes, and the meshes and CCD
// skeletons that shapes share. One SDK exists at a time; creating it again
// while it lives returns the same SDK (released as often as created).
// Main thread.
//
//   NxPhysicsSDK* sdk = NxCreatePhysicsSDK(NX_PHYSICS_SDK_VERSION, &alloc, &out, NxPhysicsSDKDesc(), nullptr);
//   NxScene* scene = sdk->createScene(NxSceneDesc()); ... sdk->releaseScene(*scene); NxReleasePhysicsSDK(sdk);
//
// All memory the SDK's simulation library takes comes from the allocator
// given at creation; the SDK's own bookkeeping uses the C++ heap.

#include "physx/nx_scene.h"
#include "physx/nx_user_interfaces.h"

constexpr NxU32 NX_PHYSICS_SDK_VERSION = 0x02080300; // 2.8.3

enum NxParameter : NxU32 {
    NX_PENALTY_FORCE,
    NX_SKIN_WIDTH,                   // default 0.025
    NX_DEFAULT_SLEEP_LIN_VEL_SQUARED, // default 0.15 * 0.15
    NX_DEFAULT_SLEEP_ANG_VEL_SQUARED, // default 0.14 * 0.14
    NX_BOUNCE_THRESHOLD,
    NX_DYN_FRICT_SCALING,
    NX_STA_FRICT_SCALING,
    NX_MAX_ANGULAR_VELOCITY,          // default 7
    NX_CONTINUOUS_CD,                 // 0 or 1 (default 0)
    NX_PARAMS_NUM_VALUES,
};

enum NxSDKCreateError {
    NXCE_NO_ERROR,
    NXCE_PHYSX_NOT_FOUND,
    NXCE_WRONG_VERSION,
    NXCE_DESCRIPTOR_INVALID,
    NXCE_CONNECTION_ERROR,
    NXCE_RESET_ERROR,
    NXCE_IN_USE_ERROR,
    NXCE_BUNDLE_ERROR,
};

enum NxSDKCreationFlag : NxU32 { NX_SDKF_NO_HARDWARE = 1 << 0 };

// Hardware, cooker-thread and cache settings; accepted and not used.
class NxPhysicsSDKDesc {
public:
    NxU32 hwPageSize = 65536;
    NxU32 hwPageMax = 256;
    NxU32 hwConvexMax = 2048;
    NxU32 cookerThreadMask = 0;
    NxU32 flags = NX_SDKF_NO_HARDWARE;
    NxU32 gpuHeapSize = 32;
    NxU32 meshCacheSize = 0;
};

enum NxMeshFlags : NxU32 { NX_MF_FLIPNORMALS = 1 << 0, NX_MF_16_BIT_INDICES = 1 << 1 };

// Points and triangles handed over in memory (CCD skeletons).
class NxSimpleTriangleMesh {
public:
    NxU32 numVertices = 0;
    NxU32 numTriangles = 0;
    NxU32 pointStrideBytes = 0;
    NxU32 triangleStrideBytes = 0;
    const void* points = nullptr;
    const void* triangles = nullptr;
    NxU32 flags = 0;
};

// Opaque objects owned by the SDK, made from serialised data (see
// createTriangleMesh) and shared by any number of shapes.
class NxTriangleMesh {
public:
    virtual NxU32 getReferenceCount() = 0;

protected:
    virtual ~NxTriangleMesh() = default;
};

class NxConvexMesh {
public:
    virtual NxU32 getReferenceCount() = 0;

protected:
    virtual ~NxConvexMesh() = default;
};

// Marks shapes for continuous collision detection; its geometry is not used.
class NxCCDSkeleton {
public:
    virtual NxU32 getReferenceCount() = 0;

protected:
    virtual ~NxCCDSkeleton() = default;
};

class NxPhysicsSDK {
public:
    virtual void release() = 0;

    // Returns false for an unknown parameter or an invalid value.
    virtual bool setParameter(NxParameter param, NxReal value) = 0;
    virtual NxReal getParameter(NxParameter param) const = 0;

    // Null (after a report to the output stream) when the description is
    // invalid.
    virtual NxScene* createScene(const NxSceneDesc& desc) = 0;
    // Releases everything the scene holds, its character controllers included.
    virtual void releaseScene(NxScene& scene) = 0;
    virtual NxU32 getNbScenes() const = 0;

    // Reads a serialised mesh (docs/cooked_mesh.md); null when the data is
    // malformed, truncated or of the other kind. Release a mesh after every
    // shape that uses it.
    virtual NxTriangleMesh* createTriangleMesh(const NxStream& stream) = 0;
    virtual void releaseTriangleMesh(NxTriangleMesh& mesh) = 0;
    virtual NxConvexMesh* createConvexMesh(const NxStream& stream) = 0;
    virtual void releaseConvexMesh(NxConvexMesh& mesh) = 0;

    virtual NxCCDSkeleton* createCCDSkeleton(const NxSimpleTriangleMesh& mesh) = 0;
    virtual void releaseCCDSkeleton(NxCCDSkeleton& skeleton) = 0;

    virtual NxUserAllocator& getAllocator() = 0;
    virtual NxUserOutputStream* getOutputStream() = 0;

protected:
    virtual ~NxPhysicsSDK() = default;
};

// Null (with errorCode set) when sdkVersion is not a 2.8 version or the
// allocator is missing.
NxPhysicsSDK* NxCreatePhysicsSDK(NxU32 sdkVersion, NxUserAllocator* allocator, NxUserOutputStream* outputStream,
                                 const NxPhysicsSDKDesc& desc, NxSDKCreateError* errorCode);
void NxReleasePhysicsSDK(NxPhysicsSDK* sdk);
