// The network game script modules: the game functions of Network (with
// Network.update, the one call that drives all networking), NetworkGame,
// RPC (a sender closure per name) and UnitSynchronizer. Received calls and
// game-object events reach handler functions of a script table during
// Network.update (and migrate_game_object) only; the table is held for that
// call alone. Both calls keep the network manager busy, so that what a
// handler would free or update again under them is refused.

#include <cinttypes>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "application/application.h"
#include "foundation/core/log.h"
#include "foundation/memory/temp_allocator.h"
#include "network/bit_stream.h"
#include "network/connection.h"
#include "network/network_game.h"
#include "network/network_game_config.h"
#include "network/network_manager.h"
#include "network/unit_synchronizer.h"
#include "script/game.h"
#include "script/lua_environment.h"
#include "script/lua_stack.h"
#include "script/script_registrars.h"
#include "script/unit_reference.h"
#include "script_api/binding_conventions.h"
#include "script_api/network_binding.h"
#include "script_api/rpc_script_codec.h"
#include "script_api/script_callback.h"
#include "script_api/world_binding.h"
#include "world/unit.h"
#include "world/world.h"

namespace torven {

namespace {

// Log category of the refusals below; script handler errors are logged under "Lua" instead.
constexpr const char* system_name = "Script";

// The callback table of one update or migration, bound to the engine's
// callbacks for the length of that call.
struct Delivery {
    // The state that made the call, so handlers run on the same Lua stack as the script that asked
    // for the update or migration.
    lua_State* state;
    // Registry reference to the table rather than a stack index, so deliveries can fetch it
    // however deep the stack is at that moment.
    int reference;
};
// Holds for 8-byte pointers: state takes bytes 0 to 7, reference 8 to 11, and 4 bytes of padding
// round the size up to 16.
static_assert(sizeof(Delivery) == 16 && offsetof(Delivery, reference) == 8, "Delivery layout: see docs/layout.md");

// Passes a failed handler on to the game object; the application or its game may be absent, and
// then the log line is all that remains of the error.
void report_script_error() {
    Application* application = bound_network_application();
    if (application && application->game())
        application->game()->on_script_error();
}

// (table, name) -> table[name], run protected: the lookup may reach a
// metamethod that raises.
int lookup_field(lua_State* L) {
    // The table is at index 1 and the name on top; lua_gettable replaces the name with the value
    // found, which becomes the one result.
    lua_gettable(L, 1);
    return 1;
}

// --- deliveries ---

const u8* deliver_rpc(const void* bound, u64 peer, const u8* cursor, u32 remaining) {
    // The bound object is the Delivery on the stack of network_update, so this pointer holds only
    // until manager->update returns.
    const Delivery* delivery = Callback::bound_object<const Delivery>(bound);
    const NetworkGameConfig* config = bound_network_config();
    // A payload can be read only with the configuration's RPC records, so without one no cursor is
    // handed back.
    if (!config)
        return nullptr;
    Application* application = bound_network_application();
    return deliver_rpc_call(delivery->state, delivery->reference, *config, peer, cursor, remaining,
                            application ? application->game() : nullptr);
}

// Runs two protected calls: the first finds the handler in the table, the second calls it as
// handler(table, object_id, peer). A table without that handler is passed over silently, so
// scripts define only the events they want; an error in either call is logged and reported, and
// goes no further.
void deliver_game_object_event(const void* bound, u32 object_id, u32 event, u64 peer) {
    // The event number indexes this array, so the order of the names must match the numbering the
    // network game uses: 0 is created, 1 destroyed, 2 migrated to me, 3 migrated away.
    static const char* const handlers[] = {"game_object_created", "game_object_destroyed",
                                           "game_object_migrated_to_me", "game_object_migrated_away"};
    // Keeps an unknown event number from reading past the four names.
    if (event >= 4)
        return;
    const Delivery* delivery = Callback::bound_object<const Delivery>(bound);
    lua_State* L = delivery->state;
    // The height is restored at the end, so neither a handler left on the stack nor an error value
    // piles up when many events arrive in one update.
    const int top = lua_gettop(L);
    // This runs from inside engine code, where Lua has not guaranteed free slots; without the room
    // the event is dropped before anything is pushed.
    if (!lua_checkstack(L, 8))
        return;
    LuaEnvironment* environment = environment_of(L);
    // The function goes below its two arguments, table and name, as a Lua call expects.
    lua_pushcfunction(L, &lookup_field);
    lua_rawgeti(L, LUA_REGISTRYINDEX, delivery->reference);
    lua_pushstring(L, handlers[event]);
    // On success the handler, or nil, is left on top of the stack, where it already serves as the
    // function of the second call.
    ScriptCallResult found = environment->protected_call(L, 2, 1);
    if (found.failed) {
        log_message("Lua", "Game object callback error: %s", found.error_text());
        report_script_error();
    } else if (!lua_isnil(L, -1)) {
        // The table is pushed again as the first argument, so a handler can be declared with a
        // colon and use self.
        lua_rawgeti(L, LUA_REGISTRYINDEX, delivery->reference);
        lua_pushinteger(L, object_id);
        // Peer ids have 64 bits, more than the 53 a Lua number holds exactly, so they go through
        // push_peer_id and not lua_pushinteger.
        push_peer_id(L, peer);
        ScriptCallResult result = environment->protected_call(L, 3, 0);
        if (result.failed) {
            log_message("Lua", "Game object callback error: %s", result.error_text());
            report_script_error();
        }
    }
    lua_settop(L, top);
}

// --- Network ---

int network_create_game(lua_State* L) {
    NetworkManager* manager = bound_network_manager();
    // Read before create_game, which may hand back the game that is already running; the
    // comparison below tells the two cases apart.
    INetworkGame* existing = manager ? manager->game() : nullptr;
    INetworkGame* game = manager ? manager->create_game() : nullptr;
    if (!game) {
        log_message(system_name, "Network.create_game: no game (no LAN client or no usable network_game_config)");
        return 0;
    }
    // A new game is begun before its first box is pushed, and a game that was already running is
    // not begun again, as boxes of it may be in use.
    if (game != existing)
        begin_network_object(L, game);
    // A box takes the object and the game it belongs to; for the game itself both are the same
    // pointer.
    push_network_box(L, "NetworkGame", game, game);
    return 1;
}

int network_shutdown_game(lua_State* L) {
    NetworkManager* manager = bound_network_manager();
    // A handler running inside an update or migration is called from the game's own code, so
    // destroying the game there would leave that code working on a freed object.
    if (refused_while_networking("Network.shutdown_game", "the network game cannot be shut down"))
        return 0;
    // Needs the game's pointer, so it has to come before shutdown_game.
    if (manager && manager->game())
        forget_network_object(L, manager->game());
    if (manager)
        manager->shutdown_game();
    return 0;
}

// Returns no value when no game runs, which a script sees as nil; the box returned otherwise is
// checked again at each use.
int network_game(lua_State* L) {
    NetworkManager* manager = bound_network_manager();
    if (!manager || !manager->game())
        return 0;
    push_network_box(L, "NetworkGame", manager->game(), manager->game());
    return 1;
}

int network_player_id(lua_State* L) {
    NetworkManager* manager = bound_network_manager();
    // Without a manager the script gets the text of peer id 0 rather than nil.
    push_peer_id(L, manager ? manager->peer_id() : 0);
    return 1;
}

// Network.update(dt, handlers): parks the handler table in the registry, binds the receive
// callbacks to a local Delivery, runs the manager and lets the table go. Scripts are therefore
// called back before this function returns.
int network_update(lua_State* L) {
    NetworkManager* manager = bound_network_manager();
    // A handler that calls Network.update again is turned away here, so updates never nest.
    if (!manager || refused_while_networking("Network.update", "networking cannot be updated"))
        return 0;
    const f32 dt = static_cast<f32>(lua_tonumber(L, 1));
    lua_pushvalue(L, 2);
    // luaL_ref pops the copy pushed above, and the registry entry keeps the table from being
    // collected while handlers run.
    Delivery delivery{L, luaL_ref(L, LUA_REGISTRYINDEX)};
    const Callback rpc = Callback::bind(&deliver_rpc, &delivery);
    // Object events come from a game, so without one an empty callback is passed; received calls
    // are bound either way, as they can also arrive on the bare connection.
    const Callback events = manager->game() ? Callback::bind(&deliver_game_object_event, &delivery) : Callback();
    manager->update(dt, rpc, events);
    // Must follow the update, since every delivery looks the table up through this reference.
    luaL_unref(L, LUA_REGISTRYINDEX, delivery.reference);
    return 0;
}

// --- RPC ---

// The record of a sender closure when it still belongs to the manager's
// configuration, and its number there; null otherwise.
const RpcRecord* live_rpc_record(const void* record, u32& number) {
    // A sender closure keeps a raw record pointer that a script may hold longer than the
    // configuration it came from. The pointer is only compared with the bounds of the current
    // record array and not read until it has passed.
    const NetworkGameConfig* config = bound_network_config();
    // The count is tested too, because rpc(0) below needs at least one record.
    if (!config || !record || config->rpc_count() == 0)
        return nullptr;
    const auto* first = &config->rpc(0);
    const auto* candidate = static_cast<const RpcRecord*>(record);
    // Relies on the records lying in one contiguous array. With 3 records, first + 2 is accepted
    // as number 2, while first + 3 is refused.
    if (candidate < first || candidate >= first + config->rpc_count())
        return nullptr;
    // The position in the array is the number written into the message, so both ends need their
    // records in the same order.
    number = static_cast<u32>(candidate - first);
    return candidate;
}

// RPC.<name>(peer, arguments...): upvalue 1 the record (may be null),
// upvalue 2 the name.
int rpc_send(lua_State* L) {
    // Checks the record, encodes the arguments into a local buffer, then sends through the network
    // game if there is one and over the bare connection otherwise. With neither, the call does
    // nothing.
    u32 number = 0;
    const RpcRecord* record = live_rpc_record(lua_touserdata(L, lua_upvalueindex(1)), number);
    const char* name = lua_tostring(L, lua_upvalueindex(2));
    if (!record) {
        log_message(system_name, "RPC.%s: no such call in the network game configuration; nothing sent",
                    name ? name : "?");
        return 0;
    }
    NetworkManager* manager = bound_network_manager();
    const u64 peer = read_peer_id(L, 1);
    char function[64];
    // Used as the function name in log lines; a long name is cut to fit the 64 bytes.
    std::snprintf(function, sizeof function, "RPC.%s", record->name);
    u8 message[network_message_size];
    // Byte 0 is the message id when the call goes out on the bare connection.
    const u32 length = write_rpc_payload(L, 2, *record, static_cast<u8>(number), message + 1, sizeof message - 1,
                                         function);
    // Zero means that no payload was written, so there is nothing to send.
    if (length == 0)
        return 0;
    // The game gets the payload without the leading byte, the bare connection gets it with that
    // byte: a payload of 20 bytes goes out as 20 through send_rpc and as 21 through send.
    if (INetworkGame* game = manager->game()) {
        // The buffer is sized for a whole network message, so a payload can fit there and still
        // exceed what the game accepts for one call.
        if (length > NetworkGame::max_rpc_payload) {
            log_message(system_name, "%s: the arguments do not fit in one message; nothing sent", function);
            return 0;
        }
        game->send_rpc(peer, message + 1, length);
    } else if (IConnection* connection = manager->connection()) {
        message[0] = 0;
        connection->send(peer, true, message, length + 1);
    }
    return 0;
}

// Runs when a script reads RPC.<name>. An unknown name still yields a closure, with a null record,
// so calling it logs the name instead of raising an error about calling nil. Nothing is stored in
// the RPC table here, so a script that keeps the closure keeps the record pointer of that moment.
int rpc_index(lua_State* L) {
    const NetworkGameConfig* config = bound_network_config();
    const RpcRecord* record = config && lua_type(L, 2) == LUA_TSTRING
                                  ? config->find_rpc(LuaStack(L).to_id32(2))
                                  : nullptr;
    // Light userdata takes a plain void pointer, hence the const_cast; rpc_send only reads the
    // record.
    lua_pushlightuserdata(L, const_cast<RpcRecord*>(record));
    lua_pushvalue(L, 2);
    // Takes both values off the stack as upvalues, in the order rpc_send reads them: record first,
    // then name.
    lua_pushcclosure(L, &rpc_send, 2);
    return 1;
}

// --- NetworkGame ---

// The type record named by the text at index, with its index; null (logged).
const GameObjectType* type_argument(lua_State* L, int index, const NetworkGameConfig& config, const char* function,
                                    u32& type_index) {
    // Only real strings are hashed; a number is refused although Lua could convert it to text.
    const GameObjectType* type =
        lua_type(L, index) == LUA_TSTRING ? config.find_object_type(LuaStack(L).to_id32(index)) : nullptr;
    if (!type) {
        log_message(system_name, "%s: argument %d is not an object type of the configuration", function, index);
        return nullptr;
    }
    // The network game is given this index rather than the record.
    type_index = config.object_type_index(*type);
    return type;
}

// The field of type named by the text at index; -1 (logged) when it has none.
int field_argument(lua_State* L, int index, const GameObjectType& type, const char* function) {
    // The index returned is used directly on type.fields by the callers, so it must lie in 0 to
    // field_count - 1; everything else becomes -1.
    const int field = lua_type(L, index) == LUA_TSTRING ? type.field_index(LuaStack(L).to_id32(index)) : -1;
    if (field < 0 || static_cast<u32>(field) >= type.field_count)
        log_message(system_name, "%s: argument %d is not a field of the object's type", function, index);
    return field < 0 || static_cast<u32>(field) >= type.field_count ? -1 : field;
}

// What a value of a field's type must be, as refusals name it; null for a
// boolean, which takes any value as a condition does.
const char* field_kind(u32 type) {
    // The default also takes in a type not listed here; refused_kind and field_value likewise let
    // it through without converting it.
    switch (type) {
    case field_int:
    case field_float:
        return "number";
    case field_vector3:
        return "Vector3";
    case field_quaternion:
        return "Quaternion";
    case field_id:
        return "name";
    default:
        return nullptr;
    }
}

// Null when the script value at index is of the field's kind, else what the
// field takes, as refusals name it. A number or a boolean given for a number
// would otherwise read as 0 and be stored; so would NaN, which no int field
// holds, and a number an int field holds none of (its 32 bits) would be
// stored as another.
const char* refused_kind(lua_State* L, int index, u32 type) {
    // Must be asked before field_value, which converts without checking.
    switch (type) {
    // The bounds are open and one wider than the int range because fractions are dropped:
    // 2147483647.9 passes and is stored as 2147483647, while 2147483648 is refused. NaN is tested
    // first, so that it is reported as not being a number and not as out of range.
    case field_int: {
        if (lua_type(L, index) != LUA_TNUMBER)
            return field_kind(type);
        const lua_Number v = lua_tonumber(L, index);
        if (std::isnan(v))
            return field_kind(type);
        // Fractions are dropped toward zero, as a whole number is read.
        return v > -2147483649.0 && v < 2147483648.0 ? nullptr : "number from -2147483648 to 2147483647";
    }
    // The exact type is asked for, so text such as "10" is refused here although Lua would convert
    // it.
    case field_float:
        return lua_type(L, index) == LUA_TNUMBER ? nullptr : field_kind(type);
    // Vectors and quaternions are recognised by their temporary's tag, so that field_value can
    // copy 12 or 16 bytes from the right kind of object.
    case field_vector3:
        return temporary_tag(L, index) == Vector3Temporary::type_tag ? nullptr : field_kind(type);
    case field_quaternion:
        return temporary_tag(L, index) == QuaternionTemporary::type_tag ? nullptr : field_kind(type);
    // lua_isstring is also true for a number, so a number is accepted as an id.
    case field_id:
        return lua_isstring(L, index) != 0 ? nullptr : field_kind(type);
    default:
        return nullptr;
    }
}

// Converts the script value at index, of the field's kind
// (refused_kind), by the field's type into out (16 bytes).
void field_value(lua_State* L, int index, const FieldDescriptor& d, u8 out[16]) {
    // Writes only the bytes the type uses: 1 for a bool, 4 for an int or float, 8 for an id, 12
    // for a Vector3, 16 for a quaternion. The rest of out stays as it was, so callers copy just
    // the field's size or clear the buffer first.
    switch (d.type) {
    case field_bool:
        out[0] = lua_toboolean(L, index) ? 1 : 0;
        return;
    case field_int: {
        // Fits in 32 bits because refused_kind has already tested the range.
        const i32 v = static_cast<i32>(lua_tointeger(L, index));
        std::memcpy(out, &v, 4);
        return;
    }
    case field_float: {
        const f32 v = static_cast<f32>(lua_tonumber(L, index));
        std::memcpy(out, &v, 4);
        return;
    }
    case field_vector3:
        std::memcpy(out, LuaStack(L).to_vector3(index), 12);
        return;
    case field_quaternion:
        std::memcpy(out, LuaStack(L).to_quaternion(index), 16);
        return;
    case field_id: {
        // Ids are stored as the 64-bit hash of the name, not as text.
        const u64 id = LuaStack(L).to_id64(index).to_u64();
        std::memcpy(out, &id, 8);
        return;
    }
    default:
        return;
    }
}

void push_field_value(lua_State* L, const FieldDescriptor& d, const u8* value) {
    // The reverse of field_value. Values sit in a byte block with no promise of alignment, so each
    // is copied into a local before use.
    switch (d.type) {
    case field_bool:
        lua_pushboolean(L, value[0] != 0);
        return;
    case field_int: {
        i32 v;
        std::memcpy(&v, value, 4);
        lua_pushinteger(L, v);
        return;
    }
    case field_float: {
        f32 v;
        std::memcpy(&v, value, 4);
        lua_pushnumber(L, v);
        return;
    }
    case field_vector3: {
        f32 v[3];
        std::memcpy(v, value, 12);
        LuaStack(L).push_vector3(v);
        return;
    }
    case field_quaternion: {
        f32 q[4];
        std::memcpy(q, value, 16);
        LuaStack(L).push_quaternion(q);
        return;
    }
    case field_id: {
        // The name cannot be recovered from its hash: the id as "%llx".
        u64 id;
        std::memcpy(&id, value, 8);
        push_peer_id(L, id);
        return;
    }
    // Pushes nil so that exactly one value is pushed for each type, as the caller returns 1.
    default:
        lua_pushnil(L);
        return;
    }
}

int game_make_server(lua_State* L) {
    // read_network_game logs and gives null for a box whose game has been shut down; this and the
    // similar functions below then do nothing, so a stale box in a script is harmless to call on.
    if (INetworkGame* game = read_network_game(L, 1, "NetworkGame.make_server"))
        game->make_server();
    return 0;
}

int game_shutdown_server(lua_State* L) {
    if (INetworkGame* game = read_network_game(L, 1, "NetworkGame.shutdown_server"))
        game->shutdown_server();
    return 0;
}

int game_add_client(lua_State* L) {
    if (INetworkGame* game = read_network_game(L, 1, "NetworkGame.add_client"))
        game->add_client(read_peer_id(L, 2));
    return 0;
}

int game_remove_client(lua_State* L) {
    if (INetworkGame* game = read_network_game(L, 1, "NetworkGame.remove_client"))
        game->remove_client(read_peer_id(L, 2));
    return 0;
}

int game_leave(lua_State* L) {
    if (INetworkGame* game = read_network_game(L, 1, "NetworkGame.leave"))
        game->leave();
    return 0;
}

int push_players(lua_State* L, const char* function, bool others_only) {
    INetworkGame* game = read_network_game(L, 1, function);
    if (!game)
        return 0;
    // Each call builds a new table, so a script may keep or change it without touching the game's
    // player list.
    lua_newtable(L);
    int n = 0;
    for (u32 i = 0; i < game->num_players(); ++i) {
        const u64 peer = game->player(i);
        if (others_only && peer == game->own_peer_id())
            continue;
        // Numbered by n and not by i, so skipping the own peer leaves no hole: players A, self, B
        // give {A, B} at 1 and 2.
        push_peer_id(L, peer);
        lua_rawseti(L, -2, ++n);
    }
    return 1;
}

int game_players(lua_State* L) { return push_players(L, "NetworkGame.players", false); }

int game_other_players(lua_State* L) { return push_players(L, "NetworkGame.other_players", true); }

int game_in_game(lua_State* L) {
    INetworkGame* game = read_network_game(L, 1, "NetworkGame.in_game");
    if (!game)
        return 0;
    // With a peer given, asks whether that peer is a player; without one, whether the local side
    // is in the game.
    lua_pushboolean(L, argument_given(L, 2) ? game->is_player(read_peer_id(L, 2)) : game->in_game());
    return 1;
}

// The first peer that report(game, out) lists, or nothing.
template <class Report>
int push_reported_peer(lua_State* L, const char* function, Report report) {
    INetworkGame* game = read_network_game(L, 1, function);
    u64 peer = 0;
    // report returns how many peers it wrote; the callers below pass a capacity of 1 to match the
    // single u64 here. A count of zero returns nothing, which a script sees as nil.
    if (!game || report(*game, &peer) == 0)
        return 0;
    push_peer_id(L, peer);
    return 1;
}

int game_broken_connection(lua_State* L) {
    return push_reported_peer(L, "NetworkGame.broken_connection",
                              [](INetworkGame& game, u64* out) { return game.broken_connections(out, 1); });
}

int game_wants_to_leave(lua_State* L) {
    return push_reported_peer(L, "NetworkGame.wants_to_leave",
                              [](INetworkGame& game, u64* out) { return game.wants_to_leave(out, 1); });
}

// Starts from the type's default values, lays the fields of the optional table in argument 3 over
// them and creates the object from the finished block. A bad entry is logged and skipped; the
// other entries still count and the object is still made.
int game_create_game_object(lua_State* L) {
    const char* function = "NetworkGame.create_game_object";
    INetworkGame* game = read_network_game(L, 1, function);
    if (!game)
        return 0;
    const NetworkGameConfig& config = *game->config();
    u32 type_index = 0;
    const GameObjectType* type = type_argument(L, 2, config, function, type_index);
    if (!type)
        return 0;
    // 16 bytes is the largest field, a quaternion, so this holds max_object_fields of the widest
    // kind; the size is still tested before the copy.
    u8 block[max_object_fields * 16];
    if (type->value_size > sizeof block)
        return 0;
    std::memcpy(block, config.default_values(*type), type->value_size);
    // Anything but a table, a missing argument included, leaves the defaults untouched.
    if (lua_type(L, 3) == LUA_TTABLE) {
        // lua_next starts from a nil key and then needs the previous key on top at each step.
        lua_pushnil(L);
        while (lua_next(L, 3)) {
            // Only text keys name fields; a key is read by a copy, as
            // converting a key in place would break the walk.
            lua_pushvalue(L, -2);
            // The stack now ends in key, value, copy of the key, so the value is at -2 in the
            // calls below.
            const char* key = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
            const int field = key ? type->field_index(LuaStack(L).to_id32(-1)) : -1;
            if (!key)
                log_message(system_name, "%s: argument 3 has a key that is not a text; only field names are taken",
                            function);
            else if (field < 0 || static_cast<u32>(field) >= type->field_count)
                log_message(system_name, "%s: \"%s\" in argument 3 is not a field of the object's type", function,
                            key);
            else if (const char* kind = refused_kind(L, -2, type->fields[field].type))
                log_message(system_name, "%s: field \"%s\" in argument 3 is not a %s; its default is kept", function,
                            key, kind);
            else {
                // Converted in a buffer of its own and copied by the field's size, so a short
                // field does not overwrite its neighbour in the block: a bool takes one byte, not
                // 16.
                u8 value[16];
                field_value(L, -2, type->fields[field], value);
                std::memcpy(block + type->field_offset(field), value, game_object_field_size(type->fields[field].type));
            }
            // Drops the key copy and the value but leaves the original key for the next lua_next.
            lua_pop(L, 2);
        }
    }
    const u32 id = game->create_game_object(type_index, block);
    // The game could not make the object; the script gets no value rather than an invalid id.
    if (id == invalid_game_object_id)
        return 0;
    lua_pushinteger(L, id);
    return 1;
}

// The value block and type of the object named at index 2; null when the
// game does not hold it.
const u8* object_values(INetworkGame& game, lua_State* L, const GameObjectType*& type) {
    u32 type_index = 0;
    const u8* values = game.game_object_values(static_cast<u32>(lua_tointeger(L, 2)), &type_index);
    // The index is checked against the configuration before it is used to fetch the type. The type
    // reference is set only on success, so callers must test the returned values first.
    if (!values || type_index >= game.config()->object_type_count())
        return nullptr;
    type = &game.config()->object_type(type_index);
    return values;
}

int game_game_object_field(lua_State* L) {
    const char* function = "NetworkGame.game_object_field";
    INetworkGame* game = read_network_game(L, 1, function);
    const GameObjectType* type = nullptr;
    const u8* values = game ? object_values(*game, L, type) : nullptr;
    if (!values)
        return 0;
    // The type is known to be set here, because object_values gives values and type together.
    const int field = field_argument(L, 3, *type, function);
    if (field < 0)
        return 0;
    push_field_value(L, type->fields[field], values + type->field_offset(field));
    return 1;
}

int game_game_object_is_type(lua_State* L) {
    INetworkGame* game = read_network_game(L, 1, "NetworkGame.game_object_is_type");
    if (!game)
        return 0;
    const GameObjectType* type = nullptr;
    const u8* values = object_values(*game, L, type);
    // An object the game does not hold gives false rather than nothing; the test of values comes
    // first because type is still null in that case.
    lua_pushboolean(L, values && lua_type(L, 3) == LUA_TSTRING && type->name_id == LuaStack(L).to_id32(3));
    return 1;
}

int game_set_game_object_field(lua_State* L) {
    const char* function = "NetworkGame.set_game_object_field";
    INetworkGame* game = read_network_game(L, 1, function);
    const GameObjectType* type = nullptr;
    const u8* values = game ? object_values(*game, L, type) : nullptr;
    if (!values)
        return 0;
    const int field = field_argument(L, 3, *type, function);
    if (field < 0)
        return 0;
    // A value of the wrong kind leaves the field as it was; without this test a text given for a
    // number would be stored as 0.
    if (const char* kind = refused_kind(L, 4, type->fields[field].type)) {
        log_bad_argument(function, 4, kind);
        return 0;
    }
    // Cleared because field_value fills only the field's own bytes and the whole buffer is passed
    // on.
    u8 value[16] = {};
    field_value(L, 4, type->fields[field], value);
    game->set_game_object_field(static_cast<u32>(lua_tointeger(L, 2)), static_cast<u32>(field), value);
    return 0;
}

int game_destroy_game_object(lua_State* L) {
    if (INetworkGame* game = read_network_game(L, 1, "NetworkGame.destroy_game_object"))
        game->destroy_game_object(static_cast<u32>(lua_tointeger(L, 2)));
    return 0;
}

// NetworkGame.migrate_game_object(game, object_id, peer, handlers): delivers events through a
// Delivery of its own, as Network.update does. It is not refused while networking is busy, so a
// handler may migrate an object from inside an update.
int game_migrate_game_object(lua_State* L) {
    INetworkGame* game = read_network_game(L, 1, "NetworkGame.migrate_game_object");
    if (!game)
        return 0;
    lua_pushvalue(L, 4);
    Delivery delivery{L, luaL_ref(L, LUA_REGISTRYINDEX)};
    // The migration's handlers, and the spawn events of the units it
    // replaces, run inside it.
    const NetworkManager::BusyScope busy(*bound_network_manager());
    game->migrate_game_object(static_cast<u32>(lua_tointeger(L, 2)), read_peer_id(L, 3),
                              Callback::bind(&deliver_game_object_event, &delivery));
    // The callback is bound to a local and to this reference, so it must not be used after
    // migrate_game_object returns.
    luaL_unref(L, LUA_REGISTRYINDEX, delivery.reference);
    return 0;
}

int game_objects_owned_by(lua_State* L) {
    INetworkGame* game = read_network_game(L, 1, "NetworkGame.objects_owned_by");
    if (!game)
        return 0;
    TempAllocator scratch;
    // Declared after its allocator, so the array is destroyed first and can still give its memory
    // back.
    Array<u32> ids(scratch);
    game->objects_owned_by(read_peer_id(L, 2), ids);
    lua_createtable(L, static_cast<int>(ids.size()), 0);
    for (u32 i = 0; i < ids.size(); ++i) {
        lua_pushinteger(L, ids[i]);
        // Lua arrays count from 1, so ids[0] goes to slot 1.
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

// A box rather than a handle: it carries the serial of its game, so one kept
// past Network.shutdown_game never reaches the synchroniser of a later game
// made at the same address.
int game_unit_synchronizer(lua_State* L) {
    INetworkGame* game = read_network_game(L, 1, "NetworkGame.unit_synchronizer");
    if (!game || !game->unit_synchronizer())
        return 0;
    // The synchroniser is the object and the game its owner; read_synchronizer uses the owner to
    // tell whether the box is still current.
    push_network_box(L, "UnitSynchronizer", game->unit_synchronizer(), game);
    return 1;
}

// --- UnitSynchronizer ---

// The synchroniser of the box at index while the game it came from runs;
// null (logged) otherwise.
UnitSynchronizer* read_synchronizer(lua_State* L, int index, const char* function) {
    auto* synchronizer = read_box<UnitSynchronizer>(L, index, "UnitSynchronizer", function);
    if (!synchronizer)
        return nullptr;
    NetworkManager* manager = bound_network_manager();
    INetworkGame* game = manager ? manager->game() : nullptr;
    // The pointer from the box is only compared until it matches the running game's synchroniser.
    // The last test catches a later game whose objects landed at the same addresses.
    if (!game || game->unit_synchronizer() != synchronizer || !network_box_is_current(L, index, game)) {
        log_message(system_name,
                    "%s: argument %d is a unit synchroniser that is no longer valid (its network game was shut down)",
                    function, index);
        return nullptr;
    }
    return synchronizer;
}

// A live unit of the synchroniser's world; null (logged) otherwise.
Unit* read_synchronized_unit(lua_State* L, int index, const UnitSynchronizer& synchronizer, const char* function) {
    Unit* unit = read_unit(L, index, function);
    // Unit references are not tied to one world, so a live unit can belong to another world than
    // the one being synchronised.
    if (unit && unit->world() != synchronizer.world()) {
        log_message(system_name, "%s: argument %d is not a unit of the synchroniser's world", function, index);
        return nullptr;
    }
    return unit;
}

int sync_set_world(lua_State* L) {
    UnitSynchronizer* synchronizer = read_synchronizer(L, 1, "UnitSynchronizer.set_world");
    // The world is read only after the synchroniser proved valid, so one bad call gives one
    // refusal.
    World* world = synchronizer ? read_world(L, 2, "UnitSynchronizer.set_world") : nullptr;
    if (world)
        synchronizer->set_world(world);
    return 0;
}

// UnitSynchronizer.spawn_unit(synchronizer, type, unit name, position, rotation): checks the
// arguments, builds the pose and returns a reference to the new unit, or nothing when any step
// fails.
int sync_spawn_unit(lua_State* L) {
    const char* function = "UnitSynchronizer.spawn_unit";
    UnitSynchronizer* synchronizer = read_synchronizer(L, 1, function);
    NetworkManager* manager = bound_network_manager();
    if (!synchronizer)
        return 0;
    u32 type_index = 0;
    // manager->game() can be used without a test because read_synchronizer succeeds only while a
    // game runs. Only the index is needed here, not the type record.
    if (!type_argument(L, 2, *manager->game()->config(), function, type_index))
        return 0;
    const u64 unit_name = LuaStack(L).to_id64(3).to_u64();
    // Without arguments 4 and 5 the unit appears at the origin, unrotated: (0, 0, 0, 1) is the
    // identity quaternion with w last.
    f32 position[3] = {0, 0, 0};
    f32 rotation[4] = {0, 0, 0, 1};
    const int count = lua_gettop(L);
    // A nil counts as not given, so a script can pass nil for the position and still give a
    // rotation; a value of the wrong kind ends the call.
    if (count >= 4 && !lua_isnil(L, 4) && !read_vector3_argument(L, 4, function, position))
        return 0;
    if (count >= 5 && !lua_isnil(L, 5) && !read_quaternion_argument(L, 5, function, rotation))
        return 0;
    f32 rows[3][3];
    rotation_rows(rotation, rows);
    // Rows 0 to 2 take the rotation and row 3 the translation, so position (1, 2, 3) ends up in
    // m[3][0], m[3][1] and m[3][2]. The identity supplies the last column.
    Matrix4x4 pose = matrix4x4_identity();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            pose.m[r][c] = rows[r][c];
    for (int c = 0; c < 3; ++c)
        pose.m[3][c] = position[c];
    // The synchroniser can exist before set_world is called and can outlast its world, so this is
    // tested at each spawn.
    if (!synchronizer->world()) {
        log_message("Network", "%s: the synchroniser has no world (UnitSynchronizer.set_world), or its world was "
                               "released", function);
        return 0;
    }
    Unit* unit = synchronizer->spawn_unit(unit_name, pose, type_index);
    if (!unit)
        return 0;
    // The script gets a reference made from the unit's handle, not a pointer, and read_unit
    // resolves it anew at each later use.
    LuaStack(L).push_unit_reference(unit->handle());
    return 1;
}

int sync_destroy_unit(lua_State* L) {
    UnitSynchronizer* synchronizer = read_synchronizer(L, 1, "UnitSynchronizer.destroy_unit");
    // The unit is looked at only when the synchroniser is valid, and it must be in that
    // synchroniser's world.
    Unit* unit = synchronizer ? read_synchronized_unit(L, 2, *synchronizer, "UnitSynchronizer.destroy_unit") : nullptr;
    if (unit)
        synchronizer->destroy_unit(unit);
    return 0;
}

int sync_game_object_id_to_unit(lua_State* L) {
    UnitSynchronizer* synchronizer = read_synchronizer(L, 1, "UnitSynchronizer.game_object_id_to_unit");
    // An id with no unit behind it returns nothing, without a log line, so scripts can use this
    // call as a test.
    Unit* unit = synchronizer ? synchronizer->game_object_id_to_unit(static_cast<u32>(lua_tointeger(L, 2))) : nullptr;
    if (!unit)
        return 0;
    LuaStack(L).push_unit_reference(unit->handle());
    return 1;
}

int sync_unit_to_game_object_id(lua_State* L) {
    UnitSynchronizer* synchronizer = read_synchronizer(L, 1, "UnitSynchronizer.unit_to_game_object_id");
    Unit* unit =
        synchronizer ? read_synchronized_unit(L, 2, *synchronizer, "UnitSynchronizer.unit_to_game_object_id") : nullptr;
    // A refused unit and a unit without a game object both end in the invalid id and so return
    // nothing; only the refused one is logged.
    const u32 id = unit ? synchronizer->unit_to_game_object_id(unit) : invalid_game_object_id;
    if (id == invalid_game_object_id)
        return 0;
    lua_pushinteger(L, id);
    return 1;
}

void register_network_functions(LuaEnvironment& environment) {
    environment.add_module_function("Network", "create_game", &network_create_game, nullptr);
    environment.add_module_function("Network", "shutdown_game", &network_shutdown_game, nullptr);
    environment.add_module_function("Network", "game", &network_game, nullptr);
    environment.add_module_function("Network", "player_id", &network_player_id, nullptr);
    environment.add_module_function("Network", "update", &network_update, nullptr);
}

void register_network_game_module(LuaEnvironment& environment) {
    // RPC has no fixed functions: its names come from the configuration, so each lookup goes
    // through rpc_index, and the configuration need not exist yet at registration.
    environment.add_module_metamethod("RPC", "__index", &rpc_index);
    const struct {
        const char* name;
        lua_CFunction function;
    } functions[] = {
        {"make_server", &game_make_server},
        {"shutdown_server", &game_shutdown_server},
        {"add_client", &game_add_client},
        {"remove_client", &game_remove_client},
        {"leave", &game_leave},
        {"players", &game_players},
        {"other_players", &game_other_players},
        {"in_game", &game_in_game},
        {"broken_connection", &game_broken_connection},
        {"wants_to_leave", &game_wants_to_leave},
        {"create_game_object", &game_create_game_object},
        {"game_object_field", &game_game_object_field},
        {"game_object_is_type", &game_game_object_is_type},
        {"set_game_object_field", &game_set_game_object_field},
        {"destroy_game_object", &game_destroy_game_object},
        {"migrate_game_object", &game_migrate_game_object},
        {"objects_owned_by", &game_objects_owned_by},
        {"unit_synchronizer", &game_unit_synchronizer},
    };
    // Only the name and function pointers are handed on, so the table above can be a local; a new
    // NetworkGame function needs just a row there.
    for (const auto& f : functions)
        environment.add_module_function("NetworkGame", f.name, f.function, nullptr);
}

void register_unit_synchronizer_module(LuaEnvironment& environment) {
    // Boxes of one synchroniser of one game compare equal, as handles did.
    environment.add_module_function("UnitSynchronizer", "__eq", &network_boxes_equal, nullptr);
    environment.add_module_function("UnitSynchronizer", "set_world", &sync_set_world, nullptr);
    environment.add_module_function("UnitSynchronizer", "spawn_unit", &sync_spawn_unit, nullptr);
    environment.add_module_function("UnitSynchronizer", "destroy_unit", &sync_destroy_unit, nullptr);
    environment.add_module_function("UnitSynchronizer", "game_object_id_to_unit", &sync_game_object_id_to_unit,
                                    nullptr);
    environment.add_module_function("UnitSynchronizer", "unit_to_game_object_id", &sync_unit_to_game_object_id,
                                    nullptr);
}

}  // namespace

// Checks in three steps: the box must be of the right kind, its pointer must be the running game,
// and its serial must be current. The serial matters because a new game may be allocated at the
// address of one shut down earlier, where the pointer alone would match.
INetworkGame* read_network_game(lua_State* L, int index, const char* function) {
    INetworkGame* game = read_box<INetworkGame>(L, index, "NetworkGame", function);
    if (!game)
        return nullptr;
    NetworkManager* manager = bound_network_manager();
    // The manager's pointer is compared before the box's game is used in any way, so a box kept
    // past a shutdown does not lead to a read of freed memory.
    if (!manager || manager->game() != game || !network_box_is_current(L, index, game)) {
        log_message(system_name, "%s: argument %d is a network game that is no longer valid (it was shut down)",
                    function, index);
        return nullptr;
    }
    return game;
}

void register_network_game_script_api(LuaEnvironment& environment, Application* application) {
    // The script functions receive no application argument; they find the manager, configuration
    // and game through this binding when they are called, so it is set before any of them is
    // registered.
    bind_network_application(application);
    register_network_functions(environment);
    register_network_game_module(environment);
    register_unit_synchronizer_module(environment);
}

}  // namespace torven
