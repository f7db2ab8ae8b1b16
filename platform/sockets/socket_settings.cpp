/*
 * Holds the process-wide values that sockets and their callers consult. They are plain globals
 * without locking, apart from the atomic refusal counter. Each socket reads the memory network
 * once, when constructed, while the guard is read on every send.
 */
#include "sockets/socket_settings.h"

#include <atomic>
#include <chrono>

#include "foundation/containers/random.h"
#include "sockets/memory_network.h"

namespace torven {

namespace {

u32 g_broadcast_ip = 0xFFFFFFFFu;
bool g_loopback_guard = false;
std::atomic<u32> g_refusals{0};
MemoryNetwork* g_memory_network = nullptr;
NetworkClock g_clock = nullptr;
PeerIdSource g_peer_id_source = nullptr;

}  // namespace

void set_broadcast_address(u32 ip) { g_broadcast_ip = ip; }
u32 broadcast_address() { return g_broadcast_ip; }

void set_loopback_guard(bool on) { g_loopback_guard = on; }
bool loopback_guard() { return g_loopback_guard; }
u32 loopback_guard_refusals() { return g_refusals.load(); }
void count_loopback_guard_refusal() { g_refusals.fetch_add(1); }

void set_memory_network(MemoryNetwork* network) { g_memory_network = network; }
MemoryNetwork* memory_network() { return g_memory_network; }

void set_network_clock(NetworkClock clock) { g_clock = clock; }

// An injected clock wins over the memory network's virtual time, which wins over steady_clock. The
// steady clock's epoch is unspecified, so only differences between two readings mean anything.
double network_seconds() {
    if (g_clock)
        return g_clock();
    if (g_memory_network)
        return g_memory_network->now();
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void set_peer_id_source(PeerIdSource source) { g_peer_id_source = source; }
u64 draw_peer_id() { return g_peer_id_source ? g_peer_id_source() : random_seed_64(); }

}  // namespace torven
