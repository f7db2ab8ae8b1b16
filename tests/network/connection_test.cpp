#include <algorithm>
#include <cstring>
#include <functional>

#include "connection_fixture.h"
#include "network/lan_transport.h"

namespace torven::test {
namespace {

constexpr u64 a_id = 0xA1;
constexpr u64 b_id = 0xB2;
constexpr float frame = 0.01f;

struct Pair {
    explicit Pair(u64 seed = 1) : net(seed) {
        net.connect(a_id, b_id);
        a = std::make_unique<Node>(net, a_id);
        b = std::make_unique<Node>(net, b_id);
    }
    void step(float dt = frame) {
        a->step(dt);
        b->step(dt);
        net.advance(dt);
    }
    PeerNetwork net;
    std::unique_ptr<Node> a;
    std::unique_ptr<Node> b;
};

std::vector<u32> indices(const std::vector<Node::Got>& got) {
    std::vector<u32> out;
    for (const Node::Got& g : got)
        out.push_back(g.index);
    return out;
}

std::vector<u32> count_up(u32 n) {
    std::vector<u32> out(n);
    for (u32 i = 0; i < n; ++i)
        out[i] = i;
    return out;
}

struct LinkCase {
    const char* name;
    LinkConditions link;
    u64 seed;
};

class ReliableDelivery : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ReliableDelivery, ArrivesExactlyOnceAndInOrderBothWays) {
    const LinkCase& c = GetParam();
    Pair p(c.seed);
    p.net.set_link(c.link);
    constexpr u32 total = 600;
    u32 queued = 0;
    for (int frame_index = 0; frame_index < 20000; ++frame_index) {
        for (int k = 0; k < 3 && queued < total; ++k, ++queued) {
            p.a->send(b_id, true, queued);
            p.b->send(a_id, true, queued);
            p.a->send(b_id, false, 100000 + queued);
        }
        p.step();
        if (p.b->reliable.size() >= total && p.a->reliable.size() >= total)
            break;
    }
    EXPECT_EQ(indices(p.b->reliable), count_up(total));
    EXPECT_EQ(indices(p.a->reliable), count_up(total));
    EXPECT_FALSE(p.a->connection->is_broken(b_id));
    EXPECT_FALSE(p.b->connection->is_broken(a_id));
    for (const Node::Got& g : p.b->reliable)
        EXPECT_EQ(g.peer, a_id);
    // Unreliable data is never resent: with loss some is missing.
    EXPECT_LE(p.b->unreliable.size(), total * (1 + (c.link.duplication > 0 ? 1 : 0)));
}

INSTANTIATE_TEST_SUITE_P(Links, ReliableDelivery,
                         ::testing::Values(LinkCase{"clean", {0.0, 0.0, 0.005, 0.005}, 1},
                                           LinkCase{"loss", {0.25, 0.0, 0.01, 0.02}, 2},
                                           LinkCase{"duplication", {0.0, 0.3, 0.01, 0.02}, 3},
                                           LinkCase{"reordering", {0.0, 0.0, 0.0, 0.2}, 4},
                                           LinkCase{"everything", {0.2, 0.2, 0.0, 0.15}, 5},
                                           LinkCase{"everything_again", {0.3, 0.1, 0.01, 0.1}, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Connection, PacketLayoutIsByteExact) {
    Pair p;
    std::vector<std::vector<u8>> wire;
    p.net.tap = [&](u64 from, u64, std::vector<u8>& bytes) {
        if (from == a_id)
            wire.push_back(bytes);
        return true;
    };
    p.a->connection->send(b_id, true, "abc", 3);
    p.a->connection->send(b_id, false, "xy", 2);
    p.a->connection->update_timers(0.05f);  // clock 50 ms
    p.a->connection->flush();
    ASSERT_EQ(wire.size(), 1u);
    EXPECT_EQ(wire[0], (std::vector<u8>{0x00, 0x00, 0x30, 0x00, 50, 0x00, 'a', 'b', 'c', 'x', 'y'}));

    // The peer's packet 0 acknowledges; packet 1 then carries ack 1 and sequence 1.
    p.net.advance(0.01);
    p.b->step(0.05f);  // makes b's channel, which ticks from the next update on
    p.b->step(0.05f);
    p.net.advance(0.01);
    p.a->connection->receive(Callback::bind(&Node::on_deliver, p.a.get()));
    p.a->connection->update_timers(0.2f);
    p.a->connection->send(b_id, false, "z", 1);
    p.a->connection->flush();
    ASSERT_EQ(wire.size(), 2u);
    // sequence 1 | ack 1 << 10 | length 0 << 20 | clock 250 << 32
    EXPECT_EQ(wire[1], (std::vector<u8>{0x01, 0x04, 0x00, 0x00, 250, 0x00, 'z'}));
    EXPECT_EQ(p.a->connection->packet_status(b_id, 0), static_cast<u32>(packet_acked));
    EXPECT_TRUE(p.a->connection->is_acked(b_id, 0));
    EXPECT_FALSE(p.a->connection->is_acked(b_id, 1));
}

TEST(Connection, HeaderOnlyPacketsAreNotAcknowledgedButUnreliableOnesAre) {
    Pair p;
    p.a->connection->send(b_id, false, "", 0);  // makes the channel
    p.step(0.05f);
    p.step(0.05f);
    EXPECT_EQ(p.net.datagrams_sent(), 0u);

    p.a->connection->send(b_id, false, "u", 1);
    p.step(0.05f);  // a sends packet 0
    p.step(0.05f);  // b acknowledges it with a header-only packet
    p.step(0.05f);
    EXPECT_EQ(p.net.datagrams_sent(), 2u);
    EXPECT_EQ(p.a->connection->packet_status(b_id, 0), static_cast<u32>(packet_acked));
}

TEST(Connection, LostReliableDataReturnsAsResentDataAheadOfGameBytes) {
    Pair p;
    std::vector<std::vector<u8>> wire;
    bool drop_first = true;
    p.net.tap = [&](u64 from, u64, std::vector<u8>& bytes) {
        if (from != a_id)
            return true;
        wire.push_back(bytes);
        if (drop_first) {
            drop_first = false;
            return false;
        }
        return true;
    };
    p.a->connection->send(b_id, true, "abc", 3);
    p.step(0.05f);
    ASSERT_EQ(wire.size(), 1u);
    // Nothing is acknowledged: after 0.2 s the journal goes out again, ahead
    // of the queued unreliable byte.
    p.a->connection->update_timers(0.25f);
    p.a->connection->send(b_id, false, "\x09", 1);
    p.a->connection->flush();
    ASSERT_EQ(wire.size(), 2u);
    EXPECT_EQ(unreliable_part(wire[1]), (std::vector<u8>{0xFF, 0x00, 0x00, 0x03, 0x00, 'a', 'b', 'c', 0x09}));
    EXPECT_EQ(p.a->connection->packet_status(b_id, 0), static_cast<u32>(packet_resent));
}

TEST(Connection, ControlMessagesLeadTheUnreliablePart) {
    Pair p;
    std::vector<std::vector<u8>> wire;
    p.net.tap = [&](u64 from, u64, std::vector<u8>& bytes) {
        if (from == a_id)
            wire.push_back(bytes);
        return true;
    };
    p.a->connection->send(b_id, false, "\x09\x08", 2);
    u8 ping_rest[1] = {0};
    ByteReader reader(ping_rest, 0);
    p.a->connection->handle_control(b_id, control_ping, reader);
    p.a->step(0.05f);
    ASSERT_EQ(wire.size(), 1u);
    EXPECT_EQ(unreliable_part(wire[0]), (std::vector<u8>{0xFC, 0x09, 0x08}));
}

TEST(Connection, SevenHundredThenSixHundredBytesTakeTwoPackets) {
    Pair p;
    std::vector<u32> sizes;
    p.net.tap = [&](u64 from, u64, std::vector<u8>& bytes) {
        if (from == a_id)
            sizes.push_back(static_cast<u32>(bytes.size()));
        return true;
    };
    std::vector<u8> big(max_connection_payload, 7);
    EXPECT_EQ(p.a->connection->send(b_id, true, big.data(), max_connection_payload), 0u);
    EXPECT_TRUE(sizes.empty());
    p.a->step(0.05f);
    ASSERT_EQ(sizes, (std::vector<u32>{1200}));

    EXPECT_EQ(p.a->connection->send(b_id, true, big.data(), 700), 1u);
    EXPECT_EQ(sizes.size(), 1u);
    EXPECT_EQ(p.a->connection->send(b_id, true, big.data(), 600), 2u);
    EXPECT_EQ(sizes, (std::vector<u32>{1200, 706}));
    p.a->step(0.05f);
    EXPECT_EQ(sizes, (std::vector<u32>{1200, 706, 606}));

    // Longer than one packet can carry: refused, nothing queued.
    EXPECT_EQ(p.a->connection->send(b_id, true, big.data(), max_connection_payload + 1), connection_send_failed);
}

TEST(Connection, SilentPeerBreaksAfterSixtySecondsWithPingsEveryHalfSecond) {
    Pair p;
    std::vector<double> pings;
    p.net.tap = [&](u64 from, u64, std::vector<u8>& bytes) {
        std::vector<u8> u = unreliable_part(bytes);
        if (from == a_id && !u.empty() && u[0] == control_ping)
            pings.push_back(p.net.now());
        return true;
    };
    p.a->connection->send(b_id, true, "hello", 5);
    double broken_at = -1;
    for (int i = 0; i < 7000 && broken_at < 0; ++i) {
        p.a->step(frame);  // b never answers
        p.net.advance(frame);
        if (p.a->connection->is_broken(b_id))
            broken_at = p.net.now();
    }
    EXPECT_NEAR(broken_at, 60.0, 0.05);
    ASSERT_GE(pings.size(), 100u);
    EXPECT_NEAR(pings.front(), 1.0, 0.05);
    for (size_t i = 1; i < pings.size(); ++i) {
        EXPECT_GE(pings[i] - pings[i - 1], 0.5 - 1e-3);
        EXPECT_LE(pings[i] - pings[i - 1], 0.5 + 0.05);
    }
    EXPECT_EQ(p.a->connection->send(b_id, true, "x", 1), connection_send_failed);
    EXPECT_EQ(p.a->connection->packet_status(b_id, 0), static_cast<u32>(packet_too_old));
    u64 sent = p.net.datagrams_sent();
    p.a->step(1.0f);
    EXPECT_EQ(p.net.datagrams_sent(), sent);
}

TEST(Connection, AnsweredPingsKeepThePeerAlive) {
    Pair p;
    p.a->connection->send(b_id, true, "hello", 5);
    for (int i = 0; i < 7000; ++i)
        p.step(frame);
    EXPECT_FALSE(p.a->connection->is_broken(b_id));
    EXPECT_FALSE(p.b->connection->is_broken(a_id));
    EXPECT_LT(p.a->channel(b_id)->silence(), 1.1f);
}

TEST(Connection, PacketStatusOfUnsentAndTooOldSequences) {
    Pair p;
    EXPECT_EQ(p.a->connection->packet_status(0x77, 0), static_cast<u32>(packet_too_old));  // unknown peer
    EXPECT_EQ(p.a->connection->packet_status(b_id, 0), static_cast<u32>(packet_not_sent));
    for (u32 i = 0; i < 1025; ++i) {
        p.a->send(b_id, false, i);
        p.step(0.03f);
    }
    ASSERT_EQ(p.a->channel(b_id)->next_sequence(), 1025u);
    EXPECT_EQ(p.a->connection->packet_status(b_id, 0), static_cast<u32>(packet_too_old));
    EXPECT_EQ(p.a->connection->packet_status(b_id, 1), static_cast<u32>(packet_acked));
    EXPECT_EQ(p.a->connection->packet_status(b_id, 1024), static_cast<u32>(packet_sent));
    EXPECT_EQ(p.a->connection->packet_status(b_id, 1025), static_cast<u32>(packet_not_sent));
}

struct Raw {
    Pair p;
    // b's receiving side of a's packets, fed by hand.
    void inject(const std::vector<u8>& bytes) {
        p.a->endpoint->send(b_id, bytes.data(), static_cast<u32>(bytes.size()));
        p.net.advance(0.001);
        p.b->connection->receive(Callback::bind(&Node::on_deliver, p.b.get()));
    }
    PeerChannel* channel() { return p.b->channel(a_id); }
};

TEST(Connection, DuplicateEarlyPacketsAreStoredOnce) {
    Raw raw;
    std::vector<u8> reliable(1000, 0);
    reliable[0] = 0;
    for (int i = 0; i < 20; ++i)
        raw.inject(packet(5, 0, 0, reliable, {}));
    ASSERT_NE(raw.channel(), nullptr);
    EXPECT_FALSE(raw.channel()->broken());
    EXPECT_EQ(raw.channel()->heap_size(), 1u);
    EXPECT_EQ(raw.channel()->store_bytes(), 1009u);
}

TEST(Connection, OutOfOrderPacketsAreDeliveredInOrderOnce) {
    Raw raw;
    auto message = [](u32 index) {
        std::vector<u8> m = {reliable_message};
        std::vector<u8> i = le_bytes(index, 4);
        m.insert(m.end(), i.begin(), i.end());
        return m;
    };
    raw.inject(packet(2, 0, 0, message(2), {}));
    raw.inject(packet(1, 0, 0, message(1), {}));
    raw.inject(packet(2, 0, 0, message(2), {}));
    EXPECT_TRUE(raw.p.b->reliable.empty());
    raw.inject(packet(0, 0, 0, message(0), {}));
    raw.inject(packet(1, 0, 0, message(1), {}));
    EXPECT_EQ(indices(raw.p.b->reliable), (std::vector<u32>{0, 1, 2}));
    EXPECT_EQ(raw.channel()->next_expected(), 3u);
    EXPECT_EQ(raw.channel()->store_bytes(), 0u);
}

TEST(Connection, AGrowingHeapRequestsTheMissingPacketWhichIsResentAtOnce) {
    Raw raw;
    std::vector<std::vector<u8>> from_b;
    raw.p.net.tap = [&](u64 from, u64, std::vector<u8>& bytes) {
        if (from == b_id)
            from_b.push_back(bytes);
        return true;
    };
    for (u32 s = 1; s <= 6; ++s)
        raw.inject(packet(s, 0, 0, {}, {0x09}));
    EXPECT_EQ(raw.channel()->heap_size(), 6u);
    raw.p.b->step(0.05f);
    ASSERT_EQ(from_b.size(), 1u);
    EXPECT_EQ(unreliable_part(from_b[0]), (std::vector<u8>{0xFD, 0x00, 0x00}));

    // The sending side answers a request for its packet 0 with that packet's
    // reliable data, status 3, in its next packet.
    Pair p;
    std::vector<std::vector<u8>> from_a;
    p.net.tap = [&](u64 from, u64, std::vector<u8>& bytes) {
        if (from == a_id)
            from_a.push_back(bytes);
        return from != a_id || from_a.size() > 1;  // packet 0 is lost
    };
    p.a->connection->send(b_id, true, "abc", 3);
    p.a->step(0.05f);
    const u8 request[] = {0x00, 0x00};
    ByteReader reader(request, sizeof request);
    p.a->connection->handle_control(b_id, control_resend_request, reader);
    EXPECT_EQ(reader.remaining(), 0u);
    EXPECT_EQ(p.a->connection->packet_status(b_id, 0), static_cast<u32>(packet_resent));
    p.a->step(0.05f);
    ASSERT_EQ(from_a.size(), 2u);
    EXPECT_EQ(unreliable_part(from_a[1]), (std::vector<u8>{0xFF, 0x00, 0x00, 0x03, 0x00, 'a', 'b', 'c'}));
}

// With thin traffic the heap may never grow enough to ask, and a packet
// without reliable data is resent only when asked for: a packet that stays
// missing while later ones wait is asked for again every resend interval.
TEST(Connection, AMissingPacketIsAskedForAgainWhileLaterOnesWait) {
    Raw raw;
    u32 requests = 0;
    raw.p.net.tap = [&](u64 from, u64, std::vector<u8>& bytes) {
        requests += from == b_id && unreliable_part(bytes) == std::vector<u8>{0xFD, 0x00, 0x00};
        return true;
    };
    raw.inject(packet(1, 0, 0, {}, {0x09}));
    for (int i = 0; i < 9; ++i)
        raw.p.b->step(0.06f);
    EXPECT_EQ(requests, 2u);
    raw.inject(packet(0, 0, 0, {}, {0x09}));
    EXPECT_EQ(raw.channel()->heap_size(), 0u);
    requests = 0;
    for (int i = 0; i < 9; ++i)
        raw.p.b->step(0.06f);
    EXPECT_EQ(requests, 0u) << "nothing is missing";
}

struct HostileCase {
    const char* name;
    std::vector<u8> datagram;
};

TEST(Connection, MalformedPacketsAreDroppedAndStateStaysBounded) {
    std::vector<u8> unreliable_no_data = {0xFE, 0x00, 0x00, 0xFF, 0x7F};  // 32767 sequences
    std::vector<u8> resent_too_long = {0xFF, 0x03, 0x00, 0x00, 0x04, 1, 2, 3};
    std::vector<u8> resent_short = {0xFF, 0x03};
    std::vector<u8> request_short = {0xFD, 0x01};
    std::vector<HostileCase> cases = {
        {"short header", {1, 2, 3}},
        {"reliable length past end", {0x00, 0x00, 0xF0, 0xFF, 0, 0, 1, 2}},
        {"no data over a huge range", packet(0, 0, 0, {}, unreliable_no_data)},
        {"resent data longer than the bytes", packet(0, 0, 0, {}, resent_too_long)},
        {"resent data cut short", packet(0, 0, 0, {}, resent_short)},
        {"resend request cut short", packet(0, 0, 0, {}, request_short)},
        {"undefined control 250", packet(0, 0, 0, {}, {0xFA, 0xFA})},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        Raw raw;
        raw.inject(c.datagram);
        PeerChannel* ch = raw.channel();
        if (!ch)
            continue;
        EXPECT_FALSE(ch->broken());
        EXPECT_LE(ch->heap_size(), PeerChannel::receive_window + 1);
        EXPECT_EQ(ch->store_bytes(), 0u);
    }
}

// A datagram that acknowledges packets not sent yet is forged, or a copy of
// an old one whose 10 bits came round: it acknowledges none of the packets in
// flight, which the peer may lack.
TEST(Connection, AnAcknowledgementBeyondWhatWasSentAcknowledgesNothing) {
    Pair p;
    p.net.set_cut(a_id, b_id, true);
    for (u32 i = 0; i < 3; ++i) {
        p.a->send(b_id, true, i);
        p.a->step(0.05f);
    }
    PeerChannel* ch = p.a->channel(b_id);
    ASSERT_EQ(ch->next_sequence(), 3u);
    // b claims to have received 500 packets.
    std::vector<u8> forged = packet(0, 500, 0, {}, {});
    p.b->endpoint->send(a_id, forged.data(), static_cast<u32>(forged.size()));
    p.net.advance(0.01);
    p.a->step(0.05f);
    EXPECT_EQ(ch->peer_ack(), 0u);
    EXPECT_FALSE(p.a->connection->is_acked(b_id, 0));
    EXPECT_FALSE(p.a->connection->is_acked(b_id, 3));
    EXPECT_EQ(p.a->connection->packet_status(b_id, 2), static_cast<u32>(packet_sent));
    EXPECT_EQ(p.a->connection->packet_status(b_id, 5), static_cast<u32>(packet_not_sent));
    EXPECT_FALSE(p.a->connection->is_broken(b_id));
}

// The peer's count of our packets (the acknowledgement) never falls from one
// packet it sends to a later one. Packets of a, each carrying its sequence as
// a reliable message, reach b in the order given; one whose acknowledgement
// contradicts its send time against the packets taken is dropped (so its
// message and those after it wait), and a consistent one is taken.
TEST(Connection, APacketWhoseAcknowledgementContradictsItsSendTimeIsDropped) {
    struct Forged {
        u32 sequence;
        u32 ack;
        u16 clock;
    };
    struct Row {
        const char* what;
        std::vector<Forged> packets;
        std::vector<u32> delivered;
    };
    const std::vector<Row> rows = {
        {"in order", {{0, 5, 1000}, {1, 6, 1010}, {2, 6, 1020}}, {0, 1, 2}},
        {"sent later, counting fewer", {{0, 5, 1000}, {1, 4, 1010}}, {0}},
        {"filling a gap, counting as many as the latest", {{0, 5, 1000}, {2, 6, 1020}, {1, 6, 1010}}, {0, 1, 2}},
        {"filling a gap, counting more than the latest", {{0, 5, 1000}, {2, 6, 1020}, {1, 7, 1010}}, {0}},
        {"in the latest millisecond, counting as many as before it",
         {{0, 5, 1000}, {2, 8, 1020}, {1, 5, 1020}},
         {0, 1, 2}},
        {"in the latest millisecond, counting fewer than before it", {{0, 5, 1000}, {2, 8, 1020}, {1, 4, 1020}}, {0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Pair p;
        // b sends packets that a never gets, so that a's counts up to 12 are
        // of packets b sent.
        p.net.set_cut(b_id, a_id, true);
        for (u32 i = 0; i < 12; ++i) {
            p.b->send(a_id, true, i);
            p.b->step(0.05f);
        }
        ASSERT_GE(p.b->channel(a_id)->next_sequence(), 12u);
        for (const Forged& f : row.packets) {
            std::vector<u8> message = {reliable_message};
            const std::vector<u8> index = le_bytes(f.sequence, 4);
            message.insert(message.end(), index.begin(), index.end());
            const std::vector<u8> datagram = packet(f.sequence, f.ack, f.clock, message, {});
            p.a->endpoint->send(b_id, datagram.data(), static_cast<u32>(datagram.size()));
            p.b->step(0.001f);
        }
        EXPECT_EQ(indices(p.b->reliable), row.delivered);
    }
}

TEST(Connection, RunsOverRealLoopback) {
    set_memory_network(nullptr);
    LanTransport ta(0);
    LanTransport tb(0);
    ta.add_peer(b_id, loopback_ip, tb.port());
    tb.add_peer(a_id, loopback_ip, ta.port());
    Node a(&ta, a_id);
    Node b(&tb, b_id);
    constexpr u32 total = 200;
    u32 queued = 0;
    bool done = pump_until(
        [&] {
            for (int k = 0; k < 4 && queued < total; ++k, ++queued)
                a.send(b_id, true, queued);
            a.step(0.03f);
            b.step(0.03f);
        },
        [&] { return b.reliable.size() >= total; }, 20000);
    EXPECT_TRUE(done);
    EXPECT_EQ(indices(b.reliable), count_up(total));
}

TEST(Connection, SendTellsAFailureFromTheFirstPacket) {
    struct Case {
        const char* name;
        u64 to;
        u32 length;
        u32 expected;
    } cases[] = {
        {"first packet", b_id, 5, 0},
        {"peer the transport does not know", 0x77, 5, connection_send_failed},
        {"longer than a packet", b_id, max_connection_payload + 1, connection_send_failed},
    };
    for (const Case& c : cases) {
        Pair p;
        std::vector<u8> bytes(c.length, 1);
        EXPECT_EQ(p.a->connection->send(c.to, true, bytes.data(), c.length), c.expected) << c.name;
    }
}

TEST(Connection, AFullWindowHoldsNewPacketsAndSendsTheOldestAgain) {
    Pair p;
    std::vector<std::vector<u8>> from_a;
    bool cut = true;
    p.net.tap = [&](u64 from, u64, std::vector<u8>& bytes) {
        if (from == a_id)
            from_a.push_back(bytes);
        return !cut || from != a_id;
    };
    ASSERT_EQ(p.a->send(b_id, true, 0), 0u);
    p.step(0.05f);
    // One 600-byte payload per packet: each send sends the one before.
    std::vector<u8> filler(600, 0);
    filler[0] = unreliable_message;
    u32 last = 0;
    for (u32 i = 1; i < 600; ++i) {
        const u32 sequence = p.a->connection->send(b_id, false, filler.data(), 600);
        if (sequence == connection_send_failed)
            break;
        last = sequence;
    }
    PeerChannel* ch = p.a->channel(b_id);
    EXPECT_EQ(last, PeerChannel::send_window);
    EXPECT_EQ(ch->unacked_packets(), PeerChannel::send_window);
    EXPECT_EQ(from_a.size(), PeerChannel::send_window);

    // Reliable data waits in the packet being filled; time passes.
    EXPECT_EQ(p.a->send(b_id, true, 1), PeerChannel::send_window);
    from_a.clear();
    for (int i = 0; i < 50; ++i)
        p.step(0.01f);
    EXPECT_EQ(ch->next_sequence(), PeerChannel::send_window);
    ASSERT_GE(from_a.size(), 2u);
    // Packet 0 again, with its reliable part, the current acknowledgement and
    // the packets after it marked as carrying no reliable data.
    std::vector<u8> expected = packet(0, 0, 0, {reliable_message, 0, 0, 0, 0}, {0xFE, 0x01, 0x00, 0xFF, 0x01});
    for (const std::vector<u8>& d : from_a) {
        EXPECT_EQ(std::vector<u8>(d.begin(), d.begin() + 4), std::vector<u8>(expected.begin(), expected.begin() + 4));
        EXPECT_EQ(std::vector<u8>(d.begin() + 6, d.end()), std::vector<u8>(expected.begin() + 6, expected.end()));
    }
    EXPECT_EQ(p.a->connection->packet_status(b_id, 0), static_cast<u32>(packet_resent));

    cut = false;
    for (int i = 0; i < 100; ++i)
        p.step(0.01f);
    EXPECT_EQ(indices(p.b->reliable), (std::vector<u32>{0, 1}));
    EXPECT_LE(ch->unacked_packets(), 2u);
    EXPECT_FALSE(p.a->connection->is_broken(b_id));
    EXPECT_FALSE(p.b->connection->is_broken(a_id));
}

TEST(Connection, ReliableDataThatNoLongerFitsAFullWindowBreaksTheChannel) {
    Pair p;
    p.net.set_cut(a_id, b_id, true);
    std::vector<u8> filler(1000, 0);
    u32 accepted = 0;
    while (accepted < 2000 && p.a->connection->send(b_id, false, filler.data(), 1000) != connection_send_failed)
        ++accepted;
    EXPECT_EQ(accepted, PeerChannel::send_window + 1);  // the last waits in the packet being filled
    EXPECT_FALSE(p.a->connection->is_broken(b_id));
    EXPECT_EQ(p.a->connection->send(b_id, true, filler.data(), 200), connection_send_failed);
    EXPECT_TRUE(p.a->connection->is_broken(b_id));
}

// A resent-data message carries 5 bytes before a packet's reliable part, so
// a reliable part of 1,190 to 1,194 bytes fits no message: such a packet is
// sent again whole, under its own sequence. Every size the connection takes
// arrives once and in order when its first packet is lost, alone or among
// small messages, and at 5% loss one full payload a second keeps the channel
// whole.
TEST(Connection, ALostPacketIsResentWhateverTheSizeOfItsReliablePart) {
    struct Row {
        u32 length;
        const char* traffic;  // "first lost", "5% loss", "5% loss with small messages"
        u64 seed;
    };
    std::vector<Row> rows;
    for (u32 length : {1181u, 1189u, 1190u, 1192u, 1194u})
        rows.push_back({length, "first lost", 1});
    for (u32 length : {1189u, 1190u, 1194u})
        for (u64 seed = 1; seed <= 10; ++seed)
            rows.push_back({length, "5% loss", seed});
    for (u64 seed = 1; seed <= 5; ++seed)
        rows.push_back({1194, "5% loss with small messages", seed});
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.length) + " bytes, " + row.traffic + ", seed " + std::to_string(row.seed));
        const std::string traffic = row.traffic;
        Pair p(row.seed);
        bool dropped = false;
        if (traffic == "first lost") {
            p.net.tap = [&](u64 from, u64, std::vector<u8>& bytes) {
                if (from != a_id || dropped || bytes.size() < connection_header_size + row.length)
                    return true;
                dropped = true;
                return false;
            };
        } else {
            p.net.set_link({0.05, 0.0, 0.01, 0.02});
        }
        const u32 payloads = traffic == "first lost" ? 3 : 30;
        std::vector<u32> expected;
        u32 small = 10000;
        for (int frame_index = 0; frame_index < 4000; ++frame_index) {
            const u32 count = static_cast<u32>(frame_index / 100);
            if (frame_index % 100 == 0 && count < payloads) {
                std::vector<u8> payload(row.length, 0);
                payload[0] = reliable_message;
                std::memcpy(payload.data() + 1, &count, 4);
                ASSERT_NE(p.a->connection->send(b_id, true, payload.data(), row.length), connection_send_failed);
                expected.push_back(count);
            }
            if (traffic == "5% loss with small messages" && count < payloads && frame_index % 3 == 0) {
                p.a->send(b_id, true, small);
                expected.push_back(small++);
            }
            p.step();
        }
        EXPECT_EQ(indices(p.b->reliable), expected);
        EXPECT_FALSE(p.a->connection->is_broken(b_id));
        EXPECT_FALSE(p.b->connection->is_broken(a_id));
        EXPECT_EQ(p.a->channel(b_id)->journal_bytes(), 0u);
    }
}

// A channel that breaks says so once, naming the peer as scripts see it.
TEST(Connection, ABrokenChannelSaysOnceWhyNamingThePeer) {
    std::vector<u8> filler(1000, 0);
    struct Case {
        const char* name;
        std::function<void(Raw&)> cause;  // breaks a's channel to b, or b's to a
        const char* line;
    } cases[] = {
        {"silence",
         [&](Raw& raw) {
             raw.p.a->connection->send(b_id, true, "hello", 5);
             for (int i = 0; i < 6100; ++i) {
                 raw.p.a->step(frame);  // b never answers
                 raw.p.net.advance(frame);
             }
         },
         "the channel to peer b2 broke: no answer to its pings for 60 s"},
        {"journal overflow",
         [&](Raw& raw) {
             raw.p.net.set_cut(a_id, b_id, true);
             for (int i = 0; i < 10; ++i) {
                 raw.p.a->connection->send(b_id, true, filler.data(), 1000);
                 raw.p.a->step(0.05f);
             }
         },
         "the channel to peer b2 broke: more reliable data awaits acknowledgement than its 8192-byte journal holds"},
        {"store overflow",
         [&](Raw& raw) {
             for (u32 s = 1; s <= 9; ++s)
                 raw.inject(packet(s, 0, 0, filler, {}));
         },
         "the channel to peer a1 broke: more reliable data waits for a missing packet than its 8192-byte store holds"},
        {"full window",
         [&](Raw& raw) {
             raw.p.net.set_cut(a_id, b_id, true);
             while (raw.p.a->connection->send(b_id, false, filler.data(), 1000) != connection_send_failed) {
             }
             raw.p.a->connection->send(b_id, true, filler.data(), 200);
         },
         "the channel to peer b2 broke: reliable data no longer fits while the window of unacknowledged packets is "
         "full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogLines log;
        Raw raw;
        c.cause(raw);
        EXPECT_TRUE(raw.p.a->connection->is_broken(b_id) || raw.p.b->connection->is_broken(a_id));
        for (int i = 0; i < 20; ++i)
            raw.p.step(0.1f);
        EXPECT_EQ(LogLines::count("Connection", c.line), 1u);
        EXPECT_EQ(LogLines::count("Connection", " broke: "), 1u);
    }
}

struct OutageCase {
    const char* name;
    float seconds;
    bool both_ways;
    bool fills_window;
};

class Outage : public ::testing::TestWithParam<OutageCase> {};

// Both sides send a reliable message every 0.3 s and an unreliable one every
// frame, about 33 packets a second, through an outage.
TEST_P(Outage, LosesNoReliableDataAndDeliversNothingTwice) {
    const OutageCase& c = GetParam();
    Pair p(9);
    p.net.set_link({0.0, 0.0, 0.005, 0.02});
    u32 reliable_sent = 0;
    u32 frame_index = 0;
    u32 most_unacked = 0;
    auto run = [&](float seconds) {
        for (float t = 0; t < seconds; t += frame, ++frame_index) {
            if (frame_index % 30 == 0) {
                p.a->send(b_id, true, reliable_sent);
                p.b->send(a_id, true, reliable_sent);
                ++reliable_sent;
            }
            p.a->send(b_id, false, 100000 + frame_index);
            p.b->send(a_id, false, 100000 + frame_index);
            p.step();
            most_unacked = std::max(most_unacked, p.a->channel(b_id)->unacked_packets());
        }
    };
    run(2.0f);
    p.net.set_cut(a_id, b_id, true);
    p.net.set_cut(b_id, a_id, c.both_ways);
    run(c.seconds);
    p.net.set_cut(a_id, b_id, false);
    p.net.set_cut(b_id, a_id, false);
    run(8.0f);
    for (int i = 0; i < 100; ++i)
        p.step();
    EXPECT_EQ(p.b->reliable.size(), reliable_sent);
    EXPECT_EQ(indices(p.b->reliable), count_up(reliable_sent));
    EXPECT_EQ(indices(p.a->reliable), count_up(reliable_sent));
    for (Node* n : {p.a.get(), p.b.get()}) {
        std::vector<u32> got = indices(n->unreliable);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end()) << "an unreliable message came twice";
    }
    EXPECT_FALSE(p.a->connection->is_broken(b_id));
    EXPECT_FALSE(p.b->connection->is_broken(a_id));
    EXPECT_LT(p.a->channel(b_id)->unacked_packets(), 20u);
    EXPECT_EQ(most_unacked >= PeerChannel::send_window, c.fills_window) << most_unacked;
}

INSTANTIATE_TEST_SUITE_P(Lengths, Outage,
                         ::testing::Values(OutageCase{"within_the_window", 8.0f, false, false},
                                           OutageCase{"past_the_window", 20.0f, false, true},
                                           OutageCase{"past_the_window_both_ways", 20.0f, true, true},
                                           OutageCase{"past_the_header_range_both_ways", 40.0f, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<u8> message_bytes(u8 id, u32 index) {
    std::vector<u8> m = {id};
    std::vector<u8> i = le_bytes(index, 4);
    m.insert(m.end(), i.begin(), i.end());
    return m;
}

// Datagram s carries {1, s} reliably and {2, 100 + s} unreliably.
std::vector<u8> numbered(u32 s, std::vector<u8> controls = {}) {
    std::vector<u8> unreliable = message_bytes(unreliable_message, 100 + s);
    controls.insert(controls.end(), unreliable.begin(), unreliable.end());
    return packet(s, 0, 0, message_bytes(reliable_message, s), controls);
}

TEST(Connection, ADatagramThatArrivesAgainHandsOverItsUnreliablePartOnce) {
    std::vector<u8> resent_one = {0xFF, 0x01, 0x00, 0x05, 0x00};
    const std::vector<u8> one = message_bytes(reliable_message, 1);
    resent_one.insert(resent_one.end(), one.begin(), one.end());
    struct Case {
        const char* name;
        std::vector<std::vector<u8>> datagrams;
        std::vector<u32> unreliable;
    } cases[] = {
        {"in order, each twice", {numbered(0), numbered(0), numbered(1), numbered(1)}, {100, 101}},
        {"early, twice", {numbered(2), numbered(2), numbered(0), numbered(1), numbered(2)}, {102, 100, 101}},
        {"behind, after its data came resent", {numbered(0, resent_one), numbered(1), numbered(1)}, {100, 101}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Raw raw;
        for (const std::vector<u8>& d : c.datagrams)
            raw.inject(d);
        EXPECT_EQ(indices(raw.p.b->unreliable), c.unreliable);
        EXPECT_EQ(indices(raw.p.b->reliable), count_up(static_cast<u32>(c.unreliable.size())));
    }
}

// What a packet's unreliable part says was written before the reliable data
// of later packets (a field update before the destruction of its object), so
// it is handed over before the packets that waited for this one, and never
// once one of them was handed over (its data came resent, the packet late).
TEST(Connection, AnUnreliablePartComesRightAfterItsOwnReliablePart) {
    auto resent = [](std::vector<u32> sequences) {
        std::vector<u8> out;
        for (u32 s : sequences) {
            const std::vector<u8> data = message_bytes(reliable_message, s);
            const std::vector<u8> head = {0xFF, static_cast<u8>(s), 0x00, 0x05, 0x00};
            out.insert(out.end(), head.begin(), head.end());
            out.insert(out.end(), data.begin(), data.end());
        }
        return out;
    };
    struct Case {
        const char* name;
        std::vector<std::vector<u8>> datagrams;
        std::vector<u32> delivered;
    } cases[] = {
        {"in order", {numbered(0), numbered(1)}, {0, 100, 1, 101}},
        {"later packets wait for the first", {numbered(1), numbered(2), numbered(0)}, {101, 102, 0, 100, 1, 2}},
        {"the first arrives between", {numbered(2), numbered(0), numbered(1)}, {102, 0, 100, 1, 101, 2}},
        {"late, after its own data came resent", {numbered(0, resent({1})), numbered(1)}, {0, 100, 1, 101}},
        {"late, after a later packet's data", {numbered(0, resent({1, 2})), numbered(1), numbered(2)},
         {0, 100, 1, 2, 102}},
        {"late, after later packets with no reliable data",
         {numbered(0, {0xFE, 0x01, 0x00, 0x03, 0x00}), packet(1, 0, 0, {}, message_bytes(unreliable_message, 101))},
         {0, 100, 101}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Raw raw;
        for (const std::vector<u8>& d : c.datagrams)
            raw.inject(d);
        EXPECT_EQ(raw.p.b->delivered, c.delivered);
    }
}

}  // namespace
}  // namespace torven::test

namespace torven::test {
namespace {

// A link with a long queue delivers a second of datagrams again 20 s later,
// when about 600 packets have gone since: their 10-bit sequences would read
// as packets still to come. Their clocks show their age, so they are dropped
// and the stream goes on exactly once and in order.
TEST(Connection, DatagramsDeliveredAgainTwentySecondsLaterAreDropped) {
    Pair p;
    p.net.set_link({0.0, 0.0, 0.01, 0.01});
    std::vector<std::vector<u8>> first_second;
    p.net.tap = [&](u64 from, u64, std::vector<u8>& bytes) {
        if (from == a_id && p.net.now() < 1.0)
            first_second.push_back(bytes);
        return true;
    };
    u32 sent = 0;
    for (int frame_index = 0; frame_index < 2600; ++frame_index) {
        if (frame_index == 2000) {
            ASSERT_GT(first_second.size(), 20u);
            p.net.tap = nullptr;
            for (const std::vector<u8>& d : first_second)
                p.a->endpoint->send(b_id, d.data(), static_cast<u32>(d.size()));
        }
        if (frame_index < 2400) {
            p.a->send(b_id, true, sent);
            p.a->send(b_id, false, 100000 + sent);
            ++sent;
        }
        p.step();
    }
    EXPECT_EQ(indices(p.b->reliable), count_up(sent));
    const std::vector<u32> unreliable = indices(p.b->unreliable);
    EXPECT_TRUE(std::is_sorted(unreliable.begin(), unreliable.end()) &&
                std::adjacent_find(unreliable.begin(), unreliable.end()) == unreliable.end())
        << "an old unreliable part was handed over again";
    EXPECT_FALSE(p.b->connection->is_broken(a_id));
    EXPECT_FALSE(p.a->connection->is_broken(b_id));
}

}  // namespace
}  // namespace torven::test

namespace torven::test {
namespace {

// a sends `rate` units a second to b, each a reliable {1, n} and an
// unreliable {2, 100000 + n} padded so that every unit takes a packet of its
// own; a second of a's datagrams is delivered again `delay` seconds later.
// b takes every reliable message once and in order, and no unreliable part
// twice or after a later one, whatever the delay and the rate.
struct LateRow {
    double delay;
    u32 rate;
    LinkConditions link = {0.0, 0.0, 0.005, 0.005};
};

struct LateRun {
    std::vector<u32> reliable;
    std::vector<u32> unreliable;
    u32 sent = 0;
    u32 replayed = 0;
    bool broken = false;
};

LateRun run_late(const LateRow& row, u64 seed) {
    Pair p(seed);
    p.net.set_link(row.link);
    struct Captured {
        double at;
        std::vector<u8> bytes;
    };
    std::vector<Captured> captured;
    bool replaying = false;
    p.net.tap = [&](u64 from, u64, std::vector<u8>& bytes) {
        if (from == a_id && !replaying && p.net.now() >= 1.0 && p.net.now() < 2.0)
            captured.push_back({p.net.now(), bytes});
        return true;
    };
    LateRun run;
    std::vector<u8> padding(600, 0);
    padding[0] = unreliable_message;
    const double traffic_end = std::max(4.0, row.delay + 3.0);
    double credit = 0;
    size_t next_replay = 0;
    // On a lossy link a receiver of hundreds of datagrams a second runs up to
    // a few hundred packets behind (each missing one is asked for alone).
    const double quiet = row.link.loss > 0 ? 3.0 : 1.0;
    for (u32 frame_index = 0; p.net.now() < traffic_end + quiet; ++frame_index) {
        if (p.net.now() < traffic_end) {
            credit += row.rate * static_cast<double>(frame);
            for (; credit >= 1.0; credit -= 1.0, ++run.sent) {
                p.a->send(b_id, true, run.sent);
                const u32 index = 100000 + run.sent;
                std::memcpy(padding.data() + 1, &index, 4);
                p.a->connection->send(b_id, false, padding.data(), static_cast<u32>(padding.size()));
            }
        }
        replaying = true;
        for (; next_replay < captured.size() && captured[next_replay].at + row.delay <= p.net.now(); ++next_replay) {
            const std::vector<u8>& d = captured[next_replay].bytes;
            p.a->endpoint->send(b_id, d.data(), static_cast<u32>(d.size()));
            ++run.replayed;
        }
        replaying = false;
        p.step();
    }
    run.reliable = indices(p.b->reliable);
    run.unreliable = indices(p.b->unreliable);
    run.broken = p.a->connection->is_broken(b_id) || p.b->connection->is_broken(a_id);
    return run;
}

// Delays from milliseconds to past two periods of the 16-bit millisecond
// clock (65.536 s). Half a second before a whole period, a datagram's clock
// reads as fresh: only its sequence tells it then (see ArrivalWindow), so
// that blind spot has no row.
TEST(Connection, DatagramsDeliveredAgainAtAnyDelayAndRateAreDropped) {
    std::vector<LateRow> rows;
    for (u32 rate : {5u, 30u, 150u, 300u})
        for (double delay : {0.02, 1.0, 2.5, 4.5, 20.0, 61.0, 64.0, 66.0, 70.0, 127.0, 129.0})
            rows.push_back({delay, rate});
    for (const LateRow& row : rows) {
        SCOPED_TRACE(std::to_string(row.delay) + " s later, " + std::to_string(row.rate) + " datagrams a second");
        const LateRun run = run_late(row, 3);
        ASSERT_GT(run.replayed, 0u);
        EXPECT_EQ(run.reliable, count_up(run.sent));
        EXPECT_TRUE(std::is_sorted(run.unreliable.begin(), run.unreliable.end()) &&
                    std::adjacent_find(run.unreliable.begin(), run.unreliable.end()) == run.unreliable.end())
            << "an old unreliable part was handed over again";
        EXPECT_GE(run.unreliable.size() + 5, run.sent) << "fresh datagrams were dropped";
        EXPECT_FALSE(run.broken);
    }
}

// Copies delivered again from 30 s to 10 minutes later, most of them within
// half a second before or just after a whole number of periods of the
// 16-bit millisecond clock (65.536 s), where the clock reads as fresh and
// the 10-bit sequence may read as a packet still to come: each is dropped,
// by what the rest of its header says, and every fresh datagram is taken.
TEST(Connection, DatagramsDeliveredAgainAtWholeClockPeriodsAreDropped) {
    constexpr double period = 65.536;
    std::vector<LateRow> rows;
    for (double delay : {30.0, 100.0, 170.0, 300.0, 440.0, 600.0})
        rows.push_back({delay, 30});
    for (int k = 1; k <= 9; ++k)
        for (double before : {0.3, 0.05, -0.01})
            rows.push_back({k * period - before, k % 2 ? 30u : 100u});
    for (u64 seed = 1; seed <= 2; ++seed)
        for (const LateRow& row : rows) {
            SCOPED_TRACE(std::to_string(row.delay) + " s later, " + std::to_string(row.rate) +
                         " datagrams a second, seed " + std::to_string(seed));
            const LateRun run = run_late(row, seed);
            ASSERT_GT(run.replayed, 0u);
            EXPECT_EQ(run.reliable, count_up(run.sent));
            EXPECT_TRUE(std::is_sorted(run.unreliable.begin(), run.unreliable.end()) &&
                        std::adjacent_find(run.unreliable.begin(), run.unreliable.end()) == run.unreliable.end())
                << "an old unreliable part was handed over again";
            EXPECT_GE(run.unreliable.size() + 5, run.sent) << "fresh datagrams were dropped";
            EXPECT_FALSE(run.broken);
        }
}

// The same on a link that loses, duplicates and reorders: a datagram may then
// come late and still be taken, but no message twice or out of its place.
TEST(Connection, DatagramsDeliveredAgainOnALossyLinkAreDropped) {
    const LinkConditions lossy = {0.05, 0.05, 0.005, 0.025};
    std::vector<LateRow> rows;
    for (u32 rate : {30u, 300u})
        for (double delay : {2.5, 4.5, 61.0, 64.0, 127.0})
            rows.push_back({delay, rate, lossy});
    for (u64 seed = 1; seed <= 2; ++seed)
        for (const LateRow& row : rows) {
            SCOPED_TRACE(std::to_string(row.delay) + " s later, " + std::to_string(row.rate) +
                         " datagrams a second, seed " + std::to_string(seed));
            const LateRun run = run_late(row, seed);
            ASSERT_GT(run.replayed, 0u);
            EXPECT_EQ(run.reliable, count_up(run.sent));
            std::vector<u32> got = run.unreliable;
            std::sort(got.begin(), got.end());
            EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end()) << "an unreliable part came twice";
            EXPECT_FALSE(run.broken);
        }
}

// A session made again on the same stacks: both sides start new connections,
// and the first datagram b's new channel gets is one of the session before,
// delivered late, whose clock reads `shift` ms after the new session's. The
// reference it gives is given up once every genuine datagram disagrees with
// it for a second, what it brought early is dropped, and the new session's
// messages arrive once and in order.
TEST(Connection, ANewChannelWhoseFirstDatagramIsStaleTakesTheGenuineOnes) {
    for (i32 shift : {-40000, -10000, -6000, 6000, 20000}) {
        SCOPED_TRACE(shift);
        Pair p(4);
        p.net.set_link({0.0, 0.0, 0.005, 0.005});
        std::vector<u8> stale;
        p.net.tap = [&](u64 from, u64, std::vector<u8>& bytes) {
            const bool has_reliable = bytes.size() > connection_header_size + unreliable_part(bytes).size();
            if (from == a_id && stale.empty() && p.net.now() >= 1.0 && has_reliable)
                stale = bytes;
            return true;
        };
        for (u32 i = 0; i < 200; ++i) {
            p.a->send(b_id, true, 5000 + i);
            p.step();
        }
        p.net.tap = nullptr;
        ASSERT_FALSE(stale.empty());
        PeerEndpoint* a_end = p.a->endpoint;
        PeerEndpoint* b_end = p.b->endpoint;
        p.a = std::make_unique<Node>(static_cast<ITransport*>(a_end), a_id);
        p.b = std::make_unique<Node>(static_cast<ITransport*>(b_end), b_id);
        const u16 clock = static_cast<u16>(shift);
        stale[4] = static_cast<u8>(clock);
        stale[5] = static_cast<u8>(clock >> 8);
        a_end->send(b_id, stale.data(), static_cast<u32>(stale.size()));
        p.step();
        constexpr u32 total = 300;
        for (u32 i = 0; i < 800; ++i) {
            if (i < total)
                p.a->send(b_id, true, i);
            p.step();
        }
        EXPECT_EQ(indices(p.b->reliable), count_up(total));
        EXPECT_FALSE(p.a->connection->is_broken(b_id));
        EXPECT_FALSE(p.b->connection->is_broken(a_id));
    }
}

// On a link whose datagrams take up to seconds, a lost packet is shown
// missing by the next one, asked for and sent again: three trips of the
// slowest datagram. The request names only the first packet the peer lacks,
// so the answer covers every packet from it on; answered one packet at a
// time, each further hole would wait a round trip more, and on such a link
// more packets go missing in a round trip than one a round trip fills.
TEST(Connection, OnASlowLinkEveryPacketIsAcknowledgedWithinThreeTripsOfTheSlowestDatagram) {
    for (double slowest : {1.0, 2.0})
        for (u64 seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(std::to_string(slowest) + " s, seed " + std::to_string(seed));
            Pair p(seed);
            p.net.set_link({0.05, 0.05, 0.005, slowest});
            std::vector<float> sent_at;  // by sequence of a's packets
            float now = 0;
            float longest = 0;
            u32 acked = 0;
            for (int f = 0; f < 6000; ++f) {
                if (f % 10 == 0)
                    p.a->send(b_id, false, static_cast<u32>(f));
                p.step(0.01f);
                now += 0.01f;
                const PeerChannel* c = p.a->channel(b_id);
                while (sent_at.size() < c->next_sequence())
                    sent_at.push_back(now);
                for (; acked < c->peer_ack(); ++acked)
                    longest = std::max(longest, now - sent_at[acked]);
            }
            EXPECT_GT(acked, 500u);
            EXPECT_LE(longest, 3 * slowest + 0.5) << "a packet waited that long for its acknowledgement";
            EXPECT_FALSE(p.a->connection->is_broken(b_id));
        }
}

}  // namespace
}  // namespace torven::test
