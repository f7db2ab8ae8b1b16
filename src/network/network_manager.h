#pragma once
// The application's single owner of everything networked: the back end (not
// owned), the reliable connection over its transport, the network game when
// one exists, and the lobbies. Created at start-up, destroyed at shutdown;
// advanced only by the script's network update. Main thread only.
//
//   manager.init_lan_client(client, config);
//   manager.update(dt, rpc, object_events);
//   manager.shutdown_lan_client();   // then the caller frees the client

#include "foundation/core/array.h"
#include "foundation/memory/trace_allocator.h"
#include "network/callback.h"

namespace torven {

class ByteReader;
class IConnection;
class ILobby;
class INetworkBackend;
class INetworkGame;
class ITransport;

class NetworkManager {
public:
    NetworkManager();
    // Shuts down what scripts left running: the lobbies, the game, the
    // connection, and the back end when it was handed over as owned.
    ~NetworkManager();
    NetworkManager(const NetworkManager&) = delete;
    NetworkManager& operator=(const NetworkManager&) = delete;

    // config: the loaded "network_game_config" block (not owned). owned:
    // backend was made from allocator(), and the manager frees it should it
    // be destroyed before shutdown_lan_client (whose caller frees the back
    // end). A second call while a client exists does nothing.
    void init_lan_client(INetworkBackend* backend, const void* config, bool owned = false);
    // Null without a client, or when no game can be made; the existing game
    // when there is one.
    INetworkGame* create_game();
    void shutdown_game();
    // Before the "network_game_config" config is unloaded: when it is the
    // client's, the game made with it is shut down and no other is made.
    // True when it was the client's.
    bool release_config(const void* config);
    // 0 without a client.
    u64 peer_id();
    // Destroys every lobby, the game and the connection; the caller frees the
    // back end afterwards.
    void shutdown_lan_client();

    void add_lobby(ILobby* lobby);
    void remove_lobby(ILobby* lobby);

    // rpc: an RpcFunction; object_events: an ObjectEventFunction. The
    // manager is busy while it runs.
    void update(float dt, const Callback& rpc, const Callback& object_events);

    // True while the manager runs a call that may run scripts: its update
    // (whose received calls, object events and spawned units' flow run
    // handlers) or a game object's migration (marked by its caller). The
    // connection, the back end and the game must neither be freed nor
    // updated again under such a call, which walks them; so shutdown_game,
    // shutdown_lan_client, update and a release of the configuration are not
    // to be called then (the script modules refuse them), but once the outer
    // call has returned.
    bool busy() const { return busy_depth_ > 0; }
    // Marks the manager busy for its lifetime (calls nest).
    class BusyScope {
    public:
        explicit BusyScope(NetworkManager& manager) : manager_(manager) { ++manager_.busy_depth_; }
        ~BusyScope() { --manager_.busy_depth_; }
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        NetworkManager& manager_;
    };

    // Parses one payload delivered while there is no game: id 0 is an RPC,
    // 250 to 255 go to the connection, any other id ends the payload.
    void dispatch_messages(u64 peer, u32 sequence, const u8* data, u32 length, f32 delay, const Callback& rpc);

    TraceAllocator& allocator() { return allocator_; }
    const void* config() const { return config_; }
    INetworkBackend* backend() const { return backend_; }
    ITransport* transport() const { return transport_; }
    IConnection* connection() const { return connection_; }
    INetworkGame* game() const { return game_; }
    const Array<ILobby*>& lobbies() const { return lobbies_; }

private:
    const void* config_ = nullptr;
    TraceAllocator allocator_;
    INetworkBackend* backend_ = nullptr;
    bool backend_owned_ = false;
    ITransport* transport_ = nullptr;
    IConnection* connection_ = nullptr;
    INetworkGame* game_ = nullptr;
    Array<ILobby*> lobbies_;
    u32 busy_depth_ = 0;
};

}  // namespace torven
