/*
 * Checks datagram sockets bound on loopback: empty and oversize receives, a port bound twice, the
 * guard on destinations, broadcast, and delivery under loss and delay. Where a plain socket
 * expects a datagram, the case polls through pump_until. The last two cases build a
 * ScopedMemoryNetwork ahead of their sockets, so it is also destroyed after them, and there time
 * moves by advance instead of by waiting.
 */
#include <algorithm>
#include <vector>

#include "network_test_support.h"
#include "sockets/socket.h"

namespace torven {
namespace {

struct BoundSocket {
    BoundSocket() : socket(Socket::udp) {
        socket.set_blocking(false);
        // Port 0 asks for a free port, so several of these can be open at once.
        bound = socket.bind(NetworkAddress{0, 0});
        // The port is known once bind has run. The loopback address stands in for the any address,
        // which is no destination to send to.
        address = NetworkAddress{loopback_ip, socket.local_address().port};
    }
    ~BoundSocket() { socket.close(); }
    Socket socket;
    bool bound;
    NetworkAddress address;
};

TEST(Socket, NothingWaitingLeavesTheSenderUnchanged) {
    BoundSocket s;
    ASSERT_TRUE(s.bound);
    NetworkAddress from{1, 2};
    u8 buffer[16];
    EXPECT_EQ(s.socket.receive_from(buffer, sizeof buffer, &from), -1);
    EXPECT_EQ(from, (NetworkAddress{1, 2}));
}

TEST(Socket, OversizeDatagramIsDroppedWhole) {
    BoundSocket a, b;
    std::vector<u8> big(1300, 7), small(3, 9);
    ASSERT_EQ(a.socket.send_to(big.data(), static_cast<int>(big.size()), b.address), 1300);
    ASSERT_EQ(a.socket.send_to(small.data(), 3, b.address), 3);
    // 100 bytes shorter than the first datagram: a receive that truncated would return 1200 and
    // fail the check in the loop.
    u8 buffer[1200] = {};
    NetworkAddress from;
    int got = -1;
    // The oversize datagram only ever reads as -1; the small one behind it arrives.
    test::pump_until([&] {
        got = b.socket.receive_from(buffer, sizeof buffer, &from);
        EXPECT_TRUE(got == -1 || got == 3) << got;
    }, [&] { return got == 3; });
    EXPECT_EQ(got, 3);
    EXPECT_EQ(from, a.address);
    EXPECT_EQ(buffer[0], 9);
}

TEST(Socket, SecondBindOfAPortFails) {
    BoundSocket a;
    Socket b(Socket::udp);
    EXPECT_FALSE(b.bind(NetworkAddress{0, a.address.port}));
    b.close();
}

TEST(Socket, GuardRefusesDestinationsOutsideLoopback) {
    BoundSocket a;
    a.socket.set_broadcast(true);
    const u8 byte = 4;
    const u32 before = loopback_guard_refusals();
    for (u32 ip : {0xFFFFFFFFu, 0x0A000001u, 0xC0A80001u, 0x80000001u})
        EXPECT_EQ(a.socket.send_to(&byte, 1, NetworkAddress{ip, 9}), -1);
    EXPECT_EQ(loopback_guard_refusals(), before + 4);
    EXPECT_EQ(a.socket.send_to(&byte, 1, NetworkAddress{test::loopback_broadcast, 9}), 1);
}

TEST(Socket, LoopbackBroadcastReachesASocketBoundToAny) {
    BoundSocket listener, sender;
    sender.socket.set_broadcast(true);
    const u8 byte = 4;
    ASSERT_EQ(sender.socket.send_to(&byte, 1, NetworkAddress{test::loopback_broadcast, listener.address.port}), 1);
    u8 buffer[8];
    NetworkAddress from;
    int got = -1;
    test::pump_until([&] { got = listener.socket.receive_from(buffer, sizeof buffer, &from); }, [&] { return got == 1; });
    EXPECT_EQ(got, 1);
}

TEST(MemoryNetwork, DeliversOnVirtualTimeWithTheConditions) {
    test::ScopedMemoryNetwork scoped(42);
    MemoryNetwork& net = scoped.network;
    net.set_conditions({.loss = 0.2, .duplication = 0.2, .latency = 0.01, .jitter = 0.05});
    BoundSocket a, b;
    for (u32 i = 0; i < 1000; ++i)
        a.socket.send_to(&i, 4, b.address);
    u32 value = 0;
    NetworkAddress from;
    EXPECT_EQ(b.socket.receive_from(&value, 4, &from), -1);  // nothing is due before the latency
    net.advance(1.0);
    std::vector<u32> got;
    while (b.socket.receive_from(&value, 4, &from) == 4)
        got.push_back(value);
    u32 reordered = 0, duplicated = 0;
    std::vector<int> seen(1000, 0);
    for (size_t i = 0; i < got.size(); ++i) {
        // Counts each step down between neighbours: 0, 2, 1, 3 gives one. Equal neighbours are
        // duplicates and don't count.
        if (i && got[i] < got[i - 1])
            ++reordered;
        if (++seen[got[i]] == 2)
            ++duplicated;
    }
    EXPECT_GT(reordered, 50u);
    EXPECT_GT(duplicated, 50u);
    // About 1000 x 0.8 x 1.2 = 960 arrivals are expected, well inside both bounds.
    EXPECT_GT(got.size(), 800u);
    EXPECT_LT(got.size(), 1100u);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0) > 100, true);  // some were lost
}

TEST(MemoryNetwork, SecondBindFailsAndStraysGoNowhere) {
    test::ScopedMemoryNetwork scoped;
    BoundSocket a;
    Socket b(Socket::udp);
    EXPECT_FALSE(b.bind(NetworkAddress{0, a.address.port}));
    const u8 byte = 1;
    // The failed bind leaves b able to send. A result of 1 means the byte was accepted, not that
    // someone received it.
    EXPECT_EQ(b.send_to(&byte, 1, NetworkAddress{loopback_ip, 9}), 1);
    EXPECT_EQ(b.send_to(&byte, 1, NetworkAddress{0x0A000001u, a.address.port}), -1);
    EXPECT_EQ(scoped.network.queued(), 0u);
    b.close();
}

}  // namespace
}  // namespace torven
