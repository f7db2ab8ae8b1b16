/*
 * Runs a physics scene on a Bullet dynamics world. simulate() turns elapsed time into a number of
 * sub-steps, and each one passes through the actors, the joints, the world step and the gathering
 * of reports in a fixed order. The reports reach the user's callbacks only in fetchResults(),
 * which must follow before simulate() is accepted again. Actors, materials, joints and query
 * batches live in lists the scene owns; releasing an actor or a joint first wakes the bodies it
 * affected. Serials tie the per-pair flags to actors, and a change of the ignore flag sends the
 * actor through broad-phase filtering again.
 */
#include "physx/scene_impl.h"

#include <algorithm>
#include <cmath>

#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>
#include <BulletCollision/CollisionDispatch/btCollisionDispatcher.h>
#include <BulletCollision/CollisionDispatch/btDefaultCollisionConfiguration.h>
#include <BulletDynamics/ConstraintSolver/btSequentialImpulseConstraintSolver.h>
#include <BulletDynamics/Dynamics/btDiscreteDynamicsWorld.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include "physx/actor_impl.h"
#include "physx/bullet_math.h"
#include "physx/controller_impl.h"
#include "physx/joint_impl.h"
#include "physx/material_impl.h"
#include "physx/object_tags.h"
#include "physx/scene_query_impl.h"
#include "physx/sdk_impl.h"

namespace nxi {
namespace {

// Both orders of the same two actors give one key, with the smaller serial in the upper 32 bits:
// serials 7 and 3 give 0x0000000300000007. forget_actor() takes the key apart again, so the two
// must change together.
NxU64 pair_key(const ActorImpl& a, const ActorImpl& b) {
    NxU64 lo = std::min(a.serial(), b.serial()), hi = std::max(a.serial(), b.serial());
    return lo << 32 | hi;
}

NxMaterialDesc default_material() {
    NxMaterialDesc d;
    d.dynamicFriction = 0.5f;
    d.staticFriction = 0.5f;
    d.restitution = 0;
    return d;
}

// Comparisons alone would let an infinite friction through, hence the finiteness tests.
// Restitution must lie in 0 to 1, both ends included, while friction has no upper limit.
bool valid_material(const NxMaterialDesc& d) {
    return std::isfinite(d.dynamicFriction) && d.dynamicFriction >= 0 && std::isfinite(d.staticFriction) &&
           d.staticFriction >= 0 && std::isfinite(d.restitution) && d.restitution >= 0 && d.restitution <= 1 &&
           d.frictionCombineMode <= NX_CM_MAX && d.restitutionCombineMode <= NX_CM_MAX;
}

} // namespace

// Any time step method other than NX_TIMESTEP_VARIABLE becomes fixed stepping, so the rest of the
// class has only two cases to tell apart.
SceneImpl::SceneImpl(SdkImpl& sdk, const NxSceneDesc& desc)
    : sdk_(&sdk), gravity_(desc.gravity), max_timestep_(desc.maxTimestep), max_iter_(desc.maxIter),
      method_(desc.timeStepMethod == NX_TIMESTEP_VARIABLE ? NX_TIMESTEP_VARIABLE : NX_TIMESTEP_FIXED),
      notify_(desc.userNotify), contact_report_(desc.userContactReport), trigger_report_(desc.userTriggerReport) {
    userData = desc.userData;
    // The world receives plain pointers to these objects and does not own them. They must exist
    // before it and outlive it, so the destructor resets the world first and then these in reverse
    // order.
    configuration_ = std::make_unique<btDefaultCollisionConfiguration>();
    dispatcher_ = std::make_unique<btCollisionDispatcher>(configuration_.get());
    broadphase_ = std::make_unique<btDbvtBroadphase>();
    solver_ = std::make_unique<btSequentialImpulseConstraintSolver>();
    world_ = std::make_unique<btDiscreteDynamicsWorld>(dispatcher_.get(), broadphase_.get(), solver_.get(),
                                                       configuration_.get());
    world_->setGravity(to_bt(gravity_));
    // Pushing bodies apart never adds to their velocity, however shallow the
    // overlap: a body stopped inside another (by continuous collision, a
    // teleport) comes out without being thrown back.
    world_->getSolverInfo().m_splitImpulse = 1;
    world_->getSolverInfo().m_splitImpulsePenetrationThreshold = 0;
    filter_callback_ = make_broadphase_filter();
    world_->getPairCache()->setOverlapFilterCallback(filter_callback_.get());
    // Mass 0 makes this body static in Bullet. It has neither a motion state nor a shape and is
    // not added to the world here.
    world_body_ = std::make_unique<btRigidBody>(0, nullptr, nullptr);
    // Slot 0 stays filled for the scene's whole life: material() falls back to it,
    // createMaterial() searches from 1 and releaseMaterial() refuses index 0.
    materials_.push_back(new MaterialImpl(0, default_material()));
}

// Joints go before the actors they connect, and both before the world. The lists are walked
// directly because the release methods would erase from the vector being iterated.
SceneImpl::~SceneImpl() {
    for (SceneQueryImpl* q : queries_)
        delete q;
    for (JointImpl* j : joints_)
        delete j;
    for (NxActor* a : actors_)
        delete static_cast<ActorImpl*>(a);
    for (MaterialImpl* m : materials_)
        delete m;
    world_.reset();
    world_body_.reset();
    solver_.reset();
    broadphase_.reset();
    dispatcher_.reset();
    configuration_.reset();
}

NxPhysicsSDK& SceneImpl::getPhysicsSDK() { return *sdk_; }

void SceneImpl::report_error(NxErrorCode code, const char* message) const { sdk_->report(code, message); }

void SceneImpl::setGravity(const NxVec3& gravity) {
    if (!gravity.isFinite())
        return report_error(NXE_INVALID_PARAMETER, "setGravity: gravity is not finite");
    gravity_ = gravity;
    world_->setGravity(to_bt(gravity));
}

void SceneImpl::setTiming(NxReal max_timestep, NxU32 max_iter, NxTimeStepMethod method) {
    if (!std::isfinite(max_timestep) || !(max_timestep > 0) || max_iter == 0 ||
        (method != NX_TIMESTEP_FIXED && method != NX_TIMESTEP_VARIABLE))
        return report_error(NXE_INVALID_PARAMETER, "setTiming: invalid timing");
    max_timestep_ = max_timestep;
    max_iter_ = max_iter;
    method_ = method;
    // The leftover time was measured against the old step length, so it is dropped rather than
    // carried into the new timing.
    accumulated_ = 0;
}

void SceneImpl::getTiming(NxReal& max_timestep, NxU32& max_iter, NxTimeStepMethod& method, NxU32* substeps) const {
    max_timestep = max_timestep_;
    max_iter = max_iter_;
    method = method_;
    if (substeps)
        *substeps = last_substeps_;
}

NxU32 SceneImpl::substeps_for(NxReal elapsed) {
    if (method_ == NX_TIMESTEP_VARIABLE)
        return elapsed > 0 ? 1 : 0;
    accumulated_ += elapsed;
    // The tolerance keeps a frame that is a whole number of steps in single
    // precision (1/60 s = 4 x 1/240 s) from losing a step to rounding.
    double whole = std::floor(accumulated_ / max_timestep_ + 1e-4);
    // The tolerance can make the difference slightly negative, hence the clamp to 0. All whole
    // steps are subtracted, even those beyond the limit below: 0.5 s at 1/60 s is 30 steps, and
    // with a limit of 8 the other 22 are dropped instead of piling up for later calls.
    accumulated_ = std::max(0.0, accumulated_ - whole * max_timestep_);
    return NxU32(std::min<double>(whole, max_iter_));
}

void SceneImpl::simulate(NxReal elapsed) {
    // delivering_ is tested as well because fetchResults() clears results_pending_ before it runs
    // the callbacks; a callback could otherwise start a new simulate() while the reports are being
    // handed out.
    if (results_pending_ || delivering_)
        return report_error(NXE_INVALID_OPERATION, "simulate: the results of the last simulate were not fetched");
    if (!std::isfinite(elapsed) || elapsed < 0) {
        report_error(NXE_INVALID_PARAMETER, "simulate: elapsed time must be finite and not negative");
        // The call goes on with no time to simulate, so a fetchResults() can follow it as usual.
        elapsed = 0;
    }
    NxU32 n = substeps_for(elapsed);
    btScalar h = method_ == NX_TIMESTEP_FIXED ? max_timestep_ : elapsed;
    reports_.begin_simulate(int(n), h);
    for (NxU32 i = 0; i < n; ++i)
        run_substep(int(i), int(n), h);
    // Runs once per call, even when no sub-step was due; the count passed in tells the actors
    // which case it is.
    for (NxActor* a : actors_)
        static_cast<ActorImpl*>(a)->after_simulate(int(n));
    reports_.end_simulate(*this);
    last_substeps_ = n;
    results_pending_ = true;
}

void SceneImpl::run_substep(int i, int n, btScalar h) {
    for (NxActor* a : actors_)
        static_cast<ActorImpl*>(a)->before_substep(i, n, h);
    for (JointImpl* j : joints_)
        j->before_substep();
    // With 0 as the maximum number of sub-steps, Bullet takes a single step of h and bypasses its
    // own time accumulator. simulate() has already divided the time, so a second division here
    // would distort it.
    world_->stepSimulation(h, 0, h);
    for (NxActor* a : actors_)
        static_cast<ActorImpl*>(a)->after_substep();
    for (JointImpl* j : joints_)
        j->after_substep(h);
    reports_.after_substep(*this);
}

// The status and the blocking flag are ignored because simulate() finishes its work before it
// returns. False means that there is nothing to fetch or that the call came from inside a report
// callback; the error state is 0 either way.
bool SceneImpl::fetchResults(NxSimulationStatus, bool, NxU32* error_state) {
    if (error_state)
        *error_state = 0;
    if (!results_pending_ || delivering_)
        return false;
    results_pending_ = false;
    delivering_ = true;
    reports_.deliver(notify_, contact_report_, trigger_report_);
    delivering_ = false;
    return true;
}

NxActor* SceneImpl::createActor(const NxActorDesc& desc) {
    // The serial is used up even if creation fails, so serials may have gaps but still follow
    // creation order.
    std::unique_ptr<ActorImpl> actor = ActorImpl::create(*this, desc, ++actor_serial_);
    if (!actor)
        return nullptr;
    // This is the position push_back() is about to fill. The unique_ptr keeps ownership until the
    // list holds the pointer, so a throwing push_back() does not leak the actor.
    actor->scene_index = actors_.size();
    actors_.push_back(actor.get());
    return actor.release();
}

void SceneImpl::releaseActor(NxActor& actor) {
    auto* a = static_cast<ActorImpl*>(&actor);
    if (a->scene_index >= actors_.size() || actors_[a->scene_index] != a)
        return report_error(NXE_INVALID_PARAMETER, "releaseActor: not an actor of this scene");
    // Must come before forget_actor(): the neighbours are found through the joints, which that
    // call detaches from this actor.
    wake_neighbours(*a);
    forget_actor(*a);
    // Keep creation order, so that every walk over the actors stays
    // deterministic.
    actors_.erase(actors_.begin() + std::ptrdiff_t(a->scene_index));
    // Everything behind the gap has moved down by one: after releasing index 1 of four actors, the
    // former 2 and 3 become 1 and 2. The ownership check above relies on these indexes.
    for (size_t i = a->scene_index; i < actors_.size(); ++i)
        static_cast<ActorImpl*>(actors_[i])->scene_index = i;
    delete a;
}

void SceneImpl::wake_neighbours(ActorImpl& actor) {
    const btCollisionObject* body = actor.body();
    btDispatcher& dispatcher = *world_->getDispatcher();
    for (int i = 0; i < dispatcher.getNumManifolds(); ++i) {
        const btPersistentManifold& m = *dispatcher.getManifoldByIndexInternal(i);
        // A manifold can exist for a pair whose bounding boxes overlap without any contact; such a
        // body does not rest on the actor and may sleep on.
        if (m.getNumContacts() == 0 || (m.getBody0() != body && m.getBody1() != body))
            continue;
        if (ActorImpl* other = body_actor(m.getBody0() == body ? *m.getBody1() : *m.getBody0()))
            other->wakeUp(0.4f);
    }
    for (JointImpl* j : joints_)
        if (ActorImpl* other = j->partner_of(actor))
            other->wakeUp(0.4f);
}

void SceneImpl::forget_actor(ActorImpl& actor) {
    if (actor.controller)
        actor.controller->forget_actor();
    for (JointImpl* j : joints_)
        if (j->refers_to(actor))
            j->detach(actor);
    reports_.forget_actor(actor);
    for (auto it = pair_flags_.begin(); it != pair_flags_.end();) {
        // The serial may sit in either half of the key. erase() already returns the next entry, so
        // the loop advances by itself only when nothing was removed.
        if (NxU32(it->first >> 32) == actor.serial() || NxU32(it->first) == actor.serial())
            it = pair_flags_.erase(it);
        else
            ++it;
    }
}

NxMaterial* SceneImpl::createMaterial(const NxMaterialDesc& desc) {
    if (!valid_material(desc)) {
        report_error(NXE_INVALID_PARAMETER, "createMaterial: invalid material description");
        return nullptr;
    }
    // The lowest free slot is taken: with 0, 1 and 3 in use, the new material gets 2. The list
    // grows only when it has no gap.
    size_t index = 1;
    while (index < materials_.size() && materials_[index])
        ++index;
    // The index is narrowed to NxMaterialIndex below, so the limit has to be tested while it is
    // still a size_t.
    if (index > 0xFFFF) {
        report_error(NXE_OUT_OF_MEMORY, "createMaterial: no material index left");
        return nullptr;
    }
    auto* m = new MaterialImpl(NxMaterialIndex(index), desc);
    if (index == materials_.size())
        materials_.push_back(m);
    else
        materials_[index] = m;
    return m;
}

void SceneImpl::releaseMaterial(NxMaterial& material) {
    NxMaterialIndex index = material.getMaterialIndex();
    if (index == 0 || index >= materials_.size() || materials_[index] != &material)
        return report_error(NXE_INVALID_PARAMETER, "releaseMaterial: not a releasable material of this scene");
    delete materials_[index];
    // The slot is emptied rather than erased, because erasing would shift the index of every later
    // material. Until the slot is filled again, material() answers this index with the default
    // material.
    materials_[index] = nullptr;
}

NxMaterial* SceneImpl::getMaterialFromIndex(NxMaterialIndex index) {
    return index < materials_.size() ? materials_[index] : nullptr;
}

NxU32 SceneImpl::getNbMaterials() const {
    // Includes the default material and skips empty slots, so the count is no upper bound for
    // valid indexes: with slot 2 of 0 to 3 empty it is 3, yet index 3 is in use.
    return NxU32(std::count_if(materials_.begin(), materials_.end(), [](MaterialImpl* m) { return m != nullptr; }));
}

const MaterialImpl& SceneImpl::material(NxMaterialIndex index) const {
    return index < materials_.size() && materials_[index] ? *materials_[index] : *materials_[0];
}

NxJoint* SceneImpl::createJoint(const NxJointDesc& desc) {
    JointImpl* joint = JointImpl::create(*this, desc);
    if (joint)
        joints_.push_back(joint);
    return joint;
}

void SceneImpl::releaseJoint(NxJoint& joint) {
    // Only addresses are compared, so a joint of another scene is refused before any call is made
    // on it.
    auto it = std::find(joints_.begin(), joints_.end(), static_cast<JointImpl*>(&joint));
    if (it == joints_.end())
        return report_error(NXE_INVALID_PARAMETER, "releaseJoint: not a joint of this scene");
    // What the joint held is free to move: its bodies wake, even asleep, as
    // they do when the joint is made.
    NxActor* held[2];
    joint.getActors(&held[0], &held[1]);
    for (NxActor* actor : held)
        if (actor)
            actor->wakeUp(0.4f);
    joints_.erase(it);
    // A break recorded by report_joint_break() may still be waiting for fetchResults(), so the
    // reports must let go of the joint before it is deleted.
    reports_.forget_joint(static_cast<JointImpl&>(joint));
    delete static_cast<JointImpl*>(&joint);
}

void SceneImpl::setActorPairFlags(NxActor& a, NxActor& b, NxU32 flags) {
    auto& x = static_cast<ActorImpl&>(a);
    auto& y = static_cast<ActorImpl&>(b);
    // The old flags are read before the table changes. Flags of 0 are stored as no entry at all,
    // which pair_flags() reads back as 0.
    NxU32 before = pair_flags(x, y);
    if (flags)
        pair_flags_[pair_key(x, y)] = flags;
    else
        pair_flags_.erase(pair_key(x, y));
    // The exclusive or leaves the bits that changed, so setting the same flags again costs no
    // refiltering. One actor is enough, because the pair is found again from either side.
    if ((before ^ flags) & NX_IGNORE_PAIR)
        refilter(x);
}

NxU32 SceneImpl::getActorPairFlags(NxActor& a, NxActor& b) const {
    return pair_flags(static_cast<ActorImpl&>(a), static_cast<ActorImpl&>(b));
}

NxU32 SceneImpl::pair_flags(const ActorImpl& a, const ActorImpl& b) const {
    if (pair_flags_.empty())
        return 0;
    auto it = pair_flags_.find(pair_key(a, b));
    return it == pair_flags_.end() ? 0 : it->second;
}

// Bullet refreshes a proxy by destroying and recreating it, which drops its cached pairs and puts
// new ones through the filter callback. A shape with a collision object of its own has a separate
// proxy, so refreshing the body alone would miss it.
void SceneImpl::refilter(ActorImpl& actor) {
    world_->refreshBroadphaseProxy(actor.body());
    for (const auto& s : actor.shapes())
        if (s->object())
            world_->refreshBroadphaseProxy(s->object());
}

void SceneImpl::setFilterOps(NxFilterOp op0, NxFilterOp op1, NxFilterOp op2) {
    filter_.op0 = op0;
    filter_.op1 = op1;
    filter_.op2 = op2;
}

void SceneImpl::setFilterBool(bool flag) { filter_.boolean = flag; }
void SceneImpl::setFilterConstant0(const NxGroupsMask& mask) { filter_.constant0 = mask; }
void SceneImpl::setFilterConstant1(const NxGroupsMask& mask) { filter_.constant1 = mask; }

NxSceneQuery* SceneImpl::createSceneQuery(const NxSceneQueryDesc& desc) {
    // SceneQueryImpl uses the report without a null test when it answers a batch, so a missing one
    // is refused here.
    if (!desc.report) {
        report_error(NXE_INVALID_PARAMETER, "createSceneQuery: a report is required");
        return nullptr;
    }
    queries_.push_back(new SceneQueryImpl(*this, desc));
    return queries_.back();
}

bool SceneImpl::releaseSceneQuery(NxSceneQuery& query) {
    auto it = std::find(queries_.begin(), queries_.end(), static_cast<SceneQueryImpl*>(&query));
    // Unlike the other release methods, this one signals a foreign object by its return value
    // alone and reports no error.
    if (it == queries_.end())
        return false;
    queries_.erase(it);
    delete static_cast<SceneQueryImpl*>(&query);
    return true;
}

} // namespace nxi
