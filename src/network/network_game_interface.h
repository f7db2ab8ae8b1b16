#pragma once
// The network game as the network manager sees it: made over the manager's
// connection, updated once per network update, destroyed at shutdown_game.
// The game itself declares the rest of its operations.

#include "foundation/core/types.h"
#include "network/callback.h"

namespace torven {

class IConnection;

class INetworkGame {
public:
    virtual ~INetworkGame() = default;
    // Drives the connection with the game's own time step, dispatches every
    // delivered message and raises rpc (an RpcFunction) and object events
    // (an ObjectEventFunction).
    virtual void update(const Callback& rpc, const Callback& object_events) = 0;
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
