/*
 * Runs one timed search for LAN lobbies over a single non-blocking UDP socket. A refresh empties
 * the list and sends the query; later updates read the replies and sort them by their first byte
 * into new list entries or lobby data chunks. Received datagrams and acknowledgements share
 * buffer_, so a chunk must be consumed before its reply is written. The list stays readable after
 * the window closes, until the next refresh.
 */
#include "network/lan_lobby_browser.h"

#include "foundation/core/log.h"
#include "foundation/memory/memory.h"
#include "network/byte_stream.h"
#include "network/lan_lobby.h"
#include "sockets/socket_settings.h"

namespace torven {

LanLobbyBrowser::LanLobbyBrowser()
    : allocator_("lan_lobby_browser", default_allocator()), found_(allocator_), socket_(Socket::udp) {
    socket_.set_broadcast(true);
    socket_.set_blocking(false);
}

LanLobbyBrowser::~LanLobbyBrowser() {
    socket_.close();
    clear();
    found_.free();
}

void LanLobbyBrowser::clear() { found_.resize(0); }

void LanLobbyBrowser::refresh(u32 port) {
    if (refreshing_)
        return;
    clear();
    refreshing_ = 1;
    time_left_ = refresh_seconds;
    const u8 query = LanLobby::browser_query;
    const NetworkAddress to{broadcast_address(), port};
    // A failed send leaves the window open: is_refreshing stays true until update has counted the
    // time down.
    if (socket_.send_to(&query, 1, to) < 0) {
        char text[network_address_text_size];
        log_message("LanLobbyBrowser", "the lobby query to %s was not sent: %s", to.to_string(text),
                    socket_.error_text());
    }
}

void LanLobbyBrowser::update(float dt) {
    if (!refreshing_)
        return;
    time_left_ -= dt;
    // Steps of 1.0 take the time from 3 to 2, 1 and 0; the third call closes the window without
    // reading the socket.
    if (time_left_ <= 0.0f) {
        refreshing_ = 0;
        return;
    }
    NetworkAddress from;
    int got = socket_.receive_from(buffer_, sizeof buffer_, &from);
    if (got <= 0)
        return;
    ByteReader r(buffer_, static_cast<u32>(got));
    u8 type = 0;
    r.read_u8(type);
    if (type == LanLobby::browser_answer) {
        if (found_.size() < max_found) {
            FoundLobby record(allocator_);
            record.address = from;
            found_.push_back(record);
        }
    } else if (type == LanLobby::lobby_data_chunk) {
        on_chunk(r, from);
    }
}

void LanLobbyBrowser::on_chunk(ByteReader& r, const NetworkAddress& from) {
    FoundLobby* lobby = nullptr;
    // The loop runs on after a match, so of two entries with one address the later gets the data.
    for (FoundLobby& f : found_)
        if (f.address == from)
            lobby = &f;
    if (!lobby || !blob_accept_chunk(lobby->data, lobby->incoming, r, "LanLobbyBrowser", "lobby data", from,
                                     lobby->chunk_refusal_logged_at))
        return;
    // This overwrites the bytes r reads from, so r must not be used from here on. The reply takes
    // 1 + 8 + 8 = 17 bytes.
    ByteWriter w(buffer_, sizeof buffer_);
    w.write_u8(LanLobby::lobby_data_ack);
    w.write_u64(0);
    w.write_u64(blob_hash(lobby->data));
    socket_.send_to(buffer_, static_cast<int>(w.cursor()), from);
}

const FoundLobby* LanLobbyBrowser::at(int index) const {
    // With two entries, 0 and 1 pass, while -1 and 2 give null.
    if (index < 0 || static_cast<u32>(index) >= found_.size())
        return nullptr;
    return &found_[static_cast<u32>(index)];
}

NetworkAddress LanLobbyBrowser::address(int index) const {
    const FoundLobby* f = at(index);
    return f ? f->address : NetworkAddress{};
}

const char* LanLobbyBrowser::lobby_data(int index, const char* key) const {
    const FoundLobby* f = at(index);
    return f ? blob_find(f->data, key) : nullptr;
}

const char* LanLobbyBrowser::next_lobby_data_key(int index, const char* key) const {
    const FoundLobby* f = at(index);
    return f ? blob_next_key(f->data, key) : nullptr;
}

}  // namespace torven
