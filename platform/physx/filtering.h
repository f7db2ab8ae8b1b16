#pragma once
// The scene's groups-mask filter equation, and the decisions built on it:
// which shape pairs may collide and which shapes a query or a controller move
// considers. Internal; main thread.
//
//   nxi::FilterSettings f; f.op0 = NX_FILTEROP_OR; ...
//   bool collide = nxi::filter_pass(f, mask_a, mask_b);

#include "physx/nx_scene.h"

#include <memory>

class btCollisionObject;
class btOverlapFilterCallback;

namespace nxi {

class ActorImpl;
class ShapeImpl;

struct FilterSettings {
    NxFilterOp op0 = NX_FILTEROP_AND, op1 = NX_FILTEROP_AND, op2 = NX_FILTEROP_AND;
    bool boolean = false;
    NxGroupsMask constant0, constant1;
};

NxGroupsMask apply_filter_op(NxFilterOp op, const NxGroupsMask& a, const NxGroupsMask& b);
// ((g0 op0 K0) op2 (g1 op1 K1)) != 0, compared with the filter boolean.
bool filter_pass(const FilterSettings& f, const NxGroupsMask& g0, const NxGroupsMask& g1);

// Two shapes of different actors: neither disables collision, not both
// triggers, and their masks pass the scene's equation.
bool shapes_may_collide(const ShapeImpl& a, const ShapeImpl& b);

// Two simulation objects (an actor's body or one of its separate trigger and
// non-responding shapes): different actors, at least one free body, no
// disabled collision or ignored pair, and some pair of their shapes that may
// collide.
bool objects_may_collide(const btCollisionObject& a, const btCollisionObject& b);

// Broad-phase filter of a scene: applies objects_may_collide to new pairs.
std::unique_ptr<btOverlapFilterCallback> make_broadphase_filter();

// Installs the library-wide callbacks that apply the rules above to compound
// children and that combine materials at new contact points; removes them.
void install_collision_callbacks();
void remove_collision_callbacks();

} // namespace nxi
