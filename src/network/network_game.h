#pragma once
// The replicated network game over the reliable connection: players with one
// server, typed game objects whose owners change field values that every
// other player receives quantised and bit-packed, remote procedure calls, the
// broken-link reports, and the synchronisers that pair objects with units.
//
// Messages (the first byte of each; a payload is a run of them): 0 remote
// procedure call, 1 player list, 2 removed, 3 server shut down, 4 wants to
// leave, 5 object created, 6 destroyed, 7 field update, 8 migrated, 9 broken
// link report; 250 to 255 belong to the connection. What a peer may say is
// checked against who it is: 1 only from the server (the first list from
// whoever it names as its first player); 2 and 3 from the server end this
// peer's game, and from any other peer touch only what concerns that peer (a
// 3 says its game with this peer ended: it answers that peer's departure,
// and drops what is held from it; a 2, which only a server sends, drops what
// is held from a peer that plays no game with this one); 5 from the object's
// owner, 6 and 8 in the server's order (a 6 from the holder of the id's slot
// releases the id; ObjectIdRule decides what each does to an id, and
// object_ids.h says when an id may name a new object).
//
// The game measures its own time step on its clock; dt given to the network
// update is not used. Owned by the network manager; main thread only.
//
//   NetworkGame* game = NetworkGame::create(connection, config, own_peer_id);
//   game->make_server(); game->add_client(peer);
//   game->update(rpc, object_events);                 // once per frame
//   NetworkGame::destroy(game);

#include <cstddef>

#include "foundation/containers/hash_map.h"
#include "foundation/core/array.h"
#include "foundation/memory/trace_allocator.h"
#include "network/callback.h"
#include "network/network_game_config.h"
#include "network/network_game_interface.h"
#include "network/object_id_rule.h"

namespace torven {

class BitReader;
class BitWriter;
class IConnection;
class ISynchronizer;
class UnitSynchronizer;
class World;

// Owned objects per peer: the size of the owned list and of every player's
// replication table.
constexpr u32 max_owned_objects = 1024;
constexpr u32 network_message_size = 1200;
constexpr u32 max_broken_link_reports = 64;
// What create_game_object returns when no id can be drawn.
constexpr u32 invalid_game_object_id = 0xFFFFFFFFu;
// Bytes of creations and hand-over messages the game lets await a player's
// acknowledgement at once. A channel breaks when more than 8,192 bytes of
// reliable data await it; the rest is left to the scripts' RPCs and the
// player lists. Creations and hand-overs beyond it wait for acknowledgements:
// about this many bytes go out each round trip.
constexpr u32 paced_reliable_bytes = 4096;

enum NetworkMessage : u8 {
    message_rpc = 0,
    message_player_list = 1,
    message_removed = 2,
    message_server_shut_down = 3,
    message_wants_to_leave = 4,
    message_object_created = 5,
    message_object_destroyed = 6,
    message_field_update = 7,
    message_object_migrated = 8,
    message_broken_link = 9,
};

enum GameObjectEvent : u32 {
    object_created = 0,
    object_destroyed = 1,
    object_migrated_to_me = 2,
    object_migrated_away = 3,
};

// A field update sent to a player and not yet settled: its packet, the
// change count it brought the player to, and the fields it was the first to
// carry (those of its own new changes and of lost updates sent again).
struct UpdateInFlight {
    u32 sequence;
    u32 changes;
    u32 fields;
};

// One owned object as one player sees it.
//
// Every update carries the fields of every change the player has not
// confirmed, so an acknowledged update confirms every change up to its count
// even when an earlier update was lost or arrived late and was dropped as
// stale. The fields of an update found lost are owed to the next one.
struct ReplicationEntry {
    static constexpr u32 max_in_flight = 4;

    // 0 unknown to the player (its creation goes out from the replication
    // pass, one an update), 1 creation sent, 2 created there, 3 made (or
    // taken over by a hand-over) while the player's channel had no room: its
    // creation goes out as soon as there is (see paced_reliable_bytes).
    u32 state;
    u32 creation_sequence;
    u32 acked_changes;
    u32 sent_changes;
    u32 update_sequence;  // the last update's packet
    u32 owed_fields;
    u32 in_flight_count;
    UpdateInFlight in_flight[max_in_flight];  // oldest first
};

struct NetworkPlayer {
    u64 peer;
    u32 slot;
    u8 wants_to_leave;
    f32 report_time;
    ReplicationEntry* table;  // max_owned_objects entries; null for this peer
};
static_assert(offsetof(NetworkPlayer, slot) == 8 && offsetof(NetworkPlayer, wants_to_leave) == 12 &&
              offsetof(NetworkPlayer, report_time) == 16 && offsetof(NetworkPlayer, table) == 24 &&
              sizeof(NetworkPlayer) == 32);

// Receivers' targets of an object's interpolated fields.
struct GameObjectInterpolator {
    struct Sample {
        f32 target_time;
        u8 target[16];
    };
    const GameObjectType* type;
    Allocator* allocator;
    Sample samples[max_object_fields];
    u8 interpolated[max_object_fields];
};
static_assert(offsetof(GameObjectInterpolator, samples) == 16 && sizeof(GameObjectInterpolator::Sample) == 20 &&
              offsetof(GameObjectInterpolator, interpolated) == 216 && sizeof(GameObjectInterpolator) == 232);

struct GameObject {
    u64 owner;
    u32 type_index;
    u32 value_size;
    u8* values;
    u32 change_counter;
    u8 changed_fields[8];  // the field of change k at k mod 8
    u32 last_update_sequence;
    GameObjectInterpolator* interpolator;
    u8 in_changed_list;
    // Whether last_update_sequence holds one of the current owner's packets.
    // Each owner numbers its packets apart, so a new owner starts unknown.
    u8 owner_sequence_known;
    // Made here and never sent to any peer nor handed on: no peer knows its
    // id, and its end frees the id at once.
    u8 unheard;
};
static_assert(offsetof(GameObject, values) == 16 && offsetof(GameObject, change_counter) == 24 &&
              offsetof(GameObject, changed_fields) == 28 && offsetof(GameObject, last_update_sequence) == 36 &&
              offsetof(GameObject, interpolator) == 40 && offsetof(GameObject, in_changed_list) == 48 &&
              offsetof(GameObject, owner_sequence_known) == 49 && offsetof(GameObject, unheard) == 50 &&
              sizeof(GameObject) == 56);

struct BrokenLinkReport {
    u64 reporter;
    u64 reported;
    f32 time;
};
static_assert(sizeof(ReplicationEntry) == 76 && sizeof(BrokenLinkReport) == 24);

// The game's time source: seconds since the reading in last_counter, which
// it replaces with now. The default reads the performance counter.
struct NetworkGameClock {
    double (*seconds_since)(void* context, u64& last_counter) = nullptr;
    void* context = nullptr;
};

// The program-wide object id generator (one state shared by every game).
void reset_game_object_id_generator(u32 state = 0);

class NetworkGame final : public INetworkGame {
public:
    // Null when config is null or fails validate_network_game_config.
    static NetworkGame* create(IConnection* connection, const NetworkGameConfig* config, u64 own_peer_id,
                               const NetworkGameClock& clock = {});
    // The manager's factory form: config is the loaded resource.
    static INetworkGame* create_from_resource(IConnection* connection, const void* config, u64 own_peer_id);
    static void destroy(INetworkGame* game);

    NetworkGame(IConnection* connection, const NetworkGameConfig* config, u64 own_peer_id,
                const NetworkGameClock& clock);
    ~NetworkGame() override;
    NetworkGame(const NetworkGame&) = delete;
    NetworkGame& operator=(const NetworkGame&) = delete;

    const NetworkGameConfig* config() const override { return config_; }
    void make_server() override;
    // Sends {3} to every other player, then resets.
    void shutdown_server() override;
    // Gives peer the lowest slot no player holds and sends the player list.
    void add_client(u64 peer) override;
    void remove_client(u64 peer) override;
    void leave() override;
    u64 own_peer_id() const override { return own_peer_id_; }
    u32 num_players() const override { return players_.size(); }
    u64 player(u32 index) const override { return index < players_.size() ? players_[index].peer : 0; }
    bool is_player(u64 peer) const override { return find_player(peer) >= 0; }
    bool in_game() const override { return server_ != 0 && is_player(own_peer_id_); }
    u32 broken_connections(u64* out, u32 max) override;
    u32 wants_to_leave(u64* out, u32 max) const override;

    // invalid_game_object_id when type_index is unknown, this peer has no
    // slot (or one whose ids do not fit 16 bits), owns 1024 objects already,
    // or every id of its slot is taken (the last two say so in a line, at
    // most one a second each).
    u32 create_game_object(u32 type_index, const u8* values) override;
    u8* game_object_values(u32 id, u32* type_index) override;
    void set_game_object_field(u32 id, u32 field_index, const void* value) override;
    void destroy_game_object(u32 id) override;
    void migrate_game_object(u32 id, u64 new_owner, const Callback& object_events) override;
    void objects_owned_by(u64 peer, Array<u32>& out) const override;
    // Refused (nothing sent) above max_rpc_payload bytes.
    void send_rpc(u64 peer, const u8* payload, u32 length) override;
    // The callbacks of update and migrate_game_object, and the spawn events
    // of the units the synchronisers spawn meanwhile, may change the game
    // (players, objects, a reset) but neither destroy it nor update it
    // again: the call goes on reading it (NetworkManager::busy).
    void update(const Callback& rpc, const Callback& object_events) override;
    UnitSynchronizer* unit_synchronizer() const override { return unit_synchronizer_; }
    void release_world(const World* world) override;

    // For inspection: the object of id, or null.
    const GameObject* game_object(u32 id) const { return objects_.lookup(id); }
    u32 object_count() const { return objects_.size(); }
    const Array<u32>& owned_objects() const { return owned_; }
    const NetworkPlayer* find_player_record(u64 peer) const;
    u64 server() const { return server_; }
    f32 network_clock() const { return clock_seconds_; }
    u32 num_reports() const { return report_count_; }
    // Messages kept from senders that do not own their object here (yet).
    u32 early_message_count() const { return early_count_; }
    // Hand-overs queued, and announcements not yet acknowledged by every player.
    u32 waiting_hand_overs() const { return pending_hand_overs_.size() + unsettled_.size(); }
    u32 early_record_count() const { return early_count_; }
    const BrokenLinkReport& report(u32 i) const { return reports_[i]; }
    // The most blamed peer, or 0.
    u64 most_blamed_peer() const;
    // Parses one delivered payload (the connection's deliver callback).
    void dispatch(u64 peer, u32 sequence, const u8* data, u32 length, f32 delay);
    TraceAllocator& object_allocator() { return object_allocator_; }

    static constexpr u32 max_rpc_payload = network_message_size - 7;

private:
    u32 offset_of(u32 type_index, u32 field) const { return field_offsets_[type_index][field]; }
    int find_player(u64 peer) const;
    int own_slot() const;
    ReplicationEntry* new_table();
    void free_object(GameObject& object);
    // Appends the objects the server handed to peer whose creation has not
    // come here (none on the server, which holds every object it hands on).
    void handed_before_creation(u64 peer, Array<u32>& ids) const;
    void remove_objects_of(u64 peer);
    // Ends an object that its owner destroyed or that leaves with a player or
    // a reset: this peer's own is forgotten by the synchronisers, another's is
    // destroyed (events 1, as from its owner); then it is freed. One whose
    // event is being raised is left to that call: a handler that resets the
    // game would otherwise raise it again, and again. What its owner sent of
    // the id ends with it, unless keep_owners: a player's {3} came, and what
    // is held from it since is of its next game, which may use the id again.
    void drop_object(u32 id, bool keep_owners = false);
    // Forgets players, server and reports and frees every object; with
    // end_objects each goes through drop_object first. A reset asked for by a
    // handler of the events of a running one does nothing more: the running
    // one ends everything. The departures stay: what a departed peer sent
    // in its old game may still come after this peer's game ends; so do the
    // {3}s that answer ends still to come (fellows_ended_).
    void reset(bool end_objects);
    void send_player_list();
    void send_to_others(bool reliable, const u8* data, u32 length);
    u32 draw_object_id();
    u32 send_creation(u64 peer, u32 id, const GameObject& object);
    void write_field(BitWriter& w, const FieldDescriptor& d, const u8* value);
    bool read_field(BitReader& r, const FieldDescriptor& d, u8* value);
    // Whether the field's encoding carries the value as it is; when not, the
    // texts of the value, of the range carried and of what a copy receives
    // (96 bytes each).
    static bool field_value_carried(const FieldDescriptor& d, const u8* value, char* given, char* range,
                                    char* received);
    // One line, at most one a second, about a value of this peer's object
    // that its copies cannot receive as it is.
    void check_field_value(u32 id, const GameObject& object, u32 field);
    // A field's value from the owner: the interpolated ones become its sample.
    void store_field(u32 id, GameObject& object, u32 field, const u8* value, f32 target_time);
    void replicate();
    void settle_updates(u64 peer, ReplicationEntry& e);
    void send_update(u64 peer, u32 id, const GameObject& object, ReplicationEntry& e);
    void apply_changes(f32 dt);
    bool step_interpolator(GameObject& object, f32 dt);
    GameObjectInterpolator* new_interpolator(const GameObject& object);
    void report_broken_links();
    // Every synchroniser's on_game_object_event, then the object-event
    // callback; outside update and migrate_game_object (which hand one over
    // for their own duration) the callback hears it at the next update.
    void raise_event(u32 id, u32 event, u64 peer);
    // Takes the object off the owned list; its creations still in flight
    // keep their room in the players' channels (owed_in_flight_).
    void remove_owned(u32 id);
    // Whether peer owns max_owned_objects objects here.
    bool owns_at_most(u64 peer) const;
    // Hands the object to new_owner in the server's order: the server does so
    // for its own hand-overs and for the clients' it accepts, a client for
    // each the server announces. Raises the events; the new owner owes every
    // player its creation with the current values.
    void hand_over(u32 id, u64 new_owner);
    // Returns the connection's sequence for it.
    u32 send_migrated(u64 to, u32 id, u64 new_owner);
    // The creations of an object that leaves this peer (its end here, or
    // its hand-over) still owed to players: to each player this peer has not
    // sent it yet, or only to only. They go out paced (send_owed_creations);
    // returns how many are owed.
    u32 owe_creations(u32 id, u64 only = 0);
    // Whether every player has been sent the object at owned position at.
    bool sent_to_every_player(u32 at) const;
    // Sends the owed creations while each player's channel has room, in the
    // order they were owed, and then the ends that waited for them.
    void send_owed_creations();
    // What an owed creation carries: the ended object kept here, or the
    // object handed on; null when neither is left.
    const GameObject* owed_object(u32 id) const;

    // The server orders every hand-over and every destruction: a client asks
    // it, and every peer applies them as the server announces them, on its
    // one ordered channel. The server announces a hand-over of an object
    // only once every player has acknowledged its last one, so no peer is
    // more than one hand-over of an object behind its new owner. Creations
    // and field updates come straight from the owner, so they may reach a
    // peer just before the hand-over that makes their sender the owner
    // there, or after later ones. One rule (ObjectIdRule's table) decides
    // what such a message does: it applies when its sender owns the object
    // here, waits in a record while it does not (the hand-over to it may be
    // on its way), and is dropped when it cannot be of use (this peer's own,
    // a client's at the server, which is the order, or a late creation of an
    // object the server's order ended from the holder of its id's slot).
    // The rule's outcome for a message of the id from sender: this game
    // tells it who this peer and the sender are to the id, whether the
    // object is here and whose, and what is held of it.
    IdOutcome decide(u32 id, IdMessage message, u64 sender, u32 facts = 0) const;
    // A creation's or an update's facts: what is held of the id.
    u32 held_facts(u32 id, u64 sender) const;
    IdPeer id_peer(u32 id) const;
    IdSender id_sender(u32 id, u64 sender) const;

    // What one sender said about one object while it did not own it here, in
    // its sending order: the newest values of each field. The server's
    // records hold its hand-overs of an object whose creation has not
    // arrived yet (hand_to, the latest).
    struct EarlyMessages {
        u32 id;
        u32 sequence;  // of the newest values taken
        u64 sender;
        u64 hand_to;
        u32 mask;  // the fields held in values
        u8 type_known;
        u8 type_index;
        // The values began with the sender's creation. Updates are held too
        // (a departed peer's unreliable updates may come after its {3}), but
        // only a creation makes an object, however many fields updates fill.
        u8 created;
        u8 values[max_object_fields * 16];  // field f at 16 f
    };
    // A held creation that holds every field of its type: it may make the
    // object.
    bool holds_creation(const EarlyMessages& e) const;
    // Records kept at once; beyond it the oldest is dropped with a line.
    static constexpr u32 max_early_messages = 4096;
    EarlyMessages* early_messages(u32 id, u64 sender, bool make);
    const EarlyMessages* find_early(u32 id, u64 sender) const;

    // The store keeps each record in a slot that sits on three lists, each
    // oldest first: every record (the oldest is dropped first, and held
    // creations are judged in the order they came), its object's and its
    // sender's. A message is judged, and an object's or a sender's records
    // end, by walking their own short list rather than all 4,096.
    static constexpr u32 no_early = 0xFFFFFFFFu;
    struct EarlyList {
        u32 oldest = no_early;
        u32 newest = no_early;
    };
    struct EarlyLinks {
        u32 older;  // a free slot: the next free one
        u32 newer;
        u32 id_older;
        u32 id_newer;
        u32 sender_older;
        u32 sender_newer;
    };
    // The slot of the sender's record of id, or no_early.
    u32 early_slot(u32 id, u64 sender) const;
    // Stores a copy of e as the newest record; the store has room for it.
    EarlyMessages* push_early(const EarlyMessages& e);
    void unlink_early(u32 slot);
    void clear_early();
    // Of the object id from sender; invalid_game_object_id is every object,
    // sender 0 every sender but except.
    void forget_early_messages(u32 id, u64 sender, u64 except = 0);
    // Takes a creation's or an update's values into the sender's record.
    void keep_early_values(u32 id, u64 sender, u32 sequence, u32 type_index, u32 mask, const u8* values,
                           bool creation);
    // Applies what the object's owner sent before it owned it here, or the
    // server's hand-over of an object just created here.
    void apply_early_messages(u32 id);
    // The type an update from sender is read by, or -1: the one the sender
    // gave the id. That is the object's when the sender owns it here as a
    // fellow player; else what is held from the sender (its creation), which
    // may be of a later game, or of the next object with the id, than the
    // object here of that id; else the type the id was last known by.
    int known_type(u32 id, u64 sender) const;
    // Ends the object as the server's order says (the destroyed events, also
    // for this peer's own object) and keeps the id's record (the rule's end).
    void end_object(u32 id, u64 ender);
    // A client's own end takes effect when the server orders it; the server
    // may hand the object on first (the end is void then, and the new owner
    // keeps it). The new owner must hold it, and has it from no one but this
    // client: so the end sends the creation to every player this client has
    // not sent it yet, and keeps it until the server's order comes (or a
    // copy from another owner) for a player that joins meanwhile (or joins
    // again, having dropped its copy), sent when the server's first
    // hand-over of the object names it.
    void keep_ended(u32 id, GameObject& object);
    void forget_ended(u32 id);
    // Server: ends the object here and sends the end to every player but
    // the id's slot holder; settle_ends sends it to the holder later.
    void order_end(u32 id, u64 ender);
    void announce_end(u32 id);
    void settle_ends();
    // The holder of the id's slot: the end reached every peer, the id is
    // free again, and every other player is told so.
    void release_id(u32 id);
    // Whether an id of the slot is still on this peer (the server: in play).
    bool slot_in_play(u32 slot) const;

    // The server's hand-overs not yet acknowledged by every player, and the
    // hand-overs waiting for them, in the order they were asked for.
    struct Announcement {
        u32 id;
        u32 sequence;
        u64 peer;
    };
    struct PendingHandOver {
        u32 id;
        u64 requester;
        u64 new_owner;
        // The object's owner gives back what the server handed it (see
        // unconfirmed_hand_overs_).
        bool hand_back = false;
    };
    static constexpr u32 max_pending_hand_overs = 4096;
    // Forgets the announcements every player has acknowledged (or left, or
    // broke its link for); once an update.
    void prune_unsettled();
    // The server's hand-over: applied at once when nothing waits in the
    // queue and it is ready (below), otherwise queued. A full queue refuses it.
    void order_hand_over(u32 id, u64 requester, u64 new_owner, bool hand_back = false);
    // A client handed an object beyond the 1,024 it may own gives it back to
    // the server. When the server owns 1,024 too, the object goes back to
    // its owner before that hand-over, when that player is still in the
    // game and has room here; otherwise it ends, with a line. Left with the
    // client, which keeps no place for it, it would be sent by nobody.
    void place_handed_back(u32 id, u64 giver);
    // A hand-over may go out when the object's last one has settled, every
    // player has been sent the object (when it is the server's own) and every
    // player's channel has room for the announcement. The queue is walked
    // once an update in order; a hand-over waits behind an earlier one of
    // the same object.
    bool hand_over_ready(u32 id, const GameObject& object);
    void start_pending_hand_overs();
    // A client's own requests wait here, in the same queue, for room in its
    // channel to the server.
    void send_pending_requests();
    void announce_hand_over(u32 id, u64 new_owner);

    // Lines about refused hand-overs: at most one a second, naming how many
    // went unreported since the last.
    struct RefusalLine {
        f32 last = -1e9f;
        u32 unreported = 0;
    };
    // True when a line may go out now, with the refusals it did not report
    // since the last in unreported; otherwise counts this one.
    bool may_report(RefusalLine& line, u32& unreported);

    // Pacing: the bytes of the game's own creations and hand-over messages
    // that await each player's acknowledgement, measured at the start of an
    // update's replication pass and raised by every such send until the
    // next. A send that would take a player past paced_reliable_bytes waits.
    struct ChannelRoom {
        u64 peer;
        u32 bytes;
    };
    void measure_rooms();
    // Creations leave a share of the room to hand-overs, which a backlog of
    // creations would otherwise hold back for as long as it lasts.
    static constexpr u32 paced_creation_bytes = paced_reliable_bytes - 1024;
    bool has_room(u64 peer, u32 bytes, u32 limit = paced_reliable_bytes) const;
    void take_room(u64 peer, u32 bytes);
    static u32 creation_bytes(const GameObject& object);
    // Sends the creation of the object at owned position at to the player
    // when its channel has room (state 1), else leaves it waiting (state 3).
    void send_creation_paced(NetworkPlayer& player, u32 at, u32 id, GameObject& object);

    // Membership. A peer makes no object from what a peer it does not know
    // as a fellow player sends: in no game, or before the server's list that
    // names the sender has come, it holds the creations that reach it (a
    // newcomer sends its own as soon as its list reaches it, which may be
    // before the others' lists, each naming one more player, reach them),
    // and judges them as just arrived when a list names their sender in its
    // game. A {3} from a peer that is no fellow player drops what is held
    // from it.
    void take_held_creations(const Array<u64>& listed);
    // A creation's values as they came: made, held, kept to wait or dropped.
    void take_creation(u64 sender, u32 sequence, u32 id, u32 type_index, const u8* values);
    // Ends this peer's game (the server ended it, removed this peer, or is
    // gone): its fellow players hear {3} behind all this peer sent them, so
    // one in no game by then drops what it holds from this peer; then a
    // reset. Each fellow player says {3} to this peer in turn (its game
    // ended too, or it saw this peer leave its list): until then what it
    // sends is of the game that ended (a departure).
    void end_game_here();
    // How long a departure waits for the peer's {3}: as long as the
    // connection waits for an answer before its channel breaks.
    static constexpr f32 departure_wait = 60.0f;

    // Peers whose game ended or that left this peer's game, newest last:
    // what they sent before and arrives after is of objects that ended with
    // it, also when a new game (or the same one) takes them in again. A peer
    // whose game ends says so with {3} behind all it sent to each fellow
    // player, the server included, and a client tells a player that leaves
    // its list the same way; that {3} ends the departure here. One that never
    // comes (the peer's game was destroyed while it played) is waited for as
    // long as the connection waits for an answer. Ends and {3}s are counted
    // apart: a peer removed twice before its first {3} comes has two
    // departures here, each answered by one {3}. The server takes object
    // messages from its players only.
    struct Departure {
        u64 peer;
        f32 time;
    };
    static constexpr u32 max_departed = 64;
    bool speaks_for_objects(u64 sender) const;
    // Whether a {3} of the peer came before the end here it answers (its game
    // ended before the server's list, or {3}, said so); forgets it.
    bool fellow_ended(u64 peer);
    // A {2} (ended false) or {3} from a peer that is not this peer's server.
    void hear_game_end_of(u64 peer, bool ended);
    // The {3}s of one peer kept ahead of the ends they answer.
    static constexpr u32 max_ends_ahead = 4;
    bool said_ended(u64 peer) const;
    // A player of this peer's game whose object messages are of it: on a
    // client, not one whose {3} came (what it sends next is of a later game,
    // held until a list names it there, and a hand-over to it here does not
    // take it).
    bool fellow(u64 peer) const;
    void mark_departed(u64 peer);
    // Ends the peer's oldest departure, which its {3} answers, however late;
    // false when none waited.
    bool forget_departure(u64 peer);
    // A peer that is neither a player nor the server here and whose every
    // end here its {3} answered has left in an orderly way: its channel
    // closes quietly should the peer's process end.
    void close_channel_if_left(u64 peer);
    u64 slot_holder(u32 id) const;

    bool receive_player_list(u64 sender, BitReader& r);
    bool receive_created(u64 sender, u32 sequence, BitReader& r);
    bool receive_destroyed(u64 sender, BitReader& r);
    // Makes the object as its owner's creation does (the created events).
    void make_object(u64 sender, u32 id, u32 type_index, const u8* values, u32 sequence);
    // Sends the end of an object to the server (0: to every player).
    // Returns the connection's sequence when sent to one peer.
    u32 send_destroyed(u64 to, u32 id);
    bool receive_field_update(u64 sender, u32 sequence, f32 delay, BitReader& r);
    bool receive_migrated(u64 sender, BitReader& r);
    bool receive_report(u64 sender, BitReader& r);

    IConnection* connection_;
    const NetworkGameConfig* config_;
    u64 own_peer_id_;
    TraceAllocator allocator_;
    TraceAllocator object_allocator_;
    u64 server_ = 0;
    Array<NetworkPlayer> players_;
    u8 message_[network_message_size];
    NetworkGameClock clock_;
    u64 last_counter_ = 0;
    Callback rpc_;
    Callback object_events_;
    // True while update or migrate_game_object runs with its callbacks.
    bool callbacks_live_ = false;
    struct PendingEvent {
        u32 id;
        u32 event;
        u64 peer;
    };
    Array<PendingEvent> pending_events_;
    HashMap<u32, GameObject> objects_;
    Array<u32> changed_;
    Array<u32> applied_;
    Array<u32> owned_;
    // The objects whose destroyed events are being raised, innermost last.
    Array<u32> dropping_;
    bool resetting_ = false;
    // Slots of the records, and their places on the lists (slot for slot).
    Array<EarlyMessages> early_;
    Array<EarlyLinks> early_links_;
    u32 early_free_ = no_early;
    u32 early_count_ = 0;
    EarlyList early_all_;
    // Most messages are about ids without a record, and are judged by one
    // look-up here.
    HashMap<u32, EarlyList> early_ids_;
    HashMap<u64, EarlyList> early_senders_;
    // Records dropped to make room since the last line about it (one a second).
    u32 early_dropped_ = 0;
    f32 last_early_drop_report_ = -1e9f;
    // What an end, a creation or a hand-over does to an id, and the records
    // of ended ids it decides by.
    ObjectIdRule ids_;
    // This client's objects it ended whose end the server has not ordered
    // yet (keep_ended; no interpolator), with the joins counted by then.
    // The end goes to the server once every creation owed of it has gone
    // out (end_owed); once the server handed it on first, it is kept only
    // while its creation is owed to the new owner (handed_on).
    struct EndedHere {
        GameObject object;
        u32 joins;
        u8 end_owed;
        u8 handed_on;
    };
    struct OwedCreation {
        u32 id;
        u64 peer;
    };
    Array<OwedCreation> owed_creations_;
    // Owed creations sent and not yet acknowledged, and the creations of
    // objects that left the owned list (ended or handed on) before their
    // players acknowledged them: they take room in the player's channel
    // until they are (measure_rooms).
    struct CreationInFlight {
        u64 peer;
        u32 sequence;
        u32 bytes;
    };
    Array<CreationInFlight> owed_in_flight_;
    HashMap<u32, EndedHere> ended_here_;
    // Players that joined this peer's game, counted: when each last did.
    u32 joins_ = 0;
    HashMap<u64, u32> joined_at_;
    Array<Announcement> unsettled_;
    // How many of unsettled_ name each object.
    HashMap<u32, u32> unsettled_ids_;
    Array<PendingHandOver> pending_hand_overs_;
    // Server: its hand-overs to clients whose creation of the object has not
    // come back yet, with the owner before. A client sends its creation to
    // every player before it asks for any hand-over of an object it owns,
    // so its request to hand such an object to the server, meanwhile, is a
    // hand-back: it could not take the object.
    HashMap<u32, u64> unconfirmed_hand_overs_;
    Array<ChannelRoom> rooms_;
    RefusalLine queue_full_line_;
    RefusalLine limit_line_;
    RefusalLine uncarried_value_line_;
    RefusalLine unknown_type_line_;
    RefusalLine create_limit_line_;
    RefusalLine create_ids_line_;
    Array<Departure> departed_;
    // Peers whose {3} came before the end of their game with this peer that
    // it answers, once per {3}: each answers one end (a list that removes
    // them, or this peer's game ending), in whichever order the two come. A
    // {3} may even come before the list that names its sender here, in a
    // game without it or in none (the sender saw that list, and its game
    // end, first): it answers the end of the game that list begins, also
    // when this peer's present game ends first. So these outlive a reset.
    Array<u64> fellows_ended_;
    // The objects whose hand-over events are being raised: a handler's own
    // hand-over is refused.
    u32 handing_over_ = 0;
    BrokenLinkReport reports_[max_broken_link_reports];
    u32 report_count_ = 0;
    f32 clock_seconds_ = 0;
    f32 last_unreadable_report_ = -1e9f;
    UnitSynchronizer* unit_synchronizer_ = nullptr;
    Array<ISynchronizer*> synchronizers_;
    // Each type's field offsets, computed once from the validated block.
    u16 field_offsets_[max_object_types][max_object_fields];
};

}  // namespace torven
