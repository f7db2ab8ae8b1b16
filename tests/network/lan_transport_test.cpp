#include "network/lan_transport.h"
#include "network_test_support.h"

namespace torven {
namespace {

double g_now = 0.0;
double fake_clock() { return g_now; }

struct RawPeer {
    RawPeer() : socket(Socket::udp) {
        socket.set_blocking(false);
        socket.bind(NetworkAddress{0, 0});
        port = socket.local_address().port;
    }
    ~RawPeer() { socket.close(); }
    void send(const LanTransport& to, u8 byte) { socket.send_to(&byte, 1, NetworkAddress{loopback_ip, to.port()}); }
    Socket socket;
    u32 port;
};

struct Received {
    bool ok = false;
    u64 peer = 0;
    u8 first = 0;
};

Received receive(LanTransport& t) {
    Received r;
    const u8* data = nullptr;
    u32 length = 0;
    r.ok = t.receive(&data, &length, &r.peer);
    if (r.ok)
        r.first = data[0];
    return r;
}

TEST(LanTransport, PortZeroStoresTheChosenPort) {
    LanTransport t(0);
    EXPECT_NE(t.port(), 0u);
    EXPECT_EQ(t.socket().local_address().port, t.port());
}

TEST(LanTransport, AddPeerReplacesTheAddressOfAKnownId) {
    LanTransport t(0);
    RawPeer a, b;
    t.add_peer(7, loopback_ip, a.port);
    t.add_peer(7, loopback_ip, b.port);
    EXPECT_EQ(t.num_peers(), 1u);
    EXPECT_TRUE(t.has_peer(7));
    EXPECT_FALSE(t.has_peer(8));
    EXPECT_FALSE(t.send(8, "x", 1));
    ASSERT_TRUE(t.send(7, "x", 1));
    u8 byte = 0;
    NetworkAddress from;
    int got = -1;
    test::pump_until([&] { got = b.socket.receive_from(&byte, 1, &from); }, [&] { return got == 1; });
    EXPECT_EQ(got, 1);
    EXPECT_EQ(a.socket.receive_from(&byte, 1, &from), -1);
}

TEST(LanTransport, TwoPeersAtOneAddressReportTheFirst) {
    LanTransport t(0);
    RawPeer a;
    t.add_peer(1, loopback_ip, a.port);
    t.add_peer(2, loopback_ip, a.port);
    a.send(t, 5);
    Received r;
    test::pump_until([&] { r = receive(t); }, [&] { return r.ok; });
    EXPECT_EQ(r.peer, 1u);
    EXPECT_EQ(r.first, 5);
}

TEST(LanTransport, NothingWaitingLeavesTheOutputsUnchanged) {
    LanTransport t(0);
    const u8* data = reinterpret_cast<const u8*>(&t);
    u32 length = 99;
    u64 peer = 42;
    EXPECT_FALSE(t.receive(&data, &length, &peer));
    EXPECT_EQ(data, reinterpret_cast<const u8*>(&t));
    EXPECT_EQ(length, 99u);
    EXPECT_EQ(peer, 42u);
}

TEST(LanTransport, UnregisteredSenderIsDeliveredOnceRegistered) {
    set_network_clock(fake_clock);
    g_now = 100.0;
    LanTransport t(0);
    RawPeer stranger;
    stranger.send(t, 1);
    Received r;
    test::pump_until([&] { r = receive(t); }, [&] { return t.holding(); });
    ASSERT_TRUE(t.holding());
    EXPECT_FALSE(receive(t).ok);
    g_now += 1.0;
    t.add_peer(99, loopback_ip, stranger.port);
    r = receive(t);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.peer, 99u);
    EXPECT_EQ(r.first, 1);
    set_network_clock(nullptr);
}

TEST(LanTransport, AHeldDatagramExpiresAndReadingGoesOn) {
    set_network_clock(fake_clock);
    g_now = 100.0;
    LanTransport t(0);
    RawPeer stranger, friend_peer;
    t.add_peer(5, loopback_ip, friend_peer.port);
    stranger.send(t, 1);
    test::pump_until([&] { receive(t); }, [&] { return t.holding(); });
    ASSERT_TRUE(t.holding());
    friend_peer.send(t, 2);
    EXPECT_FALSE(receive(t).ok);  // the friend waits behind the stranger
    g_now += LanTransport::default_hold_seconds;
    Received r;
    test::pump_until([&] { r = receive(t); }, [&] { return r.ok; });
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.peer, 5u);
    EXPECT_EQ(r.first, 2);
    EXPECT_FALSE(t.holding());
    set_network_clock(nullptr);
}

}  // namespace
}  // namespace torven
