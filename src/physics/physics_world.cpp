/*
 * Runs the rigid bodies of a game world on the PhysX scene and keeps them in step with the scene
 * graph. Descriptions are turned into PhysX actors, each tied through userData to a pooled record
 * that the callbacks find again. An update delivers earlier query results, pushes node poses into
 * kinematic bodies, simulates, waits for the result and then writes the poses of awake bodies back
 * to their nodes. Callbacks from the scene go through one report object, which edits the awake
 * list and appends packed records to a byte stream that take_events drains. Records are recycled,
 * so tags and serial numbers tell a live actor from a stale pointer.
 */
#include "physics/physics_world.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "foundation/containers/murmur_hash.h"
#include "foundation/containers/string.h"
#include "foundation/core/log.h"
#include "foundation/io/resource_names.h"
#include "foundation/math/math_helpers.h"
#include "physx/nx_controller.h"
#include "physx/nx_physics_sdk.h"
#include "world/scene_graph.h"
#include "world/unit.h"
#include "world/unit_resource.h"
#include "world/world.h"

namespace torven {
namespace {

// The scene is given this step with a limit of four per update: a frame of 1/60 s uses all four,
// and one of 1/30 s also gets four, so it advances by 1/60 s.
constexpr f32 time_step = 1.0f / 240.0f;
// Added to sphere radii, to each box half extent and to both the radius and height of capsules
// when create_actor builds them; a sphere of 0.5 is simulated as 0.525. Mesh shapes are passed on
// unchanged.
constexpr f32 shape_inflation = 0.025f;

// Engine matrices hold the axes in rows 0 to 2 and the translation in row 3, while the PhysX
// matrix holds the axes in columns. The index swap is therefore a transpose of the rotation, and
// from_nx must mirror it exactly.
NxMat34 to_nx(const Matrix4x4& m) {
    NxMat34 out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out.M(r, c) = m.m[c][r];
    out.t = NxVec3(m.m[3][0], m.m[3][1], m.m[3][2]);
    return out;
}

// The identity start supplies the last column (0, 0, 0, 1), which the PhysX pose doesn't carry.
Matrix4x4 from_nx(const NxMat34& p) {
    Matrix4x4 out = matrix4x4_identity();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out.m[c][r] = p.M(r, c);
    out.m[3][0] = p.t.x;
    out.m[3][1] = p.t.y;
    out.m[3][2] = p.t.z;
    return out;
}

// Splits the two 64-bit words into four 32-bit ones, low half first: first = 0x0000000500000003
// gives bits0 = 3 and bits1 = 5.
NxGroupsMask to_groups_mask(const CollisionFilter& filter) {
    NxGroupsMask mask;
    mask.bits0 = static_cast<u32>(filter.first);
    mask.bits1 = static_cast<u32>(filter.first >> 32);
    mask.bits2 = static_cast<u32>(filter.second);
    mask.bits3 = static_cast<u32>(filter.second >> 32);
    return mask;
}

// Copies bytes rather than storing words because keys also go to offsets that aren't multiples of
// eight, such as offset 4 in the mover-hit payload.
void put_key(u8* at, u32 key) {
    const u32 words[2] = {key, 0};
    std::memcpy(at, words, 8);
}

}  // namespace

// The layer's callbacks, turned into events and awake-list changes.
struct SimulatedPhysicsWorld::Report final : NxUserNotify,
                                             NxSceneQueryReport,
                                             NxUserContactReport,
                                             NxUserControllerHitReport,
                                             NxUserTriggerReport {
    explicit Report(SimulatedPhysicsWorld& w) : world(w) {}

    // Broken joints stay with their owner until it destroys them.
    bool onJointBreak(NxReal, NxJoint&) override { return false; }
    // These two callbacks arrive while update waits in fetchResults, before it walks the awake
    // list, so changing the list here doesn't disturb that loop.
    void onWake(NxActor** actors, NxU32 count) override { world.on_actors_woke(actors, count); }
    void onSleep(NxActor** actors, NxU32 count) override { world.on_actors_slept(actors, count); }

    void onContactNotify(NxContactPair& pair, NxU32 events) override {
        // A deleted actor can't be asked for its record, so a pair with one is dropped whole, its
        // end-of-touch event included.
        if (pair.isDeletedActor[0] || pair.isDeletedActor[1] || !pair.actors[0] || !pair.actors[1])
            return;
        // Layout by byte offset: the two actor keys at 0 and 8, position at 16, normal force at
        // 28, friction force at 40, phase at 52. Zero filling matters because the position is
        // written only when the contact stream has a point.
        u8 payload[56] = {};
        put_key(payload, world.event_key(pair.actors[0]));
        put_key(payload + 8, world.event_key(pair.actors[1]));
        NxContactStreamIterator it(pair.stream);
        // The first point of the first patch stands for the whole contact; further points aren't
        // reported.
        if (it.goNextPair() && it.goNextPatch() && it.goNextPoint()) {
            const NxVec3& p = it.getPoint();
            const f32 position[3] = {p.x, p.y, p.z};
            std::memcpy(payload + 16, position, 12);
        }
        const f32 forces[6] = {pair.sumNormalForce.x,   pair.sumNormalForce.y,   pair.sumNormalForce.z,
                               pair.sumFrictionForce.x, pair.sumFrictionForce.y, pair.sumFrictionForce.z};
        std::memcpy(payload + 28, forces, 24);
        // Phase 0 is the start of touch and phase 1 the end. A callback that carries both flags
        // writes two events which differ only in this last word.
        for (u32 phase = 0; phase < 2; ++phase) {
            if (!(events & (phase == 0 ? NX_NOTIFY_ON_START_TOUCH : NX_NOTIFY_ON_END_TOUCH)))
                continue;
            std::memcpy(payload + 52, &phase, 4);
            world.write_event(physics_event_contact, payload, sizeof payload);
        }
    }

    NxQueryReportResult onBooleanQuery(void* user, bool result) override {
        world.on_boolean_query(user, result);
        return NX_SQR_ABORT_QUERY;
    }
    NxQueryReportResult onRaycastQuery(void* user, NxU32 count, const NxRaycastHit* hits) override {
        world.on_raycast_query(user, count, hits);
        return NX_SQR_CONTINUE;
    }
    NxQueryReportResult onShapeQuery(void* user, NxU32 count, NxShape** shapes) override {
        world.on_shape_query(user, count, shapes);
        return NX_SQR_CONTINUE;
    }
    NxQueryReportResult onSweepQuery(void*, NxU32, NxSweepQueryHit*) override { return NX_SQR_ABORT_QUERY; }

    // Hits on dynamic actors only.
    NxControllerAction onShapeHit(const NxControllerShapeHit& hit) override {
        NxActor& actor = hit.shape->getActor();
        const Mover* mover = hit.controller ? static_cast<const Mover*>(hit.controller->getUserData()) : nullptr;
        if (!actor.isDynamic() || !mover)
            return NX_ACTION_NONE;
        // Layout by byte offset: the 4-byte mover key at 0, the 8-byte actor key at 4, then ten
        // floats from 12 to 52: position, normal, direction and length. The mover key has no zero
        // word after it, unlike an actor key.
        u8 payload[52] = {};
        std::memcpy(payload, &mover->key, 4);
        put_key(payload + 4, world.event_key(&actor));
        const f32 values[10] = {static_cast<f32>(hit.worldPos.x), static_cast<f32>(hit.worldPos.y),
                                static_cast<f32>(hit.worldPos.z), hit.worldNormal.x, hit.worldNormal.y,
                                hit.worldNormal.z, hit.dir.x, hit.dir.y, hit.dir.z, hit.length};
        std::memcpy(payload + 12, values, 40);
        world.write_event(physics_event_mover_hit_actor, payload, sizeof payload);
        return NX_ACTION_NONE;
    }

    NxControllerAction onControllerHit(const NxControllersHit& hit) override {
        const Mover* movers[2] = {hit.controller ? static_cast<const Mover*>(hit.controller->getUserData()) : nullptr,
                                  hit.other ? static_cast<const Mover*>(hit.other->getUserData()) : nullptr};
        // A side without a mover is sent as key 0, so the event is still written. Mover keys start
        // at 1, which keeps 0 free for this.
        const u32 keys[2] = {movers[0] ? movers[0]->key : 0, movers[1] ? movers[1]->key : 0};
        world.write_event(physics_event_mover_hit_mover, keys, sizeof keys);
        return NX_ACTION_NONE;
    }

    void onTrigger(NxShape& trigger, NxShape& other, NxTriggerFlag status) override {
        // The event's last word is 0 for enter, 1 for leave and 2 for stay. Any other status, a
        // combination of flags included, writes nothing.
        u32 kind;
        if (status == NX_TRIGGER_ON_ENTER)
            kind = 0;
        else if (status == NX_TRIGGER_ON_LEAVE)
            kind = 1;
        else if (status == NX_TRIGGER_ON_STAY)
            kind = 2;
        else
            return;
        u8 payload[20];
        put_key(payload, world.event_key(&trigger.getActor()));
        put_key(payload + 8, world.event_key(&other.getActor()));
        std::memcpy(payload + 16, &kind, 4);
        world.write_event(physics_event_trigger, payload, sizeof payload);
    }

    SimulatedPhysicsWorld& world;
};

NxUserControllerHitReport* SimulatedPhysicsWorld::hit_report() { return report_; }

u32 ActorDescription::add_sphere(f32 radius, const MaterialValues& material, const ShapeTemplateValues& st) {
    shapes.push_back(ShapeRecord{shape_sphere, {radius, 0, 0}, nullptr, material, st, matrix4x4_identity()});
    return shapes.size() - 1;
}

u32 ActorDescription::add_box(const Vector3& h, const MaterialValues& material, const ShapeTemplateValues& st) {
    shapes.push_back(ShapeRecord{shape_box, {h.x, h.y, h.z}, nullptr, material, st, matrix4x4_identity()});
    return shapes.size() - 1;
}

// Fills out as it goes, so after a false return it may hold a template and some of the shapes and
// must be discarded. Missing rows don't cause failure; they are replaced by default values and
// logged.
bool ActorDescription::from_unit_actor(const UnitActor& record, ActorDescription& out, const Unit* owner) {
    const PhysicsProperties* properties = current_physics_properties();
    if (!properties)
        return false;
    const ResourceNames* names = owner && owner->world() ? owner->world()->resource_names() : nullptr;
    // The row, or the default one with a line naming who lacks it.
    const auto row = [&](const auto* values, const char* table, u32 id) {
        using Values = std::remove_cv_t<std::remove_pointer_t<decltype(values)>>;
        if (values)
            return *values;
        // Without an owner, or with one that has no resource, the log line keeps this general
        // wording.
        char unit[resource_description_size] = "a unit";
        char actor[resource_description_size];
        char missing[resource_description_size];
        if (owner && owner->resource())
            describe_resource(names, "unit", owner->resource()->name, unit);
        log_message("physics", "%s: actor %s names the %s %s, which the physics properties lack: it takes the "
                    "default one",
                    unit, describe_name(names, record.name_id, actor), table, describe_name(names, id, missing));
        return Values{};
    };
    out.actor_template = row(properties->actor_template(record.template_id), "actor template", record.template_id);
    for (const UnitShape& shape : record.shapes) {
        if (shape.kind > shape_convex)
            return false;
        ShapeRecord r{shape.kind,
                      {shape.size[0], shape.size[1], shape.size[2]},
                      nullptr,
                      row(properties->material(shape.material_id), "material", shape.material_id),
                      row(properties->shape_template(shape.template_id), "shape template", shape.template_id),
                      shape.pose};
        for (f32 d : r.dimensions)
            if (!std::isfinite(d) || d < 0)
                return false;
        if (shape.kind >= shape_triangle_mesh) {
            // The mesh made by the resource's bring-in; none: the shape is skipped.
            std::memcpy(&r.mesh, shape.size, sizeof r.mesh);
            if (!r.mesh)
                continue;
        }
        out.shapes.push_back(r);
    }
    for (u32 i = 0; i < 5; ++i)
        out.flow_events[i] = record.flow_inputs[i];
    return true;
}

SimulatedPhysicsWorld::SimulatedPhysicsWorld(NxPhysicsSDK& sdk, NxControllerManager* controllers, LineObject*)
    : sdk_(sdk), controllers_(controllers) {
    // The report must exist before the scene, whose descriptor takes its address, and must outlive
    // it; the destructor deletes it after releasing the scene.
    report_ = allocator_.make_new<Report>(*this);
    NxSceneDesc desc;
    desc.gravity = NxVec3(0, 0, -9.82f);
    desc.userNotify = report_;
    desc.flags = 0x44;
    desc.backgroundThreadCount = 1;
    scene_ = sdk.createScene(desc);
    scene_->setTiming(time_step, 4, NX_TIMESTEP_FIXED);
    scene_->setUserContactReport(report_);
    scene_->setUserTriggerReport(report_);
    // OR with the two zero constants leaves both shapes' masks as they are, so the outcome for a
    // pair rests on the last operation, applied to the masks that to_groups_mask made.
    scene_->setFilterOps(NX_FILTEROP_OR, NX_FILTEROP_OR, NX_FILTEROP_SWAP_AND);
    scene_->setFilterBool(true);
    scene_->setFilterConstant0(NxGroupsMask());
    scene_->setFilterConstant1(NxGroupsMask());
    // Both query objects are asynchronous and share the report, so their results come back through
    // its query callbacks and not from the call that asks.
    NxSceneQueryDesc query;
    query.report = report_;
    query.executeMode = NX_SQE_ASYNCHRONOUS;
    in_flight_ = scene_->createSceneQuery(query);
    filling_ = scene_->createSceneQuery(query);
    in_flight_->execute();  // empty: the first update finds it finished
}

SimulatedPhysicsWorld::~SimulatedPhysicsWorld() {
    // Queued queries are dropped without delivery.
    scene_->releaseSceneQuery(*in_flight_);
    // Both queries belong to the scene and are released before it. Their requests are dropped
    // after that, when no query can still refer to them.
    scene_->releaseSceneQuery(*filling_);
    drop_requests(filling_requests_);
    drop_requests(in_flight_requests_);
    if (scene_)
        sdk_.releaseScene(*scene_);
    for (Joint* joint : joints_)
        allocator_.delete_object(joint);
    // The scene released the controllers.
    for (Mover* mover : movers_) {
        // Clearing the tag before the memory is freed marks the mover as dead. Its controller
        // isn't touched, as it is already gone with the scene.
        mover->tag = 0;
        allocator_.delete_object(mover);
    }
    allocator_.delete_object(report_);
    // Records are raw memory that take_record zeroes, not constructed objects, so the blocks are
    // freed without destructors. They go last because the memory holds every actor record of this
    // world.
    for (Actor* block : blocks_)
        allocator_.deallocate(block);
}

// Reuses the most recently returned record first, and otherwise takes the next one of the newest
// block. Blocks don't move or shrink while the world lives, so an Actor pointer keeps pointing at
// readable memory even after the actor is destroyed.
Actor* SimulatedPhysicsWorld::take_record() {
    Actor* actor = free_head_;
    if (actor) {
        free_head_ = actor->next_free;
    } else {
        // The counter starts at 1024, so the very first call also comes here and allocates the
        // first block.
        if (used_in_block_ == 1024) {
            blocks_.push_back(static_cast<Actor*>(allocator_.allocate(sizeof(Actor) * 1024, alignof(Actor))));
            used_in_block_ = 0;
        }
        actor = blocks_.back() + used_in_block_++;
    }
    std::memset(actor, 0, sizeof *actor);
    actor->tag = actor_tag;
    actor->world = this;
    // Zero is a valid place in a list, so absence has to be marked with -1 after the memset.
    actor->awake_index = -1;
    actor->kinematic_index = -1;
    return actor;
}

// The serial is needed to remove the key from the map, so that must happen before it is cleared.
// The zeroed tag then makes holds_actor and resolve_actor_handle refuse the record until it is
// taken again.
void SimulatedPhysicsWorld::return_record(Actor* actor) {
    if (actor->serial > 0)
        by_serial_.remove(static_cast<u32>(actor->serial));
    actor->serial = 0;
    actor->tag = 0;
    actor->next_free = free_head_;
    free_head_ = actor;
}

// Each distinct set of values creates one material in the scene, and later shapes with the same
// bytes share its index. The search is linear over the cache.
u16 SimulatedPhysicsWorld::material_index(const MaterialValues& values) {
    // Keys compare by their bytes, so NaN content cannot break the search.
    for (const MaterialEntry& entry : materials_)
        if (std::memcmp(&entry.values, &values, sizeof values) == 0)
            return entry.index;
    NxMaterialDesc desc;
    desc.dynamicFriction = values.density;
    desc.staticFriction = values.static_friction;
    desc.restitution = values.restitution;
    NxMaterial* material = scene_->createMaterial(desc);
    // When the scene refuses the material, index 0, the PhysX default material, is used and
    // cached, so the same values aren't tried again.
    const u16 index = material ? material->getMaterialIndex() : 0;
    materials_.push_back(MaterialEntry{values, index});
    return index;
}

// The actor stores its own place in the list, which makes the membership test and removal
// constant-time. Adding an actor that is already listed does nothing, so callers needn't check.
// The index member passed must be the one that belongs to the list.
void SimulatedPhysicsWorld::list_add(Array<Actor*>& list, Actor* actor, i32 Actor::*index) {
    if (actor->*index >= 0)
        return;
    actor->*index = static_cast<i32>(list.size());
    list.push_back(actor);
}

// Moves the last entry into the gap: removing A from [A, B, C] gives [C, B], with C's index set to
// 0. List order is therefore not stable, and removal during a walk over the same list would skip
// entries.
void SimulatedPhysicsWorld::list_remove(Array<Actor*>& list, Actor* actor, i32 Actor::*index) {
    const i32 i = actor->*index;
    if (i < 0)
        return;
    Actor* last = list.back();
    list[static_cast<u32>(i)] = last;
    last->*index = i;
    list.pop_back();
    // Must come after the write to last: when the actor is itself the last entry, that write sets
    // its index to i, and this line has to overrule it.
    actor->*index = -1;
}

Actor* SimulatedPhysicsWorld::create_actor(const ActorDescription& description, const Matrix4x4& pose,
                                           void* user_value) {
    const ActorTemplateValues& t = description.actor_template;
    NxActorDesc actor_desc;
    NxBodyDesc body;
    // The actor descriptor keeps only pointers to the shape descriptors, so they are held here
    // until createActor has returned and are deleted afterwards.
    Array<NxShapeDesc*> owned(allocator_);
    bool solid = false;
    for (const ShapeRecord& record : description.shapes) {
        NxShapeDesc* shape = nullptr;
        switch (record.kind) {
        case shape_sphere: {
            auto* s = allocator_.make_new<NxSphereShapeDesc>();
            s->radius = record.dimensions[0] + shape_inflation;
            shape = s;
            break;
        }
        case shape_box: {
            auto* s = allocator_.make_new<NxBoxShapeDesc>();
            s->dimensions = NxVec3(record.dimensions[0] + shape_inflation, record.dimensions[1] + shape_inflation,
                                   record.dimensions[2] + shape_inflation);
            shape = s;
            break;
        }
        case shape_capsule: {
            auto* s = allocator_.make_new<NxCapsuleShapeDesc>();
            s->radius = record.dimensions[0] + shape_inflation;
            s->height = record.dimensions[1] + shape_inflation;
            shape = s;
            break;
        }
        case shape_triangle_mesh: {
            auto* s = allocator_.make_new<NxTriangleMeshShapeDesc>();
            s->meshData = static_cast<NxTriangleMesh*>(record.mesh);
            // Bit 4 of the template flags becomes bit 0 of the mesh flags: 16 >> 4 = 1. Convex
            // shapes below use the same bit.
            s->meshFlags = (record.shape_template.flags >> 4) & 1u;
            shape = s;
            break;
        }
        case shape_convex: {
            auto* s = allocator_.make_new<NxConvexShapeDesc>();
            s->meshData = static_cast<NxConvexMesh*>(record.mesh);
            s->meshFlags = (record.shape_template.flags >> 4) & 1u;
            shape = s;
            break;
        }
        default:
            // An unknown kind is left out here, before the code below would use the null shape
            // pointer.
            continue;
        }
        const u32 flags = record.shape_template.flags;
        if (flags & 1u) shape->shapeFlags |= NX_SF_DISABLE_COLLISION;
        if (flags & 2u) shape->shapeFlags |= NX_SF_DISABLE_RAYCASTING;
        if (flags & 4u) shape->shapeFlags |= NX_SF_DISABLE_RESPONSE;
        if (flags & 8u) shape->shapeFlags |= NX_SF_DISABLE_SCENE_QUERIES;
        const bool trigger = (flags & 64u) != 0;
        if (trigger) {
            // An index of -1 means that no flow input is wired, so the scene isn't asked for that
            // kind of trigger report.
            if (description.flow_events[2] != -1) shape->shapeFlags |= NX_TRIGGER_ON_ENTER;
            if (description.flow_events[3] != -1) shape->shapeFlags |= NX_TRIGGER_ON_LEAVE;
            if (description.flow_events[4] != -1) shape->shapeFlags |= NX_TRIGGER_ON_STAY;
        }
        // Records whether at least one shape is not a trigger; the choice of mass below depends on
        // it.
        solid = solid || !trigger;
        shape->materialIndex = material_index(record.material);
        shape->density = record.material.density;
        shape->localPose = to_nx(record.pose);
        shape->groupsMask = to_groups_mask(record.shape_template.filter);
        owned.push_back(shape);
        actor_desc.shapes.pushBack(shape);
    }
    body.linearDamping = t.linear_damping;
    body.angularDamping = t.angular_damping;
    if (t.flags & 2u) body.flags |= NX_BF_KINEMATIC;
    if (t.flags & 32u) body.flags |= NX_BF_DISABLE_GRAVITY;
    if (t.flags & 64u) body.flags |= NX_BF_FILTER_SLEEP_VEL;
    if (t.flags & 128u) body.flags |= NX_BF_ENERGY_SLEEP_TEST;
    if (t.flags & 4u) actor_desc.flags |= NX_AF_DISABLE_COLLISION;
    if (t.flags & 8u) actor_desc.flags |= NX_AF_DISABLE_RESPONSE;
    if (t.flags & 16u) actor_desc.flags |= NX_AF_FORCE_CONE_FRICTION;
    const bool dynamic = (t.flags & 1u) != 0;
    // The body is attached by address, so the mass and inertia set below still reach createActor.
    // Without this pointer the actor is static and the body settings have no effect.
    if (dynamic)
        actor_desc.body = &body;
    // Three cases. A positive template mass is used directly, with the template inertia only if it
    // isn't all zero. Without a mass, an actor with no solid shape gets mass 1 and unit inertia,
    // as it has no solid volume to derive them from. Otherwise a density is set, and the mass
    // follows from the shapes.
    if (t.mass > 0) {
        body.mass = t.mass;
        const f32 length = std::sqrt(t.inertia[0] * t.inertia[0] + t.inertia[1] * t.inertia[1] +
                                     t.inertia[2] * t.inertia[2]);
        if (length > 0)
            body.massSpaceInertia = NxVec3(t.inertia[0], t.inertia[1], t.inertia[2]);
    } else if (!solid) {
        body.mass = 1;
        body.massSpaceInertia = NxVec3(1, 1, 1);
    } else {
        actor_desc.density = 1;
    }
    actor_desc.globalPose = to_nx(pose);
    NxActor* px = scene_->createActor(actor_desc);
    for (NxShapeDesc* shape : owned)
        allocator_.delete_object(shape);
    Actor* actor = take_record();
    actor->user_value = user_value;
    actor->px = px;
    for (u32 i = 0; i < 5; ++i)
        actor->flow_events[i] = description.flow_events[i];
    if (!px)
        return actor;  // a description the layer refused: an actor without a body
    // This link must be set before event_key is called below, which finds the record through
    // userData and would otherwise give key 0.
    px->userData = actor;
    if (dynamic) {
        NxVec3 inertia = px->getMassSpaceInertiaTensor();
        // Raises small inertia components to a fraction of the largest, which is read before the
        // loop changes anything. With inertia (10, 1, 0.1) and a ratio of 0.2, the result is (10,
        // 2, 2). Very uneven inertia makes a body spin unstably.
        const f32 m = std::max(inertia.x, std::max(inertia.y, inertia.z));
        f32* c[3] = {&inertia.x, &inertia.y, &inertia.z};
        for (f32* v : c)
            if (m > 0 && *v / m < t.min_inertia_ratio)
                *v = t.min_inertia_ratio * m;
        px->setMassSpaceInertiaTensor(inertia);
        px->setCCDMotionThreshold(1.0f);
        if (t.flags & 2u) {
            list_add(kinematic_, actor, &Actor::kinematic_index);
        } else {
            list_add(awake_, actor, &Actor::awake_index);
            // Bodies start awake without a wake report: say so, so that the
            // owner's pose is reflected from its first fall.
            if (!px->isSleeping()) {
                u8 payload[8];
                put_key(payload, event_key(px));
                write_event(physics_event_actor_woke, payload, sizeof payload);
            }
        }
    }
    // Contact events are requested per wired flow input. Forces are asked for together with the
    // start of touch, so an actor with only the end input wired doesn't request them. With neither
    // input the flags are 0.
    u32 report = 0;
    if (description.flow_events[0] != -1)
        report = NX_NOTIFY_ON_START_TOUCH | NX_NOTIFY_FORCES;
    if (description.flow_events[1] != -1)
        report |= NX_NOTIFY_ON_END_TOUCH;
    px->setContactReportFlags(report);
    return actor;
}

// The description is checked before anything is created, so a null return leaves no record or body
// behind. An actor whose node isn't found is still created, but has no scene graph, so update
// moves neither its node nor its body from the other.
Actor* SimulatedPhysicsWorld::create_actor(Unit& owner, const UnitActor& record, const Matrix4x4& pose) {
    ActorDescription description(allocator_);
    if (!ActorDescription::from_unit_actor(record, description, &owner))
        return nullptr;
    Actor* actor = create_actor(description, pose, &owner);
    actor->name_id = record.name_id;
    const i32 node = owner.scene_graph.find_node(record.node_name_id);
    if (node >= 0) {
        actor->scene_graph = &owner.scene_graph;
        actor->node = static_cast<u32>(node);
    }
    return actor;
}

Actor* SimulatedPhysicsWorld::create_trigger_actor(u32 actor_template, u32 shape_template, const f32 box[3],
                                                   const Matrix4x4& pose, i32 enter_input, i32 leave_input) {
    const PhysicsProperties* properties = current_physics_properties();
    if (!properties)
        return nullptr;
    // The isfinite test also rejects NaN, which would pass a plain comparison with zero. A zero
    // extent is accepted.
    for (u32 i = 0; i < 3; ++i)
        if (!std::isfinite(box[i]) || box[i] < 0)
            return nullptr;
    static const u32 default_material = id32(String("default"));
    ActorDescription description(allocator_);
    description.actor_template = properties->find_actor_template(actor_template);
    ShapeTemplateValues volume = properties->find_shape_template(shape_template);
    volume.flags |= 64u;  // a trigger volume never collides
    description.shapes.push_back(ShapeRecord{shape_box, {box[0], box[1], box[2]}, nullptr,
                                             properties->find_material(default_material), volume,
                                             matrix4x4_identity()});
    // The stay input and both contact inputs keep their -1 from the constructor, so the actor is
    // set up for enter and leave alone.
    description.flow_events[2] = enter_input;
    description.flow_events[3] = leave_input;
    // No owner is passed, so actor_unit gives 0 for this actor, and without a scene graph it stays
    // where pose puts it.
    Actor* actor = create_actor(description, pose, nullptr);
    actor->level_actor = 1;
    return actor;
}

void SimulatedPhysicsWorld::destroy_actor(Actor* actor) {
    if (!actor)
        return;
    // The body is asked whether it is dynamic before releaseActor makes the pointer invalid. An
    // actor without a body counts as a static change too.
    ++destroyed_actors_;
    if (!actor->px || !actor->px->isDynamic())
        ++static_changes_;
    // The record leaves both lists before it is recycled; otherwise update would follow a freed or
    // reused record.
    list_remove(awake_, actor, &Actor::awake_index);
    list_remove(kinematic_, actor, &Actor::kinematic_index);
    if (actor->px)
        scene_->releaseActor(*actor->px);
    return_record(actor);
}

bool SimulatedPhysicsWorld::is_awake_dynamic(const Actor* actor) const {
    return actor && actor->px && actor->px->isDynamic() && !actor->px->isSleeping();
}

// Numbers an actor on its first handle and keeps that number for the actor's life. Serials only
// count up, so a reused record doesn't get its old one back: a handle with serial 7 fails once the
// record is returned, and still fails when its next actor is given serial 12.
ActorHandle SimulatedPhysicsWorld::make_handle(Actor* actor) {
    if (!actor)
        return ActorHandle{nullptr, -1};
    if (actor->serial == 0) {
        actor->serial = next_serial_++;
        by_serial_[static_cast<u32>(actor->serial)] = actor;
    }
    return ActorHandle{actor, actor->serial};
}

bool SimulatedPhysicsWorld::holds_actor(const Actor* actor) const {
    const auto address = reinterpret_cast<uintptr_t>(actor);
    for (const Actor* block : blocks_) {
        const auto begin = reinterpret_cast<uintptr_t>(block);
        // Addresses are compared as integers because ordering pointers from different allocations
        // isn't defined. The remainder rejects pointers into the middle of a record: with 104-byte
        // records, an offset of 208 is record 2 and 210 is refused. The tag is read only after
        // both tests pass.
        if (address >= begin && address < begin + sizeof(Actor) * 1024 && (address - begin) % sizeof(Actor) == 0)
            return actor->tag == actor_tag;
    }
    return false;
}

bool SimulatedPhysicsWorld::holds_mover(const Mover* mover) const {
    for (const Mover* live : movers_)
        if (live == mover)
            return true;
    return false;
}

// Reads the record directly, so the handle must come from a world that still exists; holds_actor
// is the test for pointers of unknown origin. The serial catches a record that has since been
// given to another actor.
Actor* SimulatedPhysicsWorld::resolve_actor_handle(const ActorHandle& handle) const {
    if (!handle.actor || handle.actor->tag != actor_tag || handle.actor->serial != handle.serial)
        return nullptr;
    return handle.actor;
}

// Calling this may number the actor as a side effect, so an event can name an actor for which no
// handle was made before.
u32 SimulatedPhysicsWorld::event_key(NxActor* px) {
    Actor* actor = px ? static_cast<Actor*>(px->userData) : nullptr;
    return actor ? static_cast<u32>(make_handle(actor).serial) : 0;
}

// A key from an event gives null once its actor is destroyed, because return_record removes it
// from the map. Readers of the event stream must expect that.
Actor* SimulatedPhysicsWorld::resolve_actor(u32 key) {
    Actor** actor = key ? by_serial_.lookup(key) : nullptr;
    return actor ? *actor : nullptr;
}

u32 SimulatedPhysicsWorld::actor_unit(const Actor* actor) const {
    return actor && actor->user_value ? static_cast<Unit*>(actor->user_value)->handle() : 0;
}

u32 SimulatedPhysicsWorld::mover_unit(const Mover* mover) const {
    return mover && mover->unit ? static_cast<Unit*>(mover->unit)->handle() : 0;
}

i32 SimulatedPhysicsWorld::mover_flow_input(const Mover* mover, u32 which) const {
    if (!mover)
        return -1;
    return which == 0 ? mover->hit_actor_event : which == 1 ? mover->hit_mover_event : -1;
}

// An actor is in at most one of the two lists, and the list gives the direction of the pose copy
// in update: node to body for kinematic, body to node for awake. The flag and the lists must
// therefore change together.
void SimulatedPhysicsWorld::set_kinematic(Actor* actor) {
    if (!actor->px || actor->px->readBodyFlag(NX_BF_KINEMATIC))
        return;
    list_remove(awake_, actor, &Actor::awake_index);
    list_add(kinematic_, actor, &Actor::kinematic_index);
    actor->px->raiseBodyFlag(NX_BF_KINEMATIC);
}

void SimulatedPhysicsWorld::clear_kinematic(Actor* actor) {
    if (!actor->px || !actor->px->readBodyFlag(NX_BF_KINEMATIC))
        return;
    list_remove(kinematic_, actor, &Actor::kinematic_index);
    list_add(awake_, actor, &Actor::awake_index);
    actor->px->clearBodyFlag(NX_BF_KINEMATIC);
}

void SimulatedPhysicsWorld::set_actor_collision_filter(Actor* actor, const CollisionFilter& filter) {
    if (!actor->px)
        return;
    const NxGroupsMask mask = to_groups_mask(filter);
    // Replaces the masks that the shape templates gave, on every shape of the actor.
    for (NxU32 i = 0; i < actor->px->getNbShapes(); ++i)
        actor->px->getShapes()[i]->setGroupsMask(mask);
    if (!actor->px->isDynamic())
        ++static_changes_;
}

void SimulatedPhysicsWorld::ignore_actor_pair(Actor* a, Actor* b) {
    if (a && b && a->px && b->px)
        scene_->setActorPairFlags(*a->px, *b->px, NX_IGNORE_PAIR);
}

Matrix4x4 SimulatedPhysicsWorld::actor_pose(const Actor* actor) const {
    return actor->px ? from_nx(actor->px->getGlobalPose()) : matrix4x4_identity();
}

// The order matters: kinematic targets have to be set before simulate to count in this step, and
// the blocking fetchResults must finish before body poses are read.
void SimulatedPhysicsWorld::update(f32 dt) {
    deliver_queries();
    for (Actor* actor : kinematic_) {
        if (!actor->scene_graph || !actor->px)
            continue;
        const NxMat34 pose = to_nx(actor->scene_graph->world[actor->node]);
        // A teleport places the body at once and applies to one update. The ordinary move gives
        // the body a target to reach during the step, so it pushes the bodies it meets.
        if (actor->teleport) {
            actor->px->setGlobalPose(pose);
            actor->teleport = 0;
        } else {
            actor->px->moveGlobalPose(pose);
        }
    }
    scene_->simulate(dt);
    scene_->flushStream();
    scene_->fetchResults(NX_RIGID_BODY_FINISHED, true);
    for (Actor* actor : awake_)
        if (actor->scene_graph && actor->px)
            set_node_world_pose(*actor->scene_graph, actor->node, from_nx(actor->px->getGlobalPose()));
}

void SimulatedPhysicsWorld::on_actors_woke(NxActor** actors, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        Actor* actor = static_cast<Actor*>(actors[i]->userData);
        // Kinematic bodies are passed over, because in the awake list their poses would also be
        // written back over the nodes that drive them.
        if (!actor || actors[i]->readBodyFlag(NX_BF_KINEMATIC))
            continue;
        list_add(awake_, actor, &Actor::awake_index);
        u8 payload[8];
        put_key(payload, event_key(actors[i]));
        write_event(physics_event_actor_woke, payload, sizeof payload);
    }
}

void SimulatedPhysicsWorld::on_actors_slept(NxActor** actors, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        Actor* actor = static_cast<Actor*>(actors[i]->userData);
        if (actor && !actors[i]->readBodyFlag(NX_BF_KINEMATIC))
            list_remove(awake_, actor, &Actor::awake_index);
    }
}

// Records are packed without padding: a trigger payload of 20 bytes takes 28 with its header, so
// the next record starts 28 bytes on and readers should copy words out. The position is kept as an
// offset because resize may move the buffer.
void SimulatedPhysicsWorld::write_event(u32 type, const void* payload, u32 size) {
    const u32 at = events_.size();
    events_.resize(at + 8 + size);
    const u32 header[2] = {size, type};
    std::memcpy(events_.data() + at, header, 8);
    std::memcpy(events_.data() + at + 8, payload, size);
}

// Appends to what out already holds and then empties the stream, so an event is handed over once.
void SimulatedPhysicsWorld::take_events(Array<u8>& out) {
    const u32 at = out.size();
    out.resize(at + events_.size());
    if (events_.size() > 0)
        std::memcpy(out.data() + at, events_.data(), events_.size());
    events_.resize(0);
}

void set_node_world_pose(SceneGraph& graph, u32 node, const Matrix4x4& pose) {
    if (node >= graph.node_count)
        return;
    graph.world[node] = pose;
    const i32 parent = graph.parents[node];
    if (parent < 0) {
        // A root has no parent to be relative to, so its local matrix equals its world matrix.
        graph.local[node] = pose;
    } else {
        Matrix4x4 inverse;
        matrix4x4_inverse(inverse, graph.world[parent]);
        // A node's world matrix is its local one times the parent's, so the local one is the pose
        // times the parent's inverse. Without rotation, a parent at x = 10 and a pose at x = 12
        // give a local x of 2. The parent's world matrix must be current.
        graph.local[node] = multiply(pose, inverse);
    }
    graph.mark_dirty(static_cast<i32>(node));
}

}  // namespace torven
