/*
 * Routes each call for a peer to that peer's PeerChannel. A channel is made on the first send,
 * status query, acknowledgement query, control message or datagram for a peer the transport knows,
 * and stays listed until the connection is destroyed. Calls that carry traffic go through
 * live_channel, which treats a broken channel like a missing one. Every channel is handed the same
 * packet_ buffer.
 */
#include "network/connection.h"

#include "foundation/memory/memory.h"
#include "network/peer_channel.h"
#include "network/transport.h"

namespace torven {

Connection* Connection::create(ITransport* transport) { return create(transport, default_allocator()); }

// The object itself comes from the default allocator whatever parent is, so destroy can free it
// without knowing parent.
Connection* Connection::create(ITransport* transport, Allocator& parent) {
    return default_allocator().make_new<Connection>(transport, parent);
}

void Connection::destroy(IConnection* connection) { default_allocator().delete_object(connection); }

Connection::Connection(ITransport* transport, Allocator& parent)
    : allocator_("connection", parent), transport_(transport), channels_(allocator_) {}

Connection::~Connection() {
    for (PeerChannel* c : channels_)
        allocator_.delete_object(c);
    channels_.free();
}

// A listed channel is returned before the transport is asked, so a broken one is found again and
// never replaced by a fresh one.
PeerChannel* Connection::channel(u64 peer) {
    for (PeerChannel* c : channels_) {
        if (c->peer() == peer)
            return c;
    }
    if (!transport_ || !transport_->has_peer(peer))
        return nullptr;
    PeerChannel* c = allocator_.make_new<PeerChannel>(peer, transport_, packet_);
    if (c)
        channels_.push_back(c);
    return c;
}

PeerChannel* Connection::live_channel(u64 peer) {
    PeerChannel* c = channel(peer);
    return c && !c->broken() ? c : nullptr;
}

u32 Connection::send(u64 peer, bool reliable, const void* data, u32 length) {
    PeerChannel* c = live_channel(peer);
    return c ? c->send(reliable, data, length) : connection_send_failed;
}

u32 Connection::packet_status(u64 peer, u32 sequence) {
    PeerChannel* c = live_channel(peer);
    return c ? c->packet_status(sequence) : packet_too_old;
}

bool Connection::is_acked(u64 peer, u32 sequence) {
    PeerChannel* c = live_channel(peer);
    return c && c->is_acked(sequence);
}

void Connection::update_timers(float dt) {
    for (PeerChannel* c : channels_) {
        if (!c->broken())
            c->update_timers(dt);
    }
}

void Connection::receive(const Callback& deliver) {
    if (!transport_)
        return;
    const u8* data = nullptr;
    u32 length = 0;
    u64 peer = 0;
    while (transport_->receive(&data, &length, &peer)) {
        // A datagram from an unknown or broken peer is still taken off the transport, then
        // dropped.
        if (PeerChannel* c = live_channel(peer))
            c->receive_packet(data, length, deliver);
    }
}

void Connection::flush() {
    for (u32 i = 0; i < channels_.size(); ++i) {
        if (!channels_[i]->broken())
            channels_[i]->tick();
    }
}

void Connection::handle_control(u64 peer, u8 message_id, ByteReader& reader) {
    if (PeerChannel* c = live_channel(peer))
        c->handle_control(message_id, reader);
}

bool Connection::is_broken(u64 peer) {
    // Looks the channel up without making one, so asking about a peer leaves the list unchanged.
    PeerChannel* c = find_channel(peer);
    return c && c->broken();
}

void Connection::close_after_leave(u64 peer) {
    if (PeerChannel* c = find_channel(peer))
        c->close_after_leave();
}

PeerChannel* Connection::find_channel(u64 peer) const {
    for (PeerChannel* c : channels_) {
        if (c->peer() == peer)
            return c;
    }
    return nullptr;
}

}  // namespace torven
