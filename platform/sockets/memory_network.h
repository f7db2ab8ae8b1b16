#pragma once
// An in-memory datagram network on virtual time, for tests.
//
// Every endpoint lives on one host, 127.0.0.1, that has no other interface; a
// datagram sent to a loopback address reaches the endpoint bound to its port
// (or none), one sent to the broadcast address (255.255.255.255, or the
// configured one) reaches every endpoint on its port, a send anywhere else
// fails as unreachable and one to port 0 as an invalid argument. Delivery
// follows the conditions: each copy is lost with probability `loss`, a second
// copy is made with probability `duplication`, and each copy arrives
// `latency` + a random share of `jitter` seconds later, so jitter reorders.
// Randomness comes from the seed alone, so a run is repeatable. Time only
// moves through advance. Sockets made while the network is installed
// (set_memory_network) are its endpoints. Main thread only.
//
//   MemoryNetwork net(7); set_memory_network(&net);
//   net.set_conditions({.loss = 0.1, .duplication = 0.05, .jitter = 0.02});
//   ... net.advance(0.01); ...

#include <vector>

#include "foundation/core/types.h"
#include "foundation/io/network_address.h"

namespace torven {

class MemoryNetwork {
public:
    struct Conditions {
        double loss = 0.0;
        double duplication = 0.0;
        double latency = 0.0;
        double jitter = 0.0;
    };

    // One datagram as it was sent, kept while recording is on.
    struct Sent {
        NetworkAddress from;
        NetworkAddress to;
        std::vector<u8> bytes;
    };

    // The largest datagram a send accepts, as on IPv4.
    static constexpr u32 max_datagram = 65507;

    explicit MemoryNetwork(u64 seed = 1);

    void set_conditions(const Conditions& conditions) { conditions_ = conditions; }
    double now() const { return now_; }
    void advance(double seconds) { now_ += seconds; }

    // Records every send from now on (record(false) stops and keeps them).
    void record(bool on) { recording_ = on; }
    const std::vector<Sent>& sent() const { return sent_; }
    void clear_sent() { sent_.clear(); }

    // Puts a datagram from any source, spoofed ones included, into the queue
    // of the endpoint at to, arriving now and untouched by the conditions.
    // False when no endpoint listens there.
    bool inject(const NetworkAddress& from, const NetworkAddress& to, const void* data, u32 length);

    // Datagrams waiting at every endpoint, delivered or not.
    u32 queued() const;

    // The endpoint operations behind Socket. bind returns 0 or the errno of its
    // failure, send_to the byte count or minus the errno of its failure.
    int open();
    void close(int handle);
    int bind(int handle, const NetworkAddress& address);
    NetworkAddress local_address(int handle) const;
    int send_to(int handle, const void* data, u32 length, const NetworkAddress& to);
    int receive_from(int handle, void* buffer, u32 capacity, NetworkAddress* from);

private:
    struct Datagram {
        double arrival;
        u64 order;
        NetworkAddress from;
        std::vector<u8> bytes;
    };
    struct Endpoint {
        bool open = false;
        bool bound = false;
        NetworkAddress address;
        std::vector<Datagram> queue;
    };

    Endpoint* endpoint(int handle);
    int find_bound(u32 port) const;
    u32 ephemeral_port() const;
    void enqueue(Endpoint& to, const NetworkAddress& from, const void* data, u32 length, double arrival);
    double random_unit();

    Conditions conditions_;
    double now_ = 0.0;
    u64 random_;
    u64 order_ = 0;
    bool recording_ = false;
    std::vector<Endpoint> endpoints_;
    std::vector<Sent> sent_;
};

}  // namespace torven
