#pragma once
// The process-wide physics: the SDK, its memory and message adapters and the
// one-point CCD skeleton. Worlds and meshes are made through it. Creating it
// when the SDK cannot be made ends the program with a fatal error.
//
//   PhysicsSDKHolder sdk(&jobs);
//   PhysicsWorld* world = sdk.create_world(allocator, nullptr);
//   sdk.destroy_world(allocator, world);

#include "foundation/core/array.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/trace_allocator.h"
#include "physx/nx_user_interfaces.h"
#include "world/world_subsystems.h"

class NxPhysicsSDK;
class NxCCDSkeleton;
class NxControllerManager;
class NxTriangleMesh;
class NxConvexMesh;

namespace torven {

class JobSystem;
struct UnitActor;

// Takes every block of the SDK's simulation library from the "physics"
// allocator; a size word before each block serves reallocation.
class MyAllocator final : public NxUserAllocator {
public:
    void* mallocDEBUG(size_t size, const char*, int) override { return malloc(size); }
    void* malloc(size_t size) override;
    void* realloc(void* memory, size_t size) override;
    void free(void* memory) override;
    TraceAllocator& allocator() { return allocator_; }

private:
    TraceAllocator allocator_{"physics", default_allocator()};
};

// Logs debug warnings under "PhysX"; drops everything else.
class MyOutputStream final : public NxUserOutputStream {
public:
    void reportError(NxErrorCode code, const char* message, const char* file, int line) override;
    NxAssertResponse reportAssertViolation(const char*, const char*, int) override { return NX_AR_CONTINUE; }
    void print(const char*) override {}
};

// Reads cooked bytes; reads past the end give zeros and stay there.
class InputStream final : public NxStream {
public:
    InputStream(const u8* bytes, u32 size) : bytes_(bytes), size_(size) {}
    NxU8 readByte() const override { return read<NxU8>(); }
    NxU16 readWord() const override { return read<NxU16>(); }
    NxU32 readDword() const override { return read<NxU32>(); }
    NxF32 readFloat() const override { return read<NxF32>(); }
    NxF64 readDouble() const override { return read<NxF64>(); }
    void readBuffer(void* buffer, NxU32 size) const override;
    NxStream& storeByte(NxU8) override { return *this; }
    NxStream& storeWord(NxU16) override { return *this; }
    NxStream& storeDword(NxU32) override { return *this; }
    NxStream& storeFloat(NxF32) override { return *this; }
    NxStream& storeDouble(NxF64) override { return *this; }
    NxStream& storeBuffer(const void*, NxU32) override { return *this; }

private:
    template <class T>
    T read() const {
        T value{};
        readBuffer(&value, sizeof value);
        return value;
    }
    const u8* bytes_;
    u32 size_;
    mutable u32 cursor_ = 0;
};

class PhysicsSDKHolder final : public PhysicsSDK {
public:
    explicit PhysicsSDKHolder(JobSystem* jobs);
    ~PhysicsSDKHolder() override;

    PhysicsWorld* create_world(Allocator& allocator, LineObject* debug_lines) override;
    void destroy_world(Allocator& allocator, PhysicsWorld* world) override;

    // Null when the bytes are not a mesh of that kind.
    NxTriangleMesh* create_triangle_mesh(const Array<u8>& cooked);
    NxConvexMesh* create_convex_mesh(const Array<u8>& cooked);
    void release_triangle_mesh(NxTriangleMesh* mesh);
    void release_convex_mesh(NxConvexMesh* mesh);
    NxPhysicsSDK& sdk() { return *sdk_; }
    NxCCDSkeleton* ccd_skeleton() { return ccd_skeleton_; }

private:
    TraceAllocator allocator_{"physics_sdk", default_allocator()};
    JobSystem* jobs_;
    NxPhysicsSDK* sdk_ = nullptr;
    MyAllocator* my_allocator_ = nullptr;
    MyOutputStream* output_ = nullptr;
    NxControllerManager* controllers_ = nullptr;
    NxCCDSkeleton* ccd_skeleton_ = nullptr;
};

// Makes the meshes of a unit actor's mesh shapes from their cooked bytes,
// once: the bytes are emptied after a mesh is made, and a shape that has a
// mesh or no bytes is left alone.
void create_physics_meshes(UnitActor& record, PhysicsSDKHolder& holder);
void release_physics_meshes(UnitActor& record, PhysicsSDKHolder& holder);

}  // namespace torven
