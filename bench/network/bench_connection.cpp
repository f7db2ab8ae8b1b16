// The reliable connection on the in-memory peer network (virtual time, so
// only processing is timed):
// - a host sends 1,000 reliable 32-byte payloads to each of 8 peers over links
//   that lose 10% of the datagrams, until every peer has all of them in order;
// - the baseline sends the same payloads unreliably over clean links.
// The host's connection allocates from a counting parent: the allocations it
// makes while the payloads flow are counted per packet sent.
// Measured for the record: the reliable rate one channel holds for 60 s at 5%
// and 10% loss before its fixed 8 KiB journal or store overflows and breaks it.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine_bench_main.h"
#include "goal_lines.h"
#include "network/byte_stream.h"
#include "network/connection.h"
#include "network/support/peer_network.h"
#include "support/counting_allocator.h"

using namespace torven;

namespace {

constexpr u32 peer_count = 8;
constexpr u32 payloads = 1000;
constexpr u32 payload_size = 32;
// One payload per peer per 10 ms frame: with 10% loss a lost packet takes a
// few resend rounds of 0.2 s, and the 8 KiB journal and store must hold what
// is sent meanwhile; four per frame overflow them now and then (which breaks
// the channel, as designed).
constexpr u32 per_frame = 1;
constexpr float frame = 0.01f;
constexpr u64 host_id = 100;

struct Receiver {
    Connection* connection = nullptr;
    u32 size = payload_size;  // of every payload
    u32 next = 0;
    bool in_order = true;

    static void on_deliver(const void* bound, u64 peer, u32, const u8* data, u32 length, f32) {
        Receiver* r = Callback::bound_object<Receiver>(bound);
        ByteReader reader(data, length);
        while (reader.remaining() >= 1 && !reader.overflow()) {
            u8 id = 0;
            reader.read_u8(id);
            if (id >= control_first) {
                r->connection->handle_control(peer, id, reader);
                continue;
            }
            u32 index = 0;
            reader.read_u32(index);
            u8 rest[max_connection_payload];
            reader.read_bytes(rest, r->size - 5);
            if (reader.overflow())
                return;
            r->in_order = r->in_order && index == r->next;
            ++r->next;
        }
    }
};

struct Run {
    u64 packets = 0;
    u64 allocations = 0;
    double virtual_seconds = 0;
    bool complete = false;
};

void host_deliver(const void* bound, u64 peer, u32, const u8* data, u32 length, f32) {
    IConnection* c = Callback::bound_object<IConnection>(bound);
    ByteReader reader(data, length);
    while (reader.remaining() && !reader.overflow()) {
        u8 id = 0;
        reader.read_u8(id);
        if (id < control_first)
            return;
        c->handle_control(peer, id, reader);
    }
}

Run deliver_all(bool reliable, double loss) {
    test::PeerNetwork net(9);
    test::LinkConditions link;
    link.loss = loss;
    link.min_delay = 0.01;
    link.max_delay = 0.03;
    net.set_link(link);
    test::CountingAllocator counting("bench_connection_parent");
    Connection* host = Connection::create(&net.add_endpoint(host_id), counting);
    std::vector<Receiver> receivers(peer_count);
    for (u32 i = 0; i < peer_count; ++i) {
        net.connect(host_id, i + 1);
        receivers[i].connection = Connection::create(&net.add_endpoint(i + 1));
    }
    u8 payload[payload_size] = {};
    u32 queued = 0;
    const Callback host_callback = Callback::bind(&host_deliver, static_cast<IConnection*>(host));
    Run run;
    // Channels exist from the first send; only what follows is counted.
    host->send(1, false, nullptr, 0);
    for (u32 i = 0; i < peer_count; ++i)
        host->send(i + 1, false, nullptr, 0);
    const size_t allocations_before = counting.allocations;
    const u64 sent_before = net.datagrams_sent();
    for (int f = 0; f < 100000; ++f) {
        for (u32 k = 0; k < per_frame && queued < payloads; ++k, ++queued) {
            std::memcpy(payload, &queued, 4);
            for (u32 i = 0; i < peer_count; ++i) {
                u8 message[payload_size];
                message[0] = 1;
                std::memcpy(message + 1, &queued, 4);
                std::memcpy(message + 5, payload + 4, payload_size - 5);
                host->send(i + 1, reliable, message, payload_size);
            }
        }
        host->update_timers(frame);
        host->receive(host_callback);
        host->flush();
        bool all = queued == payloads;
        for (Receiver& r : receivers) {
            r.connection->update_timers(frame);
            r.connection->receive(Callback::bind(&Receiver::on_deliver, &r));
            r.connection->flush();
            all = all && r.next >= payloads;
        }
        net.advance(frame);
        run.virtual_seconds += frame;
        if (all) {
            run.complete = true;
            break;
        }
    }
    for (Receiver& r : receivers)
        run.complete = run.complete && r.in_order;
    run.packets = net.datagrams_sent() - sent_before;
    run.allocations = counting.allocations - allocations_before;
    for (Receiver& r : receivers)
        Connection::destroy(r.connection);
    Connection::destroy(host);
    return run;
}

// One sender queues one reliable payload of size bytes every 1/60 s frame to
// one receiver for 60 s of virtual time, over links that lose loss of the
// datagrams each way and delay them 10 to 30 ms: true when the channel held
// (never broke, its 8 KiB journal and store sufficed) and every payload
// arrived in order.
bool rate_holds(double loss, u32 size, u64 seed) {
    test::PeerNetwork net(seed);
    test::LinkConditions link;
    link.loss = loss;
    link.min_delay = 0.01;
    link.max_delay = 0.03;
    net.set_link(link);
    net.connect(host_id, 1);
    Connection* host = Connection::create(&net.add_endpoint(host_id));
    Receiver receiver;
    receiver.connection = Connection::create(net.endpoint(1));
    receiver.size = size;
    const Callback host_callback = Callback::bind(&host_deliver, static_cast<IConnection*>(host));
    const float dt = 1.0f / 60;
    const u32 frames = 60 * 60;
    std::vector<u8> message(size, 0);
    message[0] = 1;
    bool held = true;
    for (u32 f = 0; f < frames && held; ++f) {
        std::memcpy(message.data() + 1, &f, 4);
        held = host->send(1, true, message.data(), size) != connection_send_failed;
        host->update_timers(dt);
        host->receive(host_callback);
        host->flush();
        receiver.connection->update_timers(dt);
        receiver.connection->receive(Callback::bind(&Receiver::on_deliver, &receiver));
        receiver.connection->flush();
        net.advance(dt);
        held = held && !host->is_broken(1) && !receiver.connection->is_broken(host_id);
    }
    held = held && receiver.in_order && receiver.next + 60 >= frames;
    Connection::destroy(receiver.connection);
    Connection::destroy(host);
    return held;
}

// The largest payload per frame that holds for every one of five seeds, in
// bytes per second.
double held_reliable_rate(double loss) {
    u32 low = 5, high = max_connection_payload;
    auto holds_for_all = [&](u32 size) {
        for (u64 seed = 1; seed <= 5; ++seed)
            if (!rate_holds(loss, size, seed))
                return false;
        return true;
    };
    if (!holds_for_all(low))
        return 0;
    while (high - low > 1) {
        const u32 middle = (low + high) / 2;
        (holds_for_all(middle) ? low : high) = middle;
    }
    return low * 60.0;
}

Run last_reliable;
Run last_unreliable;

void BM_ReliableAtTenPercentLoss(benchmark::State& state) {
    for (auto _ : state)
        last_reliable = deliver_all(true, 0.10);
    if (!last_reliable.complete)
        state.SkipWithError("not every payload arrived in order");
    state.counters["packets"] = static_cast<double>(last_reliable.packets);
    state.counters["virtual_s"] = last_reliable.virtual_seconds;
}
BENCHMARK(BM_ReliableAtTenPercentLoss)->Unit(benchmark::kMillisecond);

void BM_UnreliableWithoutLoss(benchmark::State& state) {
    for (auto _ : state)
        last_unreliable = deliver_all(false, 0.0);
    if (!last_unreliable.complete)
        state.SkipWithError("not every payload arrived");
    state.counters["packets"] = static_cast<double>(last_unreliable.packets);
    state.counters["virtual_s"] = last_unreliable.virtual_seconds;
}
BENCHMARK(BM_UnreliableWithoutLoss)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    bench::KeepingReporter reporter;
    torven::memory_init();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double reliable = reporter.median_cpu("BM_ReliableAtTenPercentLoss");
    double unreliable = reporter.median_cpu("BM_UnreliableWithoutLoss");
    bench::print_goal("connection: 8 peers x 1,000 reliable payloads at 10% loss vs unreliable without loss (time)",
                      unreliable > 0 && last_reliable.complete ? reliable / unreliable : -1, 3.0);
    double per_packet = last_reliable.packets ? static_cast<double>(last_reliable.allocations) / last_reliable.packets : -1;
    bench::print_goal("connection: allocations per packet while payloads flow (reliable at 10% loss)", per_packet, 0.0);
    for (double loss : {0.05, 0.10})
        bench::print_measurement("connection: reliable bytes per second one channel holds for 60 s at " +
                                     std::to_string(static_cast<int>(loss * 100)) +
                                     "% loss each way (60 sends/s, 10-30 ms delay, 5 seeds)",
                                 held_reliable_rate(loss));
    benchmark::Shutdown();
    torven::memory_shutdown();
    return 0;
}
