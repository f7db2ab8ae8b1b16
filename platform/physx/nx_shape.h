#pragma once
// Shapes: the collision volumes of an actor, described before the actor is
// created and owned by it afterwards. Main thread (the thread that owns the
// scene).
//
//   NxBoxShapeDesc box; box.dimensions = NxVec3(0.525f, 0.525f, 0.525f);
//   actor_desc.shapes.pushBack(&box);
//
// Resting contact: a primitive rests its skin width (default 0.025, the SDK
// parameter NX_SKIN_WIDTH) inside what it touches, so a box of half extent
// 0.525 on a floor has its centre at 0.5. Scene queries and character
// controllers see primitives shrunk by their skin width in the same way.

#include "physx/nx_geometry.h"

class NxActor;
class NxCCDSkeleton;
class NxConvexMesh;
class NxTriangleMesh;

enum NxShapeType {
    NX_SHAPE_PLANE,
    NX_SHAPE_SPHERE,
    NX_SHAPE_BOX,
    NX_SHAPE_CAPSULE,
    NX_SHAPE_WHEEL,
    NX_SHAPE_CONVEX,
    NX_SHAPE_MESH,
    NX_SHAPE_HEIGHTFIELD,
};

enum NxShapeFlag : NxU32 {
    NX_TRIGGER_ON_ENTER = 1 << 0,
    NX_TRIGGER_ON_LEAVE = 1 << 1,
    NX_TRIGGER_ON_STAY = 1 << 2,
    NX_TRIGGER_ENABLE = NX_TRIGGER_ON_ENTER | NX_TRIGGER_ON_LEAVE | NX_TRIGGER_ON_STAY,
    NX_SF_VISUALIZATION = 1 << 3,
    NX_SF_DISABLE_COLLISION = 1 << 4,
    NX_SF_FEATURE_INDICES = 1 << 5,
    NX_SF_DISABLE_RAYCASTING = 1 << 6,
    NX_SF_POINT_CONTACT_FORCE = 1 << 7,
    NX_SF_DISABLE_RESPONSE = 1 << 12,
    NX_SF_DYNAMIC_DYNAMIC_CCD = 1 << 13,
    NX_SF_DISABLE_SCENE_QUERIES = 1 << 14,
};
using NxTriggerFlag = NxShapeFlag;

enum NxMeshShapeFlag : NxU32 {
    NX_MESH_SMOOTH_SPHERE_COLLISIONS = 1 << 0,
    NX_MESH_DOUBLE_SIDED = 1 << 1,
};

class NxShapeDesc {
public:
    NxShapeType getType() const { return type; }

    NxMat34 localPose;                 // pose in the actor's frame
    NxU32 shapeFlags = NX_SF_VISUALIZATION;
    NxCollisionGroup group = 0;        // 0..31, tested against query and move "active groups"
    NxMaterialIndex materialIndex = 0; // scene material; 0 is the scene's default material
    NxCCDSkeleton* ccdSkeleton = nullptr;
    NxReal density = 1.0f;             // mass per volume when the actor's mass comes from its shapes
    NxReal mass = -1.0f;               // > 0 overrides density for this shape
    NxReal skinWidth = -1.0f;          // < 0: the SDK's NX_SKIN_WIDTH
    void* userData = nullptr;
    const char* name = nullptr;
    NxGroupsMask groupsMask;

    virtual ~NxShapeDesc() = default;

protected:
    explicit NxShapeDesc(NxShapeType t) : type(t) {}
    NxShapeType type;
};

class NxSphereShapeDesc : public NxShapeDesc {
public:
    NxSphereShapeDesc() : NxShapeDesc(NX_SHAPE_SPHERE) {}
    NxReal radius = 1.0f;
};

class NxBoxShapeDesc : public NxShapeDesc {
public:
    NxBoxShapeDesc() : NxShapeDesc(NX_SHAPE_BOX) {}
    NxVec3 dimensions{1, 1, 1}; // half extents
};

// Capsule along the shape's local Y axis: height is the distance between the
// centres of the two end caps.
class NxCapsuleShapeDesc : public NxShapeDesc {
public:
    NxCapsuleShapeDesc() : NxShapeDesc(NX_SHAPE_CAPSULE) {}
    NxReal radius = 1.0f;
    NxReal height = 1.0f;
    NxU32 flags = 0;
};

class NxConvexShapeDesc : public NxShapeDesc {
public:
    NxConvexShapeDesc() : NxShapeDesc(NX_SHAPE_CONVEX) {}
    NxConvexMesh* meshData = nullptr;
    NxU32 meshFlags = 0;
};

// Triangle meshes collide only on static actors. On a dynamic actor the shape
// is kept for queries and contact reports but pushes nothing (reported as a
// warning when the actor is created).
class NxTriangleMeshShapeDesc : public NxShapeDesc {
public:
    NxTriangleMeshShapeDesc() : NxShapeDesc(NX_SHAPE_MESH) {}
    NxTriangleMesh* meshData = nullptr;
    NxU32 meshFlags = 0;
};

class NxShape {
public:
    void* userData = nullptr;

    virtual NxActor& getActor() const = 0;
    virtual NxShapeType getType() const = 0;
    virtual NxU32 getFlags() const = 0;
    virtual bool getFlag(NxShapeFlag flag) const = 0;
    virtual void setFlag(NxShapeFlag flag, bool value) = 0;
    virtual NxCollisionGroup getGroup() const = 0;
    virtual void setGroup(NxCollisionGroup group) = 0;
    virtual NxGroupsMask getGroupsMask() const = 0;
    virtual void setGroupsMask(const NxGroupsMask& mask) = 0;
    virtual NxMaterialIndex getMaterial() const = 0;
    virtual NxMat34 getLocalPose() const = 0;
    virtual NxMat34 getGlobalPose() const = 0;
    virtual NxReal getSkinWidth() const = 0;

protected:
    virtual ~NxShape() = default;
};
