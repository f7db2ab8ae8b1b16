// Object ids over a long game: a peer under its limit can always make an
// object, and no id names two objects on any peer, whoever ended it and
// whoever holds its slot now.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/core/log.h"
#include "foundation/memory/memory.h"
#include "network/bit_stream.h"
#include "network/connection.h"
#include "network/support/peer_network.h"
#include "network_game_fixture.h"

namespace torven {
namespace {

using test::NetworkGameTest;
using test::player_list;

constexpr u32 ids_in_a_slot = 1024;

// What differs between each peer's objects and their owners' lists: an
// owner's object a copy lacks or holds for another owner, or one a copy
// holds for an owner that does not own it.
std::string disagreement(const std::vector<NetworkGame*>& all) {
    std::string out;
    for (NetworkGame* owner : all) {
        for (NetworkGame* copy : all) {
            if (copy == owner)
                continue;
            for (u32 id : owner->owned_objects()) {
                const GameObject* o = copy->game_object(id);
                if (!o || o->owner != owner->own_peer_id())
                    out += "peer " + std::to_string(copy->own_peer_id()) + " lacks object " + std::to_string(id) +
                           " of peer " + std::to_string(owner->own_peer_id()) + "; ";
            }
            Array<u32> held(default_allocator());
            copy->objects_owned_by(owner->own_peer_id(), held);
            if (held.size() != owner->owned_objects().size())
                out += "peer " + std::to_string(copy->own_peer_id()) + " holds " + std::to_string(held.size()) +
                       " objects of peer " + std::to_string(owner->own_peer_id()) + ", which owns " +
                       std::to_string(owner->owned_objects().size());
            for (u32 id : held)
                if (!owner->game_object(id) || owner->game_object(id)->owner != owner->own_peer_id())
                    out += " (not " + std::to_string(id) + ")";
            if (held.size() != owner->owned_objects().size())
                out += "; ";
            held.free();
        }
    }
    return out;
}

// Server 1 and clients 2, 3, ... on direct links, all players.
class DirectGames : public NetworkGameTest {
public:
    void start(u64 peers) {
        for (u64 id = 1; id <= peers; ++id)
            all.push_back(make_game(links.add(id), id));
        all[0]->make_server();
        for (u64 id = 2; id <= peers; ++id)
            all[0]->add_client(id);
        run(2);
    }
    void run(int frames) {
        for (int i = 0; i < frames; ++i)
            tick(all);
    }
    u32 make(NetworkGame& g) { return g.create_game_object(type("marker"), marker_values(1, 2, true).data()); }

    std::string disagreement() const { return torven::disagreement(all); }

    test::DirectLinks links;
    std::vector<NetworkGame*> all;
};

// A peer that makes an object and ends it every frame, as shots and pickups
// do, still makes objects after tens of thousands, and every peer agrees on
// what it holds.
struct ChurnRow {
    const char* what;
    u64 peers;
    u64 maker;  // the peer that makes and ends them
    int frames;
};

void PrintTo(const ChurnRow& row, std::ostream* out) { *out << row.what; }

class OneObjectAFrame : public DirectGames, public ::testing::WithParamInterface<ChurnRow> {};

TEST_P(OneObjectAFrame, ThePeerStillMakesObjects) {
    const ChurnRow& row = GetParam();
    start(row.peers);
    NetworkGame& maker = *all[row.maker - 1];
    // One object that lives all along takes an id too.
    ASSERT_NE(make(maker), invalid_game_object_id);
    for (int frame = 0; frame < row.frames; ++frame) {
        const u32 id = make(maker);
        ASSERT_NE(id, invalid_game_object_id) << "frame " << frame;
        run(1);
        maker.destroy_game_object(id);
    }
    run(10);
    EXPECT_EQ(disagreement(), "");
    // Every id the slot has is in play or free again: nothing stays behind.
    std::vector<u32> made;
    for (int k = 0; k < 20; ++k) {
        made.push_back(make(maker));
        ASSERT_NE(made.back(), invalid_game_object_id);
    }
    run(10);
    EXPECT_EQ(disagreement(), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, OneObjectAFrame,
                         ::testing::Values(ChurnRow{"server_of_two", 2, 1, 20000},
                                           ChurnRow{"client_of_two", 2, 2, 20000},
                                           ChurnRow{"client_of_three", 3, 2, 5000},
                                           ChurnRow{"server_of_four", 4, 1, 3000}),
                         [](const ::testing::TestParamInfo<ChurnRow>& info) { return info.param.what; });

// A client ends hundreds of its own objects, then makes new ones: each
// reaches every other peer, whatever ids it draws again.
TEST_F(DirectGames, NewObjectsAfterManyOwnEndsReachEveryPeer) {
    start(3);
    NetworkGame& client = *all[1];
    for (int k = 0; k < 700; ++k) {
        const u32 id = make(client);
        ASSERT_NE(id, invalid_game_object_id);
        run(1);
        client.destroy_game_object(id);
        run(1);
    }
    run(10);
    std::set<u32> fresh;
    for (int k = 0; k < 20; ++k)
        fresh.insert(make(client));
    run(30);
    for (NetworkGame* other : {all[0], all[2]})
        for (u32 id : fresh) {
            const GameObject* o = other->game_object(id);
            EXPECT_TRUE(o && o->owner == 2) << "object " << id << " at peer " << other->own_peer_id();
        }
    EXPECT_EQ(disagreement(), "");
}

// A player hands its objects to another and leaves; a new player does not
// draw the ids of those objects while they are in play.
TEST_F(DirectGames, ANewPlayerDrawsNoIdOfObjectsItsSlotsLastHolderHandedOn) {
    start(3);
    NetworkGame& leaver = *all[1];
    NetworkGame& keeper = *all[2];
    std::set<u32> handed;
    for (int k = 0; k < 200; ++k)
        handed.insert(make(leaver));
    run(220);
    for (u32 id : handed)
        leaver.migrate_game_object(id, 3, log.callback());
    for (int i = 0; i < 600 && keeper.owned_objects().size() < handed.size(); ++i)
        run(1);
    ASSERT_EQ(keeper.owned_objects().size(), handed.size());
    all[0]->remove_client(2);
    run(5);
    all.erase(all.begin() + 1);
    NetworkGame* joiner = make_game(links.add(4), 4);
    all.push_back(joiner);
    all[0]->add_client(4);
    run(5);
    ASSERT_TRUE(joiner->in_game());
    u32 clashes = 0;
    for (int k = 0; k < 200; ++k) {
        const u32 id = make(*joiner);
        ASSERT_NE(id, invalid_game_object_id);
        clashes += handed.count(id);
    }
    EXPECT_EQ(clashes, 0u);
    run(400);
    EXPECT_EQ(disagreement(), "");
}

// The ids of objects that end with a leaving player are free again for
// their slot's holder once every peer has taken the end.
TEST_F(DirectGames, IdsOfObjectsThatEndWithALeaverAreFreeAgain) {
    start(3);
    NetworkGame& holder = *all[1];
    NetworkGame& leaver = *all[2];
    std::vector<u32> handed;
    for (int k = 0; k < 1000; ++k)
        handed.push_back(make(holder));
    run(5);
    for (u32 id : handed)
        holder.migrate_game_object(id, 3, log.callback());
    for (int i = 0; i < 600 && leaver.owned_objects().size() < handed.size(); ++i)
        run(1);
    ASSERT_EQ(leaver.owned_objects().size(), handed.size());
    all[0]->remove_client(3);
    run(10);
    all.pop_back();
    EXPECT_EQ(holder.object_count(), 0u);
    for (int k = 0; k < 1000; ++k)
        ASSERT_NE(make(holder), invalid_game_object_id) << k;
    run(10);
    EXPECT_EQ(disagreement(), "");
}

std::vector<u8> update_of_marker(u32 id, f32 value) {
    u8 buffer[64];
    BitWriter w(buffer, sizeof buffer);
    w.write_bits(message_field_update, 8);
    w.write_bits(id, 16);
    w.write_bits(1, 3);  // the value field alone
    w.write_float(value, 16, -10, 10);
    w.flush();
    return std::vector<u8>(buffer, buffer + w.size());
}

std::vector<std::string>* g_lines = nullptr;
void record_line(const char*, const char* message) { g_lines->push_back(message); }

std::vector<u8> creation_of_marker(u32 type_index, u32 id, const std::vector<u8>& values) {
    u8 buffer[64];
    BitWriter w(buffer, sizeof buffer);
    w.write_bits(message_object_created, 8);
    w.write_bits(type_index, 8);
    w.write_bits(id, 16);
    w.flush();
    w.write_bytes(values.data(), static_cast<u32>(values.size()));
    return std::vector<u8>(buffer, buffer + w.size());
}

// What a player that is not an object's owner says about it waits for a
// hand-over to it. It ends with the object (here when its owner leaves) or
// when the player leaves, and a full store says so at most once a second.
TEST_F(NetworkGameTest, EarlyMessagesEndWithTheirObjectOrSender) {
    test::RecordingConnection link;
    NetworkGame* client = make_game(link, 2);
    deliver(client, 1, player_list({{1, 0}, {2, 1}, {3, 2}, {4, 3}}));
    const u32 id = 3 * 1024 + 5;  // peer 4's
    deliver(client, 4, creation_of_marker(type("marker"), id, marker_values(1, 0, false)));
    ASSERT_NE(client->game_object(id), nullptr);
    deliver(client, 3, update_of_marker(id, 2));  // peer 3 owns nothing of it
    EXPECT_EQ(client->early_message_count(), 1u);
    deliver(client, 1, player_list({{1, 0}, {2, 1}, {3, 2}}));  // its owner leaves
    EXPECT_EQ(client->game_object(id), nullptr);
    EXPECT_EQ(client->early_message_count(), 0u);

    // Five players each say something of 1,024 objects of a sixth, which
    // comes back once its own game's end has reached this peer.
    deliver(client, 4, {message_server_shut_down});
    std::vector<std::pair<u64, u8>> players = {{1, 0}, {2, 1}, {4, 3}};
    for (u64 p = 5; p <= 9; ++p)
        players.push_back({p, static_cast<u8>(p - 1)});
    deliver(client, 1, player_list(players));
    for (u32 k = 0; k < ids_in_a_slot; ++k)
        deliver(client, 4, creation_of_marker(type("marker"), 3 * 1024 + k, marker_values(1, 0, false)));
    std::vector<std::string> lines;
    g_lines = &lines;
    const LogSink previous = set_log_sink(&record_line);
    for (u64 p = 5; p <= 9; ++p)
        for (u32 k = 0; k < ids_in_a_slot; ++k)
            deliver(client, p, update_of_marker(3 * 1024 + k, 3));
    set_log_sink(previous);
    EXPECT_EQ(client->early_message_count(), 4096u);
    u32 store_lines = 0;
    for (const std::string& line : lines)
        store_lines += line.find("wait for the hand-overs") != std::string::npos;
    EXPECT_EQ(store_lines, 1u) << "one line for the 1,024 dropped in one second";
    players.pop_back();  // peer 9 leaves
    deliver(client, 1, player_list(players));
    EXPECT_EQ(client->early_message_count(), 4096u - ids_in_a_slot);
}

std::vector<u8> end_of(u32 id) {
    u8 buffer[8];
    BitWriter w(buffer, sizeof buffer);
    w.write_bits(message_object_destroyed, 8);
    w.write_bits(id, 16);
    w.flush();
    return std::vector<u8>(buffer, buffer + w.size());
}

// Records of many objects from many senders, ended by sender and by object
// in an order unlike the one they came in: a full store still drops the
// record that came first, and each end takes exactly its own records.
TEST_F(NetworkGameTest, AFullEarlyMessageStoreDropsTheOldestWhateverEndedBefore) {
    test::RecordingConnection link;
    NetworkGame* client = make_game(link, 2);
    std::vector<std::pair<u64, u8>> players = {{1, 0}, {2, 1}, {4, 3}, {5, 4}, {6, 5}, {7, 6}, {8, 7}};
    deliver(client, 1, player_list(players));
    const u32 first = 3 * 1024;  // peer 4's ids
    for (u32 k = 0; k < ids_in_a_slot; ++k)
        deliver(client, 4, creation_of_marker(type("marker"), first + k, marker_values(1, 0, false)));
    for (u64 p = 5; p <= 8; ++p)
        for (u32 k = 0; k < ids_in_a_slot; ++k)
            deliver(client, p, update_of_marker(first + k, 3));
    ASSERT_EQ(client->early_message_count(), 4096u);

    // The first sender leaves; a new one fills the store again.
    players.erase(players.begin() + 3);
    players.push_back({9, 4});
    deliver(client, 1, player_list(players));
    EXPECT_EQ(client->early_message_count(), 3072u);
    for (u32 k = ids_in_a_slot; k-- > 0;)
        deliver(client, 9, update_of_marker(first + k, 3));
    EXPECT_EQ(client->early_message_count(), 4096u);

    // One more is kept in place of the oldest: peer 6's of the first id.
    players.push_back({10, 8});
    deliver(client, 1, player_list(players));
    std::vector<std::string> lines;
    g_lines = &lines;
    const LogSink previous = set_log_sink(&record_line);
    deliver(client, 10, update_of_marker(first + 7, 3));
    set_log_sink(previous);
    EXPECT_EQ(client->early_message_count(), 4096u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("object 3072 from peer 6)"), std::string::npos) << lines[0];

    // The server ends some objects: each takes its own senders' records.
    deliver(client, 1, end_of(first + 7));    // peers 6, 7, 8, 9 and 10
    deliver(client, 1, end_of(first));        // peers 7, 8 and 9
    deliver(client, 1, end_of(first + 500));  // peers 6, 7, 8 and 9
    EXPECT_EQ(client->early_message_count(), 4096u - 12u);
    players.erase(players.begin() + 4);  // peer 7 leaves
    deliver(client, 1, player_list(players));
    EXPECT_EQ(client->early_message_count(), 4096u - 12u - 1021u);
    players.erase(players.begin() + 2);  // the owner leaves: every object ends
    deliver(client, 1, player_list(players));
    EXPECT_EQ(client->early_message_count(), 0u);
}

// Whole sessions on a link that loses, duplicates and reorders datagrams:
// every peer makes and ends objects every few frames and hands some on, for
// longer than a slot has ids. A peer under its limit always makes an
// object, and once the link falls quiet every peer holds the same objects
// with the same owners (an id that named two objects would leave one
// missing somewhere, or held twice).
class IdsOverALossySession : public NetworkGameTest {
public:
    // 6 in CI; OBJECT_ID_SEEDS=n runs n, OBJECT_ID_SEED=k only seed k.
    static u64 first_seed() {
        const char* k = std::getenv("OBJECT_ID_SEED");
        return k ? std::strtoull(k, nullptr, 10) : 1;
    }
    static u64 last_seed() {
        if (std::getenv("OBJECT_ID_SEED"))
            return first_seed();
        const char* n = std::getenv("OBJECT_ID_SEEDS");
        return n ? std::strtoull(n, nullptr, 10) : 6;
    }
};

TEST_F(IdsOverALossySession, EveryPeerMakesObjectsAndAllAgree) {
    const test::LinkConditions link{0.1, 0.1, 0.01, 0.31};
    std::string failures;
    for (u64 seed = first_seed(); seed <= last_seed(); ++seed) {
        reset_game_object_id_generator();
        now = 0;
        const u64 peers = 3 + seed % 2;
        test::PeerNetwork net(seed);
        for (u64 a = 1; a <= peers; ++a)
            for (u64 b = a + 1; b <= peers; ++b)
                net.connect(a, b);
        net.set_link(link);
        std::vector<Connection*> links;
        std::vector<NetworkGame*> all;
        for (u64 id = 1; id <= peers; ++id) {
            links.push_back(Connection::create(net.endpoint(id)));
            all.push_back(NetworkGame::create(links.back(), &config, id, test::virtual_clock(&now)));
        }
        all[0]->make_server();
        for (u64 id = 2; id <= peers; ++id)
            all[0]->add_client(id);
        auto run = [&](int frames) {
            for (int i = 0; i < frames; ++i) {
                net.advance(1.0 / 60);
                tick(all);
            }
        };
        for (int i = 0; i < 600; ++i) {
            bool in = true;
            for (NetworkGame* g : all)
                in = in && g->in_game();
            if (in)
                break;
            run(1);
        }
        std::mt19937 random(static_cast<u32>(seed));
        std::string failure;
        for (int frame = 0; frame < 3000 && failure.empty(); ++frame) {
            for (NetworkGame* g : all) {
                if (random() % 2)
                    continue;
                const Array<u32>& owned = g->owned_objects();
                if (owned.size() > 6)
                    g->destroy_game_object(owned[random() % owned.size()]);
                if (g->create_game_object(type("marker"), marker_values(1, 2, true).data()) ==
                    invalid_game_object_id)
                    failure = "peer " + std::to_string(g->own_peer_id()) + " made no object at frame " +
                              std::to_string(frame) + " owning " + std::to_string(owned.size());
                if (random() % 20 == 0 && !owned.empty())
                    g->migrate_game_object(owned[random() % owned.size()], 1 + random() % peers, log.callback());
            }
            run(1);
        }
        for (int quiet = 0; failure.empty() && quiet <= 30 * 60; quiet += 6) {
            if (disagreement(all).empty())
                break;
            run(6);
        }
        if (failure.empty())
            failure = disagreement(all);
        if (!failure.empty())
            failures += "seed " + std::to_string(seed) + ": " + failure.substr(0, 300) + "\n";
        for (NetworkGame* g : all)
            NetworkGame::destroy(g);
        for (Connection* c : links)
            Connection::destroy(c);
    }
    EXPECT_EQ(failures, "");
}

}  // namespace
}  // namespace torven
