/*
 * Owns the PhysX SDK together with the allocator, error output and controller manager it works
 * with, and makes worlds and meshes from it. The holder's constructor registers functions through
 * which unit resources turn cooked bytes into meshes and later release them; the destructor
 * removes them first. Worlds borrow the SDK and controllers, so they must be destroyed before the
 * holder. Memory PhysX asks for passes through an adapter that stores each block's size in front
 * of it.
 */
#include "physics/physics_sdk.h"

#include <cstring>

#include "foundation/core/fatal_error.h"
#include "foundation/core/log.h"
#include "physics/physics_world.h"
#include "physx/nx_controller.h"
#include "physx/nx_physics_sdk.h"
#include "world/unit_resource.h"

namespace torven {
namespace {
constexpr u32 size_word_bytes = 16;  // keeps blocks 16-byte aligned
}

// The size goes into the first 8 bytes and the caller gets the address 16 bytes in, so a request
// for 100 bytes allocates 116.
void* MyAllocator::malloc(size_t size) {
    // Keeps the u32 sum below from wrapping: 0xFFFFFFF0 + 16 would come out as 0.
    if (size > 0xFFFFFFFFu - size_word_bytes)
        return nullptr;
    u8* block = static_cast<u8*>(allocator_.allocate(static_cast<u32>(size) + size_word_bytes, 16));
    if (!block)
        return nullptr;
    const u64 stored = size;
    std::memcpy(block, &stored, 8);
    return block + size_word_bytes;
}

// Reads the old size from in front of the block. Any change of size, even a smaller one, moves the
// data to a new block and copies the lesser of the two sizes: going from 100 to 40 bytes copies
// 40.
void* MyAllocator::realloc(void* memory, size_t size) {
    if (!memory)
        return malloc(size);
    u64 old_size;
    std::memcpy(&old_size, static_cast<u8*>(memory) - size_word_bytes, 8);
    if (old_size == size)
        return memory;
    void* fresh = malloc(size);
    if (fresh)
        std::memcpy(fresh, memory, old_size < size ? old_size : size);
    free(memory);
    return fresh;
}

void MyAllocator::free(void* memory) {
    // Steps back to the true start of the block, so memory must come from this class's malloc or
    // realloc.
    if (memory)
        allocator_.deallocate(static_cast<u8*>(memory) - size_word_bytes);
}

void MyOutputStream::reportError(NxErrorCode code, const char* message, const char* file, int line) {
    // The one exempt warning is matched by its exact text.
    if (code == NXE_DB_WARNING && std::strcmp(message, "createActor: Dynamic triangle mesh instantiated!") != 0)
        log_message("PhysX", "PhysX: %s %s %i", message, file, line);
}

// A read past the end is filled with zeros and gives no error: with 10 bytes left and 16 asked
// for, 10 are copied and 6 zeroed. The cursor moves only by what was copied, so it never passes
// size_ and left cannot wrap.
void InputStream::readBuffer(void* buffer, NxU32 size) const {
    const u32 left = size_ - cursor_;
    const u32 n = size < left ? size : left;
    if (n > 0)
        std::memcpy(buffer, bytes_ + cursor_, n);
    if (n < size)
        std::memset(static_cast<u8*>(buffer) + n, 0, size - n);
    cursor_ += n;
}

PhysicsSDKHolder::PhysicsSDKHolder(JobSystem* jobs) : jobs_(jobs) {
    // The allocator and the output must exist before the SDK, which receives both when it is
    // created.
    my_allocator_ = allocator_.make_new<MyAllocator>();
    output_ = allocator_.make_new<MyOutputStream>();
    NxPhysicsSDKDesc desc;
    desc.hwPageSize = 65536;
    desc.hwPageMax = 256;
    desc.hwConvexMax = 2048;
    desc.cookerThreadMask = 0;
    desc.flags = 0x80000001u;
    desc.gpuHeapSize = 128;
    desc.meshCacheSize = 0xFFFFFFFFu;
    sdk_ = NxCreatePhysicsSDK(NX_PHYSICS_SDK_VERSION, my_allocator_, output_, desc, nullptr);
    if (!sdk_)
        fatal_error("NxCreatePhysicsSDK() failed! Make sure you have the correct PhysX version installed.");
    controllers_ = NxCreateControllerManager(my_allocator_);
    sdk_->setParameter(NX_CONTINUOUS_CD, 1.0f);
    // The skeleton is made from a single point at the origin; the 12-byte stride is its three
    // floats.
    const f32 point[3] = {0, 0, 0};
    NxSimpleTriangleMesh mesh;
    mesh.numVertices = 1;
    mesh.pointStrideBytes = 12;
    mesh.triangleStrideBytes = 6;
    mesh.points = point;
    ccd_skeleton_ = sdk_->createCCDSkeleton(mesh);
    // The lambdas capture nothing and get the holder back through the void pointer, so the holder
    // must stay at this address until its destructor unregisters them.
    set_unit_physics_mesh_functions(
        [](UnitActor& record, void* holder) { create_physics_meshes(record, *static_cast<PhysicsSDKHolder*>(holder)); },
        [](UnitActor& record, void* holder) { release_physics_meshes(record, *static_cast<PhysicsSDKHolder*>(holder)); },
        this);
}

// Whatever the SDK made is released before the SDK itself, and the allocator and output go last
// because the SDK still uses them while it shuts down.
PhysicsSDKHolder::~PhysicsSDKHolder() {
    set_unit_physics_mesh_functions(nullptr, nullptr, nullptr);
    if (ccd_skeleton_)
        sdk_->releaseCCDSkeleton(*ccd_skeleton_);
    if (controllers_)
        NxReleaseControllerManager(controllers_);
    NxReleasePhysicsSDK(sdk_);
    allocator_.delete_object(output_);
    allocator_.delete_object(my_allocator_);
}

PhysicsWorld* PhysicsSDKHolder::create_world(Allocator& allocator, LineObject* debug_lines) {
    // The world must be given back to destroy_world with this same allocator.
    return allocator.make_new<SimulatedPhysicsWorld>(*sdk_, controllers_, debug_lines);
}

void PhysicsSDKHolder::destroy_world(Allocator& allocator, PhysicsWorld* world) { allocator.delete_object(world); }

NxTriangleMesh* PhysicsSDKHolder::create_triangle_mesh(const Array<u8>& cooked) {
    // The stream only points at the cooked bytes, which must stay in place until the mesh is
    // created.
    InputStream stream(cooked.data(), cooked.size());
    return sdk_->createTriangleMesh(stream);
}

NxConvexMesh* PhysicsSDKHolder::create_convex_mesh(const Array<u8>& cooked) {
    InputStream stream(cooked.data(), cooked.size());
    return sdk_->createConvexMesh(stream);
}

void PhysicsSDKHolder::release_triangle_mesh(NxTriangleMesh* mesh) {
    if (mesh)
        sdk_->releaseTriangleMesh(*mesh);
}

void PhysicsSDKHolder::release_convex_mesh(NxConvexMesh* mesh) {
    if (mesh)
        sdk_->releaseConvexMesh(*mesh);
}

namespace {
// For shapes of kind 3 and 4 the bytes of size hold the mesh pointer instead of dimensions. memcpy
// moves it in and out without reading floats as a pointer.
void* shape_mesh(const UnitShape& shape) {
    void* mesh;
    std::memcpy(&mesh, shape.size, sizeof mesh);
    return mesh;
}
void set_shape_mesh(UnitShape& shape, void* mesh) { std::memcpy(shape.size, &mesh, sizeof mesh); }
}  // namespace

void create_physics_meshes(UnitActor& record, PhysicsSDKHolder& holder) {
    for (UnitShape& shape : record.shapes) {
        // Only triangle meshes (3) and convex meshes (4) are built. A shape that already has its
        // mesh is skipped, so calling this again does not create a second one.
        if ((shape.kind != 3 && shape.kind != 4) || shape.cooked.size() == 0 || shape_mesh(shape))
            continue;
        void* mesh = shape.kind == 3 ? static_cast<void*>(holder.create_triangle_mesh(shape.cooked))
                                     : static_cast<void*>(holder.create_convex_mesh(shape.cooked));
        set_shape_mesh(shape, mesh);
        // The cooked bytes serve once: with the array empty, a later call passes over this shape
        // even after its mesh was released.
        shape.cooked.resize(0);
    }
}

void release_physics_meshes(UnitActor& record, PhysicsSDKHolder& holder) {
    for (UnitShape& shape : record.shapes) {
        if (shape.kind == 3)
            holder.release_triangle_mesh(static_cast<NxTriangleMesh*>(shape_mesh(shape)));
        else if (shape.kind == 4)
            holder.release_convex_mesh(static_cast<NxConvexMesh*>(shape_mesh(shape)));
        else
            continue;
        // With the pointer cleared, a second release finds null, which the release functions
        // ignore.
        set_shape_mesh(shape, nullptr);
    }
}

}  // namespace torven
