#pragma once
// How a collision object of the simulation library leads back to this
// layer: an actor's body carries the actor, a separate (trigger or
// non-responding) shape object carries the shape. Internal.

#include <BulletCollision/CollisionDispatch/btCollisionObject.h>

namespace nxi {

class ActorImpl;
class ShapeImpl;

constexpr int body_object_tag = 1;
constexpr int separate_object_tag = 2;

inline ActorImpl* body_actor(const btCollisionObject& o) {
    return o.getUserIndex() == body_object_tag ? static_cast<ActorImpl*>(o.getUserPointer()) : nullptr;
}

inline ShapeImpl* separate_shape(const btCollisionObject& o) {
    return o.getUserIndex() == separate_object_tag ? static_cast<ShapeImpl*>(o.getUserPointer()) : nullptr;
}

} // namespace nxi
