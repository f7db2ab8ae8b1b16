/*
 * Keeps two hash maps in step, unit handle to object id and back, and carries poses across them in
 * both directions. Spawning here makes the unit first and its object second; an object that
 * arrives through an event takes the reverse path and gets a unit built from its field values.
 * update copies root poses of owned units into object fields, while apply_changes writes object
 * poses onto units. A spawn can end this synchroniser, so both paths go through spawn_watched and
 * look at its ended flag before touching a member again.
 */
#include "network/unit_synchronizer.h"

#include <cstring>

#include "foundation/containers/murmur_hash.h"
#include "foundation/core/log.h"
#include "foundation/io/resource_names.h"
#include "foundation/math/math_helpers.h"
#include "foundation/memory/memory.h"
#include "network/network_game.h"
#include "physics/physics_world.h"
#include "physx/nx_physics_sdk.h"
#include "world/scene_graph.h"
#include "world/unit.h"
#include "world/unit_handle_table.h"
#include "world/world.h"

namespace torven {

namespace {

// Builds a row-vector matrix with the translation in the last row. Dividing 2 by the squared
// length lets a quaternion that is not unit length still give a pure rotation, and a zero
// quaternion gives the identity. For q = (0, 0, 0.7071, 0.7071), sum is 1 and s is 2, so the first
// row becomes (0, 1, 0): a quarter turn about z.
Matrix4x4 pose_from(const Quaternion& q, const Vector3& p) {
    const f32 sum = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    const f32 s = sum == 0 ? 1.0f : 2.0f / sum;
    const f32 x = q.x, y = q.y, z = q.z, w = q.w;
    Matrix4x4 m = {{{1 - s * (y * y + z * z), s * (x * y + w * z), s * (x * z - w * y), 0},
                    {s * (x * y - w * z), 1 - s * (x * x + z * z), s * (y * z + w * x), 0},
                    {s * (x * z + w * y), s * (y * z - w * x), 1 - s * (x * x + y * y), 0},
                    {p.x, p.y, p.z, 1}}};
    return m;
}

Unit* resolve(u32 handle) { return unit_handle_table().resolve(handle); }

}  // namespace

UnitSynchronizer::UnitSynchronizer(NetworkGame* game, u32 synchronizer_id)
    : allocator_("unit_synchronizer", default_allocator()),
      game_(game),
      config_(game->config()),
      synchronizer_id_(synchronizer_id),
      unit_to_object_(allocator_),
      object_to_unit_(allocator_),
      owned_units_(allocator_) {}

UnitSynchronizer::~UnitSynchronizer() {
    // The watches sit in the stack frames of the spawns still running. Marking the whole chain,
    // not just the innermost, tells each nested spawn on its way out that the members are gone.
    for (EndWatch* watch = end_watch_; watch; watch = watch->outer)
        watch->ended = true;
    unit_to_object_ = HashMap<u32, u32>(allocator_);
    object_to_unit_ = HashMap<u32, u32>(allocator_);
    owned_units_.free();
}

UnitSynchronizer::Fields UnitSynchronizer::fields_of(u32 type_index) const {
    Fields f;
    if (type_index >= config_->object_type_count())
        return f;
    const GameObjectType& type = config_->object_type(type_index);
    // A field counts only if its type matches too, because the callers copy a fixed number of
    // bytes from or to its offset.
    auto find = [&](u32 name_id, u32 field_type) {
        const int i = type.field_index(name_id);
        return i >= 0 && type.fields[i].type == field_type ? i : -1;
    };
    f.position = find(position_field_id, field_vector3);
    f.rotation = find(rotation_field_id, field_quaternion);
    f.unit_name = find(unit_name_field_id, field_id);
    f.synchronizer_id = find(synchronizer_id_field_id, field_int);
    return f;
}

// Starts from the identity rotation and the origin, so an unknown object or a type lacking one of
// the two fields still yields a valid pose.
Matrix4x4 UnitSynchronizer::object_pose(u32 id) const {
    u32 type_index = 0;
    const u8* values = game_->game_object_values(id, &type_index);
    Quaternion q{0, 0, 0, 1};
    Vector3 p{0, 0, 0};
    if (!values)
        return pose_from(q, p);
    const Fields f = fields_of(type_index);
    const GameObjectType& type = config_->object_type(type_index);
    if (f.rotation >= 0)
        std::memcpy(&q, values + type.field_offset(f.rotation), sizeof q);
    if (f.position >= 0)
        std::memcpy(&p, values + type.field_offset(f.position), sizeof p);
    return pose_from(q, p);
}

void UnitSynchronizer::map(u32 id, u32 handle) {
    unit_to_object_[handle] = id;
    object_to_unit_[id] = handle;
}

void UnitSynchronizer::unmap_object(u32 id) {
    const u32* handle = object_to_unit_.lookup(id);
    if (!handle)
        return;
    // handle points into object_to_unit_, so it has to be read for this removal before the entry
    // it points to is removed.
    unit_to_object_.remove(*handle);
    object_to_unit_.remove(id);
}

void UnitSynchronizer::remove_owned(u32 handle) {
    for (u32 i = 0; i < owned_units_.size(); ++i)
        if (owned_units_[i] == handle) {
            // The last handle fills the gap, so the order is not kept: removing 5 from {5, 8, 9}
            // leaves {9, 8}.
            owned_units_[i] = owned_units_.back();
            owned_units_.pop_back();
            return;
        }
}

Unit* UnitSynchronizer::spawn_watched(World* world, const Id64& unit_name, const Matrix4x4& pose, bool& ended) {
    // The watch is linked in front of those of outer spawns, so the destructor can reach all of
    // them from end_watch_.
    EndWatch watch{false, end_watch_};
    end_watch_ = &watch;
    Unit* unit = world->spawn_unit(unit_name, &pose);
    ended = watch.ended;
    // After the end, end_watch_ belongs to a destroyed object, so the chain is unlinked only while
    // this synchroniser lives. The flag was read from the local watch for the same reason.
    if (!ended)
        end_watch_ = watch.outer;
    return unit;
}

Unit* UnitSynchronizer::spawn_unit(u64 unit_name, const Matrix4x4& pose, u32 type_index) {
    // All of this is checked before the world spawns anything, so a refusal here leaves nothing to
    // undo.
    if (!world_ || type_index >= config_->object_type_count() || !world_->has_unit_resource(Id64(unit_name)))
        return nullptr;
    // Held in a local because the spawn event may replace world_ or destroy this object; the
    // cleanup below must still reach the world the unit was spawned in.
    World* world = world_;
    bool ended = false;
    Unit* unit = spawn_watched(world, Id64(unit_name), pose, ended);
    char name[resource_description_size];
    describe_resource(world->resource_names(), "unit", Id64(unit_name), name);
    if (ended) {
        // The game went with this synchroniser: there is no object to pair
        // the unit with.
        if (unit)
            world->destroy_unit(unit);
        log_message("Network", "UnitSynchronizer.spawn_unit: the game was shut down by the spawn event of %s; the "
                               "unit is destroyed", name);
        return nullptr;
    }
    if (!unit) {
        log_message("Network", "UnitSynchronizer.spawn_unit: %s was destroyed by its own spawn event", name);
        return nullptr;
    }
    if (world_ != world) {
        // The spawn event gave the synchroniser another world: a unit of this
        // one would be paired with an object the synchroniser then drives
        // and poses in a world the unit is not in.
        world->destroy_unit(unit);
        log_message("Network", "UnitSynchronizer.spawn_unit: the spawn event of %s gave the synchroniser another "
                               "world; the unit is destroyed", name);
        return nullptr;
    }
    const GameObjectType& type = config_->object_type(type_index);
    const Fields f = fields_of(type_index);
    // The type's defaults, as NetworkGame.create_game_object starts from:
    // the fields the synchroniser does not set read as the type declares.
    std::memcpy(scratch_, config_->default_values(type), type.value_size);
    if (f.position >= 0)
        std::memcpy(scratch_ + type.field_offset(f.position), pose.m[3], 12);
    if (f.rotation >= 0) {
        Quaternion q;
        quaternion_from_matrix(q, pose);
        std::memcpy(scratch_ + type.field_offset(f.rotation), &q, sizeof q);
    }
    if (f.unit_name >= 0)
        std::memcpy(scratch_ + type.field_offset(f.unit_name), &unit_name, 8);
    // The id travels with the object; on_game_object_event compares it to decide whether an object
    // belongs to this synchroniser.
    if (f.synchronizer_id >= 0)
        std::memcpy(scratch_ + type.field_offset(f.synchronizer_id), &synchronizer_id_, 4);
    const u32 id = game_->create_game_object(type_index, scratch_);
    if (id == invalid_game_object_id) {
        // Not in a game (never, or no longer: the spawn event may have shut
        // the server down), or no object id left for this peer.
        world->destroy_unit(unit);
        log_message("Network", "UnitSynchronizer.spawn_unit: no game object could be made for %s: %s; the unit is "
                               "destroyed",
                    name, game_->in_game() ? "this peer has no game object id left" : "this peer is in no game");
        return nullptr;
    }
    map(id, unit->handle());
    owned_units_.push_back(unit->handle());
    return unit;
}

void UnitSynchronizer::destroy_unit(Unit* unit) {
    if (!unit)
        return;
    const u32 handle = unit->handle();
    const u32* id = unit_to_object_.lookup(handle);
    // Handle and object id are copied out before the unit is destroyed, since neither the pointer
    // nor the unit can be relied on afterwards.
    const u32 object = id ? *id : invalid_game_object_id;
    if (world_)
        world_->destroy_unit(unit);
    if (object == invalid_game_object_id)
        return;
    game_->destroy_game_object(object);
    remove_owned(handle);
    unmap_object(object);
}

// A mapping can outlive its unit when the world destroyed the unit directly; the handle then
// resolves to null, and so does this call.
Unit* UnitSynchronizer::game_object_id_to_unit(u32 id) const {
    const u32* handle = object_to_unit_.lookup(id);
    return handle ? resolve(*handle) : nullptr;
}

u32 UnitSynchronizer::unit_to_game_object_id(Unit* unit) const {
    const u32* id = unit ? unit_to_object_.lookup(unit->handle()) : nullptr;
    return id ? *id : invalid_game_object_id;
}

// The early returns leave ended untouched, so the caller has to set it to false beforehand.
Unit* UnitSynchronizer::spawn_for_object(u32 id, bool& ended) {
    u32 type_index = 0;
    const u8* values = game_->game_object_values(id, &type_index);
    const Fields f = fields_of(type_index);
    if (!world_ || !values || f.unit_name < 0)
        return nullptr;
    u64 unit_name = 0;
    std::memcpy(&unit_name, values + config_->object_type(type_index).field_offset(f.unit_name), 8);
    if (!world_->has_unit_resource(Id64(unit_name)))
        return nullptr;
    return spawn_watched(world_, Id64(unit_name), object_pose(id), ended);
}

// Prepares a unit to be driven by its root pose alone. Dynamic actors become kinematic so that the
// simulation does not pull against the replicated pose.
void UnitSynchronizer::make_remote(Unit* unit) {
    auto* physics = dynamic_cast<SimulatedPhysicsWorld*>(world_->physics_world());
    if (physics)
        for (Actor* actor : unit->actors)
            if (actor && actor->px && actor->px->isDynamic())
                physics->set_kinematic(actor);
    SceneGraph& graph = unit->scene_graph;
    // Nodes without a parent are hung under node 0, so the single pose that apply_changes sets
    // moves the whole unit. The loop starts at 1 because the root cannot be its own parent.
    for (u32 node = 1; node < graph.node_count; ++node)
        if (graph.parents[node] == -1)
            graph.link(static_cast<i32>(node), 0);
}

void UnitSynchronizer::on_game_object_event(u32 id, u32 event) {
    u32 type_index = 0;
    const u8* values = game_->game_object_values(id, &type_index);
    // The values are needed to tell whose object this is, so a destruction must be reported while
    // they can still be read; without them the mapping stays as it was.
    if (!values)
        return;
    const Fields f = fields_of(type_index);
    i32 owner_id = -1;
    if (f.synchronizer_id >= 0)
        std::memcpy(&owner_id, values + config_->object_type(type_index).field_offset(f.synchronizer_id), 4);
    if (owner_id != static_cast<i32>(synchronizer_id_))
        return;

    if (event != object_created) {
        // Destruction and both migrations end the unit that stood for the object.
        const u32* handle = object_to_unit_.lookup(id);
        if (handle) {
            // Copied because unmap_object removes the entry that handle points to. Both the
            // mapping and the ownership are dropped before the unit is destroyed.
            const u32 old = *handle;
            unmap_object(id);
            remove_owned(old);
            if (Unit* unit = resolve(old); unit && world_)
                world_->destroy_unit(unit);
        }
        if (event == object_destroyed)
            return;
    }
    bool ended = false;
    Unit* unit = spawn_for_object(id, ended);
    // When ended is set this object no longer exists, so the maps below must not be touched, even
    // if a unit came back.
    if (!unit || ended)
        return;
    map(id, unit->handle());
    // Only a migration to this peer makes the unit owned, and it keeps its actors as spawned so
    // they can drive the object. Creation and migration away both end in a unit that follows the
    // object.
    if (event == object_migrated_to_me)
        owned_units_.push_back(unit->handle());
    else
        make_remote(unit);
}

void UnitSynchronizer::forget_game_object(u32 id) {
    const u32* handle = object_to_unit_.lookup(id);
    if (!handle)
        return;
    // remove_owned comes first because handle points into the map entry that unmap_object erases.
    remove_owned(*handle);
    unmap_object(id);
}

void UnitSynchronizer::update(float) {
    if (!world_)
        return;
    for (u32 i = 0; i < owned_units_.size(); ++i) {
        Unit* unit = resolve(owned_units_[i]);
        // A unit with both indices negative is neither moving nor physically active, so its fields
        // are left alone. Handles that no longer resolve are skipped as well.
        if (!unit || (unit->moving_index < 0 && unit->physics_active_index < 0))
            continue;
        const u32* id = unit_to_object_.lookup(owned_units_[i]);
        if (!id)
            continue;
        u32 type_index = 0;
        // The values themselves are not used; the call confirms that the object still exists and
        // supplies its type.
        if (!game_->game_object_values(*id, &type_index))
            continue;
        const Fields f = fields_of(type_index);
        const Matrix4x4& pose = unit->scene_graph.world[0];
        if (f.position >= 0) {
            const Vector3 p{pose.m[3][0], pose.m[3][1], pose.m[3][2]};
            game_->set_game_object_field(*id, static_cast<u32>(f.position), &p);
        }
        if (f.rotation >= 0) {
            Quaternion q;
            quaternion_from_matrix(q, pose);
            game_->set_game_object_field(*id, static_cast<u32>(f.rotation), &q);
        }
    }
}

void UnitSynchronizer::apply_changes(float, const u32 ids[], u32 count) {
    if (!world_)
        return;
    for (u32 i = 0; i < count; ++i) {
        const u32* handle = object_to_unit_.lookup(ids[i]);
        Unit* unit = handle ? resolve(*handle) : nullptr;
        // Ids without a living unit here are passed over, and a unit without nodes has no root to
        // pose.
        if (!unit || unit->scene_graph.node_count == 0)
            continue;
        const Matrix4x4 pose = object_pose(ids[i]);
        unit->scene_graph.set_local_pose(0, &pose);
        // Setting the local pose alone is followed by marking the unit as moving, with the frame
        // count started again on each change.
        world_->set_unit_moving(unit, remote_unit_moving_frames);
    }
}

}  // namespace torven
