#pragma once
// Surface materials of a scene, referred to by shapes through their index.
// Index 0 is the scene's default material. Main thread.
//
//   NxMaterialDesc m; m.dynamicFriction = 0.6f; m.restitution = 0.1f;
//   shape_desc.materialIndex = scene->createMaterial(m)->getMaterialIndex();
//
// One friction coefficient acts (the dynamic one); static friction is kept
// but not used. Two materials combine by the higher of their combine modes
// (average < min < multiply < max), as for the restitution.

#include "physx/nx_math.h"

enum NxCombineMode : NxU32 { NX_CM_AVERAGE, NX_CM_MIN, NX_CM_MULTIPLY, NX_CM_MAX };

class NxMaterialDesc {
public:
    NxReal dynamicFriction = 0;
    NxReal staticFriction = 0;
    NxReal restitution = 0;
    NxReal dynamicFrictionV = 0;
    NxReal staticFrictionV = 0;
    NxVec3 dirOfAnisotropy{1, 0, 0};
    NxU32 flags = 0;
    NxCombineMode frictionCombineMode = NX_CM_AVERAGE;
    NxCombineMode restitutionCombineMode = NX_CM_AVERAGE;
    void* spring = nullptr;
};

class NxMaterial {
public:
    void* userData = nullptr;

    virtual NxMaterialIndex getMaterialIndex() = 0;
    virtual void loadFromDesc(const NxMaterialDesc& desc) = 0;
    virtual void saveToDesc(NxMaterialDesc& desc) const = 0;

protected:
    virtual ~NxMaterial() = default;
};
