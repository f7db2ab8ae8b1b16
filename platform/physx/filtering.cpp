/*
 * Decides which pairs collide and how their materials mix, at three stages of Bullet's pipeline.
 * The broad-phase filter tests whole objects and keeps a pair if at least one shape pair could
 * collide. The compound callbacks then repeat the shape test for single children, since a kept
 * object pair may still hold refused shape pairs. At new contact points a third callback combines
 * the two materials. The first two stages share shapes_may_collide, so a rule added there reaches
 * both.
 */
#include "physx/filtering.h"

#include <BulletCollision/BroadphaseCollision/btOverlappingPairCache.h>
#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionDispatch/btCompoundCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCompoundCompoundCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionShapes/btCollisionShape.h>

#include "physx/actor_impl.h"
#include "physx/material_impl.h"
#include "physx/object_tags.h"
#include "physx/scene_impl.h"

namespace nxi {
namespace {

// Finds the actor behind a simulation object, which is either an actor's body or a shape with an
// object of its own. Null means neither.
ActorImpl* owner(const btCollisionObject& o) {
    if (ActorImpl* a = body_actor(o))
        return a;
    if (ShapeImpl* s = separate_shape(o))
        return &s->actor();
    return nullptr;
}

// Stops at the first shape for which fn is true. A separate shape stands for itself alone; a body
// goes through its solid shapes, and one without any gives false. The object must have an owner,
// as body_actor is dereferenced unchecked.
template <typename Fn>
bool any_shape(const btCollisionObject& o, Fn fn) {
    if (ShapeImpl* s = separate_shape(o))
        return fn(*s);
    for (ShapeImpl* s : body_actor(o)->solid_shapes())
        if (fn(*s))
            return true;
    return false;
}

// Once set, such a callback replaces Bullet's own group and mask test for new pairs.
class BroadphaseFilter final : public btOverlapFilterCallback {
public:
    bool needBroadphaseCollision(btBroadphaseProxy* a, btBroadphaseProxy* b) const override {
        return objects_may_collide(*static_cast<const btCollisionObject*>(a->m_clientObject),
                                   *static_cast<const btCollisionObject*>(b->m_clientObject));
    }
};

bool child_pair(const btCollisionShape* a, const btCollisionShape* b) {
    auto* sa = static_cast<const ShapeImpl*>(a->getUserPointer());
    auto* sb = static_cast<const ShapeImpl*>(b->getUserPointer());
    // Shapes without a ShapeImpl have no mask to test, so they are let through, as are shapes of
    // one actor.
    if (!sa || !sb || &sa->actor() == &sb->actor())
        return true;
    return shapes_may_collide(*sa, *sb);
}

const ShapeImpl* shape_of(const btCollisionObjectWrapper* w) {
    if (auto* s = static_cast<const ShapeImpl*>(w->getCollisionShape()->getUserPointer()))
        return s;
    // A triangle of a mesh: the object's own shape.
    if (auto* s = static_cast<const ShapeImpl*>(w->getCollisionObject()->getCollisionShape()->getUserPointer()))
        return s;
    // Last resort for a body whose shapes carry no pointer: its first solid shape stands for all
    // of them.
    if (ActorImpl* a = body_actor(*w->getCollisionObject()))
        return a->solid_shapes().empty() ? nullptr : a->solid_shapes()[0];
    return nullptr;
}

// Overwrites the friction and restitution that Bullet worked out for the point. If either shape is
// unknown, the point keeps the values it came with.
bool combine_materials(btManifoldPoint& point, const btCollisionObjectWrapper* w0, int, int,
                       const btCollisionObjectWrapper* w1, int, int) {
    const ShapeImpl* s0 = shape_of(w0);
    const ShapeImpl* s1 = shape_of(w1);
    if (!s0 || !s1)
        return false;
    const NxMaterialDesc& m0 = s0->actor().scene().material(s0->getMaterial()).desc();
    const NxMaterialDesc& m1 = s1->actor().scene().material(s1->getMaterial()).desc();
    point.m_combinedFriction =
        combine_material_values(m0.dynamicFriction, m0.frictionCombineMode, m1.dynamicFriction, m1.frictionCombineMode);
    point.m_combinedRestitution =
        combine_material_values(m0.restitution, m0.restitutionCombineMode, m1.restitution, m1.restitutionCombineMode);
    return true;
}

} // namespace

NxGroupsMask apply_filter_op(NxFilterOp op, const NxGroupsMask& a, const NxGroupsMask& b) {
    auto each = [&](auto f) {
        return NxGroupsMask{f(a.bits0, b.bits0), f(a.bits1, b.bits1), f(a.bits2, b.bits2), f(a.bits3, b.bits3)};
    };
    switch (op) {
    case NX_FILTEROP_AND: return each([](NxU32 x, NxU32 y) { return x & y; });
    case NX_FILTEROP_OR: return each([](NxU32 x, NxU32 y) { return x | y; });
    case NX_FILTEROP_XOR: return each([](NxU32 x, NxU32 y) { return x ^ y; });
    case NX_FILTEROP_NAND: return each([](NxU32 x, NxU32 y) { return ~(x & y); });
    case NX_FILTEROP_NOR: return each([](NxU32 x, NxU32 y) { return ~(x | y); });
    case NX_FILTEROP_NXOR: return each([](NxU32 x, NxU32 y) { return ~(x ^ y); });
    // Crosses the halves of the masks: words 0 and 1 of a meet words 2 and 3 of b, and the
    // reverse.
    case NX_FILTEROP_SWAP_AND: return NxGroupsMask{a.bits0 & b.bits2, a.bits1 & b.bits3, a.bits2 & b.bits0, a.bits3 & b.bits1};
    }
    return NxGroupsMask{};
}

// With op0 and op1 OR, zero constants, op2 AND and boolean true, first words 5 and 4 (the rest 0)
// give 5 & 4 = 4 and pass, while 1 and 2 give 0 and are refused.
bool filter_pass(const FilterSettings& f, const NxGroupsMask& g0, const NxGroupsMask& g1) {
    NxGroupsMask r = apply_filter_op(f.op2, apply_filter_op(f.op0, g0, f.constant0), apply_filter_op(f.op1, g1, f.constant1));
    bool nonzero = (r.bits0 | r.bits1 | r.bits2 | r.bits3) != 0;
    return nonzero == f.boolean;
}

bool shapes_may_collide(const ShapeImpl& a, const ShapeImpl& b) {
    if ((a.flags() | b.flags()) & NX_SF_DISABLE_COLLISION)
        return false;
    if (a.is_trigger() && b.is_trigger())
        return false;
    // The first shape's mask goes through op0 and constant0, the second's through op1 and
    // constant1, so argument order matters when these differ.
    return filter_pass(a.actor().scene().filter(), a.mask(), b.mask());
}

bool objects_may_collide(const btCollisionObject& a, const btCollisionObject& b) {
    ActorImpl* actor_a = owner(a);
    ActorImpl* actor_b = owner(b);
    if (!actor_a || !actor_b)
        return true;
    // Also drops pairs in which neither body is free to respond.
    if (actor_a == actor_b || (!actor_a->is_free_body() && !actor_b->is_free_body()))
        return false;
    if ((actor_a->actor_flags() | actor_b->actor_flags()) & NX_AF_DISABLE_COLLISION)
        return false;
    if (actor_a->scene().pair_flags(*actor_a, *actor_b) & NX_IGNORE_PAIR)
        return false;
    // Comes last because it may visit each pair of shapes, and any_shape relies on the owner test
    // above.
    return any_shape(a, [&](const ShapeImpl& sa) {
        return any_shape(b, [&](const ShapeImpl& sb) { return shapes_may_collide(sa, sb); });
    });
}

std::unique_ptr<btOverlapFilterCallback> make_broadphase_filter() { return std::make_unique<BroadphaseFilter>(); }

// These are Bullet globals, so they act on every world in the process, not on one scene.
void install_collision_callbacks() {
    gCompoundChildShapePairCallback = child_pair;
    gCompoundCompoundChildShapePairCallback = child_pair;
    gContactAddedCallback = combine_materials;
}

void remove_collision_callbacks() {
    gCompoundChildShapePairCallback = nullptr;
    gCompoundCompoundChildShapePairCallback = nullptr;
    gContactAddedCallback = nullptr;
}

} // namespace nxi
