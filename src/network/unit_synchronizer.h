#pragma once
// Pairs units of one game world with replicated game objects: a unit spawned
// here drives its object's "position" and "rotation" fields; an object that
// another peer created gets a unit of its unit_name resource that is pinned
// (kinematic, every node under the root) to the replicated pose; migration
// replaces the unit by a fresh one spawned from the object's last values.
//
// Only objects whose synchroniser-id field (name id 0x08DC0B54) holds this
// synchroniser's id are handled. Units are kept by handle, so a unit that the
// world destroyed behind the synchroniser's back is simply gone. A peer's
// unit_name that is not a loaded "unit" resource, or an event before a world
// is set, spawns nothing. Created and called by the network game; main
// thread only.
//
//   UnitSynchronizer* sync = game->unit_synchronizer();
//   sync->set_world(world);
//   Unit* unit = sync->spawn_unit(unit_name_id, pose, type_index);

#include "foundation/containers/hash_map.h"
#include "foundation/core/array.h"
#include "foundation/math/math_types.h"
#include "foundation/memory/trace_allocator.h"
#include "network/synchronizer.h"

namespace torven {

class NetworkGame;
class NetworkGameConfig;
class Unit;
class World;

// Name ids of the fields a synchronised type has.
constexpr u32 position_field_id = 0x8BBEB160u;
constexpr u32 rotation_field_id = 0x20605662u;
constexpr u32 unit_name_field_id = 0x6061646Fu;
constexpr u32 synchronizer_id_field_id = 0x08DC0B54u;

// Frames a remote unit keeps moving after its pose changed.
constexpr int remote_unit_moving_frames = 5;

class UnitSynchronizer final : public ISynchronizer {
public:
    UnitSynchronizer(NetworkGame* game, u32 synchronizer_id);
    ~UnitSynchronizer() override;
    UnitSynchronizer(const UnitSynchronizer&) = delete;
    UnitSynchronizer& operator=(const UnitSynchronizer&) = delete;

    void set_world(World* world) { world_ = world; }
    World* world() const { return world_; }

    // Spawns the unit at pose and creates its game object of type_index.
    // Null without a world, for a unit resource that is not loaded, an
    // unknown type, or when the game cannot create the object (the unit is
    // destroyed again then, logged). The unit's spawn event runs scripts,
    // which may destroy the unit, give this synchroniser another world, or
    // shut the game down, and with it this synchroniser: each ends the spawn
    // with null (logged), a unit still alive destroyed, and after the last
    // nothing of this object is touched.
    Unit* spawn_unit(u64 unit_name, const Matrix4x4& pose, u32 type_index);
    // Destroys the unit and its game object; a unit not spawned here is only
    // destroyed.
    void destroy_unit(Unit* unit);
    Unit* game_object_id_to_unit(u32 id) const;
    // invalid_game_object_id (0xFFFFFFFF) for a unit without object.
    u32 unit_to_game_object_id(Unit* unit) const;
    u32 num_owned_units() const { return owned_units_.size(); }

    void on_game_object_event(u32 object_id, u32 event) override;
    // The unit stays in the world, neither owned nor mapped.
    void forget_game_object(u32 object_id) override;
    void update(float dt) override;
    void apply_changes(float dt, const u32 ids[], u32 count) override;

private:
    // The fields of the object's type, -1 for those it lacks (or whose type
    // is not the one a synchronised field has).
    struct Fields {
        int position = -1, rotation = -1, unit_name = -1, synchronizer_id = -1;
    };
    Fields fields_of(u32 type_index) const;
    Matrix4x4 object_pose(u32 id) const;
    // Set for a spawn whose unit's spawn event may end this synchroniser:
    // the destructor marks every watch of the running spawns (they nest when
    // a spawn event spawns again) ended.
    struct EndWatch {
        bool ended;
        EndWatch* outer;
    };
    // Spawns through the world, watching for this synchroniser's end; when
    // ended is set on return, this object is gone and must not be touched.
    Unit* spawn_watched(World* world, const Id64& unit_name, const Matrix4x4& pose, bool& ended);
    // Spawns the unit of the object's unit_name; null for none (or when ended).
    Unit* spawn_for_object(u32 id, bool& ended);
    void make_remote(Unit* unit);
    void map(u32 id, u32 handle);
    void unmap_object(u32 id);
    void remove_owned(u32 handle);

    TraceAllocator allocator_;
    NetworkGame* game_;
    const NetworkGameConfig* config_;
    World* world_ = nullptr;
    u32 synchronizer_id_;
    HashMap<u32, u32> unit_to_object_;  // unit handle to object id
    HashMap<u32, u32> object_to_unit_;  // object id to unit handle
    Array<u32> owned_units_;            // unit handles
    EndWatch* end_watch_ = nullptr;     // the innermost running spawn's
    u8 scratch_[1200];
};

}  // namespace torven
