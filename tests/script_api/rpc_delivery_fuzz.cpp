// Delivers an input payload as received remote procedure calls, call after
// call, to handlers that take every argument, as Network.update does: a
// malformed call must end the payload, never read past it.
//
// Input: the payload (RPC number byte, then the packed arguments, repeated).
// The configuration is rpc_fuzz_config below; tools/content writes the seeds
// from the same text.

#include "content/network_game_config_writer.h"
#include "foundation/core/log.h"
#include "foundation/memory/memory.h"
#include "network/network_game_config.h"
#include "script/lua_environment.h"
#include "script/script_registrars.h"
#include "script_api/rpc_script_codec.h"

namespace {

using namespace torven;

const char* const rpc_fuzz_config = R"(
rpcs = [
  { name = "ping" arguments = [ { type = "int" bits = 8 min = 10 } { type = "bool" bits = 1 } ] }
  { name = "say" arguments = [ { type = "string" bits = 11 } ] }
  { name = "all" arguments = [ { type = "float" bits = 12 min = -10 max = 10 }
                               { type = "vector3" bits = 16 min = -100 max = 100 }
                               { type = "quaternion" bits = 32 } { type = "int" bits = 32 min = -3 }
                               { type = "string" bits = 11 } { type = "id" bits = 64 } ] }
]
)";

LuaEnvironment* g_environment = nullptr;
std::vector<u8>* g_block = nullptr;
NetworkGameConfig* g_config = nullptr;
int g_handlers = LUA_NOREF;

const void* no_scripts(void*, Id64, u32&) { return nullptr; }

void no_log(const char*, const char*) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    memory_init();
    set_log_sink(&no_log);
    content::NetworkGameConfigSource source;
    if (!content::parse_network_game_config_source(rpc_fuzz_config, source, nullptr))
        __builtin_trap();
    g_block = new std::vector<u8>(content::write_network_game_config(source));
    g_config = new NetworkGameConfig(g_block->data(), static_cast<u32>(g_block->size()));
    if (!validate_network_game_config(g_block->data(), static_cast<u32>(g_block->size())))
        __builtin_trap();
    g_environment = default_allocator().make_new<LuaEnvironment>(ScriptSource{&no_scripts, nullptr});
    register_math_script_api(*g_environment);
    lua_State* L = g_environment->state();
    const char* handlers = "local function take(self, sender, ...) return select('#', ...) end "
                           "return { ping = take, say = take, all = take }";
    if (g_environment->load_string(handlers).failed || g_environment->protected_call(0, 1).failed)
        __builtin_trap();
    g_handlers = luaL_ref(L, LUA_REGISTRYINDEX);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    if (size > 1200)
        return 0;
    // A copy of exactly the input's size, so that any read past it is caught.
    std::vector<u8> payload(data, data + size);
    lua_State* L = g_environment->state();
    g_environment->empty_temporaries();
    const u8* cursor = payload.data();
    const u8* end = cursor + payload.size();
    while (cursor && cursor < end) {
        const u8* next = deliver_rpc_call(L, g_handlers, *g_config, 0x1234, cursor, static_cast<u32>(end - cursor),
                                          nullptr);
        if (next && (next <= cursor || next > end))
            __builtin_trap();
        cursor = next;
    }
    if (lua_gettop(L) != 0)
        __builtin_trap();
    return 0;
}
