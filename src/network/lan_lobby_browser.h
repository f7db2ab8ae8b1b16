#pragma once
// Finds LAN lobbies by broadcast and collects their lobby data.
//
// refresh sends the one-byte query {4} to the broadcast address (a setting of
// the socket layer) on the lobbies' port and opens a 3-second window; during
// the window each update reads one datagram: an answer {5} lists the lobby
// that sent it, and lobby data chunks {8} fill the data of the last listed
// lobby at their sender's address and are acknowledged. At most max_found
// lobbies are listed per window. Embedded in the LAN client; main thread only.
//
//   browser.refresh(7000); each frame browser.update(dt);
//   for (u32 i = 0; i < browser.num_lobbies(); ++i) browser.lobby_data(i, "name");

#include <cstddef>

#include "foundation/core/array.h"
#include "foundation/io/network_address.h"
#include "foundation/memory/trace_allocator.h"
#include "network/data_blob.h"
#include "network/transport.h"
#include "sockets/socket.h"

namespace torven {

struct FoundLobby {
    explicit FoundLobby(Allocator& allocator) : data(allocator), incoming(allocator) {}

    NetworkAddress address;
    DataBlob data;
    // The lobby data as it arrives, until it is whole and checked.
    IncomingBlob incoming;
    // When a chunk this lobby sent was last refused with a log line.
    f64 chunk_refusal_logged_at = chunk_refusal_never_logged;
};
static_assert(sizeof(FoundLobby) == 72 && offsetof(FoundLobby, data) == 8 && offsetof(FoundLobby, incoming) == 32 &&
                  offsetof(FoundLobby, chunk_refusal_logged_at) == 64,
              "FoundLobby layout, see docs/layout.md");

class LanLobbyBrowser {
public:
    static constexpr f32 refresh_seconds = 3.0f;
    // Bounds what answers from anyone can make a browser hold.
    static constexpr u32 max_found = 64;

    LanLobbyBrowser();
    ~LanLobbyBrowser();
    LanLobbyBrowser(const LanLobbyBrowser&) = delete;
    LanLobbyBrowser& operator=(const LanLobbyBrowser&) = delete;

    // Nothing while a refresh runs; otherwise empties the list and queries
    // (a query the socket refused, for one by the loopback guard, is logged).
    void refresh(u32 port);
    void update(float dt);

    bool is_refreshing() const { return refreshing_ != 0; }
    u32 num_lobbies() const { return found_.size(); }
    // {0, 0} for an index outside the list.
    NetworkAddress address(int index) const;
    // Null for an index outside the list.
    const char* lobby_data(int index, const char* key) const;
    const char* next_lobby_data_key(int index, const char* key) const;

    NetworkAddress local_address() const { return socket_.local_address(); }
    u32 memory_in_use() const { return allocator_.live_bytes(); }

private:
    const FoundLobby* at(int index) const;
    void clear();
    void on_chunk(ByteReader& r, const NetworkAddress& from);

    TraceAllocator allocator_;
    Array<FoundLobby> found_;
    u8 refreshing_ = 0;
    f32 time_left_ = 0.0f;
    Socket socket_;
    u8 buffer_[max_transport_datagram];
};

}  // namespace torven
