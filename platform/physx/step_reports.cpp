/*
 * Reads Bullet's contact manifolds after each substep and turns them into events that are buffered
 * until the user's callbacks run. The calls must come in the order begin_simulate, after_substep
 * for each substep, end_simulate, then deliver. The contact and trigger maps live on between
 * simulates, which is how a new touch is told from a lasting one, while the pending lists and the
 * stream hold the results of one simulate. forget_actor and forget_joint remove released objects
 * from this state, also in the middle of a delivery.
 */
#include "physx/step_reports.h"

#include <algorithm>
#include <cstring>

#include <BulletCollision/CollisionDispatch/btCollisionDispatcher.h>
#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>
#include <BulletDynamics/Dynamics/btDiscreteDynamicsWorld.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include "physx/actor_impl.h"
#include "physx/bullet_math.h"
#include "physx/joint_impl.h"
#include "physx/object_tags.h"
#include "physx/scene_impl.h"

namespace nxi {
namespace {

// The order of the arguments matters: (1, 2) gives 0x100000002 and (2, 1) gives 0x200000001, so
// callers must fix which serial comes first.
NxU64 key(NxU32 a, NxU32 b) { return NxU64(a) << 32 | b; }

constexpr NxU32 touch_events = NX_NOTIFY_ON_START_TOUCH | NX_NOTIFY_ON_END_TOUCH | NX_NOTIFY_ON_TOUCH;

// The shape of an object behind a manifold point (child index for compound
// bodies).
ShapeImpl* shape_at(const btCollisionObject& o, int index) {
    // Separate objects stand for a single shape, so the index matters just for bodies.
    if (ShapeImpl* s = separate_shape(o))
        return s;
    if (ActorImpl* a = body_actor(o))
        return a->solid_shape_at(index);
    return nullptr;
}

ActorImpl* owner(const btCollisionObject& o) {
    if (ActorImpl* a = body_actor(o))
        return a;
    if (ShapeImpl* s = separate_shape(o))
        return &s->actor();
    return nullptr;
}

void push_word(std::vector<NxU32>& out, NxU32 w) { out.push_back(w); }
void push_float(std::vector<NxU32>& out, float f) {
    NxU32 w;
    // Copies the bits and does not convert the value: 1.0f becomes the word 0x3F800000.
    std::memcpy(&w, &f, 4);
    out.push_back(w);
}
void push_pointer(std::vector<NxU32>& out, const void* p) {
    // A pointer takes two words on every platform; with 4-byte pointers the second stays 0.
    NxU32 w[2] = {0, 0};
    std::memcpy(w, &p, sizeof(p));
    out.push_back(w[0]);
    out.push_back(w[1]);
}

} // namespace

void StepReports::begin_simulate(int substeps, btScalar step) {
    substeps_ = substeps;
    step_ = step;
    // Events that were not delivered since the last simulate are dropped here.
    breaks_.clear();
    woke_.clear();
    slept_.clear();
    pending_contacts_.clear();
    pending_triggers_.clear();
    stream_.clear();
    for (auto& [k, pair] : contacts_) {
        // Clears what belongs to one simulate. touching is left alone, so a contact that carries
        // over does not count as begun again.
        pair.began = pair.ended = pair.touched = false;
        pair.normal_impulse = pair.friction_impulse = btVector3(0, 0, 0);
    }
    for (auto& [k, pair] : triggers_)
        pair.entered = false;
}

void StepReports::after_substep(SceneImpl& scene) {
    // The stamp marks this substep: a pair whose seen value differs at the end was not met in it.
    // It must therefore change before the manifolds are read.
    ++stamp_;
    btDispatcher* dispatcher = scene.world().getDispatcher();
    int count = dispatcher->getNumManifolds();
    for (int i = 0; i < count; ++i)
        observe_manifold(scene, *dispatcher->getManifoldByIndexInternal(i));
    // Has to follow the whole loop, since a pair may be seen by a later manifold.
    close_substep();

    for (NxActor* actor : scene.actors()) {
        auto* a = static_cast<ActorImpl*>(actor);
        if (!a->is_free_body())
            continue;
        bool sleeping = a->body()->getActivationState() == ISLAND_SLEEPING;
        if (sleeping == a->reported_sleeping)
            continue;
        // Updated at each change, so a body that wakes and falls asleep again within one simulate
        // ends with both marks set.
        a->reported_sleeping = sleeping;
        (sleeping ? a->slept_in_step : a->woke_in_step) = true;
    }
}

void StepReports::observe_manifold(SceneImpl& scene, const btPersistentManifold& m) {
    const btCollisionObject& o0 = *m.getBody0();
    const btCollisionObject& o1 = *m.getBody1();
    ShapeImpl* s0 = separate_shape(o0);
    ShapeImpl* s1 = separate_shape(o1);
    // Triggers are sorted out first, so they do not reach the contact code. When both shapes are
    // triggers this branch takes the pair and observe_trigger rejects it.
    if (s0 && s0->is_trigger()) {
        // The first contact point tells which child of a compound body was met; without points -1
        // is passed.
        if (ShapeImpl* other = m.getNumContacts() ? shape_at(o1, m.getContactPoint(0).m_index1) : shape_at(o1, -1))
            observe_trigger(m, *s0, *other);
        return;
    }
    if (s1 && s1->is_trigger()) {
        if (ShapeImpl* other = m.getNumContacts() ? shape_at(o0, m.getContactPoint(0).m_index0) : shape_at(o0, -1))
            observe_trigger(m, *s1, *other);
        return;
    }
    ActorImpl* a0 = owner(o0);
    ActorImpl* a1 = owner(o1);
    // Objects without a known owner and parts of the same actor produce no contact.
    if (a0 && a1 && a0 != a1)
        observe_contact(scene, m, a0, a1);
}

void StepReports::observe_contact(SceneImpl& scene, const btPersistentManifold& m, ActorImpl* a0, ActorImpl* a1) {
    // A request by either actor or by the pair is enough.
    NxU32 flags = a0->getContactReportFlags() | a1->getContactReportFlags() | scene.pair_flags(*a0, *a1);
    if (!(flags & touch_events))
        return;
    bool touching = false;
    // Bullet keeps manifolds and points for objects that are merely close, so a manifold alone
    // does not prove a touch.
    for (int i = 0; i < m.getNumContacts() && !touching; ++i)
        touching = m.getContactPoint(i).getDistance() <= touch_distance;
    if (!touching)
        return;
    // The pair's first actor is the one created first; forces are on it.
    bool swapped = a1->serial() < a0->serial();
    ActorImpl* a = swapped ? a1 : a0;
    ActorImpl* b = swapped ? a0 : a1;
    // Ordering by serial makes both body orders meet in one entry: serials 7 and 3 arrive swapped
    // and give the key (3, 7).
    ContactPair& pair = contacts_[key(a->serial(), b->serial())];
    pair.a = a;
    pair.b = b;
    // True for the pair's first touching manifold in this substep. Old points are cleared here, so
    // those of the latest touching substep remain; further manifolds of the same two actors add to
    // them.
    if (pair.seen != stamp_) {
        pair.seen = stamp_;
        pair.points.clear();
        if (!pair.touching)
            pair.began = true;
        pair.touching = true;
        pair.touched = true;
    }
    // Bullet's normal points from body 1 towards body 0, so it gives the push on body 0. When the
    // first actor is body 1 the sign turns normal and impulses around.
    btScalar sign = swapped ? -1 : 1;
    for (int i = 0; i < m.getNumContacts(); ++i) {
        const btManifoldPoint& p = m.getContactPoint(i);
        if (p.getDistance() > touch_distance)
            continue;
        btVector3 normal = p.m_normalWorldOnB * sign;
        // Impulses add up over all substeps of the simulate, unlike the points.
        pair.normal_impulse += normal * p.m_appliedImpulse;
        pair.friction_impulse += (p.m_lateralFrictionDir1 * p.m_appliedImpulseLateral1 +
                                  p.m_lateralFrictionDir2 * p.m_appliedImpulseLateral2) *
                                 sign;
        ShapeImpl* first = shape_at(*m.getBody0(), p.m_index0);
        ShapeImpl* second = shape_at(*m.getBody1(), p.m_index1);
        // The position is the one on the second actor's surface. The force is impulse over step
        // length: 0.5 in 0.02 s is 25, and a step of 0 gives 0.
        pair.points.push_back(PatchPoint{{swapped ? second : first, swapped ? first : second},
                                         normal,
                                         swapped ? p.getPositionWorldOnA() : p.getPositionWorldOnB(),
                                         p.getDistance(),
                                         step_ > 0 ? p.m_appliedImpulse / step_ : 0});
    }
}

void StepReports::observe_trigger(const btPersistentManifold& m, ShapeImpl& trigger, ShapeImpl& other) {
    if (&trigger.actor() == &other.actor() || other.is_trigger())
        return;
    bool inside = false;
    // The limit is 0 and not touch_distance, so the shapes must touch or overlap to count as
    // inside.
    for (int i = 0; i < m.getNumContacts() && !inside; ++i)
        inside = m.getContactPoint(i).getDistance() <= 0;
    if (!inside)
        return;
    TriggerPair& pair = triggers_[key(trigger.serial(), other.serial())];
    pair.trigger = &trigger;
    pair.other = &other;
    pair.seen = stamp_;
    // Enter is queued at once and leave in close_substep, so repeated visits within one simulate
    // are reported in the order they happened.
    if (!pair.inside) {
        pair.inside = true;
        pair.entered = true;
        pending_triggers_.push_back({&trigger, &other, NX_TRIGGER_ON_ENTER});
    }
}

void StepReports::close_substep() {
    for (auto& [k, pair] : contacts_) {
        // An ended contact stays in the map because end_simulate still has to report it. A trigger
        // pair can be erased below, as its leave event is already queued.
        if (pair.touching && pair.seen != stamp_) {
            pair.touching = false;
            pair.ended = true;
        }
    }
    for (auto it = triggers_.begin(); it != triggers_.end();) {
        TriggerPair& pair = it->second;
        if (pair.inside && pair.seen != stamp_) {
            pending_triggers_.push_back({pair.trigger, pair.other, NX_TRIGGER_ON_LEAVE});
            it = triggers_.erase(it);
        } else {
            ++it;
        }
    }
}

void StepReports::write_stream(const ContactPair& pair, bool with_points) {
    // Shape pairs in the order met, one patch each; a touch that ended in an
    // earlier simulate has no points left to show.
    std::vector<NxU32>& out = stream_;
    // Kept as an index, because appending may move the vector's storage. The word is a
    // placeholder, filled in at the end once the pairs are counted.
    size_t count_at = out.size();
    push_word(out, 0);
    if (!with_points)
        return;
    NxU32 pairs = 0;
    for (size_t i = 0; i < pair.points.size();) {
        size_t end = i;
        // Only neighbouring points are grouped: shape pairs A, A, B give two entries with 2 and 1
        // points, while A, B, A would give three.
        while (end < pair.points.size() && pair.points[end].shapes[0] == pair.points[i].shapes[0] &&
               pair.points[end].shapes[1] == pair.points[i].shapes[1])
            ++end;
        // An entry takes 9 words (4 for two pointers, 1 patch count, 3 for the normal, 1 point
        // count) plus 5 for each point, so two points make 19. The whole patch uses the normal of
        // its first point.
        ++pairs;
        push_pointer(out, pair.points[i].shapes[0]);
        push_pointer(out, pair.points[i].shapes[1]);
        push_word(out, 1);
        for (int c = 0; c < 3; ++c)
            push_float(out, pair.points[i].normal[c]);
        push_word(out, NxU32(end - i));
        // Moves the outer index on to the start of the next run.
        for (; i < end; ++i) {
            for (int c = 0; c < 3; ++c)
                push_float(out, pair.points[i].position[c]);
            push_float(out, pair.points[i].separation);
            push_float(out, pair.points[i].force);
        }
    }
    out[count_at] = pairs;
}

void StepReports::end_simulate(SceneImpl& scene) {
    // The impulses cover the whole simulate, so dividing by its length gives the average force: 4
    // substeps of 0.005 s make 0.02 s, and an impulse of 0.5 becomes 25.
    btScalar duration = btScalar(substeps_) * step_;
    std::vector<ContactPair*> reported;
    for (auto it = contacts_.begin(); it != contacts_.end();) {
        ContactPair& pair = it->second;
        // A pair is erased once a simulate passes with no touch and nothing to report. Pointers to
        // other entries are held meanwhile, so the container must keep its elements in place
        // during an erase, as the standard maps do.
        if (pair.began || pair.ended || pair.touched)
            reported.push_back(&pair);
        else if (!pair.touching) {
            it = contacts_.erase(it);
            continue;
        }
        ++it;
    }
    // Makes the callback order depend on actor serials and not on the order of the map.
    std::sort(reported.begin(), reported.end(), [](const ContactPair* x, const ContactPair* y) {
        return x->a->serial() != y->a->serial() ? x->a->serial() < y->a->serial() : x->b->serial() < y->b->serial();
    });
    for (ContactPair* pair : reported) {
        NxU32 flags = pair->a->getContactReportFlags() | pair->b->getContactReportFlags() |
                      scene.pair_flags(*pair->a, *pair->b);
        NxU32 events = (pair->began ? NxU32(NX_NOTIFY_ON_START_TOUCH) : 0u) |
                       (pair->ended ? NxU32(NX_NOTIFY_ON_END_TOUCH) : 0u) | (pair->touched ? NxU32(NX_NOTIFY_ON_TOUCH) : 0u);
        // The flags are read afresh, so a change since the touch was observed takes effect. A pair
        // that began and ended in this simulate can carry all three events in one call.
        events &= flags;
        if (!events)
            continue;
        // The stream offset is taken before write_stream appends, so it points at this pair's
        // count word.
        PendingContact c{{pair->a, pair->b}, {false, false}, events, btVector3(0, 0, 0), btVector3(0, 0, 0), stream_.size()};
        if ((flags & NX_NOTIFY_FORCES) && duration > 0) {
            c.normal_force = pair->normal_impulse / duration;
            c.friction_force = pair->friction_impulse / duration;
        }
        // A pair that began in an earlier simulate and has now ended gets an empty stream.
        write_stream(*pair, pair->touching || pair->began);
        pending_contacts_.push_back(c);
    }
    for (auto& [k, pair] : triggers_)
        if (pair.inside && !pair.entered)
            pending_triggers_.push_back({pair.trigger, pair.other, NX_TRIGGER_ON_STAY});

    for (NxActor* actor : scene.actors()) {
        auto* a = static_cast<ActorImpl*>(actor);
        if (a->woke_in_step)
            woke_.push_back(a);
        // A body that slept but woke again is left out here, while one that woke and then slept is
        // in both lists.
        if (a->slept_in_step && a->reported_sleeping)
            slept_.push_back(a);
        a->woke_in_step = a->slept_in_step = false;
    }
}

void StepReports::deliver(NxUserNotify* notify, NxUserContactReport* contacts, NxUserTriggerReport* triggers) {
    // Callbacks may release objects; the lists are scrubbed as that happens,
    // so walk them by index and skip what was released.
    for (size_t i = 0; i < breaks_.size(); ++i)
        if (notify && breaks_[i].joint)
            notify->onJointBreak(breaks_[i].force, *static_cast<NxJoint*>(breaks_[i].joint));
    // Released actors leave null entries behind; they are removed because the callback receives
    // the array as it is.
    auto compact = [](std::vector<NxActor*>& list) { list.erase(std::remove(list.begin(), list.end(), nullptr), list.end()); };
    compact(woke_);
    if (notify && !woke_.empty())
        notify->onWake(woke_.data(), NxU32(woke_.size()));
    // Done after onWake and not earlier, since that callback may release actors from this list.
    compact(slept_);
    if (notify && !slept_.empty())
        notify->onSleep(slept_.data(), NxU32(slept_.size()));
    for (size_t i = 0; i < pending_contacts_.size() && contacts; ++i) {
        const PendingContact& c = pending_contacts_[i];
        NxContactPair pair;
        pair.actors[0] = c.actors[0];
        pair.actors[1] = c.actors[1];
        pair.isDeletedActor[0] = c.deleted[0];
        pair.isDeletedActor[1] = c.deleted[1];
        // The pointer stays good during the callback as long as nothing appends to the stream; a
        // new simulate clears it.
        pair.stream = stream_.data() + c.stream_offset;
        pair.sumNormalForce = to_nx(c.normal_force);
        pair.sumFrictionForce = to_nx(c.friction_force);
        contacts->onContactNotify(pair, c.events);
    }
    for (size_t i = 0; i < pending_triggers_.size() && triggers; ++i) {
        const PendingTrigger& t = pending_triggers_[i];
        // The trigger's flags are checked at delivery, so an event goes out if the shape asks for
        // that status now.
        if (t.trigger && t.other && (t.trigger->flags() & t.status))
            triggers->onTrigger(*t.trigger, *t.other, t.status);
    }
    // Also reached without any callbacks, so undelivered events do not pile up.
    breaks_.clear();
    woke_.clear();
    slept_.clear();
    pending_contacts_.clear();
    pending_triggers_.clear();
}

// Must run while the actor's shapes still exist, because the trigger entries are matched by asking
// the shapes for their actor.
void StepReports::forget_actor(ActorImpl& actor) {
    for (auto it = contacts_.begin(); it != contacts_.end();) {
        if (it->second.a == &actor || it->second.b == &actor)
            it = contacts_.erase(it);
        else
            ++it;
    }
    for (auto it = triggers_.begin(); it != triggers_.end();) {
        if (&it->second.trigger->actor() == &actor || &it->second.other->actor() == &actor)
            it = triggers_.erase(it);
        else
            ++it;
    }
    std::replace(woke_.begin(), woke_.end(), static_cast<NxActor*>(&actor), static_cast<NxActor*>(nullptr));
    std::replace(slept_.begin(), slept_.end(), static_cast<NxActor*>(&actor), static_cast<NxActor*>(nullptr));
    for (PendingContact& c : pending_contacts_) {
        for (int i = 0; i < 2; ++i) {
            if (c.actors[i] == &actor) {
                // The contact is still delivered, with a null actor and the deleted mark; the
                // other actor stays named.
                c.actors[i] = nullptr;
                c.deleted[i] = true;
            }
        }
        // The stream names the actor's shapes: leave it without shape pairs.
        if (c.deleted[0] || c.deleted[1])
            stream_[c.stream_offset] = 0;
    }
    // Both ends are cleared even if just one belongs to the actor, and deliver then skips the
    // event.
    for (PendingTrigger& t : pending_triggers_)
        if ((t.trigger && &t.trigger->actor() == &actor) || (t.other && &t.other->actor() == &actor))
            t.trigger = t.other = nullptr;
}

void StepReports::forget_joint(JointImpl& joint) {
    // The entry stays in place with a null joint, so the index deliver is using remains right.
    for (PendingBreak& b : breaks_)
        if (b.joint == &joint)
            b.joint = nullptr;
}

} // namespace nxi
