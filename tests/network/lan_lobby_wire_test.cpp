// The lobby's datagrams byte for byte, and what hostile ones leave behind, on
// a memory network that records every send and lets a test forge senders.

#include <functional>
#include <memory>
#include <string>

#include "foundation/containers/murmur_hash.h"
#include "foundation/core/log.h"
#include "lobby_fixture.h"

namespace torven {
namespace {

using test::le_bytes;
using test::LogLines;
using test::LobbyFixture;
using test::LobbyPeer;
using Bytes = std::vector<u8>;

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Looks through the memory network's record of sends, which a test has to switch on with
// f.net().record(true) before the traffic it wants to see. Byte 0 of a datagram is its type, so
// empty ones are passed over first.
class LanLobbyWire : public ::testing::Test {
protected:
    LobbyFixture f{true};

    // Datagrams recorded so far from one address with one type.
    std::vector<Bytes> sent(const NetworkAddress& from, u8 type, const NetworkAddress* to = nullptr) {
        std::vector<Bytes> out;
        for (const MemoryNetwork::Sent& s : f.net().sent())
            if (s.from == from && !s.bytes.empty() && s.bytes[0] == type && (!to || s.to == *to))
                out.push_back(s.bytes);
        return out;
    }
    u32 sent_of_type(u8 type) {
        u32 n = 0;
        for (const MemoryNetwork::Sent& s : f.net().sent())
            n += !s.bytes.empty() && s.bytes[0] == type;
        return n;
    }
    static u16 transport_port(LobbyPeer& p) { return static_cast<u16>(p.client.lan_transport().port()); }
    static NetworkAddress addr(const LobbyPeer& p) { return LobbyFixture::lobby_address(p); }
    // Eight bytes, ip then port, four each. With the id in front and the transport port behind,
    // one member list entry is 8 + 8 + 2 = 18 bytes.
    static Bytes address_bytes(const NetworkAddress& a) { return le_bytes(a.ip, 4) + le_bytes(a.port, 4); }
};

TEST_F(LanLobbyWire, JoinRequestIsElevenBytes) {
    f.net().record(true);
    LobbyPeer& a = f.create(0xA, 4);
    // The id has eight different bytes, so a wrong byte order or a cut to 32 bits would show in
    // the comparison below. The length is 1 type byte + 8 for the id + 2 for the port = 11.
    LobbyPeer& b = f.join(0x0102030405060708ull, a);
    auto requests = sent(addr(b), LanLobby::join_request);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], Bytes{0} + le_bytes(0x0102030405060708ull, 8) + le_bytes(transport_port(b), 2));
    EXPECT_EQ(requests[0].size(), 11u);
    // Sent once, never repeated.
    f.run(60);
    EXPECT_EQ(sent(addr(b), LanLobby::join_request).size(), 1u);
    // The second byte is the verdict: 1 accepts, and the hostile rows further down use 0 as a
    // refusal.
    EXPECT_EQ(sent(addr(a), LanLobby::join_reply)[0], (Bytes{1, 1}));
}

TEST_F(LanLobbyWire, ThreeMemberListIsSixtyFiveBytesAndItsAcknowledgementSeventeen) {
    LobbyPeer& a = f.create(0xA, 4);
    LobbyPeer& b = f.join(0xB, a);
    LobbyPeer& c = f.join(0xC, a);
    ASSERT_TRUE(f.run_until_converged(3));
    // Lets the exchanges left over from the joins finish, so that the lists recorded below come
    // from the game server change alone.
    f.run(30);
    f.net().record(true);
    a.lobby->set_game_server(0x5E);
    f.step();
    // Type 6, a two-byte count, an 18-byte entry per member with the owner first, then the game
    // server's id: 1 + 2 + 3 * 18 + 8 = 65 bytes.
    Bytes expected = Bytes{6} + le_bytes(3, 2);
    for (LobbyPeer* p : {&a, &b, &c})
        expected = expected + le_bytes(p->id, 8) + address_bytes(addr(*p)) + le_bytes(transport_port(*p), 2);
    expected = expected + le_bytes(0x5E, 8);
    auto lists = sent(addr(a), LanLobby::member_list);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0], expected);
    EXPECT_EQ(lists[0].size(), 65u);
    f.run(3);
    // The hash runs over the whole datagram, type byte included, with seed 0. The acknowledgement
    // is then 1 + 8 for the member's id + 8 for the hash = 17 bytes.
    const u64 hash = murmur_hash_64(expected.data(), static_cast<u32>(expected.size()), 0);
    auto acks = sent(addr(b), LanLobby::member_list_ack);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0], Bytes{7} + le_bytes(0xB, 8) + le_bytes(hash, 8));
    // Once every member acknowledged, nothing more goes out.
    f.run(60);
    EXPECT_EQ(sent(addr(a), LanLobby::member_list).size(), 2u);
}

TEST_F(LanLobbyWire, DataAcknowledgementsCarryTheReceiversHash) {
    LobbyPeer& a = f.create(0xA, 4);
    LobbyPeer& b = f.join(0xB, a);
    ASSERT_TRUE(f.run_until_converged(2));
    f.net().record(true);
    a.lobby->set_data("map", "docks");
    b.lobby->set_own_member_data("team", "red");
    f.run(5);
    // A blob is a key and a value, each ended by a NUL that counts towards its size: 4 + 6 = 10
    // bytes here, 5 + 4 = 9 for the next.
    const Bytes blob_a{'m', 'a', 'p', 0, 'd', 'o', 'c', 'k', 's', 0};
    const Bytes blob_b{'t', 'e', 'a', 'm', 0, 'r', 'e', 'd', 0};
    auto chunks = sent(addr(a), LanLobby::lobby_data_chunk);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0], Bytes{8} + le_bytes(10, 4) + le_bytes(0, 2) + blob_a);
    // This hash covers the blob without its chunk header, unlike the list's, which covers the
    // datagram. The id names the one acknowledging: b for the owner's lobby data, a for b's member
    // data.
    EXPECT_EQ(sent(addr(b), LanLobby::lobby_data_ack)[0],
              Bytes{9} + le_bytes(0xB, 8) + le_bytes(murmur_hash_64(blob_a.data(), 10, 0), 8));
    EXPECT_EQ(sent(addr(a), LanLobby::member_data_ack)[0],
              Bytes{11} + le_bytes(0xA, 8) + le_bytes(murmur_hash_64(blob_b.data(), 9, 0), 8));
}

TEST_F(LanLobbyWire, EmptyBlobsSendNothing) {
    f.net().record(true);
    LobbyPeer& a = f.create(0xA, 4);
    f.join(0xB, a);
    ASSERT_TRUE(f.run_until_converged(2));
    f.run(60);
    EXPECT_EQ(sent_of_type(LanLobby::lobby_data_chunk), 0u);
    EXPECT_EQ(sent_of_type(LanLobby::member_data_chunk), 0u);
    // Setting a value already stored sends nothing either.
    a.lobby->set_data("k", "v");
    f.run(5);
    const u32 chunks = sent_of_type(LanLobby::lobby_data_chunk);
    EXPECT_EQ(chunks, 1u);
    a.lobby->set_data("k", "v");
    f.run(5);
    EXPECT_EQ(sent_of_type(LanLobby::lobby_data_chunk), chunks);
}

TEST_F(LanLobbyWire, LobbyDataTravelsInChunksOf1024Bytes) {
    LobbyPeer& a = f.create(0xA, 4);
    LobbyPeer& b = f.join(0xB, a);
    ASSERT_TRUE(f.run_until_converged(2));
    f.run(10);
    // The sizes sit at the chunk boundary. Each chunk adds a 7-byte header (1 + 4 + 2), so 1024
    // fills one datagram of 1031, 1025 leaves one byte for a second datagram of 8, and 2049 = 2 *
    // 1024 + 1 needs three.
    struct Case {
        u32 blob_size;
        std::vector<size_t> datagrams;
    } cases[] = {{1024, {1031}}, {1025, {1031, 8}}, {2049, {1031, 1031, 8}}};
    for (const Case& c : cases) {
        f.net().clear_sent();
        f.net().record(true);
        // "k" NUL value NUL: the value fills the rest.
        const std::string value(c.blob_size - 3, static_cast<char>('a' + c.datagrams.size()));
        a.lobby->set_data("k", value.c_str());
        f.step();
        auto chunks = sent(addr(a), LanLobby::lobby_data_chunk);
        ASSERT_EQ(chunks.size(), c.datagrams.size());
        for (size_t i = 0; i < chunks.size(); ++i)
            EXPECT_EQ(chunks[i].size(), c.datagrams[i]);
        // Datagram sizes do not show that b puts the chunks together in the right order, so its
        // value is compared in full before the next case starts.
        ASSERT_TRUE(test::pump_until([&] { f.step(); }, [&] {
            const char* got = b.lobby->data("k");
            return got && value == got;
        }));
    }
}

TEST_F(LanLobbyWire, DeparturesSendWhatTheRoleAsks) {
    f.net().record(true);
    LobbyPeer& lone = f.create(0x1, 4);
    // Taken while the lobby still exists: reset() destroys it, and sent() needs the address
    // afterwards.
    const NetworkAddress lone_address = addr(lone);
    lone.lobby.reset();
    EXPECT_EQ(sent(lone_address, LanLobby::owner_handover).size(), 0u);

    LobbyPeer& a = f.create(0xA, 4);
    LobbyPeer& b = f.join(0xB, a);
    ASSERT_TRUE(f.run_until_converged(2));
    const NetworkAddress b_address = addr(b);
    b.lobby.reset();
    EXPECT_EQ(sent(b_address, LanLobby::member_leaves)[0], Bytes{2} + le_bytes(0xB, 8));
}

TEST_F(LanLobbyWire, ResendsMakeGoodLossDuplicationAndReordering) {
    LobbyPeer& a = f.create(0xA, 4);
    LobbyPeer& b = f.join(0xB, a);
    LobbyPeer& c = f.join(0xC, a);
    ASSERT_TRUE(f.run_until_converged(3));
    // The network turns bad only after all three have joined. A join request is sent once and not
    // repeated, so one lost here would leave the lobby short of a member.
    f.net().set_conditions({.loss = 0.3, .duplication = 0.2, .latency = 0.01, .jitter = 0.2});
    const std::string long_value(3000, 'z');  // three chunks, any of which may be lost
    a.lobby->set_data("map", long_value.c_str());
    a.lobby->set_game_server(0xC);
    b.lobby->set_own_member_data("team", "red");
    // Waits for the owner's data at c, b's data at both a and c, and the game server at b and c.
    // Member 1 is b, second in the list. Texts are null until they arrive, hence the checks before
    // comparing.
    ASSERT_TRUE(test::pump_until([&] { f.step(); }, [&] {
        const char* map = c.lobby->data("map");
        const char* team = c.lobby->member_data(1, "team");
        const char* team_at_owner = a.lobby->member_data(1, "team");
        return map && long_value == map && team && std::string(team) == "red" && team_at_owner &&
               std::string(team_at_owner) == "red" && b.lobby->game_server() == 0xCu && c.lobby->game_server() == 0xCu;
    }, 2000));
    EXPECT_TRUE(f.converged(3));
}

// Hostile datagrams: each row is delivered, then the lobby must be back to its
// agreed state and within its memory bound.
class LanLobbyHostile : public LanLobbyWire {
protected:
    void SetUp() override {
        a = &f.create(0xA, 4);
        b = &f.join(0xB, *a);
        c = &f.join(0xC, *a);
        a->lobby->set_data("map", "docks");
        ASSERT_TRUE(f.run_until_converged(3));
        // Agreement on the members does not show that the data has arrived, so b's copy is awaited
        // too; the tests start from it.
        ASSERT_TRUE(test::pump_until([&] { f.step(); }, [&] { return b->lobby->data("map") != nullptr; }));
    }

    // Only hands the datagram to the network. The receiver reads it in a later update, so a caller
    // has to step the fixture or update the lobby before checking. A failed ASSERT leaves this
    // helper alone, and the test goes on.
    void deliver(LobbyPeer& to, const NetworkAddress& from, const Bytes& bytes) {
        ASSERT_TRUE(f.net().inject(from, addr(to), bytes.data(), static_cast<u32>(bytes.size())));
    }

    // Gives the lobbies time to mend themselves, then asks each for the same three members, the
    // JOINED state and bounded memory and watchers. It suits only tests in which a, b and c all
    // stay in the lobby.
    void expect_sane(const std::string& row) {
        EXPECT_TRUE(f.run_until_converged(3, 200)) << row;
        for (LobbyPeer* p : {a, b, c}) {
            EXPECT_EQ(LobbyFixture::members(*p->lobby), (std::vector<u64>{0xA, 0xB, 0xC})) << row;
            EXPECT_EQ(p->lobby->state(), LanLobby::JOINED) << row;
            EXPECT_LT(p->lobby->memory_in_use(), 16u * 1024u) << row;
            EXPECT_LE(p->lobby->num_watchers(), LanLobby::max_watchers) << row;
        }
        ASSERT_TRUE(test::pump_until([&] { f.step(); }, [&] {
            const char* map = b->lobby->data("map");
            return map && map_value == map;
        })) << row;
    }

    const NetworkAddress stranger{loopback_ip, 40000};
    // What b must hold by the end of expect_sane(). A test that changes "map" has to change this
    // too, or the wait there fails.
    std::string map_value = "docks";
    LobbyPeer* a = nullptr;
    LobbyPeer* b = nullptr;
    LobbyPeer* c = nullptr;
};

TEST_F(LanLobbyHostile, NamedAttacksLeaveStateSane) {
    // Exactly one full chunk, so that in the rows with a huge total the length fits index 0 and
    // the announced total is what is wrong.
    const Bytes filler(1024, 0x41);
    // A list of one member, 0xEE at the stranger's address. If b took it, 0xEE would turn up as a
    // transport peer, which the last line checks.
    const Bytes stray_list = Bytes{6} + le_bytes(1, 2) + le_bytes(0xEE, 8) + address_bytes(stranger) + le_bytes(1, 2) +
                             le_bytes(0, 8);
    const Bytes duplicate_list = Bytes{6} + le_bytes(3, 2) + le_bytes(0xA, 8) + address_bytes(addr(*a)) +
                                 le_bytes(1, 2) + le_bytes(0, 8) + address_bytes(stranger) + le_bytes(1, 2) +
                                 le_bytes(0xA, 8) + address_bytes(stranger) + le_bytes(1, 2) + le_bytes(0, 8);
    struct Row {
        const char* name;
        LobbyPeer* to;
        NetworkAddress from;
        Bytes bytes;
        bool spoofs_the_owner = false;  // accepted for now, mended by the owner's resend
    } rows[] = {
        {"huge lobby data total", b, addr(*a), Bytes{8} + le_bytes(0xFFFFFFFFu, 4) + le_bytes(0, 2) + filler},
        {"huge member data total", a, addr(*b), Bytes{10} + le_bytes(0xFFFFFFFFu, 4) + le_bytes(0, 2) + filler},
        {"list of 65535 from the owner", b, addr(*a), Bytes{6, 0xFF, 0xFF} + filler},
        {"list of 65535 from a stranger", b, stranger, Bytes{6, 0xFF, 0xFF}},
        {"list from a stray sender", b, stranger, stray_list},
        {"list with zero and repeated ids", b, addr(*a), duplicate_list, true},
        {"list sent to the owner", a, addr(*b), stray_list},
        {"lobby data from a stranger", b, stranger, Bytes{8} + le_bytes(4, 4) + le_bytes(0, 2) + Bytes{'x', 0, 'y', 0}},
        {"self-handover", a, addr(*a), Bytes{3}},
        {"handover from a stranger", b, stranger, Bytes{3}},
        {"handover from a member", c, addr(*b), Bytes{3}},
        {"departure of another member", a, stranger, Bytes{2} + le_bytes(0xB, 8)},
        {"departure of the owner", b, addr(*a), Bytes{2} + le_bytes(0xA, 8)},
        {"join with a member's id", a, stranger, Bytes{0} + le_bytes(0xB, 8) + le_bytes(1, 2)},
        {"join with id 0", a, stranger, Bytes{0} + le_bytes(0, 8) + le_bytes(1, 2)},
        {"join with the owner's id", a, stranger, Bytes{0} + le_bytes(0xA, 8) + le_bytes(1, 2)},
        {"refusal to a joined member", b, stranger, Bytes{1, 0}},
        {"refusal from the owner after joining", b, addr(*a), Bytes{1, 0}},
        {"unknown type", a, stranger, Bytes{200, 1, 2}},
    };
    for (const Row& row : rows) {
        deliver(*row.to, row.from, row.bytes);
        f.run(3);
        // Checked before the lobbies get time to recover: a buffer set aside for an announced
        // 0xFFFFFFFF bytes would show here against the 16 KiB bound.
        for (LobbyPeer* p : {a, b, c}) {
            EXPECT_LT(p->lobby->memory_in_use(), 16u * 1024u) << row.name;
            // A row that passes for the owner may change the list for a while, so it is judged by
            // expect_sane() alone.
            if (!row.spoofs_the_owner) {
                EXPECT_EQ(LobbyFixture::members(*p->lobby), (std::vector<u64>{0xA, 0xB, 0xC})) << row.name;
            }
        }
        expect_sane(row.name);
    }
    // Transport peers are kept apart from the member list: the forged departure and joins must not
    // have unregistered b at a, nor the stray list have registered 0xEE at b.
    EXPECT_TRUE(a->client.lan_transport().has_peer(0xB));
    EXPECT_FALSE(b->client.lan_transport().has_peer(0xEE));
}

TEST_F(LanLobbyHostile, TruncatedMessagesOfEveryTypeAreIgnored) {
    f.run(30);
    f.net().record(true);
    a->lobby->set_game_server(0x5E);
    map_value = "docks!";
    a->lobby->set_data("map", map_value.c_str());
    b->lobby->set_own_member_data("team", "red");
    f.run(10);
    // One genuine datagram of every type that carries a body, as recorded.
    std::vector<Bytes> templates;
    for (u8 type = 0; type < 12; ++type)
        for (const MemoryNetwork::Sent& s : f.net().sent())
            if (!s.bytes.empty() && s.bytes[0] == type) {
                templates.push_back(s.bytes);
                break;
            }
    // The joins took place in SetUp(), before recording began, and nobody leaves in this test, so
    // these three types are built by hand. 0xD is not a member yet: a cut request that was
    // accepted would add a fourth.
    templates.push_back(Bytes{0} + le_bytes(0xD, 8) + le_bytes(1, 2));
    templates.push_back(Bytes{1, 1});
    templates.push_back(Bytes{2} + le_bytes(0xC, 8));
    for (const Bytes& t : templates) {
        // From one byte up to one short of the whole, so the intact message is not delivered. A
        // one-byte message has no such cut and is skipped.
        for (size_t length = 1; length < t.size(); ++length) {
            const Bytes cut(t.begin(), t.begin() + static_cast<long>(length));
            for (NetworkAddress from : {addr(*a), addr(*b), addr(*c), stranger})
                for (LobbyPeer* to : {a, b})
                    deliver(*to, from, cut);
            // Four senders and two receivers give a and b four cuts each to read. At one datagram
            // per update, eight steps leave room for the lobbies' own traffic.
            f.run(8);
        }
    }
    expect_sane("truncated");
    EXPECT_STREQ(b->lobby->data("map"), "docks!");
    EXPECT_STREQ(a->lobby->member_data(1, "team"), "red");
}

TEST_F(LanLobbyHostile, ForgedAcknowledgementDoesNotStopResending) {
    f.run(30);
    f.net().record(true);
    a->lobby->set_game_server(0x77);
    a->lobby->update(0.0f);  // sends the new list; b has not read it yet
    auto lists = sent(addr(*a), LanLobby::member_list, nullptr);
    ASSERT_FALSE(lists.empty());
    // The hash is the right one and the id will be b's, so the sender's address is all that tells
    // the forgery from a true acknowledgement.
    const u64 hash = murmur_hash_64(lists[0].data(), static_cast<u32>(lists[0].size()), 0);
    const NetworkAddress b_address = addr(*b);
    deliver(*a, stranger, Bytes{7} + le_bytes(0xB, 8) + le_bytes(hash, 8));
    // Lets a read the forgery while no time passes. b has not been updated since the change, so no
    // true acknowledgement can be on its way.
    a->lobby->update(0.0f);
    f.net().clear_sent();
    // The network's clock and the lobby's own time move together by 1.1 s, which makes the resend
    // to b due.
    f.net().advance(1.1);
    a->lobby->update(1.1f);
    EXPECT_EQ(sent(addr(*a), LanLobby::member_list, &b_address).size(), 1u);
    f.run(20);
    expect_sane("forged acknowledgement");
    EXPECT_EQ(b->lobby->game_server(), 0x77u);
}

TEST_F(LanLobbyHostile, QueryFloodKeepsWatchersBounded) {
    f.net().record(true);
    // Each query has a port of its own, 41000 to 41199, so each asks for a new watcher. The update
    // after it reads it at once, before the next one arrives.
    for (u32 i = 0; i < 200; ++i) {
        deliver(*a, NetworkAddress{loopback_ip, 41000 + i}, Bytes{4});
        a->lobby->update(0.01f);
    }
    EXPECT_EQ(a->lobby->num_watchers(), LanLobby::max_watchers);
    // Watchers that never acknowledge are forgotten after their lifetime, so
    // the data stops going out to them.
    f.run(static_cast<int>(LanLobby::watcher_lifetime / 0.05f) + 100);
    EXPECT_EQ(a->lobby->num_watchers(), 0u);
    // b and c hold the data already, so a lobby data chunk leaving a in the next 60 steps could
    // only be for a watcher.
    f.net().clear_sent();
    f.run(60);
    EXPECT_EQ(sent(addr(*a), LanLobby::lobby_data_chunk).size(), 0u);
    expect_sane("query flood");
}

// Whole blobs that are not complete pairs of terminated texts: the lobby and
// the browser drop them with a log line and keep the data they had.
struct MalformedBlob {
    const char* name;
    Bytes chunk;  // after the type byte
};

// The type byte is left out so that one table serves lobby data, member data and the browser. The
// first two blobs announce their true size and fail on content: a value without its NUL, a key
// without a value. The other two announce more than max_received_blob, by 1 byte and by the 6
// bytes of pairs.
std::vector<MalformedBlob> malformed_blobs() {
    const Bytes unterminated{'m', 'a', 'p', 0, 'x'};
    const Bytes truncated{'m', 'a', 'p', 0};
    const Bytes pairs{'m', 'a', 'p', 0, 'x', 0};
    return {
        {"unterminated", le_bytes(unterminated.size(), 4) + le_bytes(0, 2) + unterminated},
        {"truncated to a key", le_bytes(truncated.size(), 4) + le_bytes(0, 2) + truncated},
        {"overlong", le_bytes(max_received_blob + 1, 4) + le_bytes(0, 2) + Bytes(blob_chunk_size, 'x')},
        {"well formed but announced overlong", le_bytes(max_received_blob + pairs.size(), 4) +
                                                    le_bytes(64, 2) + pairs},
    };
}

TEST_F(LanLobbyHostile, MalformedBlobsAreDroppedAndThePreviousDataKept) {
    LogLines log;
    b->lobby->set_own_member_data("team", "red");
    ASSERT_TRUE(test::pump_until([&] { f.step(); }, [&] { return a->lobby->member_data(1, "team") != nullptr; }));
    u32 dropped = 0;
    for (const MalformedBlob& m : malformed_blobs()) {
        deliver(*b, addr(*a), Bytes{LanLobby::lobby_data_chunk} + m.chunk);
        deliver(*a, addr(*b), Bytes{LanLobby::member_data_chunk} + m.chunk);
        f.run(3);  // a lobby reads one datagram per update
        ++dropped;
        EXPECT_STREQ(b->lobby->data("map"), "docks") << m.name;
        EXPECT_STREQ(a->lobby->member_data(1, "team"), "red") << m.name;
        EXPECT_EQ(LogLines::count("LanLobby", "lobby data from 127.0.0.1:"), dropped) << m.name;
        EXPECT_EQ(LogLines::count("LanLobby", "member data from 127.0.0.1:"), dropped) << m.name;
    }
    // A whole, well-formed blob from the owner still replaces the data.
    map_value = "harbour";
    a->lobby->set_data("map", map_value.c_str());
    expect_sane("after malformed blobs");
}

TEST_F(LanLobbyHostile, TheBrowserDropsMalformedBlobsAndKeepsThePreviousData) {
    LogLines log;
    LanLobbyBrowser& browser = c->client.browser();
    browser.refresh(addr(*a).port);
    ASSERT_TRUE(test::pump_until([&] { f.step(); }, [&] {
        return browser.num_lobbies() > 0 && browser.lobby_data(0, "map") != nullptr;
    }));
    const NetworkAddress browser_address{loopback_ip, browser.local_address().port};
    const NetworkAddress lobby_address = browser.address(0);
    u32 dropped = 0;
    for (const MalformedBlob& m : malformed_blobs()) {
        const Bytes datagram = Bytes{LanLobby::lobby_data_chunk} + m.chunk;
        ASSERT_TRUE(f.net().inject(lobby_address, browser_address, datagram.data(), static_cast<u32>(datagram.size())));
        // Only c's client is updated. The fixture does not step, so a has no chance to send a
        // fresh copy that would hide a value lost to the bad blob.
        c->client.update(0.01f);
        ++dropped;
        EXPECT_STREQ(browser.lobby_data(0, "map"), "docks") << m.name;
        EXPECT_EQ(LogLines::count("LanLobbyBrowser", "lobby data from 127.0.0.1:"), dropped) << m.name;
    }
}

// Refusals that used to go unheard: chunks whose length does not fit their
// index (the lobby and the browser keep their data and log the chunk, at most
// once a second per sender, on the memory network's clock), and a join that
// the loopback guard refuses (it fails at once, logged, and nothing leaves).
TEST_F(LanLobbyHostile, RefusalsAreHeard) {
    LogLines log;
    b->lobby->set_own_member_data("team", "red");
    ASSERT_TRUE(test::pump_until([&] { f.step(); }, [&] { return a->lobby->member_data(1, "team") != nullptr; }));
    // The browser row comes first, inside the browser's discovery window.
    LanLobbyBrowser& browser = c->client.browser();
    browser.refresh(addr(*a).port);
    ASSERT_TRUE(test::pump_until([&] { f.step(); }, [&] {
        return browser.num_lobbies() > 0 && browser.lobby_data(0, "map") != nullptr;
    }));
    char found[network_address_text_size];
    const std::string from_found = std::string("from ") + browser.address(0).to_string(found);
    const NetworkAddress browser_address{loopback_ip, browser.local_address().port};
    // The held count is what the chunk really carries, whatever its total and index imply. A last
    // chunk should hold the rest of the blob: 3000 - 2 * 1024 = 952, 2000 - 1024 = 976, 1500 -
    // 1024 = 476. One before the last should hold 1024.
    auto chunk = [](u8 type, u32 total, u16 index, u32 held) {
        return Bytes{type} + le_bytes(total, 4) + le_bytes(index, 2) + Bytes(held, 'x');
    };
    auto to_browser = [&](const Bytes& bytes) {
        ASSERT_TRUE(f.net().inject(browser.address(0), browser_address, bytes.data(), static_cast<u32>(bytes.size())));
        c->client.update(0.01f);
    };
    const std::string from_a = "from 127.0.0.1:" + std::to_string(addr(*a).port);
    const std::string from_b = "from 127.0.0.1:" + std::to_string(addr(*b).port);
    const u32 refusals_before = loopback_guard_refusals();
    std::unique_ptr<LanLobby> guarded;
    struct Row {
        const char* name;
        std::function<void()> send;  // once; rows that can repeat are sent three times within a second
        const char* system;
        std::string line;
        // False for the join alone: sending it again would build another lobby and raise the
        // guard's count, which is expected to grow by one.
        bool repeats = true;
    } rows[] = {
        {"short lobby data chunk at a browser", [&] { to_browser(chunk(LanLobby::lobby_data_chunk, 3000, 2, 951)); },
         "LanLobbyBrowser",
         "lobby data chunk 2 " + from_found +
             " refused: it holds 951 bytes where its index and the blob's 3000 bytes give 952; the data is kept"},
        {"short lobby data chunk", [&] { deliver(*b, addr(*a), chunk(LanLobby::lobby_data_chunk, 2000, 1, 10)); },
         "LanLobby",
         "lobby data chunk 1 " + from_a +
             " refused: it holds 10 bytes where its index and the blob's 2000 bytes give 976; the data is kept"},
        {"long lobby data chunk", [&] { deliver(*b, addr(*a), chunk(LanLobby::lobby_data_chunk, 4, 0, 6)); },
         "LanLobby",
         "lobby data chunk 0 " + from_a +
             " refused: it holds 6 bytes where its index and the blob's 4 bytes give 4; the data is kept"},
        {"lobby data chunk past the last", [&] { deliver(*b, addr(*a), chunk(LanLobby::lobby_data_chunk, 4, 1, 4)); },
         "LanLobby", "lobby data chunk 1 " + from_a + " refused: a blob of 4 bytes has no chunk 1; the data is kept"},
        {"short member data chunk", [&] { deliver(*a, addr(*b), chunk(LanLobby::member_data_chunk, 1500, 0, 1000)); },
         "LanLobby",
         "member data chunk 0 " + from_b +
             " refused: it holds 1000 bytes where its index and the blob's 1500 bytes give 1024; the data is kept"},
        {"long member data chunk", [&] { deliver(*a, addr(*b), chunk(LanLobby::member_data_chunk, 1500, 1, 477)); },
         "LanLobby",
         "member data chunk 1 " + from_b +
             " refused: it holds 477 bytes where its index and the blob's 1500 bytes give 476; the data is kept"},
        {"member data chunk without a header", [&] { deliver(*a, addr(*b), Bytes{LanLobby::member_data_chunk, 1, 0}); },
         "LanLobby", "a member data chunk " + from_b + " refused: too short for a chunk header; the data is kept"},
        // Never sent: the guard is on in every networking test, and 10.1.2.3
        // is outside 127.0.0.0/8.
        {"join refused by the loopback guard",
         [&] {
             guarded = std::make_unique<LanLobby>(c->client.lan_transport(), 0xD, 0, NetworkAddress{0x0A010203u, 7000});
         },
         "LanLobby",
         "the join request to 10.1.2.3:7000 was not sent: the loopback guard allows only 127.0.0.0/8; the join failed",
         false},
    };
    f.net().record(true);
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (int i = 0; i < (row.repeats ? 3 : 1); ++i) {
            row.send();
            f.run(3);  // a lobby reads one datagram per update
        }
        EXPECT_EQ(LogLines::count(row.system, row.line.c_str()), 1u);
        if (row.repeats) {
            // The limit runs on the network's clock, so moving that clock is enough for the same
            // chunk to be logged a second time.
            f.net().advance(LanLobby::resend_interval);
            row.send();
            f.run(3);
            EXPECT_EQ(LogLines::count(row.system, row.line.c_str()), 2u) << "a second later";
        }
        // Lets the limit run out again, since the next row may come from the same sender and would
        // otherwise go unlogged.
        f.net().advance(LanLobby::resend_interval);
        EXPECT_STREQ(b->lobby->data("map"), "docks");
        EXPECT_STREQ(a->lobby->member_data(1, "team"), "red");
        EXPECT_STREQ(browser.lobby_data(0, "map"), "docks");
    }
    ASSERT_NE(guarded, nullptr);
    EXPECT_EQ(guarded->state(), LanLobby::FAILED);
    EXPECT_EQ(loopback_guard_refusals(), refusals_before + 1);
    for (const MemoryNetwork::Sent& s : f.net().sent())
        EXPECT_TRUE(is_loopback_ip(s.to.ip)) << s.to.ip;

    // The limit is per sender: b and c refused in the same second are both heard.
    const u32 before = LogLines::count("LanLobby", " refused: ");
    // Five bytes for a blob of four, from b and then from c, with the clock not advanced in
    // between. Under one limit shared by all senders the second line would be missing.
    deliver(*a, addr(*b), chunk(LanLobby::member_data_chunk, 4, 0, 5));
    deliver(*a, addr(*c), chunk(LanLobby::member_data_chunk, 4, 0, 5));
    f.run(3);
    EXPECT_EQ(LogLines::count("LanLobby", " refused: "), before + 2);
    expect_sane("after refused chunks");
}

}  // namespace
}  // namespace torven
