// The network game's pacing of its own reliable traffic (creations and
// hand-over messages, by the room in each player's channel) and the queue of
// hand-overs the server orders and a client asks for.
//
// A channel breaks for good when more reliable data awaits acknowledgement
// than its journal holds, so the game never lets more than
// paced_reliable_bytes of its own creations and hand-over messages await a
// player at once: what does not fit waits for acknowledgements and goes out
// in later updates, in the order it was made. The scripts' RPCs and the
// player lists are not held back; they have the rest of the journal.
#include <cstring>

#include "foundation/containers/hash_map.h"
#include "foundation/core/log.h"
#include "network/connection.h"
#include "network/network_game.h"

namespace torven {

namespace {

// What a message costs the journal besides its bytes (its record's length).
constexpr u32 journal_record_bytes = 4;
// A hand-over message: id, object id, the new owner.
constexpr u32 hand_over_bytes = 1 + 2 + 8 + journal_record_bytes;
constexpr f32 refusal_line_interval = 1.0f;

}  // namespace

u32 NetworkGame::creation_bytes(const GameObject& object) {
    return 1 + 1 + 2 + object.value_size + journal_record_bytes;
}

bool NetworkGame::has_room(u64 peer, u32 bytes, u32 limit) const {
    for (const ChannelRoom& r : rooms_)
        if (r.peer == peer)
            return r.bytes + bytes <= limit;
    return bytes <= limit;
}

void NetworkGame::take_room(u64 peer, u32 bytes) {
    for (ChannelRoom& r : rooms_)
        if (r.peer == peer) {
            r.bytes += bytes;
            return;
        }
    rooms_.push_back(ChannelRoom{peer, bytes});
}

void NetworkGame::prune_unsettled() {
    u32 kept = 0;
    for (const Announcement& a : unsettled_) {
        if (!is_player(a.peer) || connection_->is_broken(a.peer) || connection_->is_acked(a.peer, a.sequence)) {
            if (u32* n = unsettled_ids_.lookup(a.id); n && --*n == 0)
                unsettled_ids_.remove(a.id);
            continue;
        }
        unsettled_[kept++] = a;
    }
    unsettled_.resize(kept);
}

void NetworkGame::measure_rooms() {
    rooms_.resize(0);
    for (u32 i = 0; i < owned_.size(); ++i) {
        // Most objects are known to every player: the object is looked up
        // only for a creation still in flight.
        const GameObject* o = nullptr;
        for (NetworkPlayer& p : players_) {
            if (!p.table || p.table[i].state != 1)
                continue;
            if (!o && !(o = objects_.lookup(owned_[i])))
                break;
            if (connection_->is_acked(p.peer, p.table[i].creation_sequence))
                p.table[i].state = 2;
            else
                take_room(p.peer, creation_bytes(*o));
        }
    }
    prune_unsettled();
    for (const Announcement& a : unsettled_)
        take_room(a.peer, hand_over_bytes);
    u32 kept = 0;
    for (const CreationInFlight& c : owed_in_flight_) {
        if (!is_player(c.peer) || connection_->is_broken(c.peer) || connection_->is_acked(c.peer, c.sequence))
            continue;
        take_room(c.peer, c.bytes);
        owed_in_flight_[kept++] = c;
    }
    owed_in_flight_.resize(kept);
}

void NetworkGame::send_creation_paced(NetworkPlayer& player, u32 at, u32 id, GameObject& object) {
    ReplicationEntry& e = player.table[at];
    if (!has_room(player.peer, creation_bytes(object), paced_creation_bytes)) {
        e = ReplicationEntry{};
        e.state = 3;
        return;
    }
    // A creation the connection refused goes out from the replication pass.
    const u32 sequence = send_creation(player.peer, id, object);
    if (sequence == connection_send_failed) {
        e = ReplicationEntry{};
        return;
    }
    take_room(player.peer, creation_bytes(object));
    e = ReplicationEntry{1, sequence, 0, 0, 0, 0, 0, {}};
    object.unheard = 0;
}

bool NetworkGame::may_report(RefusalLine& line, u32& unreported) {
    if (clock_seconds_ - line.last < refusal_line_interval) {
        ++line.unreported;
        return false;
    }
    line.last = clock_seconds_;
    unreported = line.unreported;
    line.unreported = 0;
    return true;
}

void NetworkGame::announce_hand_over(u32 id, u64 new_owner) {
    for (const NetworkPlayer& p : players_) {
        if (p.peer == own_peer_id_)
            continue;
        const u32 sequence = send_migrated(p.peer, id, new_owner);
        if (sequence == connection_send_failed)
            continue;
        take_room(p.peer, hand_over_bytes);
        unsettled_.push_back(Announcement{id, sequence, p.peer});
        ++unsettled_ids_[id];
    }
}

bool NetworkGame::hand_over_ready(u32 id, const GameObject& object) {
    if (unsettled_ids_.contains(id))
        return false;
    // Its creation goes to every player before the hand-over: the new owner
    // may be a player that joined just now.
    if (object.owner == own_peer_id_)
        for (u32 at = 0; at < owned_.size(); ++at)
            if (owned_[at] == id)
                for (const NetworkPlayer& p : players_)
                    if (p.table && (p.table[at].state == 0 || p.table[at].state == 3))
                        return false;
    for (const NetworkPlayer& p : players_)
        if (p.peer != own_peer_id_ && !has_room(p.peer, hand_over_bytes))
            return false;
    return true;
}

void NetworkGame::order_hand_over(u32 id, u64 requester, u64 new_owner, bool hand_back) {
    if (pending_hand_overs_.size() >= max_pending_hand_overs) {
        if (u32 more = 0; may_report(queue_full_line_, more))
            log_message("Network", "%u hand-overs wait for earlier ones to reach every player; the hand-over of "
                                   "object %u to peer %llx asked by peer %llx is refused (and %u more since the "
                                   "last such line)",
                        max_pending_hand_overs, id, static_cast<unsigned long long>(new_owner),
                        static_cast<unsigned long long>(requester), more);
        return;
    }
    pending_hand_overs_.push_back(PendingHandOver{id, requester, new_owner, hand_back});
    if (pending_hand_overs_.size() == 1)
        start_pending_hand_overs();
}

void NetworkGame::start_pending_hand_overs() {
    if (pending_hand_overs_.empty())
        return;
    Array<PendingHandOver> queue(allocator_);
    Array<PendingHandOver>::swap(queue, pending_hand_overs_);
    // Objects met earlier in this walk: a later hand-over of one waits.
    HashSet<u32> met(allocator_);
    bool full = false;
    for (u32 i = 0; i < queue.size(); ++i) {
        const PendingHandOver h = queue[i];
        if (server_ != own_peer_id_)
            break;  // an event's handler ended the game: nothing is handed on
        const bool earlier = met.contains(h.id);
        met.insert(h.id);
        if (earlier || full) {
            pending_hand_overs_.push_back(h);
            continue;
        }
        // What was asked may have become void meanwhile: the object ended,
        // its asker lost it, or the new owner left.
        const GameObject* o = objects_.lookup(h.id);
        if (!o || o->owner == h.new_owner || !is_player(h.new_owner) ||
            (h.requester != own_peer_id_ && o->owner != h.requester))
            continue;
        if (!hand_over_ready(h.id, *o)) {
            pending_hand_overs_.push_back(h);
            // Without room for one announcement there is none for the next.
            for (const NetworkPlayer& p : players_)
                full = full || (p.peer != own_peer_id_ && !has_room(p.peer, hand_over_bytes));
            continue;
        }
        if (h.hand_back && owned_.size() >= max_owned_objects)
            place_handed_back(h.id, h.requester);
        else
            hand_over(h.id, h.new_owner);
    }
    queue.free();
}

void NetworkGame::place_handed_back(u32 id, u64 giver) {
    const u64* before = unconfirmed_hand_overs_.lookup(id);
    const u64 previous = before ? *before : 0;
    if (previous != 0 && previous != giver && previous != own_peer_id_ && is_player(previous) &&
        !owns_at_most(previous)) {
        hand_over(id, previous);
        return;
    }
    if (u32 more = 0; may_report(limit_line_, more))
        log_message("Network", "object %u came back from peer %llx, which owns %u objects already, and neither the "
                               "server (%llx) nor its owner before has room for it: it is ended (and %u more "
                               "hand-overs refused since the last such line)",
                    id, static_cast<unsigned long long>(giver), max_owned_objects,
                    static_cast<unsigned long long>(own_peer_id_), more);
    order_end(id, giver);
}

void NetworkGame::send_pending_requests() {
    if (pending_hand_overs_.empty())
        return;
    if (server_ == 0) {
        pending_hand_overs_.resize(0);
        return;
    }
    // Where each owned object sits, for the requests that wait for its
    // creations.
    HashMap<u32, u32> at(allocator_);
    for (u32 i = 0; i < owned_.size(); ++i)
        at[owned_[i]] = i;
    u32 kept = 0;
    for (u32 i = 0; i < pending_hand_overs_.size(); ++i) {
        const PendingHandOver h = pending_hand_overs_[i];
        const GameObject* o = objects_.lookup(h.id);
        if (!o || o->owner != own_peer_id_ || !is_player(h.new_owner))
            continue;  // handed on or ended meanwhile
        // As the server's own hand-overs, a request waits until every player
        // has been sent the object: the new owner may not hold it otherwise,
        // and what the creations still owed then would be sent at once.
        const u32* position = at.lookup(h.id);
        if (!has_room(server_, hand_over_bytes) || !position || !sent_to_every_player(*position)) {
            pending_hand_overs_[kept++] = h;
            continue;
        }
        const u32 sequence = send_migrated(server_, h.id, h.new_owner);
        if (sequence == connection_send_failed) {
            pending_hand_overs_[kept++] = h;
            continue;
        }
        take_room(server_, hand_over_bytes);
        unsettled_.push_back(Announcement{h.id, sequence, server_});
        ++unsettled_ids_[h.id];
    }
    pending_hand_overs_.resize(kept);
}

}  // namespace torven
