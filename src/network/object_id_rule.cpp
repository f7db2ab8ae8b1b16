#include "network/object_id_rule.h"

namespace torven {

ObjectIdRule::ObjectIdRule(Allocator& allocator) : records_(allocator), awaited_(allocator), settling_(allocator) {}

IdOutcome ObjectIdRule::judge(IdMessage message, IdPeer peer, IdSender sender, IdState state, u32 facts) {
    for (const IdCase& c : id_rule::cases)
        if ((c.messages & id_bit(message)) && (c.peers & id_bit(peer)) && (c.senders & id_bit(sender)) &&
            (c.states & id_bit(state)) && (c.fact == IdFact::none || (facts & fact(c.fact))))
            return c.outcome;
    return IdOutcome::drop;
}

IdState ObjectIdRule::state_of(u32 id, IdMessage message, bool held, bool sender_owns) const {
    const EndRecord* r = records_.find(id);
    if (held && (message != IdMessage::end || !r))
        return sender_owns ? IdState::sender_owns : IdState::other_owns;
    if (!r)
        return IdState::unknown;
    if (!r->confirmed)
        return IdState::own_end;
    if (r->unreleased == 0)
        return IdState::released;
    return r->settling ? IdState::settling : IdState::ended;
}

void ObjectIdRule::clear() {
    records_.clear();
    awaited_.resize(0);
    settling_.resize(0);
}

void ObjectIdRule::took_creation(u32 id, u32 type_index, bool from_holder) {
    if (const EndRecord* r = records_.find(id); !(r && r->confirmed && r->unreleased > 0 && !from_holder))
        records_.release(id);
    records_.set_type(id, type_index);
}

void ObjectIdRule::took_release(u32 id) {
    // What waits here about the id is of its next object (the server's end
    // forgot what was of the last): the server's hand-over of it may come
    // before the release.
    if (EndRecord* r = records_.find(id); r && r->confirmed && !r->settling)
        r->unreleased -= r->unreleased > 0 ? 1 : 0;
}

void ObjectIdRule::announcing(u32 id, u64 own) {
    if (!records_.find(id))
        records_.bury(id, own, true, true);
}

u64 ObjectIdRule::announced(u32 id, bool awaited, u64 holder, u64 own) {
    EndRecord* r = records_.find(id);
    if (!r || r->settling)
        return 0;
    if (!awaited) {
        // No other player is to take it (a lone server, or the holder is the
        // only other player): it settles at once, and the id of this peer's
        // slot is free within the frame.
        if (holder == own)
            records_.release(id);
        return holder == own ? 0 : holder;
    }
    r->settling = 1;
    settling_.push_back(id);
    return 0;
}

bool ObjectIdRule::settled(u32 id, u64 holder, u64 own) {
    EndRecord* r = records_.find(id);
    if (!r || !r->settling)
        return false;  // the slot's records were forgotten meanwhile
    r->settling = 0;
    if (holder == own) {
        records_.release(id);
        return false;
    }
    return holder != 0;
}

}  // namespace torven
