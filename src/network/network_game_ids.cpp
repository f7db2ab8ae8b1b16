// The network game's object ids: drawing them, which slot a new player may
// take, what the id rule (ObjectIdRule) is told of a message, and the end
// and release messages (6) that carry its outcomes. Nothing here calls into
// the objects' code (network_game_objects.cpp), which calls here.
#include "network/bit_stream.h"
#include "network/connection.h"
#include "network/network_game.h"

namespace torven {

namespace {

u32 object_id_state = 0;

// Object ids travel in 16 bits (max_object_id).
constexpr u32 object_id_bits = 16;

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
        if (!objects_.contains(base + r) && ids_.may_draw(base + r))
            return base + r;
    }
    for (u32 k = 1; k < ids_per_slot; ++k) {
        const u32 id = base + (r + k) % ids_per_slot;
        if (!objects_.contains(id) && ids_.may_draw(id))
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

IdPeer NetworkGame::id_peer(u32 id) const {
    if (server_ == own_peer_id_)
        return IdPeer::server;
    return slot_holder(id) == own_peer_id_ ? IdPeer::holder : IdPeer::client;
}

IdSender NetworkGame::id_sender(u32 id, u64 sender) const {
    if (sender == own_peer_id_)
        return IdSender::self;
    const bool holder = sender == slot_holder(id);
    if (sender == server_)
        return holder ? IdSender::server_holder : IdSender::server;
    return holder ? IdSender::holder : IdSender::other;
}

IdOutcome NetworkGame::decide(u32 id, IdMessage message, u64 sender, u32 facts) const {
    const GameObject* o = objects_.lookup(id);
    return ids_.decide(id, message, id_peer(id), id_sender(id, sender), o != nullptr, o && o->owner == sender,
                       facts);
}

u32 NetworkGame::send_destroyed(u64 to, u32 id) {
    BitWriter w(message_, sizeof message_);
    w.write_bits(message_object_destroyed, 8);
    w.write_bits(id, object_id_bits);
    w.flush();
    if (to)
        return connection_->send(to, true, message_, w.size());
    send_to_others(true, message_, w.size());
    return 0;
}

void NetworkGame::announce_end(u32 id) {
    ids_.announcing(id, own_peer_id_);
    const u64 holder = slot_holder(id);
    bool awaited = false;
    for (const NetworkPlayer& p : players_) {
        if (p.peer == own_peer_id_ || p.peer == holder)
            continue;
        const u32 sequence = send_destroyed(p.peer, id);
        if (sequence != connection_send_failed) {
            ids_.await_end(id, p.peer, sequence);
            awaited = true;
        }
    }
    if (const u64 to = ids_.announced(id, awaited, holder, own_peer_id_))
        send_destroyed(to, id);
}

void NetworkGame::settle_ends() {
    // The ids whose end every other player has taken go to their holders.
    Array<u32> settled(allocator_);
    ids_.settle(
        [this](u64 peer, u32 sequence) {
            return !is_player(peer) || connection_->is_broken(peer) || connection_->is_acked(peer, sequence);
        },
        [this](u32 id) { return slot_holder(id); }, own_peer_id_, settled);
    for (u32 id : settled)
        send_destroyed(slot_holder(id), id);
    settled.free();
}

void NetworkGame::release_id(u32 id) {
    ids_.released(id);
    send_destroyed(0, id);
}

}  // namespace torven
