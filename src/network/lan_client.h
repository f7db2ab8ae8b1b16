#pragma once
// The LAN back end: the LAN transport, the lobby browser and this copy's
// peer id (drawn once from the socket layer's peer id source, random_seed_64
// unless a test injects one; an identifier, never a secret). Made by the
// script function that starts the LAN client; main thread only.
//
//   LanClient client(0);
//   LanLobby lobby(client.lan_transport(), client.peer_id(), 7000, 4);

#include "network/lan_lobby_browser.h"
#include "network/lan_transport.h"
#include "network/network_backend.h"

namespace torven {

class LanClient final : public INetworkBackend {
public:
    // The transport binds port (0 lets the system choose).
    explicit LanClient(u32 port);
    LanClient(u32 port, u64 peer_id);
    ~LanClient() override = default;

    ITransport* transport() override { return &transport_; }
    u64 peer_id() override { return peer_id_; }
    // The browser's update.
    void update(float dt) override { browser_.update(dt); }

    LanTransport& lan_transport() { return transport_; }
    LanLobbyBrowser& browser() { return browser_; }

private:
    LanTransport transport_;
    LanLobbyBrowser browser_;
    u64 peer_id_;
};

}  // namespace torven
