// The LAN layer against the raw socket calls it makes, on loopback only:
// - a lobby owner's update with 4 members and 16 watchers, everything dirty,
//   against raw sendto of the same datagram sizes to the same addresses;
// - LAN transport datagrams (send, then receive with the sender's id) against
//   raw sendto/recvfrom of the same datagrams.
// Receivers are raw sockets that are drained outside the timed work.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/memory/memory.h"
#include "network/byte_stream.h"
#include "network/data_blob.h"
#include "network/lan_client.h"
#include "network/lan_lobby.h"
#include "sockets/socket_settings.h"

using namespace torven;

namespace {

// Counts the owner as well, so the scene adds only three member sinks.
constexpr u32 lobby_members = 4;
constexpr u32 lobby_watchers = 16;
constexpr u32 transport_batch = 64;
constexpr u32 transport_payload = 100;

// A plain UDP socket playing one remote machine: it sends a join request or query, then just
// collects what the lobby sends back.
struct Sink {
    Sink() : socket(Socket::udp) {
        socket.set_blocking(false);
        // Port 0 lets the system pick a free port, which is known only after the bind. The next
        // line therefore reads it back and pairs it with the loopback address, since the bound
        // address 0 names no destination.
        socket.bind(NetworkAddress{0, 0});
        address = NetworkAddress{loopback_ip, socket.local_address().port};
    }
    ~Sink() { socket.close(); }
    void drain() {
        u8 buffer[1500];
        NetworkAddress from;
        // Ends on the first result of zero or less. This relies on the constructor having made the
        // socket non-blocking; otherwise the call would wait once the queue is empty.
        while (socket.receive_from(buffer, sizeof buffer, &from) > 0) {
        }
    }
    Socket socket;
    NetworkAddress address;
};

// NetworkAddress holds address and port in host byte order, while the socket calls want network
// order.
sockaddr_in native(const NetworkAddress& a) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<u16>(a.port));
    out.sin_addr.s_addr = htonl(a.ip);
    return out;
}

// An owner with three members and sixteen watchers, all raw sinks.
struct LobbyScene {
    // Members and watchers join by real datagrams over loopback, with an update after each one so
    // that the lobby takes it in. Nothing here checks that they were accepted; main compares the
    // counts before it measures.
    LobbyScene() : client(0, 0xA), lobby(client.lan_transport(), 0xA, 0, lobby_members) {
        const NetworkAddress at{loopback_ip, lobby.local_address().port};
        for (u32 i = 1; i < lobby_members; ++i) {
            members.push_back(std::make_unique<Sink>());
            // One byte of type, eight of member id and two of port make 11. The ids run from 0xB
            // to 0xD, following the owner's 0xA.
            u8 request[11];
            ByteWriter w(request, sizeof request);
            w.write_u8(LanLobby::join_request);
            w.write_u64(0xA + i);
            w.write_u16(static_cast<u16>(members.back()->address.port));
            members.back()->socket.send_to(request, sizeof request, at);
            lobby.update(0.0f);
        }
        for (u32 i = 0; i < lobby_watchers; ++i) {
            watchers.push_back(std::make_unique<Sink>());
            const u8 query = LanLobby::browser_query;
            watchers.back()->socket.send_to(&query, 1, at);
            lobby.update(0.0f);
        }
        raw = ::socket(AF_INET, SOCK_DGRAM, 0);
        // Throws away whatever the lobby sent during set-up, so that measuring starts with empty
        // sinks.
        drain();
    }
    ~LobbyScene() { ::close(raw); }

    // Pass a different i from the previous call, so that the game server and both values really
    // change. The text is the digits of i plus 48 letters: 49 characters for 7, 51 for 200. It
    // stays in a field because raw_sends takes its datagram size from it.
    void make_all_dirty(u32 i) {
        value = std::to_string(i) + std::string(48, 'v');
        lobby.set_game_server(i);
        lobby.set_data("state", value.c_str());
        lobby.set_own_member_data("team", value.c_str());
    }

    // The same datagram sizes to the same addresses as one update sends.
    void raw_sends() {
        u8 bytes[1200] = {};
        // With four members this is 11 + 72 = 83 bytes.
        const int list = static_cast<int>(11 + 18 * lobby_members);
        // Depends on the current value, so make_all_dirty must have run before. The member data
        // goes out one byte shorter (chunk - 1) because its key "team" has one letter less than
        // "state".
        const int chunk = static_cast<int>(blob_chunk_header + 7 + value.size());
        for (auto& m : members) {
            sockaddr_in to = native(m->address);
            ::sendto(raw, bytes, list, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            ::sendto(raw, bytes, chunk, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            ::sendto(raw, bytes, chunk - 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        // Watchers get only the lobby data, not the member list or member data. One call thus
        // makes 3 x 3 + 16 = 25 sends.
        for (auto& w : watchers) {
            sockaddr_in to = native(w->address);
            ::sendto(raw, bytes, chunk, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
    }

    void drain() {
        for (auto& m : members)
            m->drain();
        for (auto& w : watchers)
            w->drain();
    }

    // Must stay declared before the lobby, whose constructor takes this client's transport; the
    // lobby is then also destroyed first.
    LanClient client;
    LanLobby lobby;
    std::vector<std::unique_ptr<Sink>> members;
    std::vector<std::unique_ptr<Sink>> watchers;
    std::string value;
    int raw = -1;
};

// Two transports that know each other as peers 1 and 2, next to a pair of raw sockets that carry
// the same traffic for comparison.
struct TransportScene {
    TransportScene() : a(0), b(0) {
        a.add_peer(2, loopback_ip, b.port());
        b.add_peer(1, loopback_ip, a.port());
        // Never bound explicitly: the system gives it a port at its first sendto.
        raw_a = ::socket(AF_INET, SOCK_DGRAM, 0);
        raw_b = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        ::bind(raw_b, reinterpret_cast<sockaddr*>(&any), sizeof any);
        // getsockname overwrites the zeroed address with the port that the bind chose.
        socklen_t length = sizeof any;
        ::getsockname(raw_b, reinterpret_cast<sockaddr*>(&any), &length);
        raw_b_address = native(NetworkAddress{loopback_ip, ntohs(any.sin_port)});
    }
    ~TransportScene() {
        ::close(raw_a);
        ::close(raw_b);
    }

    // The whole batch is sent before anything is read, so b's socket buffer has to hold 64
    // datagrams. Returns the payload bytes received, 6,400 when none is dropped.
    u64 ours() {
        u8 payload[transport_payload] = {};
        u64 received = 0;
        for (u32 i = 0; i < transport_batch; ++i)
            a.send(2, payload, sizeof payload);
        const u8* data;
        u32 length;
        u64 peer;
        while (b.receive(&data, &length, &peer))
            received += length;
        return received;
    }

    u64 baseline() {
        u8 payload[transport_payload] = {};
        u8 buffer[max_transport_datagram];
        u64 received = 0;
        for (u32 i = 0; i < transport_batch; ++i)
            ::sendto(raw_a, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&raw_b_address),
                     sizeof raw_b_address);
        for (;;) {
            sockaddr_in from{};
            // recvfrom overwrites the length with the sender's address size, so it is set anew for
            // each call.
            socklen_t length = sizeof from;
            ssize_t got = ::recvfrom(raw_b, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                     &length);
            // With MSG_DONTWAIT an empty queue gives -1 instead of waiting, which ends the batch.
            if (got <= 0)
                break;
            received += static_cast<u64>(got);
        }
        return received;
    }

    LanTransport a;
    LanTransport b;
    int raw_a = -1;
    int raw_b = -1;
    sockaddr_in raw_b_address{};
};

// Benchmark functions receive only the state, so they reach the scenes through these pointers.
// They are valid only while main's inner block runs.
LobbyScene* g_lobby = nullptr;
TransportScene* g_transport = nullptr;

void lobby_update(benchmark::State& state) {
    u32 i = 0;
    for (auto _ : state) {
        g_lobby->make_all_dirty(++i);
        g_lobby->lobby.update(0.0f);
        // Drains after every 16th update, with the clock stopped, to keep the sinks' buffers from
        // filling up. By then each member sink has been sent about 48 datagrams.
        if ((i & 15) == 0) {
            state.PauseTiming();
            g_lobby->drain();
            state.ResumeTiming();
        }
    }
    g_lobby->drain();
}

void lobby_raw_sendto(benchmark::State& state) {
    u32 i = 0;
    // Gives value its length before the first send, even when a filter runs this benchmark alone.
    // The text stays the same afterwards, so all iterations send equal sizes.
    g_lobby->make_all_dirty(1);
    for (auto _ : state) {
        g_lobby->raw_sends();
        if ((++i & 15) == 0) {
            state.PauseTiming();
            g_lobby->drain();
            state.ResumeTiming();
        }
    }
    g_lobby->drain();
}

void transport_datagrams(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(g_transport->ours());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * transport_batch);
}

void transport_raw(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(g_transport->baseline());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * transport_batch);
}

// Best of several rounds of n calls, in seconds per call.
template <class F>
double best_seconds(int n, F&& f) {
    // Starts above any real time. Taking the minimum of the rounds drops those slowed by other
    // work on the machine.
    double best = 1e9;
    for (int round = 0; round < 7; ++round) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i)
            f(i);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / n;
        best = std::min(best, s);
    }
    return best;
}

// Only prints the verdict; a missed target does not change the exit code.
void print_goal(const char* what, double ratio, double target) {
    std::printf("goal: %s ratio %.2f target <= %.2f %s\n", what, ratio, target, ratio <= target ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    set_loopback_guard(true);
    set_broadcast_address(0x7FFFFFFFu);
    memory_init();
    {
        // Both scenes live in this inner block so that they are destroyed before memory_shutdown.
        LobbyScene lobby;
        TransportScene transport;
        g_lobby = &lobby;
        g_transport = &transport;
        // The raw baseline assumes exactly these receivers, so a lost join or query would make the
        // comparison meaningless.
        if (lobby.lobby.num_members() != lobby_members || lobby.lobby.num_watchers() != lobby_watchers) {
            std::fprintf(stderr, "lobby set-up failed: %u members, %u watchers\n", lobby.lobby.num_members(),
                         lobby.lobby.num_watchers());
            return 1;
        }
        benchmark::RegisterBenchmark("lobby_update/4_members_16_watchers/ours", lobby_update);
        benchmark::RegisterBenchmark("lobby_update/4_members_16_watchers/raw_sendto", lobby_raw_sendto);
        benchmark::RegisterBenchmark("transport/64_datagrams/ours", transport_datagrams);
        benchmark::RegisterBenchmark("transport/64_datagrams/raw_sendto_recvfrom", transport_raw);
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv))
            return 1;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();

        // The goal lines, measured side by side; no target is set for these,
        // so the bound printed is our own informational one.
        const int n = 200;
        const double ours_lobby = best_seconds(n, [&](int i) {
            lobby.make_all_dirty(static_cast<u32>(i) + 7);
            lobby.lobby.update(0.0f);
            // Here the drain falls inside the timed calls, but at the same rate on both sides. A
            // round's last 8 of 200 calls stay queued until the next round's 16th call.
            if ((i & 15) == 15)
                lobby.drain();
        });
        // Runs after the lobby measurement and reuses the value its last call left: i = 199 gives
        // "206" plus 48 letters, 51 characters.
        const double raw_lobby = best_seconds(n, [&](int i) {
            lobby.raw_sends();
            if ((i & 15) == 15)
                lobby.drain();
        });
        print_goal("lobby update (4 members, 16 watchers, all dirty) time vs raw sendto of the same datagrams",
                   ours_lobby / raw_lobby, 1.50);
        const double ours_transport = best_seconds(n, [&](int) { transport.ours(); });
        const double raw_transport = best_seconds(n, [&](int) { transport.baseline(); });
        // Both sides move 64 datagrams per call, so the ratio per call equals the ratio per
        // datagram.
        print_goal("transport time per datagram vs raw sendto/recvfrom", ours_transport / raw_transport, 1.50);
        g_lobby = nullptr;
        g_transport = nullptr;
    }
    memory_shutdown();
    return 0;
}
