// The LAN script modules: the LAN functions of Network (start and stop the
// LAN client, create, join and leave lobbies), LanClient, LanLobby and
// LanLobbyBrowser. Every object belongs to the application's network
// manager and is made and freed on its allocator; boxes hold the object's
// pointer and serial (network_binding.h) and have no "__gc", so dropping one
// frees nothing.

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "application/application.h"
#include "application/resources/register_resource_types.h"
#include "application/resources/resource_manager.h"
#include "foundation/core/log.h"
#include "network/lan_client.h"
#include "network/lan_lobby.h"
#include "network/network_game_config.h"
#include "network/network_manager.h"
#include "script/lua_environment.h"
#include "script/lua_stack.h"
#include "script/script_registrars.h"
#include "script_api/binding_conventions.h"
#include "script_api/network_binding.h"

namespace torven {

namespace {

// Set by bind_network_application and null until then. find_config, bound_network_manager and
// bound_network_config start from it, so before binding the bindings find no manager and return
// nothing to the script.
Application* g_application = nullptr;
// The client init_lan_client made; the manager's back end while it lives.
LanClient* g_client = nullptr;

constexpr const char* system_name = "Script";

// The serials of the live objects, by address, in a table of the registry.
constexpr const char* serials_key = "torven.network_serials";
// begin_network_object increments this before use, so the first serial is 1 and 0 stays free to
// mean "no serial". Clients and lobbies draw from the same counter and numbers are not handed out
// again, which is what tells apart two objects that lived at one address.
u64 g_last_serial = 0;

// Leaves the serial table on top of the stack, making it on first use. The caller owns that one
// slot and must pop it, as serial_of and set_serial do.
void push_serials(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, serials_key);
    if (lua_istable(L, -1))
        return;
    lua_pop(L, 1);
    lua_newtable(L);
    // lua_setfield pops the value it stores, so a second reference is pushed first; the one left
    // behind is what the caller receives.
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, serials_key);
}

// 0 for an object that has none.
u64 serial_of(lua_State* L, const void* object) {
    push_serials(L);
    lua_pushlightuserdata(L, const_cast<void*>(object));
    lua_rawget(L, -2);
    const u64 serial = lua_isnumber(L, -1) ? static_cast<u64>(lua_tonumber(L, -1)) : 0;
    // Pops the looked-up value and the table, so the caller's stack is as it was. push_network_box
    // relies on this when it builds a box in the middle of a binding.
    lua_pop(L, 2);
    return serial;
}

// Records serial under the object's address; a serial of 0 stores nil, which removes the entry.
// Forgotten objects therefore leave nothing behind, and serial_of then answers 0 for that address.
void set_serial(lua_State* L, const void* object, u64 serial) {
    push_serials(L);
    lua_pushlightuserdata(L, const_cast<void*>(object));
    if (serial)
        lua_pushnumber(L, static_cast<lua_Number>(serial));
    else
        lua_pushnil(L);
    // The table sits at -3 below key and value. lua_rawset consumes those two, leaving the table
    // for the pop that follows.
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

// A box of a network object: its pointer, then its object's serial.
struct NetworkBox {
    // Can differ from the pointer the serial is filed under: a lobby box holds the LanLobby
    // pointer but its serial belongs to the ILobby pointer, and a browser box uses the serial of
    // its client.
    void* object;
    u64 serial;
};
// A pointer and a u64 filling 16 bytes leave no padding, so network_boxes_equal can compare whole
// boxes with memcmp without reading indeterminate bytes.
static_assert(sizeof(NetworkBox) == 16 && offsetof(NetworkBox, serial) == 8, "see docs/layout.md");

// The loaded "network_game_config" of that name when it is one a game can
// use; null (logged) otherwise.
const NetworkGameConfig* find_config(lua_State* L, int index) {
    ResourceManager* resources = g_application ? g_application->resource_manager() : nullptr;
    const Id64 type = resource_type_id("network_game_config");
    const Id64 name = LuaStack(L).to_id64(index);
    // The manager is asked whether it can supply the resource before get is called, so a script
    // that names an unloaded config gets a log line and a null config.
    if (!resources || !resources->can_get(type, name)) {
        log_message(system_name, "Network.init_lan_client: network_game_config %s is not loaded; no network game",
                    lua_isstring(L, index) ? lua_tostring(L, index) : "(no name)");
        return nullptr;
    }
    const auto* config = static_cast<const NetworkGameConfig*>(resources->get(type, name));
    // Starts as a valid string because a null config skips the validator, and the message below
    // still prints why with %s.
    const char* why = "";
    if (!config || !validate_network_game_config(config->block(), config->size(), &why)) {
        log_message(system_name, "Network.init_lan_client: network_game_config is unusable (%s); no network game", why);
        return nullptr;
    }
    return config;
}

// Reads an optional port: a missing argument is 0, and 0 to 65535 pass through. Anything outside
// gives 0xFFFFFFFF, which no real port can equal, so callers compare against it. For example,
// 65535 is returned as is, while 65536 and -1 both give the marker. A value that does not convert
// to a number reads as 0.
u32 port_argument(lua_State* L, int index) {
    if (lua_gettop(L) < index)
        return 0;
    const lua_Integer port = lua_tointeger(L, index);
    return port < 0 || port > 65535 ? 0xFFFFFFFFu : static_cast<u32>(port);
}

// --- Network ---

int network_init_lan_client(lua_State* L) {
    NetworkManager* manager = bound_network_manager();
    if (!manager)
        return 0;
    // The existing client is boxed again with its current serial, so the new box compares equal to
    // the earlier one and both stay valid. The config and port arguments of this call are not
    // looked at.
    if (LanClient* existing = live_lan_client()) {
        // A second client would orphan the first and its socket: keep one.
        log_message(system_name, "Network.init_lan_client: a LAN client exists; that one is returned");
        push_network_box(L, "LanClient", existing, existing);
        return 1;
    }
    // A null result does not stop the call: the client is still made, with no config. find_config
    // has already logged that there will be no network game.
    const NetworkGameConfig* config = find_config(L, 1);
    const u32 port = port_argument(L, 2);
    if (port == 0xFFFFFFFFu) {
        log_bad_argument("Network.init_lan_client", 2, "port");
        return 0;
    }
    g_client = manager->allocator().make_new<LanClient>(port);
    manager->init_lan_client(g_client, config, true);
    // The serial must exist before the box is pushed, because push_network_box copies whatever
    // serial_of finds at that moment. Swapped, the box would hold 0 and fail
    // network_box_is_current as soon as the client got its serial.
    begin_network_object(L, g_client);
    push_network_box(L, "LanClient", g_client, g_client);
    return 1;
}

// Ends the client and everything scripts may hold through it. Serials go first, then the manager
// lets go of the client, then the client is freed, so an old box fails its check instead of
// leading to freed memory.
int network_shutdown_lan_client(lua_State* L) {
    LanClient* client = read_lan_client(L, 1, "Network.shutdown_lan_client");
    if (!client)
        return 0;
    // Needs no null check: read_lan_client succeeds when live_lan_client returns the client, and
    // that requires a manager.
    NetworkManager* manager = bound_network_manager();
    // Runs before shutdown_lan_client because the lobbies and the game are reached through the
    // manager. After this, boxes of those lobbies no longer match a serial.
    for (ILobby* lobby : manager->lobbies())
        forget_network_object(L, lobby);
    if (manager->game())
        forget_network_object(L, manager->game());
    forget_network_object(L, client);
    manager->shutdown_lan_client();
    manager->allocator().delete_object(client);
    // live_lan_client returns null from here on, which also lets init_lan_client make a new
    // client.
    g_client = nullptr;
    return 0;
}

// Makes a lobby on the live client's transport, hands it to the manager and returns its box. The
// manager is used unchecked after the client test, since a live client implies a manager.
int network_create_lan_lobby(lua_State* L) {
    NetworkManager* manager = bound_network_manager();
    LanClient* client = live_lan_client();
    if (!client) {
        log_message(system_name, "Network.create_lan_lobby: no LAN client");
        return 0;
    }
    const u32 port = port_argument(L, 1);
    const lua_Integer max_members = lua_tointeger(L, 2);
    // A member count that is missing or not a number reads as 0 and is refused here. When both
    // arguments are bad, the message names the port.
    if (port == 0xFFFFFFFFu || max_members < 1) {
        log_bad_argument("Network.create_lan_lobby", port == 0xFFFFFFFFu ? 1 : 2, port == 0xFFFFFFFFu ? "port" : "member count");
        return 0;
    }
    // The count is capped before narrowing to u32: 8 stays 8, and 100000 becomes 65535.
    LanLobby* lobby = manager->allocator().make_new<LanLobby>(client->lan_transport(), manager->peer_id(), port,
                                                              static_cast<u32>(max_members > 0xFFFF ? 0xFFFF : max_members));
    manager->add_lobby(lobby);
    // The serial is filed under the ILobby pointer, since shutdown_lan_client forgets lobbies by
    // the pointers in the manager's list. A base pointer may differ from the LanLobby pointer, so
    // the same cast has to be used when beginning, boxing, checking and forgetting a lobby.
    begin_network_object(L, static_cast<ILobby*>(lobby));
    push_network_box(L, "LanLobby", lobby, static_cast<ILobby*>(lobby));
    return 1;
}

// Follows the same steps as network_create_lan_lobby, but builds the lobby from the address of an
// existing one instead of a member limit. Adding it to the manager is required: read_lan_lobby
// accepts only lobbies on that list.
int network_join_lan_lobby(lua_State* L) {
    NetworkManager* manager = bound_network_manager();
    LanClient* client = live_lan_client();
    if (!client) {
        log_message(system_name, "Network.join_lan_lobby: no LAN client");
        return 0;
    }
    const NetworkAddress address = NetworkAddress::parse(lua_isstring(L, 1) ? lua_tostring(L, 1) : nullptr);
    const u32 port = port_argument(L, 2);
    if (port == 0xFFFFFFFFu) {
        log_bad_argument("Network.join_lan_lobby", 2, "port");
        return 0;
    }
    LanLobby* lobby = manager->allocator().make_new<LanLobby>(client->lan_transport(), manager->peer_id(), port, address);
    manager->add_lobby(lobby);
    begin_network_object(L, static_cast<ILobby*>(lobby));
    push_network_box(L, "LanLobby", lobby, static_cast<ILobby*>(lobby));
    return 1;
}

int network_leave_lan_lobby(lua_State* L) {
    LanLobby* lobby = read_lan_lobby(L, 1, "Network.leave_lan_lobby");
    if (!lobby)
        return 0;
    NetworkManager* manager = bound_network_manager();
    // Invalidates all boxes of this lobby, including copies the script keeps elsewhere, before the
    // object goes. Deleting comes last because remove_lobby still takes the pointer.
    forget_network_object(L, static_cast<ILobby*>(lobby));
    manager->remove_lobby(lobby);
    manager->allocator().delete_object(lobby);
    return 0;
}

// --- LanClient ---

int lan_client_lobby_browser(lua_State* L) {
    LanClient* client = read_lan_client(L, 1, "LanClient.lobby_browser");
    if (!client)
        return 0;
    // The browser has no serial of its own. It is reached through the client, so the box borrows
    // the client's serial and becomes invalid together with it.
    push_network_box(L, "LanLobbyBrowser", &client->browser(), client);
    return 1;
}

// --- LanLobby ---

void push_text_or_nil(lua_State* L, const char* text) {
    if (text)
        lua_pushstring(L, text);
    else
        lua_pushnil(L);
}

// The text at index, or null (logged) for a value without text.
const char* text_argument(lua_State* L, int index, const char* function) {
    // lua_isstring also accepts numbers, and lua_tostring then converts the stack slot in place,
    // so a key of 5 is read as "5". The returned pointer belongs to Lua and holds while the value
    // stays on the stack.
    if (!lua_isstring(L, index)) {
        log_bad_argument(function, index, "string");
        return nullptr;
    }
    return lua_tostring(L, index);
}

int lan_lobby_state(lua_State* L) {
    LanLobby* lobby = read_lan_lobby(L, 1, "LanLobby.state");
    if (!lobby)
        return 0;
    // Comparable with the CREATING, JOINING, JOINED and FAILED numbers that
    // register_lan_script_api puts in the module.
    lua_pushinteger(L, lobby->state());
    return 1;
}

int lan_lobby_set_data(lua_State* L) {
    LanLobby* lobby = read_lan_lobby(L, 1, "LanLobby.set_data");
    // Each read depends on the one before, so a bad call logs its first problem and stops. A
    // non-null value below therefore implies that lobby and key are good too.
    const char* key = lobby ? text_argument(L, 2, "LanLobby.set_data") : nullptr;
    const char* value = key ? text_argument(L, 3, "LanLobby.set_data") : nullptr;
    if (value)
        lobby->set_data(key, value);
    return 0;
}

int lan_lobby_get_data(lua_State* L) {
    LanLobby* lobby = read_lan_lobby(L, 1, "LanLobby.get_data");
    const char* key = lobby ? text_argument(L, 2, "LanLobby.get_data") : nullptr;
    if (!key)
        return 0;
    push_text_or_nil(L, lobby->data(key));
    return 1;
}

int lan_lobby_set_game_server(lua_State* L) {
    LanLobby* lobby = read_lan_lobby(L, 1, "LanLobby.set_game_server");
    // An argument that is not a string gives id 0, the value lan_lobby_game_server treats as no
    // server.
    if (lobby)
        lobby->set_game_server(read_peer_id(L, 2));
    return 0;
}

int lan_lobby_game_server(lua_State* L) {
    LanLobby* lobby = read_lan_lobby(L, 1, "LanLobby.game_server");
    // Returns no value rather than the text "0", so a script can test the result directly.
    if (!lobby || lobby->game_server() == 0)
        return 0;
    push_peer_id(L, lobby->game_server());
    return 1;
}

int lan_lobby_owner(lua_State* L) {
    LanLobby* lobby = read_lan_lobby(L, 1, "LanLobby.owner");
    if (!lobby)
        return 0;
    push_peer_id(L, lobby->owner());
    return 1;
}

int lan_lobby_num_members(lua_State* L) {
    LanLobby* lobby = read_lan_lobby(L, 1, "LanLobby.num_members");
    if (!lobby)
        return 0;
    lua_pushinteger(L, lobby->num_members());
    return 1;
}

// A member index of the lobby's list; others are logged.
bool member_index(lua_State* L, int index, const LanLobby& lobby, const char* function, int& out) {
    const lua_Integer i = lua_tointeger(L, index);
    if (i < 0 || i >= static_cast<lua_Integer>(lobby.num_members())) {
        log_message(system_name, "%s: argument %d is not a member index", function, index);
        return false;
    }
    out = static_cast<int>(i);
    return true;
}

int lan_lobby_member(lua_State* L) {
    LanLobby* lobby = read_lan_lobby(L, 1, "LanLobby.member");
    int i = 0;
    if (!lobby || !member_index(L, 2, *lobby, "LanLobby.member", i))
        return 0;
    push_peer_id(L, lobby->member(i));
    return 1;
}

int lan_lobby_set_player_data(lua_State* L) {
    LanLobby* lobby = read_lan_lobby(L, 1, "LanLobby.set_player_data");
    const char* key = lobby ? text_argument(L, 2, "LanLobby.set_player_data") : nullptr;
    const char* value = key ? text_argument(L, 3, "LanLobby.set_player_data") : nullptr;
    // Writes this peer's own entry, so there is no member index; lan_lobby_get_member_data is the
    // way to read another member's.
    if (value)
        lobby->set_own_member_data(key, value);
    return 0;
}

int lan_lobby_get_player_data(lua_State* L) {
    LanLobby* lobby = read_lan_lobby(L, 1, "LanLobby.get_player_data");
    const char* key = lobby ? text_argument(L, 2, "LanLobby.get_player_data") : nullptr;
    if (!key)
        return 0;
    push_text_or_nil(L, lobby->own_member_data(key));
    return 1;
}

int lan_lobby_get_member_data(lua_State* L) {
    LanLobby* lobby = read_lan_lobby(L, 1, "LanLobby.get_member_data");
    int i = 0;
    if (!lobby || !member_index(L, 2, *lobby, "LanLobby.get_member_data", i))
        return 0;
    const char* key = text_argument(L, 3, "LanLobby.get_member_data");
    if (!key)
        return 0;
    push_text_or_nil(L, lobby->member_data(i, key));
    return 1;
}

// --- LanLobbyBrowser ---

int browser_refresh(lua_State* L) {
    LanLobbyBrowser* browser = read_lan_lobby_browser(L, 1, "LanLobbyBrowser.refresh");
    // With no browser the port is not read and takes the out-of-range marker. A port outside 0 to
    // 65535 gives the same marker, and the refresh is skipped.
    const u32 port = browser ? port_argument(L, 2) : 0xFFFFFFFFu;
    if (browser && port != 0xFFFFFFFFu)
        browser->refresh(port);
    return 0;
}

int browser_num_lobbies(lua_State* L) {
    LanLobbyBrowser* browser = read_lan_lobby_browser(L, 1, "LanLobbyBrowser.num_lobbies");
    if (!browser)
        return 0;
    lua_pushinteger(L, browser->num_lobbies());
    return 1;
}

// Returns a fresh table holding one found lobby's data plus its address. Indexes count from 0 up
// to num_lobbies() - 1, and the table is a snapshot that later refreshes do not change.
int browser_lobby(lua_State* L) {
    LanLobbyBrowser* browser = read_lan_lobby_browser(L, 1, "LanLobbyBrowser.lobby");
    if (!browser)
        return 0;
    const lua_Integer index = lua_tointeger(L, 2);
    if (index < 0 || index >= static_cast<lua_Integer>(browser->num_lobbies())) {
        log_message(system_name, "LanLobbyBrowser.lobby: argument 2 is not a lobby index");
        return 0;
    }
    const int i = static_cast<int>(index);
    lua_newtable(L);
    // Null starts the walk, each key leads to the next, and null ends it. lua_setfield pops the
    // value and keeps the table on top for the next round.
    for (const char* key = browser->next_lobby_data_key(i, nullptr); key; key = browser->next_lobby_data_key(i, key)) {
        push_text_or_nil(L, browser->lobby_data(i, key));
        lua_setfield(L, -2, key);
    }
    char address[network_address_text_size];
    browser->address(i).to_string(address);
    lua_pushstring(L, address);
    // Set after the data, so a lobby data key that is also called "address" is replaced by the
    // real network address.
    lua_setfield(L, -2, "address");
    return 1;
}

int browser_is_refreshing(lua_State* L) {
    LanLobbyBrowser* browser = read_lan_lobby_browser(L, 1, "LanLobbyBrowser.is_refreshing");
    if (!browser)
        return 0;
    lua_pushboolean(L, browser->is_refreshing());
    return 1;
}

}  // namespace

// --- shared with the network game module ---

void bind_network_application(Application* application) { g_application = application; }

Application* bound_network_application() { return g_application; }

NetworkManager* bound_network_manager() { return g_application ? g_application->network_manager() : nullptr; }

// The cast relies on the manager's config being the NetworkGameConfig passed to init_lan_client.
// Null when no manager is bound.
const NetworkGameConfig* bound_network_config() {
    NetworkManager* manager = bound_network_manager();
    return manager ? static_cast<const NetworkGameConfig*>(manager->config()) : nullptr;
}

// The client, provided it is still the manager's back end. g_client alone is not enough: if the
// manager has moved to another back end, the pointer is treated as dead and is not dereferenced
// here.
LanClient* live_lan_client() {
    NetworkManager* manager = bound_network_manager();
    return manager && g_client && manager->backend() == g_client ? g_client : nullptr;
}

// Peer ids reach scripts as lower-case hex text, because a Lua number held as a double cannot
// represent every 64-bit value. 255 becomes "ff". The longest text is 16 digits and a terminator,
// which fits the 20 bytes.
void push_peer_id(lua_State* L, u64 id) {
    char text[20];
    std::snprintf(text, sizeof text, "%" PRIx64, id);
    lua_pushstring(L, text);
}

// The reverse of push_peer_id, accepting either letter case. Reading stops at the first character
// that is not a hex digit, and 0 is returned for a value that is not a string, numbers included.
u64 read_peer_id(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TSTRING)
        return 0;
    u64 id = 0;
    for (const char* c = lua_tostring(L, index); *c; ++c) {
        const char ch = *c;
        const int digit = ch >= '0' && ch <= '9' ? ch - '0'
                          : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                          : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                                   : -1;
        if (digit < 0)
            break;
        // Each digit shifts the id up by four bits: "1f" gives 1, then 1 * 16 + 15 = 31. Past 16
        // digits the earliest ones are shifted out.
        id = id << 4 | static_cast<u64>(digit);
    }
    return id;
}

// Call once when an object is made, before its first box. A serial left at the same address is
// overwritten, so boxes of the former object stop matching.
void begin_network_object(lua_State* L, const void* object) { set_serial(L, object, ++g_last_serial); }

// Call while the object's pointer is still at hand, before freeing it; existing boxes then fail
// network_box_is_current.
void forget_network_object(lua_State* L, const void* object) { set_serial(L, object, 0); }

// serial_owner is the pointer the serial was filed under, which for lobbies and browsers is not
// the object pointer itself. The metatable is taken from the registry under the module's name.
void push_network_box(lua_State* L, const char* module, void* object, const void* serial_owner) {
    const NetworkBox box{object, serial_of(L, serial_owner)};
    std::memcpy(lua_newuserdata(L, sizeof box), &box, sizeof box);
    lua_getfield(L, LUA_REGISTRYINDEX, module);
    lua_setmetatable(L, -2);
}

// Compares the box's serial with the one now filed for serial_owner. Say a client with serial 1 is
// freed and a new one lands at its address with serial 2: the pointers match, but the old box
// still says 1 and is refused. The type and size tests keep the copy within the userdata.
bool network_box_is_current(lua_State* L, int index, const void* serial_owner) {
    if (lua_type(L, index) != LUA_TUSERDATA || lua_objlen(L, index) < sizeof(NetworkBox))
        return false;
    NetworkBox box;
    std::memcpy(&box, lua_touserdata(L, index), sizeof box);
    return box.serial == serial_of(L, serial_owner);
}

// Two boxes are equal when both pointer and serial match. Since each push makes a new userdata,
// this lets separately pushed boxes of one object compare equal, while boxes of successive objects
// at one address differ.
int network_boxes_equal(lua_State* L) {
    bool equal = false;
    if (lua_type(L, 1) == LUA_TUSERDATA && lua_type(L, 2) == LUA_TUSERDATA &&
        lua_objlen(L, 1) >= sizeof(NetworkBox) && lua_objlen(L, 2) >= sizeof(NetworkBox))
        equal = std::memcmp(lua_touserdata(L, 1), lua_touserdata(L, 2), sizeof(NetworkBox)) == 0;
    lua_pushboolean(L, equal);
    return 1;
}

LanClient* read_lan_client(lua_State* L, int index, const char* function) {
    LanClient* client = read_box<LanClient>(L, index, "LanClient", function);
    if (!client)
        return nullptr;
    // The boxed pointer is only compared, never followed, until it proves to be the live client
    // with a matching serial.
    if (client != live_lan_client() || !network_box_is_current(L, index, client)) {
        log_message(system_name, "%s: argument %d is a LAN client that is no longer valid (it was shut down)",
                    function, index);
        return nullptr;
    }
    return client;
}

LanLobby* read_lan_lobby(lua_State* L, int index, const char* function) {
    LanLobby* lobby = read_box<LanLobby>(L, index, "LanLobby", function);
    if (!lobby)
        return nullptr;
    NetworkManager* manager = bound_network_manager();
    // Both tests must pass: the serial rejects an older lobby at a reused address, and the list
    // rejects one the manager no longer holds. A successful return also guarantees a manager,
    // which network_leave_lan_lobby depends on.
    if (manager && network_box_is_current(L, index, static_cast<ILobby*>(lobby)))
        for (ILobby* listed : manager->lobbies())
            if (listed == static_cast<ILobby*>(lobby))
                return lobby;
    log_message(system_name,
                "%s: argument %d is a lobby that is no longer valid (it was left, or its LAN client was shut down)",
                function, index);
    return nullptr;
}

LanLobbyBrowser* read_lan_lobby_browser(lua_State* L, int index, const char* function) {
    LanLobbyBrowser* browser = read_box<LanLobbyBrowser>(L, index, "LanLobbyBrowser", function);
    if (!browser)
        return nullptr;
    LanClient* client = live_lan_client();
    // The live client's browser address is compared with the boxed pointer, so a stale browser is
    // not touched. The serial then rules out a browser of an earlier client at the same address.
    if (!client || browser != &client->browser() || !network_box_is_current(L, index, client)) {
        log_message(system_name,
                    "%s: argument %d is a lobby browser that is no longer valid (its LAN client was shut down)",
                    function, index);
        return nullptr;
    }
    return browser;
}

void register_lan_script_api(LuaEnvironment& environment, Application* application) {
    // Comes first because the functions registered below find the manager through this pointer.
    // They are registered with null data and hold no object, so they look up the current manager
    // and client on each call.
    bind_network_application(application);
    environment.add_module_function("Network", "init_lan_client", &network_init_lan_client, nullptr);
    environment.add_module_function("Network", "shutdown_lan_client", &network_shutdown_lan_client, nullptr);
    environment.add_module_function("Network", "create_lan_lobby", &network_create_lan_lobby, nullptr);
    environment.add_module_function("Network", "join_lan_lobby", &network_join_lan_lobby, nullptr);
    environment.add_module_function("Network", "leave_lan_lobby", &network_leave_lan_lobby, nullptr);
    environment.add_module_function("LanClient", "lobby_browser", &lan_client_lobby_browser, nullptr);
    environment.add_module_function("LanLobby", "state", &lan_lobby_state, nullptr);
    environment.set_module_number("LanLobby", "CREATING", LanLobby::CREATING);
    environment.set_module_number("LanLobby", "JOINING", LanLobby::JOINING);
    environment.set_module_number("LanLobby", "JOINED", LanLobby::JOINED);
    environment.set_module_number("LanLobby", "FAILED", LanLobby::FAILED);
    environment.add_module_function("LanLobby", "set_data", &lan_lobby_set_data, nullptr);
    environment.add_module_function("LanLobby", "get_data", &lan_lobby_get_data, nullptr);
    environment.add_module_function("LanLobby", "set_game_server", &lan_lobby_set_game_server, nullptr);
    environment.add_module_function("LanLobby", "game_server", &lan_lobby_game_server, nullptr);
    environment.add_module_function("LanLobby", "owner", &lan_lobby_owner, nullptr);
    environment.add_module_function("LanLobby", "num_members", &lan_lobby_num_members, nullptr);
    environment.add_module_function("LanLobby", "member", &lan_lobby_member, nullptr);
    environment.add_module_function("LanLobby", "set_player_data", &lan_lobby_set_player_data, nullptr);
    environment.add_module_function("LanLobby", "get_player_data", &lan_lobby_get_player_data, nullptr);
    environment.add_module_function("LanLobby", "get_member_data", &lan_lobby_get_member_data, nullptr);
    environment.add_module_function("LanLobbyBrowser", "refresh", &browser_refresh, nullptr);
    environment.add_module_function("LanLobbyBrowser", "num_lobbies", &browser_num_lobbies, nullptr);
    environment.add_module_function("LanLobbyBrowser", "lobby", &browser_lobby, nullptr);
    environment.add_module_function("LanLobbyBrowser", "is_refreshing", &browser_is_refreshing, nullptr);
}

}  // namespace torven
