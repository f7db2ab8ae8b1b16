#include "network/lan_transport.h"

#include "foundation/memory/memory.h"
#include "sockets/socket_settings.h"

namespace torven {

LanTransport::LanTransport(u32 port)
    : allocator_("lan_transport", default_allocator()), port_(port), socket_(Socket::udp), peers_(allocator_) {
    socket_.set_blocking(false);
    if (socket_.bind(NetworkAddress{0, port})) {
        socket_.set_broadcast(true);
        if (port == 0)
            port_ = socket_.local_address().port;
    }
}

LanTransport::~LanTransport() {
    peers_.free();
    socket_.close();
}

void LanTransport::add_peer(u64 peer, u32 ip, u32 port) {
    for (LanPeer& p : peers_) {
        if (p.peer_id == peer) {
            p.address = NetworkAddress{ip, port};
            return;
        }
    }
    peers_.push_back(LanPeer{peer, NetworkAddress{ip, port}});
}

bool LanTransport::has_peer(u64 peer) {
    for (const LanPeer& p : peers_)
        if (p.peer_id == peer)
            return true;
    return false;
}

bool LanTransport::send(u64 peer, const void* data, u32 length) {
    for (const LanPeer& p : peers_) {
        if (p.peer_id == peer) {
            socket_.send_to(data, static_cast<int>(length), p.address);
            return true;
        }
    }
    return false;
}

const LanPeer* LanTransport::find_address(const NetworkAddress& address) const {
    for (const LanPeer& p : peers_)
        if (p.address == address)
            return &p;
    return nullptr;
}

void LanTransport::poll() {
    if (held_)
        return;
    NetworkAddress from;
    int got = socket_.receive_from(buffer_, sizeof buffer_, &from);
    if (got <= 0)
        return;
    held_length_ = static_cast<u32>(got);
    held_sender_ = from;
    held_ = 1;
    held_since_ = network_seconds();
}

bool LanTransport::receive(const u8** data, u32* length, u64* peer) {
    poll();
    if (!held_)
        return false;
    const LanPeer* sender = find_address(held_sender_);
    if (!sender && network_seconds() - held_since_ >= hold_seconds_) {
        // Its sender never registered: drop it so that reading goes on, and
        // give the next waiting datagram its turn at once.
        held_ = 0;
        poll();
        if (!held_)
            return false;
        sender = find_address(held_sender_);
    }
    if (!sender)
        return false;
    *data = buffer_;
    *length = held_length_;
    *peer = sender->peer_id;
    held_ = 0;
    return true;
}

}  // namespace torven
