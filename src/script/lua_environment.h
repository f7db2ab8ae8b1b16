#pragma once
// One Lua state and everything the engine keeps beside it: the "lua"
// allocator that all its memory comes from, the source of its scripts, the
// three pools of script temporaries and the collection stepper.
//
// Scripts are never read from files: `require`, `dofile` and load_script run
// loaded "lua" resources (a u32 byte count n, then n bytes of source text);
// `print` goes to the log; `load`, `loadfile`, the ffi library and
// `package.loadlib` do not exist, and only source text is accepted, never
// precompiled chunks, so content cannot reach native code. The io and os
// libraries are kept out as well: no script needs files or processes.
// Registry key 1 holds the environment itself, so C functions find the
// environment of the state they run in (environment_of).
//
// An environment is created, used and destroyed on one thread: the main one
// by the main thread, each job environment by its pool thread.
//
//   LuaEnvironment env(source);
//   ScriptCallResult r = env.require("boot");  if (r.failed) log(r.error_text());

#include <lua.hpp>

#include "foundation/containers/murmur_hash.h"
#include "foundation/core/types.h"
#include "foundation/memory/trace_allocator.h"
#include "script/lua_garbage_collector.h"
#include "script/lua_stack.h"
#include "script/temporary_pool.h"

namespace torven {

// Where an environment finds its scripts: the loaded "lua" resource of a name
// id, as a block and its size in bytes, or null when none is loaded. Called on
// the environment's thread.
struct ScriptSource {
    const void* (*find)(void* context, Id64 name, u32& size) = nullptr;
    void* context = nullptr;
};

// The outcome of a call into the state: the window's base is the stack index
// below the called function; the results (or, when failed, the one error
// value) start at base + 1.
struct ScriptCallResult {
    LuaStack window;
    bool failed = false;

    // The error value's text when failed ("" when it has none).
    const char* error_text() const;
};

class LuaEnvironment {
public:
    // Temporaries reserved per pool when the environment is made.
    static constexpr u32 reserved_temporaries = 50000;

    explicit LuaEnvironment(const ScriptSource& source);
    // Closes the state (its __gc metamethods still see the pools), then frees
    // the pools; the "lua" allocator goes last.
    ~LuaEnvironment();
    LuaEnvironment(const LuaEnvironment&) = delete;
    LuaEnvironment& operator=(const LuaEnvironment&) = delete;

    lua_State* state() const { return state_; }
    TraceAllocator& allocator() { return allocator_; }
    const ScriptSource& source() const { return source_; }
    LuaGarbageCollector& collector() { return collector_; }

    // Loads the "lua" resource name (chunk name "@" + name + ".lua") and runs
    // it with all its results. A missing or malformed resource fails like a
    // compile error, with one message above the base.
    ScriptCallResult load_script(const char* name);
    // Runs a script once per state: package.loaded[name] holds its first
    // result (or true), and name is appended to package.load_order when it has
    // run to its end. A failed script is not listed as loaded, so requiring it
    // again runs it again. The value is on top of the returned window.
    ScriptCallResult require(const char* name);
    // Runs every script of package.load_order again, in that order, ignoring
    // failures. The stack is left as it was.
    void reload();
    // Compiles code (source text only; the chunk is named by the code) and
    // leaves the function on top; a failure leaves the message instead.
    ScriptCallResult load_string(const char* code);

    // Calls the function lying below argument_count arguments on top of the
    // stack under the traceback handler; an error value becomes its text, a
    // newline and the traceback.
    ScriptCallResult protected_call(int argument_count, int result_count);
    // The same on thread, the thread whose stack holds the function and its
    // arguments: a C function that a coroutine called pushes on the
    // coroutine, and its call must run there, never on the main stack. A
    // yield inside the called function is refused with "attempt to yield
    // across C-call boundary", as a yield from any engine callback is.
    ScriptCallResult protected_call(lua_State* thread, int argument_count, int result_count);
    // Empties the temporaries, then calls the global name with the values
    // above the window's base as arguments (none for an empty window), with
    // all its results. The lookup itself cannot end the process: a globals
    // table whose metamethods raise fails the call instead.
    ScriptCallResult call_global(const char* name, LuaStack window = LuaStack());

    // Temporaries: a new tagged entry with these floats.
    Vector3Temporary* make_vector3_temporary(const f32* v);
    QuaternionTemporary* make_quaternion_temporary(const f32* q);
    Matrix4x4Temporary* make_matrix4x4_temporary(const f32* m);
    // Count 0 in all three pools, storage kept.
    void empty_temporaries() {
        vector3_pool_.empty();
        matrix4x4_pool_.empty();
        quaternion_pool_.empty();
    }
    TemporaryPool<Vector3Temporary>& vector3_pool() { return vector3_pool_; }
    TemporaryPool<QuaternionTemporary>& quaternion_pool() { return quaternion_pool_; }
    TemporaryPool<Matrix4x4Temporary>& matrix4x4_pool() { return matrix4x4_pool_; }

    // Module registration. module_table pushes the module table (made on
    // first use as t with t.__index = t and t._name = name, stored as global
    // name and as registry[name], the copy that is looked up); the others
    // leave the stack as they found it.
    void module_table(const char* name);
    // module[name] = a C closure of function; with a non-null upvalue, the
    // closure holds it as light userdata upvalue 1.
    void add_module_function(const char* module, const char* name, lua_CFunction function, void* upvalue);
    // Stores function in the module table's metatable (made when missing).
    void add_module_metamethod(const char* module, const char* name, lua_CFunction function);
    void set_module_number(const char* module, const char* name, f32 value);
    void set_global_function(const char* name, lua_CFunction function);
    // Makes the global table module the metatable of every light userdata.
    void set_light_userdata_metatable(const char* module);
    void unref(int reference);

private:
    static void* lua_allocate(void* user_data, void* block, size_t old_size, size_t new_size);
    static int lua_panic(lua_State* state);
    void install_globals();

    lua_State* state_ = nullptr;
    // A thread of the state (anchored in the registry) on which call_global
    // parks its arguments while the handler and the function are pushed.
    lua_State* parking_ = nullptr;
    TraceAllocator allocator_;
    ScriptSource source_;
    TemporaryPool<Vector3Temporary> vector3_pool_;
    TemporaryPool<Matrix4x4Temporary> matrix4x4_pool_;
    TemporaryPool<QuaternionTemporary> quaternion_pool_;
    LuaGarbageCollector collector_;
};

// Registry key 2 holds lua_traceback_handler, stored right after the
// environment, so a protected call fetches its handler with one raw read.
constexpr int traceback_handler_registry_key = 2;

inline void push_traceback_handler(lua_State* state) {
    lua_rawgeti(state, LUA_REGISTRYINDEX, traceback_handler_registry_key);
}

}  // namespace torven
