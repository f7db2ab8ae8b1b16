// The network game: players and slots, object replication and interpolation,
// migration, blame, and the messages a peer may not send.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/core/log.h"
#include "network/bit_stream.h"
#include "network_game_fixture.h"
#include "network_test_support.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

using test::EventLog;
using test::RecordingConnection;
using test::player_list;

std::vector<u8> bits_message(const std::function<void(BitWriter&)>& body) {
    u8 buffer[1200];
    BitWriter w(buffer, sizeof buffer);
    body(w);
    w.flush();
    return std::vector<u8>(buffer, buffer + w.size());
}

std::vector<u8> created(u32 type, u32 id, const std::vector<u8>& values) {
    return bits_message([&](BitWriter& w) {
        w.write_bits(message_object_created, 8);
        w.write_bits(type, 8);
        w.write_bits(id, 16);
        w.flush();
        w.write_bytes(values.data(), static_cast<u32>(values.size()));
    });
}

std::vector<u8> destroyed(u32 id) {
    return bits_message([&](BitWriter& w) {
        w.write_bits(message_object_destroyed, 8);
        w.write_bits(id, 16);
    });
}

std::vector<u8> migrated(u32 id, u64 owner) {
    return bits_message([&](BitWriter& w) {
        w.write_bits(message_object_migrated, 8);
        w.write_bits(id, 16);
        w.flush();
        w.write_bytes(&owner, 8);
    });
}

std::vector<u8> report(u64 peer) {
    std::vector<u8> m = {message_broken_link};
    for (int i = 0; i < 8; ++i)
        m.push_back(static_cast<u8>(peer >> (8 * i)));
    return m;
}

// The last message of the kind the link sent to the peer; empty when none.
std::vector<u8> last_sent(const RecordingConnection& link, u64 peer, u8 kind) {
    std::vector<u8> last;
    for (const RecordingConnection::Sent& s : link.sent)
        if (s.peer == peer && !s.bytes.empty() && s.bytes[0] == kind)
            last = s.bytes;
    return last;
}

using test::NetworkGameTest;

TEST_F(NetworkGameTest, AGameRefusesAMalformedConfiguration) {
    RecordingConnection c;
    std::vector<u8> bad = block;
    bad[0] = 0xFF;
    bad[1] = 0xFF;
    const NetworkGameConfig spoiled(bad.data(), static_cast<u32>(bad.size()));
    EXPECT_EQ(NetworkGame::create(&c, &spoiled, 1), nullptr);
    EXPECT_EQ(NetworkGame::create(&c, nullptr, 1), nullptr);
    EXPECT_EQ(NetworkGame::create_from_resource(&c, nullptr, 1), nullptr);
}

TEST_F(NetworkGameTest, TheSlotPassRepeatsUntilTheSlotIsFree) {
    struct Case {
        u8 server_slot, own_slot, expected;
    } cases[] = {{0, 2, 1}, {2, 0, 1}, {1, 0, 2}, {0, 1, 2}, {3, 1, 0}};
    for (const Case& c : cases) {
        RecordingConnection connection;
        NetworkGame* g = make_game(connection, 2);
        deliver(g, 1, player_list({{1, c.server_slot}, {2, c.own_slot}}));
        ASSERT_EQ(g->num_players(), 2u);
        g->add_client(7);
        ASSERT_NE(g->find_player_record(7), nullptr);
        EXPECT_EQ(g->find_player_record(7)->slot, c.expected)
            << "slots " << int(c.server_slot) << ", " << int(c.own_slot);
    }
}

TEST_F(NetworkGameTest, TheServerTellsEveryClientThePlayerList) {
    RecordingConnection server_link, client_link;
    NetworkGame* server = make_game(server_link, 1);
    NetworkGame* client = make_game(client_link, 2);
    server->make_server();
    server->add_client(1);
    server->add_client(2);
    server->add_client(3);
    server->add_client(2);
    ASSERT_EQ(server->num_players(), 3u) << "the own id and a second add change nothing";
    EXPECT_EQ(server->player(1), 2u);
    EXPECT_EQ(server->find_player_record(3)->slot, 2u);
    // The last list went to 2 and to 3.
    ASSERT_GE(server_link.sent.size(), 2u);
    const auto& last = server_link.sent.back();
    EXPECT_TRUE(last.reliable);
    EXPECT_EQ(last.bytes.size(), 2u + 3 * 9);
    EXPECT_FALSE(client->in_game());
    deliver(client, 1, last.bytes);
    EXPECT_TRUE(client->in_game());
    EXPECT_EQ(client->server(), 1u);
    ASSERT_EQ(client->num_players(), 3u);
    EXPECT_EQ(client->player(2), 3u);

    client->leave();
    ASSERT_EQ(client_link.sent.size(), 1u);
    deliver(server, 2, client_link.sent[0].bytes);
    u64 leaving[4];
    ASSERT_EQ(server->wants_to_leave(leaving, 4), 1u);
    EXPECT_EQ(leaving[0], 2u);

    server->remove_client(3);
    EXPECT_EQ(server->num_players(), 2u);
    EXPECT_EQ(server_link.sent.back().bytes[0], message_player_list);
    EXPECT_EQ(server_link.sent[server_link.sent.size() - 2].bytes, std::vector<u8>{message_removed});
    deliver(client, 1, server_link.sent.back().bytes);
    EXPECT_EQ(client->num_players(), 2u);
    deliver(client, 1, {message_server_shut_down});
    EXPECT_FALSE(client->in_game());
    EXPECT_EQ(client->num_players(), 0u);
}

TEST_F(NetworkGameTest, SixCreationsGoOutOverSixUpdates) {
    RecordingConnection c;
    NetworkGame* server = make_game(c, 1);
    server->make_server();
    const u32 marker = type("marker");
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(server->create_game_object(marker, nullptr), invalid_game_object_id);
    server->add_client(2);
    server->add_client(3);
    for (int update = 1; update <= 7; ++update) {
        tick({server});
        EXPECT_EQ(c.count(message_object_created), static_cast<u32>(update < 6 ? update : 6)) << "update " << update;
    }
}

TEST_F(NetworkGameTest, WhatTheConnectionRefusedGoesOutOnALaterUpdate) {
    RecordingConnection c;
    c.ack_all = true;
    NetworkGame* server = make_game(c, 1);
    server->make_server();
    server->add_client(2);
    c.refused.insert(2);
    const u32 id = server->create_game_object(type("marker"), nullptr);
    ASSERT_NE(id, invalid_game_object_id);
    tick({server});
    EXPECT_EQ(c.count(message_object_created), 0u);
    c.refused.clear();
    tick({server});
    EXPECT_EQ(c.count(message_object_created), 1u) << "a refused creation is not taken for sent";
    tick({server});

    const i32 count = 7;
    server->set_game_object_field(id, 1, &count);
    c.refused.insert(2);
    tick({server});
    EXPECT_EQ(c.count(message_field_update), 0u);
    c.refused.clear();
    tick({server});
    EXPECT_EQ(c.count(message_field_update), 1u) << "a refused update leaves its changes unsent";
    tick({server});
    EXPECT_EQ(c.count(message_field_update), 1u);
}

TEST_F(NetworkGameTest, ObjectIdsComeFromTheSlotAndAreBounded) {
    RecordingConnection c;
    NetworkGame* g = make_game(c, 2);
    EXPECT_EQ(g->create_game_object(type("marker"), nullptr), invalid_game_object_id) << "no slot yet";
    deliver(g, 1, player_list({{1, 0}, {2, 1}, {3, 2}}));
    const u32 id = g->create_game_object(type("marker"), nullptr);
    EXPECT_EQ(id, 1024u + static_cast<u32>((static_cast<u64>(1013904223u) * 1024) >> 32));
    EXPECT_EQ(g->create_game_object(99, nullptr), invalid_game_object_id);

    // Objects handed to another peer take every other id of slot 1: the
    // draw ends anyway.
    const std::vector<u8> values = marker_values(0, 0, false);
    for (u32 other = 1024; other < 2048; ++other)
        if (other != id) {
            deliver(g, 1, migrated(other, 3));
            deliver(g, 3, created(type("marker"), other, values));
        }
    EXPECT_EQ(g->create_game_object(type("marker"), nullptr), invalid_game_object_id);

    RecordingConnection c2;
    NetworkGame* late = make_game(c2, 2);
    deliver(late, 1, player_list({{1, 0}, {2, 64}}));
    EXPECT_EQ(late->create_game_object(type("marker"), nullptr), invalid_game_object_id)
        << "slot 64's ids do not fit 16 bits";
}

TEST_F(NetworkGameTest, ChangeTestsDecideWhatIsStoredAndSent) {
    RecordingConnection c;
    c.ack_all = true;
    NetworkGame* server = make_game(c, 1);
    server->make_server();
    server->add_client(2);
    const u32 id = server->create_game_object(type("marker"), marker_values(1, 5, true).data());
    tick({server});
    const size_t before = c.sent.size();

    const f32 small = 1.005f;  // below the 0.01 threshold
    server->set_game_object_field(id, 0, &small);
    const bool on = true;
    server->set_game_object_field(id, 2, &on);  // the same value still counts
    server->set_game_object_field(id, 9, &on);  // no field 9: nothing
    server->set_game_object_field(4242, 2, &on);
    f32 value;
    std::memcpy(&value, server->game_object_values(id, nullptr), 4);
    EXPECT_EQ(value, 1.0f);
    EXPECT_EQ(server->game_object(id)->change_counter, 1u);
    tick({server});
    ASSERT_EQ(c.sent.size(), before + 1);
    const std::vector<u8>& update = c.sent.back().bytes;
    EXPECT_FALSE(c.sent.back().reliable);
    ASSERT_EQ(update[0], message_field_update);
    BitReader r(update.data() + 1, static_cast<u32>(update.size() - 1));
    EXPECT_EQ(r.read_bits(16), id);
    EXPECT_EQ(r.read_bits(3), 4u) << "only the bool";

    for (i32 i = 0; i < 10; ++i)
        server->set_game_object_field(id, 1, &i);
    tick({server});
    BitReader all(c.sent.back().bytes.data() + 1, static_cast<u32>(c.sent.back().bytes.size() - 1));
    all.read_bits(16);
    EXPECT_EQ(all.read_bits(3), 7u) << "nine or more unsent changes send every field";
}

TEST_F(NetworkGameTest, ThreeReportsByOnePeerBlameIt) {
    RecordingConnection c;
    NetworkGame* server = make_game(c, 1);
    server->make_server();
    for (u64 p = 2; p <= 5; ++p)
        server->add_client(p);
    for (u64 about = 3; about <= 5; ++about)
        deliver(server, 2, report(about));
    deliver(server, 2, report(3));   // the same pair again
    deliver(server, 9, report(3));   // not a player
    ASSERT_EQ(server->num_reports(), 3u);
    u64 out[4];
    EXPECT_EQ(server->broken_connections(out, 4), 0u) << "reports younger than 5 s blame nobody";
    tick({server}, 5.5);
    EXPECT_EQ(server->most_blamed_peer(), 2u) << "3.3 against 1.0";
    ASSERT_EQ(server->broken_connections(out, 4), 1u);
    EXPECT_EQ(out[0], 2u);
    EXPECT_EQ(server->broken_connections(out, 0), 0u);
    c.broken.insert(4);
    ASSERT_EQ(server->broken_connections(out, 4), 2u);
    EXPECT_EQ(out[0], 4u);
    server->remove_client(2);
    EXPECT_EQ(server->num_reports(), 0u);
}

TEST_F(NetworkGameTest, AClientReportsABrokenLinkOnceEveryFiveSeconds) {
    RecordingConnection c;
    NetworkGame* client = make_game(c, 2);
    deliver(client, 1, player_list({{1, 0}, {2, 1}, {3, 2}}));
    c.broken.insert(3);  // a broken link to the server ends the game instead (below)
    for (int i = 0; i < 20 * 60; ++i)
        tick({client}, 1.0 / 60);
    EXPECT_EQ(c.count(message_broken_link), 3u) << "at 5+, 10+ and 15+ s of network clock";
    for (const auto& s : c.sent)
        if (s.bytes[0] == message_broken_link) {
            EXPECT_EQ(s.peer, 1u);
        }
}

// A client (2) of server 1 with a third player (3): object 3000 belongs to
// 3, the client's own object is mine.
class ForgedMessageTest : public NetworkGameTest {
public:
    ForgedMessageTest() {
        client = make_game(link, 2);
        deliver(client, 1, player_list({{1, 0}, {2, 1}, {3, 2}}));
        deliver(client, 3, created(type("marker"), theirs, marker_values(2, 0, false)));
        mine = client->create_game_object(type("marker"), marker_values(1, 0, false).data());
    }
    u64 owner(u32 id) {
        const GameObject* o = client->game_object(id);
        return o ? o->owner : 0;
    }

    RecordingConnection link;
    NetworkGame* client = nullptr;
    const u32 theirs = 3000;
    u32 mine = 0;
};

TEST_F(ForgedMessageTest, MessagesFromTheWrongPeerAreIgnored) {
    struct Case {
        const char* what;
        u64 from;
        std::function<std::vector<u8>(ForgedMessageTest&)> message;
    } cases[] = {
        {"list not from the server", 3, [](ForgedMessageTest&) { return player_list({{3, 0}, {2, 1}}); }},
        {"list without this peer", 1, [](ForgedMessageTest&) { return player_list({{1, 0}, {3, 1}}); }},
        {"list naming a peer twice", 1,
         [](ForgedMessageTest&) { return player_list({{1, 0}, {2, 1}, {2, 2}}); }},
        {"removed, not from the server", 3, [](ForgedMessageTest&) { return std::vector<u8>{message_removed}; }},
        {"creation over my object", 3,
         [](ForgedMessageTest& t) { return created(t.type("marker"), t.mine, t.marker_values(9, 9, true)); }},
        {"creation over another's object", 1,
         [](ForgedMessageTest& t) { return created(t.type("marker"), t.theirs, t.marker_values(9, 9, true)); }},
        {"creation of an unknown type", 3,
         [](ForgedMessageTest& t) { return created(200, 5000, t.marker_values(9, 9, true)); }},
        {"destruction of my object", 3, [](ForgedMessageTest& t) { return destroyed(t.mine); }},
        {"destruction of 3's object by 3, not through the server", 3,
         [](ForgedMessageTest& t) { return destroyed(t.theirs); }},
        {"migration of my object", 3, [](ForgedMessageTest& t) { return migrated(t.mine, 3); }},
        {"migration of 3's object by 4", 4, [](ForgedMessageTest& t) { return migrated(t.theirs, 4); }},
    };
    for (const Case& c : cases) {
        ForgedMessageTest& t = *this;
        deliver(client, c.from, c.message(t));
        EXPECT_TRUE(client->in_game()) << c.what;
        EXPECT_EQ(client->num_players(), 3u) << c.what;
        EXPECT_EQ(client->server(), 1u) << c.what;
        EXPECT_EQ(owner(mine), 2u) << c.what;
        EXPECT_EQ(owner(theirs), 3u) << c.what;
        EXPECT_EQ(client->owned_objects().size(), 1u) << c.what;
        f32 value;
        std::memcpy(&value, client->game_object_values(mine, nullptr), 4);
        EXPECT_EQ(value, 1.0f) << c.what;
        EXPECT_EQ(client->game_object(5000), nullptr) << c.what;
    }
    EXPECT_TRUE(log.events.size() == 0 || std::get<1>(log.events.back()) == object_created);

    // The rightful senders are heard. (Another object of 3's: what a peer
    // sent about an object it does not own waits for a hand-over to it,
    // which may still be on its way.)
    const u32 other = theirs + 1;
    deliver(client, 3, created(type("marker"), other, marker_values(2, 0, false)));
    deliver(client, 1, migrated(other, 1));
    EXPECT_EQ(owner(other), 1u) << "the server may move any object";
    deliver(client, 1, destroyed(other));
    EXPECT_EQ(client->game_object(other), nullptr);
    deliver(client, 1, destroyed(theirs));
    EXPECT_EQ(client->game_object(theirs), nullptr) << "the server orders every end";

    // 3 says its game ended, not the server: the game goes on here, and
    // what 3 sends next is of a later game, held until a list names it in it.
    deliver(client, 3, std::vector<u8>{message_server_shut_down});
    EXPECT_TRUE(client->in_game());
    EXPECT_EQ(client->num_players(), 3u);
    EXPECT_EQ(owner(mine), 2u);
    deliver(client, 3, created(type("marker"), other + 1, marker_values(2, 0, false)));
    EXPECT_EQ(client->game_object(other + 1), nullptr);
    deliver(client, 1, std::vector<u8>{message_removed});
    EXPECT_FALSE(client->in_game());
}

TEST_F(ForgedMessageTest, APayloadEndsAtWhatCannotBeRead) {
    // A field update for a missing object ends the payload: the list after it
    // is not read.
    std::vector<u8> payload = bits_message([](BitWriter& w) {
        w.write_bits(message_field_update, 8);
        w.write_bits(4444, 16);
    });
    const std::vector<u8> tail = player_list({{1, 0}, {2, 1}});
    payload.insert(payload.end(), tail.begin(), tail.end());
    deliver(client, 1, payload);
    EXPECT_EQ(client->num_players(), 3u);
    // Unknown ids end it too; control messages go to the connection and
    // parsing goes on after them.
    std::vector<u8> controls = {0xFB, 0xFD, 0x01, 0x02, 0xFC, 77, message_removed};
    deliver(client, 1, controls);
    ASSERT_EQ(link.controls.size(), 3u);
    EXPECT_EQ(link.controls[1].second, 0xFD);
    EXPECT_TRUE(client->in_game()) << "parsing stopped at id 77";
    // A truncated list changes nothing.
    std::vector<u8> cut = player_list({{1, 0}, {2, 1}});
    cut.pop_back();
    deliver(client, 1, cut);
    EXPECT_EQ(client->num_players(), 3u);
}

// A {2} or {3} from a peer that is not the server touches only what concerns
// that peer. Player 3 leaves client 2's list and comes back before its {3}
// for the game it left arrives: a forged {2} from 3 (only a server removes)
// does not stand for that {3}, so the real one still answers 3's departure
// and 3's next creation is made. And a flood of {3}s from player 3 keeps
// room for player 4's {3}, which came before the list that removes 4: that
// list waits for no other, and 4's creation in its next game is made.
TEST_F(NetworkGameTest, EndsFromAPeerThatIsNotTheServerTouchOnlyThatPeer) {
    const std::vector<u8> values = marker_values(3, 4, true);
    enum class Forgery { removed_by_a_fellow, ends_flooded_by_a_fellow };
    RecordingConnection links[2];
    for (const Forgery forgery : {Forgery::removed_by_a_fellow, Forgery::ends_flooded_by_a_fellow}) {
        const bool flood = forgery == Forgery::ends_flooded_by_a_fellow;
        SCOPED_TRACE(flood ? "a flood of {3}s from 3" : "a {2} from 3");
        NetworkGame* g = make_game(links[flood], 2);
        deliver(g, 1, player_list({{1, 0}, {2, 1}, {3, 2}, {4, 3}}));
        deliver(g, 3, created(type("marker"), 3072, values));
        deliver(g, 4, created(type("marker"), 4096, values));
        ASSERT_EQ(g->object_count(), 2u);
        const u64 left = flood ? 4 : 3;
        if (flood) {
            for (int i = 0; i < 100; ++i)
                deliver(g, 3, {message_server_shut_down});
            deliver(g, 4, {message_server_shut_down});
            deliver(g, 1, player_list({{1, 0}, {2, 1}, {3, 2}}));
        } else {
            deliver(g, 1, player_list({{1, 0}, {2, 1}, {4, 3}}));
            deliver(g, 1, player_list({{1, 0}, {2, 1}, {4, 3}, {3, 2}}));
            deliver(g, 3, {message_removed});
            deliver(g, 3, {message_server_shut_down});
        }
        EXPECT_TRUE(g->in_game());
        EXPECT_EQ(g->server(), 1u);
        EXPECT_EQ(g->game_object(left == 3 ? 3072 : 4096), nullptr) << "ended with its owner's leaving";
        ASSERT_NE(g->game_object(left == 3 ? 4096 : 3072), nullptr) << "the other player's object stays";
        EXPECT_EQ(g->game_object(left == 3 ? 4096 : 3072)->owner, left == 3 ? 4u : 3u);
        if (flood)
            deliver(g, 1, player_list({{1, 0}, {2, 1}, {3, 2}, {4, 3}}));
        deliver(g, left, created(type("marker"), left == 3 ? 3073 : 4097, values), 2);
        const GameObject* next = g->game_object(left == 3 ? 3073 : 4097);
        EXPECT_NE(next, nullptr) << "the leaver's {3} came: its next game's creation is made";
        if (next) {
            EXPECT_EQ(next->owner, left);
        }
    }
}

struct RpcRecorder {
    std::vector<std::vector<u8>> calls;
    const u8* answer_offset_past_end = nullptr;
    static const u8* handle(const void* bound, u64, const u8* cursor, u32 remaining) {
        auto* me = Callback::bound_object<RpcRecorder>(bound);
        me->calls.push_back(std::vector<u8>(cursor, cursor + remaining));
        if (me->answer_offset_past_end)
            return cursor + remaining + 1;
        return cursor + 2;  // every call here is two bytes
    }
};

std::vector<std::string>* g_lines = nullptr;
void record_line(const char*, const char* message) { g_lines->push_back(message); }

// The server orders hand-overs and ends: it hands an object on only once
// every player has acknowledged its last hand-over of it, takes a client's
// end only while the client owns the object there, and tells every client.
TEST_F(NetworkGameTest, TheServerOrdersHandOversAndEnds) {
    RecordingConnection link;
    NetworkGame* server = make_game(link, 1);
    server->make_server();
    server->add_client(2);
    server->add_client(3);
    const u32 crate = server->create_game_object(type("marker"), marker_values(1, 0, false).data());
    const auto owner = [&](u32 id) {
        const GameObject* o = server->game_object(id);
        return o ? o->owner : 0;
    };
    server->migrate_game_object(crate, 2, log.callback());
    EXPECT_EQ(owner(crate), 2u);
    EXPECT_EQ(link.count(message_object_migrated), 2u) << "announced to 2 and 3";
    server->migrate_game_object(crate, 3, log.callback());
    deliver(server, 2, migrated(crate, 1));
    tick({server});
    EXPECT_EQ(owner(crate), 2u) << "neither the server's nor 2's hand-over goes out before 2 and 3 have the first";
    link.ack_all = true;
    tick({server});
    EXPECT_EQ(owner(crate), 3u) << "the first asked goes first";
    tick({server});
    EXPECT_EQ(owner(crate), 3u) << "2's request is void: 2 no longer owns the crate";

    // An end from a client that no longer owns the object here is void.
    const u32 sent = link.count(message_object_destroyed);
    deliver(server, 2, destroyed(crate));
    EXPECT_EQ(owner(crate), 3u);
    EXPECT_EQ(link.count(message_object_destroyed), sent);
    // Its owner's end is the order, and goes to every client.
    deliver(server, 3, destroyed(crate));
    EXPECT_EQ(server->game_object(crate), nullptr);
    EXPECT_EQ(link.count(message_object_destroyed), sent + 2);
    // Its owner's creation, still on its way, does not bring it back.
    deliver(server, 3, created(type("marker"), crate, marker_values(5, 0, false)));
    EXPECT_EQ(server->game_object(crate), nullptr);
}

// Creations the players have not acknowledged keep their room in the
// players' channels after their objects end or are handed on: bursts made,
// ended or handed on frame after frame never put more of the game's own
// creations and hand-overs in flight to a player than the pacing allows
// (a channel breaks once its journal overflows).
TEST_F(NetworkGameTest, CreationsInFlightKeepTheirRoomWhenTheirObjectsEndOrAreHandedOn) {
    enum What { end, hand_on };
    RecordingConnection links[2];  // nothing is acknowledged
    for (const What what : {end, hand_on}) {
        SCOPED_TRACE(what == end ? "ended" : "handed on");
        RecordingConnection& c = links[what];
        NetworkGame* server = make_game(c, 1);
        server->make_server();
        server->add_client(2);
        server->add_client(3);
        for (int burst = 0; burst < 4; ++burst) {
            std::vector<u32> ids;
            for (int k = 0; k < 200; ++k)
                ids.push_back(server->create_game_object(type("marker"), nullptr));
            tick({server});
            for (u32 id : ids) {
                if (what == end)
                    server->destroy_game_object(id);
                else
                    server->migrate_game_object(id, 2, log.callback());
            }
            tick({server});
        }
        u32 paced = 0;
        for (const RecordingConnection::Sent& s : c.sent)
            if (s.peer == 3 && !s.bytes.empty() &&
                (s.bytes[0] == message_object_created || s.bytes[0] == message_object_migrated))
                paced += static_cast<u32>(s.bytes.size());
        EXPECT_GT(paced, 0u);
        EXPECT_LE(paced, paced_reliable_bytes);
    }
}

// A client sends its end to the server alone; handed back an object it
// ended before the end reached the server, it asks again. It ends no
// object another peer owns.
TEST_F(NetworkGameTest, AClientsEndGoesThroughTheServer) {
    RecordingConnection link;
    NetworkGame* client = make_game(link, 2);
    deliver(client, 1, player_list({{1, 0}, {2, 1}, {3, 2}}));
    const u32 mine = client->create_game_object(type("marker"), marker_values(1, 0, false).data());
    deliver(client, 3, created(type("marker"), 3000, marker_values(2, 0, false)));
    link.sent.clear();
    client->destroy_game_object(mine);
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0].peer, 1u);
    EXPECT_EQ(link.sent[0].bytes, destroyed(mine));
    // The server had handed it to 3 and back before the end reached it.
    deliver(client, 1, migrated(mine, 3));
    deliver(client, 1, migrated(mine, 2));
    ASSERT_EQ(link.sent.size(), 2u);
    EXPECT_EQ(link.sent[1].peer, 1u);
    EXPECT_EQ(link.sent[1].bytes, destroyed(mine)) << "asked again";
    // The server's end confirms it: a late creation brings nothing back.
    // The server tells the holder of the id's slot last, so the id is free
    // again, and the holder says so to every other player.
    deliver(client, 1, destroyed(mine));
    ASSERT_EQ(link.sent.size(), 4u);
    EXPECT_EQ(link.sent[2].bytes, destroyed(mine));
    EXPECT_EQ(link.sent[3].bytes, destroyed(mine));
    EXPECT_EQ(link.sent[2].peer + link.sent[3].peer, 4u) << "to 1 and 3";
    deliver(client, 3, created(type("marker"), mine, marker_values(7, 0, false)));
    EXPECT_EQ(client->game_object(mine), nullptr);

    std::vector<std::string> lines;
    g_lines = &lines;
    const LogSink previous = set_log_sink(&record_line);
    client->destroy_game_object(3000);
    set_log_sink(previous);
    EXPECT_NE(client->game_object(3000), nullptr);
    EXPECT_EQ(link.sent.size(), 4u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("object 3000 belongs to peer 3"), std::string::npos) << lines[0];
    // The server may end it; the event names its owner.
    deliver(client, 1, destroyed(3000));
    EXPECT_EQ(client->game_object(3000), nullptr);
    tick({client});
    EXPECT_TRUE(log.has(3000, object_destroyed));
}

// The server may hand a client's object on before the client's end reaches
// it, which voids the end, also to a player the client has not sent the
// object yet (one that joined just now): the client's end sends it the
// creation first (paced, from the next update), and the new owner holds what
// it owns.
TEST_F(NetworkGameTest, AClientsEndSendsItsCreationToPlayersThatLackIt) {
    RecordingConnection link;
    NetworkGame* client = make_game(link, 2);
    deliver(client, 1, player_list({{1, 0}, {2, 1}}));
    const u32 id = client->create_game_object(type("marker"), marker_values(1, 0, false).data());
    ASSERT_NE(id, invalid_game_object_id);
    deliver(client, 1, player_list({{1, 0}, {2, 1}, {3, 2}}));
    link.sent.clear();
    client->destroy_game_object(id);
    tick({client});
    ASSERT_EQ(link.sent.size(), 2u) << "the server has it already";
    EXPECT_EQ(link.sent[0].peer, 3u);
    ASSERT_EQ(link.sent[0].bytes[0], message_object_created);
    EXPECT_EQ(link.sent[1].peer, 1u);
    EXPECT_EQ(link.sent[1].bytes, destroyed(id));

    // At 3 the server's hand-over comes before the creation, or after it.
    for (const bool hand_over_first : {true, false}) {
        SCOPED_TRACE(hand_over_first ? "the hand-over first" : "the creation first");
        RecordingConnection three_link;
        NetworkGame* three = make_game(three_link, 3);
        deliver(three, 1, player_list({{1, 0}, {2, 1}, {3, 2}}));
        if (hand_over_first)
            deliver(three, 1, migrated(id, 3));
        deliver(three, 2, link.sent[0].bytes);
        if (!hand_over_first)
            deliver(three, 1, migrated(id, 3));
        ASSERT_NE(three->game_object(id), nullptr);
        EXPECT_EQ(three->game_object(id)->owner, 3u);
        EXPECT_EQ(three->owned_objects().size(), 1u);
    }
}

// The server may hand a client's object on before the client's end reaches
// it, which voids the end, also to a player the client never sent the
// object (one that joined since, or joined again and dropped its copy): the
// client keeps the object's creation until the server's order comes, and
// sends it (paced, from the next update) to the player the server's
// hand-over names (which takes it as above). A player that had it when the
// end was made is sent nothing.
TEST_F(NetworkGameTest, AClientsVoidEndSendsItsCreationToTheNewOwner) {
    RecordingConnection link;
    NetworkGame* client = make_game(link, 2);
    deliver(client, 1, player_list({{1, 0}, {2, 1}, {4, 3}}));
    u32 ids[3];
    for (u32& id : ids) {
        id = client->create_game_object(type("marker"), marker_values(1, 0, false).data());
        ASSERT_NE(id, invalid_game_object_id);
        client->destroy_game_object(id);
    }
    deliver(client, 1, player_list({{1, 0}, {2, 1}, {4, 3}, {3, 2}}));
    link.sent.clear();
    deliver(client, 1, migrated(ids[0], 3));
    tick({client});
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0].peer, 3u);
    EXPECT_EQ(link.sent[0].bytes[0], message_object_created);
    // Once: a later hand-over is for the new owner to bring.
    deliver(client, 1, migrated(ids[0], 4));
    deliver(client, 1, migrated(ids[0], 3));
    tick({client});
    EXPECT_EQ(link.sent.size(), 1u);
    deliver(client, 1, migrated(ids[1], 4));
    tick({client});
    EXPECT_EQ(link.sent.size(), 1u) << "4 had it";
    // An end the server ordered keeps nothing.
    deliver(client, 1, destroyed(ids[2]));
    const size_t after_release = link.sent.size();
    deliver(client, 1, migrated(ids[2], 3));
    tick({client});
    EXPECT_EQ(link.sent.size(), after_release);
}

// A peer in no game makes no object from what it hears. It holds the
// creations that come before the server's list (from peers the list may name)
// and makes them when the list puts it in a game; a sender whose game ended
// says so with {3} behind all it sent, and what is held from it goes.
TEST_F(NetworkGameTest, APeerInNoGameTakesNoObject) {
    RecordingConnection c;
    NetworkGame* g = make_game(c, 2);
    const std::vector<u8> values = marker_values(3, 4, true);
    deliver(g, 3, created(type("marker"), 2050, values));
    deliver(g, 4, created(type("marker"), 3070, values));
    deliver(g, 5, created(type("marker"), 4000, values));
    deliver(g, 5, {message_server_shut_down});
    deliver(g, 4, destroyed(3070));
    EXPECT_EQ(g->object_count(), 0u) << "held, not made";
    deliver(g, 1, player_list({{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}}));
    EXPECT_NE(g->game_object(2050), nullptr) << "a player's creation held before the list";
    EXPECT_EQ(g->game_object(2050)->owner, 3u);
    EXPECT_EQ(g->game_object(3070), nullptr) << "ended by its sender before the list";
    EXPECT_EQ(g->game_object(4000), nullptr) << "its sender's game ended before the list";

    // The game ends; a creation still on its way makes nothing, and a new
    // game on the same game starts with nothing of the old.
    deliver(g, 1, {message_server_shut_down});
    EXPECT_EQ(g->object_count(), 0u);
    deliver(g, 3, created(type("marker"), 2051, values));
    EXPECT_EQ(g->object_count(), 0u);
    deliver(g, 1, player_list({{1, 0}, {2, 1}, {3, 2}}));
    EXPECT_TRUE(g->in_game());
    EXPECT_EQ(g->object_count(), 0u);
    // Until 3 says its own game ended, what it sent is of that game; after,
    // it is heard again.
    deliver(g, 3, created(type("marker"), 2052, values));
    EXPECT_EQ(g->object_count(), 0u);
    deliver(g, 3, {message_server_shut_down});
    deliver(g, 3, created(type("marker"), 2053, values));
    EXPECT_NE(g->game_object(2053), nullptr);
}

// Only a creation makes an object. A departed player's updates travel
// unreliably and may come after its {3}, holding every field of its type:
// they are held like anything else it sends, but make nothing when a list
// names it again.
TEST_F(NetworkGameTest, AnUpdateHeldFromADepartedPlayerMakesNoObject) {
    RecordingConnection three_link;
    three_link.ack_all = true;
    NetworkGame* three = make_game(three_link, 3);
    deliver(three, 1, player_list({{1, 0}, {2, 1}, {3, 2}}));
    const u32 id = three->create_game_object(type("marker"), marker_values(1, 1, false).data());
    ASSERT_NE(id, invalid_game_object_id);
    tick({three});
    const f32 value = 5;
    const i32 count = 6;
    const u8 on = 1;
    three->set_game_object_field(id, 0, &value);
    three->set_game_object_field(id, 1, &count);
    three->set_game_object_field(id, 2, &on);
    for (int i = 0; i < 10; ++i)
        tick({three});
    const std::vector<u8> creation = last_sent(three_link, 2, message_object_created);
    const std::vector<u8> update = last_sent(three_link, 2, message_field_update);
    ASSERT_FALSE(creation.empty());
    ASSERT_FALSE(update.empty());

    RecordingConnection c;
    NetworkGame* g = make_game(c, 2);
    deliver(g, 1, player_list({{1, 0}, {2, 1}, {3, 2}}));
    deliver(g, 3, creation);
    ASSERT_NE(g->game_object(id), nullptr);
    deliver(g, 1, player_list({{1, 0}, {2, 1}}));
    EXPECT_EQ(g->game_object(id), nullptr);
    deliver(g, 3, {message_server_shut_down});
    deliver(g, 3, update, 9);
    deliver(g, 1, player_list({{1, 0}, {2, 1}, {3, 2}}));
    EXPECT_EQ(g->game_object(id), nullptr) << "an update is no creation";
    EXPECT_EQ(g->object_count(), 0u);
    // A creation from it in the new game makes the object.
    deliver(g, 3, creation, 10);
    EXPECT_NE(g->game_object(id), nullptr);
}

// A player's {3} may come before the list that removes it: what it sends
// after is of its next game, held through that list, and made when a list
// names it again.
TEST_F(NetworkGameTest, WhatARemovedPlayerSentAfterItsEndIsKeptForItsNextGame) {
    // The next game's object has an id of its own, or the id of an object
    // of the game that ended, which the list's removal ends here.
    RecordingConnection links[2];
    for (const u32 next : {2051u, 2050u}) {
        SCOPED_TRACE(next == 2050 ? "the same id" : "another id");
        NetworkGame* g = make_game(links[next == 2050], 2);
        deliver(g, 1, player_list({{1, 0}, {2, 1}, {3, 2}}));
        deliver(g, 3, created(type("marker"), 2050, marker_values(3, 4, true)));
        ASSERT_NE(g->game_object(2050), nullptr);
        deliver(g, 3, {message_server_shut_down});
        deliver(g, 3, created(type("marker"), next, marker_values(5, 6, false)));
        deliver(g, 1, player_list({{1, 0}, {2, 1}}));
        EXPECT_EQ(g->object_count(), 0u);
        deliver(g, 1, player_list({{1, 0}, {2, 1}, {3, 2}}));
        const GameObject* o = g->game_object(next);
        ASSERT_NE(o, nullptr) << "held through the list that removed 3";
        EXPECT_EQ(o->owner, 3u);
        EXPECT_EQ(marker_count(o->values), 6);
        EXPECT_EQ(g->object_count(), 1u);
    }
}

// A player's {3} may also come before the list that names it (it saw that
// list, and its game ended, before this peer saw the list), here in a game
// without it, in no game, or in a game that ends before the list comes. It
// answers the end of that game with it here: the list that removes it, or
// this peer's game ending, waits for no other {3}, and what it sends after
// is of its next game, made when a list names it there.
TEST_F(NetworkGameTest, AnEndThatComesBeforeTheListNamingItsSenderAnswersThatList) {
    const std::vector<u8> values = marker_values(3, 4, true);
    enum class Before { in_game, in_no_game, in_a_game_that_ends };
    RecordingConnection links[6];
    RecordingConnection* c = links;
    for (const Before before : {Before::in_game, Before::in_no_game, Before::in_a_game_that_ends})
        for (const bool removed : {false, true}) {
            SCOPED_TRACE(testing::Message() << "case " << static_cast<int>(before) << (removed ? ", removed" : ""));
            NetworkGame* g = make_game(*c++, 2);
            if (before != Before::in_no_game)
                deliver(g, 1, player_list({{1, 0}, {2, 1}}));
            deliver(g, 3, {message_server_shut_down});
            if (before == Before::in_a_game_that_ends)
                deliver(g, 1, {message_server_shut_down});
            deliver(g, 1, player_list({{1, 0}, {2, 1}, {3, 2}}));
            deliver(g, 3, created(type("marker"), 2051, values));
            EXPECT_EQ(g->game_object(2051), nullptr) << "of 3's next game";
            // This peer's game with 3 ends: 3 is removed, or this peer is.
            if (removed) {
                deliver(g, 1, {message_removed});
                EXPECT_FALSE(g->in_game());
            } else {
                deliver(g, 1, player_list({{1, 0}, {2, 1}}));
            }
            deliver(g, 1, player_list({{1, 0}, {2, 1}, {3, 2}}));
            ASSERT_NE(g->game_object(2051), nullptr) << "held for the game a later list names 3 in";
            EXPECT_EQ(g->game_object(2051)->owner, 3u);
            deliver(g, 3, created(type("marker"), 2052, values));
            EXPECT_NE(g->game_object(2052), nullptr) << "3's {3} came: nothing more is awaited from it";
        }
}

// What is held from a player after its {3} is of its next game with this
// peer (it saw this peer removed and added again before this peer heard of
// it): the server's hand-over of that object to it in this game makes
// nothing from it, and the object comes in the game a later list names the
// player in.
TEST_F(NetworkGameTest, AHandOverToAPlayerWhoseGameEndedTakesNothingHeldFromIt) {
    RecordingConnection c;
    NetworkGame* g = make_game(c, 2);
    deliver(g, 1, player_list({{1, 0}, {2, 1}, {3, 2}}));
    deliver(g, 3, {message_server_shut_down});
    deliver(g, 3, created(type("marker"), 2100, marker_values(3, 4, true)));
    deliver(g, 1, migrated(2100, 3));
    EXPECT_EQ(g->game_object(2100), nullptr) << "of 3's next game";
    deliver(g, 1, {message_removed});
    deliver(g, 1, player_list({{1, 0}, {2, 1}, {3, 2}}));
    ASSERT_NE(g->game_object(2100), nullptr);
    EXPECT_EQ(g->game_object(2100)->owner, 3u);
}

// What is held from a player after its {3} is of its next game, and so are
// its updates that follow: they are read by the type of the creation held
// from it, whether this peer still holds an object of the ending game with
// the same id (of another type) or has ended its own game since (forgetting
// the ids' types), and the object the next list makes holds their values;
// read by the wrong type, the creation lost them and the rest of the
// payload was misread.
TEST_F(NetworkGameTest, UpdatesOfACreationHeldFromAPlayerAreReadByItsType) {
    RecordingConnection three_link;
    three_link.ack_all = true;
    NetworkGame* three = make_game(three_link, 3);
    deliver(three, 1, player_list({{1, 0}, {2, 1}, {3, 2}}));
    const GameObjectType& crate = config.object_type(type("crate"));
    std::vector<u8> values(crate.value_size, 0);
    const f32 identity_w = 1;
    std::memcpy(&values[crate.field_offset(1) + 12], &identity_w, 4);
    const i32 other_synchronizer = 7;
    std::memcpy(&values[crate.field_offset(3)], &other_synchronizer, 4);
    const u32 id = three->create_game_object(type("crate"), values.data());
    ASSERT_NE(id, invalid_game_object_id);
    tick({three});
    const f32 position[3] = {40, -20, 10};
    const f32 health = 30;
    three->set_game_object_field(id, 0, position);
    three->set_game_object_field(id, 4, &health);
    for (int i = 0; i < 10; ++i)
        tick({three});
    const std::vector<u8> creation = last_sent(three_link, 2, message_object_created);
    std::vector<u8> update = last_sent(three_link, 2, message_field_update);
    ASSERT_FALSE(creation.empty());
    ASSERT_FALSE(update.empty());
    // What follows the update in its payload is read too.
    const u32 other = id + 1;
    const std::vector<u8> other_creation = created(type("marker"), other, marker_values(2, 3, true));
    update.insert(update.end(), other_creation.begin(), other_creation.end());

    RecordingConnection links[2];
    for (const bool old_object : {false, true}) {
        SCOPED_TRACE(old_object ? "a marker of the ending game has the id" : "this peer's game ends first");
        NetworkGame* g = make_game(links[old_object], 2);
        deliver(g, 1, player_list({{1, 0}, {2, 1}, {3, 2}}));
        if (old_object)
            deliver(g, 3, created(type("marker"), id, marker_values(1, 1, false)));
        deliver(g, 3, {message_server_shut_down});
        deliver(g, 3, creation, 10);
        if (!old_object)
            deliver(g, 1, {message_server_shut_down});
        deliver(g, 3, update, 12);
        if (old_object)
            deliver(g, 1, {message_server_shut_down});
        deliver(g, 1, player_list({{1, 0}, {2, 1}, {3, 2}}));
        const GameObject* o = g->game_object(id);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->owner, 3u);
        ASSERT_EQ(o->type_index, type("crate"));
        f32 got[3], got_health;
        std::memcpy(got, o->values + crate.field_offset(0), 12);
        std::memcpy(&got_health, o->values + crate.field_offset(4), 4);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(got[i], position[i], 0.01f);
        EXPECT_NEAR(got_health, health, 0.5f);
        EXPECT_NE(g->game_object(other), nullptr) << "the rest of the payload was read";
    }
}

// A creation of an ended id from a peer other than the holder of its slot
// waits for the server's hand-over to that peer, also before the end is
// released here: it may be of the id's next object, which its holder made
// and the server handed on before the holder's creation came here, or it
// was sent before the end, and the holder's next creation makes the object.
TEST_F(NetworkGameTest, ACreationOfAnEndedIdFromAnotherPeerWaitsForTheHandOver) {
    RecordingConnection links[2];
    for (const bool handed_on : {true, false}) {
        SCOPED_TRACE(handed_on ? "of the id's next object" : "of the object that ended");
        NetworkGame* g = make_game(links[handed_on], 2);
        const u32 id = 500;  // of the server's slot
        deliver(g, 1, player_list({{1, 0}, {2, 1}, {3, 2}}));
        deliver(g, 1, created(type("marker"), id, marker_values(1, 1, false)));
        if (!handed_on)
            deliver(g, 1, migrated(id, 3));
        deliver(g, 1, destroyed(id));
        ASSERT_EQ(g->game_object(id), nullptr);
        deliver(g, 3, created(type("marker"), id, marker_values(7, 7, true)));
        deliver(g, 1, created(type("marker"), id, marker_values(2, 2, false)));
        if (handed_on)
            deliver(g, 1, migrated(id, 3));
        const GameObject* o = g->game_object(id);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->owner, handed_on ? 3u : 1u);
        EXPECT_EQ(marker_count(o->values), handed_on ? 7 : 2);
        EXPECT_EQ(g->object_count(), 1u);
    }
}

// An object the server handed to a player that then left, whose creation had
// not come here yet, ended with that player: a creation of it from its former
// owner, sent before the hand-over, makes no object of a peer out of the game.
TEST_F(NetworkGameTest, AnObjectHandedToALeaverBeforeItsCreationCameLeavesWithIt) {
    RecordingConnection c;
    NetworkGame* g = make_game(c, 2);
    deliver(g, 1, player_list({{1, 0}, {2, 1}, {3, 2}, {4, 3}}));
    deliver(g, 1, migrated(3100, 4));
    deliver(g, 1, player_list({{1, 0}, {2, 1}, {3, 2}}));
    deliver(g, 3, created(type("marker"), 3100, marker_values(3, 4, true)));
    EXPECT_EQ(g->game_object(3100), nullptr);
    EXPECT_EQ(g->object_count(), 0u);
}

// An end the server ordered that has not reached every player yet goes to a
// player added meanwhile too, and the id's holder hears of it only once that
// player has taken it: the holder's release goes to every player it lists by
// then, the new one among them, where it must answer an end (else it let
// the holder's late creation of the next object with the id make an object
// there that no peer owned).
TEST_F(NetworkGameTest, AnEndOnItsWayReachesAPlayerAddedMeanwhileBeforeTheIdsHolder) {
    RecordingConnection link;
    NetworkGame* server = make_game(link, 1);
    server->make_server();
    server->add_client(2);
    server->add_client(3);
    const u32 id = 1024 + 5;  // of 2's slot
    deliver(server, 2, created(type("marker"), id, marker_values(1, 1, false)));
    ASSERT_NE(server->game_object(id), nullptr);
    deliver(server, 2, destroyed(id));
    ASSERT_EQ(server->game_object(id), nullptr);
    ASSERT_EQ(last_sent(link, 3, message_object_destroyed), destroyed(id));
    server->add_client(4);
    EXPECT_EQ(last_sent(link, 4, message_object_destroyed), destroyed(id));
    for (const RecordingConnection::Sent& s : link.sent)
        if (s.peer == 3)
            link.acked.insert(s.sequence);
    tick({server});
    EXPECT_TRUE(last_sent(link, 2, message_object_destroyed).empty()) << "4 has not taken the end yet";
    link.ack_all = true;
    tick({server});
    EXPECT_EQ(last_sent(link, 2, message_object_destroyed), destroyed(id));
}

// The holder of an id's slot releases each end of the id behind every
// creation it sent of the ended object; the id's next object may come here
// first from a peer the server handed it to. Its record goes on counting the
// ends and releases, whichever comes while that object is here, so that the
// holder's creation of it, late, makes no object after its end, and the
// holder's next one, behind the last release, does.
TEST_F(NetworkGameTest, AnObjectFromItsNewOwnerKeepsTheCountOfTheIdsReleases) {
    RecordingConnection links[2];
    for (const bool released_while_here : {false, true}) {
        SCOPED_TRACE(released_while_here ? "the release comes while the next object is here"
                                         : "the release comes after the next object ended");
        NetworkGame* g = make_game(links[released_while_here], 3);
        const u32 id = 1024 + 7;  // of 2's slot
        deliver(g, 1, player_list({{1, 0}, {2, 1}, {3, 2}, {4, 3}}));
        deliver(g, 2, created(type("marker"), id, marker_values(1, 1, false)));
        deliver(g, 1, destroyed(id));
        // 2 made the id's next object and the server handed it to 4 before
        // 2's release, or its creation, came here.
        deliver(g, 1, migrated(id, 4));
        deliver(g, 4, created(type("marker"), id, marker_values(2, 2, false)));
        ASSERT_NE(g->game_object(id), nullptr);
        if (released_while_here)
            deliver(g, 2, destroyed(id));
        deliver(g, 1, destroyed(id));
        if (!released_while_here)
            deliver(g, 2, destroyed(id));
        ASSERT_EQ(g->game_object(id), nullptr);
        deliver(g, 2, created(type("marker"), id, marker_values(2, 2, false)));
        EXPECT_EQ(g->game_object(id), nullptr) << "sent before 2's release of its end";
        deliver(g, 2, destroyed(id));
        deliver(g, 2, created(type("marker"), id, marker_values(3, 3, true)));
        const GameObject* o = g->game_object(id);
        ASSERT_NE(o, nullptr) << "the object after the last release";
        EXPECT_EQ(o->owner, 2u);
        EXPECT_EQ(marker_count(o->values), 3);
    }
}

// A peer that does not hold an object the server handed to a third peer
// takes it from that peer's creation, not from a later owner's that
// overtook the next hand-over: the object keeps the later owner's values
// once that hand-over comes. Handed to this peer, the object comes with its
// last owner's creation.
TEST_F(NetworkGameTest, ACreationFromALaterOwnerWaitsForItsHandOver) {
    RecordingConnection links[2];
    for (const bool to_this_peer : {false, true}) {
        SCOPED_TRACE(to_this_peer ? "handed to this peer" : "handed to a third peer");
        NetworkGame* g = make_game(links[to_this_peer], 4);
        const u32 id = 1024 + 9;  // of 2's slot
        deliver(g, 1, player_list({{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}}));
        if (to_this_peer) {
            deliver(g, 1, migrated(id, 4));
            deliver(g, 2, created(type("marker"), id, marker_values(2, 2, false)));
            const GameObject* o = g->game_object(id);
            ASSERT_NE(o, nullptr);
            EXPECT_EQ(o->owner, 4u);
            continue;
        }
        deliver(g, 1, migrated(id, 3));
        deliver(g, 5, created(type("marker"), id, marker_values(5, 5, true)));
        EXPECT_EQ(g->game_object(id), nullptr) << "5 owns nothing here yet";
        deliver(g, 3, created(type("marker"), id, marker_values(3, 3, false)));
        deliver(g, 1, migrated(id, 5));
        const GameObject* o = g->game_object(id);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->owner, 5u);
        EXPECT_EQ(marker_count(o->values), 5);
    }
}

// An object handed to a new owner is sent to every player as the player's
// channel has room, as a burst's creations are, not one an update: a burst
// handed on at once kept the players waiting for its values for as many
// updates as it had objects times players.
TEST_F(NetworkGameTest, ANewOwnerSendsItsCreationsAsTheChannelsHaveRoom) {
    RecordingConnection link;
    NetworkGame* server = make_game(link, 1);
    server->make_server();
    server->add_client(2);
    server->add_client(3);
    constexpr u32 burst = 40;
    for (u32 k = 0; k < burst; ++k) {
        deliver(server, 2, created(type("marker"), 1024 + k, marker_values(1, static_cast<i32>(k), false)));
        deliver(server, 2, migrated(1024 + k, 1));
        ASSERT_EQ(server->game_object(1024 + k)->owner, 1u);
    }
    const u32 before = link.count(message_object_created);
    tick({server});
    EXPECT_EQ(link.count(message_object_created) - before, 2 * burst) << "to 2 and 3 in one update";
}

// A client whose server answers nothing for as long as the connection waits
// (its channel broken) ends its game with one line, tells its fellow
// clients, and holds no object.
TEST_F(NetworkGameTest, AClientOfAServerGoneEndsItsGame) {
    RecordingConnection c;
    NetworkGame* g = make_game(c, 2);
    deliver(g, 1, player_list({{1, 0}, {2, 1}, {3, 2}}));
    deliver(g, 3, created(type("marker"), 2050, marker_values(1, 1, false)));
    ASSERT_NE(g->create_game_object(type("marker"), nullptr), invalid_game_object_id);
    tick({g});
    test::LogLines lines;
    c.sent.clear();
    c.broken.insert(1);
    for (int i = 0; i < 60; ++i)
        tick({g});
    EXPECT_FALSE(g->in_game());
    EXPECT_EQ(g->object_count(), 0u);
    EXPECT_EQ(g->owned_objects().size(), 0u);
    EXPECT_EQ(test::LogLines::count("Network", "has answered nothing for 60 s"), 1u);
    // Every fellow player hears that this peer's game ended.
    ASSERT_EQ(c.sent.size(), 2u);
    EXPECT_EQ(c.sent[0].peer, 1u);
    EXPECT_EQ(c.sent[1].peer, 3u);
    EXPECT_EQ(c.sent[1].bytes, std::vector<u8>{message_server_shut_down});
    EXPECT_TRUE(log.has(2050, object_destroyed));
}

// The server's queue of hand-overs: a full queue and a server at its limit
// each refuse with a line, at most one a second for a flood.
TEST_F(NetworkGameTest, RefusedHandOversGiveOneLineASecond) {
    RecordingConnection c;
    NetworkGame* server = make_game(c, 1);
    server->make_server();
    server->add_client(2);
    test::LogLines lines;
    // Each of the server's objects goes to 2; every later hand-over of one
    // waits until 2 has the last (it never acknowledges here).
    std::vector<u32> ids;
    for (u32 k = 0; k < 64; ++k) {
        ids.push_back(server->create_game_object(type("marker"), nullptr));
        server->migrate_game_object(ids.back(), 2, log.callback());
    }
    for (u32 round = 0; round < 80; ++round)
        for (u32 id : ids)
            server->migrate_game_object(id, 1, log.callback());
    EXPECT_EQ(test::LogLines::count("Network", "hand-overs wait for earlier ones"), 1u)
        << "5,120 asked, 4,096 held, one line for the rest";
    tick({server}, 1.5);
    server->migrate_game_object(ids[0], 1, log.callback());
    EXPECT_EQ(test::LogLines::count("Network", "hand-overs wait for earlier ones"), 2u);
    EXPECT_EQ(test::LogLines::count("Network", "and 1023 more since the last such line"), 1u);

    // At its limit the server keeps none more, and says so.
    RecordingConnection c2;
    c2.ack_all = true;
    NetworkGame* full = make_game(c2, 1);
    full->make_server();
    full->add_client(2);
    for (u32 k = 0; k < max_owned_objects; ++k)
        ASSERT_NE(full->create_game_object(type("marker"), nullptr), invalid_game_object_id);
    deliver(full, 2, created(type("marker"), 1024 + 5, marker_values(0, 0, false)));
    deliver(full, 2, migrated(1024 + 5, 1));
    EXPECT_EQ(full->game_object(1024 + 5)->owner, 2u);
    EXPECT_EQ(test::LogLines::count("Network", "owns 1024 objects already"), 1u);
}

// The server hands no object to a client that owns as many as a peer may:
// the client could not take it and would hand it back, and nobody would send
// the object's values meanwhile. It says so, and hands on once there is room.
TEST_F(NetworkGameTest, TheServerHandsNothingToAClientAtItsLimit) {
    RecordingConnection c;
    c.ack_all = true;
    NetworkGame* server = make_game(c, 1);
    server->make_server();
    server->add_client(2);
    server->add_client(3);
    test::LogLines lines;
    for (u32 k = 0; k < max_owned_objects; ++k)
        deliver(server, 2, created(type("marker"), 1024 + k, marker_values(0, 0, false)));
    const u32 id = server->create_game_object(type("marker"), nullptr);
    tick({server});
    server->migrate_game_object(id, 2, log.callback());
    tick({server});
    EXPECT_EQ(server->game_object(id)->owner, 1u);
    EXPECT_EQ(test::LogLines::count("Network", "stays with peer 1: peer 2 owns 1024 objects already"), 1u);
    EXPECT_EQ(c.count(message_object_migrated), 0u);

    deliver(server, 2, destroyed(1024));
    server->migrate_game_object(id, 2, log.callback());
    tick({server});
    EXPECT_EQ(server->game_object(id)->owner, 2u) << "2 has room again";
}

// The server may hand an object to a client that owns 1,024 already, its
// last creations not yet at the server. The client gives it back, before it
// sends any creation of it (which it sends before any request of its own):
// so the server tells a hand-back from a request. Taken back by a server at
// its limit too, the object goes to its owner before, or ends, rather than
// stay with a client that keeps no place for it and sends nobody its values.
TEST_F(NetworkGameTest, AnObjectAFullClientGivesBackFindsAPlace) {
    struct Case {
        const char* name;
        bool servers_own;        // the object was the server's, else client 2's
        bool creation_first;     // 3 sent its creation: an ordinary request
        u64 owner_after;         // 0: ended
        const char* line;
    };
    const Case cases[] = {
        {"client 2's object goes back to 2", false, false, 2, nullptr},
        {"the server's own object ends", true, false, 0, "came back from peer 3, which owns 1024 objects already"},
        {"a request after the creation stays refused", false, true, 3, "the server (1) owns 1024 objects already"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        reset_game_object_id_generator();
        RecordingConnection c;
        c.ack_all = true;
        NetworkGame* server = make_game(c, 1);
        server->make_server();
        server->add_client(2);
        server->add_client(3);
        for (u32 n = 0; n + 1 < max_owned_objects; ++n)
            ASSERT_NE(server->create_game_object(type("marker"), nullptr), invalid_game_object_id);
        const u32 clients = 1024 + 5;
        deliver(server, 2, created(type("marker"), clients, marker_values(1, 0, false)));
        u32 id = clients;
        if (k.servers_own)
            id = server->create_game_object(type("marker"), nullptr);
        for (int n = 0; n < 10; ++n)  // every player has been sent every object
            tick({server});
        server->migrate_game_object(id, 3, log.callback());
        ASSERT_EQ(server->game_object(id)->owner, 3u);
        // The server fills up again: its slot's last id, or 2's object.
        if (k.servers_own)
            deliver(server, 2, migrated(clients, 1));
        else
            ASSERT_NE(server->create_game_object(type("marker"), nullptr), invalid_game_object_id);
        ASSERT_EQ(server->owned_objects().size(), max_owned_objects);
        test::LogLines lines;
        if (k.creation_first)
            deliver(server, 3, created(type("marker"), id, marker_values(1, 0, false)));
        deliver(server, 3, migrated(id, 1));
        tick({server});
        tick({server});
        const GameObject* o = server->game_object(id);
        if (k.owner_after) {
            ASSERT_NE(o, nullptr);
            EXPECT_EQ(o->owner, k.owner_after);
        } else {
            EXPECT_EQ(o, nullptr);
            EXPECT_EQ(last_sent(c, 2, message_object_destroyed), destroyed(id)) << "the end goes to every player";
        }
        if (k.line) {
            EXPECT_EQ(test::LogLines::count("Network", k.line), 1u);
        }
        EXPECT_EQ(server->waiting_hand_overs(), 0u);
    }
}

// A peer handed many objects at once sends their creations to every player
// as the players' channels have room, as it sends its own, not one an
// update: the players would lack them, and their copies miss the new owner's
// changes, for seconds.
TEST_F(NetworkGameTest, ObjectsHandedToAPeerGoOutAsTheChannelsHaveRoom) {
    for (const u32 handed : {40u, 300u}) {
        SCOPED_TRACE(handed);
        RecordingConnection c;  // nothing is acknowledged
        NetworkGame* client = make_game(c, 2);
        deliver(client, 1, player_list({{1, 0}, {2, 1}, {3, 2}}));
        for (u32 k = 0; k < handed; ++k)
            deliver(client, 3, created(type("marker"), 2048 + k, marker_values(1, 0, false)));
        for (u32 k = 0; k < handed; ++k)
            deliver(client, 1, migrated(2048 + k, 2));
        ASSERT_EQ(client->owned_objects().size(), handed);
        tick({client});
        u32 to_server = 0, to_three = 0, bytes_to_three = 0;
        for (const RecordingConnection::Sent& s : c.sent)
            if (!s.bytes.empty() && s.bytes[0] == message_object_created) {
                to_server += s.peer == 1;
                to_three += s.peer == 3;
                bytes_to_three += s.peer == 3 ? static_cast<u32>(s.bytes.size()) : 0;
            }
        // A marker's creation is 13 bytes and 4 of the journal's.
        const u32 room = (paced_reliable_bytes - 1024) / 17;
        EXPECT_EQ(to_server, std::min(handed, room));
        EXPECT_EQ(to_three, std::min(handed, room));
        EXPECT_LE(bytes_to_three, paced_reliable_bytes);
    }
}

TEST_F(NetworkGameTest, RemoteProcedureCallsReachTheCallbackAndStayInsideThePayload) {
    RecordingConnection c;
    NetworkGame* g = make_game(c, 2);
    RpcRecorder rpc;
    now += 0.1;
    g->update(Callback::bind(&RpcRecorder::handle, &rpc), {});
    const std::vector<u8> two = {message_rpc, 0, 3, message_rpc, 0, 5};
    deliver(g, 1, two);
    ASSERT_EQ(rpc.calls.size(), 2u);
    EXPECT_EQ(rpc.calls[0].size(), 5u);
    EXPECT_EQ(rpc.calls[1], (std::vector<u8>{0, 5}));
    rpc.answer_offset_past_end = two.data();
    rpc.calls.clear();
    deliver(g, 1, two);
    EXPECT_EQ(rpc.calls.size(), 1u) << "a cursor past the end ends the payload";

    const u8 payload[] = {0, 3, 1};
    g->send_rpc(1, payload, 3);
    ASSERT_EQ(c.sent.size(), 1u);
    EXPECT_EQ(c.sent[0].bytes, (std::vector<u8>{message_rpc, 0, 3, 1}));
    std::vector<u8> big(NetworkGame::max_rpc_payload + 1);
    g->send_rpc(1, big.data(), static_cast<u32>(big.size()));
    EXPECT_EQ(c.sent.size(), 1u) << "too long: refused";
}

// Server 1 and client 2 on direct links.
class TwoGamesTest : public NetworkGameTest {
public:
    TwoGamesTest() {
        server = make_game(links.add(1), 1);
        client = make_game(links.add(2), 2);
        server->make_server();
        server->add_client(2);
        tick({server, client});
    }

    test::DirectLinks links;
    NetworkGame* server = nullptr;
    NetworkGame* client = nullptr;
};

TEST_F(TwoGamesTest, FieldUpdatesArriveAndInterpolatedFieldsMoveTowardThem) {
    ASSERT_TRUE(client->in_game());
    const u32 id = server->create_game_object(type("marker"), marker_values(0, 1, false).data());
    tick({server, client});
    ASSERT_NE(client->game_object(id), nullptr);
    EXPECT_EQ(client->game_object(id)->owner, 1u);
    ASSERT_FALSE(log.events.empty());
    EXPECT_EQ(log.events.back(), std::make_tuple(id, u32{object_created}, u64{1}));

    const f32 target = 8.0f;
    const i32 count = 41;
    server->set_game_object_field(id, 0, &target);
    server->set_game_object_field(id, 1, &count);
    tick({server, client});
    const u8* values = client->game_object_values(id, nullptr);
    i32 got_count;
    std::memcpy(&got_count, values + 4, 4);
    EXPECT_EQ(got_count, 41) << "a plain field is stored at once";
    f32 v;
    std::memcpy(&v, values, 4);
    EXPECT_GT(v, 0.0f);
    EXPECT_LT(v, 8.0f) << "the interpolated field is on its way";
    for (int i = 0; i < 10; ++i)
        tick({server, client});
    std::memcpy(&v, values, 4);
    EXPECT_NEAR(v, 8.0f, 20.0f / 65535 + 1e-4f) << "and reaches the quantised target";

    // An older update is read and dropped.
    const GameObject* o = client->game_object(id);
    std::vector<u8> stale = bits_message([&](BitWriter& w) {
        w.write_bits(message_field_update, 8);
        w.write_bits(id, 16);
        w.write_bits(2, 3);
        w.write_bits(1000, 16);
    });
    client->dispatch(1, o->last_update_sequence - 1, stale.data(), static_cast<u32>(stale.size()), 0);
    std::memcpy(&got_count, values + 4, 4);
    EXPECT_EQ(got_count, 41);
    client->dispatch(3, o->last_update_sequence + 1, stale.data(), static_cast<u32>(stale.size()), 0);
    std::memcpy(&got_count, values + 4, 4);
    EXPECT_EQ(got_count, 41) << "not from the owner";
    client->dispatch(1, o->last_update_sequence + 1, stale.data(), static_cast<u32>(stale.size()), 0);
    std::memcpy(&got_count, values + 4, 4);
    EXPECT_EQ(got_count, 1000);
}

TEST_F(TwoGamesTest, MigrationRaisesEventsTwoAndThree) {
    const u32 id = server->create_game_object(type("marker"), marker_values(3, 0, true).data());
    tick({server, client});
    log.events.clear();
    server->migrate_game_object(id, 2, log.callback());
    EXPECT_EQ(log.events.back(), std::make_tuple(id, u32{object_migrated_away}, u64{2}));
    EXPECT_TRUE(server->owned_objects().size() == 0);
    tick({server, client});
    EXPECT_EQ(log.events.back(), std::make_tuple(id, u32{object_migrated_to_me}, u64{1}));
    ASSERT_EQ(client->owned_objects().size(), 1u);
    EXPECT_EQ(client->game_object(id)->owner, 2u);
    EXPECT_EQ(client->game_object(id)->interpolator, nullptr);

    // The new owner's changes now reach the server.
    const i32 count = 77;
    client->set_game_object_field(id, 1, &count);
    tick({server, client});
    tick({server, client});
    i32 got;
    std::memcpy(&got, server->game_object_values(id, nullptr) + 4, 4);
    EXPECT_EQ(got, 77);

    client->destroy_game_object(id);
    tick({server, client});
    EXPECT_EQ(server->game_object(id), nullptr);
    EXPECT_EQ(log.events.back(), std::make_tuple(id, u32{object_destroyed}, u64{2}));
}

// An object-event handler may end the game's session (shutdown_server resets
// it) while the game ends an object: here the object of player 3, which the
// server's new player list leaves out, or the server's shutdown ends. The
// handler hears the object's end once, and the game is left empty.
TEST_F(TwoGamesTest, AHandlerThatResetsTheGameWhileItEndsAnObjectLeavesItEmpty) {
    struct Resetter {
        NetworkGame* game;
        u32 destroyed = 0;
        static void on_event(const void* bound, u32, u32 event, u64) {
            auto* me = Callback::bound_object<Resetter>(bound);
            if (event != object_destroyed)
                return;
            ++me->destroyed;
            me->game->shutdown_server();
        }
    };
    const std::pair<const char*, void (*)(NetworkGame&)> ends[] = {
        {"player 3 removed", [](NetworkGame& server) { server.remove_client(3); }},
        {"server shut down", [](NetworkGame& server) { server.shutdown_server(); }},
    };
    for (const auto& [what, end] : ends) {
        SCOPED_TRACE(what);
        server->make_server();
        server->add_client(2);
        server->add_client(3);
        tick({server, client});
        ASSERT_EQ(client->num_players(), 3u);
        deliver(client, 3, created(type("marker"), 3000, marker_values(2, 0, false)));
        Resetter resetter{client};
        end(*server);
        now += 1.0 / 60;
        server->update({}, {});
        client->update({}, Callback::bind(&Resetter::on_event, &resetter));
        EXPECT_EQ(resetter.destroyed, 1u);
        EXPECT_EQ(client->game_object(3000), nullptr);
        EXPECT_EQ(client->num_players(), 0u);
        EXPECT_EQ(client->server(), 0u);
        EXPECT_FALSE(client->in_game());
        // Player 3's game ended too: what it sends after its {3} is of a
        // later game.
        deliver(client, 3, {message_server_shut_down});
    }
}

TEST_F(TwoGamesTest, LostFieldUpdatesAreSentAgain) {
    const u32 id = server->create_game_object(type("marker"), marker_values(0, 0, false).data());
    tick({server, client});
    tick({server, client});
    links.cut.insert(2);
    const i32 count = 5;
    server->set_game_object_field(id, 1, &count);
    tick({server, client});
    links.cut.clear();
    i32 got;
    std::memcpy(&got, client->game_object_values(id, nullptr) + 4, 4);
    EXPECT_EQ(got, 0);
    tick({server, client});
    tick({server, client});
    std::memcpy(&got, client->game_object_values(id, nullptr) + 4, 4);
    EXPECT_EQ(got, 5) << "the lost change went out again";
}


// A value beyond what its field carries stays as given on the owner, and its
// copies receive what the encoding sends (an int's low bits above the
// minimum, a float's step of its range); the owner says so in one line, at
// most one a second. Values the field carries give none.
TEST_F(TwoGamesTest, FieldValuesTheCopiesCannotReceiveAreNamed) {
    test::LogLines lines;
    const u32 id = server->create_game_object(type("marker"), marker_values(0, 0, false).data());
    tick({server, client});
    tick({server, client});
    ASSERT_NE(client->game_object(id), nullptr);
    const FieldDescriptor& value_field = config.object_type(type("marker")).fields[0];
    auto received_float = [&](f32 v) {
        const int bits = static_cast<int>(value_field.bits);
        return dequantize_float(quantize_float(v, bits, value_field.min, value_field.max), bits, value_field.min,
                                value_field.max);
    };
    char count_field[16], value_name[16];
    std::snprintf(count_field, sizeof count_field, "field %08x", content::content_id32("count"));
    std::snprintf(value_name, sizeof value_name, "field %08x", content::content_id32("value"));
    struct Row {
        u32 field;
        f32 value;  // ints as whole numbers
        f32 received;
        std::string line;  // empty: none
    } rows[] = {
        {1, 1e9f, 51712, std::string(count_field) + " is given 1000000000, outside the 0 to 65535 its 16 bits carry; "
                                                     "this peer keeps it, the other players' copies receive 51712"},
        {1, -1, 65535, std::string(count_field) + " is given -1, outside the 0 to 65535"},
        {1, 65535, 65535, ""},
        {0, 25, received_float(25), std::string(value_name) + " is given 25, outside the -10 to 10 its range holds"},
        {0, -10, -10, ""},
    };
    u32 expected_lines = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        tick({server, client}, 1.5);
        if (row.field == 1) {
            const i32 v = static_cast<i32>(row.value);
            server->set_game_object_field(id, 1, &v);
        } else {
            server->set_game_object_field(id, 0, &row.value);
        }
        expected_lines += row.line.empty() ? 0 : 1;
        EXPECT_EQ(test::LogLines::count("Network", "this peer keeps it"), expected_lines);
        if (!row.line.empty()) {
            EXPECT_EQ(test::LogLines::count("Network", row.line.c_str()), 1u);
        }
        for (int i = 0; i < 30; ++i)
            tick({server, client});
        const u8* mine = server->game_object_values(id, nullptr) + (row.field == 1 ? 4 : 0);
        const u8* copy = client->game_object_values(id, nullptr) + (row.field == 1 ? 4 : 0);
        if (row.field == 1) {
            i32 kept, got;
            std::memcpy(&kept, mine, 4);
            std::memcpy(&got, copy, 4);
            EXPECT_EQ(kept, static_cast<i32>(row.value)) << "the owner keeps the value";
            EXPECT_EQ(got, static_cast<i32>(row.received));
        } else {
            f32 kept, got;
            std::memcpy(&kept, mine, 4);
            std::memcpy(&got, copy, 4);
            EXPECT_EQ(kept, row.value) << "the owner keeps the value";
            EXPECT_NEAR(got, row.received, 1e-3f);
        }
    }
    // Within a second one line tells, and the next names the rest.
    const i32 far[] = {70000, 80000, 90000};
    for (const i32& v : far)
        server->set_game_object_field(id, 1, &v);
    EXPECT_EQ(test::LogLines::count("Network", "this peer keeps it"), expected_lines + 1);
    tick({server, client}, 1.5);
    const i32 last = 100000;
    server->set_game_object_field(id, 1, &last);
    EXPECT_EQ(test::LogLines::count("Network", "this peer keeps it"), expected_lines + 2);
    EXPECT_EQ(test::LogLines::count("Network", "(and 2 more such values since the last such line)"), 1u);
    // A new object's values are looked at too.
    std::vector<u8> values = marker_values(-50, 3, false);
    tick({server, client}, 1.5);
    server->create_game_object(type("marker"), values.data());
    EXPECT_EQ(test::LogLines::count("Network", "is given -50, outside the -10 to 10 its range holds"), 1u);
}

// A creation of a type the configuration lacks is dropped with a line, at
// most one a second however many a peer sends.
TEST_F(ForgedMessageTest, CreationsOfAnUnknownTypeGiveOneLineASecond) {
    test::LogLines lines;
    for (u32 i = 0; i < 30; ++i)
        deliver(client, 3, created(200, 5000 + i, marker_values(9, 9, true)));
    EXPECT_EQ(test::LogLines::count("Network", "names type 200, which the configuration does not have"), 1u);
    tick({client}, 1.5);
    deliver(client, 3, created(200, 5100, marker_values(9, 9, true)));
    EXPECT_EQ(test::LogLines::count("Network", "names type 200, which the configuration does not have"), 2u);
    EXPECT_EQ(test::LogLines::count("Network", "(and 29 more such creations since the last such line)"), 1u);
    EXPECT_EQ(client->game_object(5000), nullptr);
    EXPECT_TRUE(client->in_game());
}

}  // namespace
}  // namespace torven
