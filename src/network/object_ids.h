#pragma once
// What a peer remembers of object ids that ended: one record per id, and the
// type each id was last known by. The rule for ids lives here.
//
// An id is slot * 1024 + r; only the holder of the slot draws ids of it, and
// it draws only an id it holds no object of and no record of. Object ids
// travel in 16 bits, without a generation, so an id may name a new object
// only once no peer can take a message about its old one for the new one:
//
// - The server orders every end. It sends the end to every player but the
//   id's slot holder first (a player added while it settles included), and
//   to the slot holder only once each of them has acknowledged it (or left,
//   or broken its link). Until then its record of the id is "settling"; for
//   an id of its own slot the id is free again when it settles.
// - Every peer but the slot holder keeps a confirmed record of an ended id:
//   a creation of the holder's that comes after the end was sent before it
//   and is dropped. Another peer's waits for the server's hand-over to it,
//   as below: it may have been sent before the end too, or be of the id's
//   next object, handed on before the holder's release or creation of it
//   came (the owners' channels are not ordered with the server's).
// - The slot holder takes the server's end as the sign that every other peer
//   has taken it. It keeps no record then: it sends the end (message 6) to
//   every other player as a release, and the id is free for it again (a
//   creation of it from another peer is then stale, and dropped). Each
//   peer's channel from the holder delivers in order, so every creation the
//   holder sent of the old object arrives before the release, and its next
//   creation with that id after it. A release (6 from the holder of the id's
//   slot that is not the server) answers the oldest end of the id not yet
//   released: the server's end of the next object with the id may arrive
//   before the release of the last (or even before that object's creation),
//   so a record counts the ends it took and the releases, and the holder's
//   creation is new only when every end taken is released. The id's next
//   object may even be here, from the peer the server handed it to, before
//   those releases come: the record stays beside it and goes on counting. Then the
//   holder's next creation replaces the record; until then another peer's
//   creation of the id waits for the server's hand-over to that peer: it
//   may come from an ownership that ended (channels of different peers keep
//   no order).
// - A peer that holds no record of an id takes a creation of it from
//   whoever sends it: it joined after the object was made, and hears of it
//   from its owner.
// - The server's own creations follow its end on its one ordered channel:
//   its creation of an id of its slot is taken whatever the record says.
// - A client's own end takes one record (not confirmed) until the server's
//   order comes back; the id stays in play meanwhile, and the server may
//   have handed the object on first (then the end is void).
// - A leaving player's objects end on every peer as the player list says;
//   the server orders the end of each whose id belongs to another player's
//   slot as above, so that its holder learns when every peer has taken it.
// - A slot goes to a new player only when no object of the slot is left on
//   the server and none of its ids is settling; every peer then forgets the
//   slot's records (what the old holder sent is dropped as from a departed
//   player).
//
// A record is one per id whatever happened to it how often, so records stay
// below 65,536 whoever ends what and how long the game runs.
//
// Owned by the network game's id rule (object_id_rule.h); main thread only.
//
//   ObjectIdRecords records(allocator);
//   records.bury(id, ender, true, true);   // the server's end, here
//   if (!records.find(id)) /* the slot's holder may draw id */;

#include "foundation/containers/hash_map.h"
#include "foundation/core/array.h"
#include "foundation/core/types.h"

namespace torven {

class Allocator;

constexpr u32 ids_per_slot = 1024;
// Object ids travel in 16 bits.
constexpr u32 max_object_id = 0xFFFF;
constexpr u32 object_id_count = max_object_id + 1;

struct EndRecord {
    u64 destroyer;
    u8 confirmed;  // ended by the server's order
    // Server only: the end has not reached every player yet.
    u8 settling;
    // Ends of the id the server ordered here that the slot's holder has not
    // released yet. At 0 the holder's next creation is a new object, and
    // another peer's creation waits for the server's hand-over to it (it
    // may be from an ownership that ended).
    u16 unreleased;
};

class ObjectIdRecords {
public:
    static constexpr u8 unknown_type = 0xFF;

    explicit ObjectIdRecords(Allocator& allocator);
    ~ObjectIdRecords();
    ObjectIdRecords(const ObjectIdRecords&) = delete;
    ObjectIdRecords& operator=(const ObjectIdRecords&) = delete;

    const EndRecord* find(u32 id) const { return records_.lookup(id); }
    EndRecord* find(u32 id) { return records_.lookup(id); }
    // The id's one record, made or updated; counted: one more end for its
    // holder to release.
    EndRecord& bury(u32 id, u64 destroyer, bool confirmed, bool counted);
    void release(u32 id) { records_.remove(id); }
    // A new holder of the slot draws its ids afresh.
    void forget_slot(u32 slot);
    // Whether any id of the slot is still settling.
    bool slot_settling(u32 slot) const;
    u32 size() const { return records_.size(); }
    void clear();

    // The type the id was last known by, or -1: what reads past an update
    // that comes after its object ended.
    int type_of(u32 id) const;
    void set_type(u32 id, u32 type_index);

private:
    HashMap<u32, EndRecord> records_;
    Array<u8> types_;  // object_id_count entries, unknown_type when none
};

}  // namespace torven
