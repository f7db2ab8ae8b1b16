// The network game's players, remote procedure calls, broken-link reports,
// message dispatch and per-frame update. Objects and their messages are in
// network_game_objects.cpp.
#include "network/network_game.h"

#include <cstring>

#include "foundation/core/log.h"
#include "foundation/memory/memory.h"
#include "foundation/system/frame_timing.h"
#include "network/bit_stream.h"
#include "network/byte_stream.h"
#include "network/connection.h"
#include "network/peer_channel.h"
#include "network/synchronizer.h"
#include "network/unit_synchronizer.h"
#include "world/world.h"

namespace torven {

namespace {

constexpr f32 report_interval = 5.0f;
constexpr f32 reporter_score = 1.1f;
constexpr f32 reported_score = 1.0f;

double counter_seconds_since(void*, u64& last_counter) { return seconds_since(last_counter); }

void deliver_to_game(const void* bound, u64 peer, u32 sequence, const u8* data, u32 length, f32 delay) {
    Callback::bound_object<NetworkGame>(bound)->dispatch(peer, sequence, data, length, delay);
}

}  // namespace

NetworkGame* NetworkGame::create(IConnection* connection, const NetworkGameConfig* config, u64 own_peer_id,
                                 const NetworkGameClock& clock) {
    if (!config || !validate_network_game_config(config->block(), config->size()))
        return nullptr;
    return default_allocator().make_new<NetworkGame>(connection, config, own_peer_id, clock);
}

INetworkGame* NetworkGame::create_from_resource(IConnection* connection, const void* config, u64 own_peer_id) {
    return create(connection, static_cast<const NetworkGameConfig*>(config), own_peer_id);
}

void NetworkGame::destroy(INetworkGame* game) { default_allocator().delete_object(game); }

NetworkGame::NetworkGame(IConnection* connection, const NetworkGameConfig* config, u64 own_peer_id,
                         const NetworkGameClock& clock)
    : connection_(connection),
      config_(config),
      own_peer_id_(own_peer_id),
      allocator_("network_game", default_allocator()),
      object_allocator_("network_game_objects", default_allocator()),
      players_(allocator_),
      clock_(clock),
      pending_events_(allocator_),
      objects_(allocator_),
      changed_(allocator_),
      applied_(allocator_),
      owned_(allocator_),
      dropping_(allocator_),
      early_(allocator_),
      early_links_(allocator_),
      early_ids_(allocator_),
      early_senders_(allocator_),
      ids_(allocator_),
      owed_creations_(allocator_),
      owed_in_flight_(allocator_),
      ended_here_(allocator_),
      joined_at_(allocator_),
      unsettled_(allocator_),
      unsettled_ids_(allocator_),
      pending_hand_overs_(allocator_),
      unconfirmed_hand_overs_(allocator_),
      rooms_(allocator_),
      departed_(allocator_),
      fellows_ended_(allocator_),
      synchronizers_(allocator_) {
    if (!clock_.seconds_since)
        clock_.seconds_since = &counter_seconds_since;
    owned_.reserve(max_owned_objects);
    for (u32 t = 0; t < config_->object_type_count(); ++t)
        for (u32 f = 0; f < max_object_fields; ++f)
            field_offsets_[t][f] = static_cast<u16>(config_->object_type(t).field_offset(static_cast<int>(f)));
    unit_synchronizer_ = allocator_.make_new<UnitSynchronizer>(this, 0u);
    synchronizers_.push_back(unit_synchronizer_);
    clock_.seconds_since(clock_.context, last_counter_);
}

NetworkGame::~NetworkGame() {
    reset(false);
    for (ISynchronizer* s : synchronizers_)
        allocator_.delete_object(s);
    synchronizers_.free();
    players_.free();
    changed_.free();
    applied_.free();
    owned_.free();
    dropping_.free();
    early_.free();
    early_links_.free();
    unsettled_.free();
    pending_hand_overs_.free();
    rooms_.free();
    departed_.free();
    fellows_ended_.free();
    pending_events_.free();
    owed_creations_.free();
    owed_in_flight_.free();
}

int NetworkGame::find_player(u64 peer) const {
    for (u32 i = 0; i < players_.size(); ++i)
        if (players_[i].peer == peer)
            return static_cast<int>(i);
    return -1;
}

const NetworkPlayer* NetworkGame::find_player_record(u64 peer) const {
    const int i = find_player(peer);
    return i < 0 ? nullptr : &players_[static_cast<u32>(i)];
}

int NetworkGame::own_slot() const {
    const int i = find_player(own_peer_id_);
    return i < 0 ? -1 : static_cast<int>(players_[static_cast<u32>(i)].slot);
}

ReplicationEntry* NetworkGame::new_table() {
    auto* table = static_cast<ReplicationEntry*>(
        object_allocator_.allocate(max_owned_objects * sizeof(ReplicationEntry), alignof(ReplicationEntry)));
    std::memset(table, 0, max_owned_objects * sizeof(ReplicationEntry));
    return table;
}

void NetworkGame::make_server() {
    server_ = own_peer_id_;
    if (is_player(own_peer_id_))
        return;
    players_.push_back(NetworkPlayer{own_peer_id_, 0, 0, 0, nullptr});
}

void NetworkGame::add_client(u64 peer) {
    if (peer == own_peer_id_ || is_player(peer))
        return;
    // The lowest slot that no player holds and none of whose ids is still in
    // play: the objects a departed holder handed on keep their ids, and the
    // new holder must not draw them.
    u32 slot = 0;
    for (;; ++slot) {
        bool held = false;
        for (const NetworkPlayer& p : players_)
            held = held || p.slot == slot;
        if (!held && !slot_in_play(slot))
            break;
    }
    players_.push_back(NetworkPlayer{peer, slot, 0, 0, new_table()});
    ids_.forget_slot(slot);
    send_player_list();
    // An end still on its way to the other players goes to the new one too,
    // and its holder hears of it only once the new player has taken it: the
    // holder's release goes to every player it lists by then, the new one
    // included, and must answer an end there.
    ids_.end_to_joiner(peer, [this, peer](u32 id, u32& sequence) {
        sequence = send_destroyed(peer, id);
        return sequence != connection_send_failed;
    });
}

void NetworkGame::remove_client(u64 peer) {
    const int i = find_player(peer);
    if (i < 0)
        return;
    object_allocator_.deallocate(players_[static_cast<u32>(i)].table);
    players_.erase(&players_[static_cast<u32>(i)]);
    Array<u32> ended(allocator_);
    objects_owned_by(peer, ended);
    remove_objects_of(peer);
    u32 kept = 0;
    for (u32 r = 0; r < report_count_; ++r)
        if (reports_[r].reporter != peer && reports_[r].reported != peer)
            reports_[kept++] = reports_[r];
    report_count_ = kept;
    const u8 removed = message_removed;
    connection_->send(peer, true, &removed, 1);
    send_player_list();
    // Every peer ends the leaver's objects by the list; the holders of their
    // ids' slots learn from the server when every peer has.
    for (u32 id : ended)
        if (slot_holder(id) != 0) {
            ids_.ended(id, peer);
            announce_end(id);
        }
    ended.free();
}

void NetworkGame::shutdown_server() {
    const u8 message = message_server_shut_down;
    send_to_others(true, &message, 1);
    Array<u64> clients(allocator_);
    for (const NetworkPlayer& p : players_)
        if (p.peer != own_peer_id_)
            clients.push_back(p.peer);
    reset(true);
    for (u64 peer : clients)
        if (!fellow_ended(peer))
            mark_departed(peer);
    clients.free();
}

bool NetworkGame::said_ended(u64 peer) const {
    for (u64 f : fellows_ended_)
        if (f == peer)
            return true;
    return false;
}

bool NetworkGame::fellow(u64 peer) const {
    return server_ != 0 && is_player(peer) && (server_ == own_peer_id_ || !said_ended(peer));
}

bool NetworkGame::fellow_ended(u64 peer) {
    for (u64& f : fellows_ended_)
        if (f == peer) {
            f = fellows_ended_.back();
            fellows_ended_.pop_back();
            return true;
        }
    return false;
}

void NetworkGame::hear_game_end_of(u64 peer, bool ended) {
    // Only a server removes: a {2} from another peer is of a game of that
    // peer's that this peer left (its game object was made anew, say), and
    // what is held from it was sent in that game, unless it plays here.
    if (!ended) {
        if (server_ == 0 || !is_player(peer))
            forget_early_messages(invalid_game_object_id, peer);
        return;
    }
    // Each {3} answers one end of the sender's game here: the oldest a
    // departure waits for, else the next to come (the sender may have seen
    // a list, and its game end, before this peer sees that list). The
    // server sees no lists: a {3} of no player of its answers nothing.
    const bool awaited = forget_departure(peer);
    const bool answers_next = !awaited && (server_ != own_peer_id_ || is_player(peer));
    if (server_ == 0 || !is_player(peer) || answers_next)
        forget_early_messages(invalid_game_object_id, peer);
    if (!answers_next)
        return;
    // A peer's game ends a few times at most before this peer sees the
    // first end: more {3}s from it answer nothing, so that no sender fills
    // the room the others' answers take.
    u32 held = 0;
    for (u64 f : fellows_ended_)
        held += f == peer ? 1 : 0;
    if (held < max_ends_ahead && fellows_ended_.size() < max_departed)
        fellows_ended_.push_back(peer);
}

void NetworkGame::mark_departed(u64 peer) {
    if (departed_.size() >= max_departed)
        departed_.erase(&departed_[0]);
    departed_.push_back(Departure{peer, clock_seconds_});
}

void NetworkGame::close_channel_if_left(u64 peer) {
    if (peer == own_peer_id_ || peer == server_ || is_player(peer))
        return;
    for (const Departure& d : departed_)
        if (d.peer == peer)
            return;
    connection_->close_after_leave(peer);
}

void NetworkGame::leave() {
    const u8 message = message_wants_to_leave;
    if (server_ != 0 && server_ != own_peer_id_)
        connection_->send(server_, true, &message, 1);
}

u32 NetworkGame::wants_to_leave(u64* out, u32 max) const {
    u32 n = 0;
    for (const NetworkPlayer& p : players_)
        if (p.wants_to_leave && n < max)
            out[n++] = p.peer;
    return n;
}

u32 NetworkGame::broken_connections(u64* out, u32 max) {
    u32 n = 0;
    for (const NetworkPlayer& p : players_)
        if (n < max && p.peer != own_peer_id_ && connection_->is_broken(p.peer))
            out[n++] = p.peer;
    if (n < max) {
        const u64 blamed = most_blamed_peer();
        if (blamed)
            out[n++] = blamed;
    }
    return n;
}

u64 NetworkGame::most_blamed_peer() const {
    if (report_count_ == 0 || clock_seconds_ - reports_[0].time < report_interval)
        return 0;
    const u64 a = reports_[0].reporter, b = reports_[0].reported;
    f32 score_a = 0, score_b = 0;
    for (u32 i = 0; i < report_count_; ++i) {
        const BrokenLinkReport& r = reports_[i];
        score_a += (r.reporter == a ? reporter_score : 0) + (r.reported == a ? reported_score : 0);
        score_b += (r.reporter == b ? reporter_score : 0) + (r.reported == b ? reported_score : 0);
    }
    return score_b <= score_a ? a : b;
}

void NetworkGame::send_rpc(u64 peer, const u8* payload, u32 length) {
    if (length > max_rpc_payload)
        return;
    message_[0] = message_rpc;
    std::memcpy(message_ + 1, payload, length);
    connection_->send(peer, true, message_, length + 1);
}

void NetworkGame::send_to_others(bool reliable, const u8* data, u32 length) {
    for (const NetworkPlayer& p : players_)
        if (p.peer != own_peer_id_)
            connection_->send(p.peer, reliable, data, length);
}

void NetworkGame::send_player_list() {
    ByteWriter w(message_, sizeof message_);
    w.write_u8(message_player_list);
    w.write_u8(static_cast<u8>(players_.size()));
    for (const NetworkPlayer& p : players_) {
        w.write_u64(p.peer);
        w.write_u8(static_cast<u8>(p.slot));
    }
    send_to_others(true, message_, w.cursor());
}

void NetworkGame::reset(bool end_objects) {
    if (resetting_)
        return;
    resetting_ = true;
    for (NetworkPlayer& p : players_)
        object_allocator_.deallocate(p.table);
    players_.resize(0);
    server_ = 0;
    owned_.resize(0);
    changed_.resize(0);
    clear_early();
    ids_.clear();
    unsettled_.resize(0);
    unsettled_ids_ = HashMap<u32, u32>(allocator_);
    pending_hand_overs_.resize(0);
    unconfirmed_hand_overs_ = HashMap<u32, u64>(allocator_);
    rooms_.resize(0);
    report_count_ = 0;
    if (end_objects) {
        Array<u32> ids(allocator_);
        for (const auto& entry : objects_)
            ids.push_back(entry.key);
        for (u32 id : ids)
            drop_object(id);
        ids.free();
    }
    for (auto& entry : objects_)
        free_object(entry.value);
    objects_ = HashMap<u32, GameObject>(allocator_);
    for (auto& entry : ended_here_)
        free_object(entry.value.object);
    ended_here_ = HashMap<u32, EndedHere>(allocator_);
    owed_creations_.resize(0);
    owed_in_flight_.resize(0);
    joined_at_ = HashMap<u64, u32>(allocator_);
    resetting_ = false;
}

void NetworkGame::take_held_creations(const Array<u64>& listed) {
    bool any = false;
    for (u64 peer : listed)
        any = any || early_senders_.contains(peer);
    if (!any)
        return;
    // Taken out first, in the order they came whoever sent them: judging
    // one may hold it again (it waits for a hand-over), and the handlers of
    // its events may end the game.
    Array<EarlyMessages> held(allocator_);
    for (u32 slot = early_all_.oldest; slot != no_early; slot = early_links_[slot].newer) {
        const EarlyMessages& e = early_[slot];
        bool named = false;
        for (u64 peer : listed)
            named = named || peer == e.sender;
        if (named && holds_creation(e))
            held.push_back(e);
    }
    for (const EarlyMessages& e : held)
        unlink_early(early_slot(e.id, e.sender));
    for (const EarlyMessages& e : held) {
        if (server_ == 0)
            break;
        const GameObjectType& type = config_->object_type(e.type_index);
        u8 values[max_object_fields * 16];
        for (u32 f = 0; f < type.field_count; ++f)
            std::memcpy(values + type.field_offset(static_cast<int>(f)), e.values + 16 * f,
                        game_object_field_size(type.fields[f].type));
        take_creation(e.sender, e.sequence, e.id, e.type_index, values);
    }
    held.free();
}

void NetworkGame::end_game_here() {
    const u8 ended = message_server_shut_down;
    // What is held from peers that are no fellow players (not listed yet, or
    // after their own {3}) is of a later game, until a list names them in it.
    Array<EarlyMessages> later(allocator_);
    for (u32 slot = early_all_.oldest; slot != no_early; slot = early_links_[slot].newer)
        if (!fellow(early_[slot].sender))
            later.push_back(early_[slot]);
    Array<u64> fellows(allocator_);
    for (const NetworkPlayer& p : players_)
        if (p.peer != own_peer_id_) {
            connection_->send(p.peer, true, &ended, 1);
            if (p.peer != server_ && !fellow_ended(p.peer))
                fellows.push_back(p.peer);
        }
    reset(true);
    for (const EarlyMessages& e : later)
        push_early(e);
    later.free();
    // What the other players sent in the game may still be on its way, and
    // is of that game, until each says {3}.
    for (u64 peer : fellows)
        mark_departed(peer);
    fellows.free();
}

void NetworkGame::release_world(const World* world) {
    if (!unit_synchronizer_ || unit_synchronizer_->world() != world)
        return;
    unit_synchronizer_->set_world(nullptr);
    // At the application's end the scripts are gone before the worlds: no
    // script is left to act on the advice.
    if (!world->script_environment())
        return;
    log_message("Network", "the unit synchroniser's world was released: it spawns no unit until "
                           "UnitSynchronizer.set_world gives it another");
}

void NetworkGame::update(const Callback& rpc, const Callback& object_events) {
    rpc_ = rpc;
    object_events_ = object_events;
    callbacks_live_ = true;
    if (!pending_events_.empty()) {
        Array<PendingEvent> pending(allocator_);
        Array<PendingEvent>::swap(pending, pending_events_);
        for (const PendingEvent& e : pending)
            object_events_.call<ObjectEventFunction>(e.id, e.event, e.peer);
        pending.free();
    }
    const f32 dt = static_cast<f32>(clock_.seconds_since(clock_.context, last_counter_));
    clock_seconds_ += dt;
    for (ISynchronizer* s : synchronizers_)
        s->update(dt);
    replicate();
    connection_->update_timers(dt);
    connection_->receive(Callback::bind(&deliver_to_game, this));
    if (server_ == own_peer_id_) {
        start_pending_hand_overs();
        settle_ends();
    } else {
        send_pending_requests();
    }
    connection_->flush();
    apply_changes(dt);
    if (server_ != 0 && server_ != own_peer_id_ && connection_->is_broken(server_)) {
        // The server answered no ping for as long as the connection waits:
        // every client of it ends its game alike, so none holds objects the
        // others have handed on or ended meanwhile.
        log_message("Network", "the server (peer %llx) has answered nothing for %.0f s: this peer (%llx) leaves its "
                               "game, and the game's objects end here",
                    static_cast<unsigned long long>(server_), static_cast<double>(PeerChannel::broken_after_silence),
                    static_cast<unsigned long long>(own_peer_id_));
        end_game_here();
    }
    if (server_ != own_peer_id_)
        report_broken_links();
    // The object-event callback's bound data belongs to the caller and may
    // not outlive it; events between updates wait for the next one.
    object_events_ = Callback();
    callbacks_live_ = false;
}

void NetworkGame::report_broken_links() {
    for (NetworkPlayer& p : players_) {
        if (p.peer == own_peer_id_ || p.peer == server_ || !connection_->is_broken(p.peer))
            continue;
        if (!(clock_seconds_ - p.report_time > report_interval))
            continue;
        p.report_time = clock_seconds_;
        ByteWriter w(message_, sizeof message_);
        w.write_u8(message_broken_link);
        w.write_u64(p.peer);
        connection_->send(server_, true, message_, w.cursor());
    }
}

void NetworkGame::raise_event(u32 id, u32 event, u64 peer) {
    for (ISynchronizer* s : synchronizers_)
        s->on_game_object_event(id, event);
    if (callbacks_live_)
        object_events_.call<ObjectEventFunction>(id, event, peer);
    else
        pending_events_.push_back(PendingEvent{id, event, peer});
}

void NetworkGame::dispatch(u64 peer, u32 sequence, const u8* data, u32 length, f32 delay) {
    const u8* const end = data + length;
    BitReader r(data, length);
    while (r.remaining() > 0 && !r.overflow()) {
        const u8 id = static_cast<u8>(r.read_bits(8));
        bool go_on = false;
        switch (id) {
        case message_rpc: {
            const u8* at = r.cursor();
            const u8* next = rpc_.call<RpcFunction>(peer, at, static_cast<u32>(end - at));
            // The handler's cursor must lie inside what is left of the payload.
            if (next && next >= at && next <= end) {
                r = BitReader(next, static_cast<u32>(end - next));
                go_on = true;
            }
            break;
        }
        case message_player_list:
            go_on = receive_player_list(peer, r);
            break;
        case message_removed:
        case message_server_shut_down:
            // From this peer's server: its game ends.
            if (server_ != 0 && peer == server_ && peer != own_peer_id_)
                end_game_here();
            else if (peer != own_peer_id_)
                hear_game_end_of(peer, id == message_server_shut_down);
            close_channel_if_left(peer);
            go_on = true;
            break;
        case message_wants_to_leave: {
            const int i = find_player(peer);
            if (i >= 0)
                players_[static_cast<u32>(i)].wants_to_leave = 1;
            go_on = true;
            break;
        }
        case message_object_created:
            go_on = receive_created(peer, sequence, r);
            break;
        case message_object_destroyed:
            go_on = receive_destroyed(peer, r);
            break;
        case message_field_update:
            go_on = receive_field_update(peer, sequence, delay, r);
            break;
        case message_object_migrated:
            go_on = receive_migrated(peer, r);
            break;
        case message_broken_link:
            go_on = receive_report(peer, r);
            break;
        default:
            if (id >= control_first) {
                const u8* at = r.cursor();
                ByteReader control(at, static_cast<u32>(end - at));
                connection_->handle_control(peer, id, control);
                if (!control.overflow()) {
                    r = BitReader(control.here(), control.remaining());
                    go_on = true;
                }
            }
            break;
        }
        if (!go_on)
            return;
    }
}

bool NetworkGame::receive_player_list(u64 sender, BitReader& r) {
    u8 n = static_cast<u8>(r.read_bits(8));
    struct Listed {
        u64 peer;
        u8 slot;
    } listed[255];
    for (u32 i = 0; i < n; ++i) {
        r.read_bytes(&listed[i].peer, 8);
        listed[i].slot = static_cast<u8>(r.read_bits(8));
    }
    if (r.overflow())
        return false;
    // Only the server speaks for the list; before this peer knows one, the
    // sender must be the list's first player (the server it names). A list
    // must hold this peer once and no peer twice.
    if (sender == own_peer_id_ || n == 0 || listed[0].peer != sender || (server_ != 0 && sender != server_))
        return true;
    bool has_self = false;
    for (u32 i = 0; i < n; ++i) {
        has_self = has_self || listed[i].peer == own_peer_id_;
        for (u32 j = 0; j < i; ++j)
            if (listed[j].peer == listed[i].peer)
                return true;
    }
    if (!has_self)
        return true;
    // The peers this list brings in: what they sent before it came is held.
    Array<u64> newcomers(allocator_);
    for (u32 i = 0; i < n; ++i) {
        const int j = find_player(listed[i].peer);
        if (j >= 0) {
            const u32 at = static_cast<u32>(j);
            if (at != i) {
                const NetworkPlayer t = players_[i];
                players_[i] = players_[at];
                players_[at] = t;
            }
            players_[i].slot = listed[i].slot;
        } else {
            newcomers.push_back(listed[i].peer);
            joined_at_[listed[i].peer] = ++joins_;
            const NetworkPlayer p{listed[i].peer, listed[i].slot, 0, 0,
                                  listed[i].peer == own_peer_id_ ? nullptr : new_table()};
            if (i < players_.size())
                players_.insert(&players_[i], p);
            else
                players_.push_back(p);
            ids_.forget_slot(p.slot);
        }
    }
    // The sender leads the list now. The departed players' objects raise
    // events whose handlers may change the players, even reset the game.
    // Its {3} ends the game it is about here, and answers no end.
    server_ = sender;
    while (fellow_ended(sender))
        continue;
    while (players_.size() > n) {
        const NetworkPlayer dropped = players_.back();
        players_.pop_back();
        object_allocator_.deallocate(dropped.table);
        // What this peer sent the leaver before is of the game it left.
        const u8 ended = message_server_shut_down;
        connection_->send(dropped.peer, true, &ended, 1);
        remove_objects_of(dropped.peer);
    }
    if (server_ == sender)
        take_held_creations(newcomers);
    newcomers.free();
    return true;
}

bool NetworkGame::receive_report(u64 sender, BitReader& r) {
    u64 reported = 0;
    r.read_bytes(&reported, 8);
    if (r.overflow())
        return false;
    if (!is_player(sender) || !is_player(reported) || report_count_ >= max_broken_link_reports)
        return true;
    for (u32 i = 0; i < report_count_; ++i)
        if (reports_[i].reporter == sender && reports_[i].reported == reported)
            return true;
    reports_[report_count_++] = BrokenLinkReport{sender, reported, clock_seconds_};
    return true;
}

}  // namespace torven
