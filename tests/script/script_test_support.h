#pragma once
// Test doubles for the script environment: scripts held in memory as "lua"
// resources, a recorder of log lines, and a helper that runs a code string.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/core/log.h"
#include "script/lua_environment.h"

namespace torven::test {

// "lua" resources by name: each a u32 byte count followed by the text.
class FakeScripts {
public:
    void add(const std::string& name, const std::string& text) {
        std::string block(4, '\0');
        const u32 n = static_cast<u32>(text.size());
        std::memcpy(block.data(), &n, 4);
        blocks_[Id64(String(name.c_str())).to_u64()] = block + text;
    }
    // A block stored as given, for malformed resources.
    void add_raw(const std::string& name, const std::string& block) {
        blocks_[Id64(String(name.c_str())).to_u64()] = block;
    }

    ScriptSource source() {
        ScriptSource s;
        s.find = &FakeScripts::find;
        s.context = this;
        return s;
    }

private:
    static const void* find(void* context, Id64 name, u32& size) {
        auto& blocks = static_cast<FakeScripts*>(context)->blocks_;
        auto it = blocks.find(name.to_u64());
        if (it == blocks.end())
            return nullptr;
        size = static_cast<u32>(it->second.size());
        return it->second.data();
    }

    std::map<u64, std::string> blocks_;
};

// Records every log line ("system: message") while it lives.
class LogRecorder {
public:
    LogRecorder() {
        lines().clear();
        previous_ = set_log_sink(&LogRecorder::sink);
    }
    ~LogRecorder() { set_log_sink(previous_); }

    static std::vector<std::string>& lines() {
        static std::vector<std::string> recorded;
        return recorded;
    }
    // Whether a recorded line holds text.
    static bool holds(const std::string& text) {
        for (const std::string& line : lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    // Worker threads (the save system's among them) log too: one line at a time.
    static void sink(const char* system, const char* message) {
        static std::mutex lock;
        const std::lock_guard<std::mutex> held(lock);
        lines().push_back(std::string(system) + ": " + message);
        if (std::getenv("SCRIPT_TEST_LOG"))
            std::fprintf(stderr, "[%s] %s\n", system, message);
    }
    LogSink previous_;
};

// Runs code in the environment's state under the traceback handler; returns
// the error text, or "" when it ran. The stack is left as it was.
inline std::string run_lua(LuaEnvironment& environment, const std::string& code) {
    lua_State* L = environment.state();
    const int top = lua_gettop(L);
    ScriptCallResult loaded = environment.load_string(code.c_str());
    std::string error;
    if (loaded.failed) {
        error = loaded.error_text();
    } else {
        ScriptCallResult result = environment.protected_call(0, 0);
        if (result.failed)
            error = result.error_text();
    }
    lua_settop(L, top);
    return error;
}

// The value of a Lua expression as text (tostring of it), or the error.
inline std::string eval_lua(LuaEnvironment& environment, const std::string& expression) {
    lua_State* L = environment.state();
    const int top = lua_gettop(L);
    std::string text;
    ScriptCallResult loaded = environment.load_string(("return tostring(" + expression + ")").c_str());
    if (!loaded.failed) {
        ScriptCallResult result = environment.protected_call(0, 1);
        const char* value = lua_tostring(L, -1);
        text = result.failed ? std::string("error: ") + (value ? value : "") : (value ? value : "");
    } else {
        text = std::string("error: ") + loaded.error_text();
    }
    lua_settop(L, top);
    return text;
}

}  // namespace torven::test
