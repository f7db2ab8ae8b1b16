#pragma once
// The network game as the network manager sees it: made over the manager's
// connection, updated once per network update, destroyed at shutdown_game.
// Every operation of the game is here, so that scripts reach it through
// the manager's pointer (NetworkGame in network_game.h is the one game).

#include "foundation/core/types.h"
#include "network/callback.h"

namespace torven {

class IConnection;
class NetworkGameConfig;
class UnitSynchronizer;
class World;
template <class T>
class Array;

class INetworkGame {
public:
    virtual ~INetworkGame() = default;
    virtual const NetworkGameConfig* config() const = 0;
    virtual void make_server() = 0;
    virtual void shutdown_server() = 0;
    virtual void add_client(u64 peer) = 0;
    virtual void remove_client(u64 peer) = 0;
    virtual void leave() = 0;
    virtual u64 own_peer_id() const = 0;
    virtual u32 num_players() const = 0;
    virtual u64 player(u32 index) const = 0;
    virtual bool is_player(u64 peer) const = 0;
    virtual bool in_game() const = 0;
    virtual u32 broken_connections(u64* out, u32 max) = 0;
    virtual u32 wants_to_leave(u64* out, u32 max) const = 0;
    virtual u32 create_game_object(u32 type_index, const u8* values) = 0;
    virtual u8* game_object_values(u32 id, u32* type_index) = 0;
    virtual void set_game_object_field(u32 id, u32 field_index, const void* value) = 0;
    virtual void destroy_game_object(u32 id) = 0;
    virtual void migrate_game_object(u32 id, u64 new_owner, const Callback& object_events) = 0;
    virtual void objects_owned_by(u64 peer, Array<u32>& out) const = 0;
    virtual void send_rpc(u64 peer, const u8* payload, u32 length) = 0;
    // Drives the connection with the game's own time step, dispatches every
    // delivered message and raises rpc (an RpcFunction) and object events
    // (an ObjectEventFunction).
    virtual void update(const Callback& rpc, const Callback& object_events) = 0;
    virtual UnitSynchronizer* unit_synchronizer() const = 0;
    // Before world is freed: a synchroniser that spawns into it is left
    // without a world (logged).
    virtual void release_world(const World* world) = 0;
};

// How the manager makes and frees its game. config is the loaded
// "network_game_config" block (not owned).
struct NetworkGameFactory {
    INetworkGame* (*create)(IConnection* connection, const void* config, u64 own_peer_id) = nullptr;
    void (*destroy)(INetworkGame* game) = nullptr;
};

// The factory every network manager uses from now on; an empty one makes
// create_game return null.
void set_network_game_factory(const NetworkGameFactory& factory);
const NetworkGameFactory& network_game_factory();

}  // namespace torven
