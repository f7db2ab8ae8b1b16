#pragma once
// The arguments of a remote procedure call between script values and the
// bit-packed payload: byte 0 the call's number in the configuration, then
// one value per argument descriptor, least significant bit first, the last
// partial byte flushed. bool: 1 bit; int: value - min in b bits; float:
// quantised on min..max in b bits; vector3: three such floats; quaternion:
// the smallest-three form in b bits; string: an 11-bit byte length, the
// partial byte dropped, then the bytes; id: the partial byte dropped, then
// the 8 bytes of the name's 64-bit id. The descriptors come from the
// configuration, never from the script or the peer. Main state only.
//
//   u32 n = write_rpc_payload(L, 2, record, number, payload, sizeof payload, "RPC.say");
//   BitReader r(cursor, remaining); int pushed = push_rpc_arguments(L, record, r);

#include <lua.hpp>

#include "foundation/core/types.h"

namespace torven {

class BitReader;
class Game;
class NetworkGameConfig;
struct RpcRecord;

// The longest string argument the 11-bit length can describe.
constexpr u32 max_rpc_string_length = 2047;

// Writes the payload from the script values at first_argument onwards into
// out; its length, or 0 (logged under function) when a string is too long or
// the values do not fit in capacity.
u32 write_rpc_payload(lua_State* state, int first_argument, const RpcRecord& record, u8 number, u8* out,
                      u32 capacity, const char* function);

// Reads the arguments of record from reader (placed after the number byte)
// and pushes them; the count pushed, or -1 with nothing left pushed when the
// payload ends before them (a string's length is checked against the bytes
// that remain before any byte is read).
int push_rpc_arguments(lua_State* state, const RpcRecord& record, BitReader& reader);

// Delivers the call at cursor (its number byte first) to handlers, the
// table under registry reference handlers_reference: handlers[name](handlers,
// sender id text, arguments...), protected. A failing or missing handler
// logs "RPC callback %s, error: %s" (system "Lua") and calls game's
// script-error hook (game may be null). Returns the cursor after the call,
// or null to end the payload: a number beyond the configuration, or a call
// whose arguments run past the bytes remaining (logged).
const u8* deliver_rpc_call(lua_State* state, int handlers_reference, const NetworkGameConfig& config, u64 sender,
                           const u8* cursor, u32 remaining, Game* game);

}  // namespace torven
