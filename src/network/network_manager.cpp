/*
 * Ties the back end, its transport, the connection, the game and the lobbies into one lifetime and
 * one update step. init_lan_client builds the connection that create_game later needs. While a
 * game exists, update calls it; without one, update pumps the connection itself and received
 * payloads come back through deliver_to_manager into dispatch_messages. Teardown runs from the
 * dependants down to the connection.
 */
#include "network/network_manager.h"

#include "foundation/memory/memory.h"
#include "network/byte_stream.h"
#include "network/connection.h"
#include "network/lobby.h"
#include "network/network_backend.h"
#include "network/network_game_interface.h"

namespace torven {

namespace {

NetworkGameFactory game_factory;

// What the deliver callback of an update without a game needs.
struct DispatchContext {
    NetworkManager* manager;
    const Callback* rpc;
};

void deliver_to_manager(const void* bound, u64 peer, u32 sequence, const u8* data, u32 length, f32 delay) {
    const DispatchContext* context = Callback::bound_object<const DispatchContext>(bound);
    context->manager->dispatch_messages(peer, sequence, data, length, delay, *context->rpc);
}

}  // namespace

void set_network_game_factory(const NetworkGameFactory& factory) { game_factory = factory; }
const NetworkGameFactory& network_game_factory() { return game_factory; }

// allocator_ is declared before lobbies_, so it is built before the array that takes it and
// destroyed after it.
NetworkManager::NetworkManager() : allocator_("network", default_allocator()), lobbies_(allocator_) {}

NetworkManager::~NetworkManager() {
    // Owned objects that a script left behind go with the manager, so that
    // nothing outlives the allocators they came from.
    if (backend_) {
        // Read before shutdown_lan_client, which clears both backend_ and backend_owned_. The back
        // end is deleted last because the connection was created over its transport.
        INetworkBackend* left_behind = backend_owned_ ? backend_ : nullptr;
        shutdown_lan_client();
        allocator_.delete_object(left_behind);
    }
    lobbies_.free();
}

void NetworkManager::init_lan_client(INetworkBackend* backend, const void* config, bool owned) {
    if (backend_ || !backend)
        return;
    backend_ = backend;
    backend_owned_ = owned;
    config_ = config;
    transport_ = backend->transport();
    connection_ = Connection::create(transport_);
}

INetworkGame* NetworkManager::create_game() {
    if (game_)
        return game_;
    if (!connection_ || !game_factory.create)
        return nullptr;
    game_ = game_factory.create(connection_, config_, peer_id());
    return game_;
}

void NetworkManager::shutdown_game() {
    if (!game_)
        return;
    if (game_factory.destroy)
        game_factory.destroy(game_);
    else
        default_allocator().delete_object(game_);
    game_ = nullptr;
}

bool NetworkManager::release_config(const void* config) {
    // The null test matters: config_ is null before a client exists, and two nulls would compare
    // equal.
    if (!config || config != config_)
        return false;
    shutdown_game();
    config_ = nullptr;
    return true;
}

u64 NetworkManager::peer_id() { return backend_ ? backend_->peer_id() : 0; }

void NetworkManager::shutdown_lan_client() {
    // Lobbies are deleted through allocator_, so they must have been made from it. The game goes
    // before the connection it was created with.
    for (ILobby* lobby : lobbies_)
        allocator_.delete_object(lobby);
    lobbies_.resize(0);
    shutdown_game();
    Connection::destroy(connection_);
    connection_ = nullptr;
    transport_ = nullptr;
    backend_ = nullptr;
    backend_owned_ = false;
}

void NetworkManager::add_lobby(ILobby* lobby) { lobbies_.push_back(lobby); }

void NetworkManager::remove_lobby(ILobby* lobby) { lobbies_.remove_first(lobby); }

void NetworkManager::update(float dt, const Callback& rpc, const Callback& object_events) {
    const BusyScope busy(*this);
    if (backend_)
        backend_->update(dt);
    if (game_) {
        game_->update(rpc, object_events);
    } else if (connection_) {
        DispatchContext context{this, &rpc};
        connection_->update_timers(dt);
        connection_->receive(Callback::bind(&deliver_to_manager, &context));
        connection_->flush();
    }
    for (u32 i = 0; i < lobbies_.size(); ++i)
        lobbies_[i]->update(dt);
}

void NetworkManager::dispatch_messages(u64 peer, u32, const u8* data, u32 length, f32, const Callback& rpc) {
    const u8* cursor = data;
    const u8* end = data + length;
    while (cursor < end) {
        // Each turn uses up at least this id byte, so the loop ends even when a call takes no
        // bytes. Example: id 0 at byte 0 whose callback returns data + 4 puts the next id at byte
        // 4; if that is 250 and the connection reads 2 bytes, parsing resumes at byte 7.
        const u8 id = *cursor++;
        if (id == 0) {
            const u8* next = rpc.call<RpcFunction>(peer, cursor, static_cast<u32>(end - cursor));
            // A callback that claims bytes beyond the payload ends it too.
            if (!next || next < cursor || next > end)
                return;
            cursor = next;
        } else if (id >= control_first && connection_) {
            ByteReader reader(cursor, static_cast<u32>(end - cursor));
            connection_->handle_control(peer, id, reader);
            if (reader.overflow())
                return;
            cursor += reader.cursor();
        } else {
            // Nothing here gives a message's length, so an unknown id cannot be stepped over and
            // the rest is dropped.
            return;
        }
    }
}

}  // namespace torven
