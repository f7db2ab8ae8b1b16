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
}

void set_network_game_factory(const NetworkGameFactory& factory) { game_factory = factory; }
const NetworkGameFactory& network_game_factory() { return game_factory; }

NetworkManager::NetworkManager() : allocator_("network", default_allocator()), lobbies_(allocator_) {}

NetworkManager::~NetworkManager() = default;

void NetworkManager::init_lan_client(INetworkBackend*, const void*) {}
INetworkGame* NetworkManager::create_game() { return nullptr; }
void NetworkManager::shutdown_game() {}
u64 NetworkManager::peer_id() { return 0; }
void NetworkManager::shutdown_lan_client() {}
void NetworkManager::add_lobby(ILobby* lobby) { lobbies_.push_back(lobby); }
void NetworkManager::remove_lobby(ILobby* lobby) { lobbies_.remove_first(lobby); }
void NetworkManager::update(float, const Callback&, const Callback&) {}
void NetworkManager::dispatch_messages(u64, u32, const u8*, u32, f32, const Callback&) {}

}  // namespace torven
