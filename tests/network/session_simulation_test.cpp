// Whole LAN sessions, simulated from a seed on the in-memory network with
// the real stacks (LAN client and transport, lobby, connection, network
// game): three to six peers on a link that loses, duplicates, reorders and
// delays datagrams play a script drawn from the seed (players join, leave,
// are removed and added again, make objects one a frame and in bursts, end
// them, change their fields, hand them over, send calls of every size, the
// server shuts the game down and starts another on the same stacks, and the
// server falls silent), and invariants are checked after every quiet spell.
//
// The seed table below runs in CI; VANTOR_SIM_SEEDS=n runs seeds 1 to n of
// every scenario (ManySeeds), for a run on a developer's machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/memory/memory.h"
#include "network/connection.h"
#include "network/lan_client.h"
#include "network/lan_lobby.h"
#include "network/peer_channel.h"
#include "network_game_fixture.h"
#include "network_test_support.h"

namespace torven {
namespace {

// What a session's script may draw. The defaults make an ordinary session;
// each scenario in `scenarios` turns on what it adds.
struct Scenario {
    const char* name = "ordinary";
    // Datagrams lost, duplicated, delayed (seconds, uniformly up to the
    // jitter on top of the latency).
    MemoryNetwork::Conditions link{0.05, 0.02, 0.005, 0.06};
    // Bursts of creations while the link loses datagrams: they pack packets
    // full of reliable data, which a lost packet must be resent whole.
    bool bursts_under_loss = false;
    // Calls up to the largest payload (1,193 bytes); otherwise up to 1,180.
    bool full_size_calls = false;
    // Objects made and ended one a frame for thousands of frames (every
    // peer's ids over and over); otherwise a few hundred a session.
    u32 churn_frames = 240;
    // Whether the last act is the server falling silent.
    bool server_goes_silent = true;
    // What the script draws from: players leaving, removed and added again;
    // the server's shutdown and a new game; hand-overs; calls.
    bool membership = true;
    // Players removed or gone added again to the same game while what they
    // sent before is still on its way.
    bool rejoins = false;
    bool shutdowns = true;
    bool hand_overs = true;
    bool calls = true;
};

// A scenario as named, with the features the variable VANTOR_SIM_OFF lists
// (membership, rejoins, shutdowns, hand_overs, calls) left out: for narrowing a
// failing seed down.
Scenario narrowed(Scenario s) {
    const char* off = std::getenv("VANTOR_SIM_OFF");
    const std::string o = off ? off : "";
    s.membership = s.membership && o.find("membership") == std::string::npos;
    s.rejoins = s.rejoins && o.find("rejoins") == std::string::npos;
    s.shutdowns = s.shutdowns && o.find("shutdowns") == std::string::npos;
    s.hand_overs = s.hand_overs && o.find("hand_overs") == std::string::npos;
    s.calls = s.calls && o.find("calls") == std::string::npos;
    return s;
}

Scenario rejoining() {
    Scenario s;
    s.name = "rejoins";
    s.rejoins = true;
    return s;
}

// The scenarios the seed table and ManySeeds run: an ordinary lossy link
// first, then
//   clean_link, harsh_link (12% loss; seeds 4k + 3 have six peers),
//   bursts_under_loss (hundreds of objects made in one frame);
//   full_size_calls: calls of 1,190 bytes and more, lost and resent;
//   long_churn: one playing peer's ids made and ended over and over for
//     20,000 frames (a few seconds a seed under the sanitizers, so one seed
//     runs in CI);
//   late_datagrams: datagrams delivered up to 6 s late;
//   rejoins: a removed player added again while what it sent before is on
//     its way.
const Scenario scenarios[] = {
    Scenario{},
    Scenario{"clean_link", {0, 0, 0.002, 0.01}, true, false, 240, true},
    Scenario{"harsh_link", {0.12, 0.05, 0.01, 0.1}, false, false, 240, false},
    Scenario{"bursts_under_loss", {0.1, 0.05, 0.005, 0.08}, true, false, 240, true},
    Scenario{"full_size_calls", {0.05, 0.02, 0.005, 0.06}, false, true, 240, true},
    Scenario{"long_churn", {0.02, 0.01, 0.005, 0.03}, false, false, 20000, false},
    Scenario{"late_datagrams", {0.05, 0.05, 0.005, 6.0}, false, false, 240, false},
    rejoining(),
};

constexpr double frame_seconds = 1.0 / 60;
constexpr u32 call_header = 6;  // u32 number, u16 filler length

// One peer: its LAN client, lobby, connection and game, and what it heard.
struct Peer {
    Peer(u64 id, const NetworkGameConfig& config, double* now) : id(id), client(0, id) {
        connection = Connection::create(client.transport());
        game = NetworkGame::create(connection, &config, id, test::virtual_clock(now));
    }
    ~Peer() {
        NetworkGame::destroy(game);
        Connection::destroy(connection);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool channel_live(u64 peer) const {
        const PeerChannel* c = connection->find_channel(peer);
        return c && !c->broken();
    }

    u64 id;
    LanClient client;
    std::unique_ptr<LanLobby> lobby;
    Connection* connection = nullptr;
    NetworkGame* game = nullptr;
    bool silent = false;
    // Calls: the next number sent to and expected from each peer.
    std::map<u64, u32> calls_sent;
    std::map<u64, u32> calls_expected;
    std::string call_faults;
    // By peer, the first packet this peer's channel to it sent after the
    // settling mark of the last quiet spell: all before it are acknowledged
    // at the spell's end.
    std::map<u64, u32> settle_marks;
};

const u8* receive_call(const void* bound, u64 from, const u8* at, u32 remaining) {
    Peer& p = *Callback::bound_object<Peer>(bound);
    if (remaining < call_header) {
        p.call_faults += "a call cut short; ";
        return nullptr;
    }
    u32 number;
    u16 length;
    std::memcpy(&number, at, 4);
    std::memcpy(&length, at + 4, 2);
    if (call_header + length > remaining) {
        p.call_faults += "a call longer than its payload; ";
        return nullptr;
    }
    u32& expected = p.calls_expected[from];
    if (number != expected)
        p.call_faults += "call " + std::to_string(number) + " from " + std::to_string(from) + " where " +
                         std::to_string(expected) + " was due; ";
    expected = number + 1;
    for (u32 i = 0; i < length; ++i)
        if (at[call_header + i] != static_cast<u8>(number + i)) {
            p.call_faults += "a call's bytes differ; ";
            break;
        }
    return at + call_header + length;
}

// How far a copy's field may lie from the owner's: the step of its encoding.
bool field_matches(const FieldDescriptor& d, const u8* owner, const u8* copy) {
    auto at = [](const u8* p, u32 i) {
        f32 v;
        std::memcpy(&v, p + 4 * i, 4);
        return v;
    };
    const f32 step = d.bits < 32 ? (d.max - d.min) / static_cast<f32>((1u << d.bits) - 1) : 0;
    switch (d.type) {
    case field_float:
    case field_vector3:
        for (u32 i = 0; i < (d.type == field_float ? 1u : 3u); ++i)
            if (std::fabs(at(owner, i) - at(copy, i)) > step)
                return false;
        return true;
    case field_quaternion: {
        f32 dot = 0;
        for (u32 i = 0; i < 4; ++i)
            dot += at(owner, i) * at(copy, i);
        return std::fabs(dot) >= 0.999f;
    }
    case field_bool:
        return (owner[0] != 0) == (copy[0] != 0);
    default:
        return std::memcmp(owner, copy, game_object_field_size(d.type)) == 0;
    }
}

class Session {
public:
    Session(const NetworkGameConfig& config, u64 seed, u32 peers, const Scenario& scenario)
        : config_(config), scenario_(scenario), network_(seed), random_(static_cast<u32>(seed)) {
        reset_game_object_id_generator(static_cast<u32>(seed * 2654435761u));
        for (u32 k = 0; k < peers; ++k)
            peers_.push_back(std::make_unique<Peer>(0x100 + k, config_, &now_));
        marker_ = test::type_index_of(config_, "marker");
        crate_ = test::type_index_of(config_, "crate");
        const GameObjectType& crate = config_.object_type(crate_);
        crate_values_.assign(crate.value_size, 0);
        const f32 identity_w = 1;
        std::memcpy(&crate_values_[crate.field_offset(1) + 12], &identity_w, 4);
        const i32 other_synchronizer = 7;  // no unit synchroniser takes these
        std::memcpy(&crate_values_[crate.field_offset(3)], &other_synchronizer, 4);
    }

    Peer& server() { return *peers_[0]; }

    // The lobby: every peer joins the server's on a clean link (the lobby's
    // own loss handling is tested apart), then the server makes the game.
    bool open() {
        network_.network.set_conditions({});
        server().lobby = std::make_unique<LanLobby>(server().client.lan_transport(), server().id, 0, 8);
        const NetworkAddress at{loopback_ip, server().lobby->local_address().port};
        for (size_t k = 1; k < peers_.size(); ++k)
            peers_[k]->lobby = std::make_unique<LanLobby>(peers_[k]->client.lan_transport(), peers_[k]->id, 0, at);
        for (int i = 0; i < 600 && server().lobby->num_members() < peers_.size(); ++i)
            frame();
        run(0.5);
        if (server().lobby->num_members() != peers_.size())
            return false;
        start_game();
        network_.network.set_conditions(scenario_.link);
        return true;
    }

    void start_game() {
        server().game->make_server();
        for (size_t k = 1; k < peers_.size(); ++k)
            server().game->add_client(peers_[k]->id);
    }

    // One frame: the network moves on, then every peer that answers updates.
    void frame(double dt = frame_seconds) {
        now_ += dt;
        network_.network.advance(dt);
        for (auto& p : peers_) {
            if (p->silent)
                continue;
            p->client.update(static_cast<f32>(dt));
            if (p->lobby)
                p->lobby->update(static_cast<f32>(dt));
            p->game->update(Callback::bind(&receive_call, p.get()), {});
        }
    }
    void run(double seconds, double dt = frame_seconds) {
        for (double t = 0; t < seconds; t += dt)
            frame(dt);
    }

    // A spell of play: each frame every peer in the game may act.
    void play(double seconds, bool bursts) {
        for (double t = 0; t < seconds; t += frame_seconds) {
            for (auto& p : peers_)
                if (!p->silent && p->game->in_game())
                    act(*p, bursts);
            if (!server().game->in_game() && chance(0.02))
                start_game();  // a new game on the same stacks
            frame();
        }
    }

    // Objects made and ended one a frame by one peer of the game.
    void churn(u32 frames) {
        std::vector<Peer*> playing;
        for (auto& q : peers_)
            if (q->game->in_game())
                playing.push_back(q.get());
        if (playing.empty())
            return;
        Peer& p = *playing[pick(playing.size())];
        for (u32 f = 0; f < frames; ++f) {
            const u32 id = p.game->create_game_object(marker_, nullptr);
            frame();
            if (id != invalid_game_object_id)
                p.game->destroy_game_object(id);
        }
    }

    // A quiet spell after play: the link delivers what is in flight, and a
    // round trip later the channels acknowledge it. Every packet sent before
    // its last settle_seconds is acknowledged at its end, or the channel
    // stalled. The spell lasts 8 s, or 4 s more than that on a slow link.
    void quiet() {
        const double settle = settle_seconds();
        run(std::max(8.0, settle + 4) - settle);
        for (auto& p : peers_) {
            p->settle_marks.clear();
            for (auto& q : peers_)
                if (const PeerChannel* c = p->connection->find_channel(q->id))
                    p->settle_marks[q->id] = c->next_sequence();
        }
        run(settle);
    }
    // Two of the link's longest round trips and 3 s: a quiet channel sends a
    // packet (a ping) only every second and a half, and only the next one
    // shows the peer that one before it is missing.
    double settle_seconds() const { return 4 * (scenario_.link.latency + scenario_.link.jitter) + 3; }

    // The server answers nothing for longer than the connection waits.
    void silence_server() {
        server().silent = true;
        run(PeerChannel::broken_after_silence + 5, 0.05);
    }

    // Every invariant after a quiet spell; empty when all hold.
    std::string check(bool server_gone = false) {
        std::string out;
        auto fault = [&](const Peer& p, const std::string& what) {
            out += "peer " + std::to_string(p.id) + ": " + what + "; ";
        };
        for (auto& p : peers_) {
            NetworkGame& g = *p->game;
            if (p->silent)
                continue;
            if (!p->call_faults.empty())
                fault(*p, p->call_faults);
            // No object on a peer in no game.
            if (!g.in_game() && g.object_count() != 0)
                fault(*p, std::to_string(g.object_count()) + " objects in no game");
            // No channel breaks while its peer answers.
            for (auto& q : peers_) {
                if (q == p || q->silent || !p->connection->find_channel(q->id))
                    continue;
                if (!p->channel_live(q->id))
                    fault(*p, "its channel to " + std::to_string(q->id) + " broke");
                // A packet sent before the quiet spell's settling mark and
                // still unacknowledged is data that never gets through.
                else if (const auto mark = p->settle_marks.find(q->id);
                         mark != p->settle_marks.end() && mark->second != 0 &&
                         !p->connection->is_acked(q->id, mark->second - 1))
                    fault(*p, "its channel to " + std::to_string(q->id) + " is stalled (" +
                                  std::to_string(p->connection->find_channel(q->id)->unacked_packets()) +
                                  " packets unacknowledged)");
            }
            // The records stay bounded, and nothing waits once all is quiet.
            if (g.waiting_hand_overs() != 0)
                fault(*p, std::to_string(g.waiting_hand_overs()) + " hand-overs still wait");
            if (g.early_record_count() > 4096)
                fault(*p, "records past their bound");
            if (server_gone && g.in_game())
                fault(*p, "still in the game of a server gone");
        }
        Peer& s = server();
        if (s.silent || !s.game->in_game())
            return out;
        std::vector<Peer*> players;
        for (auto& p : peers_)
            if (p->game->in_game() && p->game->server() == s.id)
                players.push_back(p.get());
        for (Peer* p : players) {
            NetworkGame& g = *p->game;
            if (!s.game->is_player(p->id))
                fault(*p, "in a game whose server does not list it");
            if (g.num_players() != s.game->num_players())
                fault(*p, "lists " + std::to_string(g.num_players()) + " players, the server " +
                              std::to_string(s.game->num_players()));
            // Every copy equals its owner's: the owner holds it, and each
            // copy names that owner and holds its values. So no id names two
            // objects either.
            Array<u32> ids(default_allocator());
            for (Peer* q : players)
                g.objects_owned_by(q->id, ids);
            if (ids.size() != g.object_count())
                fault(*p, std::to_string(g.object_count() - ids.size()) + " objects of peers out of the game");
            for (u32 id : ids) {
                const GameObject& copy = *g.game_object(id);
                Peer* owner = nullptr;
                for (Peer* q : players)
                    owner = q->id == copy.owner ? q : owner;
                const GameObject* mine = owner->game->game_object(id);
                if (!mine || mine->owner != owner->id) {
                    fault(*p, "object " + std::to_string(id) + " of " + std::to_string(copy.owner) +
                                  ", which does not own it");
                    continue;
                }
                if (mine->type_index != copy.type_index) {
                    fault(*p, "object " + std::to_string(id) + " of another type than its owner's");
                    continue;
                }
                const GameObjectType& type = config_.object_type(copy.type_index);
                for (u32 f = 0; f < type.field_count; ++f) {
                    const u32 at = type.field_offset(static_cast<int>(f));
                    if (!field_matches(type.fields[f], mine->values + at, copy.values + at))
                        fault(*p, "object " + std::to_string(id) + " field " + std::to_string(f) + " differs");
                }
            }
            ids.free();
            for (Peer* q : players)
                if (q != p) {
                    Array<u32> theirs(default_allocator());
                    q->game->objects_owned_by(q->id, theirs);
                    for (u32 id : theirs)
                        if (!g.game_object(id))
                            fault(*p, "lacks object " + std::to_string(id) + " of " + std::to_string(q->id));
                    theirs.free();
                }
            // A peer under its limit can make an object.
            if (g.owned_objects().size() < max_owned_objects) {
                const u32 id = g.create_game_object(marker_, nullptr);
                if (id == invalid_game_object_id)
                    fault(*p, "could not make an object, owning " + std::to_string(g.owned_objects().size()));
                else
                    g.destroy_game_object(id);
            }
        }
        return out;
    }

private:
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
    u32 pick(size_t n) { return static_cast<u32>(random_() % n); }

    Peer* random_player(NetworkGame& g) {
        const u64 id = g.player(pick(g.num_players()));
        for (auto& p : peers_)
            if (p->id == id)
                return p.get();
        return nullptr;
    }

    void act(Peer& p, bool bursts) {
        NetworkGame& g = *p.game;
        const bool is_server = g.server() == p.id;
        const Array<u32>& owned = g.owned_objects();
        if (chance(0.05))
            make(g, 1 + pick(4));
        if (bursts && chance(0.004))
            make(g, 50 + pick(200));
        if (!owned.empty() && chance(0.03))
            g.destroy_game_object(owned[pick(owned.size())]);
        if (!owned.empty() && chance(0.3))
            change(g, owned[pick(owned.size())]);
        if (scenario_.hand_overs && !owned.empty() && chance(0.03)) {
            Peer* to = random_player(g);
            if (to)
                g.migrate_game_object(owned[pick(owned.size())], to->id, {});
        }
        if (scenario_.hand_overs && is_server && g.object_count() && chance(0.01)) {
            // The server moves anyone's object.
            Array<u32> all(default_allocator());
            for (u32 i = 0; i < g.num_players(); ++i)
                g.objects_owned_by(g.player(i), all);
            Peer* to = random_player(g);
            if (!all.empty() && to)
                g.migrate_game_object(all[pick(all.size())], to->id, {});
            all.free();
        }
        if (scenario_.calls && chance(0.03))
            call(p);
        if (is_server && scenario_.membership) {
            u64 leaving[8];
            const u32 n = g.wants_to_leave(leaving, 8);
            for (u32 i = 0; i < n; ++i)
                g.remove_client(leaving[i]);
            if (g.num_players() > 1 && chance(0.002))
                g.remove_client(g.player(1 + pick(g.num_players() - 1)));
            if (scenario_.rejoins && g.num_players() < peers_.size() && chance(0.01))
                for (auto& q : peers_)
                    if (!g.is_player(q->id)) {
                        g.add_client(q->id);
                        break;
                    }
        }
        if (is_server && scenario_.shutdowns && chance(0.0008))
            g.shutdown_server();
        if (!is_server && scenario_.membership && chance(0.001)) {
            g.leave();
        }
    }

    void make(NetworkGame& g, u32 count) {
        for (u32 k = 0; k < count && g.owned_objects().size() < max_owned_objects / 2; ++k) {
            if (chance(0.5))
                g.create_game_object(marker_, nullptr);
            else
                g.create_game_object(crate_, crate_values_.data());
        }
    }

    void change(NetworkGame& g, u32 id) {
        u32 type_index = 0;
        if (!g.game_object_values(id, &type_index))
            return;
        if (type_index == marker_) {
            const f32 value = std::uniform_real_distribution<f32>(-9, 9)(random_);
            const i32 count = static_cast<i32>(random_() % 60000);
            g.set_game_object_field(id, 0, &value);
            g.set_game_object_field(id, 1, &count);
        } else {
            f32 position[3];
            for (f32& c : position)
                c = std::uniform_real_distribution<f32>(-90, 90)(random_);
            const f32 health = std::uniform_real_distribution<f32>(0, 100)(random_);
            g.set_game_object_field(id, 0, position);
            g.set_game_object_field(id, 4, &health);
        }
    }

    // A call to a peer whose channel is live, numbered per receiver, of a
    // size up to the largest the scenario allows.
    void call(Peer& p) {
        Peer& to = *peers_[pick(peers_.size())];
        if (&to == &p || !p.channel_live(to.id))
            return;
        const u32 largest = scenario_.full_size_calls ? NetworkGame::max_rpc_payload : 1180;
        const u32 length = chance(0.2) ? largest - call_header : pick(200);
        u32& number = p.calls_sent[to.id];
        std::vector<u8> payload(call_header + length);
        std::memcpy(&payload[0], &number, 4);
        const u16 filler = static_cast<u16>(length);
        std::memcpy(&payload[4], &filler, 2);
        for (u32 i = 0; i < length; ++i)
            payload[call_header + i] = static_cast<u8>(number + i);
        p.game->send_rpc(to.id, payload.data(), static_cast<u32>(payload.size()));
        ++number;
    }

    const NetworkGameConfig& config_;
    Scenario scenario_;
    test::ScopedMemoryNetwork network_;
    std::mt19937 random_;
    double now_ = 0;
    std::vector<std::unique_ptr<Peer>> peers_;
    u32 marker_ = 0;
    u32 crate_ = 0;
    std::vector<u8> crate_values_;
};

// One session: the lobby, rounds of play each followed by a quiet spell and
// the invariants, a run of objects made and ended one a frame, and at last
// the server falling silent. Empty when every check held.
std::string run_session(const NetworkGameConfig& config, u64 seed, const Scenario& scenario) {
    const u32 peers = 3 + static_cast<u32>(seed % 4);
    Session session(config, seed, peers, narrowed(scenario));
    if (!session.open())
        return "the lobby did not gather every peer";
    const bool bursts = scenario.bursts_under_loss || scenario.link.loss == 0;
    std::string faults;
    for (int round = 0; round < 5; ++round) {
        session.play(3.0, bursts);
        session.quiet();
        if (std::string f = session.check(); !f.empty())
            faults += "round " + std::to_string(round) + ": " + f;
    }
    session.churn(scenario.churn_frames);
    session.quiet();
    if (std::string f = session.check(); !f.empty())
        faults += "after churn: " + f;
    if (scenario.server_goes_silent && seed % 2 == 0) {
        session.silence_server();
        if (std::string f = session.check(true); !f.empty())
            faults += "server gone: " + f;
    }
    return faults;
}

struct SimulationCase {
    u64 seed;
    u32 scenario;  // index into scenarios
};

void PrintTo(const SimulationCase& c, std::ostream* out) {
    *out << scenarios[c.scenario].name << " seed " << c.seed;
}

class SessionSimulation : public test::NetworkGameTest, public ::testing::WithParamInterface<SimulationCase> {};

TEST_P(SessionSimulation, EveryInvariantHoldsAfterEveryQuietSpell) {
    const SimulationCase& c = GetParam();
    EXPECT_EQ(run_session(config, c.seed, scenarios[c.scenario]), "");
}

// Seeds 4k + 3 have six peers. The last rows are sessions that once failed:
// a late packet's updates read after a later reliable part (late_datagrams
// 2912, 2687), updates of a held creation read by another type (bursts 2403),
// a new owner's creation of an ended id dropped (bursts 1425), a player's
// next-game creation dropped with its old object of the id (late 4519).
INSTANTIATE_TEST_SUITE_P(Seeds, SessionSimulation,
                         ::testing::Values(SimulationCase{1, 0}, SimulationCase{2, 0}, SimulationCase{3, 0},
                                           SimulationCase{4, 1}, SimulationCase{5, 1}, SimulationCase{5, 2},
                                           SimulationCase{6, 2}, SimulationCase{9, 2}, SimulationCase{1, 3},
                                           SimulationCase{2, 3}, SimulationCase{1, 4}, SimulationCase{2, 4},
                                           SimulationCase{1, 7}, SimulationCase{3, 7}, SimulationCase{1, 6},
                                           SimulationCase{2, 6}, SimulationCase{3, 2}, SimulationCase{1, 5},
                                           SimulationCase{2912, 6}, SimulationCase{2687, 6},
                                           SimulationCase{2403, 3}, SimulationCase{1425, 3},
                                           SimulationCase{4519, 6}),
                         [](const ::testing::TestParamInfo<SimulationCase>& info) {
                             return std::string(scenarios[info.param.scenario].name) + "_" +
                                    std::to_string(info.param.seed);
                         });

// Many seeds of every scenario, VANTOR_SIM_SEEDS of each (10
// unless set, from VANTOR_SIM_FIRST_SEED, 1 unless set, so that runs of
// several ranges can share the work); VANTOR_SIM_SCENARIO=name runs that
// scenario alone, any row.
// Not part of the test command, which runs the seed table above: run it by
// hand with --gtest_also_run_disabled_tests --gtest_filter='*ManySeeds'.
TEST_F(SessionSimulation, DISABLED_ManySeeds) {
    const char* count = std::getenv("VANTOR_SIM_SEEDS");
    if (!count)
        count = "10";
    const char* only = std::getenv("VANTOR_SIM_SCENARIO");
    const u64 n = std::strtoull(count, nullptr, 10);
    const char* first_seed = std::getenv("VANTOR_SIM_FIRST_SEED");
    const u64 first = first_seed ? std::strtoull(first_seed, nullptr, 10) : 1;
    u32 failed = 0;
    u32 sessions = 0;
    for (u32 s = 0; s < sizeof scenarios / sizeof scenarios[0]; ++s) {
        if (only && std::string(only) != scenarios[s].name)
            continue;
        for (u64 seed = first; seed < first + n; ++seed) {
            ++sessions;
            const std::string faults = run_session(config, seed, scenarios[s]);
            if (!faults.empty()) {
                ++failed;
                ADD_FAILURE() << scenarios[s].name << " seed " << seed << ": " << faults;
            }
        }
    }
    std::printf("%u of %u sessions failed\n", failed, sessions);
}

}  // namespace
}  // namespace torven
