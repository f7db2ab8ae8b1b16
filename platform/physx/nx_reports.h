#pragma once
// Callbacks through which a scene reports what happened during a simulate:
// wake and sleep, joint breaks, contacts and triggers. All of them are called
// from inside NxScene::fetchResults on the thread that calls it, in this
// order: joint breaks, wake, sleep, contacts, triggers.
//
//   class Report : public NxUserContactReport { void onContactNotify(NxContactPair&, NxU32) override; };
//   scene->setUserContactReport(&report);

#include <cstring>

#include "physx/nx_shape.h"

class NxActor;
class NxJoint;

// Actor-pair flags (NxScene::setActorPairFlags) and contact-report flags
// (NxActor::setContactReportFlags) share these bits.
enum NxContactPairFlag : NxU32 {
    NX_IGNORE_PAIR = 1 << 0,
    NX_NOTIFY_ON_START_TOUCH = 1 << 1,
    NX_NOTIFY_ON_END_TOUCH = 1 << 2,
    NX_NOTIFY_ON_TOUCH = 1 << 3,
    NX_NOTIFY_ON_IMPACT = 1 << 4,
    NX_NOTIFY_ON_ROLL = 1 << 5,
    NX_NOTIFY_ON_SLIDE = 1 << 6,
    NX_NOTIFY_FORCES = 1 << 7,
    NX_NOTIFY_ALL = NX_NOTIFY_ON_START_TOUCH | NX_NOTIFY_ON_END_TOUCH | NX_NOTIFY_ON_TOUCH,
};

// Contact data of one actor pair, as words: pair count, then per shape pair
// {shape 0, shape 1 (a pointer each, two words), patch count, then per patch
// {normal (3 f32), point count, then per point {position (3 f32),
// separation f32, normal force f32}}}. Read it with NxContactStreamIterator.
using NxConstContactStream = const NxU32*;

struct NxContactPair {
    NxActor* actors[2] = {nullptr, nullptr};
    NxConstContactStream stream = nullptr;
    // Forces on actors[0] from actors[1], averaged over the simulate (N).
    NxVec3 sumNormalForce;
    NxVec3 sumFrictionForce;
    // A released actor is reported as null with its flag set.
    bool isDeletedActor[2] = {false, false};
};

class NxContactStreamIterator {
public:
    explicit NxContactStreamIterator(NxConstContactStream stream) : words_(stream) {
        pairs_left_ = words_ ? *words_++ : 0;
    }

    NxU32 getNumPairs() const { return pairs_left_; }
    bool goNextPair() {
        skip_pair_rest();
        if (pairs_left_ == 0) return false;
        --pairs_left_;
        std::memcpy(&shapes_[0], words_, sizeof(NxShape*));
        std::memcpy(&shapes_[1], words_ + 2, sizeof(NxShape*));
        patches_left_ = words_[4];
        words_ += 5;
        points_left_ = 0;
        return true;
    }
    NxShape* getShape(NxU32 i) const { return shapes_[i & 1]; }
    NxU32 getNumPatches() const { return patches_left_; }
    NxU32 getNumPatchesRemaining() const { return patches_left_; }
    bool goNextPatch() {
        words_ += points_left_ * 5;
        points_left_ = 0;
        if (patches_left_ == 0) return false;
        --patches_left_;
        normal_ = read_vec(words_);
        points_left_ = words_[3];
        words_ += 4;
        return true;
    }
    const NxVec3& getPatchNormal() const { return normal_; }
    NxU32 getNumPoints() const { return points_left_; }
    NxU32 getNumPointsRemaining() const { return points_left_; }
    bool goNextPoint() {
        if (points_left_ == 0) return false;
        --points_left_;
        point_ = read_vec(words_);
        std::memcpy(&separation_, words_ + 3, 4);
        std::memcpy(&force_, words_ + 4, 4);
        words_ += 5;
        return true;
    }
    const NxVec3& getPoint() const { return point_; }
    NxReal getSeparation() const { return separation_; }
    NxReal getPointNormalForce() const { return force_; }

private:
    static NxVec3 read_vec(const NxU32* w) {
        NxVec3 v;
        std::memcpy(&v.x, w, 4);
        std::memcpy(&v.y, w + 1, 4);
        std::memcpy(&v.z, w + 2, 4);
        return v;
    }
    void skip_pair_rest() {
        while (goNextPatch()) {
        }
    }

    const NxU32* words_;
    NxU32 pairs_left_ = 0, patches_left_ = 0, points_left_ = 0;
    NxShape* shapes_[2] = {nullptr, nullptr};
    NxVec3 normal_, point_;
    NxReal separation_ = 0, force_ = 0;
};

class NxUserNotify {
public:
    // Called once when a joint exceeds its break force or torque. The joint
    // is disabled and stays valid, with state NX_JS_BROKEN, until its owner
    // releases it: the return value is ignored, since the SDK releasing a
    // joint its owner still holds would leave that owner a dangling pointer.
    virtual bool onJointBreak(NxReal breakingForce, NxJoint& brokenJoint) = 0;
    // Actors that woke up (went to sleep) during the simulate. An actor that
    // woke and fell asleep again appears in both lists.
    virtual void onWake(NxActor** actors, NxU32 count) = 0;
    virtual void onSleep(NxActor** actors, NxU32 count) = 0;

protected:
    virtual ~NxUserNotify() = default;
};

class NxUserContactReport {
public:
    // events: NX_NOTIFY_ON_START_TOUCH and/or NX_NOTIFY_ON_END_TOUCH and/or
    // NX_NOTIFY_ON_TOUCH, limited to the bits either actor (or the pair flags)
    // asked for. A touch that began and ended within one simulate has both.
    virtual void onContactNotify(NxContactPair& pair, NxU32 events) = 0;

protected:
    virtual ~NxUserContactReport() = default;
};

class NxUserTriggerReport {
public:
    // status: NX_TRIGGER_ON_ENTER, NX_TRIGGER_ON_LEAVE or NX_TRIGGER_ON_STAY
    // (one per call), as far as the trigger shape's flags ask for it.
    virtual void onTrigger(NxShape& triggerShape, NxShape& otherShape, NxTriggerFlag status) = 0;

protected:
    virtual ~NxUserTriggerReport() = default;
};

// Task scheduling interface. Scenes here simulate on the calling thread and
// never call a scheduler; the interface exists for implementers' class lists.
class NxTask {
public:
    virtual void execute() = 0;

protected:
    virtual ~NxTask() = default;
};

class NxUserScheduler {
public:
    virtual void addTask(NxTask* task) = 0;
    virtual void addBackgroundTask(NxTask* task) = 0;
    virtual void waitTasksCompleted() = 0;

protected:
    virtual ~NxUserScheduler() = default;
};
