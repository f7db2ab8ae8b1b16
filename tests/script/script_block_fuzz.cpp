// Feeds arbitrary bytes to the environment as a "lua" resource block: the
// byte count must be checked against the block's size before the chunk is
// read, and whatever the chunk holds (text that does not compile, bytecode,
// a count past the end) must fail cleanly with one message. A chunk that
// compiles is stopped at its first instruction, so only loading is under
// test, never the script library.

#include <cstring>
#include <vector>

#include "foundation/memory/memory.h"
#include "script/lua_environment.h"

namespace {

using namespace torven;

struct Block {
    const unsigned char* data = nullptr;
    u32 size = 0;
};
Block g_block;

const void* find_block(void*, Id64, u32& size) {
    size = g_block.size;
    return g_block.data;
}

void stop_at_once(lua_State* L, lua_Debug*) { luaL_error(L, "stopped"); }

LuaEnvironment* g_environment = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    memory_init();
    g_environment = default_allocator().make_new<LuaEnvironment>(ScriptSource{&find_block, nullptr});
    lua_sethook(g_environment->state(), &stop_at_once, LUA_MASKCOUNT, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    if (size > 0xFFFF)
        return 0;
    // An exact-size copy, so that a read past the block is caught.
    std::vector<unsigned char> copy(data, data + size);
    g_block.data = copy.empty() ? reinterpret_cast<const unsigned char*>("") : copy.data();
    g_block.size = static_cast<u32>(size);
    lua_State* L = g_environment->state();
    ScriptCallResult result = g_environment->load_script("fuzz");
    if (result.failed && lua_gettop(L) != result.window.base + 1)
        __builtin_trap();
    lua_settop(L, 0);
    return 0;
}
