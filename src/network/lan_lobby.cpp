#include "network/lan_lobby.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "foundation/containers/murmur_hash.h"
#include "foundation/core/log.h"
#include "foundation/memory/memory.h"
#include "network/byte_stream.h"
#include "network/lan_transport.h"
#include "sockets/socket_settings.h"

namespace torven {

namespace {

const char* const system_name = "LanLobby";
constexpr u32 join_request_size = 11;
constexpr u32 member_leaves_size = 9;
constexpr u32 ack_size = 17;
constexpr u32 member_list_header = 3;
constexpr u32 member_list_entry = 18;
constexpr u32 member_list_trailer = 8;

u32 member_list_size(u32 n) { return member_list_header + member_list_entry * n + member_list_trailer; }

static_assert(member_list_header + member_list_entry * LanLobby::max_list_members + member_list_trailer <=
                      max_transport_datagram &&
                  member_list_header + member_list_entry * (LanLobby::max_list_members + 1) + member_list_trailer >
                      max_transport_datagram,
              "max_list_members is as many members as one member-list datagram carries");

const char* const lobby_full = "the lobby is full";

}  // namespace

bool LanLobby::ResendCell::due(f32 dt) {
    timer -= dt;
    return dirty || (!all_acknowledged && timer <= 0.0f);
}

LanLobby::LanLobby(LanTransport& transport, u64 own_id, u32 port, u32 max_members)
    : allocator_("lan_lobby", default_allocator()),
      own_id_(own_id),
      transport_(&transport),
      socket_(Socket::udp),
      max_members_(max_members < max_list_members ? max_members : max_list_members),
      state_(JOINED),
      lobby_data_(allocator_),
      own_member_data_(allocator_),
      incoming_lobby_data_(allocator_),
      members_(allocator_),
      watchers_(allocator_) {
    socket_.set_blocking(false);
    if (max_members > max_list_members)
        log_message(system_name,
                    "a lobby holds at most %u members (its member list travels in one datagram); asked for %u, this "
                    "one takes %u",
                    max_list_members, max_members, max_list_members);
    if (!bind_socket(port, "the lobby failed"))
        return;
    const u16 transport_port = static_cast<u16>(transport.socket().local_address().port);
    add_member(own_id_, NetworkAddress{loopback_ip, socket_.local_address().port}, transport_port);
}

LanLobby::LanLobby(LanTransport& transport, u64 own_id, u32 local_port, const NetworkAddress& lobby_address)
    : allocator_("lan_lobby", default_allocator()),
      own_id_(own_id),
      transport_(&transport),
      socket_(Socket::udp),
      max_members_(0),
      state_(JOINING),
      lobby_data_(allocator_),
      own_member_data_(allocator_),
      incoming_lobby_data_(allocator_),
      members_(allocator_),
      watchers_(allocator_),
      lobby_address_(lobby_address) {
    socket_.set_blocking(false);
    if (!bind_socket(local_port, "the join failed"))
        return;
    send_join_request();
}

void LanLobby::send_join_request() {
    ByteWriter w(buffer_, sizeof buffer_);
    w.write_u8(join_request);
    w.write_u64(own_id_);
    w.write_u16(static_cast<u16>(transport_->socket().local_address().port));
    ++join_requests_;
    join_resend_timer_ = resend_interval;
    if (socket_.send_to(buffer_, static_cast<int>(w.cursor()), lobby_address_) < 0) {
        // No answer can come to a request that cannot leave: the join ends here.
        char text[network_address_text_size];
        log_message(system_name, "the join request to %s was not sent: %s; the join failed",
                    lobby_address_.to_string(text), socket_.error_text());
        state_ = FAILED;
    }
}

void LanLobby::wait_for_join_reply(f32 dt) {
    join_elapsed_ += dt;
    if (join_elapsed_ >= join_time_limit) {
        char text[network_address_text_size];
        log_message(system_name, "no answer from the lobby at %s to %u join requests in %.0f s; the join failed",
                    lobby_address_.to_string(text), join_requests_, static_cast<double>(join_time_limit));
        state_ = FAILED;
        // The owner may have taken a request whose reply was lost: it is told,
        // as by a member that leaves.
        ByteWriter w(buffer_, sizeof buffer_);
        w.write_u8(member_leaves);
        w.write_u64(own_id_);
        socket_.send_to(buffer_, static_cast<int>(w.cursor()), lobby_address_);
        return;
    }
    join_resend_timer_ -= dt;
    if (join_resend_timer_ <= 0.0f)
        send_join_request();
}

bool LanLobby::bind_socket(u32 port, const char* outcome) {
    const NetworkAddress address{0, port};
    if (socket_.bind(address))
        return true;
    char text[network_address_text_size];
    log_message(system_name, "the lobby socket could not be bound to %s: %s; %s", address.to_string(text),
                socket_.error_text(), outcome);
    state_ = FAILED;
    return false;
}

LanLobby::~LanLobby() {
    if (members_.empty() && state_ != FAILED) {
        // A join still pending (no member list yet): the owner may already
        // list this peer, so it is told as a member would tell it. Without
        // this the owner kept listing a peer that is gone.
        ByteWriter w(buffer_, sizeof buffer_);
        w.write_u8(member_leaves);
        w.write_u64(own_id_);
        socket_.send_to(buffer_, static_cast<int>(w.cursor()), lobby_address_);
    } else if (!members_.empty()) {
        if (is_owner()) {
            if (members_.size() >= 2) {
                const u8 handover = owner_handover;
                socket_.send_to(&handover, 1, members_[1].address);
            }
        } else {
            ByteWriter w(buffer_, sizeof buffer_);
            w.write_u8(member_leaves);
            w.write_u64(own_id_);
            socket_.send_to(buffer_, static_cast<int>(w.cursor()), members_[0].address);
        }
    }
    members_.free();
    watchers_.free();
    lobby_data_.free();
    own_member_data_.free();
    incoming_lobby_data_.bytes.free();
    socket_.close();
}

bool LanLobby::is_owner() const { return !members_.empty() && members_[0].peer_id == own_id_; }

int LanLobby::index_of(u64 id) const {
    for (u32 i = 0; i < members_.size(); ++i)
        if (members_[i].peer_id == id)
            return static_cast<int>(i);
    return -1;
}

int LanLobby::own_index() const { return index_of(own_id_); }

u64 LanLobby::member(int index) const {
    if (index < 0 || static_cast<u32>(index) >= members_.size())
        return 0;
    return members_[static_cast<u32>(index)].peer_id;
}

const char* LanLobby::data(const char* key) const { return blob_find(lobby_data_, key); }

void LanLobby::set_data(const char* key, const char* value) {
    const char* current = blob_find(lobby_data_, key);
    if (current && value && std::strcmp(current, value) == 0)
        return;
    blob_set(lobby_data_, key, value);
    lobby_data_cell_.dirty = 1;
}

const char* LanLobby::own_member_data(const char* key) const { return blob_find(own_member_data_, key); }

void LanLobby::set_own_member_data(const char* key, const char* value) {
    const char* current = blob_find(own_member_data_, key);
    if (current && value && std::strcmp(current, value) == 0)
        return;
    blob_set(own_member_data_, key, value);
    member_data_cell_.dirty = 1;
}

const char* LanLobby::member_data(int index, const char* key) const {
    if (index < 0 || static_cast<u32>(index) >= members_.size())
        return nullptr;
    const LanLobbyMember& m = members_[static_cast<u32>(index)];
    return m.peer_id == own_id_ ? blob_find(own_member_data_, key) : blob_find(m.member_data, key);
}

void LanLobby::set_game_server(u64 id) {
    game_server_ = id;
    member_list_cell_.dirty = 1;
}

void LanLobby::add_member(u64 id, const NetworkAddress& address, u16 transport_port) {
    LanLobbyMember record(allocator_);
    record.peer_id = id;
    record.address = address;
    record.transport_port = transport_port;
    members_.push_back(record);
    transport_->add_peer(id, address.ip, transport_port);
    member_list_cell_.dirty = 1;
    lobby_data_cell_.dirty = 1;
    member_data_cell_.dirty = 1;
}

void LanLobby::renew_member(u32 index, const NetworkAddress& address, u16 transport_port) {
    LanLobbyMember& m = members_[index];
    if (m.address != address) {
        // Another socket: what came from the old one is not this peer's now.
        m.member_data.free();
        m.incoming_member_data.bytes.free();
        m.incoming_member_data.chunks = 0;
        m.chunk_refusal_logged_at = chunk_refusal_never_logged;
    }
    m.address = address;
    m.transport_port = transport_port;
    // It acknowledged nothing of what this peer holds yet.
    m.acked_member_list_hash = 0;
    m.acked_lobby_data_hash = 0;
    m.acked_member_data_hash = 0;
    transport_->add_peer(m.peer_id, address.ip, transport_port);
    member_list_cell_.dirty = 1;
    lobby_data_cell_.dirty = 1;
    member_data_cell_.dirty = 1;
}

void LanLobby::remove_member(u64 id) {
    int i = index_of(id);
    if (i < 0)
        return;
    // Array::erase moves the records down without destroying the erased one.
    members_[static_cast<u32>(i)].member_data.free();
    members_[static_cast<u32>(i)].incoming_member_data.bytes.free();
    members_.erase(&members_[static_cast<u32>(i)]);
    member_list_cell_.dirty = 1;
}

void LanLobby::expire_watchers(f32 dt) {
    for (u32 i = 0; i < watchers_.size();) {
        watchers_[i].time_left -= dt;
        if (watchers_[i].time_left <= 0.0f)
            watchers_.erase(&watchers_[i]);
        else
            ++i;
    }
}

void LanLobby::update(float dt) {
    if (!(dt >= 0.0f) || !std::isfinite(dt))
        dt = 0.0f;
    if (state_ == JOINING)
        wait_for_join_reply(dt);
    expire_watchers(dt);
    if (is_owner()) {
        if (member_list_cell_.due(dt)) {
            send_member_list();
            member_list_cell_.timer = resend_interval;
            member_list_cell_.dirty = 0;
        }
        if (lobby_data_cell_.due(dt)) {
            send_lobby_data();
            lobby_data_cell_.timer = resend_interval;
            lobby_data_cell_.dirty = 0;
        }
    }
    if (member_data_cell_.due(dt)) {
        send_own_member_data();
        member_data_cell_.timer = resend_interval;
        member_data_cell_.dirty = 0;
    }
    if (list_reack_timer_ > 0.0f) {
        list_reack_timer_ -= dt;
        if (list_reack_timer_ <= 0.0f && !is_owner())
            send_ack(member_list_ack, held_list_hash_, held_list_from_);
    }
    NetworkAddress from;
    int got = socket_.receive_from(buffer_, sizeof buffer_, &from);
    if (got <= 0)
        return;
    receive(static_cast<u32>(got), from);
}

void LanLobby::send_member_list() {
    ByteWriter w(buffer_, sizeof buffer_);
    w.write_u8(member_list);
    w.write_u16(static_cast<u16>(members_.size()));
    for (const LanLobbyMember& m : members_) {
        w.write_u64(m.peer_id);
        w.write_u32(m.address.ip);
        w.write_u32(m.address.port);
        w.write_u16(m.transport_port);
    }
    w.write_u64(game_server_);
    const u64 hash = murmur_hash_64(buffer_, w.cursor(), 0);
    bool sent = false;
    for (const LanLobbyMember& m : members_) {
        if (m.peer_id == own_id_ || m.acked_member_list_hash == hash)
            continue;
        socket_.send_to(buffer_, static_cast<int>(w.cursor()), m.address);
        sent = true;
    }
    member_list_cell_.all_acknowledged = !sent;
}

void LanLobby::send_lobby_data() {
    const u64 hash = blob_hash(lobby_data_);
    bool sent = false;
    for (const LanLobbyMember& m : members_) {
        if (m.peer_id == own_id_ || m.acked_lobby_data_hash == hash)
            continue;
        blob_send_chunks(socket_, lobby_data_chunk, lobby_data_, m.address, buffer_);
        sent = true;
    }
    for (const LanLobbyWatcher& w : watchers_) {
        if (w.acked_hash == hash)
            continue;
        blob_send_chunks(socket_, lobby_data_chunk, lobby_data_, w.address, buffer_);
        sent = true;
    }
    lobby_data_cell_.all_acknowledged = !sent;
}

void LanLobby::send_own_member_data() {
    const u64 hash = blob_hash(own_member_data_);
    bool sent = false;
    for (const LanLobbyMember& m : members_) {
        if (m.peer_id == own_id_ || m.acked_member_data_hash == hash)
            continue;
        blob_send_chunks(socket_, member_data_chunk, own_member_data_, m.address, buffer_);
        sent = true;
    }
    member_data_cell_.all_acknowledged = !sent;
}

void LanLobby::send_ack(u8 type, u64 hash, const NetworkAddress& to) {
    ByteWriter w(buffer_, sizeof buffer_);
    w.write_u8(type);
    w.write_u64(own_id_);
    w.write_u64(hash);
    socket_.send_to(buffer_, static_cast<int>(w.cursor()), to);
}

void LanLobby::receive(u32 length, const NetworkAddress& from) {
    const u64 hash = murmur_hash_64(buffer_, length, 0);
    ByteReader r(buffer_, length);
    u8 type = 0;
    r.read_u8(type);
    switch (type) {
    case join_request: on_join_request(r, from); break;
    case join_reply: on_join_reply(r, from); break;
    case member_leaves: on_member_leaves(r, from); break;
    case owner_handover: on_owner_handover(from); break;
    case browser_query: on_browser_query(from); break;
    case member_list: on_member_list(r, hash, from); break;
    case member_list_ack:
    case lobby_data_ack:
    case member_data_ack: on_ack(type, r, from); break;
    case lobby_data_chunk: on_lobby_data_chunk(r, from); break;
    case member_data_chunk: on_member_data_chunk(r, from); break;
    default: break;
    }
}

void LanLobby::on_join_request(ByteReader& r, const NetworkAddress& from) {
    if (r.size() != join_request_size)
        return;
    u64 id = 0;
    u16 transport_port = 0;
    r.read_u64(id);
    r.read_u16(transport_port);
    const int known = index_of(id);
    if (known < 0 && is_owner() && id != 0 && id != own_id_)
        remove_displaced(from, transport_port);
    const char* refusal = join_refusal(id, known, from);
    const u8 reply[2] = {join_reply, static_cast<u8>(refusal ? 0 : 1)};
    socket_.send_to(reply, sizeof reply, from);
    if (refusal) {
        const f64 now = network_seconds();
        if (now - join_refusal_logged_at_ >= chunk_refusal_log_interval) {
            join_refusal_logged_at_ = now;
            char text[network_address_text_size];
            if (refusal == lobby_full)
                log_message(system_name, "the join request of peer %llx from %s was refused: %s (%u members)",
                            static_cast<unsigned long long>(id), from.to_string(text), refusal, max_members_);
            else
                log_message(system_name, "the join request of peer %llx from %s was refused: %s",
                            static_cast<unsigned long long>(id), from.to_string(text), refusal);
        }
        return;
    }
    if (known >= 0)
        renew_member(static_cast<u32>(known), from, transport_port);
    else
        add_member(id, from, transport_port);
}

void LanLobby::remove_displaced(const NetworkAddress& from, u16 transport_port) {
    // One socket is one peer: a new peer whose lobby or transport socket has
    // a member's address took that member's port, and the member is gone
    // (its departure may have been lost, or may still be on its way).
    for (u32 i = 1; i < members_.size();) {
        const LanLobbyMember& m = members_[i];
        if (m.peer_id != own_id_ &&
            (m.address == from || (m.address.ip == from.ip && m.transport_port == transport_port)))
            remove_member(m.peer_id);
        else
            ++i;
    }
}

const char* LanLobby::join_refusal(u64 id, int known, const NetworkAddress& from) const {
    if (!is_owner())
        return "this peer is not the lobby's owner";
    // A zero id or this peer's own would re-point a known peer's transport
    // address at the sender.
    if (id == 0 || id == own_id_)
        return "the id is 0 or the owner's own";
    if (known >= 0) {
        // The same peer again: from its own socket (the request came twice,
        // or it left and joins again from the same port), or from another
        // socket while it has acknowledged nothing yet (it left before its
        // join was complete, and its departure was lost or overtook the
        // request). A member that has answered is never re-pointed.
        const LanLobbyMember& m = members_[static_cast<u32>(known)];
        const bool answered = m.acked_member_list_hash != 0 || m.acked_lobby_data_hash != 0 ||
                              m.acked_member_data_hash != 0;
        if (m.address != from && answered)
            return "the lobby already lists that peer at another address";
        return nullptr;
    }
    if (members_.size() >= max_members_)
        return max_members_ == 0 ? "the lobby takes no members (its owner took it over from a departed owner)"
                                 : lobby_full;
    return nullptr;
}

void LanLobby::on_join_reply(ByteReader& r, const NetworkAddress& from) {
    if (state_ != JOINING || from != lobby_address_)
        return;
    u8 accepted = 0;
    r.read_u8(accepted);
    state_ = !r.overflow() && accepted != 0 ? JOINED : FAILED;
    if (state_ == FAILED) {
        // The reply carries no reason; these are the ones an owner has.
        char text[network_address_text_size];
        log_message(system_name,
                    "the lobby at %s refused the join: it is full (a lobby holds at most %u members), the peer "
                    "there is not the lobby's owner, or it already lists peer %llx at another address; the join "
                    "failed",
                    lobby_address_.to_string(text), max_list_members, static_cast<unsigned long long>(own_id_));
    }
}

void LanLobby::on_member_leaves(ByteReader& r, const NetworkAddress& from) {
    if (r.size() != member_leaves_size)
        return;
    u64 id = 0;
    r.read_u64(id);
    // Only the member itself may announce its departure, and never the owner
    // (the owner hands over instead).
    int i = index_of(id);
    if (i <= 0 || id == own_id_ || members_[static_cast<u32>(i)].address != from)
        return;
    remove_member(id);
}

void LanLobby::on_owner_handover(const NetworkAddress& from) {
    // Only from the owner, and only to a member that is not already the owner:
    // swapping the owner's record with itself would remove this peer's own.
    const int self = own_index();
    if (self <= 0 || members_[0].address != from)
        return;
    const u64 former_owner = members_[0].peer_id;
    alignas(LanLobbyMember) u8 swap[sizeof(LanLobbyMember)];
    std::memcpy(swap, static_cast<void*>(&members_[0]), sizeof swap);
    std::memcpy(static_cast<void*>(&members_[0]), static_cast<void*>(&members_[static_cast<u32>(self)]), sizeof swap);
    std::memcpy(static_cast<void*>(&members_[static_cast<u32>(self)]), swap, sizeof swap);
    remove_member(former_owner);
}

void LanLobby::on_browser_query(const NetworkAddress& from) {
    const u8 answer = browser_answer;
    socket_.send_to(&answer, 1, from);
    LanLobbyWatcher* watcher = nullptr;
    for (LanLobbyWatcher& w : watchers_)
        if (w.address == from)
            watcher = &w;
    if (!watcher) {
        if (watchers_.size() < max_watchers) {
            watcher = watchers_.push_back(LanLobbyWatcher{});
        } else {
            // Full: the watcher closest to expiry makes room.
            watcher = &watchers_[0];
            for (LanLobbyWatcher& w : watchers_)
                if (w.time_left < watcher->time_left)
                    watcher = &w;
        }
        watcher->address = from;
    }
    watcher->acked_hash = 0;
    watcher->time_left = watcher_lifetime;
    lobby_data_cell_.dirty = 1;
}

bool LanLobby::may_send_member_list(u64 first_id, const NetworkAddress& from) const {
    if (members_.empty())
        return from == lobby_address_;
    if (members_[0].address == from)
        return true;
    // After a handover the member that took over sends the list, naming itself
    // first, before this peer has learnt of the change.
    return members_.size() >= 2 && members_[1].address == from && members_[1].peer_id == first_id;
}

void LanLobby::on_member_list(ByteReader& r, u64 hash, const NetworkAddress& from) {
    if (is_owner())
        return;
    u16 n = 0;
    r.read_u16(n);
    if (r.overflow() || n == 0 || n > max_list_members || r.size() != member_list_size(n))
        return;
    u64 first_id = 0;
    ByteReader peek(r.here(), r.remaining());
    peek.read_u64(first_id);
    if (!may_send_member_list(first_id, from))
        return;

    Array<LanLobbyMember> old(std::move(members_));
    for (u32 e = 0; e < n; ++e) {
        u64 id = 0;
        NetworkAddress address;
        u16 transport_port = 0;
        r.read_u64(id);
        r.read_u32(address.ip);
        r.read_u32(address.port);
        r.read_u16(transport_port);
        if (id == 0 || index_of(id) >= 0)
            continue;
        // The owner lists itself under 127.0.0.1; it is reached where it sent from.
        if (e == 0)
            address = from;
        int known = -1;
        for (u32 i = 0; i < old.size(); ++i)
            if (old[i].peer_id == id)
                known = static_cast<int>(i);
        if (known < 0) {
            add_member(id, address, transport_port);
            continue;
        }
        LanLobbyMember* kept = members_.push_back(old[static_cast<u32>(known)]);
        if (e == 0 && kept->address != from) {
            kept->address = from;
            transport_->add_peer(id, from.ip, kept->transport_port);
        } else if (e != 0 && (kept->address != address || kept->transport_port != transport_port)) {
            // The member left and joined again from other sockets: the
            // owner lists where it is now, and its data is sent anew.
            kept->address = address;
            kept->transport_port = transport_port;
            kept->member_data.free();
            kept->incoming_member_data.bytes.free();
            kept->incoming_member_data.chunks = 0;
            kept->acked_member_data_hash = 0;
            member_data_cell_.all_acknowledged = 0;
            transport_->add_peer(id, address.ip, transport_port);
        }
    }
    r.read_u64(game_server_);
    send_ack(member_list_ack, hash, from);
    // Lists and their acknowledgements may each overtake one another: a list
    // sent before a newer one may be taken after it, and its acknowledgement
    // reach the owner first, which then takes this peer for up to date. So
    // the list held is acknowledged once more a while later, when what was
    // on its way has arrived; the owner sends its list again if it differs.
    held_list_hash_ = hash;
    held_list_from_ = from;
    list_reack_timer_ = resend_interval;
}

void LanLobby::on_ack(u8 type, ByteReader& r, const NetworkAddress& from) {
    if (r.size() != ack_size)
        return;
    u64 id = 0;
    u64 hash = 0;
    r.read_u64(id);
    r.read_u64(hash);
    const int i = index_of(id);
    if (i >= 0) {
        // An acknowledgement counts only from the member it names.
        LanLobbyMember& m = members_[static_cast<u32>(i)];
        if (m.address != from)
            return;
        // The acknowledgement may be of an older version than the one sent
        // last (a member joined and left before the first list arrived): the
        // cell's next resend checks every member's hash again.
        if (type == member_list_ack) {
            m.acked_member_list_hash = hash;
            member_list_cell_.all_acknowledged = 0;
        } else if (type == lobby_data_ack) {
            m.acked_lobby_data_hash = hash;
            lobby_data_cell_.all_acknowledged = 0;
        } else {
            m.acked_member_data_hash = hash;
            member_data_cell_.all_acknowledged = 0;
        }
        return;
    }
    if (type != lobby_data_ack)
        return;
    for (LanLobbyWatcher& w : watchers_)
        if (w.address == from)
            w.acked_hash = hash;
}

void LanLobby::on_lobby_data_chunk(ByteReader& r, const NetworkAddress& from) {
    if (is_owner() || members_.empty() || members_[0].address != from)
        return;
    if (blob_accept_chunk(lobby_data_, incoming_lobby_data_, r, system_name, "lobby data", from,
                          members_[0].chunk_refusal_logged_at))
        send_ack(lobby_data_ack, blob_hash(lobby_data_), from);
}

void LanLobby::on_member_data_chunk(ByteReader& r, const NetworkAddress& from) {
    for (LanLobbyMember& m : members_) {
        if (m.peer_id == own_id_ || m.address != from)
            continue;
        ByteReader chunk = r;
        if (blob_accept_chunk(m.member_data, m.incoming_member_data, chunk, system_name, "member data", from,
                              m.chunk_refusal_logged_at))
            send_ack(member_data_ack, blob_hash(m.member_data), from);
    }
}

}  // namespace torven
