#pragma once
// A LAN lobby: the copies of the game that want to play together, gathered
// before a network game starts.
//
// The creator is the owner, member 0. The lobby keeps the member list, lobby
// data that only the owner writes, one block of member data per member and
// the game server's peer id, and speaks its own datagram protocol (types 0 to
// 11, little-endian, at most 1200 bytes) over its own UDP socket. Each member
// list, lobby data and member data block is resent whole every second to
// every peer whose acknowledged hash differs, until all agree. Every member's
// transport address is registered with the LAN transport as it becomes known.
//
// What a peer accepts: join requests only as owner, for a new, non-zero id
// (a listed member whose lobby or transport socket has the address of the
// new id's is gone: its port was taken, and it is removed) or for a member
// joining again (from its own address, or from another while it has
// acknowledged nothing, as when it left before its join was complete); a
// joiner asks again every second until the lobby answers or join_time_limit
// passes; a joiner that leaves before it has the member list tells the owner
// as a member would; a join reply only while joining and only from the lobby
// it asked; member lists and lobby data only from the owner (or, on a
// handover, from the member taking over) and only as a non-owner, with a
// length that matches the count, a list acknowledged when taken and once
// more a second later (an older list may have been taken after it);
// departures and acknowledgements only from the member they name; a handover
// only from the owner. Received blobs are capped at max_received_blob and
// take effect only whole and well formed (a malformed one is logged and
// dropped, the previous data kept; a chunk whose length does not fit its
// index is refused and logged at most once a second per sender); browsers
// that query the lobby (watchers) are capped at max_watchers and forgotten
// watcher_lifetime seconds after their last query.
// A join request that the loopback guard refuses fails the join (logged).
//
// Made and destroyed by the script functions; main thread only.
//
//   LanLobby owner(transport, my_id, 7000, 4);
//   LanLobby guest(transport2, other_id, 0, NetworkAddress::parse("127.0.0.1:7000"));
//   each frame: owner.update(dt); guest.update(dt);

#include <cstddef>

#include "foundation/core/array.h"
#include "foundation/io/network_address.h"
#include "foundation/memory/trace_allocator.h"
#include "network/data_blob.h"
#include "network/lobby.h"
#include "network/transport.h"
#include "sockets/socket.h"

namespace torven {

class LanTransport;

struct LanLobbyMember {
    explicit LanLobbyMember(Allocator& allocator) : member_data(allocator), incoming_member_data(allocator) {}

    u64 peer_id = 0;
    // The member's lobby socket, as seen by whoever registered it.
    NetworkAddress address;
    u16 transport_port = 0;
    DataBlob member_data;
    // The hashes this member last reported for this peer's data.
    u64 acked_member_list_hash = 0;
    u64 acked_lobby_data_hash = 0;
    u64 acked_member_data_hash = 0;
    // The member's data as it arrives, until it is whole and checked.
    IncomingBlob incoming_member_data;
    // When a chunk this member sent was last refused with a log line.
    f64 chunk_refusal_logged_at = chunk_refusal_never_logged;
};

struct LanLobbyWatcher {
    NetworkAddress address;
    u64 acked_hash = 0;
    f32 time_left = 0.0f;
};

static_assert(sizeof(LanLobbyMember) == 112 && offsetof(LanLobbyMember, member_data) == 24 &&
                  offsetof(LanLobbyMember, acked_member_list_hash) == 48 &&
                  offsetof(LanLobbyMember, incoming_member_data) == 72 &&
                  offsetof(LanLobbyMember, chunk_refusal_logged_at) == 104,
              "LanLobbyMember layout, see docs/layout.md");
static_assert(sizeof(LanLobbyWatcher) == 24, "LanLobbyWatcher layout, see docs/layout.md");

class LanLobby final : public ILobby {
public:
    enum State : u32 { CREATING = 0, JOINING = 1, JOINED = 2, FAILED = 3 };

    enum Type : u8 {
        join_request = 0,
        join_reply = 1,
        member_leaves = 2,
        owner_handover = 3,
        browser_query = 4,
        browser_answer = 5,
        member_list = 6,
        member_list_ack = 7,
        lobby_data_chunk = 8,
        lobby_data_ack = 9,
        member_data_chunk = 10,
        member_data_ack = 11,
    };

    // The most members one member-list datagram carries (11 + 18 per member
    // bytes, at most max_transport_datagram): a lobby holds no more. A larger
    // limit is lowered to it, with a line.
    static constexpr u32 max_list_members = 66;
    static constexpr u32 max_watchers = 32;
    static constexpr f32 watcher_lifetime = 10.0f;
    static constexpr f32 resend_interval = 1.0f;
    // Seconds a joiner waits for the lobby's answer, asking again every
    // resend_interval, before the join fails.
    static constexpr f32 join_time_limit = 30.0f;

    // Creates a lobby on port (0 lets the system choose): JOINED, or FAILED
    // (logged) when the port cannot be bound.
    LanLobby(LanTransport& transport, u64 own_id, u32 port, u32 max_members);
    // Joins the lobby at lobby_address from local_port (0: any): JOINING, and
    // a join request is sent, again every resend_interval until the lobby
    // answers; FAILED (logged) when local_port cannot be bound, a request
    // cannot be sent (no route, port 0, refused by the loopback guard), or no
    // answer came within join_time_limit seconds.
    LanLobby(LanTransport& transport, u64 own_id, u32 local_port, const NetworkAddress& lobby_address);
    // Announces the departure (a handover when owner), then frees everything.
    ~LanLobby() override;
    LanLobby(const LanLobby&) = delete;
    LanLobby& operator=(const LanLobby&) = delete;

    void update(float dt) override;

    const char* data(const char* key) const;
    void set_data(const char* key, const char* value);
    const char* own_member_data(const char* key) const;
    void set_own_member_data(const char* key, const char* value);
    // Null for an index outside the member list.
    const char* member_data(int index, const char* key) const;

    u64 owner() const { return members_.empty() ? 0 : members_[0].peer_id; }
    State state() const { return static_cast<State>(state_); }
    u32 num_members() const { return members_.size(); }
    // 0 for an index outside the member list.
    u64 member(int index) const;
    u64 game_server() const { return game_server_; }
    void set_game_server(u64 id);

    u32 max_members() const { return max_members_; }
    NetworkAddress local_address() const { return socket_.local_address(); }
    u32 num_watchers() const { return watchers_.size(); }
    // Bytes this lobby holds now, for checks that memory stays bounded.
    u32 memory_in_use() const { return allocator_.live_bytes(); }

private:
    struct ResendCell {
        f32 timer = 0.0f;
        u8 dirty = 1;
        u8 all_acknowledged = 0;

        bool due(f32 dt);
    };

    // Binds the socket to {any, port}; on failure logs why, naming the
    // address, ends in FAILED and returns false. outcome ends the line.
    bool bind_socket(u32 port, const char* outcome);
    bool is_owner() const;
    int index_of(u64 id) const;
    int own_index() const;
    void add_member(u64 id, const NetworkAddress& address, u16 transport_port);
    // A member joining again: its record keeps its place and takes the new
    // address; it is sent everything again.
    void renew_member(u32 index, const NetworkAddress& address, u16 transport_port);
    // Why the owner refuses a join request of id from from (known: id's
    // member index, or -1), or null when it accepts it.
    const char* join_refusal(u64 id, int known, const NetworkAddress& from) const;
    void remove_member(u64 id);
    // The owner, on a join request of a new id from from: removes every
    // member whose lobby socket is at from, or whose transport socket is at
    // from's ip and transport_port.
    void remove_displaced(const NetworkAddress& from, u16 transport_port);
    void expire_watchers(f32 dt);

    void send_member_list();
    void send_lobby_data();
    void send_own_member_data();
    void send_ack(u8 type, u64 hash, const NetworkAddress& to);

    void receive(u32 length, const NetworkAddress& from);
    void on_join_request(ByteReader& r, const NetworkAddress& from);
    void on_join_reply(ByteReader& r, const NetworkAddress& from);
    void on_member_leaves(ByteReader& r, const NetworkAddress& from);
    void on_owner_handover(const NetworkAddress& from);
    void on_browser_query(const NetworkAddress& from);
    void on_member_list(ByteReader& r, u64 hash, const NetworkAddress& from);
    void on_ack(u8 type, ByteReader& r, const NetworkAddress& from);
    void on_lobby_data_chunk(ByteReader& r, const NetworkAddress& from);
    void on_member_data_chunk(ByteReader& r, const NetworkAddress& from);
    bool may_send_member_list(u64 first_id, const NetworkAddress& from) const;
    void send_join_request();
    void wait_for_join_reply(f32 dt);

    TraceAllocator allocator_;
    u64 own_id_;
    LanTransport* transport_;
    Socket socket_;
    u32 max_members_;
    u32 state_;
    u64 game_server_ = 0;
    DataBlob lobby_data_;
    DataBlob own_member_data_;
    IncomingBlob incoming_lobby_data_;
    u8 buffer_[max_transport_datagram];
    Array<LanLobbyMember> members_;
    Array<LanLobbyWatcher> watchers_;
    ResendCell member_list_cell_;
    ResendCell lobby_data_cell_;
    ResendCell member_data_cell_;
    // Where the join request went; a joiner hears replies and its first member
    // list only from there.
    NetworkAddress lobby_address_;
    // When a refused join request was last logged (at most once a second).
    f64 join_refusal_logged_at_ = chunk_refusal_never_logged;
    // While joining: requests sent, seconds since the first, and seconds until
    // the next.
    u32 join_requests_ = 0;
    f32 join_elapsed_ = 0.0f;
    f32 join_resend_timer_ = 0.0f;
    // A member list taken last: its hash and sender, acknowledged again once
    // resend_interval after it was taken (see on_member_list).
    u64 held_list_hash_ = 0;
    NetworkAddress held_list_from_;
    f32 list_reack_timer_ = 0.0f;
};

}  // namespace torven
