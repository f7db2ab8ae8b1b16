/*
 * Constructs the LAN back end, drawing a peer id when none is given.
 */
#include "network/lan_client.h"

#include "sockets/socket_settings.h"

namespace torven {

LanClient::LanClient(u32 port) : LanClient(port, draw_peer_id()) {}

LanClient::LanClient(u32 port, u64 peer_id) : transport_(port), peer_id_(peer_id) {}

}  // namespace torven
