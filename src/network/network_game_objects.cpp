// The network game's objects: creation, field changes, destruction and
// migration, their messages (5 to 8), the replication pass and the
// receivers' interpolation. What a message does to an id is the id rule's
// (object_id_rule.h); drawing ids and sending ends are in
// network_game_ids.cpp.
#include <cmath>
#include <cstring>

#include "foundation/core/assert.h"
#include "foundation/core/log.h"
#include "network/bit_stream.h"
#include "network/connection.h"
#include "network/network_game.h"
#include "network/synchronizer.h"

namespace torven {

namespace {

constexpr f32 target_delay = 0.015f;
constexpr u32 field_id_bits = 16;
// At most one line a second about updates of objects this peer does not know,
// and one about early-message records dropped to make room.
constexpr f32 unreadable_report_interval = 1.0f;
constexpr f32 early_drop_report_interval = 1.0f;

f32 load_f32(const u8* at) {
    f32 v;
    std::memcpy(&v, at, 4);
    return v;
}

void store_f32(u8* at, f32 v) { std::memcpy(at, &v, 4); }

i32 load_i32(const u8* at) {
    i32 v;
    std::memcpy(&v, at, 4);
    return v;
}

f32 length4(const f32 a[4]) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2] + a[3] * a[3]); }

// The change test of a field (threshold t): true when the new value is to be
// stored and sent.
bool passes_change_test(const FieldDescriptor& d, const u8* old_value, const u8* new_value) {
    const f32 t = d.threshold;
    switch (d.type) {
    case field_bool:
        return t <= 3.4028235e38f;
    case field_int:
        return std::fabs(static_cast<double>(static_cast<i64>(load_i32(new_value)) - load_i32(old_value))) >= t;
    case field_float:
        return std::fabs(load_f32(new_value) - load_f32(old_value)) >= t;
    case field_vector3: {
        f32 sum = 0;
        for (u32 i = 0; i < 3; ++i) {
            const f32 d3 = load_f32(new_value + 4 * i) - load_f32(old_value + 4 * i);
            sum += d3 * d3;
        }
        return std::sqrt(sum) >= t;
    }
    case field_quaternion: {
        f32 a[4], b[4], dot = 0;
        for (u32 i = 0; i < 4; ++i) {
            a[i] = load_f32(old_value + 4 * i);
            b[i] = load_f32(new_value + 4 * i);
            dot += a[i] * b[i];
        }
        f32 diff[4];
        for (u32 i = 0; i < 4; ++i)
            diff[i] = dot > 0 ? a[i] - b[i] : a[i] + b[i];
        return length4(diff) >= t;
    }
    case field_id: {
        u64 a, b;
        std::memcpy(&a, old_value, 8);
        std::memcpy(&b, new_value, 8);
        return std::fabs(static_cast<double>(static_cast<i64>(b - a))) >= t;
    }
    default:
        return false;
    }
}

bool can_interpolate(const FieldDescriptor& d) { return d.interpolate && d.type <= field_quaternion; }

}  // namespace

void NetworkGame::keep_ended(u32 id, GameObject& object) {
    forget_ended(id);
    object_allocator_.deallocate(object.interpolator);
    object.interpolator = nullptr;
    ended_here_[id] = EndedHere{object, joins_, 0, 0};
}

void NetworkGame::forget_ended(u32 id) {
    if (EndedHere* kept = ended_here_.lookup(id)) {
        free_object(kept->object);
        ended_here_.remove(id);
        // What it still owed goes with it: the id may name a new object soon.
        u32 at = 0;
        for (const OwedCreation& c : owed_creations_)
            if (c.id != id)
                owed_creations_[at++] = c;
        owed_creations_.resize(at);
    }
}

void NetworkGame::free_object(GameObject& object) {
    object_allocator_.deallocate(object.values);
    object_allocator_.deallocate(object.interpolator);
    object.values = nullptr;
    object.interpolator = nullptr;
}

void NetworkGame::remove_owned(u32 id) {
    for (u32 i = 0; i < owned_.size(); ++i) {
        if (owned_[i] != id)
            continue;
        // A creation still in flight goes on taking room in its player's
        // channel until it is acknowledged, wherever the object went.
        if (const GameObject* o = objects_.lookup(id))
            for (const NetworkPlayer& p : players_)
                if (p.table && p.table[i].state == 1)
                    owed_in_flight_.push_back(
                        CreationInFlight{p.peer, p.table[i].creation_sequence, creation_bytes(*o)});
        const u32 last = owned_.size() - 1;
        owned_[i] = owned_[last];
        for (NetworkPlayer& p : players_)
            if (p.table)
                p.table[i] = p.table[last];
        owned_.pop_back();
        return;
    }
}

void NetworkGame::drop_object(u32 id, bool keep_owners) {
    const GameObject* o = objects_.lookup(id);
    if (!o)
        return;
    for (u32 dropping : dropping_)
        if (dropping == id)
            return;
    const u64 owner = o->owner;
    if (o->owner == own_peer_id_) {
        remove_owned(id);
        for (ISynchronizer* s : synchronizers_)
            s->forget_game_object(id);
    } else {
        dropping_.push_back(id);
        raise_event(id, object_destroyed, o->owner);
        dropping_.pop_back();
    }
    if (GameObject* still = objects_.lookup(id)) {  // the event's handlers may have destroyed it
        free_object(*still);
        objects_.remove(id);
    }
    unconfirmed_hand_overs_.remove(id);
    // What its owner sent ends with it; an end in the server's order ends
    // every sender's record (end_object).
    if (!keep_owners)
        forget_early_messages(id, owner);
}

bool NetworkGame::speaks_for_objects(u64 sender) const {
    if (server_ == own_peer_id_ && !is_player(sender))
        return false;
    for (const Departure& d : departed_)
        if (d.peer == sender && clock_seconds_ - d.time < departure_wait)
            return false;
    return true;
}

bool NetworkGame::forget_departure(u64 peer) {
    for (Departure& d : departed_)
        if (d.peer == peer) {
            departed_.erase(&d);
            return true;
        }
    return false;
}

void NetworkGame::handed_before_creation(u64 peer, Array<u32>& ids) const {
    if (server_ == own_peer_id_)
        return;
    if (const EarlyList* list = early_senders_.lookup(server_))
        for (u32 slot = list->oldest; slot != no_early; slot = early_links_[slot].sender_newer)
            if (early_[slot].hand_to == peer && !objects_.contains(early_[slot].id))
                ids.push_back(early_[slot].id);
}

void NetworkGame::remove_objects_of(u64 peer) {
    // What the peer sent before its {3} is of the game it left; a {3} that
    // came before the list that removes it leaves nothing on its way, and
    // what is held from the peer since came after it: of a later game.
    const bool ended_before = fellow_ended(peer);
    if (!ended_before)
        mark_departed(peer);
    // Handlers of the events may change the table: the ids are taken first.
    // An object the server handed to the peer before the list, whose
    // creation has not come here, is the peer's too.
    Array<u32> ids(allocator_);
    objects_owned_by(peer, ids);
    handed_before_creation(peer, ids);
    // What other peers said of them ends with them; what the peer sent after
    // its {3} is of its next game, which may use their ids again.
    for (u32 id : ids) {
        drop_object(id, ended_before);
        forget_early_messages(id, 0, ended_before ? peer : 0);
        ids_.ended_with_leaver(id, peer);
    }
    if (!ended_before)
        forget_early_messages(invalid_game_object_id, peer);
    else
        close_channel_if_left(peer);
    // Objects the server handed to this peer whose creation has not come may
    // have been the leaver's: no creation comes, and the server, which holds
    // them, is given them back to bring them to every peer.
    ids.resize(0);
    handed_before_creation(own_peer_id_, ids);
    for (u32 id : ids)
        send_migrated(server_, id, server_);
    ids.free();
}

GameObjectInterpolator* NetworkGame::new_interpolator(const GameObject& object) {
    const GameObjectType& type = config_->object_type(object.type_index);
    bool any = false;
    for (u32 f = 0; f < type.field_count; ++f)
        any = any || can_interpolate(type.fields[f]);
    if (!any)
        return nullptr;
    auto* in = static_cast<GameObjectInterpolator*>(
        object_allocator_.allocate(sizeof(GameObjectInterpolator), alignof(GameObjectInterpolator)));
    std::memset(in, 0, sizeof *in);
    in->type = &type;
    in->allocator = &object_allocator_;
    // Until a sample arrives a field's target is its current value, reached.
    for (u32 f = 0; f < type.field_count; ++f) {
        in->interpolated[f] = can_interpolate(type.fields[f]) ? 1 : 0;
        if (in->interpolated[f])
            std::memcpy(in->samples[f].target, object.values + offset_of(object.type_index, f),
                        game_object_field_size(type.fields[f].type));
    }
    return in;
}

u32 NetworkGame::send_creation(u64 peer, u32 id, const GameObject& object) {
    BitWriter w(message_, sizeof message_);
    w.write_bits(message_object_created, 8);
    w.write_bits(object.type_index, 8);
    w.write_bits(id, field_id_bits);
    w.flush();
    w.write_bytes(object.values, object.value_size);
    return connection_->send(peer, true, message_, w.size());
}

u32 NetworkGame::create_game_object(u32 type_index, const u8* values) {
    if (type_index >= config_->object_type_count())
        return invalid_game_object_id;
    if (owned_.size() >= max_owned_objects) {
        if (u32 more = 0; may_report(create_limit_line_, more))
            log_message("Network", "NetworkGame.create_game_object: this peer (%llx) holds %u objects of its own, "
                                   "the most a peer owns at once; no object is made (and %u more refused since the "
                                   "last such line)",
                        static_cast<unsigned long long>(own_peer_id_), max_owned_objects, more);
        return invalid_game_object_id;
    }
    const u32 id = draw_object_id();
    if (id == invalid_game_object_id) {
        // Every id of the slot names an object here or an end that has not
        // reached every peer yet (object_ids.h).
        const int slot = own_slot();
        u32 ending = 0;
        if (slot >= 0 && static_cast<u32>(slot) * ids_per_slot + ids_per_slot - 1 <= max_object_id) {
            for (u32 r = 0; r < ids_per_slot; ++r)
                ending += !objects_.contains(static_cast<u32>(slot) * ids_per_slot + r) &&
                          ids_.recorded(static_cast<u32>(slot) * ids_per_slot + r);
            if (u32 more = 0; may_report(create_ids_line_, more))
                log_message("Network", "NetworkGame.create_game_object: every id of this peer's slot is taken, %u by "
                                       "objects here and %u by ends that await every peer's acknowledgement; no "
                                       "object is made until they do (and %u more refused since the last such "
                                       "line)",
                            ids_per_slot - ending, ending, more);
        }
        return id;
    }
    const GameObjectType& type = config_->object_type(type_index);
    GameObject object{};
    object.owner = own_peer_id_;
    object.type_index = type_index;
    object.value_size = type.value_size;
    object.values = static_cast<u8*>(object_allocator_.allocate(type.value_size ? type.value_size : 1, 8));
    std::memcpy(object.values, values ? values : config_->default_values(type), type.value_size);
    object.unheard = 1;
    GameObject& made = objects_[id] = object;
    for (u32 f = 0; f < type.field_count; ++f)
        check_field_value(id, made, f);
    ids_.set_type(id, type_index);
    forget_early_messages(id, 0);
    owned_.push_back(id);
    const u32 at = owned_.size() - 1;
    for (NetworkPlayer& p : players_)
        if (p.table)
            send_creation_paced(p, at, id, made);
    return id;
}

u8* NetworkGame::game_object_values(u32 id, u32* type_index) {
    GameObject* o = objects_.lookup(id);
    if (!o)
        return nullptr;
    if (type_index)
        *type_index = o->type_index;
    return o->values;
}

void NetworkGame::set_game_object_field(u32 id, u32 field_index, const void* value) {
    GameObject* o = objects_.lookup(id);
    if (!o)
        return;
    const GameObjectType& type = config_->object_type(o->type_index);
    if (field_index >= type.field_count)
        return;
    const FieldDescriptor& d = type.fields[field_index];
    u8* at = o->values + offset_of(o->type_index, field_index);
    if (!passes_change_test(d, at, static_cast<const u8*>(value)))
        return;
    std::memcpy(at, value, game_object_field_size(d.type));
    ++o->change_counter;
    o->changed_fields[o->change_counter % 8] = static_cast<u8>(field_index);
    check_field_value(id, *o, field_index);
}

void NetworkGame::destroy_game_object(u32 id) {
    GameObject* o = objects_.lookup(id);
    if (!o)
        return;
    const bool client = server_ != 0 && server_ != own_peer_id_;
    if (client && o->owner != own_peer_id_) {
        log_message("Network", "NetworkGame.destroy_game_object: object %u belongs to peer %llx; only its owner or "
                               "the server ends it, and it stays",
                    id, static_cast<unsigned long long>(o->owner));
        return;
    }
    if (o->unheard) {
        // No peer knows the id: it ends here alone and is free at once.
        free_object(*o);
        objects_.remove(id);
        remove_owned(id);
        return;
    }
    // The server orders the end of an object it holds, and may have handed
    // it on before this end reaches it: every player whose creation still
    // waits for room in its channel is sent it first, paced as every
    // creation, and the end follows them, so that the server holds the
    // object to order its end, and a new owner holds what it owns
    // (keep_ended).
    if (client)
        keep_ended(id, *o);
    else
        free_object(*o);
    const u32 owed = client && o->owner == own_peer_id_ ? owe_creations(id) : 0;
    remove_owned(id);
    objects_.remove(id);
    unconfirmed_hand_overs_.remove(id);
    // A client's end waits for the server's order, which may have handed the
    // object on before it arrives; the server's is the order.
    ids_.ended_here(id, own_peer_id_, !client);
    if (client && owed)
        ended_here_.lookup(id)->end_owed = 1;
    else if (client)
        send_destroyed(server_, id);
    else if (server_ != 0)
        announce_end(id);
}

void NetworkGame::migrate_game_object(u32 id, u64 new_owner, const Callback& object_events) {
    const GameObject* o = objects_.lookup(id);
    if (!o || o->owner == new_owner)
        return;
    if (handing_over_) {
        log_message("Network", "NetworkGame.migrate_game_object: object %u is not handed on from the handler of "
                               "another hand-over; call it at the next Network.update", id);
        return;
    }
    if (!is_player(new_owner)) {
        log_message("Network", "NetworkGame.migrate_game_object: peer %llx is not a player of the game; object %u "
                               "stays with its owner",
                    static_cast<unsigned long long>(new_owner), id);
        return;
    }
    // The owner hands its objects on; the server may move anyone's.
    if (server_ == 0 || (o->owner != own_peer_id_ && server_ != own_peer_id_))
        return;
    if (server_ != own_peer_id_) {
        // The server orders every hand-over: this one takes effect when it
        // announces it (the events reach the next update's callback then).
        // The request waits its turn for room in the channel to the server.
        if (pending_hand_overs_.size() >= max_pending_hand_overs) {
            if (u32 more = 0; may_report(queue_full_line_, more))
                log_message("Network", "NetworkGame.migrate_game_object: %u hand-overs of this peer wait for room "
                                       "in its channel to the server; the hand-over of object %u to peer %llx is "
                                       "refused (and %u more since the last such line)",
                            max_pending_hand_overs, id, static_cast<unsigned long long>(new_owner), more);
            return;
        }
        pending_hand_overs_.push_back(PendingHandOver{id, own_peer_id_, new_owner});
        if (pending_hand_overs_.size() == 1)
            send_pending_requests();
        return;
    }
    // The events of this call go to its callback, also when an update's
    // handler calls it; the update's own callback is back afterwards.
    const Callback outer = object_events_;
    const bool outer_live = callbacks_live_;
    object_events_ = object_events;
    callbacks_live_ = true;
    order_hand_over(id, own_peer_id_, new_owner);
    object_events_ = outer;
    callbacks_live_ = outer_live;
}

u32 NetworkGame::owe_creations(u32 id, u64 only) {
    u32 owed = 0;
    for (u32 at = 0; at < owned_.size(); ++at)
        if (owned_[at] == id)
            for (NetworkPlayer& p : players_)
                if (p.table && (p.table[at].state == 0 || p.table[at].state == 3) && (only == 0 || p.peer == only)) {
                    owed_creations_.push_back(OwedCreation{id, p.peer});
                    ++owed;
                }
    return owed;
}

bool NetworkGame::sent_to_every_player(u32 at) const {
    for (const NetworkPlayer& p : players_)
        if (p.table && (p.table[at].state == 0 || p.table[at].state == 3))
            return false;
    return true;
}

const GameObject* NetworkGame::owed_object(u32 id) const {
    if (const EndedHere* kept = ended_here_.lookup(id))
        return &kept->object;
    const GameObject* o = objects_.lookup(id);
    // Back with this peer, it is sent from the owned list again.
    return o && o->owner != own_peer_id_ ? o : nullptr;
}

void NetworkGame::send_owed_creations() {
    if (owed_creations_.empty())
        return;
    // The ids whose owed creations all went out (or became void) in this
    // pass: their ends go to the server behind them.
    Array<u32> done(allocator_);
    u32 kept = 0;
    for (u32 k = 0; k < owed_creations_.size(); ++k) {
        const OwedCreation c = owed_creations_[k];
        const GameObject* object = owed_object(c.id);
        if (object && is_player(c.peer)) {
            const u32 bytes = creation_bytes(*object);
            const u32 sequence = has_room(c.peer, bytes, paced_creation_bytes) ? send_creation(c.peer, c.id, *object)
                                                                                : connection_send_failed;
            if (sequence == connection_send_failed) {
                owed_creations_[kept++] = c;
                continue;
            }
            take_room(c.peer, bytes);
            owed_in_flight_.push_back(CreationInFlight{c.peer, sequence, bytes});
        }
        done.push_back(c.id);
    }
    owed_creations_.resize(kept);
    if (done.empty()) {
        done.free();
        return;
    }
    HashSet<u32> still(allocator_);
    for (const OwedCreation& c : owed_creations_)
        still.insert(c.id);
    for (u32 id : done) {
        EndedHere* ended = ended_here_.lookup(id);
        if (!ended || still.contains(id))
            continue;
        if (ended->handed_on) {
            forget_ended(id);
        } else if (ended->end_owed) {
            ended->end_owed = 0;
            send_destroyed(server_, id);
        }
    }
    done.free();
}

u32 NetworkGame::send_migrated(u64 to, u32 id, u64 new_owner) {
    BitWriter w(message_, sizeof message_);
    w.write_bits(message_object_migrated, 8);
    w.write_bits(id, field_id_bits);
    w.flush();
    w.write_bytes(&new_owner, 8);
    return connection_->send(to, true, message_, w.size());
}

void NetworkGame::objects_owned_by(u64 peer, Array<u32>& out) const {
    for (const auto& entry : objects_)
        if (entry.value.owner == peer)
            out.push_back(entry.key);
}

bool NetworkGame::owns_at_most(u64 peer) const {
    u32 owned = 0;
    for (const auto& entry : objects_)
        owned += entry.value.owner == peer;
    return owned >= max_owned_objects;
}

void NetworkGame::hand_over(u32 id, u64 new_owner) {
    GameObject* o = objects_.lookup(id);
    if (!o || o->owner == new_owner)
        return;
    if (server_ == own_peer_id_ && new_owner == own_peer_id_ && owned_.size() >= max_owned_objects) {
        if (u32 more = 0; may_report(limit_line_, more))
            log_message("Network", "object %u stays with peer %llx: the server (%llx) owns %u objects already, the "
                                   "most one peer holds (and %u more hand-overs to it refused since the last such "
                                   "line)",
                        id, static_cast<unsigned long long>(o->owner), static_cast<unsigned long long>(own_peer_id_),
                        max_owned_objects, more);
        return;
    }
    if (server_ == own_peer_id_ && new_owner != own_peer_id_ && owns_at_most(new_owner)) {
        // A client given more than it may own would hand the object back
        // with nobody sending its values meanwhile: it stays where it is.
        if (u32 more = 0; may_report(limit_line_, more))
            log_message("Network", "object %u stays with peer %llx: peer %llx owns %u objects already, the most one "
                                   "peer holds (and %u more hand-overs refused since the last such line)",
                        id, static_cast<unsigned long long>(o->owner), static_cast<unsigned long long>(new_owner),
                        max_owned_objects, more);
        return;
    }
    // The new owner, when this owner has not sent it the object yet (it
    // joined just now), is owed it: it may not hold it there either. Every
    // other player that lacks it gets it from the new owner.
    if (o->owner == own_peer_id_)
        owe_creations(id, new_owner);
    o->unheard = 0;
    if (server_ == own_peer_id_) {
        // Announced before its events run: what their handlers send follows it.
        announce_hand_over(id, new_owner);
    }
    const u64 previous = o->owner;
    if (server_ == own_peer_id_ && new_owner != own_peer_id_)
        unconfirmed_hand_overs_[id] = previous;
    else
        unconfirmed_hand_overs_.remove(id);
    ++handing_over_;
    if (previous == own_peer_id_) {
        remove_owned(id);
        if (!o->interpolator)
            o->interpolator = new_interpolator(*o);
        raise_event(id, object_migrated_away, new_owner);
        o = objects_.lookup(id);  // the event's handlers may have destroyed it
    }
    if (o) {
        o->owner = new_owner;
        o->owner_sequence_known = 0;
    }
    if (o && new_owner == own_peer_id_) {
        if (owned_.size() >= max_owned_objects) {
            // Only a client gets here: the server owns what it cannot hold.
            log_message("Network", "object %u was handed to this peer (%llx) by peer %llx, but it owns %u objects "
                                   "already: it is handed to the server",
                        id, static_cast<unsigned long long>(own_peer_id_), static_cast<unsigned long long>(previous),
                        max_owned_objects);
            send_migrated(server_, id, server_);
        } else {
            owned_.push_back(id);
            // The new owner owes every player its creation with all its
            // values: the last owner's updates may not have reached every
            // peer alike, and some may not hold the object at all. They go
            // out as the players' channels have room, as its own creations
            // do: a burst handed on at once would otherwise reach the
            // players one creation an update, its changes held back as long.
            const u32 at = owned_.size() - 1;
            for (NetworkPlayer& p : players_)
                if (p.table) {
                    p.table[at] = ReplicationEntry{};
                    p.table[at].state = 3;
                }
            object_allocator_.deallocate(o->interpolator);
            o->interpolator = nullptr;
            raise_event(id, object_migrated_to_me, previous);
        }
    }
    --handing_over_;
    apply_early_messages(id);
}

void NetworkGame::end_object(u32 id, u64 ender) {
    GameObject* o = objects_.lookup(id);
    if (o && o->owner == own_peer_id_) {
        // The server ended this peer's object: the events tell its game.
        remove_owned(id);
        o->owner = ender;
    }
    if (o)
        drop_object(id);
    forget_ended(id);
    forget_early_messages(id, 0);
    ids_.ended(id, ender);
}

void NetworkGame::order_end(u32 id, u64 ender) {
    end_object(id, ender);
    announce_end(id);
}

u32 NetworkGame::early_slot(u32 id, u64 sender) const {
    const EarlyList* list = early_ids_.lookup(id);
    if (!list)
        return no_early;
    for (u32 slot = list->oldest; slot != no_early; slot = early_links_[slot].id_newer)
        if (early_[slot].sender == sender)
            return slot;
    return no_early;
}

const NetworkGame::EarlyMessages* NetworkGame::find_early(u32 id, u64 sender) const {
    const u32 slot = early_slot(id, sender);
    return slot == no_early ? nullptr : &early_[slot];
}

u32 NetworkGame::held_facts(u32 id, u64 sender) const {
    u32 facts = 0;
    if (const EarlyMessages* ordered = find_early(id, server_); ordered && ordered->hand_to == sender)
        facts |= ObjectIdRule::fact(IdFact::handed_to_sender);
    else if (ordered && ordered->hand_to != 0 && ordered->hand_to != own_peer_id_)
        facts |= ObjectIdRule::fact(IdFact::handed_to_third);
    if (find_early(id, sender))
        facts |= ObjectIdRule::fact(IdFact::sender_held);
    return facts;
}

NetworkGame::EarlyMessages* NetworkGame::early_messages(u32 id, u64 sender, bool make) {
    if (const u32 slot = early_slot(id, sender); slot != no_early)
        return &early_[slot];
    if (!make)
        return nullptr;
    if (early_count_ >= max_early_messages) {
        // The oldest record is dropped: its values come again with the
        // creation its sender owes when it becomes the owner, unless the
        // connection has confirmed that creation already.
        const u32 oldest = early_all_.oldest;
        ++early_dropped_;
        if (!(clock_seconds_ - last_early_drop_report_ < early_drop_report_interval)) {
            log_message("Network", "more than %u messages wait for the hand-overs that make their senders owners; "
                                   "%u of the oldest were dropped (the last of object %u from peer %llx)",
                        max_early_messages, early_dropped_, early_[oldest].id,
                        static_cast<unsigned long long>(early_[oldest].sender));
            last_early_drop_report_ = clock_seconds_;
            early_dropped_ = 0;
        }
        unlink_early(oldest);
    }
    EarlyMessages e{};
    e.id = id;
    e.sender = sender;
    return push_early(e);
}

NetworkGame::EarlyMessages* NetworkGame::push_early(const EarlyMessages& e) {
    TORVEN_ASSERT(early_count_ < max_early_messages, "the early-message store is full");
    u32 slot = early_free_;
    if (slot != no_early) {
        early_free_ = early_links_[slot].older;
        early_[slot] = e;
    } else {
        slot = early_.size();
        early_.push_back(e);
        early_links_.push_back(EarlyLinks{});
    }
    EarlyLinks& links = early_links_[slot];
    const auto append = [&](EarlyList& list, u32 EarlyLinks::*older, u32 EarlyLinks::*newer) {
        links.*older = list.newest;
        links.*newer = no_early;
        if (list.newest != no_early)
            early_links_[list.newest].*newer = slot;
        else
            list.oldest = slot;
        list.newest = slot;
    };
    append(early_all_, &EarlyLinks::older, &EarlyLinks::newer);
    append(early_ids_[e.id], &EarlyLinks::id_older, &EarlyLinks::id_newer);
    append(early_senders_[e.sender], &EarlyLinks::sender_older, &EarlyLinks::sender_newer);
    ++early_count_;
    return &early_[slot];
}

void NetworkGame::unlink_early(u32 slot) {
    EarlyLinks& links = early_links_[slot];
    // Whether the list is left empty.
    const auto unlink = [&](EarlyList& list, u32 EarlyLinks::*older, u32 EarlyLinks::*newer) {
        if (links.*older != no_early)
            early_links_[links.*older].*newer = links.*newer;
        else
            list.oldest = links.*newer;
        if (links.*newer != no_early)
            early_links_[links.*newer].*older = links.*older;
        else
            list.newest = links.*older;
        return list.oldest == no_early;
    };
    const EarlyMessages& e = early_[slot];
    unlink(early_all_, &EarlyLinks::older, &EarlyLinks::newer);
    if (EarlyList* list = early_ids_.lookup(e.id); list && unlink(*list, &EarlyLinks::id_older, &EarlyLinks::id_newer))
        early_ids_.remove(e.id);
    if (EarlyList* list = early_senders_.lookup(e.sender);
        list && unlink(*list, &EarlyLinks::sender_older, &EarlyLinks::sender_newer))
        early_senders_.remove(e.sender);
    links.older = early_free_;
    early_free_ = slot;
    --early_count_;
}

void NetworkGame::clear_early() {
    early_.resize(0);
    early_links_.resize(0);
    early_free_ = no_early;
    early_count_ = 0;
    early_all_ = EarlyList{};
    early_ids_ = HashMap<u32, EarlyList>(allocator_);
    early_senders_ = HashMap<u64, EarlyList>(allocator_);
}

void NetworkGame::forget_early_messages(u32 id, u64 sender, u64 except) {
    if (id != invalid_game_object_id && sender != 0) {
        if (const u32 slot = early_slot(id, sender); slot != no_early)
            unlink_early(slot);
        return;
    }
    // One list holds every record to forget: the object's, the sender's or
    // all of them.
    u32 slot = early_all_.oldest;
    u32 EarlyLinks::*newer = &EarlyLinks::newer;
    if (id != invalid_game_object_id) {
        const EarlyList* list = early_ids_.lookup(id);
        slot = list ? list->oldest : no_early;
        newer = &EarlyLinks::id_newer;
    } else if (sender != 0) {
        const EarlyList* list = early_senders_.lookup(sender);
        slot = list ? list->oldest : no_early;
        newer = &EarlyLinks::sender_newer;
    }
    while (slot != no_early) {
        const u32 next = early_links_[slot].*newer;
        if (except == 0 || early_[slot].sender != except)
            unlink_early(slot);
        slot = next;
    }
}

bool NetworkGame::holds_creation(const EarlyMessages& e) const {
    return e.created && e.type_known && e.mask == (1u << config_->object_type(e.type_index).field_count) - 1;
}

void NetworkGame::keep_early_values(u32 id, u64 sender, u32 sequence, u32 type_index, u32 mask, const u8* values,
                                    bool creation) {
    EarlyMessages* e = early_messages(id, sender, true);
    ids_.set_type(id, type_index);
    // A creation follows whatever the sender's reliable messages said before
    // it; an update is placed by its packet.
    const auto later = [](u32 a, u32 b) { return static_cast<i32>(a - b) > 0; };
    if (creation) {
        e->mask = 0;
        e->created = 1;
    }
    if (e->type_known && e->type_index != type_index) {
        e->mask = 0;
        e->created = creation;
    }
    e->type_known = 1;
    e->type_index = static_cast<u8>(type_index);
    const bool newer = e->mask == 0 || creation || !later(e->sequence, sequence);
    const u32 field_count = config_->object_type(type_index).field_count;
    for (u32 f = 0; f < field_count; ++f) {
        if (!(mask & (1u << f)) || (!newer && (e->mask & (1u << f))))
            continue;
        std::memcpy(e->values + 16 * f, values + 16 * f, 16);
        e->mask |= 1u << f;
    }
    if (newer)
        e->sequence = sequence;
}

void NetworkGame::apply_early_messages(u32 id) {
    GameObject* o = objects_.lookup(id);
    if (!o)
        return;
    // The server's hand-over of an object that was not here yet.
    // A hand-over to the server itself shares the record with what the
    // server said since as the owner, which stays.
    if (EarlyMessages* s = early_messages(id, server_, false); s && s->hand_to) {
        const u64 to = s->hand_to;
        s->hand_to = 0;
        if (to != server_)
            forget_early_messages(id, server_);
        if (to != o->owner) {
            hand_over(id, to);
            return;
        }
    }
    if (o->owner == own_peer_id_ || !fellow(o->owner))
        return;
    const EarlyMessages* found = early_messages(id, o->owner, false);
    if (!found)
        return;
    // No peer is more than one hand-over of an object behind its new owner,
    // so what the owner said before it owned the object here is of this
    // ownership, or older and followed by its creation for this one.
    const EarlyMessages early = *found;
    forget_early_messages(id, early.sender);
    if (early.mask && early.type_index == o->type_index) {
        const GameObjectType& type = config_->object_type(o->type_index);
        for (u32 f = 0; f < type.field_count; ++f)
            if (early.mask & (1u << f))
                store_field(id, *o, f, early.values + 16 * f, clock_seconds_ + target_delay);
        o->last_update_sequence = early.sequence;
        o->owner_sequence_known = 1;
    }
}

int NetworkGame::known_type(u32 id, u64 sender) const {
    const GameObject* o = objects_.lookup(id);
    if (o && o->owner == sender && fellow(sender))
        return static_cast<int>(o->type_index);
    if (const EarlyMessages* held = find_early(id, sender); held && held->type_known)
        return held->type_index;
    if (o)
        return static_cast<int>(o->type_index);
    return ids_.type_of(id);
}

void NetworkGame::write_field(BitWriter& w, const FieldDescriptor& d, const u8* value) {
    const int bits = static_cast<int>(d.bits);
    switch (d.type) {
    case field_bool:
        w.write_bits(value[0] != 0 ? 1 : 0, 1);
        break;
    case field_int:
        w.write_bits(static_cast<u32>(load_i32(value)) - static_cast<u32>(d.int_min), bits);
        break;
    case field_float:
        w.write_float(load_f32(value), bits, d.min, d.max);
        break;
    case field_vector3:
        for (u32 i = 0; i < 3; ++i)
            w.write_float(load_f32(value + 4 * i), bits, d.min, d.max);
        break;
    case field_quaternion:
        w.write_quaternion(Quaternion{load_f32(value), load_f32(value + 4), load_f32(value + 8), load_f32(value + 12)},
                           bits);
        break;
    case field_id:
        w.flush();
        w.write_bytes(value, 8);
        break;
    default:
        break;
    }
}

bool NetworkGame::read_field(BitReader& r, const FieldDescriptor& d, u8* value) {
    const int bits = static_cast<int>(d.bits);
    switch (d.type) {
    case field_bool:
        value[0] = static_cast<u8>(r.read_bits(1));
        break;
    case field_int: {
        const u32 v = static_cast<u32>(d.int_min) + r.read_bits(bits);
        std::memcpy(value, &v, 4);
        break;
    }
    case field_float:
        store_f32(value, r.read_float(bits, d.min, d.max));
        break;
    case field_vector3:
        for (u32 i = 0; i < 3; ++i)
            store_f32(value + 4 * i, r.read_float(bits, d.min, d.max));
        break;
    case field_quaternion: {
        const Quaternion q = r.read_quaternion(bits);
        std::memcpy(value, &q, 16);
        break;
    }
    case field_id:
        r.align();
        r.read_bytes(value, 8);
        break;
    default:
        r.fail();
        break;
    }
    return !r.overflow();
}

// Settles the player's updates in flight: an acknowledged one confirms every
// change up to its count, and those its count covers need no more; a lost
// one (resent or too old) owes its fields to the next update.
void NetworkGame::settle_updates(u64 peer, ReplicationEntry& e) {
    auto later = [](u32 a, u32 b) { return static_cast<i32>(a - b) > 0; };
    u32 status[ReplicationEntry::max_in_flight];
    for (u32 k = 0; k < e.in_flight_count; ++k) {
        status[k] = connection_->packet_status(peer, e.in_flight[k].sequence);
        if (status[k] == packet_acked && later(e.in_flight[k].changes, e.acked_changes))
            e.acked_changes = e.in_flight[k].changes;
    }
    u32 kept = 0;
    for (u32 k = 0; k < e.in_flight_count; ++k) {
        const UpdateInFlight& u = e.in_flight[k];
        if (!later(u.changes, e.acked_changes))
            continue;
        if (status[k] == packet_resent || status[k] == packet_too_old) {
            e.owed_fields |= u.fields;
            continue;
        }
        e.in_flight[kept++] = u;
    }
    e.in_flight_count = kept;
}

// Sends the object's unconfirmed fields to the player. When the connection
// refuses, nothing changes: they go out with the next update.
void NetworkGame::send_update(u64 peer, u32 id, const GameObject& o, ReplicationEntry& e) {
    const GameObjectType& type = config_->object_type(o.type_index);
    const u32 all = (1u << type.field_count) - 1;
    u32 fresh = 0;
    if (o.change_counter - e.sent_changes >= 9) {
        fresh = all;
    } else {
        for (u32 k = e.sent_changes + 1; k != o.change_counter + 1; ++k)
            fresh |= 1u << o.changed_fields[k % 8];
    }
    u32 mask = fresh | e.owed_fields;
    for (u32 k = 0; k < e.in_flight_count; ++k)
        mask |= e.in_flight[k].fields;
    mask &= all;
    BitWriter w(message_, sizeof message_);
    w.write_bits(message_field_update, 8);
    w.write_bits(id, field_id_bits);
    w.write_bits(mask, static_cast<int>(type.field_count));
    for (u32 f = 0; f < type.field_count; ++f)
        if (mask & (1u << f))
            write_field(w, type.fields[f], o.values + offset_of(o.type_index, f));
    w.flush();
    const u32 sequence = connection_->send(peer, false, message_, w.size());
    if (sequence == connection_send_failed)
        return;
    const UpdateInFlight sent{sequence, o.change_counter, (fresh | e.owed_fields) & all};
    if (e.in_flight_count < ReplicationEntry::max_in_flight) {
        e.in_flight[e.in_flight_count++] = sent;
    } else {
        // This update carries everything the newest one did: it takes its place.
        UpdateInFlight& newest = e.in_flight[e.in_flight_count - 1];
        newest = UpdateInFlight{sent.sequence, sent.changes, newest.fields | sent.fields};
    }
    e.owed_fields = 0;
    e.sent_changes = o.change_counter;
    e.update_sequence = sequence;
}

void NetworkGame::replicate() {
    measure_rooms();
    send_owed_creations();
    // A player that does not know an object yet (one that joined) is sent
    // one creation an update, but every player's updates go on meanwhile.
    bool created = false;
    for (u32 i = 0; i < owned_.size(); ++i) {
        const u32 id = owned_[i];
        GameObject* o = objects_.lookup(id);
        if (!o)
            continue;
        for (NetworkPlayer& p : players_) {
            if (!p.table)
                continue;
            ReplicationEntry& e = p.table[i];
            if (e.state == 3) {
                send_creation_paced(p, i, id, *o);
                continue;
            }
            if (e.state == 0) {
                if (created || !has_room(p.peer, creation_bytes(*o), paced_creation_bytes))
                    continue;
                const u32 sequence = send_creation(p.peer, id, *o);
                if (sequence == connection_send_failed)
                    continue;  // nothing went out: tried again next update
                take_room(p.peer, creation_bytes(*o));
                e = ReplicationEntry{1, sequence, 0, 0, 0, 0, 0, {}};
                o->unheard = 0;
                created = true;
                continue;
            }
            if (e.state == 1) {
                if (!connection_->is_acked(p.peer, e.creation_sequence))
                    continue;
                e.state = 2;
            }
            if (e.in_flight_count)
                settle_updates(p.peer, e);
            if (o->change_counter != e.sent_changes || e.owed_fields)
                send_update(p.peer, id, *o, e);
        }
    }
}

bool NetworkGame::receive_created(u64 sender, u32 sequence, BitReader& r) {
    const u32 type_index = r.read_bits(8);
    const u32 id = r.read_bits(field_id_bits);
    r.align();
    if (r.overflow())
        return false;
    if (type_index >= config_->object_type_count()) {
        // Without the type the value block's length is unknown.
        if (u32 more = 0; may_report(unknown_type_line_, more))
            log_message("Network", "a creation of object %u from peer %llx names type %u, which the configuration "
                                   "does not have (%u types): it and the rest of its packet are dropped (and %u more "
                                   "such creations since the last such line)",
                        id, static_cast<unsigned long long>(sender), type_index, config_->object_type_count(), more);
        return false;
    }
    const GameObjectType& type = config_->object_type(type_index);
    u8 values[max_object_fields * 16];
    r.read_bytes(values, type.value_size);
    if (r.overflow())
        return false;
    take_creation(sender, sequence, id, type_index, values);
    return true;
}

void NetworkGame::take_creation(u64 sender, u32 sequence, u32 id, u32 type_index, const u8* values) {
    const GameObjectType& type = config_->object_type(type_index);
    // A creation that cannot be made yet is kept with all its values.
    auto keep_creation = [&] {
        u8 fields[max_object_fields * 16] = {};
        for (u32 f = 0; f < type.field_count; ++f)
            std::memcpy(fields + 16 * f, values + type.field_offset(static_cast<int>(f)),
                        game_object_field_size(type.fields[f].type));
        keep_early_values(id, sender, sequence, type_index, (1u << type.field_count) - 1, fields, true);
    };
    if (!fellow(sender)) {
        // From a peer this one does not know as a fellow player (yet): held
        // until a player list names both (take_held_creations).
        if (sender != own_peer_id_ && speaks_for_objects(sender))
            keep_creation();
        return;
    }
    if (!speaks_for_objects(sender)) {
        return;
    }
    const IdOutcome outcome = decide(id, IdMessage::creation, sender, held_facts(id, sender));
    if (outcome == IdOutcome::drop) {
        // Its sender's updates may follow: they are read past by the type.
        if (ids_.type_of(id) < 0)
            ids_.set_type(id, type_index);
        return;
    }
    if (outcome == IdOutcome::wait) {
        keep_creation();
        return;
    }
    unconfirmed_hand_overs_.remove(id);
    GameObject* existing = objects_.lookup(id);
    if (existing && existing->type_index == type_index) {
        // Its owner's creation of an object here: all its values, as an update.
        for (u32 f = 0; f < type.field_count; ++f)
            store_field(id, *existing, f, values + type.field_offset(static_cast<int>(f)),
                        clock_seconds_ + target_delay);
        existing->last_update_sequence = sequence;
        existing->owner_sequence_known = 1;
        forget_early_messages(id, sender);
        return;
    }
    if (existing)
        drop_object(id);
    // What the sender said before this creation is older than it.
    forget_early_messages(id, sender);
    make_object(sender, id, type_index, values, sequence);
}

void NetworkGame::make_object(u64 sender, u32 id, u32 type_index, const u8* values, u32 sequence) {
    const GameObjectType& type = config_->object_type(type_index);
    GameObject object{};
    object.owner = sender;
    object.type_index = type_index;
    object.value_size = type.value_size;
    object.values = static_cast<u8*>(object_allocator_.allocate(type.value_size ? type.value_size : 1, 8));
    std::memcpy(object.values, values, type.value_size);
    object.interpolator = new_interpolator(object);
    object.last_update_sequence = sequence;
    object.owner_sequence_known = 1;
    forget_ended(id);
    ids_.took_creation(id, type_index, sender == slot_holder(id));
    objects_[id] = object;
    raise_event(id, object_created, sender);
    apply_early_messages(id);
}

bool NetworkGame::receive_destroyed(u64 sender, BitReader& r) {
    const u32 id = r.read_bits(field_id_bits);
    r.align();
    if (r.overflow())
        return false;
    if (server_ == 0) {
        // A creation held in no game ends with its sender's end of it.
        forget_early_messages(id, sender);
        return true;
    }
    if (!speaks_for_objects(sender))
        return true;
    // A client's end of its object is the server's order when the client
    // still owns it there; otherwise the server handed it on first (or it
    // ended already), and the end is void: the new owner's creation brings
    // the object back to that client. The order goes to every client, the
    // one that ended it included, which may hold the object again by the
    // time it arrives. The server's order reaches the holder of the id's
    // slot last, once every other peer has taken it, and frees the id there.
    // An end from the holder that is not the server is its release.
    switch (decide(id, IdMessage::end, sender)) {
    case IdOutcome::order_end:
        order_end(id, sender);
        break;
    case IdOutcome::end:
        end_object(id, server_);
        break;
    case IdOutcome::end_and_release:
        end_object(id, server_);
        // Unless the handlers of its events ended this peer's game.
        if (slot_holder(id) == own_peer_id_)
            release_id(id);
        break;
    case IdOutcome::take_release:
        ids_.took_release(id);
        break;
    default:
        break;
    }
    return true;
}

bool NetworkGame::receive_field_update(u64 sender, u32 sequence, f32 delay, BitReader& r) {
    const u32 id = r.read_bits(field_id_bits);
    const int type_index = known_type(id, sender);
    if (type_index < 0 || r.overflow()) {
        // An owner sends updates only once its creation reached this peer,
        // which then keeps the type, also past the object's end (and holds it
        // with the creation while it waits, also past this peer's game's
        // end). Without it
        // the rest of the packet is unreadable, and its sender takes the
        // packet as delivered. A peer out of the game, or a player that left, is not in question.
        if (type_index < 0 && !r.overflow() && in_game() && speaks_for_objects(sender) &&
            !(clock_seconds_ - last_unreadable_report_ < unreadable_report_interval)) {
            last_unreadable_report_ = clock_seconds_;
            log_message("Network", "a field update from peer %llx names object %u, which this peer (%llx) does not "
                                   "know: the rest of its packet is lost, and copies of the objects it updated may "
                                   "differ until their fields change again",
                        static_cast<unsigned long long>(sender), id, static_cast<unsigned long long>(own_peer_id_));
        }
        r.fail();
        return false;
    }
    const GameObjectType& type = config_->object_type(static_cast<u32>(type_index));
    GameObject* o = objects_.lookup(id);
    const IdOutcome verdict = !speaks_for_objects(sender) ? IdOutcome::drop
                              : fellow(sender) ? decide(id, IdMessage::update, sender, held_facts(id, sender))
                                               : IdOutcome::wait;
    // Sequences are the owner's packets: another sender's must not make the
    // owner's updates look stale.
    const bool stale = verdict == IdOutcome::apply && o->owner_sequence_known &&
                       static_cast<i32>(sequence - o->last_update_sequence) < 0;
    if (verdict == IdOutcome::apply && !stale) {
        o->last_update_sequence = sequence;
        o->owner_sequence_known = 1;
    }
    const f32 target_time = clock_seconds_ + target_delay - delay;
    const u32 mask = r.read_bits(static_cast<int>(type.field_count));
    u8 fields[max_object_fields * 16] = {};
    for (u32 f = 0; f < type.field_count; ++f) {
        if (!(mask & (1u << f)))
            continue;
        if (!read_field(r, type.fields[f], fields + 16 * f))
            return false;
        if (verdict == IdOutcome::apply && !stale)
            store_field(id, *o, f, fields + 16 * f, target_time);
    }
    r.align();
    if (r.overflow())
        return false;
    if (verdict == IdOutcome::wait)
        keep_early_values(id, sender, sequence, static_cast<u32>(type_index), mask, fields, false);
    return true;
}

void NetworkGame::store_field(u32 id, GameObject& o, u32 f, const u8* value, f32 target_time) {
    const u32 size = game_object_field_size(config_->object_type(o.type_index).fields[f].type);
    if (o.interpolator && o.interpolator->interpolated[f]) {
        GameObjectInterpolator::Sample& s = o.interpolator->samples[f];
        s.target_time = target_time;
        std::memcpy(s.target, value, size);
        if (!o.in_changed_list) {
            o.in_changed_list = 1;
            changed_.push_back(id);
        }
    } else {
        std::memcpy(o.values + offset_of(o.type_index, f), value, size);
    }
}

bool NetworkGame::receive_migrated(u64 sender, BitReader& r) {
    const u32 id = r.read_bits(field_id_bits);
    r.align();
    u64 new_owner = 0;
    r.read_bytes(&new_owner, 8);
    if (r.overflow())
        return false;
    if (server_ == 0)
        return true;
    // A client asks the server to hand on what it owns; one that has moved
    // on since (the server's own hand-over came first) or names no player
    // is refused, and the client's copy follows the server's order. The
    // server's order holds for everyone; one of an object not here yet
    // waits for its creation.
    const IdOutcome outcome =
        decide(id, IdMessage::hand_over, sender, new_owner == own_peer_id_ ? ObjectIdRule::fact(IdFact::to_self) : 0);
    if (outcome == IdOutcome::order_hand_over) {
        if (is_player(new_owner))
            order_hand_over(id, sender, new_owner,
                            new_owner == own_peer_id_ && unconfirmed_hand_overs_.contains(id));
        return true;
    }
    if (outcome == IdOutcome::hand_over) {
        hand_over(id, new_owner);
        return true;
    }
    if (outcome != IdOutcome::wait && outcome != IdOutcome::wait_end_again)
        return true;
    early_messages(id, sender, true)->hand_to = new_owner;
    // This client ended it, and the server handed it on first, maybe to a
    // player that joined since: the end is void (had it gone out, the server
    // would have found the object moved on). Only the new owner still needs
    // the object from this peer; it is kept until its creation goes out.
    if (EndedHere* kept = ended_here_.lookup(id); kept && new_owner != own_peer_id_) {
        bool owed = false;
        u32 at = 0;
        for (const OwedCreation& c : owed_creations_)
            if (c.id != id || c.peer == new_owner) {
                owed = owed || (c.id == id);
                owed_creations_[at++] = c;
            }
        owed_creations_.resize(at);
        const u32* joined = joined_at_.lookup(new_owner);
        if (!owed && new_owner != server_ && joined && *joined > kept->joins) {
            owed_creations_.push_back(OwedCreation{id, new_owner});
            owed = true;
        }
        kept->end_owed = 0;
        kept->handed_on = 1;
        if (!owed)
            forget_ended(id);
    }
    // The new owner's creation came first, and waits (one held from a peer
    // that is no fellow player is of a later game).
    if (const EarlyMessages* created = early_messages(id, new_owner, false);
        created && holds_creation(*created) && fellow(new_owner)) {
        const EarlyMessages e = *created;
        const GameObjectType& type = config_->object_type(e.type_index);
        u8 values[max_object_fields * 16];
        for (u32 f = 0; f < type.field_count; ++f)
            std::memcpy(values + type.field_offset(static_cast<int>(f)), e.values + 16 * f,
                        game_object_field_size(type.fields[f].type));
        make_object(new_owner, id, e.type_index, values, e.sequence);
        return true;
    }
    // This peer ended the object before the server's order handed it back
    // here: the end is asked again, now that this peer owns it. The first
    // one, when it comes later, or this one ends it in the server's order;
    // should the server hand it on first, the next owner's creation brings
    // it back.
    if (outcome == IdOutcome::wait_end_again)
        send_destroyed(server_, id);
    return true;
}

bool NetworkGame::step_interpolator(GameObject& object, f32 dt) {
    GameObjectInterpolator& in = *object.interpolator;
    const GameObjectType& type = *in.type;
    const f32 c = clock_seconds_;
    bool reached = true;
    for (u32 f = 0; f < type.field_count; ++f) {
        if (!in.interpolated[f])
            continue;
        const GameObjectInterpolator::Sample& s = in.samples[f];
        const FieldDescriptor& d = type.fields[f];
        u8* value = object.values + offset_of(object.type_index, f);
        if (c >= s.target_time) {
            std::memcpy(value, s.target, game_object_field_size(d.type));
            continue;
        }
        reached = false;
        const f32 w = dt / (s.target_time - c + dt);
        if (d.type == field_float || d.type == field_vector3) {
            const u32 n = d.type == field_float ? 1 : 3;
            for (u32 i = 0; i < n; ++i)
                store_f32(value + 4 * i, (1 - w) * load_f32(value + 4 * i) + w * load_f32(s.target + 4 * i));
        } else if (d.type == field_quaternion) {
            f32 v[4], t[4], dot = 0;
            for (u32 i = 0; i < 4; ++i) {
                v[i] = load_f32(value + 4 * i);
                t[i] = load_f32(s.target + 4 * i);
                dot += v[i] * t[i];
            }
            f32 q[4];
            for (u32 i = 0; i < 4; ++i)
                q[i] = (1 - w) * (dot < 0 ? -v[i] : v[i]) + w * t[i];
            const f32 n = length4(q);
            for (u32 i = 0; i < 4; ++i)
                store_f32(value + 4 * i, n > 0 ? q[i] / n : (i == 3 ? 1.0f : 0.0f));
        }
    }
    return reached;
}

void NetworkGame::apply_changes(f32 dt) {
    applied_.resize(0);
    u32 kept = 0;
    for (u32 i = 0; i < changed_.size(); ++i) {
        const u32 id = changed_[i];
        applied_.push_back(id);
        GameObject* o = objects_.lookup(id);
        if (!o)
            continue;
        if (!o->interpolator || step_interpolator(*o, dt)) {
            o->in_changed_list = 0;
            continue;
        }
        changed_[kept++] = id;
    }
    changed_.resize(kept);
    for (ISynchronizer* s : synchronizers_)
        s->apply_changes(dt, applied_.data(), applied_.size());
}

}  // namespace torven
