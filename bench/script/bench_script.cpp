// The cost of one engine call into a script function with two number
// arguments, against a bare lua_pcall of the same function in the same state.
//
//   bare          lua_getglobal, two numbers, lua_pcall without a handler
//   call_global   the game's path (as update is called): a window, two
//                 numbers, LuaEnvironment::call_global (temporaries emptied,
//                 protected lookup, traceback handler)
//   call_method   call_script_method with two float arguments (the path of
//                 flow graphs and bindings)

#include <benchmark/benchmark.h>

#include <cstring>

#include "foundation/memory/memory.h"
#include "script/lua_environment.h"
#include "script/script_call.h"
#include "../goal_report.h"

namespace {

using namespace torven;

const void* no_scripts(void*, Id64, u32&) { return nullptr; }

// A state with the global function add(a, b) = a + b stored in total.
struct BenchState {
    BenchState() : environment(ScriptSource{&no_scripts, nullptr}) {
        lua_State* L = environment.state();
        const char* code = "total = 0 function add(a, b) total = total + a + b end";
        luaL_loadbuffer(L, code, std::strlen(code), "bench");
        lua_pcall(L, 0, 0, 0);
    }
    LuaEnvironment environment;
};

void BM_BarePcall(benchmark::State& state) {
    BenchState bench;
    lua_State* L = bench.environment.state();
    for (auto _ : state) {
        lua_getglobal(L, "add");
        lua_pushnumber(L, 1.5);
        lua_pushnumber(L, 2.5);
        if (lua_pcall(L, 2, 0, 0) != 0)
            state.SkipWithError("call failed");
    }
}
BENCHMARK(BM_BarePcall);

void BM_CallGlobal(benchmark::State& state) {
    BenchState bench;
    LuaEnvironment& environment = bench.environment;
    lua_State* L = environment.state();
    for (auto _ : state) {
        LuaStack window(L, lua_gettop(L));
        lua_pushnumber(L, 1.5);
        lua_pushnumber(L, 2.5);
        if (environment.call_global("add", window).failed)
            state.SkipWithError("call failed");
        lua_settop(L, 0);
    }
}
BENCHMARK(BM_CallGlobal);

void BM_CallScriptMethod(benchmark::State& state) {
    BenchState bench;
    LuaStack stack(bench.environment.state());
    const f32 a = 1.5f;
    const f32 b = 2.5f;
    const u32 kinds[] = {script_arg_float, script_arg_float};
    const void* values[] = {&a, &b};
    for (auto _ : state)
        call_script_method(stack, nullptr, "add", 2, kinds, values);
}
BENCHMARK(BM_CallScriptMethod);

}  // namespace

int main(int argc, char** argv) {
    torven::memory_init();
    benchmark::Initialize(&argc, argv);
    bench::GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_goal("engine call to Lua, call_global / bare lua_pcall", "BM_CallGlobal", "BM_BarePcall", 1.3);
    reporter.print_goal("engine call to Lua, call_script_method / bare lua_pcall", "BM_CallScriptMethod",
                        "BM_BarePcall", 1.3);
    benchmark::Shutdown();
    torven::memory_shutdown();
    return 0;
}
