#pragma once
// What the LAN and network game modules share: the application's network
// manager, peer ids as "%llx" text, and readers of their boxes that trust a
// box's pointer only while the manager still holds that object and the box
// was made for that very object. A box keeps its address after
// shutdown_lan_client, leave_lan_lobby or shutdown_game, and a later client,
// lobby or game may be made at the same address; so each object gets a
// serial when it is made, every box carries the serial of its object (a box
// is {pointer, u64 serial}), and a box whose object is gone, or whose serial
// is not the object's, is logged and read as nothing, never dereferenced.
// Main state only.
//
//   LanLobby* lobby = read_lan_lobby(L, 1, "LanLobby.state");
//   if (!lobby) return 0;

#include <lua.hpp>

#include "foundation/core/types.h"

namespace torven {

class Application;
class INetworkGame;
class LanClient;
class LanLobby;
class LanLobbyBrowser;
class NetworkGameConfig;
class NetworkManager;

// Records the application whose network manager the modules use (null: every
// module function does nothing).
void bind_network_application(Application* application);
Application* bound_network_application();
NetworkManager* bound_network_manager();

// The manager's configuration: the loaded "network_game_config" that
// init_lan_client handed over (it hands over only a valid one), or null.
const NetworkGameConfig* bound_network_config();

// Pushes id as lower-case "%llx" text.
void push_peer_id(lua_State* state, u64 id);
// The hexadecimal digits at the start of the text at index (upper case
// accepted); 0 for a value without text or without leading digits.
u64 read_peer_id(lua_State* state, int index);

// Gives object a new serial: boxes pushed from now on name it; boxes of an
// earlier object at the same address do not. forget_network_object drops the
// serial of an object that is gone.
void begin_network_object(lua_State* state, const void* object);
void forget_network_object(lua_State* state, const void* object);
// Pushes a box of module holding object and the serial of serial_owner (the
// object itself, or the LAN client for its embedded lobby browser).
void push_network_box(lua_State* state, const char* module, void* object, const void* serial_owner);
// Whether the box at index carries the serial of serial_owner.
bool network_box_is_current(lua_State* state, int index, const void* serial_owner);
// The "__eq" of network boxes: both hold the same object and serial.
int network_boxes_equal(lua_State* state);

// The live objects of the boxes at index, or null (logged).
LanClient* read_lan_client(lua_State* state, int index, const char* function);
LanLobby* read_lan_lobby(lua_State* state, int index, const char* function);
LanLobbyBrowser* read_lan_lobby_browser(lua_State* state, int index, const char* function);
INetworkGame* read_network_game(lua_State* state, int index, const char* function);

// The LAN client that init_lan_client made and the manager still uses, or null.
LanClient* live_lan_client();

}  // namespace torven
