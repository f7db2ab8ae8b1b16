/*
 * Packs script arguments into a remote call's payload, unpacks them again, and runs the script
 * handler for a received call. The payload carries no type tags: write_rpc_payload and
 * push_rpc_arguments walk the same descriptors in the same order with the same widths, so a change
 * to one needs the matching change in the other. deliver_rpc_call reads the number byte to find
 * the record, pushes the handler call, lets push_rpc_arguments add the arguments, and returns
 * where the next call in the message starts.
 */
#include "script_api/rpc_script_codec.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "foundation/core/log.h"
#include "network/bit_stream.h"
#include "network/network_game_config.h"
#include "script/game.h"
#include "script/lua_environment.h"
#include "script/lua_stack.h"
#include "script_api/binding_conventions.h"
#include "script_api/script_callback.h"

namespace torven {

namespace {

void write_vector3(BitWriter& w, const FieldDescriptor& d, const f32 v[3]) {
    for (int i = 0; i < 3; ++i)
        w.write_float(v[i], static_cast<int>(d.bits), d.min, d.max);
}

}  // namespace

u32 write_rpc_payload(lua_State* L, int first_argument, const RpcRecord& record, u8 number, u8* out, u32 capacity,
                      const char* function) {
    BitWriter w(out, capacity);
    w.write_bits(number, 8);
    // The reader applies the same cap, so both sides agree on how many arguments follow.
    const u32 count = record.argument_count < max_rpc_arguments ? record.argument_count : max_rpc_arguments;
    for (u32 n = 0; n < count; ++n) {
        const FieldDescriptor& d = record.arguments[n];
        const int index = first_argument + static_cast<int>(n);
        const int bits = static_cast<int>(d.bits);
        switch (d.type) {
        case field_bool:
            w.write_bits(lua_toboolean(L, index) ? 1u : 0u, 1);
            break;
        case field_int:
            // Only the distance from int_min travels: with int_min -10, the value 5 is sent as 15,
            // and the reader adds -10 back. The subtraction is done in 64 bits so that it cannot
            // overflow a 32-bit integer.
            w.write_bits(static_cast<u32>(static_cast<i64>(lua_tointeger(L, index)) - d.int_min), bits);
            break;
        case field_float:
            w.write_float(static_cast<f32>(lua_tonumber(L, index)), bits, d.min, d.max);
            break;
        case field_vector3: {
            f32 v[3] = {0, 0, 0};
            // An unreadable vector is still sent, as zeros, because leaving it out would shift
            // every later argument in the bits.
            if (!read_vector3_argument(L, index, function, v))
                std::memset(v, 0, sizeof v);
            write_vector3(w, d, v);
            break;
        }
        case field_quaternion: {
            f32 q[4] = {0, 0, 0, 1};
            if (!read_quaternion_argument(L, index, function, q)) {
                q[0] = q[1] = q[2] = 0;
                q[3] = 1;
            }
            w.write_quaternion(Quaternion{q[0], q[1], q[2], q[3]}, bits);
            break;
        }
        case field_string: {
            size_t length = 0;
            // lua_isstring also accepts numbers, which are sent as their text; any other value
            // goes out with length 0.
            const char* text = lua_isstring(L, index) ? lua_tolstring(L, index, &length) : "";
            // 2047 is the largest value 11 bits can hold. On this return out may already be partly
            // written, so the caller must go by the 0.
            if (length > max_rpc_string_length) {
                log_message("Script", "%s: argument %d is longer than %u bytes; nothing sent", function, index,
                            max_rpc_string_length);
                return 0;
            }
            w.write_bits(static_cast<u32>(length), 11);
            // The reader calls align at this same point. For a string as first argument, 8 + 11 =
            // 19 bits are written, so the text starts at byte 3.
            w.flush();
            w.write_bytes(text, static_cast<u32>(length));
            break;
        }
        case field_id: {
            const u64 id = LuaStack(L).to_id64(index).to_u64();
            w.flush();
            w.write_bytes(&id, 8);
            break;
        }
        default:
            break;
        }
    }
    w.flush();
    // Overflow is tested once, after all arguments, so the loop needs no check per write. A
    // successful size includes the number byte and therefore cannot be confused with the 0 of a
    // failure.
    if (w.overflow()) {
        log_message("Script", "%s: the arguments do not fit in one message; nothing sent", function);
        return 0;
    }
    return w.size();
}

int push_rpc_arguments(lua_State* L, const RpcRecord& record, BitReader& r) {
    const int top = lua_gettop(L);
    const u32 count = record.argument_count < max_rpc_arguments ? record.argument_count : max_rpc_arguments;
    // Room for every argument plus two spare slots is reserved before the first push, so a refusal
    // here leaves the stack as it was.
    if (!lua_checkstack(L, static_cast<int>(count) + 2))
        return -1;
    LuaStack stack(L);
    for (u32 n = 0; n < count && !r.overflow(); ++n) {
        const FieldDescriptor& d = record.arguments[n];
        const int bits = static_cast<int>(d.bits);
        switch (d.type) {
        case field_bool:
            lua_pushboolean(L, r.read_bits(1) != 0);
            break;
        case field_int:
            lua_pushinteger(L, static_cast<lua_Integer>(static_cast<i64>(r.read_bits(bits)) + d.int_min));
            break;
        case field_float:
            lua_pushnumber(L, r.read_float(bits, d.min, d.max));
            break;
        case field_vector3: {
            f32 v[3];
            for (f32& c : v)
                c = r.read_float(bits, d.min, d.max);
            stack.push_vector3(v);
            break;
        }
        case field_quaternion: {
            const Quaternion q = r.read_quaternion(bits);
            const f32 v[4] = {q.x, q.y, q.z, q.w};
            stack.push_quaternion(v);
            break;
        }
        case field_string: {
            const u32 length = r.read_bits(11);
            r.align();
            // The length comes from the peer: it must fit in what is left.
            if (r.overflow() || length > r.remaining()) {
                // The break leaves only the switch; it is the failed reader that ends the loop and
                // leads to the -1 return.
                r.fail();
                break;
            }
            // An 11-bit length is at most 2047, exactly this size. No terminator is needed because
            // lua_pushlstring takes the length.
            char text[max_rpc_string_length];
            r.read_bytes(text, length);
            lua_pushlstring(L, text, length);
            break;
        }
        case field_id: {
            r.align();
            u64 id = 0;
            r.read_bytes(&id, 8);
            // 64 bits give at most 16 hex digits, 17 bytes with the terminator.
            char text[20];
            std::snprintf(text, sizeof text, "%" PRIx64, id);
            lua_pushstring(L, text);
            break;
        }
        default:
            // With an unknown type the width is unknown too, so later arguments could not be
            // located.
            r.fail();
            break;
        }
    }
    if (r.overflow()) {
        // Drops the arguments pushed before the failure, so the caller sees either all of them or
        // none.
        lua_settop(L, top);
        return -1;
    }
    return lua_gettop(L) - top;
}

const u8* deliver_rpc_call(lua_State* L, int handlers_reference, const NetworkGameConfig& config, u64 sender,
                           const u8* cursor, u32 remaining, Game* game) {
    if (remaining == 0)
        return nullptr;
    BitReader r(cursor, remaining);
    const u32 number = r.read_bits(8);
    // Without a record the length of this call is unknown, so there is no way to skip to the next
    // one.
    if (number >= config.rpc_count())
        return nullptr;
    const RpcRecord& record = config.rpc(number);
    const int top = lua_gettop(L);
    if (!lua_checkstack(L, 8))
        return nullptr;
    // handlers[name](handlers, sender, arguments...), the lookup inside the call.
    lua_pushcfunction(L, &call_script_method);
    lua_rawgeti(L, LUA_REGISTRYINDEX, handlers_reference);
    lua_pushstring(L, record.name);
    char id[20];
    std::snprintf(id, sizeof id, "%" PRIx64, sender);
    lua_pushstring(L, id);
    const int pushed = push_rpc_arguments(L, record, r);
    if (pushed < 0) {
        lua_settop(L, top);
        log_message("Script", "RPC %s from %s is malformed; the rest of its message is dropped", record.name, id);
        return nullptr;
    }
    // The 3 counts the handlers table, the name and the sender id: a call with two arguments
    // passes 5 values to call_script_method.
    ScriptCallResult result = environment_of(L)->protected_call(L, 3 + pushed, LUA_MULTRET);
    // A failing handler does not end the message, since its arguments are already read and the
    // cursor stands after them.
    if (result.failed) {
        log_message("Lua", "RPC callback %s, error: %s", record.name, result.error_text());
        if (game)
            game->on_script_error();
    }
    lua_settop(L, top);
    return r.cursor();
}

}  // namespace torven
