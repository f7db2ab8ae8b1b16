/*
 * Carries datagrams between endpoints on virtual time. A send to a known peer goes to post, which
 * decides at once whether the datagram is dropped or doubled and when each copy is due, and puts
 * the copies straight into the receiver's inbox. They stay there until advance has moved the
 * shared clock to their due time and receive picks them up.
 */
#include "network/support/peer_network.h"

#include <cstring>

namespace torven::test {

// True means the peer is known; a datagram that post then drops still reports true.
bool PeerEndpoint::send(u64 peer, const void* data, u32 length) {
    if (!has_peer(peer))
        return false;
    network_->post(id_, peer, data, length);
    return true;
}

// The returned data points into buffer_, so the next successful receive on this endpoint
// overwrites it. On false the outputs are untouched.
bool PeerEndpoint::receive(const u8** data, u32* length, u64* peer) {
    size_t best = inbox_.size();
    for (size_t i = 0; i < inbox_.size(); ++i) {
        const Arrival& a = inbox_[i];
        if (a.time > network_->now_)
            continue;
        // Equal due times fall back to posting order, which the inbox itself loses through the
        // swap with the last element below.
        if (best == inbox_.size() || a.time < inbox_[best].time ||
            (a.time == inbox_[best].time && a.order < inbox_[best].order))
            best = i;
    }
    if (best == inbox_.size())
        return false;
    Arrival arrival = std::move(inbox_[best]);
    inbox_[best] = std::move(inbox_.back());
    inbox_.pop_back();
    std::memcpy(buffer_, arrival.bytes.data(), arrival.bytes.size());
    *data = buffer_;
    *length = static_cast<u32>(arrival.bytes.size());
    *peer = arrival.from;
    ++network_->delivered_;
    return true;
}

PeerEndpoint& PeerNetwork::add_endpoint(u64 id) {
    auto& slot = endpoints_[id];
    if (!slot)
        slot = std::make_unique<PeerEndpoint>(*this, id);
    return *slot;
}

PeerEndpoint* PeerNetwork::endpoint(u64 id) {
    auto it = endpoints_.find(id);
    return it == endpoints_.end() ? nullptr : it->second.get();
}

void PeerNetwork::connect(u64 a, u64 b) {
    add_endpoint(a).add_peer(b);
    add_endpoint(b).add_peer(a);
}

void PeerNetwork::set_cut(u64 from, u64 to, bool cut) {
    if (cut)
        cuts_.insert({from, to});
    else
        cuts_.erase({from, to});
}

const LinkConditions& PeerNetwork::link(u64 from, u64 to) const {
    auto it = links_.find({from, to});
    return it == links_.end() ? default_link_ : it->second;
}

void PeerNetwork::post(u64 from, u64 to, const void* data, u32 length) {
    ++sent_;
    PeerEndpoint* receiver = endpoint(to);
    if (!receiver || length == 0 || length > max_transport_datagram || cuts_.count({from, to}))
        return;
    std::vector<u8> bytes(static_cast<const u8*>(data), static_cast<const u8*>(data) + length);
    if (tap && !tap(from, to, bytes))
        return;
    // Checked again because the tap may have resized the bytes, and receive copies them into a
    // buffer of exactly this limit.
    if (bytes.empty() || bytes.size() > max_transport_datagram)
        return;
    const LinkConditions& c = link(from, to);
    if (c.loss > 0.0 && uniform() < c.loss)
        return;
    int copies = (c.duplication > 0.0 && uniform() < c.duplication) ? 2 : 1;
    for (int i = 0; i < copies; ++i) {
        // Drawn per copy, so a duplicate can overtake its twin. With a range of 0.01 to 0.05, a
        // draw of 0.5 gives 0.03 seconds.
        double delay = c.min_delay + (c.max_delay - c.min_delay) * uniform();
        receiver->inbox_.push_back({now_ + delay, order_++, from, bytes});
    }
}

}  // namespace torven::test
