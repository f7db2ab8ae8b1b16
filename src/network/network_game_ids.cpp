// The network game's object ids: drawing them, the ends the server orders
// and their release by the holder of the id's slot (the rule is stated in
// object_ids.h), and which slot a new player may take.
#include "network/connection.h"
#include "network/network_game.h"

namespace torven {

namespace {

u32 object_id_state = 0;

// Draws before the generator gives way to a scan of the slot's ids.
constexpr u32 max_id_draws = 4096;

u32 next_random_id() {
    object_id_state = object_id_state * 1664525u + 1013904223u;
    return static_cast<u32>((static_cast<u64>(object_id_state) * ids_per_slot) >> 32);
}

}  // namespace

void reset_game_object_id_generator(u32 state) { object_id_state = state; }

u32 NetworkGame::draw_object_id() {
    const int slot = own_slot();
    if (slot < 0 || static_cast<u32>(slot) * ids_per_slot + ids_per_slot - 1 > max_object_id)
        return invalid_game_object_id;
    const u32 base = static_cast<u32>(slot) * ids_per_slot;
    u32 r = 0;
    for (u32 draw = 0; draw < max_id_draws; ++draw) {
        r = next_random_id();
        if (!objects_.contains(base + r) && !ids_.find(base + r))
            return base + r;
    }
    for (u32 k = 1; k < ids_per_slot; ++k) {
        const u32 id = base + (r + k) % ids_per_slot;
        if (!objects_.contains(id) && !ids_.find(id))
            return id;
    }
    return invalid_game_object_id;
}

bool NetworkGame::slot_in_play(u32 slot) const {
    for (const auto& entry : objects_)
        if (entry.key / ids_per_slot == slot)
            return true;
    return ids_.slot_settling(slot);
}

u64 NetworkGame::slot_holder(u32 id) const {
    for (const NetworkPlayer& p : players_)
        if (p.slot == id / ids_per_slot)
            return p.peer;
    return 0;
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
    bury(id, ender, true, true);
}

void NetworkGame::bury(u32 id, u64 destroyer, bool confirmed, bool counted) {
    ids_.bury(id, destroyer, confirmed, counted);
}

void NetworkGame::order_end(u32 id, u64 ender) {
    end_object(id, ender);
    announce_end(id);
}

void NetworkGame::announce_end(u32 id) {
    EndRecord* r = ids_.find(id);
    if (!r)
        r = &ids_.bury(id, own_peer_id_, true, true);
    const u64 holder = slot_holder(id);
    bool awaited = false;
    for (const NetworkPlayer& p : players_) {
        if (p.peer == own_peer_id_ || p.peer == holder)
            continue;
        const u32 sequence = send_destroyed(p.peer, id);
        if (sequence != connection_send_failed) {
            end_announcements_.push_back(Announcement{id, sequence, p.peer});
            awaited = true;
        }
    }
    if (r->settling)
        return;
    if (!awaited) {
        // No other player is to take it (a lone server, or the holder is the
        // only other player): it settles at once, and the id of this peer's
        // slot is free within the frame.
        if (holder == own_peer_id_)
            ids_.release(id);
        else if (holder != 0)
            send_destroyed(holder, id);
        return;
    }
    r->settling = 1;
    settling_ends_.push_back(id);
}

void NetworkGame::settle_ends() {
    if (settling_ends_.empty())
        return;
    u32 kept = 0;
    for (const Announcement& a : end_announcements_) {
        if (!is_player(a.peer) || connection_->is_broken(a.peer) || connection_->is_acked(a.peer, a.sequence))
            continue;
        end_announcements_[kept++] = a;
    }
    end_announcements_.resize(kept);
    // The ids whose end every other player has taken go to their holders.
    Array<u32> settled(allocator_);
    kept = 0;
    for (u32 id : settling_ends_) {
        bool waiting = false;
        for (const Announcement& a : end_announcements_)
            waiting = waiting || a.id == id;
        if (waiting)
            settling_ends_[kept++] = id;
        else
            settled.push_back(id);
    }
    settling_ends_.resize(kept);
    for (u32 id : settled) {
        EndRecord* r = ids_.find(id);
        if (!r || !r->settling)
            continue;  // the slot's records were forgotten meanwhile
        r->settling = 0;
        const u64 holder = slot_holder(id);
        if (holder == own_peer_id_)
            ids_.release(id);
        else if (holder != 0)
            send_destroyed(holder, id);
    }
    settled.free();
}

void NetworkGame::release_id(u32 id) {
    ids_.release(id);
    send_destroyed(0, id);
}

void NetworkGame::receive_release(u64 sender, u32 id) {
    // A release ends nothing: clients take ends from the server alone.
    if (sender == server_ || sender != slot_holder(id))
        return;
    // What waits here about the id is of its next object (the server's end
    // forgot what was of the last): the server's hand-over of it may come
    // before the release, and so may that object, from the peer it was
    // handed to (its record keeps counting the releases meanwhile).
    if (EndRecord* r = ids_.find(id); r && r->confirmed && !r->settling)
        r->unreleased -= r->unreleased > 0 ? 1 : 0;
}

}  // namespace torven
