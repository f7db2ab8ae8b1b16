#pragma once
// Process-wide settings of the socket layer.
//
// - broadcast address: where a LAN broadcast goes; 255.255.255.255 unless set
//   (tests and loopback-only set-ups use 127.255.255.255);
// - loopback guard: when on, Socket::send_to refuses every destination outside
//   127.0.0.0/8 (the broadcast address included) and counts the refusal; test
//   programs and benchmarks switch it on before their first socket;
// - memory network: when one is installed, new sockets are endpoints of it
//   instead of platform sockets (virtual time, loss, duplication, reordering);
// - clock: seconds on a monotonic clock, or the memory network's virtual time
//   when one is installed, or an injected function;
// - peer id source: where a LAN client draws its 64-bit id (random_seed_64
//   unless injected).
// Set them on the main thread before sockets exist; read from the main thread.
//
//   set_loopback_guard(true); set_broadcast_address(0x7FFFFFFFu);

#include "foundation/core/types.h"

namespace torven {

class MemoryNetwork;

void set_broadcast_address(u32 ip);
u32 broadcast_address();

void set_loopback_guard(bool on);
bool loopback_guard();
// Sends refused by the guard since the program started.
u32 loopback_guard_refusals();
// Counts one refusal (Socket and MemoryNetwork report theirs here).
void count_loopback_guard_refusal();

// Installs network (null removes it). Sockets made before keep their back end.
void set_memory_network(MemoryNetwork* network);
MemoryNetwork* memory_network();

using NetworkClock = double (*)();
// Injects a clock (null restores the default).
void set_network_clock(NetworkClock clock);
double network_seconds();

using PeerIdSource = u64 (*)();
// Injects the peer id source (null restores random_seed_64).
void set_peer_id_source(PeerIdSource source);
u64 draw_peer_id();

}  // namespace torven
