#pragma once
// An in-memory network of transports named by peer id, on virtual time, for
// the connection's tests and benchmarks (the socket-level network of the
// LAN layer sits below the transport; this one replaces the transport).
//
// Every endpoint is an ITransport under a peer id. A datagram sent at virtual
// time t reaches its receiver at t + delay, where delay is drawn from the
// link's range (so datagrams overtake each other when the range is wide); a
// link may also lose and duplicate datagrams. Randomness comes from one seeded
// generator, so a run repeats exactly. Time moves only through advance.
// Single-threaded.
//
//   PeerNetwork net(7);
//   PeerEndpoint& a = net.add_endpoint(1); PeerEndpoint& b = net.add_endpoint(2);
//   net.connect(1, 2); net.set_link({0.1, 0.05, 0.01, 0.05});
//   a.send(2, bytes, n); net.advance(0.05); b.receive(&data, &length, &from);

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "network/transport.h"

namespace torven::test {

struct LinkConditions {
    double loss = 0.0;         // chance that a datagram vanishes
    double duplication = 0.0;  // chance that a delivered datagram arrives twice
    double min_delay = 0.0;    // seconds
    double max_delay = 0.0;    // seconds; above min_delay datagrams reorder
};

class PeerNetwork;

class PeerEndpoint final : public ITransport {
public:
    PeerEndpoint(PeerNetwork& network, u64 id) : network_(&network), id_(id) {}

    bool has_peer(u64 peer) override { return known_.count(peer) != 0; }
    bool send(u64 peer, const void* data, u32 length) override;
    bool receive(const u8** data, u32* length, u64* peer) override;

    u64 id() const { return id_; }
    void add_peer(u64 peer) { known_.insert(peer); }

private:
    friend class PeerNetwork;
    struct Arrival {
        double time;
        u64 order;
        u64 from;
        std::vector<u8> bytes;
    };
    PeerNetwork* network_;
    u64 id_;
    std::set<u64> known_;
    std::vector<Arrival> inbox_;  // unordered; the earliest due is taken
    u8 buffer_[max_transport_datagram];
};

class PeerNetwork {
public:
    explicit PeerNetwork(u64 seed = 1) : random_(seed) {}

    PeerEndpoint& add_endpoint(u64 id);
    PeerEndpoint* endpoint(u64 id);
    // Each of the two endpoints knows the other.
    void connect(u64 a, u64 b);

    // Conditions of every link without its own.
    void set_link(const LinkConditions& conditions) { default_link_ = conditions; }
    // Conditions of datagrams from one endpoint to another.
    void set_link(u64 from, u64 to, const LinkConditions& conditions) { links_[{from, to}] = conditions; }
    // Drops everything from one endpoint to another while set.
    void set_cut(u64 from, u64 to, bool cut);

    // Seen by every datagram before it is queued; returning false drops it.
    // May change the bytes.
    std::function<bool(u64 from, u64 to, std::vector<u8>& bytes)> tap;

    void advance(double seconds) { now_ += seconds; }
    double now() const { return now_; }

    u64 datagrams_sent() const { return sent_; }
    u64 datagrams_delivered() const { return delivered_; }

private:
    friend class PeerEndpoint;
    void post(u64 from, u64 to, const void* data, u32 length);
    const LinkConditions& link(u64 from, u64 to) const;
    double uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(random_); }

    std::mt19937_64 random_;
    double now_ = 0.0;
    u64 order_ = 0;
    u64 sent_ = 0;
    u64 delivered_ = 0;
    LinkConditions default_link_;
    std::map<std::pair<u64, u64>, LinkConditions> links_;
    std::set<std::pair<u64, u64>> cuts_;
    std::map<u64, std::unique_ptr<PeerEndpoint>> endpoints_;
};

}  // namespace torven::test
