#pragma once
// The LAN transport: one non-blocking UDP socket on any:port with broadcast
// on, and a table of known peers {peer id, address of the peer's transport}.
//
// Peers are registered by the lobbies as members become known; traffic never
// registers one. An address belongs to one peer at a time: the id registered
// there last, which replaces the record of any other id there (a peer that
// left, whose port a new peer took). A received datagram is delivered under
// the id of the peer at its sender's address. A datagram whose sender is not
// registered is held, so that it is still delivered once a lobby registers
// the sender, while reading goes on past it: registered peers' datagrams are
// never kept waiting. At most max_held datagrams are held, each for at most
// hold_seconds; the oldest makes room for a newer one, and one whose sender
// stays unknown is dropped when its time is up. Owned by the LAN client; main
// thread only.
//
//   LanTransport t(0); t.add_peer(id, loopback_ip, port);
//   while (t.receive(&data, &length, &peer)) ...

#include "foundation/core/array.h"
#include "foundation/io/network_address.h"
#include "foundation/memory/trace_allocator.h"
#include "network/transport.h"
#include "sockets/socket.h"

namespace torven {

struct LanPeer {
    u64 peer_id;
    NetworkAddress address;
};

class LanTransport final : public ITransport {
public:
    // How long an undeliverable datagram is held before it is dropped. The
    // lobbies resend their member lists every second, so a sender that is
    // joining is registered well within it.
    static constexpr double default_hold_seconds = 2.0;
    static constexpr u32 max_held = 16;
    // Datagrams of unknown senders one receive reads at most.
    static constexpr u32 max_unknown_per_receive = 256;

    // Binds to {any, port}; port 0 lets the system choose (port() reads it
    // back). A failed bind is logged, naming the address: nothing is ever
    // received then.
    explicit LanTransport(u32 port);
    ~LanTransport() override;
    LanTransport(const LanTransport&) = delete;
    LanTransport& operator=(const LanTransport&) = delete;

    // Replaces the address of a known id, or appends a record; a record of
    // another id at the same address goes.
    void add_peer(u64 peer, u32 ip, u32 port);

    bool has_peer(u64 peer) override;
    bool send(u64 peer, const void* data, u32 length) override;
    bool receive(const u8** data, u32* length, u64* peer) override;

    u32 port() const { return port_; }
    const Socket& socket() const { return socket_; }
    u32 num_peers() const { return peers_.size(); }
    u32 num_held() const;
    void set_hold_seconds(double seconds) { hold_seconds_ = seconds; }

private:
    struct HeldDatagram {
        u32 length;  // 0: a free slot
        NetworkAddress sender;
        double since;
        u64 arrival;  // order of arrival
        u8 bytes[max_transport_datagram];
    };

    const LanPeer* find_address(const NetworkAddress& address) const;
    void hold(u32 length, const NetworkAddress& sender, double now);

    TraceAllocator allocator_;
    u32 port_;
    Socket socket_;
    Array<LanPeer> peers_;
    // The datagram handed out last; valid until the next receive.
    u8 buffer_[max_transport_datagram];
    HeldDatagram held_[max_held] = {};
    u64 arrivals_ = 0;
    double hold_seconds_ = default_hold_seconds;
};

}  // namespace torven
