#include <functional>
#include <memory>
#include <string>

#include "lobby_fixture.h"

namespace torven {
namespace {

using test::LobbyFixture;
using test::LobbyPeer;
using test::LogLines;

class LanLobbyOnLoopback : public ::testing::Test {
protected:
    LobbyFixture f{false};
};

TEST_F(LanLobbyOnLoopback, ThreeJoinAndTheFourthIsRefused) {
    LobbyPeer& a = f.create(0xA, 4);
    ASSERT_EQ(a.lobby->state(), LanLobby::JOINED);
    EXPECT_EQ(a.lobby->owner(), 0xAu);
    f.join(0xB, a);
    f.join(0xC, a);
    f.join(0xD, a);
    ASSERT_TRUE(f.run_until_converged(4));
    EXPECT_EQ(LobbyFixture::members(*a.lobby), (std::vector<u64>{0xA, 0xB, 0xC, 0xD}));
    LobbyPeer& e = f.join(0xE, a);
    test::pump_until([&] { f.step(); }, [&] { return e.lobby->state() != LanLobby::JOINING; });
    EXPECT_EQ(e.lobby->state(), LanLobby::FAILED);
    f.run(5);
    EXPECT_EQ(a.lobby->num_members(), 4u);
    EXPECT_EQ(e.lobby->num_members(), 0u);
    // Every member's transport knows every other member.
    for (auto& p : f.peers()) {
        if (p->id == 0xE)
            continue;
        for (u64 id : {0xAu, 0xBu, 0xCu, 0xDu})
            EXPECT_TRUE(p->client.lan_transport().has_peer(id)) << p->id << " " << id;
    }
}

TEST_F(LanLobbyOnLoopback, DataAndMemberDataReachEveryMember) {
    LobbyPeer& a = f.create(0xA, 4);
    LobbyPeer& b = f.join(0xB, a);
    LobbyPeer& c = f.join(0xC, a);
    a.lobby->set_data("map", "docks");
    a.lobby->set_game_server(0xA);
    b.lobby->set_own_member_data("team", "red");
    ASSERT_TRUE(f.run_until_converged(3));
    ASSERT_TRUE(test::pump_until([&] { f.step(); }, [&] {
        const char* map = c.lobby->data("map");
        const char* team = c.lobby->member_data(1, "team");
        const char* team_at_owner = a.lobby->member_data(1, "team");
        return map && team && team_at_owner && std::string(map) == "docks" && std::string(team) == "red" &&
               std::string(team_at_owner) == "red";
    }));
    EXPECT_EQ(c.lobby->game_server(), 0xAu);
    EXPECT_STREQ(b.lobby->member_data(1, "team"), "red");  // its own record reads its own data
    EXPECT_EQ(b.lobby->member_data(3, "team"), nullptr);
    EXPECT_EQ(b.lobby->member_data(-1, "team"), nullptr);
    EXPECT_EQ(b.lobby->member(7), 0u);
}

TEST_F(LanLobbyOnLoopback, OwnershipHandsOverWhenTheOwnerLeaves) {
    LobbyPeer& a = f.create(0xA, 4);
    LobbyPeer& b = f.join(0xB, a);
    LobbyPeer& c = f.join(0xC, a);
    ASSERT_TRUE(f.run_until_converged(3));
    a.lobby.reset();
    ASSERT_TRUE(f.run_until_converged(2));
    EXPECT_EQ(b.lobby->owner(), 0xBu);
    EXPECT_EQ(LobbyFixture::members(*c.lobby), (std::vector<u64>{0xB, 0xC}));
    // An owner made by handover keeps a joiner's limit of 0 and refuses joins.
    EXPECT_EQ(b.lobby->max_members(), 0u);
    LobbyPeer& d = f.join(0xD, b);
    test::pump_until([&] { f.step(); }, [&] { return d.lobby->state() != LanLobby::JOINING; });
    EXPECT_EQ(d.lobby->state(), LanLobby::FAILED);
}

TEST_F(LanLobbyOnLoopback, AMemberLeavingIsDroppedFromEveryList) {
    LobbyPeer& a = f.create(0xA, 4);
    LobbyPeer& b = f.join(0xB, a);
    f.join(0xC, a);
    ASSERT_TRUE(f.run_until_converged(3));
    b.lobby.reset();
    ASSERT_TRUE(f.run_until_converged(2));
    EXPECT_EQ(LobbyFixture::members(*a.lobby), (std::vector<u64>{0xA, 0xC}));
}

// A peer that leaves a lobby and joins it again is a member again, whenever
// it left: before the owner heard its request, after the owner accepted it
// but before the reply came, after the reply but before the member list, or
// as a member. The owner drops it when it leaves; when its departure is lost
// (or it joins again from another port before the owner heard it), the owner
// still lists it and takes the new join in its place. On the memory network.
TEST(LanLobbyRejoin, AJoinAfterALeaveWorksWheneverTheLeaveIsMade) {
    enum class Leave { at_once, after_acceptance, after_reply, as_member };
    struct Row {
        const char* name;
        Leave when;
        bool departure_lost = false;
        bool other_port = false;  // the old port is taken when the peer joins again
    } rows[] = {
        {"before the owner hears the request", Leave::at_once},
        {"after the owner accepts", Leave::after_acceptance},
        {"after the reply", Leave::after_reply},
        {"as a member", Leave::as_member},
        {"after the reply, from another port", Leave::after_reply, false, true},
        {"after the reply, its departure lost", Leave::after_reply, true},
        {"after the reply, its departure lost, from another port", Leave::after_reply, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogLines log;
        LobbyFixture f{true};
        LobbyPeer& a = f.create(0xA, 4);
        LobbyPeer& c = f.join(0xC, a);
        ASSERT_TRUE(f.run_until_converged(2));
        LobbyPeer& b = f.join(0xB, a);
        switch (row.when) {
        case Leave::at_once:
            break;
        case Leave::after_acceptance:
            // Only the owner runs: the reply waits at the joiner.
            ASSERT_TRUE(test::pump_until([&] { f.net().advance(0.05); a.lobby->update(0.05f); },
                                         [&] { return a.lobby->num_members() == 3; }));
            break;
        case Leave::after_reply:
            ASSERT_TRUE(test::pump_until([&] { f.step(); }, [&] { return b.lobby->state() == LanLobby::JOINED; }));
            ASSERT_EQ(b.lobby->num_members(), 0u);
            break;
        case Leave::as_member:
            ASSERT_TRUE(f.run_until_converged(3));
            break;
        }
        const u32 old_port = b.lobby->local_address().port;
        if (row.departure_lost)
            f.net().set_conditions({.loss = 1.0});
        b.lobby.reset();
        f.net().set_conditions({});
        Socket blocker(Socket::udp);
        if (row.other_port) {
            ASSERT_TRUE(blocker.bind(NetworkAddress{0, old_port}));
        }
        // Long enough for a resend of the member list.
        f.run(60);
        const std::vector<u64> without_b = {0xA, 0xC};
        if (!row.departure_lost) {
            EXPECT_EQ(LobbyFixture::members(*a.lobby), without_b);
            EXPECT_EQ(LobbyFixture::members(*c.lobby), without_b);
        }
        b.lobby = std::make_unique<LanLobby>(b.client.lan_transport(), 0xB, 0, LobbyFixture::lobby_address(a));
        EXPECT_EQ(b.lobby->local_address().port == old_port, !row.other_port);
        ASSERT_TRUE(f.run_until_converged(3));
        EXPECT_EQ(LobbyFixture::members(*a.lobby), (std::vector<u64>{0xA, 0xC, 0xB}));
        // The owner reaches the member where it is now.
        b.lobby->set_own_member_data("team", "red");
        ASSERT_TRUE(test::pump_until([&] { f.step(); }, [&] {
            const char* team = c.lobby->member_data(2, "team");
            return team && std::string(team) == "red";
        }));
        EXPECT_EQ(LogLines::count("LanLobby", "refused"), 0u);
    }
}

// A peer whose process ended, its departure lost, and a new peer (a new id)
// whose transport and lobby sockets took its ports: the owner lists the new
// peer in its place, and every member's transport hears the new peer at that
// address, also when the leaver's departure comes after the join.
TEST(LanLobbyReusedPorts, ANewPeerOnALeaversPortsTakesItsPlace) {
    for (const bool departure_lost : {true, false}) {
        SCOPED_TRACE(departure_lost ? "its departure lost" : "its departure after the join");
        LobbyFixture f{true};
        LobbyPeer& a = f.create(0xA, 8);
        LobbyPeer& c = f.join(0xC, a);
        f.join(0xB, a);
        ASSERT_TRUE(f.run_until_converged(3));
        LobbyPeer& b = *f.peers()[2];
        const u32 transport_port = b.client.lan_transport().port();
        const u32 lobby_port = b.lobby->local_address().port;
        // The departure goes out as the process ends; lost, or delayed past
        // the new peer's join request (which the owner then reads first).
        f.net().set_conditions({.loss = departure_lost ? 1.0 : 0.0, .latency = departure_lost ? 0.0 : 0.2});
        f.end(b);
        f.net().set_conditions({});
        LobbyPeer& d = f.add(0xD, transport_port);
        d.lobby = std::make_unique<LanLobby>(d.client.lan_transport(), 0xD, lobby_port, LobbyFixture::lobby_address(a));
        ASSERT_EQ(d.client.lan_transport().port(), transport_port);
        ASSERT_EQ(d.lobby->local_address().port, lobby_port);
        ASSERT_TRUE(f.run_until_converged(3));
        f.run(40);
        EXPECT_EQ(LobbyFixture::members(*a.lobby), (std::vector<u64>{0xA, 0xC, 0xD}));
        EXPECT_EQ(LobbyFixture::members(*c.lobby), (std::vector<u64>{0xA, 0xC, 0xD}));
        for (LobbyPeer* p : {&a, &c}) {
            EXPECT_TRUE(p->client.lan_transport().has_peer(0xD)) << p->id;
            EXPECT_FALSE(p->client.lan_transport().has_peer(0xB)) << p->id;
        }
    }
}

// A member list that arrives after a newer one (delivered late, or again) is
// taken, and its acknowledgement may be lost or overtaken by the newer
// list's: the member acknowledges the list it holds once more a second
// later, and the owner sends the newer one again.
TEST(LanLobbyStaleList, AnOlderListTakenLastIsMadeGood) {
    LobbyFixture f{true};
    f.net().record(true);
    LobbyPeer& a = f.create(0xA, 8);
    LobbyPeer& b = f.join(0xB, a);
    ASSERT_TRUE(f.run_until_converged(2));
    const u32 owner_port = a.lobby->local_address().port;
    const u32 member_port = b.lobby->local_address().port;
    std::vector<u8> older;
    NetworkAddress from, to;
    for (const MemoryNetwork::Sent& s : f.net().sent())
        if (s.from.port == owner_port && s.to.port == member_port && !s.bytes.empty() &&
            s.bytes[0] == LanLobby::member_list) {
            older = s.bytes;
            from = s.from;
            to = s.to;
        }
    ASSERT_EQ(older.size(), 11u + 18u * 2u);
    f.join(0xC, a);
    ASSERT_TRUE(f.run_until_converged(3));
    f.run(40);
    // The old list arrives now, and the member's acknowledgement of it is lost.
    ASSERT_TRUE(f.net().inject(from, to, older.data(), static_cast<u32>(older.size())));
    f.net().set_conditions({.loss = 1.0});
    f.step();
    f.net().set_conditions({});
    ASSERT_EQ(LobbyFixture::members(*b.lobby), (std::vector<u64>{0xA, 0xB}));
    f.run(60);
    EXPECT_EQ(LobbyFixture::members(*b.lobby), (std::vector<u64>{0xA, 0xB, 0xC}));
    EXPECT_TRUE(f.converged(3));
}

// A joiner asks again until the lobby answers, whichever datagram is lost,
// and a lobby that never answers fails the join after the time limit with one
// line. On the memory network.
TEST(LanLobbyJoin, AJoinWhoseRequestOrReplyIsLostIsAskedAgain) {
    enum class Lost { nothing, the_request, the_reply, one_in_ten, everything };
    struct Row {
        const char* name;
        Lost lost;
        u64 seed;
    } rows[] = {
        {"nothing lost", Lost::nothing, 1},        {"the request lost", Lost::the_request, 1},
        {"the reply lost", Lost::the_reply, 1},    {"one in ten lost, seed 1", Lost::one_in_ten, 1},
        {"one in ten lost, seed 2", Lost::one_in_ten, 2}, {"one in ten lost, seed 3", Lost::one_in_ten, 3},
        {"one in ten lost, seed 4", Lost::one_in_ten, 4}, {"one in ten lost, seed 5", Lost::one_in_ten, 5},
        {"one in ten lost, seed 6", Lost::one_in_ten, 6}, {"one in ten lost, seed 7", Lost::one_in_ten, 7},
        {"one in ten lost, seed 8", Lost::one_in_ten, 8}, {"one in ten lost, seed 9", Lost::one_in_ten, 9},
        {"one in ten lost, seed 10", Lost::one_in_ten, 10}, {"nobody answers", Lost::everything, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogLines log;
        LobbyFixture f{true, row.seed};
        LobbyPeer& a = f.create(0xA, 4);
        if (row.lost == Lost::one_in_ten) {
            // A second joiner, as in a game of three.
            f.join(0xC, a);
            ASSERT_TRUE(f.run_until_converged(2));
            f.net().set_conditions({.loss = 0.1, .jitter = 0.02});
        }
        if (row.lost == Lost::the_request || row.lost == Lost::everything)
            f.net().set_conditions({.loss = 1.0});
        LobbyPeer& b = f.join(0xB, a);
        if (row.lost == Lost::the_request)
            f.net().set_conditions({});
        if (row.lost == Lost::the_reply) {
            // The owner takes the request; its reply and first list are lost.
            f.net().advance(0.05);
            f.net().set_conditions({.loss = 1.0});
            for (int i = 0; i < 3; ++i)
                a.lobby->update(0.05f);
            ASSERT_EQ(a.lobby->num_members(), 2u);
            f.net().set_conditions({});
        }
        const float limit = LanLobby::join_time_limit;
        int steps = 0;
        test::pump_until([&] { f.step(); ++steps; }, [&] { return b.lobby->state() != LanLobby::JOINING; },
                         static_cast<int>(limit / 0.05f) + 10);
        if (row.lost == Lost::everything) {
            EXPECT_EQ(b.lobby->state(), LanLobby::FAILED);
            EXPECT_GE(steps * 0.05f, limit - 0.1f);
            const std::string line = "no answer from the lobby at 127.0.0.1:" +
                                     std::to_string(a.lobby->local_address().port) + " to ";
            EXPECT_EQ(LogLines::count("LanLobby", line.c_str()), 1u) << line;
            EXPECT_EQ(LogLines::count("LanLobby", " join requests in 30 s; the join failed"), 1u);
            f.run(100);
            EXPECT_EQ(LogLines::count("LanLobby", "no answer"), 1u);
            continue;
        }
        EXPECT_EQ(b.lobby->state(), LanLobby::JOINED);
        const u32 members = row.lost == Lost::one_in_ten ? 3 : 2;
        EXPECT_TRUE(f.run_until_converged(members, 2000));
        EXPECT_EQ(LogLines::count("LanLobby", "refused"), 0u);
        EXPECT_EQ(LogLines::count("LanLobby", "no answer"), 0u);
    }
}

// A lobby holds at most 66 members, as many as one member-list datagram
// carries: one asked for more takes 66 and says so, and the joiner it then
// refuses fails with a line naming why (the owner logs its own reason).
TEST(LanLobbyCap, ALobbyAskedForMoreThanItsListCarriesTakesSixtySixAndRefusalsAreLogged) {
    LogLines log;
    LobbyFixture f{true};
    LobbyPeer& a = f.create(0x100, 100);
    EXPECT_EQ(a.lobby->max_members(), LanLobby::max_list_members);
    EXPECT_EQ(LogLines::count("LanLobby", "a lobby holds at most 66 members (its member list travels in one "
                                          "datagram); asked for 100, this one takes 66"),
              1u);
    for (u64 id = 0x101; id < 0x100 + LanLobby::max_list_members; ++id)
        f.join(id, a);
    ASSERT_TRUE(f.run_until_converged(LanLobby::max_list_members, 20000));
    EXPECT_EQ(LogLines::count("LanLobby", "refused"), 0u);
    LobbyPeer& late = f.join(0x200, a);
    // The owner reads one datagram an update, and the acknowledgements of 65
    // joins are still queued before the request: longer than a joiner waits
    // for an answer, so the joiner's lobby stands still until the owner has
    // answered.
    ASSERT_TRUE(test::pump_until([&] { f.step(0.05f, &late); },
                                 [&] { return LogLines::count("LanLobby", "the join request of peer 200") == 1; },
                                 20000));
    ASSERT_TRUE(
        test::pump_until([&] { f.step(); }, [&] { return late.lobby->state() != LanLobby::JOINING; }, 20000));
    EXPECT_EQ(late.lobby->state(), LanLobby::FAILED);
    const std::string lobby = "127.0.0.1:" + std::to_string(a.lobby->local_address().port);
    EXPECT_EQ(LogLines::count("LanLobby", ("the lobby at " + lobby +
                                           " refused the join: it is full (a lobby holds at most 66 members), the "
                                           "peer there is not the lobby's owner, or it already lists peer 200 at "
                                           "another address; the join failed")
                                              .c_str()),
              1u);
    EXPECT_EQ(LogLines::count("LanLobby", "the join request of peer 200 from 127.0.0.1:"), 1u);
    EXPECT_EQ(LogLines::count("LanLobby", "was refused: the lobby is full (66 members)"), 1u);
    EXPECT_EQ(a.lobby->num_members(), LanLobby::max_list_members);
    // A lobby asked for no more than it holds says nothing.
    LogLines quiet;
    LobbyPeer& small = f.create(0x300, LanLobby::max_list_members);
    EXPECT_EQ(small.lobby->max_members(), LanLobby::max_list_members);
    EXPECT_EQ(LogLines::count("LanLobby", "a lobby holds at most"), 0u);
}

// A lobby or a transport that cannot start says why in one line naming the
// address, and the lobby is FAILED at once: a join request that cannot leave
// has no answer to wait for. On loopback sockets and on a
// memory network; the loopback guard keeps every send inside 127.0.0.0/8.
class FailedStarts : public ::testing::TestWithParam<bool> {
protected:
    LobbyFixture f{GetParam()};
};

TEST_P(FailedStarts, FailAtOnceWithALineNamingTheAddress) {
    LobbyPeer& a = f.create(0xA, 4);
    LobbyPeer& b = f.add(0xB);
    const u32 taken = a.lobby->local_address().port;
    const std::string taken_text = "0.0.0.0:" + std::to_string(taken);
    struct Row {
        const char* name;
        std::function<std::unique_ptr<LanLobby>()> make;
        std::string line;
    } rows[] = {
        {"create on a taken port",
         [&] { return std::make_unique<LanLobby>(b.client.lan_transport(), 0xB, taken, 4); },
         "the lobby socket could not be bound to " + taken_text + ": Address already in use; the lobby failed"},
        {"join from a taken port",
         [&] {
             return std::make_unique<LanLobby>(b.client.lan_transport(), 0xB, taken, LobbyFixture::lobby_address(a));
         },
         "the lobby socket could not be bound to " + taken_text + ": Address already in use; the join failed"},
        {"join an address without a port",
         [&] { return std::make_unique<LanLobby>(b.client.lan_transport(), 0xB, 0, NetworkAddress{loopback_ip, 0}); },
         "the join request to 127.0.0.1:0 was not sent: Invalid argument; the join failed"},
        {"join an address beyond the loopback",
         [&] {
             return std::make_unique<LanLobby>(b.client.lan_transport(), 0xB, 0, NetworkAddress{0x0A010203u, 7000});
         },
         "the join request to 10.1.2.3:7000 was not sent: the loopback guard allows only 127.0.0.0/8; the join "
         "failed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogLines log;
        std::unique_ptr<LanLobby> lobby = row.make();
        EXPECT_EQ(lobby->state(), LanLobby::FAILED);
        EXPECT_EQ(lobby->num_members(), 0u);
        f.run(3);
        EXPECT_EQ(lobby->state(), LanLobby::FAILED);
        EXPECT_EQ(LogLines::count("LanLobby", row.line.c_str()), 1u) << row.line;
    }
    LogLines log;
    LanTransport transport(b.client.lan_transport().port());
    EXPECT_EQ(LogLines::count("LanTransport", ("the transport socket could not be bound to 0.0.0.0:" +
                                               std::to_string(b.client.lan_transport().port()) +
                                               ": Address already in use; nothing will be received")
                                                  .c_str()),
              1u);
}

INSTANTIATE_TEST_SUITE_P(Sockets, FailedStarts, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "memory" : "loopback"; });

TEST_F(LanLobbyOnLoopback, BrowserFindsTheLobbyThroughTheLoopbackBroadcast) {
    LobbyPeer& a = f.create(0xA, 4);
    a.lobby->set_data("name", "harbour");
    LobbyPeer& seeker = f.add(0x5);
    LanLobbyBrowser& browser = seeker.client.browser();
    browser.refresh(a.lobby->local_address().port);
    EXPECT_TRUE(browser.is_refreshing());
    ASSERT_TRUE(test::pump_until([&] { f.step(); }, [&] {
        const char* name = browser.lobby_data(0, "name");
        return name && std::string(name) == "harbour";
    }));
    EXPECT_EQ(browser.num_lobbies(), 1u);
    EXPECT_EQ(browser.address(0), LobbyFixture::lobby_address(a));
    EXPECT_STREQ(browser.next_lobby_data_key(0, nullptr), "name");
    EXPECT_EQ(browser.lobby_data(1, "name"), nullptr);
    EXPECT_EQ(browser.address(1), NetworkAddress{});
    EXPECT_EQ(a.lobby->num_watchers(), 1u);
    // The window closes after three seconds of updates.
    f.run(61);
    EXPECT_FALSE(browser.is_refreshing());
    EXPECT_EQ(browser.num_lobbies(), 1u);
}

TEST_F(LanLobbyOnLoopback, EarlyTransportDatagramIsDeliveredOnceTheLobbyRegistersItsSender) {
    LobbyPeer& a = f.create(0xA, 4);
    LobbyPeer& b = f.add(0xB);
    LanTransport& ta = a.client.lan_transport();
    LanTransport& tb = b.client.lan_transport();
    tb.add_peer(0xA, loopback_ip, ta.port());
    ASSERT_TRUE(tb.send(0xA, "hello", 5));
    const u8* data = nullptr;
    u32 length = 0;
    u64 peer = 0;
    test::pump_until([&] { ta.receive(&data, &length, &peer); }, [&] { return ta.num_held() > 0; });
    ASSERT_EQ(ta.num_held(), 1u);
    EXPECT_FALSE(ta.receive(&data, &length, &peer));
    b.lobby = std::make_unique<LanLobby>(tb, 0xB, 0, LobbyFixture::lobby_address(a));
    ASSERT_TRUE(f.run_until_converged(2));
    ASSERT_TRUE(ta.receive(&data, &length, &peer));
    EXPECT_EQ(peer, 0xBu);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "hello");
}

}  // namespace
}  // namespace torven
