/*
 * Turns a shape description into Bullet geometry, mass properties and a role, either part of the
 * actor's body or a separate object. The collision geometry is shrunk by the skin width while the
 * mass comes from the full dimensions. A solid shape derives its pose from the body; a separate
 * one has its own btCollisionObject, which sync_object must move after the body. Flag and mask
 * changes go back through the actor, which rebuilds its shapes or refreshes filtering.
 */
#include "physx/shape_impl.h"

#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btCapsuleShape.h>
#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <BulletCollision/CollisionShapes/btScaledBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>
#include <LinearMath/btConvexHullComputer.h>

#include "physx/actor_impl.h"
#include "physx/bullet_math.h"
#include "physx/mesh_impl.h"
#include "physx/object_tags.h"

namespace nxi {
namespace {

// The collision margin the library wants on convex hulls and boxes, reduced
// for small ones.
constexpr btScalar preferred_margin = btScalar(0.04);

bool finite_positive(NxReal v) { return std::isfinite(v) && v > 0; }
bool finite_nonnegative(NxReal v) { return std::isfinite(v) && v >= 0; }

// A dimension shrunk by the skin, so that the shape rests skin-deep in what
// it touches; dimensions of at most twice the skin are halved instead.
btScalar deflate(NxReal dimension, NxReal skin) {
    // With a skin of 0.025, a dimension of 0.5 becomes 0.475 and one of 0.04 becomes 0.02. Both
    // branches give 0.025 at exactly 0.05, so there is no jump, and a positive dimension stays
    // positive.
    return dimension > 2 * skin ? dimension - skin : dimension * btScalar(0.5);
}

std::unique_ptr<btCollisionShape> make_box(const NxVec3& d, NxReal skin) {
    btVector3 half(deflate(d.x, skin), deflate(d.y, skin), deflate(d.z, skin));
    auto box = std::make_unique<btBoxShape>(half);
    // The margin is capped at a fifth of the smallest half extent: a half extent of 0.1 gives
    // 0.02, and from 0.2 upwards the full 0.04 applies.
    box->setMargin(btMin(preferred_margin, btScalar(0.2) * half[half.minAxis()]));
    return box;
}

std::unique_ptr<btCollisionShape> make_hull(const ConvexMeshImpl& mesh, NxReal skin) {
    const std::vector<btVector3>& points = mesh.hull_points();
    btConvexHullComputer shrunk;
    // Moves the hull's faces inwards by the skin plus the margin, but by at most 0.3 of the
    // distance from the centre to the nearest face. With a skin of 0.025 it asks for 0.065; a
    // nearest face at 0.1 limits that to 0.03. The result is the amount really used.
    btScalar achieved = shrunk.compute(&points[0].x(), int(sizeof(btVector3)), int(points.size()),
                                       skin + preferred_margin, btScalar(0.3));
    std::unique_ptr<btConvexHullShape> hull;
    btScalar margin = btScalar(0.001);
    // Fewer than four vertices enclose no volume. In that case, or when nothing was shrunk, the
    // original points are used with the minimal margin.
    if (shrunk.vertices.size() >= 4 && achieved > 0) {
        hull = std::make_unique<btConvexHullShape>(&shrunk.vertices[0].x(), shrunk.vertices.size(), int(sizeof(btVector3)));
        // The margin gives back what was shrunk beyond the skin, so the outer surface ends
        // skin-deep: 0.065 - 0.025 is 0.04, and the limited case gives 0.03 - 0.025 = 0.005.
        margin = btMax(margin, achieved - skin);
    } else {
        hull = std::make_unique<btConvexHullShape>(&points[0].x(), int(points.size()), int(sizeof(btVector3)));
    }
    hull->setMargin(margin);
    // The cached bounds include the margin, so they are recomputed after it is set.
    hull->recalcLocalAabb();
    return hull;
}

// Whether a shape is a separate object rather than part of its actor's body.
bool separate_role(NxU32 flags, NxShapeType type, bool dynamic) {
    // Bullet's BVH triangle meshes are meant for objects that do not move, so a mesh cannot be
    // part of a dynamic body. On a static actor it can stay solid.
    return (flags & (NX_TRIGGER_ENABLE | NX_SF_DISABLE_RESPONSE)) || (dynamic && type == NX_SHAPE_MESH);
}

} // namespace

ShapeImpl::ShapeImpl() = default;

std::unique_ptr<ShapeImpl> ShapeImpl::create(ActorImpl& actor, const NxShapeDesc& desc, NxReal default_skin,
                                             bool dynamic, NxU32 serial, const char*& error) {
    // The constructor is private, which rules out std::make_unique.
    std::unique_ptr<ShapeImpl> s(new ShapeImpl());
    s->actor_ = &actor;
    s->serial_ = serial;
    s->type_ = desc.getType();
    s->flags_ = desc.shapeFlags;
    s->group_ = desc.group;
    s->mask_ = desc.groupsMask;
    s->material_ = desc.materialIndex;
    s->local_pose_ = desc.localPose;
    s->userData = desc.userData;
    // A negative skin width selects the default; 0 is a valid width and is kept.
    s->skin_ = desc.skinWidth >= 0 ? desc.skinWidth : default_skin;
    s->ccd_ = static_cast<CcdSkeletonImpl*>(desc.ccdSkeleton);
    if (!desc.localPose.isFinite() || !finite_nonnegative(s->skin_) || !finite_nonnegative(desc.density) ||
        !std::isfinite(desc.mass)) {
        error = "createActor: shape description with a non-finite pose, a bad skin width or density";
        return nullptr;
    }
    s->local_ = to_bt_orthonormal(desc.localPose);

    MassProperties unit; // density 1
    switch (desc.getType()) {
    case NX_SHAPE_SPHERE: {
        NxReal r = static_cast<const NxSphereShapeDesc&>(desc).radius;
        if (!finite_positive(r)) {
            error = "createActor: sphere radius must be positive";
            return nullptr;
        }
        s->collision_shape_ = std::make_unique<btSphereShape>(deflate(r, s->skin_));
        // Mass uses the full radius: with radius 0.5 and skin 0.025 the sphere collides at 0.475
        // but weighs as one of 0.5.
        unit = sphere_mass(r, 1);
        break;
    }
    case NX_SHAPE_BOX: {
        const NxVec3& d = static_cast<const NxBoxShapeDesc&>(desc).dimensions;
        if (!finite_nonnegative(d.x) || !finite_nonnegative(d.y) || !finite_nonnegative(d.z)) {
            error = "createActor: box dimensions must not be negative";
            return nullptr;
        }
        // The dimensions are used as half extents, and 0 is accepted.
        s->collision_shape_ = make_box(d, s->skin_);
        unit = box_mass(to_bt(d), 1);
        break;
    }
    case NX_SHAPE_CAPSULE: {
        const auto& c = static_cast<const NxCapsuleShapeDesc&>(desc);
        if (!finite_positive(c.radius) || !finite_nonnegative(c.height)) {
            error = "createActor: capsule needs a positive radius and a height of at least 0";
            return nullptr;
        }
        // Bullet's capsule height is the distance between the cap centres, so shrinking the radius
        // alone draws in the ends as well.
        s->collision_shape_ = std::make_unique<btCapsuleShape>(deflate(c.radius, s->skin_), c.height);
        unit = capsule_mass(c.radius, c.height, 1);
        break;
    }
    case NX_SHAPE_CONVEX: {
        auto* mesh = static_cast<ConvexMeshImpl*>(static_cast<const NxConvexShapeDesc&>(desc).meshData);
        if (!mesh) {
            error = "createActor: convex shape without mesh data";
            return nullptr;
        }
        s->collision_shape_ = make_hull(*mesh, s->skin_);
        unit = mesh->unit_mass();
        s->convex_mesh_ = mesh;
        break;
    }
    case NX_SHAPE_MESH: {
        auto* mesh = static_cast<TriangleMeshImpl*>(static_cast<const NxTriangleMeshShapeDesc&>(desc).meshData);
        if (!mesh) {
            error = "createActor: triangle mesh shape without mesh data";
            return nullptr;
        }
        // The wrapper shares the mesh's BVH but belongs to this shape, so the user pointer set
        // below does not touch the shared geometry.
        s->collision_shape_ = std::make_unique<btScaledBvhTriangleMeshShape>(mesh->shape(), btVector3(1, 1, 1));
        s->triangle_mesh_ = mesh;
        break;
    }
    default:
        error = "createActor: unsupported shape type";
        return nullptr;
    }

    s->separate_ = separate_role(desc.shapeFlags, desc.getType(), dynamic);
    // A shape with NX_SF_DISABLE_RESPONSE still counts towards the mass although it is separate;
    // triggers and triangle meshes do not.
    s->has_mass_ = !s->is_trigger() && desc.getType() != NX_SHAPE_MESH;
    if (s->has_mass_) {
        // The unit mass was computed at density 1, so 4 at density 2 gives 8. A positive mass in
        // the description replaces that result; zero or less leaves the density in charge.
        MassProperties m = unit.scaled_to(unit.mass * desc.density);
        if (desc.mass > 0)
            m = unit.scaled_to(desc.mass);
        s->mass_ = m.transformed(s->local_);
    }
    s->collision_shape_->setUserPointer(s.get());
    if (s->convex_mesh_)
        s->convex_mesh_->add_ref();
    if (s->triangle_mesh_)
        s->triangle_mesh_->add_ref();
    if (s->ccd_)
        s->ccd_->add_ref();
    return s;
}

ShapeImpl::~ShapeImpl() {
    // The object points to the collision shape, which may point into a mesh. Both go before the
    // references are given back, because a mesh without references may be released.
    object_.reset();
    collision_shape_.reset();
    if (convex_mesh_)
        convex_mesh_->release_ref();
    if (triangle_mesh_)
        triangle_mesh_->release_ref();
    if (ccd_)
        ccd_->release_ref();
}

NxActor& ShapeImpl::getActor() const { return *actor_; }

void ShapeImpl::setFlag(NxShapeFlag flag, bool value) {
    NxU32 changed = flags_;
    flags_ = value ? flags_ | flag : flags_ & ~NxU32(flag);
    // Holds the old flags until here; the exclusive or leaves the bits that differ. Old 0101 and
    // new 0111 give 0010, and setting a flag that is already set gives 0.
    changed ^= flags_;
    bool separate = separate_role(flags_, type_, actor_->isDynamic());
    if (separate != separate_) {
        separate_ = separate;
        actor_->rebuild_shapes();
    } else if (changed & (NX_SF_DISABLE_COLLISION | NX_TRIGGER_ENABLE)) {
        actor_->refresh_filtering();
    }
}

void ShapeImpl::setGroupsMask(const NxGroupsMask& mask) {
    mask_ = mask;
    actor_->refresh_filtering();
}

NxMat34 ShapeImpl::getGlobalPose() const { return to_nx(world_transform()); }

btTransform ShapeImpl::world_transform() const {
    // A separate shape reports the pose of its last sync, a solid one follows the body directly.
    if (object_)
        return object_->getWorldTransform();
    return actor_->body()->getWorldTransform() * body_local_;
}

void ShapeImpl::make_object(int collision_flags) {
    object_ = std::make_unique<btCollisionObject>();
    object_->setCollisionShape(collision_shape_.get());
    object_->setCollisionFlags(collision_flags);
    object_->setUserPointer(this);
    object_->setUserIndex(separate_object_tag);
    // Gives the object its pose at once; until then it sits at Bullet's default transform.
    sync_object();
}

// Bullet's world keeps plain pointers to its objects, so the object must have been removed from
// the world before this.
void ShapeImpl::drop_object() { object_.reset(); }

void ShapeImpl::sync_object() {
    // Solid shapes have no object and need no sync.
    if (object_)
        object_->setWorldTransform(actor_->body()->getWorldTransform() * body_local_);
}

} // namespace nxi
