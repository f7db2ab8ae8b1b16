// Replication over a link that loses, duplicates and reorders datagrams:
// every copy of an object ends equal to its owner's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/memory/memory.h"
#include "network/support/peer_network.h"
#include "network/unit_synchronizer.h"
#include "network_game_fixture.h"
#include "network_test_support.h"

namespace torven {
namespace {

using test::NetworkGameTest;

// Server 1 and clients 2 (and 3, ...), each over its own connection, every
// peer linked to every other, on a peer network that loses, duplicates and
// reorders datagrams. The games run on the fixture's clock; all are freed
// before their connections.
struct LossyGames {
    // The first joined peers are players from the start (all by default).
    LossyGames(NetworkGameTest& test, u64 seed, const test::LinkConditions& link, u64 peers = 2, u64 joined = 0)
        : net(seed) {
        for (u64 a = 1; a <= peers; ++a)
            for (u64 b = a + 1; b <= peers; ++b)
                net.connect(a, b);
        net.set_link(link);
        for (u64 id = 1; id <= peers; ++id) {
            links.push_back(Connection::create(net.endpoint(id)));
            all.push_back(NetworkGame::create(links.back(), &test.config, id, test::virtual_clock(&test.now)));
        }
        server = all[0];
        client = all[1];
        link_a = links[0];
        link_b = links[1];
        server->make_server();
        for (u64 id = 2; id <= (joined ? joined : peers); ++id)
            server->add_client(id);
    }
    ~LossyGames() {
        for (NetworkGame* g : all)
            NetworkGame::destroy(g);
        for (Connection* c : links)
            Connection::destroy(c);
    }
    LossyGames(const LossyGames&) = delete;
    LossyGames& operator=(const LossyGames&) = delete;
    void run(NetworkGameTest& test, int frames) {
        for (int i = 0; i < frames; ++i) {
            net.advance(1.0 / 60);
            test.tick(all);
        }
    }

    test::PeerNetwork net;
    std::vector<Connection*> links;
    std::vector<NetworkGame*> all;
    NetworkGame* server = nullptr;
    NetworkGame* client = nullptr;
    Connection* link_a = nullptr;
    Connection* link_b = nullptr;
};

// How far the copy's field may lie from the owner's: the quantisation step
// of its encoding (ints, bools and ids travel exactly).
bool field_matches(const FieldDescriptor& d, const u8* owner, const u8* copy) {
    auto f32_at = [](const u8* at, u32 i) {
        f32 v;
        std::memcpy(&v, at + 4 * i, 4);
        return v;
    };
    const f32 step = d.bits < 32 ? (d.max - d.min) / static_cast<f32>((1u << d.bits) - 1) : 0;
    switch (d.type) {
    case field_float:
        return std::fabs(f32_at(owner, 0) - f32_at(copy, 0)) <= step;
    case field_vector3:
        for (u32 i = 0; i < 3; ++i)
            if (std::fabs(f32_at(owner, i) - f32_at(copy, i)) > step)
                return false;
        return true;
    case field_quaternion: {
        f32 dot = 0;
        for (u32 i = 0; i < 4; ++i)
            dot += f32_at(owner, i) * f32_at(copy, i);
        return std::fabs(dot) >= 0.999f;
    }
    case field_bool:
        return (owner[0] != 0) == (copy[0] != 0);
    default:
        return std::memcmp(owner, copy, game_object_field_size(d.type)) == 0;
    }
}

// Where the copy differs from the owner: an object the owner owns that the
// copy lacks or holds with another value, or an object of the owner's that
// the copy still holds; empty when they agree.
std::string differences(const NetworkGameConfig& config, NetworkGame& owner, NetworkGame& copy) {
    std::string out;
    for (u32 id : owner.owned_objects()) {
        u32 type_index = 0;
        u32 copy_type = 0;
        const u8* mine = owner.game_object_values(id, &type_index);
        const u8* theirs = copy.game_object_values(id, &copy_type);
        if (!theirs) {
            out += "object " + std::to_string(id) + " missing; ";
            continue;
        }
        if (copy_type != type_index) {
            out += "object " + std::to_string(id) + " of another type; ";
            continue;
        }
        const GameObjectType& type = config.object_type(type_index);
        for (u32 f = 0; f < type.field_count; ++f) {
            const u32 at = type.field_offset(static_cast<int>(f));
            if (!field_matches(type.fields[f], mine + at, theirs + at))
                out += "object " + std::to_string(id) + " field " + std::to_string(f) + " differs; ";
        }
    }
    Array<u32> held(default_allocator());
    copy.objects_owned_by(owner.own_peer_id(), held);
    if (held.size() != owner.owned_objects().size()) {
        out += "peer " + std::to_string(copy.own_peer_id()) + " holds " + std::to_string(held.size()) +
               " objects of peer " + std::to_string(owner.own_peer_id()) + ", which owns " +
               std::to_string(owner.owned_objects().size());
        for (u32 id : held)
            if (!owner.game_object(id) || owner.game_object(id)->owner != owner.own_peer_id())
                out += " (not " + std::to_string(id) + ")";
        out += "; ";
    }
    held.free();
    return out;
}

void expect_copies_equal_owner(const NetworkGameConfig& config, NetworkGame& owner, NetworkGame& copy,
                               const std::string& what) {
    EXPECT_EQ(differences(config, owner, copy), "") << what;
}

// Seeds of a run by hand: VANTOR_<name>_SEEDS of them (default_count
// unless set) from VANTOR_<name>_FIRST_SEED (1 unless set).
struct SeedRange {
    u64 first;
    u64 last;
};

SeedRange seeds_from_environment(const std::string& name, u64 default_count) {
    const char* first = std::getenv(("VANTOR_" + name + "_FIRST_SEED").c_str());
    const char* count = std::getenv(("VANTOR_" + name + "_SEEDS").c_str());
    const u64 from = first ? std::strtoull(first, nullptr, 10) : 1;
    const u64 n = count ? std::strtoull(count, nullptr, 10) : default_count;
    return {from, from + n - 1};
}

u64 failed_parts() {
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    u64 failed = 0;
    for (int i = 0; i < result->total_part_count(); ++i)
        failed += result->GetTestPartResult(i).failed();
    return failed;
}

// Runs run_seed for every seed of the range, each from a new clock, id
// generator and event log (so a seed runs alone as it runs among the
// others), and prints how many failed. For the by-hand variants of the
// tables that run a fixed set of seeds in the test command:
//   VANTOR_CHURN_SEEDS=500 <test> --gtest_also_run_disabled_tests
//     --gtest_filter='*ConvergenceUnderChurn.DISABLED_ManySeeds*'
template <typename RunSeed>
void run_seeds(NetworkGameTest& test, const std::string& name, u64 default_count, RunSeed run_seed) {
    const SeedRange range = seeds_from_environment(name, default_count);
    std::string failing;
    u64 failed = 0;
    for (u64 seed = range.first; seed <= range.last; ++seed) {
        reset_game_object_id_generator();
        test.now = 0;
        test.log.events.clear();
        const u64 before = failed_parts();
        run_seed(seed);
        if (failed_parts() != before) {
            ++failed;
            failing += " " + std::to_string(seed);
        }
    }
    std::printf("%llu of %llu seeds (%llu to %llu) failed%s%s\n", static_cast<unsigned long long>(failed),
                static_cast<unsigned long long>(range.last - range.first + 1),
                static_cast<unsigned long long>(range.first), static_cast<unsigned long long>(range.last),
                failed ? ":" : "", failing.c_str());
}

struct LossCase {
    u64 seed;
    double loss;
};

void PrintTo(const LossCase& c, std::ostream* out) { *out << "seed " << c.seed << ", loss " << c.loss; }

// A new value for a field, far enough from old to pass its change test.
void new_value(const FieldDescriptor& d, std::mt19937& random, const u8* old, u8* out) {
    auto uniform = [&](f32 lo, f32 hi) { return std::uniform_real_distribution<f32>(lo, hi)(random); };
    switch (d.type) {
    case field_bool:
        out[0] = old[0] ? 0 : 1;
        break;
    case field_int: {
        i32 v;
        std::memcpy(&v, old, 4);
        v = (v + 1 + static_cast<i32>(random() % 1000)) % 60000;
        std::memcpy(out, &v, 4);
        break;
    }
    case field_float:
    case field_vector3:
        for (u32 i = 0; i < (d.type == field_float ? 1u : 3u); ++i) {
            const f32 v = uniform(d.min * 0.9f, d.max * 0.9f);
            std::memcpy(out + 4 * i, &v, 4);
        }
        break;
    case field_quaternion: {
        f32 q[4], n = 0;
        for (f32& c : q) {
            c = uniform(-1, 1);
            n += c * c;
        }
        for (f32& c : q)
            c /= std::sqrt(n);
        std::memcpy(out, q, 16);
        break;
    }
    case field_id: {
        const u64 v = (static_cast<u64>(random()) << 32) | random();
        std::memcpy(out, &v, 8);
        break;
    }
    default:
        break;
    }
}

class LossConvergence : public NetworkGameTest {
public:
    void converge(const LossCase& c);
};

class ConvergenceUnderLoss : public LossConvergence, public ::testing::WithParamInterface<LossCase> {};

TEST_P(ConvergenceUnderLoss, EveryChangeReachesTheCopiesAfterLossAndReordering) { converge(GetParam()); }

// Both losses of the table, over VANTOR_LOSS_SEEDS seeds.
TEST_F(LossConvergence, DISABLED_ManySeeds) {
    for (const double loss : {0.05, 0.1})
        run_seeds(*this, "LOSS", 12, [&](u64 seed) {
            SCOPED_TRACE("loss " + std::to_string(loss));
            converge({seed, loss});
        });
}

void LossConvergence::converge(const LossCase& c) {
    LossyGames games(*this, c.seed, {c.loss, 0.02, 0.005, 0.08});
    std::vector<u32> ids;
    std::vector<u8> crate_values(config.object_type(type("crate")).value_size, 0);
    const i32 other_synchronizer = 7;  // no unit synchroniser takes these
    std::memcpy(&crate_values[config.object_type(type("crate")).field_offset(3)], &other_synchronizer, 4);
    for (int i = 0; i < 3; ++i) {
        ids.push_back(games.server->create_game_object(type("marker"), marker_values(0, i, false).data()));
        ids.push_back(games.server->create_game_object(type("crate"), crate_values.data()));
    }
    games.run(*this, 120);
    for (u32 id : ids)
        ASSERT_NE(games.client->game_object(id), nullptr);

    // Each change touches one field of one object.
    std::mt19937 random(static_cast<u32>(c.seed));
    for (int frame = 0; frame < 600; ++frame) {
        const u32 id = ids[random() % ids.size()];
        u32 type_index = 0;
        const u8* values = games.server->game_object_values(id, &type_index);
        const GameObjectType& t = config.object_type(type_index);
        const u32 f = random() % t.field_count;
        if (t.field_name_ids[f] == synchronizer_id_field_id)
            continue;
        u8 value[16];
        new_value(t.fields[f], random, values + t.field_offset(static_cast<int>(f)), value);
        games.server->set_game_object_field(id, f, value);
        games.run(*this, 1);
    }
    games.run(*this, 20 * 60);
    expect_copies_equal_owner(config, *games.server, *games.client,
                              "seed " + std::to_string(c.seed) + ", loss " + std::to_string(c.loss));
}

INSTANTIATE_TEST_SUITE_P(Seeds, ConvergenceUnderLoss,
                         ::testing::Values(LossCase{1, 0.05}, LossCase{2, 0.05}, LossCase{3, 0.05},
                                           LossCase{4, 0.05}, LossCase{5, 0.05}, LossCase{6, 0.05},
                                           LossCase{7, 0.1}, LossCase{8, 0.1}, LossCase{9, 0.1},
                                           LossCase{10, 0.1}, LossCase{11, 0.1}, LossCase{12, 0.1}),
                         [](const ::testing::TestParamInfo<LossCase>& info) {
                             return "seed" + std::to_string(info.param.seed) + "_loss" +
                                    std::to_string(static_cast<int>(info.param.loss * 100));
                         });

// The owner destroys one of its objects right after an update that is still
// waiting in the connection's packet: the reliable destruction and the field
// updates of the object and of those after it travel in one packet.
struct DestroyCase {
    const char* what;
    u32 position;  // in the owned list: 0 first, 1 middle, 2 last
    double loss;
};

class DestroyAfterMove : public NetworkGameTest, public ::testing::WithParamInterface<DestroyCase> {};

TEST_P(DestroyAfterMove, EveryRemainingCopyEqualsItsOwner) {
    const DestroyCase& c = GetParam();
    LossyGames games(*this, 3, {c.loss, 0, 0.005, 0.02});
    u32 server_datagrams = 0;
    games.net.tap = [&](u64 from, u64, std::vector<u8>&) {
        server_datagrams += from == 1;
        return true;
    };
    for (i32 i = 0; i < 7; ++i)
        games.server->create_game_object(type("marker"), marker_values(0, i, false).data());
    games.run(*this, 120);
    auto move_all = [&](i32 round) {
        const Array<u32>& owned = games.server->owned_objects();
        const std::vector<u32> ids(owned.begin(), owned.end());
        for (u32 k = 0; k < ids.size(); ++k) {
            const f32 value = static_cast<f32>(round % 19) * 0.5f - 4.0f + static_cast<f32>(k) * 0.1f;
            const i32 count = round * 100 + static_cast<i32>(k);
            games.server->set_game_object_field(ids[k], 0, &value);
            games.server->set_game_object_field(ids[k], 1, &count);
        }
    };
    for (i32 round = 1; round <= 3; ++round) {
        // Moved, and the updates still wait in the packet being filled.
        for (u32 sent = 1; sent != 0;) {
            move_all(round);
            sent = server_datagrams;
            games.run(*this, 1);
            sent = server_datagrams - sent;
        }
        const Array<u32>& owned = games.server->owned_objects();
        const u32 at = c.position == 0 ? 0 : c.position == 1 ? owned.size() / 2 : owned.size() - 1;
        const u32 doomed = owned[at];
        games.server->destroy_game_object(doomed);
        games.run(*this, 1);
        EXPECT_EQ(games.server->owned_objects().size(), 7u - static_cast<u32>(round));
        games.run(*this, 5 * 60);
        EXPECT_EQ(games.client->game_object(doomed), nullptr);
        expect_copies_equal_owner(config, *games.server, *games.client,
                                  std::string(c.what) + ", round " + std::to_string(round));
    }
}

void PrintTo(const DestroyCase& c, std::ostream* out) { *out << c.what; }

INSTANTIATE_TEST_SUITE_P(Positions, DestroyAfterMove,
                         ::testing::Values(DestroyCase{"first", 0, 0.0}, DestroyCase{"middle", 1, 0.0},
                                           DestroyCase{"last", 2, 0.0}, DestroyCase{"first_lossy", 0, 0.1},
                                           DestroyCase{"middle_lossy", 1, 0.1}, DestroyCase{"last_lossy", 2, 0.1}),
                         [](const ::testing::TestParamInfo<DestroyCase>& info) { return info.param.what; });

// Both peers own objects. Each round, over one to three frames, each changes
// fields of its objects (every field in the first frame), then destroys one
// of them and creates another, and both fall quiet. The last change of a
// field thus often travels in the packet just before a destruction, which
// the link may deliver after it.
struct ChurnCase {
    const char* what;
    test::LinkConditions link;
};

void PrintTo(const ChurnCase& c, std::ostream* out) { *out << c.what; }

// Peers that create objects and change their fields.
class ChangingPeers : public NetworkGameTest {
public:
    // Every copy must equal its owner within this much quiet (simulated).
    static constexpr int max_quiet_frames = 30 * 60;
    static constexpr int frames_between_checks = 6;

    u32 create(NetworkGame& g, u32 k) {
        const u32 crate = type("crate");
        if (k % 2 == 0)
            return g.create_game_object(type("marker"), nullptr);
        const GameObjectType& t = config.object_type(crate);
        std::vector<u8> values(t.value_size, 0);
        const f32 identity_w = 1;
        std::memcpy(&values[t.field_offset(1) + 12], &identity_w, 4);
        const i32 other_synchronizer = 7;  // no unit synchroniser takes these
        std::memcpy(&values[t.field_offset(3)], &other_synchronizer, 4);
        return g.create_game_object(crate, values.data());
    }
    // Every field of every owned object, or one field of one.
    void change(NetworkGame& g, std::mt19937& random, bool every_field) {
        const Array<u32>& owned = g.owned_objects();
        const std::vector<u32> ids = every_field ? std::vector<u32>(owned.begin(), owned.end())
                                                 : std::vector<u32>{owned[random() % owned.size()]};
        for (u32 id : ids) {
            u32 type_index = 0;
            const u8* values = g.game_object_values(id, &type_index);
            const GameObjectType& t = config.object_type(type_index);
            const u32 one = random() % t.field_count;
            for (u32 f = 0; f < t.field_count; ++f) {
                if ((!every_field && f != one) || t.field_name_ids[f] == synchronizer_id_field_id)
                    continue;
                u8 value[16];
                new_value(t.fields[f], random, values + t.field_offset(static_cast<int>(f)), value);
                g.set_game_object_field(id, f, value);
            }
        }
    }
    // Runs quiet until every peer's copies equal their owners; what still
    // differs after max_quiet_frames.
    std::string settle(LossyGames& games) {
        for (int quiet = 0;; quiet += frames_between_checks) {
            std::string differs;
            for (NetworkGame* owner : games.all)
                for (NetworkGame* copy : games.all)
                    if (owner != copy)
                        differs += differences(config, *owner, *copy);
            if (differs.empty() || quiet >= max_quiet_frames)
                return differs;
            games.run(*this, frames_between_checks);
        }
    }
};

class ConvergenceUnderChurn : public ChangingPeers, public ::testing::WithParamInterface<ChurnCase> {
public:
    static constexpr u64 seeds = 40;
    static constexpr int rounds = 8;
    void churn(u64 seed);
};

TEST_P(ConvergenceUnderChurn, EveryCopyEqualsItsOwnerWithinABoundOfQuiet) {
    for (u64 seed = 1; seed <= seeds && !HasFatalFailure(); ++seed)
        churn(seed);
}

TEST_P(ConvergenceUnderChurn, DISABLED_ManySeeds) {
    run_seeds(*this, "CHURN", seeds, [&](u64 seed) { churn(seed); });
}

void ConvergenceUnderChurn::churn(u64 seed) {
    const ChurnCase& c = GetParam();
    reset_game_object_id_generator();
    LossyGames games(*this, seed, c.link);
    NetworkGame* const peers[2] = {games.server, games.client};
    for (int i = 0; i < 600 && !games.client->in_game(); ++i)
        games.run(*this, 1);
    ASSERT_TRUE(games.client->in_game()) << "seed " << seed;
    for (NetworkGame* g : peers)
        for (u32 k = 0; k < 4; ++k)
            ASSERT_NE(create(*g, k), invalid_game_object_id);
    std::mt19937 random(static_cast<u32>(seed));
    for (int round = 0; round < rounds; ++round) {
        const int frames = 1 + static_cast<int>(random() % 3);
        for (int frame = 0; frame < frames; ++frame) {
            for (NetworkGame* g : peers)
                change(*g, random, frame == 0);
            games.run(*this, 1);
        }
        for (NetworkGame* g : peers) {
            const Array<u32>& owned = g->owned_objects();
            g->destroy_game_object(owned[random() % owned.size()]);
            ASSERT_NE(create(*g, random()), invalid_game_object_id);
        }
        ASSERT_EQ(settle(games), "") << "seed " << seed << ", round " << round << ": not equal after "
                                     << max_quiet_frames / 60 << " s of quiet";
    }
    // Late and duplicated datagrams still on their way change nothing.
    games.run(*this, 120);
    ASSERT_EQ(settle(games), "") << "seed " << seed << ", after the last round";
    ASSERT_FALSE(games.link_a->is_broken(2) || games.link_b->is_broken(1)) << "seed " << seed;
}

// Latency 10 ms plus up to 80 ms of jitter reorders about a third of the
// datagrams; 300 and 500 ms let some arrive after the sender gave them up as
// lost and sent their data again.
INSTANTIATE_TEST_SUITE_P(Links, ConvergenceUnderChurn,
                         ::testing::Values(ChurnCase{"duplicated", {0.0, 0.1, 0.01, 0.09}},
                                           ChurnCase{"duplicated_lossy", {0.05, 0.1, 0.01, 0.09}},
                                           ChurnCase{"lossy_late", {0.2, 0.2, 0.01, 0.31}},
                                           ChurnCase{"duplicated_late", {0.0, 0.3, 0.01, 0.51}}),
                         [](const ::testing::TestParamInfo<ChurnCase>& info) { return info.param.what; });

// The server hands its objects to two clients, which hand them on among all
// three peers, often on again before the first hand-over has reached the
// third peer, while each peer changes the fields of what it owns and now and
// then destroys one and creates another; after a quiet spell every peer holds
// every object with its owner's values and owner. The server's updates run
// ahead first, so the sequences a peer has seen from one owner lie far above
// those of the next owner's packets. (The server may move anyone's object, so
// a peer cannot tell its hand-over of an object handed to it from a move: the
// server keeps what it is handed here.)
struct MigrationCase {
    const char* what;
    test::LinkConditions link;
};

void PrintTo(const MigrationCase& c, std::ostream* out) { *out << c.what; }

class MigrationAmongThree : public ChangingPeers, public ::testing::WithParamInterface<MigrationCase> {
public:
    static constexpr u64 seeds = 20;
    void migrate(u64 seed);
};

TEST_P(MigrationAmongThree, EveryPeerEndsWithEachOwnersValues) {
    for (u64 seed = 1; seed <= seeds && !HasFatalFailure(); ++seed)
        migrate(seed);
}

TEST_P(MigrationAmongThree, DISABLED_ManySeeds) {
    run_seeds(*this, "MIGRATION", seeds, [&](u64 seed) { migrate(seed); });
}

void MigrationAmongThree::migrate(u64 seed) {
    const MigrationCase& c = GetParam();
    reset_game_object_id_generator();
    LossyGames games(*this, seed, c.link, 3);
    for (int i = 0; i < 600 && !(games.all[1]->in_game() && games.all[2]->in_game()); ++i)
        games.run(*this, 1);
    ASSERT_TRUE(games.all[1]->in_game() && games.all[2]->in_game()) << "seed " << seed;
    for (u32 k = 0; k < 6; ++k)
        ASSERT_NE(create(*games.server, k), invalid_game_object_id);
    std::mt19937 random(static_cast<u32>(seed));
    for (int frame = 0; frame < 300; ++frame) {
        change(*games.server, random, false);
        games.run(*this, 1);
    }
    const std::vector<u32> created(games.server->owned_objects().begin(), games.server->owned_objects().end());
    for (u32 k = 0; k < created.size(); ++k)
        games.server->migrate_game_object(created[k], 2 + k % 2, log.callback());
    for (int frame = 0; frame < 600; ++frame) {
        for (NetworkGame* g : games.all)
            if (!g->owned_objects().empty())
                change(*g, random, false);
        NetworkGame* some = games.all[random() % 3];
        const Array<u32>& owned = some->owned_objects();
        if (frame % 10 == 0 && !owned.empty() && some != games.server) {
            const u64 to = (some->own_peer_id() + random() % 2) % 3 + 1;
            some->migrate_game_object(owned[random() % owned.size()], to, log.callback());
        } else if (frame % 50 == 25 && !owned.empty()) {
            some->destroy_game_object(owned[random() % owned.size()]);
            ASSERT_NE(create(*some, random()), invalid_game_object_id);
        }
        games.run(*this, 1);
    }
    ASSERT_EQ(settle(games), "") << "seed " << seed << ": not equal after " << max_quiet_frames / 60
                                 << " s of quiet";
}

INSTANTIATE_TEST_SUITE_P(Links, MigrationAmongThree,
                         ::testing::Values(MigrationCase{"clean", {0.0, 0.0, 0.01, 0.0}},
                                           MigrationCase{"lossy_reordered", {0.1, 0.05, 0.01, 0.08}},
                                           MigrationCase{"lossy_late", {0.2, 0.2, 0.01, 0.31}}),
                         [](const ::testing::TestParamInfo<MigrationCase>& info) { return info.param.what; });

// Hand-overs among three to five peers, each row one way of handing on
// that has left copies different for good, on a link that loses (10%),
// duplicates (10%), reorders and delivers late (10 to 310 ms), and some on
// one that loses and duplicates 20% and delays up to 510 ms. Every peer
// changes a field of what it owns every frame and now and then replaces an
// object; after a quiet spell every remaining peer must hold every object
// with its owner's values and owner, and nothing more.
enum class HandOn {
    all_hand_on,        // every peer hands a random object on every 3 frames
    clients_only,       // only the clients do
    server_keeps,       // the clients do, the server keeps what it is handed
    server_moves,       // and the server moves the clients' objects as well
    many_at_once,       // a client hands 45 objects on at once, then they go on again
    hand_on_then_leave, // a client hands everything on and leaves at once
    stale_replay,       // an object goes round B, A, C, A, B as fast as it arrives
    overtaking,         // the server hands on at once what it is handed
    cut_payload,        // a client creates an object and hands it on at once
};

// The link of most rows, and a harsher one. On a quiet link a lost field
// update is found lost only after seconds (no later packet overtakes it),
// so the harsh link, which may lose one three times over, is given longer.
const test::LinkConditions usual_link{0.1, 0.1, 0.01, 0.31};
const test::LinkConditions harsh_link{0.2, 0.2, 0.01, 0.51};

struct HandOnCase {
    const char* what;
    HandOn cause;
    u64 peers;
    test::LinkConditions link = usual_link;
    int quiet_seconds = 30;
};

void PrintTo(const HandOnCase& c, std::ostream* out) { *out << c.what << " among " << c.peers; }

class HandOversAmongMany : public ChangingPeers, public ::testing::WithParamInterface<HandOnCase> {
public:
    // 100 in CI; HAND_OVER_SEEDS=n runs n, HAND_OVER_SEED=k only
    // seed k, which runs as it does among the others.
    static u64 first_seed() {
        const char* k = std::getenv("HAND_OVER_SEED");
        return k ? std::strtoull(k, nullptr, 10) : 1;
    }
    static u64 last_seed() {
        if (std::getenv("HAND_OVER_SEED"))
            return first_seed();
        const char* n = std::getenv("HAND_OVER_SEEDS");
        return n ? std::strtoull(n, nullptr, 10) : 100;
    }
    // Every copy held by the peers still in the game equals its owner's.
    std::string settle_among(LossyGames& games, const std::vector<NetworkGame*>& in) {
        for (int quiet = 0;; quiet += frames_between_checks) {
            std::string differs;
            for (NetworkGame* owner : in)
                for (NetworkGame* copy : in)
                    if (owner != copy)
                        differs += differences(config, *owner, *copy);
            if (differs.empty() || quiet >= GetParam().quiet_seconds * 60)
                return differs;
            games.run(*this, frames_between_checks);
        }
    }
};

TEST_P(HandOversAmongMany, EveryPeerEndsWithEachOwnersValues) {
    const HandOnCase& c = GetParam();
    const test::LinkConditions link = c.link;
    u32 failed = 0;
    std::string first_failure;
    std::string failing;
    for (u64 seed = first_seed(); seed <= last_seed(); ++seed) {
        // Nothing of the seeds before carries over: ids, the clock (whose
        // steps round differently further on) and the events.
        reset_game_object_id_generator();
        now = 0;
        log.events.clear();
        LossyGames games(*this, seed, link, c.peers);
        auto everyone_in = [&] {
            for (NetworkGame* g : games.all)
                if (!g->in_game())
                    return false;
            return true;
        };
        for (int i = 0; i < 600 && !everyone_in(); ++i)
            games.run(*this, 1);
        ASSERT_TRUE(everyone_in()) << "seed " << seed;
        std::mt19937 random(static_cast<u32>(seed));
        std::vector<NetworkGame*> in = games.all;
        NetworkGame* const a = games.all[0];
        NetworkGame* const b = games.all[1];
        NetworkGame* const last = games.all.back();
        for (NetworkGame* g : games.all)
            for (u32 k = 0; k < (c.cause == HandOn::many_at_once && g == b ? 45u : 3u); ++k)
                ASSERT_NE(create(*g, k), invalid_game_object_id);
        auto other = [&](NetworkGame* g) {
            NetworkGame* to = g;
            while (to == g)
                to = in[random() % in.size()];
            return to->own_peer_id();
        };
        auto hand_random = [&](NetworkGame* g) {
            const Array<u32>& owned = g->owned_objects();
            if (!owned.empty())
                g->migrate_game_object(owned[random() % owned.size()], other(g), log.callback());
        };
        auto hand_all = [&](NetworkGame* g, u64 to) {
            const std::vector<u32> ids(g->owned_objects().begin(), g->owned_objects().end());
            for (u32 id : ids)
                g->migrate_game_object(id, to, log.callback());
        };
        for (int frame = 0; frame < 360; ++frame) {
            for (NetworkGame* g : in)
                if (!g->owned_objects().empty())
                    change(*g, random, false);
            NetworkGame* some = in[random() % in.size()];
            switch (c.cause) {
            case HandOn::all_hand_on:
                if (frame % 3 == 0)
                    hand_random(some);
                break;
            case HandOn::clients_only:
            case HandOn::server_keeps:
                if (frame % 3 == 0 && some != a)
                    hand_random(some);
                break;
            case HandOn::server_moves:
                if (frame % 3 == 0 && some != a) {
                    hand_random(some);
                } else if (frame % 5 == 1 && some != a && !some->owned_objects().empty()) {
                    const Array<u32>& owned = some->owned_objects();
                    a->migrate_game_object(owned[random() % owned.size()], other(some), log.callback());
                }
                break;
            case HandOn::many_at_once:
                if (frame == 10)
                    hand_all(b, last->own_peer_id());
                if (frame == 12 || frame == 200)
                    hand_all(last, a->own_peer_id());
                if (frame == 100)
                    hand_all(a, b->own_peer_id());
                break;
            case HandOn::hand_on_then_leave:
                if (frame % 3 == 0 && some != a)
                    hand_random(some);
                if (frame == 150 && in.back() != a) {
                    NetworkGame* leaving = in.back();
                    hand_all(leaving, b->own_peer_id());
                    games.run(*this, 1);
                    a->remove_client(leaving->own_peer_id());
                    in.pop_back();
                }
                break;
            case HandOn::stale_replay: {
                // B hands to A, A to C, C to A, A to B, ... as each arrives.
                static const u32 next_of[5] = {0, 3, 1, 1, 1};
                for (NetworkGame* g : in)
                    if (g->own_peer_id() <= 3 && !g->owned_objects().empty() && frame % 2 == 0) {
                        const u64 to = g == a ? (random() % 2 ? 2 : 3) : next_of[g->own_peer_id()];
                        g->migrate_game_object(g->owned_objects()[random() % g->owned_objects().size()], to,
                                               log.callback());
                    }
                break;
            }
            case HandOn::overtaking:
                if (frame % 3 == 0 && some != a)
                    some->migrate_game_object(
                        some->owned_objects().empty() ? 0 : some->owned_objects()[0], a->own_peer_id(),
                        log.callback());
                if (frame % 3 == 1)
                    hand_random(a);
                break;
            case HandOn::cut_payload:
                if (frame % 7 == 0 && some != a) {
                    const u32 id = create(*some, random());
                    if (id != invalid_game_object_id)
                        some->migrate_game_object(id, other(some), log.callback());
                }
                break;
            }
            if (frame % 50 == 25) {
                NetworkGame* g = in[random() % in.size()];
                const Array<u32>& owned = g->owned_objects();
                if (!owned.empty())
                    g->destroy_game_object(owned[random() % owned.size()]);
                ASSERT_NE(create(*g, random()), invalid_game_object_id);
            }
            games.run(*this, 1);
        }
        std::string differs = settle_among(games, in);
        if (differs.empty()) {
            // Late and duplicated datagrams still on their way change nothing.
            games.run(*this, 120);
            differs = settle_among(games, in);
        }
        if (!differs.empty()) {
            failing += " " + std::to_string(seed);
            ++failed;
            if (first_failure.empty())
                first_failure = "seed " + std::to_string(seed) + ": " + differs;
        }
    }
    EXPECT_EQ(failed, 0u) << "of seeds " << first_seed() << " to " << last_seed() << " (failing:" << failing
                          << "); the first: " << first_failure;
}

INSTANTIATE_TEST_SUITE_P(
    Causes, HandOversAmongMany,
    ::testing::Values(HandOnCase{"all_hand_on_3", HandOn::all_hand_on, 3},
                      HandOnCase{"all_hand_on_4", HandOn::all_hand_on, 4},
                      HandOnCase{"all_hand_on_5", HandOn::all_hand_on, 5},
                      HandOnCase{"clients_only_3", HandOn::clients_only, 3},
                      HandOnCase{"clients_only_4", HandOn::clients_only, 4},
                      HandOnCase{"server_keeps_3", HandOn::server_keeps, 3},
                      HandOnCase{"server_moves_3", HandOn::server_moves, 3},
                      HandOnCase{"server_moves_4", HandOn::server_moves, 4},
                      HandOnCase{"hand_on_then_leave_3", HandOn::hand_on_then_leave, 3},
                      HandOnCase{"hand_on_then_leave_4", HandOn::hand_on_then_leave, 4},
                      HandOnCase{"many_at_once_3", HandOn::many_at_once, 3},
                      HandOnCase{"many_at_once_4", HandOn::many_at_once, 4},
                      HandOnCase{"cut_payload_3", HandOn::cut_payload, 3},
                      HandOnCase{"cut_payload_4", HandOn::cut_payload, 4},
                      HandOnCase{"stale_replay_3", HandOn::stale_replay, 3},
                      HandOnCase{"overtaking_3", HandOn::overtaking, 3},
                      HandOnCase{"overtaking_4", HandOn::overtaking, 4},
                      HandOnCase{"all_hand_on_4_harsh", HandOn::all_hand_on, 4, harsh_link, 120},
                      HandOnCase{"server_moves_4_harsh", HandOn::server_moves, 4, harsh_link, 120},
                      HandOnCase{"many_at_once_3_harsh", HandOn::many_at_once, 3, harsh_link, 120},
                      HandOnCase{"hand_on_then_leave_4_harsh", HandOn::hand_on_then_leave, 4, harsh_link, 120}),
    [](const ::testing::TestParamInfo<HandOnCase>& info) { return info.param.what; });

// Each owner numbers its packets apart: a third peer that took many updates
// from the first owner still takes the next owner's, whose packets to it
// carry far lower sequences.
TEST_F(NetworkGameTest, TheNextOwnersUpdatesAreNotTakenForStale) {
    LossyGames games(*this, 1, {0.0, 0.0, 0.01, 0.0}, 3);
    NetworkGame* third = games.all[2];
    games.run(*this, 60);
    ASSERT_TRUE(games.client->in_game() && third->in_game());
    const u32 id = games.server->create_game_object(type("marker"), marker_values(0, 0, false).data());
    for (i32 count = 1; count <= 300; ++count) {
        games.server->set_game_object_field(id, 1, &count);
        games.run(*this, 1);
    }
    games.server->migrate_game_object(id, 2, log.callback());
    games.run(*this, 60);
    const i32 handed_on = 12345;
    games.client->set_game_object_field(id, 1, &handed_on);
    games.run(*this, 60);
    i32 got;
    std::memcpy(&got, third->game_object_values(id, nullptr) + 4, 4);
    EXPECT_EQ(got, handed_on);
}

// The server hands an object to a player it adds in the same update: the
// joiner is owed the object before it is handed it, and ends up owning it
// with the values the server gave it, as every other peer sees it.
class HandOverToAJoiner : public NetworkGameTest, public ::testing::WithParamInterface<MigrationCase> {
public:
    static constexpr u64 seeds = 10;
    void hand_to_joiner(u64 seed);
};

TEST_P(HandOverToAJoiner, TheJoinerOwnsTheObject) {
    for (u64 seed = 1; seed <= seeds && !HasFatalFailure(); ++seed)
        hand_to_joiner(seed);
}

TEST_P(HandOverToAJoiner, DISABLED_ManySeeds) {
    run_seeds(*this, "JOINER", seeds, [&](u64 seed) { hand_to_joiner(seed); });
}

void HandOverToAJoiner::hand_to_joiner(u64 seed) {
    reset_game_object_id_generator();
    now = 0;
    LossyGames games(*this, seed, GetParam().link, 3, 2);
    NetworkGame* joiner = games.all[2];
    games.run(*this, 60);
    ASSERT_TRUE(games.client->in_game());
    std::vector<u32> ids;
    for (i32 k = 0; k < 4; ++k)
        ids.push_back(games.server->create_game_object(type("marker"), marker_values(1, 10 + k, false).data()));
    games.run(*this, 60);
    games.server->add_client(3);
    for (u32 id : ids)
        games.server->migrate_game_object(id, 3, log.callback());
    games.run(*this, 10 * 60);
    ASSERT_TRUE(joiner->in_game()) << "seed " << seed;
    for (u32 k = 0; k < ids.size(); ++k) {
        const std::string what = "seed " + std::to_string(seed) + ", object " + std::to_string(k);
        ASSERT_NE(joiner->game_object(ids[k]), nullptr) << what;
        EXPECT_EQ(joiner->game_object(ids[k])->owner, 3u) << what;
        EXPECT_EQ(games.client->game_object(ids[k])->owner, 3u) << what;
        i32 count;
        std::memcpy(&count, joiner->game_object_values(ids[k], nullptr) + 4, 4);
        EXPECT_EQ(count, 10 + static_cast<i32>(k)) << what;
    }
    EXPECT_EQ(joiner->owned_objects().size(), ids.size()) << "seed " << seed;
}

INSTANTIATE_TEST_SUITE_P(Links, HandOverToAJoiner,
                         ::testing::Values(MigrationCase{"clean", {0.0, 0.0, 0.01, 0.0}},
                                           MigrationCase{"lossy_late", {0.1, 0.1, 0.01, 0.31}}),
                         [](const ::testing::TestParamInfo<MigrationCase>& info) { return info.param.what; });

// Many objects at once: what the game sends of its own is paced by the room
// in each channel, so no link breaks and everything arrives. (A burst packs
// packets full of reliable data; a lossy link joins this table once the
// connection resends a lost packet of any reliable size.)
struct BurstCase {
    const char* what;
    u32 objects;
    bool hand_to_joiner;  // handed to a player added in the same update
    test::LinkConditions link;
};

void PrintTo(const BurstCase& c, std::ostream* out) { *out << c.what; }

class ManyAtOnce : public NetworkGameTest, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(ManyAtOnce, EveryObjectReachesEveryPeerAndNoLinkBreaks) {
    const BurstCase& c = GetParam();
    LossyGames games(*this, 5, c.link, 3, c.hand_to_joiner ? 2 : 3);
    games.run(*this, 60);
    std::vector<u32> ids;
    const GameObjectType& crate = config.object_type(type("crate"));
    std::vector<u8> values(crate.value_size, 0);
    const i32 other_synchronizer = 7;
    std::memcpy(&values[crate.field_offset(3)], &other_synchronizer, 4);
    for (u32 k = 0; k < c.objects; ++k)
        ids.push_back(games.server->create_game_object(k % 2 ? type("crate") : type("marker"),
                                                       k % 2 ? values.data() : nullptr));
    if (c.hand_to_joiner) {
        games.server->add_client(3);
        for (u32 id : ids)
            games.server->migrate_game_object(id, 3, log.callback());
    }
    games.run(*this, 20 * 60);
    for (u64 a = 1; a <= 3; ++a)
        for (u64 b = 1; b <= 3; ++b)
            if (a != b) {
                EXPECT_FALSE(games.links[a - 1]->is_broken(b)) << a << " to " << b;
            }
    const u64 owner = c.hand_to_joiner ? 3 : 1;
    EXPECT_EQ(games.all[owner - 1]->owned_objects().size(), ids.size());
    for (NetworkGame* g : games.all) {
        u32 held = 0;
        for (u32 id : ids)
            held += g->game_object(id) && g->game_object(id)->owner == owner;
        EXPECT_EQ(held, ids.size()) << "peer " << g->own_peer_id();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bursts, ManyAtOnce,
    ::testing::Values(BurstCase{"thousand_clean", 1000, false, {0.0, 0.0, 0.01, 0.02}},
                      BurstCase{"hundred_fifty_to_a_joiner", 150, true, {0.05, 0.02, 0.01, 0.05}}),
    [](const ::testing::TestParamInfo<BurstCase>& info) { return info.param.what; });

TEST_F(NetworkGameTest, TwoGamesConvergeOverALossyConnection) {
    LossyGames games(*this, 11, {0.1, 0.05, 0.01, 0.04});
    NetworkGame* server = games.server;
    NetworkGame* client = games.client;
    std::vector<u32> ids;
    for (i32 i = 0; i < 5; ++i)
        ids.push_back(server->create_game_object(type("marker"), marker_values(0, i, false).data()));
    games.run(*this, 120);
    ASSERT_TRUE(client->in_game());
    for (u32 id : ids)
        ASSERT_NE(client->game_object(id), nullptr);
    for (int round = 1; round <= 20; ++round) {
        for (u32 k = 0; k < ids.size(); ++k) {
            const i32 count = round * 100 + static_cast<i32>(k);
            server->set_game_object_field(ids[k], 1, &count);
        }
        games.run(*this, 3);
    }
    games.run(*this, 120);
    for (u32 k = 0; k < ids.size(); ++k) {
        i32 got;
        std::memcpy(&got, client->game_object_values(ids[k], nullptr) + 4, 4);
        EXPECT_EQ(got, 2000 + static_cast<i32>(k)) << "every client ends on the owner's last value";
    }
    log.events.clear();
    server->migrate_game_object(ids[0], 2, log.callback());
    games.run(*this, 60);
    EXPECT_EQ(client->game_object(ids[0])->owner, 2u);
    EXPECT_EQ(client->owned_objects().size(), 1u);
}

// A client's burst: it makes many objects in one frame and ends them in the
// same frame or a few frames later, with a third player present or just
// added, or hands them to a player the server adds. The creations its ends
// and hand-overs owe go out paced like every other, so no link breaks, and
// every peer ends holding what the owner holds.
struct ClientBurstCase {
    const char* what;
    u32 objects;
    bool join;      // the third player is added after the burst was made
    int end_after;  // frames between making (or the join) and ending; -1: handed to the joiner
};

void PrintTo(const ClientBurstCase& c, std::ostream* out) { *out << c.what; }

class ClientBursts : public NetworkGameTest, public ::testing::WithParamInterface<ClientBurstCase> {};

TEST_P(ClientBursts, NoLinkBreaksAndEveryPeerHoldsWhatTheOwnerHolds) {
    const ClientBurstCase& c = GetParam();
    const bool hand_on = c.end_after < 0;
    LossyGames games(*this, 3, {0.0, 0.0, 0.01, 0.02}, 3, c.join ? 2 : 3);
    games.run(*this, 60);
    ASSERT_TRUE(games.client->in_game());
    // Crates, whose creations are large: a few dozen fill a channel's room.
    const GameObjectType& crate = config.object_type(type("crate"));
    const u8* defaults = config.default_values(crate);
    std::vector<u8> values(defaults, defaults + crate.value_size);
    const i32 other_synchronizer = 7;
    std::memcpy(&values[crate.field_offset(3)], &other_synchronizer, 4);
    std::vector<u32> ids;
    for (u32 k = 0; k < c.objects; ++k) {
        ids.push_back(games.client->create_game_object(type("crate"), values.data()));
        ASSERT_NE(ids.back(), invalid_game_object_id);
    }
    if (c.join) {
        games.run(*this, 60);
        games.server->add_client(3);
        for (int frame = 0; frame < 120 && !games.client->is_player(3); ++frame)
            games.run(*this, 1);
        ASSERT_TRUE(games.client->is_player(3));
    }
    if (hand_on) {
        for (u32 id : ids)
            games.client->migrate_game_object(id, 3, log.callback());
    } else {
        games.run(*this, c.end_after);
        for (u32 id : ids)
            games.client->destroy_game_object(id);
    }
    games.run(*this, 30 * 60);
    for (u64 a = 1; a <= 3; ++a)
        for (u64 b = 1; b <= 3; ++b)
            if (a != b) {
                EXPECT_FALSE(games.links[a - 1]->is_broken(b)) << a << " to " << b;
            }
    const u64 owner = hand_on ? 3 : 2;
    const u32 owned = hand_on ? c.objects : 0;
    ASSERT_TRUE(games.all[2]->in_game());
    EXPECT_EQ(games.all[owner - 1]->owned_objects().size(), owned);
    for (NetworkGame* g : games.all) {
        u32 held = 0;
        for (u32 id : ids)
            held += g->game_object(id) != nullptr;
        EXPECT_EQ(held, owned) << "peer " << g->own_peer_id();
        expect_copies_equal_owner(config, *games.all[owner - 1], *g, "peer " + std::to_string(g->own_peer_id()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bursts, ClientBursts,
    ::testing::Values(ClientBurstCase{"ended_in_the_frame_made", 300, false, 0},
                      ClientBurstCase{"ended_two_frames_later", 300, false, 2},
                      ClientBurstCase{"ended_ten_frames_later", 300, false, 10},
                      ClientBurstCase{"ended_once_a_player_is_added", 300, true, 0},
                      ClientBurstCase{"handed_to_a_player_just_added", 300, true, -1}),
    [](const ::testing::TestParamInfo<ClientBurstCase>& info) { return info.param.what; });

// A player joining holds nobody back: while the server sends the joiner its
// objects, one an update, the player that holds them goes on getting their
// changes within 0.5 s, as it does without the join.
TEST_F(NetworkGameTest, AJoinHoldsBackNoOtherPlayersUpdates) {
    LossyGames games(*this, 7, {0.0, 0.0, 0.01, 0.02}, 3, 2);
    constexpr u32 count = 600;
    std::vector<u32> ids;
    for (u32 k = 0; k < count; ++k)
        ids.push_back(games.server->create_game_object(type("marker"), marker_values(0, 0, false).data()));
    games.run(*this, 5 * 60);
    ASSERT_TRUE(games.client->in_game());
    for (u32 id : ids)
        ASSERT_NE(games.client->game_object(id), nullptr);
    games.server->add_client(3);
    games.run(*this, 1);
    for (u32 k = 0; k < count; ++k) {
        const i32 value = 1000 + static_cast<i32>(k);
        games.server->set_game_object_field(ids[k], 1, &value);
    }
    games.run(*this, 30);
    u32 changed = 0;
    for (u32 k = 0; k < count; ++k) {
        i32 got;
        std::memcpy(&got, games.client->game_object_values(ids[k], nullptr) + 4, 4);
        changed += got == 1000 + static_cast<i32>(k);
    }
    EXPECT_EQ(changed, count) << "changes seen by the client 0.5 s after they were made";
    // The joiner still gets every object, one an update.
    games.run(*this, 20 * 60);
    expect_copies_equal_owner(config, *games.server, *games.all[2], "the joiner");
    EXPECT_FALSE(games.links[0]->is_broken(3));
}

// More than 1,024 objects made and ended in one frame: an id no peer has
// heard of is free again at its end, and one whose end the server settles
// at once (no other player is to take it) is too; so every call makes an
// object. A peer that cannot make one says why.
struct FrameOfEndsCase {
    const char* what;
    u64 maker;    // 1 the server, 2 the client
    u64 players;  // the server's players, itself included
};

void PrintTo(const FrameOfEndsCase& c, std::ostream* out) { *out << c.what; }

class ManyEndsInOneFrame : public NetworkGameTest, public ::testing::WithParamInterface<FrameOfEndsCase> {};

TEST_P(ManyEndsInOneFrame, EveryCallMakesAnObject) {
    const FrameOfEndsCase& c = GetParam();
    LossyGames games(*this, 9, {0.0, 0.0, 0.01, 0.02}, 2, c.players);
    games.run(*this, 60);
    NetworkGame* maker = games.all[c.maker - 1];
    ASSERT_EQ(maker->in_game(), true);
    test::LogLines lines;
    u32 refused = 0;
    for (u32 k = 0; k < 3000; ++k) {
        const u32 id = maker->create_game_object(type("marker"), nullptr);
        refused += id == invalid_game_object_id;
        maker->destroy_game_object(id);
    }
    EXPECT_EQ(refused, 0u);
    // The ends others heard of settle.
    if (c.players > 1)
        games.run(*this, 60);
    // Then 1,100 kept: the owned list holds 1,024, and the rest are refused
    // with a line that names the limit.
    for (u32 k = 0; k < 1100; ++k)
        refused += maker->create_game_object(type("marker"), nullptr) == invalid_game_object_id;
    EXPECT_EQ(refused, 1100u - max_owned_objects);
    EXPECT_EQ(test::LogLines::count("Network", "holds 1024 objects of its own, the most a peer owns at once"), 1u);
    games.run(*this, 10 * 60);
    for (NetworkGame* g : games.all)
        if (g->in_game()) {
            EXPECT_EQ(g->object_count(), max_owned_objects) << "peer " << g->own_peer_id();
            EXPECT_FALSE(games.links[g->own_peer_id() - 1]->is_broken(g->own_peer_id() == 1 ? 2 : 1));
        }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ManyEndsInOneFrame,
    ::testing::Values(FrameOfEndsCase{"a_lone_server", 1, 1}, FrameOfEndsCase{"a_server_with_a_client", 1, 2},
                      FrameOfEndsCase{"a_client", 2, 2}),
    [](const ::testing::TestParamInfo<FrameOfEndsCase>& info) { return info.param.what; });

// Ids whose ends still await acknowledgement are not drawn: a peer whose
// every id is taken so says, naming why.
TEST_F(NetworkGameTest, AClientWithEveryIdAwaitingItsEndSaysSo) {
    LossyGames games(*this, 9, {0.0, 0.0, 0.01, 0.02}, 2);
    games.run(*this, 60);
    std::vector<u32> ids;
    for (u32 k = 0; k < max_owned_objects; ++k)
        ids.push_back(games.client->create_game_object(type("marker"), nullptr));
    games.run(*this, 5 * 60);
    test::LogLines lines;
    for (u32 id : ids)
        games.client->destroy_game_object(id);
    EXPECT_EQ(games.client->create_game_object(type("marker"), nullptr), invalid_game_object_id);
    EXPECT_EQ(test::LogLines::count("Network", "every id of this peer's slot is taken, 0 by objects here and 1024 by "
                                               "ends that await every peer's acknowledgement"),
              1u);
    games.run(*this, 60);
    EXPECT_NE(games.client->create_game_object(type("marker"), nullptr), invalid_game_object_id);
}

// The server's end of an object that no other player is to take (the only
// other player holds the id's slot) settles at once: the holder is told in
// the same frame, not at the next update.
TEST_F(NetworkGameTest, AnEndNoOtherPlayerIsToTakeReachesTheHolderAtOnce) {
    test::RecordingConnection link;
    NetworkGame* server = make_game(link, 1);
    server->make_server();
    server->add_client(2);
    const u32 id = ids_per_slot + 5;  // of 2's slot
    std::vector<u8> creation{message_object_created, static_cast<u8>(type("marker")), static_cast<u8>(id & 0xFF),
                             static_cast<u8>(id >> 8)};
    const std::vector<u8> values = marker_values(1, 2, false);
    creation.insert(creation.end(), values.begin(), values.end());
    deliver(server, 2, creation);
    ASSERT_NE(server->game_object(id), nullptr);
    link.sent.clear();
    server->destroy_game_object(id);
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0].peer, 2u);
    EXPECT_EQ(link.sent[0].bytes, (std::vector<u8>{message_object_destroyed, static_cast<u8>(id & 0xFF),
                                                   static_cast<u8>(id >> 8)}));
}

}  // namespace
}  // namespace torven

namespace torven {
namespace {

using test::LogLines;
using test::NetworkGameTest;

// The server owns a marker it changes every frame, which keeps its packets
// going, and twenty it changes only in the first seconds. A second of the
// server's datagrams to the client, from that time, is delivered again
// `delay` seconds later: from half a minute to ten, most of them within half
// a second before or at a whole number of periods of the 16-bit millisecond
// clock (65.536 s), where its clock reads as fresh. The copies change nothing:
// at the end every copy equals its owner's object.
TEST_F(NetworkGameTest, DatagramsDeliveredAgainAtAnyDelayLeaveNoCopyOld) {
    constexpr double period = 65.536;
    std::vector<double> delays = {30.0, 100.0, 300.0, 600.0};
    for (int k : {1, 2, 3, 4, 6, 8})
        for (double before : {0.25, 0.0})
            delays.push_back(k * period - before);
    for (u64 seed = 1; seed <= 2; ++seed)
        for (double delay : delays) {
            SCOPED_TRACE(std::to_string(delay) + " s later, seed " + std::to_string(seed));
            reset_game_object_id_generator();
            now = 0;
            LossyGames games(*this, seed, {0.0, 0.0, 0.005, 0.02}, 2);
            struct Captured {
                double at;
                std::vector<u8> bytes;
            };
            std::vector<Captured> captured;
            bool replaying = false;
            games.net.tap = [&](u64 from, u64, std::vector<u8>& bytes) {
                if (from == 1 && !replaying && games.net.now() >= 1.5 && games.net.now() < 2.5)
                    captured.push_back({games.net.now(), bytes});
                return true;
            };
            games.run(*this, 30);
            std::vector<u32> ids;
            for (u32 i = 0; i < 21; ++i) {
                ids.push_back(games.server->create_game_object(type("marker"), nullptr));
                ASSERT_NE(ids.back(), invalid_game_object_id);
            }
            size_t next_replay = 0;
            const double end = std::max(4.0, 1.5 + delay + 4.0);
            for (i32 frame = 0; games.net.now() < end; ++frame) {
                const i32 count = frame % 30000;
                games.server->set_game_object_field(ids[0], 1, &count);
                if (games.net.now() < 3.0)
                    for (size_t i = 1; i < ids.size(); ++i)
                        games.server->set_game_object_field(ids[i], 1, &count);
                replaying = true;
                for (; next_replay < captured.size() && captured[next_replay].at + delay <= games.net.now();
                     ++next_replay) {
                    const std::vector<u8>& d = captured[next_replay].bytes;
                    games.net.endpoint(1)->send(2, d.data(), static_cast<u32>(d.size()));
                }
                replaying = false;
                games.run(*this, 1);
            }
            ASSERT_GT(next_replay, 10u);
            // The last change of the first marker reaches the client too.
            games.run(*this, 120);
            expect_copies_equal_owner(config, *games.server, *games.client, "at the end");
            EXPECT_FALSE(games.link_a->is_broken(2) || games.link_b->is_broken(1));
        }
}

// Peer 3 of three, each owning an object, asks to leave and the server
// removes it; then its process ends (it answers nothing more). The other
// peers' channels to it close without a line a minute later. A peer that
// vanishes without leaving is still named as broken by each of them.
TEST_F(NetworkGameTest, APeerThatLeftIsNotReportedBrokenAMinuteLater) {
    for (bool orderly : {true, false}) {
        SCOPED_TRACE(orderly ? "left in order" : "vanished");
        reset_game_object_id_generator();
        now = 0;
        LogLines lines;
        LossyGames games(*this, 1, {0.0, 0.0, 0.005, 0.02}, 3);
        games.run(*this, 30);
        // Each peer owns a marker, so that every two peers have a channel.
        for (NetworkGame* g : games.all)
            ASSERT_NE(g->create_game_object(type("marker"), nullptr), invalid_game_object_id);
        games.run(*this, 60);
        NetworkGame* leaver = games.all[2];
        if (orderly) {
            leaver->leave();
            u64 leaving[4] = {};
            for (int i = 0; i < 60 && games.server->wants_to_leave(leaving, 4) == 0; ++i)
                games.run(*this, 1);
            ASSERT_EQ(games.server->wants_to_leave(leaving, 4), 1u);
            ASSERT_EQ(leaving[0], 3u);
            games.server->remove_client(3);
            games.run(*this, 120);
            ASSERT_FALSE(leaver->is_player(3));
        }
        // The leaver's process ends: nothing of it runs from here on.
        const std::vector<NetworkGame*> staying = {games.server, games.client};
        for (int i = 0; i < 62 * 60; ++i) {
            games.net.advance(1.0 / 60);
            tick(staying);
        }
        EXPECT_EQ(LogLines::count("Connection", "the channel to peer 3 broke"), orderly ? 0u : 2u);
        EXPECT_EQ(LogLines::count("Connection", " broke"), orderly ? 0u : 2u);
        EXPECT_FALSE(games.links[0]->is_broken(2) || games.links[1]->is_broken(1));
    }
}

}  // namespace
}  // namespace torven
