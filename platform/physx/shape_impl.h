#pragma once
// A shape of an actor and the collision geometry behind it. Solid shapes are
// part of the actor's body (directly, or as a child of its compound); trigger
// shapes, shapes with NX_SF_DISABLE_RESPONSE and triangle meshes of dynamic
// actors are separate non-responding objects that follow the actor. Setting
// or clearing those flags later changes the role; the actor's mass stays as
// its shapes made it at creation. Internal; main thread.

#include <memory>

#include <LinearMath/btTransform.h>

#include "physx/mass_properties.h"
#include "physx/nx_shape.h"

class btCollisionObject;
class btCollisionShape;

namespace nxi {

class ActorImpl;
class ConvexMeshImpl;
class TriangleMeshImpl;
class CcdSkeletonImpl;

class ShapeImpl final : public NxShape {
public:
    // Null (with a reason in error) for an invalid description. skin is the
    // SDK's default skin width; dynamic tells whether the actor has a body.
    static std::unique_ptr<ShapeImpl> create(ActorImpl& actor, const NxShapeDesc& desc, NxReal default_skin,
                                             bool dynamic, NxU32 serial, const char*& error);
    ~ShapeImpl() override;

    NxActor& getActor() const override;
    NxShapeType getType() const override { return type_; }
    NxU32 getFlags() const override { return flags_; }
    bool getFlag(NxShapeFlag flag) const override { return (flags_ & flag) != 0; }
    void setFlag(NxShapeFlag flag, bool value) override;
    NxCollisionGroup getGroup() const override { return group_; }
    void setGroup(NxCollisionGroup group) override { group_ = group; }
    NxGroupsMask getGroupsMask() const override { return mask_; }
    void setGroupsMask(const NxGroupsMask& mask) override;
    NxMaterialIndex getMaterial() const override { return material_; }
    NxMat34 getLocalPose() const override { return local_pose_; }
    NxMat34 getGlobalPose() const override;
    NxReal getSkinWidth() const override { return skin_; }

    ActorImpl& actor() const { return *actor_; }
    NxU32 serial() const { return serial_; }
    NxU32 flags() const { return flags_; }
    const NxGroupsMask& mask() const { return mask_; }
    bool is_trigger() const { return (flags_ & NX_TRIGGER_ENABLE) != 0; }
    bool is_separate() const { return separate_; }
    bool has_mass() const { return has_mass_; }
    bool uses_ccd() const { return ccd_ != nullptr; }
    // Solid of the shape's density in the actor frame (has_mass() only).
    const MassProperties& mass() const { return mass_; }

    btCollisionShape* collision_shape() const { return collision_shape_.get(); }
    const btTransform& local_transform() const { return local_; }
    // Pose in the body's (mass) frame, set when the actor builds its body.
    void set_body_local(const btTransform& t) { body_local_ = t; }
    const btTransform& body_local() const { return body_local_; }
    btTransform world_transform() const;
    // The separate object of a trigger or non-responding shape, else null.
    btCollisionObject* object() const { return object_.get(); }
    // Creates the separate object; flags are the simulation library's.
    void make_object(int collision_flags);
    void drop_object();
    void sync_object();
    void set_child_index(int index) { child_index_ = index; }
    int child_index() const { return child_index_; }

private:
    ShapeImpl();

    ActorImpl* actor_ = nullptr;
    NxU32 serial_ = 0;
    NxShapeType type_ = NX_SHAPE_SPHERE;
    NxU32 flags_ = 0;
    NxCollisionGroup group_ = 0;
    NxGroupsMask mask_;
    NxMaterialIndex material_ = 0;
    NxMat34 local_pose_;
    btTransform local_;
    btTransform body_local_ = btTransform::getIdentity();
    NxReal skin_ = 0;
    bool separate_ = false;
    bool has_mass_ = false;
    MassProperties mass_;
    int child_index_ = -1;
    TriangleMeshImpl* triangle_mesh_ = nullptr;
    ConvexMeshImpl* convex_mesh_ = nullptr;
    CcdSkeletonImpl* ccd_ = nullptr;
    std::unique_ptr<btCollisionShape> collision_shape_;
    std::unique_ptr<btCollisionObject> object_;
};

} // namespace nxi
