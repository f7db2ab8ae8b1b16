#pragma once
// What one simulate has to report, gathered after every sub-step and handed
// to the user callbacks by fetchResults: joint breaks, actors that woke or
// fell asleep, contact begin/end/touch with averaged forces, trigger
// enter/leave/stay. Internal; main thread.
//
//   reports.begin_simulate(n, h); ... reports.after_substep(scene) per step ...
//   reports.end_simulate(scene); reports.deliver(notify, contacts, triggers);

#include <unordered_map>
#include <vector>

#include <LinearMath/btVector3.h>

#include "physx/nx_reports.h"

class btPersistentManifold;

namespace nxi {

class ActorImpl;
class JointImpl;
class SceneImpl;
class ShapeImpl;

// Contact points closer than this count as touching.
constexpr btScalar touch_distance = btScalar(0.005);

class StepReports {
public:
    void begin_simulate(int substeps, btScalar step);
    void after_substep(SceneImpl& scene);
    void end_simulate(SceneImpl& scene);
    void add_joint_break(JointImpl& joint, NxReal force) { breaks_.push_back({&joint, force}); }
    void deliver(NxUserNotify* notify, NxUserContactReport* contacts, NxUserTriggerReport* triggers);

    // Released objects leave the pending reports (contact pairs keep their
    // place with the actor marked deleted) and the pair tracking.
    void forget_actor(ActorImpl& actor);
    void forget_joint(JointImpl& joint);

private:
    struct PatchPoint {
        ShapeImpl* shapes[2];
        btVector3 normal; // on actor a
        btVector3 position;
        btScalar separation;
        btScalar force;
    };
    struct ContactPair {
        ActorImpl* a = nullptr;
        ActorImpl* b = nullptr;
        bool touching = false;
        NxU32 seen = 0;
        bool began = false, ended = false, touched = false;
        btVector3 normal_impulse{0, 0, 0}, friction_impulse{0, 0, 0};
        std::vector<PatchPoint> points;
    };
    struct TriggerPair {
        ShapeImpl* trigger = nullptr;
        ShapeImpl* other = nullptr;
        bool inside = false;
        NxU32 seen = 0;
        bool entered = false;
    };
    struct PendingContact {
        ActorImpl* actors[2];
        bool deleted[2];
        NxU32 events;
        btVector3 normal_force, friction_force;
        size_t stream_offset;
    };
    struct PendingTrigger {
        ShapeImpl* trigger;
        ShapeImpl* other;
        NxTriggerFlag status;
    };
    struct PendingBreak {
        JointImpl* joint;
        NxReal force;
    };

    void observe_manifold(SceneImpl& scene, const btPersistentManifold& m);
    void observe_contact(SceneImpl& scene, const btPersistentManifold& m, ActorImpl* a0, ActorImpl* a1);
    void observe_trigger(const btPersistentManifold& m, ShapeImpl& trigger, ShapeImpl& other);
    void close_substep();
    void write_stream(const ContactPair& pair, bool with_points);

    NxU32 stamp_ = 0;
    int substeps_ = 0;
    btScalar step_ = 0;
    std::unordered_map<NxU64, ContactPair> contacts_;
    std::unordered_map<NxU64, TriggerPair> triggers_;

    std::vector<PendingBreak> breaks_;
    std::vector<NxActor*> woke_, slept_;
    std::vector<PendingContact> pending_contacts_;
    std::vector<NxU32> stream_;
    std::vector<PendingTrigger> pending_triggers_;
};

} // namespace nxi
