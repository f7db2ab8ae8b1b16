/*
 * Carries datagrams between peer ids and UDP addresses through a table that add_peer fills.
 * Sending looks up the address by id; receiving looks up the id by address, trying held datagrams
 * before the socket. Both sources deliver through buffer_, so the caller must finish with one
 * datagram before asking for the next. Time limits on held datagrams are applied only inside
 * receive.
 */
#include "network/lan_transport.h"

#include <cstring>

#include "foundation/core/log.h"
#include "foundation/memory/memory.h"
#include "sockets/socket_settings.h"

namespace torven {

LanTransport::LanTransport(u32 port)
    : allocator_("lan_transport", default_allocator()), port_(port), socket_(Socket::udp), peers_(allocator_) {
    socket_.set_blocking(false);
    const NetworkAddress address{0, port};
    if (socket_.bind(address)) {
        socket_.set_broadcast(true);
        // The system picks the port during bind, so it can be read back only after that succeeded.
        if (port == 0)
            port_ = socket_.local_address().port;
        return;
    }
    char text[network_address_text_size];
    log_message("LanTransport", "the transport socket could not be bound to %s: %s; nothing will be received",
                address.to_string(text), socket_.error_text());
}

LanTransport::~LanTransport() {
    peers_.free();
    socket_.close();
}

void LanTransport::add_peer(u64 peer, u32 ip, u32 port) {
    const NetworkAddress address{ip, port};
    // One socket is one peer: another id at this address left, and the
    // socket it used is the new peer's now.
    for (u32 i = 0; i < peers_.size();) {
        // After an erase i stays put, since another record may now stand there. With A at x and B
        // at y, adding B at x erases A here, and the loop below moves B to x.
        if (peers_[i].peer_id != peer && peers_[i].address == address)
            peers_.erase(&peers_[i]);
        else
            ++i;
    }
    for (LanPeer& p : peers_) {
        if (p.peer_id == peer) {
            p.address = address;
            return;
        }
    }
    peers_.push_back(LanPeer{peer, address});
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
            // The result of the send is not passed on: true means the peer is known, not that the
            // datagram went out.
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

// Expects the datagram in buffer_ and a length above 0, because 0 marks a free slot.
void LanTransport::hold(u32 length, const NetworkAddress& sender, double now) {
    // A free slot, or the oldest held datagram makes room.
    HeldDatagram* slot = &held_[0];
    for (HeldDatagram& h : held_) {
        if (h.length == 0) {
            slot = &h;
            break;
        }
        // With arrivals 0 to 15 held, the next datagram replaces 0 and becomes 16; the one after
        // it replaces 1.
        if (h.arrival < slot->arrival)
            slot = &h;
    }
    slot->length = length;
    slot->sender = sender;
    slot->since = now;
    slot->arrival = arrivals_++;
    std::memcpy(slot->bytes, buffer_, length);
}

// Includes datagrams past their time until the next receive clears them.
u32 LanTransport::num_held() const {
    u32 count = 0;
    for (const HeldDatagram& h : held_)
        count += h.length != 0;
    return count;
}

bool LanTransport::receive(const u8** data, u32* length, u64* peer) {
    const double now = network_seconds();
    // Held datagrams whose time is up go; the oldest whose sender is
    // registered now is delivered before anything newer.
    HeldDatagram* oldest = nullptr;
    const LanPeer* oldest_sender = nullptr;
    for (HeldDatagram& h : held_) {
        if (h.length == 0)
            continue;
        // Age is tested before the sender, so a datagram held for the full time is dropped even if
        // its sender has just been registered.
        if (now - h.since >= hold_seconds_) {
            h.length = 0;
            continue;
        }
        const LanPeer* sender = find_address(h.sender);
        if (sender && (!oldest || h.arrival < oldest->arrival)) {
            oldest = &h;
            oldest_sender = sender;
        }
    }
    if (oldest) {
        // Copied out so that the slot can be freed and reused while the caller still reads the
        // data.
        std::memcpy(buffer_, oldest->bytes, oldest->length);
        *data = buffer_;
        *length = oldest->length;
        *peer = oldest_sender->peer_id;
        oldest->length = 0;
        return true;
    }
    // Reading goes on past datagrams of unknown senders, which are held; a
    // flood of them is worked off over several calls.
    for (u32 unknown = 0; unknown < max_unknown_per_receive; ++unknown) {
        NetworkAddress from;
        const int got = socket_.receive_from(buffer_, sizeof buffer_, &from);
        if (got <= 0)
            return false;
        if (const LanPeer* sender = find_address(from)) {
            *data = buffer_;
            *length = static_cast<u32>(got);
            *peer = sender->peer_id;
            return true;
        }
        // Must run before the next read overwrites buffer_. If all 256 reads find unknown senders,
        // only the last 16 datagrams remain held.
        hold(static_cast<u32>(got), from, now);
    }
    // The read limit was reached, so false here does not mean that the socket is empty.
    return false;
}

}  // namespace torven
