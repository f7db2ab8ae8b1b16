// Whole LAN sessions, simulated from a seed on the in-memory network with
// the real stacks (LAN client and transport, lobby, connection, network
// game): three to six peers on a link that loses, duplicates, reorders and
// delays datagrams play a script drawn from the seed (players join, leave,
// are removed and added again, make objects one a frame and in bursts, end
// them, change their fields, hand them over, send calls of every size, the
// server shuts the game down and starts another on the same stacks, and the
// server falls silent), and invariants are checked after every quiet spell.
// All along, every few frames, no copy may lag its owner by more than a
// bound while the links between them are up (stale_bound).
//
// What the later scenarios add is drawn from a second generator, so that the
// first ones play the sessions they always did: bursts up to the 1,024 a peer
// owns, by clients too, ended in the frame they were made or a few frames
// later, or handed on at once; more than 1,024 objects made and ended in one
// frame; leavers whose process ends and whose addresses new peers, with new
// ids, take, joining into their slots; the server holding hundreds of objects
// that it changes while players join; copies of datagrams delivered again up
// to minutes later, at whole multiples of the 65.536 s the wire's clock
// spans among others; and rare paths forced from the seed (a packet filled
// by a call before a burst, ends in the frame of the creation, a hand-over
// to a joiner in its first frame).
//
// The seed table below runs in CI; a failing row prints the command that
// replays it. VANTOR_SIM_SEEDS=n runs n seeds of every scenario (ManySeeds)
// for a run on a developer's machine. The rows of FoundOnTheOldCode are
// sessions that found faults which the code has since been mended of.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/core/log.h"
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
    // Bursts up to the 1,024 a peer owns, by any player, ended in the frame
    // they were made or 1 to 10 frames later, or handed on to another player.
    bool full_bursts = false;
    // More than 1,024 objects made and ended in one frame.
    bool over_limit = false;
    // Clients whose process ends (after leaving, or at once), each followed
    // by a new peer with a new id on the leaver's addresses, which the server
    // adds into the lowest free slot (the leaver's).
    bool new_peers = false;
    // The server makes hundreds of objects and changes every one in a frame
    // now and then while players are added.
    bool joins_under_load = false;
    // Copies of game datagrams delivered again up to this many seconds later
    // (0: none), many of them within a second of a multiple of 65.536 s.
    double late_copies = 0;
    // Rare paths forced from the seed: a full packet before a burst, ends in
    // the frame of the creation, a hand-over to a joiner in its first frame.
    bool buggify = false;
    // Rounds of play, each followed by a quiet spell and the checks.
    u32 rounds = 5;
    // Whether copies are held to stale_bound all along: not on a link whose
    // jitter passes the 5 s after which a channel drops a datagram as late.
    bool stale_checked = true;
};

// A scenario as named, with the features the variable VANTOR_SIM_OFF lists
// (membership, rejoins, shutdowns, hand_overs, calls, full_bursts,
// over_limit, new_peers, joins_under_load, late_copies, buggify) left out:
// for narrowing a failing seed down.
Scenario narrowed(Scenario s) {
    const char* off = std::getenv("VANTOR_SIM_OFF");
    const std::string o = off ? off : "";
    auto on = [&](const char* feature) { return o.find(feature) == std::string::npos; };
    s.membership = s.membership && on("membership");
    s.rejoins = s.rejoins && on("rejoins");
    s.shutdowns = s.shutdowns && on("shutdowns");
    s.hand_overs = s.hand_overs && on("hand_overs");
    s.calls = s.calls && on("calls");
    s.full_bursts = s.full_bursts && on("full_bursts");
    s.over_limit = s.over_limit && on("over_limit");
    s.new_peers = s.new_peers && on("new_peers");
    s.joins_under_load = s.joins_under_load && on("joins_under_load");
    s.late_copies = on("late_copies") ? s.late_copies : 0;
    s.buggify = s.buggify && on("buggify");
    return s;
}

Scenario rejoining() {
    Scenario s;
    s.name = "rejoins";
    s.rejoins = true;
    return s;
}

Scenario late_datagrams() {
    Scenario s{"late_datagrams", {0.05, 0.05, 0.005, 6.0}, false, false, 240, false};
    s.stale_checked = false;
    return s;
}

Scenario full_bursts(const char* name, MemoryNetwork::Conditions link) {
    Scenario s;
    s.name = name;
    s.link = link;
    s.bursts_under_loss = true;
    s.full_bursts = true;
    s.rejoins = true;
    s.buggify = true;
    return s;
}

Scenario over_limit() {
    Scenario s;
    s.name = "over_limit";
    s.link = {0.02, 0.01, 0.005, 0.03};
    s.over_limit = true;
    s.shutdowns = false;
    s.rounds = 3;
    return s;
}

Scenario new_peers() {
    Scenario s;
    s.name = "new_peers";
    s.new_peers = true;
    s.rejoins = true;
    s.buggify = true;
    s.rounds = 6;
    return s;
}

Scenario joins_under_load() {
    Scenario s;
    s.name = "joins_under_load";
    s.link = {0.02, 0.01, 0.005, 0.03};
    s.joins_under_load = true;
    s.rejoins = true;
    s.shutdowns = false;
    s.buggify = true;
    return s;
}

// Long enough for copies 131 s late to arrive while the session plays.
Scenario late_copies() {
    Scenario s;
    s.name = "late_copies";
    s.link = {0.02, 0.01, 0.005, 0.03};
    s.late_copies = 140;
    s.shutdowns = false;
    s.rounds = 14;
    s.churn_frames = 60;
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
//     its way;
//   full_bursts (clean link) and full_bursts_under_loss: bursts up to the
//     limit by every player, ended or handed on in the same or next frames;
//   over_limit: more than 1,024 made and ended in one frame;
//   new_peers: new ids on leavers' addresses, in their slots;
//   joins_under_load: players added while the server changes hundreds of
//     objects;
//   late_copies: copies delivered again up to 140 s late.
const Scenario scenarios[] = {
    Scenario{},
    Scenario{"clean_link", {0, 0, 0.002, 0.01}, true, false, 240, true},
    Scenario{"harsh_link", {0.12, 0.05, 0.01, 0.1}, false, false, 240, false},
    Scenario{"bursts_under_loss", {0.1, 0.05, 0.005, 0.08}, true, false, 240, true},
    Scenario{"full_size_calls", {0.05, 0.02, 0.005, 0.06}, false, true, 240, true},
    Scenario{"long_churn", {0.02, 0.01, 0.005, 0.03}, false, false, 20000, false},
    late_datagrams(),
    rejoining(),
    full_bursts("full_bursts", {0, 0, 0.002, 0.01}),
    full_bursts("full_bursts_under_loss", {0.1, 0.05, 0.005, 0.08}),
    over_limit(),
    new_peers(),
    joins_under_load(),
    late_copies(),
};
constexpr u32 scenario_count = sizeof scenarios / sizeof scenarios[0];

constexpr double frame_seconds = 1.0 / 60;
constexpr u32 call_header = 6;  // u32 number, u16 filler length
// Frames between the checks made all along.
constexpr u32 check_every = 30;

// Every line the games and stacks log, with the session's time.
struct LoggedLine {
    double time;
    std::string text;
};
std::vector<LoggedLine> logged;
const double* log_clock = nullptr;
void keep_line(const char* system, const char* message) {
    logged.push_back({log_clock ? *log_clock : 0, std::string(system) + ": " + message});
}

// One peer: its LAN client, lobby, connection and game, and what it heard.
struct Peer {
    Peer(u64 id, const NetworkGameConfig& config, double* now, u32 port = 0) : id(id), client(port, id) {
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

// The rare paths one session forces (buggification): each is drawn from the
// seed, so that some sessions take them at every chance.
struct Forced {
    bool full_packet = false;
    bool end_in_creation_frame = false;
    bool hand_to_joiner = false;
};

class Session {
public:
    Session(const NetworkGameConfig& config, u64 seed, u32 peers, const Scenario& scenario)
        : config_(config),
          scenario_(scenario),
          network_(seed),
          random_(static_cast<u32>(seed)),
          extra_(static_cast<u32>(seed * 0x9E3779B9u + 0x5EED)) {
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
        if (scenario_.buggify) {
            forced_.full_packet = extra_chance(0.5);
            forced_.end_in_creation_frame = extra_chance(0.5);
            forced_.hand_to_joiner = extra_chance(0.5);
        }
        logged.clear();
        log_clock = &now_;
        previous_sink_ = set_log_sink(&keep_line);
    }
    ~Session() {
        set_log_sink(previous_sink_);
        log_clock = nullptr;
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Peer& server() { return *peers_[0]; }

    // The lobby: every peer joins the server's on a clean link (the lobby's
    // own loss handling is tested apart), then the server makes the game.
    bool open() {
        network_.network.set_conditions({});
        server().lobby = std::make_unique<LanLobby>(server().client.lan_transport(), server().id, 0, 8);
        lobby_address_ = NetworkAddress{loopback_ip, server().lobby->local_address().port};
        for (size_t k = 1; k < peers_.size(); ++k)
            peers_[k]->lobby =
                std::make_unique<LanLobby>(peers_[k]->client.lan_transport(), peers_[k]->id, 0, lobby_address_);
        for (int i = 0; i < 600 && server().lobby->num_members() < peers_.size(); ++i)
            frame();
        run(0.5);
        if (server().lobby->num_members() != peers_.size())
            return false;
        for (auto& p : peers_)
            transport_ports_.insert(p->client.lan_transport().port());
        start_game();
        network_.network.set_conditions(scenario_.link);
        if (scenario_.late_copies > 0)
            network_.network.record(true);
        return true;
    }

    void start_game() {
        server().game->make_server();
        for (size_t k = 1; k < peers_.size(); ++k)
            add_player(peers_[k]->id);
    }

    // One frame: the network moves on, then every peer that answers updates.
    void frame(double dt = frame_seconds) {
        now_ += dt;
        network_.network.advance(dt);
        if (scenario_.late_copies > 0)
            deliver_again();
        for (auto& p : peers_) {
            if (p->silent)
                continue;
            p->client.update(static_cast<f32>(dt));
            if (p->lobby)
                p->lobby->update(static_cast<f32>(dt));
            p->game->update(Callback::bind(&receive_call, p.get()), {});
        }
        if (++frames_ % check_every == 0 && scenario_.stale_checked)
            check_staleness();
    }
    void run(double seconds, double dt = frame_seconds) {
        for (double t = 0; t < seconds; t += dt)
            frame(dt);
    }

    // A spell of play: each frame every peer in the game may act.
    void play(double seconds, bool bursts) {
        for (double t = 0; t < seconds; t += frame_seconds) {
            run_due_acts();
            for (size_t k = 0; k < peers_.size(); ++k) {
                Peer& p = *peers_[k];
                if (!p.silent && p.game->in_game())
                    act(p, bursts);
                if (!p.silent && p.game->in_game())
                    act_more(k);
            }
            if (!server().game->in_game() && chance(0.02))
                start_game();  // a new game on the same stacks
            add_joiners();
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
            const u32 id = create(*p.game, marker_, nullptr);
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
        scheduled_.clear();
        // Creations go out paced: a backlog of them (hundreds of objects made
        // or handed on, or a player added to a game of many) drains first,
        // while it drains.
        u32 owed = owed_creations();
        for (double t = 0, still = 0; t < 300 && owed > 0 && still < 5; t += 1) {
            run(1);
            const u32 now_owed = owed_creations();
            still = now_owed < owed ? 0 : still + 1;
            owed = now_owed;
        }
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
    // Creations that owners still owe their players.
    u32 owed_creations() const {
        u32 n = 0;
        for (const auto& o : peers_) {
            const NetworkGame& g = *o->game;
            if (o->silent || !g.in_game())
                continue;
            for (u32 k = 0; k < g.num_players(); ++k) {
                const NetworkPlayer* record = g.find_player_record(g.player(k));
                if (!record || !record->table || !o->channel_live(record->peer))
                    continue;
                for (u32 i = 0; i < g.owned_objects().size(); ++i)
                    n += record->table[i].state == 0 || record->table[i].state == 3;
            }
        }
        return n;
    }
    // Two of the link's longest round trips and 3 s: a quiet channel sends a
    // packet (a ping) only every second and a half, and only the next one
    // shows the peer that one before it is missing.
    double settle_seconds() const { return 4 * (scenario_.link.latency + scenario_.link.jitter) + 3; }

    // How long a copy may differ from every value its owner held since: a
    // second and a half and two of the link's longest round trips, checked
    // from when the owner knows the player holds the copy and both are in
    // one game with their channels up.
    double stale_bound() const { return 1.5 + 4 * (scenario_.link.latency + scenario_.link.jitter); }

    // The server answers nothing for longer than the connection waits.
    void silence_server() {
        server().silent = true;
        run(PeerChannel::broken_after_silence + 5, 0.05);
    }

    // Every invariant after a quiet spell, and what the checks made all
    // along found since the last; empty when all hold.
    std::string check(bool server_gone = false) {
        std::string out = running_faults_;
        running_faults_.clear();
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
                    fault(*p, "its channel to " + std::to_string(q->id) + " broke" + broke_reason(q->id));
                // A packet sent before the quiet spell's settling mark and
                // still unacknowledged is data that never gets through.
                else if (const auto mark = p->settle_marks.find(q->id);
                         mark != p->settle_marks.end() && mark->second != 0 &&
                         !p->connection->is_acked(q->id, mark->second - 1))
                    fault(*p, "its channel to " + std::to_string(q->id) + " is stalled (" +
                                  std::to_string(p->connection->find_channel(q->id)->unacked_packets()) +
                                  " packets unacknowledged)");
            }
            // Nothing waits once all is quiet.
            if (g.waiting_hand_overs() != 0)
                fault(*p, std::to_string(g.waiting_hand_overs()) + " hand-overs still wait");
            if (server_gone && g.in_game())
                fault(*p, "still in the game of a server gone");
        }
        // The store of messages waiting for hand-overs never had to drop one
        // to make room (its count cannot pass its size, so the line tells).
        if (const u32 n = lines_since(store_mark_, "messages wait for the hand-overs"))
            out += std::to_string(n) + " lines of early messages dropped to make room; ";
        store_mark_ = logged.size();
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
            u32 not_owned = 0, differs = 0, lacks = 0;
            std::string first_not_owned, first_differs, first_lacks;
            for (u32 id : ids) {
                const GameObject& copy = *g.game_object(id);
                Peer* owner = nullptr;
                for (Peer* q : players)
                    owner = q->id == copy.owner ? q : owner;
                const GameObject* mine = owner->game->game_object(id);
                if (!mine || mine->owner != owner->id) {
                    if (not_owned++ == 0)
                        first_not_owned = std::to_string(id) + " of " + std::to_string(copy.owner);
                    continue;
                }
                if (mine->type_index != copy.type_index) {
                    fault(*p, "object " + std::to_string(id) + " of another type than its owner's");
                    continue;
                }
                const GameObjectType& type = config_.object_type(copy.type_index);
                for (u32 f = 0; f < type.field_count; ++f) {
                    const u32 at = type.field_offset(static_cast<int>(f));
                    if (!field_matches(type.fields[f], mine->values + at, copy.values + at) && differs++ == 0)
                        first_differs = std::to_string(id) + " field " + std::to_string(f);
                }
            }
            if (not_owned)
                fault(*p, std::to_string(not_owned) + " objects whose owner does not own them (first: object " +
                              first_not_owned + ")");
            if (differs)
                fault(*p, std::to_string(differs) + " fields of copies differ (first: object " + first_differs + ")");
            ids.free();
            for (Peer* q : players)
                if (q != p) {
                    Array<u32> theirs(default_allocator());
                    q->game->objects_owned_by(q->id, theirs);
                    for (u32 id : theirs)
                        if (!g.game_object(id) && lacks++ == 0)
                            first_lacks = std::to_string(id) + " of " + std::to_string(q->id);
                    theirs.free();
                }
            if (lacks)
                fault(*p, "lacks " + std::to_string(lacks) + " objects (first: " + first_lacks + ")");
            // A peer under its limit can make an object, unless every id of
            // its slot names an object here (ids stay with the slot of the
            // peer that made them, whoever owns the objects now). After the
            // quiet spell no end awaits acknowledgement.
            if (g.owned_objects().size() < max_owned_objects) {
                const u32 id = create(g, marker_, nullptr);
                if (id == invalid_game_object_id && !slot_full_of_objects(g, players))
                    fault(*p, "could not make an object, owning " + std::to_string(g.owned_objects().size()));
                else if (id != invalid_game_object_id)
                    g.destroy_game_object(id);
            }
        }
        return out;
    }

private:
    // Whether every id of the slot g last made an object in names an object
    // g holds, whoever owns it.
    bool slot_full_of_objects(NetworkGame& g, const std::vector<Peer*>& players) const {
        const auto slot = slot_of_.find(&g);
        if (slot == slot_of_.end())
            return false;
        Array<u32> all(default_allocator());
        for (const Peer* q : players)
            g.objects_owned_by(q->id, all);
        u32 in_slot = 0;
        for (u32 id : all)
            in_slot += id / ids_per_slot == slot->second;
        all.free();
        return in_slot == ids_per_slot;
    }

    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
    u32 pick(size_t n) { return static_cast<u32>(random_() % n); }
    bool extra_chance(double p) { return std::uniform_real_distribution<double>(0, 1)(extra_) < p; }
    u32 extra_pick(size_t n) { return static_cast<u32>(extra_() % n); }

    void running_fault(const Peer& p, const std::string& what) {
        char at[32];
        std::snprintf(at, sizeof at, "at %.2f s, ", now_);
        running_faults_ += at + std::string("peer ") + std::to_string(p.id) + ": " + what + "; ";
    }

    // Lines logged from index from on that hold text.
    static u32 lines_since(size_t from, const char* text) {
        u32 n = 0;
        for (size_t i = from; i < logged.size(); ++i)
            n += logged[i].text.find(text) != std::string::npos;
        return n;
    }
    // The reason the last line about a broken channel to peer gives.
    static std::string broke_reason(u64 peer) {
        char name[48];
        std::snprintf(name, sizeof name, "the channel to peer %llx broke: ", static_cast<unsigned long long>(peer));
        for (size_t i = logged.size(); i-- > 0;)
            if (const size_t at = logged[i].text.find(name); at != std::string::npos) {
                const std::string rest = logged[i].text.substr(at + std::strlen(name));
                return " (" + rest.substr(0, rest.find(';')) + ")";
            }
        return "";
    }

    Peer* find_peer(u64 id) {
        for (auto& p : peers_)
            if (p->id == id)
                return p.get();
        return nullptr;
    }

    Peer* random_player(NetworkGame& g) { return find_peer(g.player(pick(g.num_players()))); }
    Peer* extra_random_player(NetworkGame& g, u64 not_this) {
        for (int tries = 0; tries < 8; ++tries) {
            Peer* to = find_peer(g.player(extra_pick(g.num_players())));
            if (to && to->id != not_this)
                return to;
        }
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
                        add_player(q->id);
                        break;
                    }
        }
        if (is_server && scenario_.shutdowns && chance(0.0008))
            g.shutdown_server();
        if (!is_server && scenario_.membership && chance(0.001)) {
            g.leave();
        }
    }

    // What the later scenarios add, drawn from the second generator: the
    // peer at index k acts.
    void act_more(size_t k) {
        Peer& p = *peers_[k];
        NetworkGame& g = *p.game;
        const bool is_server = g.server() == p.id;
        if (scenario_.full_bursts && extra_chance(0.003))
            full_burst(p);
        if (scenario_.over_limit && extra_chance(0.004))
            made_and_ended(p, 1025 + extra_pick(2000));
        if (forced_.end_in_creation_frame && extra_chance(0.05)) {
            const u32 id = create(g, marker_, nullptr);
            if (id != invalid_game_object_id)
                g.destroy_game_object(id);
        }
        if (scenario_.joins_under_load && is_server) {
            if (g.owned_objects().size() < 300 && extra_chance(0.01))
                make_many(g, 300 + extra_pick(600));
            if (extra_chance(0.02))
                change_all(g);
            if (g.num_players() > 1 && extra_chance(0.004))
                g.remove_client(g.player(1 + extra_pick(g.num_players() - 1)));
        }
        if (scenario_.new_peers && !is_server && k != 0 && replaced_ < max_replaced && extra_chance(0.0015)) {
            ++replaced_;
            if (extra_chance(0.5)) {
                replace_peer(k);
            } else {
                // It leaves first, and its process ends a second later.
                g.leave();
                leavers_.push_back({p.id, now_ + 1});
            }
        }
    }

    // Objects made while under the peer's limit (half of it: others' hand-overs
    // need room), one a draw.
    void make(NetworkGame& g, u32 count) {
        for (u32 k = 0; k < count && g.owned_objects().size() < max_owned_objects / 2; ++k) {
            if (chance(0.5))
                create(g, marker_, nullptr);
            else
                create(g, crate_, crate_values_.data());
        }
    }
    // Up to count objects, up to the peer's limit; their ids.
    std::vector<u32> make_many(NetworkGame& g, u32 count) {
        std::vector<u32> ids;
        for (u32 k = 0; k < count && g.owned_objects().size() < max_owned_objects; ++k) {
            const u32 id = extra_chance(0.5) ? create(g, marker_, nullptr) : create(g, crate_, crate_values_.data());
            if (id == invalid_game_object_id)
                break;
            ids.push_back(id);
        }
        return ids;
    }

    // A burst up to the limit by a player, ended in its own frame or a few
    // later, handed on, or kept.
    void full_burst(Peer& p) {
        NetworkGame& g = *p.game;
        if (forced_.full_packet)
            for (auto& q : peers_)
                if (q.get() != &p && p.channel_live(q->id))
                    call(p, q.get(), NetworkGame::max_rpc_payload - call_header);
        const u32 room = max_owned_objects - g.owned_objects().size();
        if (room == 0)
            return;
        const u32 count = std::min(room, 100 + extra_pick(max_owned_objects));
        Act a;
        a.peer = p.id;
        a.ids = make_many(g, count);
        const u32 what = forced_.end_in_creation_frame ? 0 : extra_pick(5);
        static const u32 delays[] = {0, 1, 2, 10};
        a.due = frames_ + delays[forced_.end_in_creation_frame ? 0 : extra_pick(4)];
        if (what <= 2) {
            a.kind = Act::end;
        } else if (what == 3 && scenario_.hand_overs) {
            Peer* to = extra_random_player(g, p.id);
            if (!to)
                return;
            a.kind = Act::hand_on;
            a.to = to->id;
        } else {
            return;  // kept
        }
        if (a.due == frames_)
            perform(a);
        else
            scheduled_.push_back(std::move(a));
    }

    // count objects made and ended in one frame: every one that fails while
    // the peer owns fewer than its limit must say why.
    void made_and_ended(Peer& p, u32 count) {
        NetworkGame& g = *p.game;
        u32 nil = 0;
        for (u32 k = 0; k < count; ++k) {
            const size_t mark = logged.size();
            const u32 id = create(g, marker_, nullptr);
            if (id != invalid_game_object_id) {
                g.destroy_game_object(id);
                continue;
            }
            if (g.owned_objects().size() < max_owned_objects && lines_since(mark, "create_game_object") == 0 &&
                !said_recently("create_game_object"))
                ++nil;
        }
        if (nil)
            running_fault(p, std::to_string(nil) + " of " + std::to_string(count) +
                                 " objects made and ended in one frame got no id, and no line said why");
    }
    // A line that held text in the last 1.5 s (a line said once a second for
    // many refusals).
    bool said_recently(const char* text) const {
        for (size_t i = logged.size(); i-- > 0 && logged[i].time >= now_ - 1.5;)
            if (logged[i].text.find(text) != std::string::npos)
                return true;
        return false;
    }

    // A burst's end or hand-over, due in a later frame.
    struct Act {
        enum Kind { end, hand_on } kind = end;
        u64 peer = 0;
        u64 to = 0;
        u64 due = 0;
        std::vector<u32> ids;
    };
    void perform(const Act& a) {
        Peer* p = find_peer(a.peer);
        if (!p || p->silent || !p->game->in_game())
            return;
        NetworkGame& g = *p->game;
        for (u32 id : a.ids) {
            const GameObject* o = g.game_object(id);
            if (!o || o->owner != p->id)
                continue;
            if (a.kind == Act::end)
                g.destroy_game_object(id);
            else if (g.is_player(a.to))
                g.migrate_game_object(id, a.to, {});
        }
    }
    void run_due_acts() {
        for (size_t i = 0; i < scheduled_.size();) {
            if (scheduled_[i].due > frames_) {
                ++i;
                continue;
            }
            const Act a = std::move(scheduled_[i]);
            scheduled_.erase(scheduled_.begin() + static_cast<std::ptrdiff_t>(i));
            perform(a);
        }
    }

    // The server adds a player; with the forced path, it hands the player
    // many of its objects in the same frame.
    void add_player(u64 id) {
        NetworkGame& g = *server().game;
        g.add_client(id);
        if (!forced_.hand_to_joiner || !g.is_player(id) || !scenario_.hand_overs)
            return;
        const Array<u32>& owned = g.owned_objects();
        std::vector<u32> ids(owned.begin(), owned.end());
        const size_t n = std::min<size_t>(ids.size(), 1 + extra_pick(400));
        for (size_t i = 0; i < n; ++i)
            g.migrate_game_object(ids[i], id, {});
    }

    // The client at index k ends: it leaves the game first or not, its
    // process goes, and a new peer with a new id binds its transport's and
    // its lobby's ports, joins the lobby and is added to the game.
    void replace_peer(size_t k) {
        Peer& old = *peers_[k];
        if (server().game->is_player(old.id))
            server().game->remove_client(old.id);
        const u32 port = old.client.lan_transport().port();
        const u32 lobby_port = old.lobby ? old.lobby->local_address().port : 0;
        const u64 id = next_id_++;
        peers_[k].reset();
        peers_[k] = std::make_unique<Peer>(id, config_, &now_, port);
        peers_[k]->lobby = std::make_unique<LanLobby>(peers_[k]->client.lan_transport(), id, lobby_port, lobby_address_);
        joiners_.push_back({id, now_});
    }
    // Leavers whose time has come are replaced; a new peer is added once the
    // server's transport knows it.
    void add_joiners() {
        for (size_t i = 0; i < leavers_.size();) {
            if (leavers_[i].second > now_) {
                ++i;
                continue;
            }
            for (size_t k = 1; k < peers_.size(); ++k)
                if (peers_[k]->id == leavers_[i].first)
                    replace_peer(k);
            leavers_.erase(leavers_.begin() + static_cast<std::ptrdiff_t>(i));
        }
        for (size_t i = 0; i < joiners_.size();) {
            const auto [id, since] = joiners_[i];
            Peer* p = find_peer(id);
            if (!p || now_ - since > 30) {
                joiners_.erase(joiners_.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            if (server().game->in_game() && server().client.lan_transport().has_peer(id)) {
                add_player(id);
                joiners_.erase(joiners_.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            ++i;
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
        remember(g, id);
    }
    // Every owned object's watched field changed in one frame.
    void change_all(NetworkGame& g) {
        for (u32 id : g.owned_objects()) {
            u32 type_index = 0;
            if (!g.game_object_values(id, &type_index))
                continue;
            if (type_index == marker_) {
                const i32 count = static_cast<i32>(extra_() % 60000);
                g.set_game_object_field(id, 1, &count);
            } else {
                const f32 health = std::uniform_real_distribution<f32>(0, 100)(extra_);
                g.set_game_object_field(id, 4, &health);
            }
            remember(g, id);
        }
    }

    // The staleness check watches one field of each type that is not
    // interpolated, so that a copy takes the owner's value as it arrives:
    // the marker's count and the crate's health.
    u32 watched_field(u32 type_index) const { return type_index == marker_ ? 1 : 4; }
    // The owner's values of an object's watched field over the last bound,
    // with the one before: a copy must hold one of them.
    struct Held {
        double since;
        u8 value[4];
    };
    struct History {
        bool changed = false;  // since its creation
        std::vector<Held> held;
    };
    // A new object: its history starts with its values (the id may have
    // named another object before).
    u32 create(NetworkGame& g, u32 type_index, const u8* values) {
        const u32 id = g.create_game_object(type_index, values);
        if (id != invalid_game_object_id) {
            slot_of_[&g] = id / ids_per_slot;
            history_[id] = History{};
            remember(g, id);
        }
        return id;
    }
    void remember(NetworkGame& g, u32 id) {
        const GameObject* o = g.game_object(id);
        if (!o)
            return;
        const GameObjectType& type = config_.object_type(o->type_index);
        const u8* value = o->values + type.field_offset(static_cast<int>(watched_field(o->type_index)));
        History& history = history_[id];
        std::vector<Held>& h = history.held;
        if (!h.empty() && std::memcmp(h.back().value, value, 4) == 0)
            return;
        history.changed = history.changed || !h.empty();
        Held held{now_, {}};
        std::memcpy(held.value, value, 4);
        h.push_back(held);
        const double bound = now_ - stale_bound();
        size_t drop = 0;
        while (drop + 1 < h.size() && h[drop + 1].since <= bound)
            ++drop;
        h.erase(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(drop));
    }

    // All along: every copy whose owner knows the player holds it, between
    // peers in one game with their channels up, holds a value its owner held
    // within stale_bound; one that has not for stale_bound running is a fault.
    void check_staleness() {
        std::unordered_map<u64, double> stale;
        const double bound = stale_bound();
        for (auto& o : peers_) {
            NetworkGame& og = *o->game;
            if (o->silent || !og.in_game())
                continue;
            const Array<u32>& owned = og.owned_objects();
            for (auto& p : peers_) {
                NetworkGame& pg = *p->game;
                if (p == o || p->silent || !pg.in_game() || pg.server() != og.server() || !pg.is_player(o->id) ||
                    !o->channel_live(p->id) || !p->channel_live(o->id))
                    continue;
                const NetworkPlayer* record = og.find_player_record(p->id);
                if (!record || !record->table)
                    continue;
                for (u32 i = 0; i < owned.size(); ++i) {
                    if (record->table[i].state != 2)
                        continue;
                    // An object never changed goes with its values in its
                    // creation: the checks after the quiet spells see to it.
                    const u32 id = owned[i];
                    const auto h = history_.find(id);
                    if (h == history_.end() || !h->second.changed)
                        continue;
                    const GameObject* mine = og.game_object(id);
                    const GameObject* copy = pg.game_object(id);
                    if (!mine || !copy || copy->owner != o->id || copy->type_index != mine->type_index)
                        continue;
                    const GameObjectType& type = config_.object_type(mine->type_index);
                    const u32 f = watched_field(mine->type_index);
                    const u8* value = copy->values + type.field_offset(static_cast<int>(f));
                    // The owner's own value is fresh: it may be older than the
                    // history's when the object came to it from an owner that
                    // changed it after the hand-over was ordered (a change
                    // that never reached it, and goes no further).
                    const u8* owned_value = mine->values + type.field_offset(static_cast<int>(f));
                    bool fresh = field_matches(type.fields[f], owned_value, value);
                    for (const Held& held : h->second.held)
                        fresh = fresh || field_matches(type.fields[f], held.value, value);
                    if (fresh)
                        continue;
                    const u64 key = (p->id & 0xFFFF) << 48 | (o->id & 0xFFFF) << 32 | id;
                    const auto was = stale_since_.find(key);
                    const double since = was == stale_since_.end() ? now_ : was->second;
                    if (now_ - since > bound && reported_stale_.insert(key).second) {
                        char what[160];
                        std::snprintf(what, sizeof what,
                                      "its copy of object %u of %llu lags its owner by more than %.2f s "
                                      "(checked from %.2f s)",
                                      id, static_cast<unsigned long long>(o->id), bound, since);
                        running_fault(*p, what);
                    }
                    stale[key] = since;
                }
            }
        }
        stale_since_.swap(stale);
    }

    // Copies of game datagrams (between transports, not lobbies) kept to be
    // delivered again: most up to half a second before, or just after, a
    // multiple of 65.536 s, the span of the clock on the wire (a copy then
    // reads as sent just now, or a little ahead); the rest anywhere from 20 s
    // on.
    struct Copy {
        NetworkAddress from;
        NetworkAddress to;
        std::vector<u8> bytes;
    };
    void deliver_again() {
        for (const MemoryNetwork::Sent& s : network_.network.sent()) {
            if (!transport_ports_.count(s.from.port) || !transport_ports_.count(s.to.port) || !extra_chance(0.02))
                continue;
            double delay;
            const u32 periods = static_cast<u32>(scenario_.late_copies / 65.536);
            if (periods > 0 && extra_chance(0.75))
                delay = 65.536 * (1 + extra_pick(periods)) + std::uniform_real_distribution<double>(-0.55, 0.05)(extra_);
            else
                delay = std::uniform_real_distribution<double>(20, scenario_.late_copies)(extra_);
            copies_.insert({now_ + delay, Copy{s.from, s.to, s.bytes}});
        }
        network_.network.clear_sent();
        while (!copies_.empty() && copies_.begin()->first <= now_) {
            const Copy& c = copies_.begin()->second;
            network_.network.inject(c.from, c.to, c.bytes.data(), static_cast<u32>(c.bytes.size()));
            copies_.erase(copies_.begin());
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
        call(p, &to, length);
    }
    void call(Peer& p, Peer* to, u32 length) {
        u32& number = p.calls_sent[to->id];
        std::vector<u8> payload(call_header + length);
        std::memcpy(&payload[0], &number, 4);
        const u16 filler = static_cast<u16>(length);
        std::memcpy(&payload[4], &filler, 2);
        for (u32 i = 0; i < length; ++i)
            payload[call_header + i] = static_cast<u8>(number + i);
        p.game->send_rpc(to->id, payload.data(), static_cast<u32>(payload.size()));
        ++number;
    }

    static constexpr u32 max_replaced = 2;

    const NetworkGameConfig& config_;
    Scenario scenario_;
    test::ScopedMemoryNetwork network_;
    std::mt19937 random_;
    std::mt19937 extra_;
    Forced forced_;
    double now_ = 0;
    u64 frames_ = 0;
    std::vector<std::unique_ptr<Peer>> peers_;
    NetworkAddress lobby_address_;
    std::set<u32> transport_ports_;
    u64 next_id_ = 0x200;
    u32 replaced_ = 0;
    std::vector<std::pair<u64, double>> joiners_;
    std::vector<std::pair<u64, double>> leavers_;  // and when their process ends
    std::vector<Act> scheduled_;
    std::multimap<double, Copy> copies_;
    std::unordered_map<u32, History> history_;
    std::unordered_map<const NetworkGame*, u32> slot_of_;  // the slot of the last object each game made
    std::unordered_map<u64, double> stale_since_;
    std::set<u64> reported_stale_;
    std::string running_faults_;
    size_t store_mark_ = 0;
    LogSink previous_sink_ = nullptr;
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
    for (u32 round = 0; round < scenario.rounds; ++round) {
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

void PrintTo(const SimulationCase& c, std::ostream* out) { *out << scenarios[c.scenario].name << " seed " << c.seed; }

std::string row_name(const ::testing::TestParamInfo<SimulationCase>& info) {
    return std::string(scenarios[info.param.scenario].name) + "_" + std::to_string(info.param.seed);
}

// The command that runs one session again, by hand: ManySeeds with the
// scenario and seed.
std::string replay_command(const SimulationCase& c) {
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string program = n > 0 ? std::string(self, static_cast<size_t>(n)) : "network_session_test";
    return "VANTOR_SIM_SCENARIO=" + std::string(scenarios[c.scenario].name) +
           " VANTOR_SIM_FIRST_SEED=" + std::to_string(c.seed) + " VANTOR_SIM_SEEDS=1 " + program +
           " --gtest_also_run_disabled_tests --gtest_filter='*ManySeeds'";
}

void expect_session_holds(const NetworkGameConfig& config, const SimulationCase& c) {
    const std::string faults = run_session(config, c.seed, scenarios[c.scenario]);
    EXPECT_EQ(faults, "") << "replay: " << replay_command(c);
}

class SessionSimulation : public test::NetworkGameTest, public ::testing::WithParamInterface<SimulationCase> {};

TEST_P(SessionSimulation, EveryInvariantHoldsAfterEveryQuietSpell) { expect_session_holds(config, GetParam()); }

// Seeds 4k + 3 have six peers. The last rows are sessions that once failed:
// a late packet's updates read after a later reliable part (late_datagrams
// 2912, 2687), updates of a held creation read by another type (bursts 2403),
// a new owner's creation of an ended id dropped (bursts 1425), a player's
// next-game creation dropped with its old object of the id (late 4519).
// late_copies 1 plays copies delivered again minutes late.
INSTANTIATE_TEST_SUITE_P(Seeds, SessionSimulation,
                         ::testing::Values(SimulationCase{1, 0}, SimulationCase{2, 0}, SimulationCase{3, 0},
                                           SimulationCase{4, 1}, SimulationCase{5, 1}, SimulationCase{5, 2},
                                           SimulationCase{6, 2}, SimulationCase{9, 2}, SimulationCase{1, 3},
                                           SimulationCase{2, 3}, SimulationCase{1, 4}, SimulationCase{2, 4},
                                           SimulationCase{1, 7}, SimulationCase{3, 7}, SimulationCase{1, 6},
                                           SimulationCase{2, 6}, SimulationCase{3, 2}, SimulationCase{1, 5},
                                           SimulationCase{2912, 6}, SimulationCase{2687, 6},
                                           SimulationCase{2403, 3}, SimulationCase{1425, 3},
                                           SimulationCase{4519, 6}, SimulationCase{1, 13}),
                         row_name);

// Sessions that found faults of the network stack on the code before their
// mends, by what they found:
//   a client's burst ended in its frame or a few frames later, or handed on
//     at once, sent every creation it owed at once: its channels broke (more
//     reliable data than the journal holds) and copies were left behind
//     (full_bursts 1, 2; full_bursts_under_loss 1, 2);
//   more than 1,024 objects made and ended in one frame: ids refused with no
//     line while the peer owned fewer than 1,024, and a client's ends broke
//     its channels (over_limit 1, 3);
//   a player added to a game of hundreds of objects held back every other
//     player's updates of the server's objects for seconds (joins_under_load
//     2, 6, 13);
//   copies delivered again a multiple of 65.536 s late taken as fresh:
//     copies lagged and differed for good, channels stalled (late_copies 5,
//     7, 9);
//   creations still unacknowledged forgot their room in the channels once
//     their objects ended or were handed on, so bursts ended or handed on
//     frame after frame overflowed the server's channels (full_bursts 15,
//     full_bursts_under_loss 14), and a client handed more objects than it
//     may own kept them with no one sending their values (full_bursts 2);
//   a refusal for want of ids, every id of the peer's slot naming an object
//     it had handed on, was taken for a fault (full_bursts 7);
//   a burst handed on at once reached the other players from its new owner
//     one creation an update: they lacked its objects, and their copies the
//     new owner's changes, for seconds (full_bursts 362, 363, 366, 375); a
//     client at its limit gave back objects to a server at its limit too,
//     which refused them, and kept them with no one sending their values
//     (full_bursts 34);
//   hand-overs under loss left peers holding objects their owners did not
//     hold, copies lacking or differing for good: a player added while an
//     end settled took the holder's release without the end, a new owner's
//     creation that overtook its hand-over was taken for the owner named
//     before, and a new owner sent its creations one an update, so that a
//     burst handed on reached the players only after minutes
//     (full_bursts_under_loss 11, 115, 203; also 82, 193, 205, 215, 222,
//     234, 302, 306, 337, 454, 483, 487 by hand);
//   a member list taken after a newer one (the two overtook one another)
//     named a leaver again and gave it back the address a new peer had
//     taken, so that member and the new peer never heard each other: copies
//     that differ from their owners and players lacking objects (new_peers
//     2), calls out of order and stalled channels (new_peers 3), a channel
//     broken by its full window (new_peers 5);
//   and, of the simulation's own checks, a copy that held its new owner's
//     value, older than the last owner's last change, was taken to lag
//     (full_size_calls 43).
// Each row fails on the code before its mend.
class FoundOnTheOldCode : public SessionSimulation {};

TEST_P(FoundOnTheOldCode, EveryInvariantHoldsAfterEveryQuietSpell) {
    expect_session_holds(config, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Seeds, FoundOnTheOldCode,
                         ::testing::Values(SimulationCase{1, 8}, SimulationCase{2, 8}, SimulationCase{1, 9},
                                           SimulationCase{2, 9}, SimulationCase{1, 10}, SimulationCase{3, 10},
                                           SimulationCase{2, 12}, SimulationCase{6, 12}, SimulationCase{13, 12},
                                           SimulationCase{5, 13},
                                           SimulationCase{7, 13}, SimulationCase{9, 13}, SimulationCase{7, 8},
                                           SimulationCase{15, 8}, SimulationCase{14, 9}, SimulationCase{362, 8},
                                           SimulationCase{363, 8}, SimulationCase{366, 8}, SimulationCase{375, 8},
                                           SimulationCase{34, 8}, SimulationCase{11, 9},
                                           SimulationCase{115, 9}, SimulationCase{203, 9},
                                           SimulationCase{2, 11},
                                           SimulationCase{3, 11}, SimulationCase{5, 11}, SimulationCase{43, 4}),
                         row_name);

// Sessions of new peers on leavers' addresses that find faults no mend has
// reached yet (about one in seven sessions of new_peers): players lacking a
// new peer's objects or a new peer lacking theirs, copies of objects their
// owner no longer holds, calls out of order at a new peer (new_peers 14, 38,
// 39). They pass when every peer's transport learns the new peer's address
// the moment the leaver's process ends; until then a peer's channel to the
// leaver still sends there and hears the new peer as the leaver.
// DISABLED_ until they are mended.
class NotYetMended : public SessionSimulation {};

TEST_P(NotYetMended, DISABLED_EveryInvariantHoldsAfterEveryQuietSpell) { expect_session_holds(config, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Seeds, NotYetMended,
                         ::testing::Values(SimulationCase{14, 11}, SimulationCase{38, 11}, SimulationCase{39, 11}),
                         row_name);

// Many seeds of every scenario, VANTOR_SIM_SEEDS of each (10
// unless set, from VANTOR_SIM_FIRST_SEED, 1 unless set, so that runs of
// several ranges can share the work); VANTOR_SIM_SCENARIO=name runs that
// scenario alone, any row. Each failing session is named with its faults,
// and each scenario's count of failed sessions printed.
// Not part of the test command, which runs the seed table above: run it by
// hand with --gtest_also_run_disabled_tests --gtest_filter='*ManySeeds'.
// The kinds of fault a session's report names, for the counts ManySeeds
// prints: each kind once a session.
const char* const fault_kinds[][2] = {
    {"journal holds", "a channel broke: more reliable data than its journal holds"},
    {"broke (", "a channel broke (any reason)"},
    {"lags its owner", "a copy lagged its owner past the bound"},
    {"fields of copies differ", "copies differ from their owners after quiet"},
    {"objects made and ended in one frame got no id", "no id and no line while under the limit"},
    {"lacks", "a player lacks objects after quiet"},
    {"whose owner does not own them", "copies of objects their owner does not hold"},
    {"objects of peers out of the game", "objects of peers out of the game"},
    {"is stalled", "a channel stalled"},
    {"call ", "calls out of order or damaged"},
    {"could not make an object", "a peer under its limit could make no object"},
};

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
    for (u32 s = 0; s < scenario_count; ++s) {
        if (only && std::string(only) != scenarios[s].name)
            continue;
        u32 failed_here = 0;
        constexpr u32 kinds = sizeof fault_kinds / sizeof fault_kinds[0];
        std::vector<std::string> seeds_of(kinds);
        for (u64 seed = first; seed < first + n; ++seed) {
            ++sessions;
            const std::string faults = run_session(config, seed, scenarios[s]);
            if (!faults.empty()) {
                ++failed;
                ++failed_here;
                ADD_FAILURE() << scenarios[s].name << " seed " << seed << ": " << faults;
                for (u32 k = 0; k < kinds; ++k)
                    if (faults.find(fault_kinds[k][0]) != std::string::npos) {
                        seeds_of[k] += ' ';
                        seeds_of[k] += std::to_string(seed);
                    }
            }
        }
        std::printf("%s: %u of %llu sessions failed\n", scenarios[s].name, failed_here,
                    static_cast<unsigned long long>(n));
        for (u32 k = 0; k < kinds; ++k)
            if (!seeds_of[k].empty())
                std::printf("  %s, seeds:%s\n", fault_kinds[k][1], seeds_of[k].c_str());
    }
    std::printf("%u of %u sessions failed\n", failed, sessions);
}

}  // namespace
}  // namespace torven
