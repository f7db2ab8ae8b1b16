/*
 * Endpoints sit in a vector and a handle is the index of one. A send picks its targets by port,
 * rolls duplication, loss and jitter for them, and puts copies stamped with an arrival time into
 * each target's own queue; a receive takes out the earliest copy whose time has come. Nothing
 * moves between endpoints in the background, so a datagram becomes visible only once the clock has
 * been advanced to its arrival. The random state and the order counter are shared by all
 * endpoints, so the sequence of calls decides the outcome of a run as much as the seed does.
 */
#include "sockets/memory_network.h"

#include <cerrno>
#include <cstring>

#include "sockets/socket_settings.h"

namespace torven {

namespace {

constexpr u32 first_ephemeral_port = 49152;

bool is_broadcast(u32 ip) { return ip == 0xFFFFFFFFu || ip == broadcast_address(); }

}  // namespace

// Zero is a fixed point of the xorshift steps and would yield 0 forever, so seed 0 is replaced by
// 1.
MemoryNetwork::MemoryNetwork(u64 seed) : random_(seed ? seed : 1) {}

double MemoryNetwork::random_unit() {
    // xorshift64*: enough for test conditions, and the same for a seed.
    random_ ^= random_ >> 12;
    random_ ^= random_ << 25;
    random_ ^= random_ >> 27;
    u64 value = random_ * 0x2545F4914F6CDD1Dull;
    // Keeps the top 53 bits, as many as a double holds exactly, which gives a value in [0, 1): a
    // probability of 0 never hits and one of 1 always does.
    return static_cast<double>(value >> 11) * 0x1p-53;
}

// The pointer leads into endpoints_, so an open that grows the vector invalidates it.
MemoryNetwork::Endpoint* MemoryNetwork::endpoint(int handle) {
    if (handle < 0 || static_cast<size_t>(handle) >= endpoints_.size() || !endpoints_[handle].open)
        return nullptr;
    return &endpoints_[handle];
}

// Compares the port alone, not the ip, so a port belongs to at most one endpoint even when two ask
// for different addresses.
int MemoryNetwork::find_bound(u32 port) const {
    for (size_t i = 0; i < endpoints_.size(); ++i) {
        const Endpoint& e = endpoints_[i];
        if (e.open && e.bound && e.address.port == port)
            return static_cast<int>(i);
    }
    return -1;
}

u32 MemoryNetwork::ephemeral_port() const {
    // The u32 counter can step past 0xFFFF and end the loop; a 16-bit one would wrap to 0. With
    // every port taken the result is 0, which bind turns into EADDRINUSE.
    for (u32 port = first_ephemeral_port; port <= 0xFFFF; ++port)
        if (find_bound(port) < 0)
            return port;
    return 0;
}

// The first closed slot is reused, so a handle kept after close may later name a different
// endpoint.
int MemoryNetwork::open() {
    for (size_t i = 0; i < endpoints_.size(); ++i) {
        if (!endpoints_[i].open) {
            endpoints_[i] = Endpoint{};
            endpoints_[i].open = true;
            return static_cast<int>(i);
        }
    }
    endpoints_.push_back(Endpoint{});
    endpoints_.back().open = true;
    return static_cast<int>(endpoints_.size() - 1);
}

void MemoryNetwork::close(int handle) {
    // Resetting the whole slot frees its port and discards the datagrams still queued there.
    if (Endpoint* e = endpoint(handle))
        *e = Endpoint{};
}

int MemoryNetwork::bind(int handle, const NetworkAddress& address) {
    Endpoint* e = endpoint(handle);
    if (!e)
        return EBADF;
    if (e->bound)
        return EINVAL;
    // Only the low 16 bits count: 73313 binds 7777, and 65536 becomes 0 and so asks for an
    // ephemeral port.
    u32 port = address.port & 0xFFFF;
    if (port == 0)
        port = ephemeral_port();
    if (port == 0 || find_bound(port) >= 0)
        return EADDRINUSE;
    e->bound = true;
    e->address = NetworkAddress{address.ip, port};
    return 0;
}

NetworkAddress MemoryNetwork::local_address(int handle) const {
    if (handle < 0 || static_cast<size_t>(handle) >= endpoints_.size() || !endpoints_[handle].bound)
        return {};
    return endpoints_[handle].address;
}

void MemoryNetwork::enqueue(Endpoint& to, const NetworkAddress& from, const void* data, u32 length, double arrival) {
    // The bytes are copied, so the caller may reuse its buffer at once. The order number breaks
    // ties between equal arrivals.
    Datagram d{arrival, order_++, from, std::vector<u8>(length)};
    if (length)
        std::memcpy(d.bytes.data(), data, length);
    to.queue.push_back(std::move(d));
}

int MemoryNetwork::send_to(int handle, const void* data, u32 length, const NetworkAddress& to) {
    Endpoint* e = endpoint(handle);
    if (!e)
        return -EBADF;
    if (length > max_datagram)
        return -EMSGSIZE;
    const u32 port = to.port & 0xFFFF;
    if (port == 0)
        return -EINVAL;
    if (!is_broadcast(to.ip) && !is_loopback_ip(to.ip))
        return -ENETUNREACH;
    // An unbound sender gets an ephemeral port first, so that the receiver has a source address to
    // answer.
    if (!e->bound) {
        if (const int error = bind(handle, NetworkAddress{}))
            return -error;
        e = endpoint(handle);
    }
    const NetworkAddress from{loopback_ip, e->address.port};
    // Recorded before any loss or duplication, so each accepted send appears once, even when
    // nobody receives it.
    if (recording_) {
        const u8* bytes = static_cast<const u8*>(data);
        sent_.push_back(Sent{from, to, std::vector<u8>(bytes, bytes + length)});
    }
    std::vector<int> targets;
    if (is_broadcast(to.ip)) {
        for (size_t i = 0; i < endpoints_.size(); ++i)
            if (endpoints_[i].open && endpoints_[i].bound && endpoints_[i].address.port == port)
                targets.push_back(static_cast<int>(i));
    } else {
        int target = find_bound(port);
        // An endpoint bound to ip 0 takes any loopback destination; one bound to a specific ip
        // takes only that ip.
        if (target >= 0 && (endpoints_[target].address.ip == 0 || endpoints_[target].address.ip == to.ip))
            targets.push_back(target);
    }
    for (int target : targets) {
        // The draws run in a fixed order: one for duplication per target, then one for loss per
        // copy, then one for jitter if the copy survives. Changing that order changes what every
        // seed produces.
        int copies = random_unit() < conditions_.duplication ? 2 : 1;
        for (int c = 0; c < copies; ++c) {
            if (random_unit() < conditions_.loss)
                continue;
            // At time 1.0 with latency 0.05, jitter 0.02 and a draw of 0.5, the copy arrives at
            // 1.06.
            double arrival = now_ + conditions_.latency + random_unit() * conditions_.jitter;
            enqueue(endpoints_[target], from, data, length, arrival);
        }
    }
    // As with UDP, the sender sees success even when every copy was lost or no endpoint has the
    // port.
    return static_cast<int>(length);
}

// Matches the port only, whatever ip is given, and also returns false for a datagram above
// max_datagram.
bool MemoryNetwork::inject(const NetworkAddress& from, const NetworkAddress& to, const void* data, u32 length) {
    int target = find_bound(to.port & 0xFFFF);
    if (target < 0 || length > max_datagram)
        return false;
    enqueue(endpoints_[target], from, data, length, now_);
    return true;
}

u32 MemoryNetwork::queued() const {
    u32 count = 0;
    for (const Endpoint& e : endpoints_)
        count += static_cast<u32>(e.queue.size());
    return count;
}

int MemoryNetwork::receive_from(int handle, void* buffer, u32 capacity, NetworkAddress* from) {
    Endpoint* e = endpoint(handle);
    if (!e)
        return -1;
    // The earliest arrival that is due; equal arrivals in sending order.
    size_t best = e->queue.size();
    // Jitter leaves the queue unsorted, so all of it is scanned. With arrivals 0.03 and 0.01
    // queued and the time at 0.02, only the second is due.
    for (size_t i = 0; i < e->queue.size(); ++i) {
        const Datagram& d = e->queue[i];
        if (d.arrival > now_)
            continue;
        if (best == e->queue.size() || d.arrival < e->queue[best].arrival ||
            (d.arrival == e->queue[best].arrival && d.order < e->queue[best].order))
            best = i;
    }
    if (best == e->queue.size())
        return -1;
    Datagram d = std::move(e->queue[best]);
    // Removed before the capacity check, so a datagram too large for the buffer is gone and cannot
    // block the ones behind it.
    e->queue.erase(e->queue.begin() + static_cast<long>(best));
    if (d.bytes.size() > capacity)
        return -1;
    if (!d.bytes.empty())
        std::memcpy(buffer, d.bytes.data(), d.bytes.size());
    if (from)
        *from = d.from;
    return static_cast<int>(d.bytes.size());
}

}  // namespace torven
