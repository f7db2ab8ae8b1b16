// The SDK object: creation rules, parameters, memory routing, meshes.

#include <cstring>

#include "physx_fixture.h"

namespace physx_test {
namespace {

// Both refusals return null and give their reason through the error argument. The same variable
// serves both calls, so the second must overwrite the first one's code.
TEST(PhysxSdkCreation, RefusesOtherVersionsAndAMissingAllocator) {
    CountingAllocator allocator;
    NxSDKCreateError error = NXCE_NO_ERROR;
    EXPECT_EQ(NxCreatePhysicsSDK(0x02070000, &allocator, nullptr, NxPhysicsSDKDesc(), &error), nullptr);
    EXPECT_EQ(error, NXCE_WRONG_VERSION);
    EXPECT_EQ(NxCreatePhysicsSDK(NX_PHYSICS_SDK_VERSION, nullptr, nullptr, NxPhysicsSDKDesc(), &error), nullptr);
    EXPECT_EQ(error, NXCE_DESCRIPTOR_INVALID);
}

// The second call returns the same object and adds to its count, so each creation needs its own
// release. The scene made after the first release is never released by hand; the allocator ends
// with no live blocks only if the last release frees that scene too.
TEST(PhysxSdkCreation, SecondCreationSharesTheSdkUntilBothAreReleased) {
    CountingAllocator allocator;
    NxPhysicsSDKDesc desc;
    desc.flags = 0x80000001;
    NxPhysicsSDK* a = NxCreatePhysicsSDK(NX_PHYSICS_SDK_VERSION, &allocator, nullptr, desc, nullptr);
    NxPhysicsSDK* b = NxCreatePhysicsSDK(0x02080600, &allocator, nullptr, desc, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    NxReleasePhysicsSDK(b);
    EXPECT_NE(a->createScene(NxSceneDesc()), nullptr) << "still alive after one release";
    NxReleasePhysicsSDK(a);
    EXPECT_TRUE(allocator.live.empty());
}

using PhysxSdkTest = PhysxTest;

// The count is taken after the fixture has set up the SDK and scene, so the increase can come only
// from the actors and steps made here.
TEST_F(PhysxSdkTest, SimulationMemoryComesFromTheUserAllocator) {
    size_t before = allocator.allocations;
    ground();
    box({0, 0, 1}, {0.5f, 0.5f, 0.5f});
    step(10);
    EXPECT_GT(allocator.allocations, before);
    EXPECT_FALSE(allocator.live.empty());
    // TearDown checks that releasing the scene and SDK returns every block.
}

// A refused value must leave the old one in place, which is why the skin width is read again at
// the end. NaN needs its own case: a check such as "value < 0" is false for it and would let it
// in.
TEST_F(PhysxSdkTest, ParametersHaveTheirDefaultsAndRefuseBadValues) {
    EXPECT_FLOAT_EQ(sdk->getParameter(NX_SKIN_WIDTH), 0.025f);
    EXPECT_FLOAT_EQ(sdk->getParameter(NX_MAX_ANGULAR_VELOCITY), 7);
    EXPECT_EQ(sdk->getParameter(NX_CONTINUOUS_CD), 0);
    EXPECT_TRUE(sdk->setParameter(NX_CONTINUOUS_CD, 1));
    EXPECT_EQ(sdk->getParameter(NX_CONTINUOUS_CD), 1);
    EXPECT_FALSE(sdk->setParameter(NX_SKIN_WIDTH, -1));
    EXPECT_FALSE(sdk->setParameter(NX_SKIN_WIDTH, NAN));
    EXPECT_FALSE(sdk->setParameter(NxParameter(99), 1));
    EXPECT_FLOAT_EQ(sdk->getParameter(NX_SKIN_WIDTH), 0.025f);
}

// A resting shape sinks into the floor by its skin width, so the first box settles at 0.5 -
// engine_skin and the one with no skin at 0.5. This is why other tests add engine_skin to a
// shape's size when they want it to rest at its nominal height.
TEST_F(PhysxSdkTest, SkinWidthDecidesHowDeepShapesRest) {
    ground();
    NxBoxShapeDesc shape;
    shape.dimensions = NxVec3(0.5f);
    NxActor* skinned = actor(shape, {0, 0, 1}, true);
    shape.skinWidth = 0;
    NxActor* exact = actor(shape, {3, 0, 1}, true);
    step(90);
    EXPECT_NEAR(skinned->getGlobalPosition().z, 0.5f - engine_skin, 0.005f);
    EXPECT_NEAR(exact->getGlobalPosition().z, 0.5f, 0.005f);
    EXPECT_EQ(exact->getShapes()[0]->getSkinWidth(), 0);
}

// The skeleton counts the shapes that use it. Releasing it while the count is 1 raises an error
// and leaves it valid; once the actor and its shape are gone, the same call goes through. A mesh
// with no points gives no skeleton.
TEST_F(PhysxSdkTest, CcdSkeletonIsCountedByItsShapes) {
    // Integer zeros serve as the coordinates because all-zero bits are also 0.0 as a float. The
    // 12-byte stride is one point of three 4-byte values.
    NxU32 point[3] = {0, 0, 0};
    NxSimpleTriangleMesh m;
    m.numVertices = 1;
    m.points = point;
    m.pointStrideBytes = 12;
    m.triangleStrideBytes = 6;
    NxCCDSkeleton* skeleton = sdk->createCCDSkeleton(m);
    ASSERT_NE(skeleton, nullptr);
    ASSERT_TRUE(sdk->setParameter(NX_CONTINUOUS_CD, 1));
    NxSphereShapeDesc shape;
    shape.ccdSkeleton = skeleton;
    NxActor* a = actor(shape, {0, 0, 5}, true);
    a->setCCDMotionThreshold(1);
    EXPECT_EQ(skeleton->getReferenceCount(), 1u);
    sdk->releaseCCDSkeleton(*skeleton);
    EXPECT_TRUE(output.has(NXE_INVALID_OPERATION)) << "still in use";
    scene->releaseActor(*a);
    sdk->releaseCCDSkeleton(*skeleton);
    EXPECT_EQ(sdk->createCCDSkeleton(NxSimpleTriangleMesh()), nullptr);
}

TEST_F(PhysxSdkTest, ConvexMeshRestsOnItsFlatFace) {
    // A tetrahedron-like wedge: flat square bottom at z = -0.5 (local).
    std::vector<NxVec3> points = {{-1, -1, -0.5f}, {1, -1, -0.5f}, {1, 1, -0.5f}, {-1, 1, -0.5f}, {0, 0, 0.5f}};
    auto bytes = cook_convex_mesh(points);
    MemoryStream stream(bytes);
    NxConvexMesh* mesh = sdk->createConvexMesh(stream);
    ASSERT_NE(mesh, nullptr);
    ground();
    NxConvexShapeDesc shape;
    shape.meshData = mesh;
    NxActor* a = actor(shape, {0, 0, 2}, true);
    ASSERT_NE(a, nullptr);
    // A pyramid's mass centre is a quarter of its height above its base.
    EXPECT_NEAR(a->getCMassLocalPose().t.z, -0.25f, 1e-3f);
    // The volume is base times height over three, 2 * 2 * 1 / 3 = 4/3, which is also the mass at a
    // density of 1.
    EXPECT_NEAR(a->getMass(), 4.0f / 3.0f, 1e-3f);
    step(120);
    // The base lies 0.5 below the actor's origin, so the origin rests at 0.5 less the skin.
    EXPECT_NEAR(a->getGlobalPosition().z, 0.5f - engine_skin, 0.01f);
    // The shape refers to the mesh, so the actor has to go first.
    scene->releaseActor(*a);
    sdk->releaseConvexMesh(*mesh);
}

// All four points have z = 0, so their hull is a flat square. The stream is cooked in the normal
// way; it is the shape that is refused.
TEST_F(PhysxSdkTest, ConvexMeshWithoutVolumeIsRefused) {
    auto bytes = cook_convex_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
    MemoryStream stream(bytes);
    EXPECT_EQ(sdk->createConvexMesh(stream), nullptr);
}

// The stream is a valid triangle mesh, so only its kind can be the reason for the refusal.
TEST_F(PhysxSdkTest, MeshKindsAreNotInterchangeable) {
    auto bytes = cook_floor(10);
    MemoryStream stream(bytes);
    EXPECT_EQ(sdk->createConvexMesh(stream), nullptr);
}

// Each case spoils one part of a valid triangle-mesh stream.
TEST_F(PhysxSdkTest, MalformedMeshStreamsAreRefused) {
    const std::vector<std::uint8_t> good = cook_floor(10);
    // Returns a copy of the good stream with four bytes replaced at offset. The last four bytes
    // hold an FNV-1a check of everything before them. It is recomputed by default, so that a case
    // is refused for the field it spoils and not for a wrong check value.
    auto with = [&](size_t offset, std::uint32_t value, bool fix_check = true) {
        std::vector<std::uint8_t> b = good;
        std::memcpy(&b[offset], &value, 4);
        if (fix_check) {
            std::uint32_t check = fnv1a(b.data(), b.size() - 4);
            std::memcpy(&b[b.size() - 4], &check, 4);
        }
        return b;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    float nan = NAN;
    std::uint32_t nan_bits;
    // The patching helper takes an integer, so the NaN is passed as its bit pattern; a plain
    // conversion would not keep it.
    std::memcpy(&nan_bits, &nan, 4);
    // Coordinates start at byte 24. Four vertices of 12 bytes fill 48, so the first index is at 24
    // + 48, and 4 is the lowest index out of range. The huge counts aim at size sums that
    // overflow: 0x40000000 items of four bytes are 2^32 bytes, which is 0 in 32 bits. The last
    // case writes 1.0, a valid coordinate, and leaves the old check value, so only the check can
    // catch it.
    const Case cases[] = {
        {"empty", {}},
        {"truncated", std::vector<std::uint8_t>(good.begin(), good.end() - 10)},
        {"bad magic", with(0, 0x48534D44)},
        {"bad version", with(4, 2)},
        {"reserved word", with(12, 1)},
        {"too few vertices", with(16, 2)},
        {"vertex count past the data", with(16, 1000)},
        {"huge vertex count", with(16, 0xFFFFFFFF)},
        {"no triangles", with(20, 0)},
        {"huge triangle count", with(20, 0x40000000)},
        {"nan coordinate", with(24, nan_bits)},
        {"index past the vertices", with(24 + 48, 4)},
        {"check value", with(24, 0x3F800000, false)},
    };
    for (const Case& c : cases) {
        MemoryStream stream(c.bytes);
        // Cleared for each case, so that an error from an earlier stream cannot satisfy this one's
        // check.
        output.errors.clear();
        EXPECT_EQ(sdk->createTriangleMesh(stream), nullptr) << c.name;
        EXPECT_TRUE(output.has(NXE_INVALID_PARAMETER)) << c.name;
    }
    // The unspoiled stream must load, or the refusals above would prove nothing about the spoiled
    // parts.
    MemoryStream stream(good);
    NxTriangleMesh* mesh = sdk->createTriangleMesh(stream);
    ASSERT_NE(mesh, nullptr);
    sdk->releaseTriangleMesh(*mesh);
}

// The shape holds one reference to the mesh. A release during that time raises an error and must
// leave the mesh intact, because the actor still uses it and its count is read afterwards. Only
// when the actor is gone and the count is 0 does the second release free it.
TEST_F(PhysxSdkTest, MeshInUseIsNotReleased) {
    auto bytes = cook_floor(10);
    MemoryStream stream(bytes);
    NxTriangleMesh* mesh = sdk->createTriangleMesh(stream);
    NxTriangleMeshShapeDesc shape;
    shape.meshData = mesh;
    NxActor* a = actor(shape, {0, 0, 0}, false);
    EXPECT_EQ(mesh->getReferenceCount(), 1u);
    sdk->releaseTriangleMesh(*mesh);
    EXPECT_TRUE(output.has(NXE_INVALID_OPERATION));
    scene->releaseActor(*a);
    EXPECT_EQ(mesh->getReferenceCount(), 0u);
    sdk->releaseTriangleMesh(*mesh);
}

} // namespace
} // namespace physx_test
