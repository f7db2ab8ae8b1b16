// Datagrams of every lobby type from a chosen sender, into an owner and a
// member of a settled lobby. The input is a sequence of records
// {sender, target, u16 length, bytes}; the first byte of each datagram is taken
// modulo 12 so every type is reached. Afterwards the owner must still own the
// lobby, and both lobbies must stay within their bounds.

#include <cstdint>
#include <memory>

#include "foundation/memory/memory.h"
#include "network/lan_client.h"
#include "network/lan_lobby.h"
#include "sockets/memory_network.h"
#include "sockets/socket_settings.h"

using namespace torven;

namespace {

struct Peer {
    explicit Peer(u64 id) : id(id), client(0, id) {}
    u64 id;
    LanClient client;
    std::unique_ptr<LanLobby> lobby;
};

NetworkAddress address_of(const Peer& p) { return NetworkAddress{loopback_ip, p.lobby->local_address().port}; }

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    memory_init();
    set_loopback_guard(true);
    set_broadcast_address(0x7FFFFFFFu);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    MemoryNetwork net(3);
    set_memory_network(&net);
    {
        Peer a(0xA), b(0xB), c(0xC);
        a.lobby = std::make_unique<LanLobby>(a.client.lan_transport(), a.id, 0, 4);
        a.lobby->set_data("map", "docks");
        b.lobby = std::make_unique<LanLobby>(b.client.lan_transport(), b.id, 0, address_of(a));
        c.lobby = std::make_unique<LanLobby>(c.client.lan_transport(), c.id, 0, address_of(a));
        auto step = [&](float dt) {
            net.advance(dt);
            a.lobby->update(dt);
            b.lobby->update(dt);
            c.lobby->update(dt);
        };
        for (int i = 0; i < 12; ++i)
            step(0.05f);
        const NetworkAddress senders[4] = {address_of(a), address_of(b), address_of(c), {loopback_ip, 40000}};
        Peer* targets[2] = {&a, &b};
        size_t at = 0;
        u8 datagram[1300];
        while (at + 4 <= size) {
            const NetworkAddress from = senders[data[at] & 3];
            Peer* to = targets[data[at + 1] & 1];
            size_t length = (data[at + 2] | data[at + 3] << 8) % sizeof datagram;
            at += 4;
            if (length > size - at)
                length = size - at;
            if (length == 0)
                continue;
            for (size_t i = 0; i < length; ++i)
                datagram[i] = data[at + i];
            datagram[0] %= 12;
            at += length;
            net.inject(from, address_of(*to), datagram, static_cast<u32>(length));
            step(0.3f);
        }
        for (int i = 0; i < 8; ++i)
            step(0.3f);
        check(a.lobby->owner() == a.id);
        for (Peer* p : {&a, &b, &c}) {
            check(p->lobby->num_members() <= LanLobby::max_list_members);
            check(p->lobby->num_watchers() <= LanLobby::max_watchers);
            check(p->lobby->memory_in_use() < 512u * 1024u);
            for (u32 i = 0; i < p->lobby->num_members(); ++i)
                p->lobby->member_data(static_cast<int>(i), "team");
            p->lobby->data("map");
        }
    }
    set_memory_network(nullptr);
    return 0;
}
