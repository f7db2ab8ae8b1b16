#pragma once
// Peers with a LAN client and a lobby each, stepped together, on loopback or
// on a memory network.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "network/lan_client.h"
#include "network/lan_lobby.h"
#include "network_test_support.h"

namespace torven::test {

struct LobbyPeer {
    // port: the transport's (0 lets the system choose).
    explicit LobbyPeer(u64 id, u32 port = 0) : id(id), client(port, id) {}
    u64 id;
    LanClient client;
    std::unique_ptr<LanLobby> lobby;
};

class LobbyFixture {
public:
    // With memory true every socket is an endpoint of a memory network whose
    // time moves with each step.
    explicit LobbyFixture(bool memory, u64 seed = 7) {
        if (memory)
            network_.emplace(seed);
    }
    ~LobbyFixture() {
        peers_.clear();
        network_.reset();
    }

    MemoryNetwork& net() { return network_->network; }

    LobbyPeer& add(u64 id, u32 port = 0) {
        peers_.push_back(std::make_unique<LobbyPeer>(id, port));
        return *peers_.back();
    }
    // The peer's process ends: its lobby (which announces its departure) and
    // its client go.
    void end(const LobbyPeer& peer) {
        for (size_t i = 0; i < peers_.size(); ++i)
            if (peers_[i].get() == &peer) {
                peers_.erase(peers_.begin() + static_cast<std::ptrdiff_t>(i));
                return;
            }
    }
    LobbyPeer& create(u64 id, u32 max_members) {
        LobbyPeer& p = add(id);
        p.lobby = std::make_unique<LanLobby>(p.client.lan_transport(), id, 0, max_members);
        return p;
    }
    LobbyPeer& join(u64 id, const LobbyPeer& owner) {
        LobbyPeer& p = add(id);
        p.lobby = std::make_unique<LanLobby>(p.client.lan_transport(), id, 0, lobby_address(owner));
        return p;
    }
    static NetworkAddress lobby_address(const LobbyPeer& p) {
        return NetworkAddress{loopback_ip, p.lobby->local_address().port};
    }

    // Every peer's client and lobby, but the lobby of paused, if given.
    void step(float dt = 0.05f, const LobbyPeer* paused = nullptr) {
        if (network_)
            net().advance(dt);
        for (auto& p : peers_) {
            p->client.update(dt);
            if (p->lobby && p.get() != paused)
                p->lobby->update(dt);
        }
    }

    static std::vector<u64> members(const LanLobby& lobby) {
        std::vector<u64> out;
        for (u32 i = 0; i < lobby.num_members(); ++i)
            out.push_back(lobby.member(static_cast<int>(i)));
        return out;
    }

    // Every lobby joined and holding the same list of count members.
    bool converged(u32 count) const {
        const LanLobby* first = nullptr;
        for (const auto& p : peers_) {
            if (!p->lobby || p->lobby->state() == LanLobby::FAILED)
                continue;
            if (p->lobby->state() != LanLobby::JOINED || p->lobby->num_members() != count)
                return false;
            if (!first)
                first = p->lobby.get();
            else if (members(*first) != members(*p->lobby))
                return false;
        }
        return first != nullptr;
    }

    bool run_until_converged(u32 count, int max_steps = 400) {
        return pump_until([&] { step(); }, [&] { return converged(count); }, max_steps);
    }

    void run(int steps, float dt = 0.05f) {
        for (int i = 0; i < steps; ++i)
            step(dt);
    }

    std::vector<std::unique_ptr<LobbyPeer>>& peers() { return peers_; }

private:
    std::optional<ScopedMemoryNetwork> network_;
    std::vector<std::unique_ptr<LobbyPeer>> peers_;
};

}  // namespace torven::test
