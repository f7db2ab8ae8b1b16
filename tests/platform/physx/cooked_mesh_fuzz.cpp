// Feeds arbitrary bytes to mesh creation as both mesh kinds: once as they
// are, once with the trailing check value made to match, so that the checks
// behind it are explored too.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cooked_mesh_writer.h"

namespace {

struct Allocator final : NxUserAllocator {
    void* mallocDEBUG(size_t size, const char*, int) override { return std::malloc(size); }
    void* malloc(size_t size) override { return std::malloc(size); }
    void* realloc(void* p, size_t size) override { return std::realloc(p, size); }
    void free(void* p) override { std::free(p); }
};

NxPhysicsSDK& sdk() {
    static Allocator allocator;
    static NxPhysicsSDK* sdk = NxCreatePhysicsSDK(NX_PHYSICS_SDK_VERSION, &allocator, nullptr, NxPhysicsSDKDesc(), nullptr);
    return *sdk;
}

void create_both_kinds(const std::vector<std::uint8_t>& bytes) {
    physx_test::MemoryStream triangles(bytes);
    if (NxTriangleMesh* m = sdk().createTriangleMesh(triangles))
        sdk().releaseTriangleMesh(*m);
    physx_test::MemoryStream convex(bytes);
    if (NxConvexMesh* m = sdk().createConvexMesh(convex))
        sdk().releaseConvexMesh(*m);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    create_both_kinds(bytes);
    if (size >= 28) {
        std::uint32_t check = physx_test::fnv1a(data, size - 4);
        for (int i = 0; i < 4; ++i)
            bytes[size - 4 + i] = std::uint8_t(check >> (8 * i));
        create_both_kinds(bytes);
    }
    return 0;
}
