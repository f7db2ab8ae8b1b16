/*
 * Builds and tears down the single SDK object together with the process-wide Bullet settings it
 * changes: the allocation hooks, the sleep timer and the collision callbacks. The two free
 * functions at the end count references to that object, so it is built by the first create and
 * destroyed by the last release. Its create methods check their input, report a failure and return
 * null, or put the new object in an owning list. Its release methods take the object out of that
 * list before deleting it.
 */
#include "physx/sdk_impl.h"

#include <algorithm>
#include <cmath>

#include <BulletDynamics/Dynamics/btRigidBody.h>
#include <LinearMath/btAlignedAllocator.h>

#include "physx/controller_impl.h"
#include "physx/filtering.h"
#include "physx/mesh_impl.h"
#include "physx/scene_impl.h"

namespace nxi {
namespace {

// Null while no SDK lives; both free functions decide by this pointer what to do.
SdkImpl* the_sdk = nullptr;
// Bullet's allocation hooks are plain functions without a context argument, so they find the
// user's allocator through this global. It must be set for as long as the hooks are installed.
NxUserAllocator* library_allocator = nullptr;

void* library_allocate(size_t size) { return library_allocator->malloc(size, NX_MEMORY_PERSISTENT); }
void library_free(void* block) { library_allocator->free(block); }

// The library's sleep timer: a body still for this long may sleep, like the
// SDK's default wake-up counter.
constexpr btScalar sleep_delay = btScalar(0.4);
// The timer value found at construction, put back by the destructor.
btScalar saved_deactivation_time = 0;

template <typename T>
bool take_out(std::vector<T*>& list, T* item) {
    // The item is compared by address and not dereferenced. A false result tells the caller that
    // the object is not in the list and must not be deleted.
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

} // namespace

SdkImpl::SdkImpl(NxUserAllocator& allocator, NxUserOutputStream* output) : allocator_(&allocator), output_(output) {
    parameters_[NX_SKIN_WIDTH] = 0.025f;
    // The sleep thresholds are stored squared: 0.15 becomes 0.0225 here.
    parameters_[NX_DEFAULT_SLEEP_LIN_VEL_SQUARED] = 0.15f * 0.15f;
    parameters_[NX_DEFAULT_SLEEP_ANG_VEL_SQUARED] = 0.14f * 0.14f;
    parameters_[NX_BOUNCE_THRESHOLD] = -2;
    parameters_[NX_DYN_FRICT_SCALING] = 1;
    parameters_[NX_STA_FRICT_SCALING] = 1;
    parameters_[NX_MAX_ANGULAR_VELOCITY] = 7;
    parameters_[NX_CONTINUOUS_CD] = 0;
    // Set before the hooks go in, because the first Bullet allocation after that already goes
    // through this pointer.
    library_allocator = allocator_;
    btAlignedAllocSetCustom(library_allocate, library_free);
    saved_deactivation_time = gDeactivationTime;
    gDeactivationTime = sleep_delay;
    install_collision_callbacks();
}

// Scenes go first because their shapes use the meshes and skeletons, which are then deleted
// without a look at their reference counts. The hooks come out last, so that blocks obtained from
// the user's allocator also go back to it.
SdkImpl::~SdkImpl() {
    // releaseScene takes the scene out of the list, which is what ends this loop.
    while (!scenes_.empty())
        releaseScene(*scenes_.back());
    for (NxTriangleMesh* m : triangle_meshes_)
        delete static_cast<TriangleMeshImpl*>(m);
    for (NxConvexMesh* m : convex_meshes_)
        delete static_cast<ConvexMeshImpl*>(m);
    for (NxCCDSkeleton* s : skeletons_)
        delete static_cast<CcdSkeletonImpl*>(s);
    remove_collision_callbacks();
    gDeactivationTime = saved_deactivation_time;
    // Null arguments make Bullet return to its own default allocation functions.
    btAlignedAllocSetCustom(nullptr, nullptr);
    library_allocator = nullptr;
}

// The file and line passed on are those of this function, so each message has to name the method
// that failed.
void SdkImpl::report(NxErrorCode code, const char* message) const {
    if (output_)
        output_->reportError(code, message, __FILE__, __LINE__);
}

bool SdkImpl::setParameter(NxParameter param, NxReal value) {
    // The finite test also stops NaN, which would slip through the sign test below because
    // comparing NaN with 0 is false.
    if (param >= NX_PARAMS_NUM_VALUES || !std::isfinite(value)) {
        report(NXE_INVALID_PARAMETER, "setParameter: unknown parameter or value not finite");
        return false;
    }
    bool negative_allowed = param == NX_BOUNCE_THRESHOLD;
    if (value < 0 && !negative_allowed) {
        report(NXE_INVALID_PARAMETER, "setParameter: value must not be negative");
        return false;
    }
    parameters_[param] = value;
    return true;
}

NxReal SdkImpl::getParameter(NxParameter param) const {
    // An unknown parameter gives 0 without a report, unlike in setParameter.
    return param < NX_PARAMS_NUM_VALUES ? parameters_[param] : 0;
}

NxScene* SdkImpl::createScene(const NxSceneDesc& desc) {
    if (!desc.gravity.isFinite() || !std::isfinite(desc.maxTimestep) || !(desc.maxTimestep > 0) || desc.maxIter == 0) {
        report(NXE_INVALID_PARAMETER, "createScene: invalid scene description");
        return nullptr;
    }
    scenes_.push_back(new SceneImpl(*this, desc));
    return scenes_.back();
}

void SdkImpl::releaseScene(NxScene& scene) {
    auto* s = static_cast<SceneImpl*>(&scene);
    if (!take_out(scenes_, s))
        return report(NXE_INVALID_PARAMETER, "releaseScene: not a scene of this SDK");
    // Runs while the scene still exists, since it is passed the scene itself.
    release_scene_controllers(*s);
    delete s;
}

NxTriangleMesh* SdkImpl::createTriangleMesh(const NxStream& stream) {
    CookedMesh data;
    if (!read_cooked_mesh(stream, cooked_triangle_mesh, data)) {
        report(NXE_INVALID_PARAMETER, "createTriangleMesh: the stream holds no valid triangle mesh");
        return nullptr;
    }
    triangle_meshes_.push_back(new TriangleMeshImpl(std::move(data)));
    return triangle_meshes_.back();
}

void SdkImpl::releaseTriangleMesh(NxTriangleMesh& mesh) {
    auto* m = static_cast<TriangleMeshImpl*>(&mesh);
    // The count is read from the mesh itself, so the argument must be a live mesh. One still in
    // use stays in the list and stays valid.
    if (m->references() != 0)
        return report(NXE_INVALID_OPERATION, "releaseTriangleMesh: the mesh is still used by shapes");
    // The cast makes the pointer type equal to the list's element type, without which the template
    // argument cannot be deduced.
    if (take_out(triangle_meshes_, static_cast<NxTriangleMesh*>(m)))
        delete m;
}

NxConvexMesh* SdkImpl::createConvexMesh(const NxStream& stream) {
    CookedMesh data;
    ConvexMeshImpl* mesh = nullptr;
    // An unreadable stream and a failed hull creation both leave mesh null and share the report
    // below.
    if (read_cooked_mesh(stream, cooked_convex_mesh, data))
        mesh = ConvexMeshImpl::create(std::move(data));
    if (!mesh) {
        report(NXE_INVALID_PARAMETER, "createConvexMesh: the stream holds no valid convex mesh");
        return nullptr;
    }
    convex_meshes_.push_back(mesh);
    return mesh;
}

void SdkImpl::releaseConvexMesh(NxConvexMesh& mesh) {
    auto* m = static_cast<ConvexMeshImpl*>(&mesh);
    if (m->references() != 0)
        return report(NXE_INVALID_OPERATION, "releaseConvexMesh: the mesh is still used by shapes");
    if (take_out(convex_meshes_, static_cast<NxConvexMesh*>(m)))
        delete m;
}

NxCCDSkeleton* SdkImpl::createCCDSkeleton(const NxSimpleTriangleMesh& mesh) {
    if (mesh.numVertices == 0 || !mesh.points) {
        report(NXE_INVALID_PARAMETER, "createCCDSkeleton: a skeleton needs at least one point");
        return nullptr;
    }
    skeletons_.push_back(new CcdSkeletonImpl());
    return skeletons_.back();
}

void SdkImpl::releaseCCDSkeleton(NxCCDSkeleton& skeleton) {
    auto* s = static_cast<CcdSkeletonImpl*>(&skeleton);
    if (s->references() != 0)
        return report(NXE_INVALID_OPERATION, "releaseCCDSkeleton: the skeleton is still used by shapes");
    if (take_out(skeletons_, static_cast<NxCCDSkeleton*>(s)))
        delete s;
}

} // namespace nxi

NxPhysicsSDK* NxCreatePhysicsSDK(NxU32 sdkVersion, NxUserAllocator* allocator, NxUserOutputStream* outputStream,
                                 const NxPhysicsSDKDesc& desc, NxSDKCreateError* errorCode) {
    auto fail = [&](NxSDKCreateError e) -> NxPhysicsSDK* {
        if (errorCode)
            *errorCode = e;
        return nullptr;
    };
    // Just the upper 16 bits must agree: 0x12340001 and 0x1234FFFF would match, 0x12350001 would
    // not.
    if ((sdkVersion & 0xFFFF0000u) != (NX_PHYSICS_SDK_VERSION & 0xFFFF0000u))
        return fail(NXCE_WRONG_VERSION);
    if (!allocator)
        return fail(NXCE_DESCRIPTOR_INVALID);
    if (errorCode)
        *errorCode = NXCE_NO_ERROR;
    // A repeated create returns the existing object and leaves its allocator and output stream as
    // the first call set them.
    if (nxi::the_sdk) {
        ++nxi::the_sdk->references;
        return nxi::the_sdk;
    }
    nxi::the_sdk = new nxi::SdkImpl(*allocator, outputStream);
    return nxi::the_sdk;
}

void NxReleasePhysicsSDK(NxPhysicsSDK* sdk) {
    // Null, or a pointer other than the current SDK, is ignored and leaves the count alone.
    if (!sdk || sdk != nxi::the_sdk)
        return;
    // The count starts at 1, so after two creates it is 2: the first release leaves 1 and returns,
    // the second reaches 0 and deletes.
    if (--nxi::the_sdk->references > 0)
        return;
    delete nxi::the_sdk;
    nxi::the_sdk = nullptr;
}
