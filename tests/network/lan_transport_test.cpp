/*
 * Checks how LanTransport ties peer ids to addresses and what it does with datagrams from senders
 * it does not know. Such a datagram is held: it is delivered if its sender is registered in time,
 * and dropped when its time is up or newer ones crowd it out. The first tests use real loopback
 * sockets and poll until a datagram arrives. The later ones put Connection on top, on a memory
 * network whose clock they advance themselves, and number the messages to show order, loss and
 * delay.
 */
#include <string>
#include <vector>

#include "network/connection.h"
#include "network/lan_transport.h"
#include "network/peer_channel.h"
#include "network_test_support.h"

namespace torven {
namespace {

// Time as the transport sees it while fake_clock is set. Tests move it by hand to age held
// datagrams, and end with set_network_clock(nullptr) so that later tests do not run on a clock
// that stands still.
double g_now = 0.0;
double fake_clock() { return g_now; }

// A bare UDP socket that sends one-byte datagrams to a transport without being registered there.
// Binding to port 0 lets the system pick a free port, and non-blocking reads return at once when
// nothing is waiting.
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
    // The datagram went to b alone: the second add_peer() replaced the address of id 7 and did not
    // add another one to it.
    EXPECT_EQ(a.socket.receive_from(&byte, 1, &from), -1);
}

// An address belongs to the id registered there last: peers that take in
// turn a port that others left are each told apart from those before them.
TEST(LanTransport, ANewPeerAtAnAddressAnOldOneUsedReplacesIt) {
    LanTransport t(0);
    RawPeer a, b;
    // Peer 9 sits at another address throughout, so the count stays at 2: peer 9 and whichever id
    // took a's port last.
    t.add_peer(9, loopback_ip, b.port);
    for (u64 id = 1; id <= 3; ++id) {
        SCOPED_TRACE(id);
        t.add_peer(id, loopback_ip, a.port);
        EXPECT_EQ(t.num_peers(), 2u);
        EXPECT_TRUE(t.has_peer(id));
        EXPECT_TRUE(t.has_peer(9)) << "a peer at another address stays";
        for (u64 old = 1; old < id; ++old) {
            EXPECT_FALSE(t.has_peer(old));
            EXPECT_FALSE(t.send(old, "x", 1));
        }
        a.send(t, static_cast<u8>(id));
        Received r;
        test::pump_until([&] { r = receive(t); }, [&] { return r.ok; });
        EXPECT_EQ(r.peer, id);
        EXPECT_EQ(r.first, id);
    }
    // The same id again, at the same address, changes nothing.
    t.add_peer(3, loopback_ip, a.port);
    EXPECT_EQ(t.num_peers(), 2u);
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
    test::pump_until([&] { r = receive(t); }, [&] { return t.num_held() > 0; });
    ASSERT_EQ(t.num_held(), 1u);
    EXPECT_FALSE(receive(t).ok);
    // Still within the hold time, so registering the sender now delivers the datagram already
    // held; the stranger sends nothing more.
    g_now += 1.0;
    t.add_peer(99, loopback_ip, stranger.port);
    r = receive(t);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.peer, 99u);
    EXPECT_EQ(r.first, 1);
    set_network_clock(nullptr);
}

TEST(LanTransport, ReadingGoesOnPastAHeldDatagramWhichExpires) {
    set_network_clock(fake_clock);
    g_now = 100.0;
    LanTransport t(0);
    RawPeer stranger, friend_peer;
    t.add_peer(5, loopback_ip, friend_peer.port);
    stranger.send(t, 1);
    test::pump_until([&] { receive(t); }, [&] { return t.num_held() > 0; });
    ASSERT_EQ(t.num_held(), 1u);
    friend_peer.send(t, 2);
    Received r;
    test::pump_until([&] { r = receive(t); }, [&] { return r.ok; });
    EXPECT_TRUE(r.ok) << "the friend does not wait behind the stranger";
    EXPECT_EQ(r.peer, 5u);
    EXPECT_EQ(r.first, 2);
    EXPECT_EQ(t.num_held(), 1u);
    // Exactly the hold time, which already counts as expired. The drop happens inside receive(),
    // so num_held() is read after that call, and registering the stranger later must not bring the
    // datagram back.
    g_now += LanTransport::default_hold_seconds;
    EXPECT_FALSE(receive(t).ok);
    EXPECT_EQ(t.num_held(), 0u) << "the stranger's time is up";
    t.add_peer(6, loopback_ip, stranger.port);
    EXPECT_FALSE(receive(t).ok) << "and it is gone";
    set_network_clock(nullptr);
}

TEST(LanTransport, AtMostMaxHeldAreHeldAndTheNewestStay) {
    set_network_clock(fake_clock);
    g_now = 100.0;
    LanTransport t(0);
    RawPeer stranger;
    const u32 sent = LanTransport::max_held + 4;
    for (u32 i = 0; i < sent; ++i)
        stranger.send(t, static_cast<u8>(i));
    test::pump_until([&] { receive(t); }, [&] { return t.num_held() == LanTransport::max_held; });
    // The limit is reached with up to four datagrams still unread. These extra calls take them in,
    // each pushing out the oldest, so that numbers 4 and up remain.
    for (int i = 0; i < 20; ++i)
        receive(t);
    ASSERT_EQ(t.num_held(), LanTransport::max_held);
    t.add_peer(9, loopback_ip, stranger.port);
    for (u32 i = sent - LanTransport::max_held; i < sent; ++i) {
        const Received r = receive(t);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.first, i) << "in order of arrival";
    }
    EXPECT_FALSE(receive(t).ok);
    set_network_clock(nullptr);
}

// Two connected transports on the memory network, each with its
// connection, sending one numbered reliable message every frame.
class StrayDatagrams : public ::testing::TestWithParam<u32> {
public:
    struct Side {
        explicit Side(u64 id) : id(id), transport(0) {}
        // The destructor body runs before the members are destroyed, so the connection goes while
        // its transport still exists.
        ~Side() { Connection::destroy(connection); }
        u64 id;
        LanTransport transport;
        Connection* connection = nullptr;
        u32 next_to_send = 0;
        u32 next_expected = 0;
        // Indexed by message number: entry n is when message n was sent, which the other side
        // needs for its delay.
        std::vector<double> sent_at;
        double worst_delay = 0;
        bool in_order = true;
    };

    // Parses a payload as the network manager does: control messages go
    // back to the connection, every other message is {1, u32 number, pad}.
    static void deliver(const void* bound, u64 peer, u32, const u8* data, u32 length, f32) {
        Side& to = *Callback::bound_object<Side>(bound);
        ByteReader r(data, length);
        while (r.remaining() > 0 && !r.overflow()) {
            u8 id = 0;
            r.read_u8(id);
            // Ids from control_first up belong to the connection. The reader is passed on just
            // past the id, and handle_control() has to consume the rest for the loop to find the
            // next message.
            if (id >= control_first) {
                to.connection->handle_control(peer, id, r);
                continue;
            }
            u8 message[message_size - 1] = {};
            r.read_bytes(message, sizeof message);
            u32 number;
            std::memcpy(&number, message, 4);
            to.in_order = to.in_order && id == 1 && !r.overflow() && number == to.next_expected;
            to.next_expected = number + 1;
        }
    }

    static constexpr u32 message_size = 40;
};

TEST_P(StrayDatagrams, RegisteredPeersKeepFlowingWhileStraysWaitAndExpire) {
    test::ScopedMemoryNetwork scoped(5);
    MemoryNetwork& net = scoped.network;
    Side a(1), b(2);
    a.transport.add_peer(2, loopback_ip, b.transport.port());
    b.transport.add_peer(1, loopback_ip, a.transport.port());
    a.connection = Connection::create(&a.transport);
    b.connection = Connection::create(&b.transport);
    Side* sides[2] = {&a, &b};

    const u32 strays = GetParam();
    for (u32 i = 0; i < strays; ++i) {
        const u8 byte = static_cast<u8>(i);
        // Strays go to the two sides in turn, so 35 of them make 18 for a and 17 for b. Their 50
        // sender ports are registered with neither.
        Side& to = *sides[i % 2];
        net.inject(NetworkAddress{loopback_ip, 40000 + i % 50}, NetworkAddress{loopback_ip, to.transport.port()},
                   &byte, 1);
    }
    const double dt = 1.0 / 60;
    for (int frame = 0; frame < 20 * 60; ++frame) {
        net.advance(dt);
        for (int s = 0; s < 2; ++s) {
            Side& me = *sides[s];
            Side& other = *sides[1 - s];
            u8 message[message_size] = {1};
            std::memcpy(message + 1, &me.next_to_send, 4);
            ASSERT_NE(me.connection->send(other.id, true, message, message_size), connection_send_failed)
                << "side " << me.id << ", frame " << frame;
            me.sent_at.push_back(net.now());
            ++me.next_to_send;
            me.connection->update_timers(static_cast<f32>(dt));
            // deliver() raises next_expected during receive(), so the numbers from the old value
            // up to the new one arrived in this frame. Each one's delay is the time now less its
            // sending time.
            const u32 before = me.next_expected;
            me.connection->receive(Callback::bind(&StrayDatagrams::deliver, &me));
            for (u32 n = before; n < me.next_expected; ++n)
                me.worst_delay = std::max(me.worst_delay, net.now() - other.sent_at[n]);
            me.connection->flush();
            EXPECT_LE(me.transport.num_held(), LanTransport::max_held);
        }
    }
    // One last read without advancing the clock or sending messages. It takes in what the final
    // flushes left waiting, so that the network's queue can be expected empty below.
    for (Side* side : sides) {
        side->connection->update_timers(0);
        side->connection->receive(Callback::bind(&StrayDatagrams::deliver, side));
    }
    for (Side* side : sides) {
        SCOPED_TRACE("side " + std::to_string(side->id));
        EXPECT_FALSE(side->connection->is_broken(3 - side->id));
        EXPECT_TRUE(side->in_order);
        // 1200 messages were sent at 60 a second; those from the last second may still be on their
        // way, so 1140 are enough.
        EXPECT_GE(side->next_expected + 60, 20u * 60) << "every message but the last second's arrived";
        EXPECT_LT(side->worst_delay, 0.5) << "stray datagrams never held a registered peer's back";
        EXPECT_EQ(side->transport.num_held(), 0u) << "every stray expired";
    }
    EXPECT_EQ(net.queued(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Counts, StrayDatagrams, ::testing::Values(0u, 1u, 3u, 35u, 1000u));

// Players take one port in turn, each with a new id and a new connection, and
// send numbered reliable messages to a host: each one's messages reach the
// host's connection under its own id, all of them, in order.
TEST(LanTransport, PlayersInTurnOnOnePortEachReachTheHostUnderTheirOwnId) {
    test::ScopedMemoryNetwork scoped(3);
    MemoryNetwork& net = scoped.network;
    constexpr u64 host_id = 0x40;
    LanTransport host(0);
    Connection* host_connection = Connection::create(&host);
    struct Got {
        u64 peer;
        u32 number;
    };
    std::vector<Got> got;
    auto deliver = [](const void* bound, u64 peer, u32, const u8* data, u32 length, f32) {
        std::vector<Got>& out = *Callback::bound_object<std::vector<Got>>(bound);
        // One payload may carry several messages of 5 bytes each: the id 1 and a four-byte number.
        // The loop ends at the first other id, so what follows from there is not recorded.
        for (u32 at = 0; at + 5 <= length && data[at] == 1; at += 5) {
            u32 number = 0;
            std::memcpy(&number, data + at + 1, 4);
            out.push_back({peer, number});
        }
    };
    const Callback on_host = Callback::bind(+deliver, &got);
    u32 port = 0;
    constexpr u32 messages = 40;
    for (u64 player = 1; player <= 3; ++player) {
        SCOPED_TRACE(player);
        // The first player passes 0 and gets a free port; the later ones ask for that same port.
        // This works because each transport is destroyed at the end of its turn.
        LanTransport transport(port);
        port = transport.port();
        transport.add_peer(host_id, loopback_ip, host.port());
        host.add_peer(player, loopback_ip, port);
        Connection* connection = Connection::create(&transport);
        got.clear();
        // 300 frames of 0.01 s make 3 s. Messages go out in the first 40 frames, and the rest
        // leave time for delivery.
        for (u32 frame = 0; frame < 300; ++frame) {
            if (frame < messages) {
                u8 message[5] = {1};
                std::memcpy(message + 1, &frame, 4);
                connection->send(host_id, true, message, 5);
            }
            net.advance(0.01);
            for (Connection* c : {connection, host_connection}) {
                c->update_timers(0.01f);
                // Both connections report to the same list. The host sends no numbered messages,
                // so each entry should carry the player's id.
                c->receive(on_host);
                c->flush();
            }
        }
        ASSERT_EQ(got.size(), messages);
        for (u32 n = 0; n < messages; ++n) {
            EXPECT_EQ(got[n].peer, player);
            EXPECT_EQ(got[n].number, n);
        }
        // Destroyed before the transport it was created on, which goes out of scope just after and
        // leaves the port to the next player.
        Connection::destroy(connection);
    }
    Connection::destroy(host_connection);
}

}  // namespace
}  // namespace torven
