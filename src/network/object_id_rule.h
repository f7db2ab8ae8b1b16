#pragma once
// The one place that decides what a creation, an update, an end or a
// hand-over from a given sender does to an object id on this peer, and the
// records it decides by: one per ended id (object_ids.h states the rule they
// keep), and the server's ends still on their way to its players.
//
// The network game tells it what it knows of a message (who this peer and
// the sender are to the id, whether the id's object is here and whose, what
// is held of it) and does what the outcome says; judge reads the outcome off
// the table below. What an outcome does to the records the game asks by name
// (took_creation, ended, took_release, ...), so no other code changes them.
//
// Owned by the network game; main thread only.
//
//   ObjectIdRule ids(allocator);
//   const IdOutcome outcome = ids.decide(id, IdMessage::creation, IdPeer::client, IdSender::other,
//                                        false, false, ObjectIdRule::fact(IdFact::handed_to_sender));
//   if (outcome == IdOutcome::apply) { /* make it */ ids.took_creation(id, type_index); }

#include "foundation/containers/hash_map.h"
#include "foundation/core/array.h"
#include "foundation/core/types.h"
#include "network/object_ids.h"

namespace torven {

class Allocator;

// The message, by the number it travels as: 5, 7, 6 and 8.
enum class IdMessage : u8 { creation, update, end, hand_over };

// This peer, as the id sees it: the server of the game (whatever slot it
// holds), a client, or the client that holds the id's slot.
enum class IdPeer : u8 { server, client, holder };

// The sender, as the id sees it: this peer, the server, the holder of the
// id's slot, the server when it holds the slot, or another player.
enum class IdSender : u8 { self, server, holder, server_holder, other };

// What this peer holds of the id. An end concerns the id's record, which
// may stay beside the id's next object (from a peer the server handed it to
// before the holder's releases came): for an end the record is read first,
// for the other messages the object.
enum class IdState : u8 {
    sender_owns,  // its object, owned by the sender
    other_owns,   // its object, owned by another peer
    unknown,      // no object and no record: for the holder the id is free
    own_end,      // this client ended its object; the server has not ordered the end
    settling,     // the server's end has not reached every player yet (server only)
    ended,        // an end ordered here that the holder has not released yet
    released,     // every end ordered here released, or ends no holder releases (a leaver's)
};

// What else is known of the message; a row that names one needs it.
enum class IdFact : u8 {
    none,
    handed_to_sender,  // the server's hand-over of the id to the sender waits here
    handed_to_third,   // ... to a peer neither the sender nor this one
    sender_held,       // messages from the sender about the id wait here
    to_self,           // a hand-over to this peer
};

enum class IdOutcome : u8 {
    apply,            // a creation or update from the owner: taken
    wait,             // held for the hand-over that makes the sender the owner here
    drop,             // nothing happens: this peer's own, late, stale or void
    order_end,        // server: the owner's end is the order; it goes to every player
    end,              // the server's order: the object ends, and the record counts one more end
    end_and_release,  // the server's order reaching the holder: every other peer took it, the
                      // id is free, and the holder tells every other player (a release)
    take_release,     // the holder's release of one end taken here
    order_hand_over,  // server: the owner asks, the server orders it (to a player)
    hand_over,        // the server's order: applied
    wait_end_again,   // the server's order hands back an object this client ended: it
                      // waits for the object's creation, and the end is asked again
};

// Sets of the values above, for the table's columns.
constexpr u32 id_bit(IdMessage m) { return 1u << static_cast<u32>(m); }
constexpr u32 id_bit(IdPeer p) { return 1u << static_cast<u32>(p); }
constexpr u32 id_bit(IdSender s) { return 1u << static_cast<u32>(s); }
constexpr u32 id_bit(IdState s) { return 1u << static_cast<u32>(s); }

struct IdCase {
    u32 messages;
    u32 peers;    // this peer
    u32 senders;
    u32 states;
    IdFact fact;  // none: whatever is known
    IdOutcome outcome;
};

namespace id_rule {

constexpr u32 creation = id_bit(IdMessage::creation);
constexpr u32 update = id_bit(IdMessage::update);
constexpr u32 end = id_bit(IdMessage::end);
constexpr u32 hand_over = id_bit(IdMessage::hand_over);
constexpr u32 any_message = creation | update | end | hand_over;

constexpr u32 at_server = id_bit(IdPeer::server);
constexpr u32 at_client = id_bit(IdPeer::client);
constexpr u32 at_holder = id_bit(IdPeer::holder);
constexpr u32 at_clients = at_client | at_holder;
constexpr u32 anywhere = at_server | at_clients;

constexpr u32 self = id_bit(IdSender::self);
constexpr u32 server = id_bit(IdSender::server);
constexpr u32 holder = id_bit(IdSender::holder);
constexpr u32 server_holder = id_bit(IdSender::server_holder);
constexpr u32 other = id_bit(IdSender::other);
constexpr u32 the_server = server | server_holder;
constexpr u32 holders = holder | server_holder;
constexpr u32 anyone = self | the_server | holder | other;

constexpr u32 sender_owns = id_bit(IdState::sender_owns);
constexpr u32 other_owns = id_bit(IdState::other_owns);
constexpr u32 held_here = sender_owns | other_owns;
constexpr u32 unknown = id_bit(IdState::unknown);
constexpr u32 own_end = id_bit(IdState::own_end);
constexpr u32 unreleased = id_bit(IdState::settling) | id_bit(IdState::ended);
constexpr u32 ordered = unreleased | id_bit(IdState::released);  // an end in the server's order
constexpr u32 any_state = held_here | unknown | own_end | ordered;

using F = IdFact;
using O = IdOutcome;

// The rule, one case a row; the first row that matches decides.
constexpr IdCase cases[] = {
    // This peer's own messages come back to it only as echoes.
    {any_message, anywhere, self, any_state, F::none, O::drop},

    // Creations (5) and updates (7) come straight from the owner.
    {creation | update, anywhere, anyone, sender_owns, F::none, O::apply},
    // The server orders every hand-over: another's is from an ownership that ended there.
    {creation | update, at_server, anyone, other_owns, F::none, O::drop},
    // A client may not have taken the hand-over to the sender yet.
    {creation | update, at_clients, anyone, other_owns, F::none, O::wait},
    // What the holder sent of an id before the end the server ordered comes before
    // its release; the server's own creations follow its end on its one channel.
    {creation, anywhere, holder, unreleased, F::none, O::drop},
    {update, anywhere, holders, unreleased, F::none, O::drop},
    // An update after an end waits only behind the sender's creation that waits.
    {update, anywhere, anyone, ordered, F::sender_held, O::wait},
    {update, anywhere, anyone, ordered, F::none, O::drop},
    {update, anywhere, anyone, any_state, F::none, O::wait},
    // The holder's creation is new once every end taken here is released; not
    // after this client's own end, which the server may have handed on first.
    {creation, anywhere, holders, unknown | ordered, F::none, O::apply},
    // The server applies every hand-over first: another's creation of an object it
    // does not hold is from an ownership that ended.
    {creation, at_server, anyone, any_state, F::none, O::drop},
    {creation, at_clients, anyone, any_state, F::handed_to_sender, O::apply},
    // Handed to a third peer: the sender's creation is of a later ownership, whose
    // hand-over is on its way (a new owner's creations may overtake it), or of an
    // earlier one; the owner named sends its own. (Handed to this peer, the object
    // comes with its last owner's creation.)
    {creation, at_clients, anyone, any_state, F::handed_to_third, O::wait},
    // The holder knows every object of its slot: one it neither holds nor keeps a
    // record of is free, and a creation of it is stale.
    {creation, at_holder, anyone, unknown, F::none, O::drop},
    // Without a record this peer joined after the object was made and hears of it
    // from its owner; with one the creation waits for the server's hand-over.
    {creation, at_client, anyone, unknown, F::none, O::apply},
    {creation, at_clients, anyone, own_end | ordered, F::none, O::wait},

    // Ends (6): the server orders them; the holder's 6 is a release.
    {end, at_server, anyone, sender_owns, F::none, O::order_end},
    // A release answers one end of the id taken here, once it reached every player,
    // also when the id's next object is here already.
    {end, anywhere, holder, id_bit(IdState::ended), F::none, O::take_release},
    // The server may have handed the object on first: the client's end is void.
    {end, at_server, anyone, any_state, F::none, O::drop},
    {end, at_client, the_server, any_state, F::none, O::end},
    {end, at_holder, server, any_state, F::none, O::end_and_release},
    {end, at_clients, anyone, any_state, F::none, O::drop},

    // Hand-overs (8): the owner asks the server, which orders them.
    {hand_over, at_server, anyone, sender_owns, F::none, O::order_hand_over},
    {hand_over, at_server, anyone, any_state, F::none, O::drop},
    {hand_over, at_clients, the_server, held_here, F::none, O::hand_over},
    // Handed back after this client's end went out: the end is asked again.
    {hand_over, at_clients, the_server, own_end, F::to_self, O::wait_end_again},
    {hand_over, at_clients, the_server, any_state, F::none, O::wait},
    {hand_over, at_clients, anyone, any_state, F::none, O::drop},
};

}  // namespace id_rule

class ObjectIdRule {
public:
    explicit ObjectIdRule(Allocator& allocator);
    ObjectIdRule(const ObjectIdRule&) = delete;
    ObjectIdRule& operator=(const ObjectIdRule&) = delete;

    // The outcome the table gives; facts holds the IdFacts known (bit per fact).
    static IdOutcome judge(IdMessage message, IdPeer peer, IdSender sender, IdState state, u32 facts);
    static constexpr u32 fact(IdFact f) { return f == IdFact::none ? 0 : 1u << static_cast<u32>(f); }

    // What this peer holds of the id, as the message reads it: held when its
    // object is here, and then whether the sender owns it.
    IdState state_of(u32 id, IdMessage message, bool held, bool sender_owns) const;
    IdOutcome decide(u32 id, IdMessage message, IdPeer peer, IdSender sender, bool held, bool sender_owns,
                     u32 facts) const {
        return judge(message, peer, sender, state_of(id, message, held, sender_owns), facts);
    }

    // Whether the holder of the id's slot may draw it, as far as the records
    // go (it holds no object of it either).
    bool may_draw(u32 id) const { return !records_.find(id); }
    // Whether an end of the id is still recorded here.
    bool recorded(u32 id) const { return records_.find(id) != nullptr; }
    // Whether any id of the slot is still settling: no new player takes it.
    bool slot_settling(u32 slot) const { return records_.slot_settling(slot); }
    // A new holder of the slot draws its ids afresh.
    void forget_slot(u32 slot) { records_.forget_slot(slot); }
    u32 size() const { return records_.size(); }
    // The records and the ends on their way: a game's end.
    void clear();

    // A creation taken: it replaces the id's record, unless it is not the
    // holder's and ends the holder has not released are counted: then the
    // record stays beside the object and goes on counting the releases, so
    // that what the holder sent before them is still known as late.
    void took_creation(u32 id, u32 type_index, bool from_holder);
    // The server's order here (end, order_end): one more end for the holder to release.
    void ended(u32 id, u64 ender) { records_.bury(id, ender, true, true); }
    // The holder's end_and_release: no record, the id is free again.
    void released(u32 id) { records_.release(id); }
    // This peer ends its object: a client's end waits for the server's order.
    void ended_here(u32 id, u64 own, bool server) { records_.bury(id, own, server, server); }
    // An object that ends with a leaving player on this peer, by the list.
    void ended_with_leaver(u32 id, u64 leaver) { records_.bury(id, leaver, true, false); }
    // take_release.
    void took_release(u32 id);

    // Server: the end of the id goes to every player but its holder; each
    // one sent is awaited here. Records the end if nothing did yet.
    void announcing(u32 id, u64 own);
    void await_end(u32 id, u64 peer, u32 sequence) { awaited_.push_back(AwaitedEnd{id, sequence, peer}); }
    // Server: a player added while ends settle takes each of them before
    // the id's holder hears of it (the holder's release goes to every player
    // it lists by then, and must answer an end there); send(id, sequence)
    // sends one, false when it could not.
    template <class Send>
    void end_to_joiner(u64 peer, const Send& send);
    // After the sends: the peer the end goes to now (the holder, when no
    // other player is to take it), or 0; an id of this peer's slot is free
    // at once then, else it settles.
    u64 announced(u32 id, bool awaited, u64 holder, u64 own);
    // Server, once an update: forgets the awaited ends taken(peer, sequence)
    // says were taken (acknowledged, or the player left or broke its link).
    // An id whose end every player took is free when this peer holds its
    // slot (holder_of(id)); else it is appended to settled: its end goes to
    // the holder now.
    template <class Taken, class HolderOf>
    void settle(const Taken& taken, const HolderOf& holder_of, u64 own, Array<u32>& settled);

    // The type the id was last known by, or -1.
    int type_of(u32 id) const { return records_.type_of(id); }
    void set_type(u32 id, u32 type_index) { records_.set_type(id, type_index); }

private:
    struct AwaitedEnd {
        u32 id;
        u32 sequence;
        u64 peer;
    };
    // Settles the id now: true when its holder is to be told.
    bool settled(u32 id, u64 holder, u64 own);

    ObjectIdRecords records_;
    // The server's ends not yet acknowledged by every player, and the ids
    // that wait for them.
    Array<AwaitedEnd> awaited_;
    Array<u32> settling_;
};

template <class Send>
void ObjectIdRule::end_to_joiner(u64 peer, const Send& send) {
    for (u32 id : settling_)
        if (u32 sequence = 0; send(id, sequence))
            await_end(id, peer, sequence);
}

template <class Taken, class HolderOf>
void ObjectIdRule::settle(const Taken& taken, const HolderOf& holder_of, u64 own, Array<u32>& settled_ids) {
    if (settling_.empty())
        return;
    u32 kept = 0;
    for (const AwaitedEnd& a : awaited_) {
        if (taken(a.peer, a.sequence))
            continue;
        awaited_[kept++] = a;
    }
    awaited_.resize(kept);
    Array<u32> done(awaited_.allocator());
    kept = 0;
    for (u32 id : settling_) {
        bool waiting = false;
        for (const AwaitedEnd& a : awaited_)
            waiting = waiting || a.id == id;
        if (waiting)
            settling_[kept++] = id;
        else
            done.push_back(id);
    }
    settling_.resize(kept);
    for (u32 id : done) {
        const u64 holder = holder_of(id);
        if (settled(id, holder, own))
            settled_ids.push_back(id);
    }
    done.free();
}

}  // namespace torven
