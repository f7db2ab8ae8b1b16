#pragma once
// Shared set-up of the networking tests: the process-wide allocators, the
// loopback guard on (nothing leaves 127.0.0.0/8) and the broadcast address
// 127.255.255.255. Include it in every networking test file.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/core/log.h"
#include "foundation/core/types.h"
#include "sockets/memory_network.h"
#include "sockets/socket_settings.h"
#include "support/memory_environment.h"

namespace torven::test {

constexpr u32 loopback_broadcast = 0x7FFFFFFFu;

class LoopbackEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        set_loopback_guard(true);
        set_broadcast_address(loopback_broadcast);
    }
};

inline ::testing::Environment* const loopback_environment =
    ::testing::AddGlobalTestEnvironment(new LoopbackEnvironment);

// Installs a memory network for the life of the object.
class ScopedMemoryNetwork {
public:
    explicit ScopedMemoryNetwork(u64 seed = 1) : network(seed) { set_memory_network(&network); }
    ~ScopedMemoryNetwork() { set_memory_network(nullptr); }
    MemoryNetwork network;
};

// Calls step until done() holds, at most max_steps times; true when it held.
// Steps are spaced by a short sleep: loopback datagrams are normally readable
// as soon as sendto returns, but a loaded machine may deliver them later.
inline bool pump_until(const std::function<void()>& step, const std::function<bool()>& done, int max_steps = 2000) {
    for (int i = 0; i < max_steps; ++i) {
        if (done())
            return true;
        step();
        if (!memory_network())
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return done();
}

// Log lines, recorded from construction while the object lives.
class LogLines {
public:
    LogLines() {
        lines().clear();
        previous_ = set_log_sink(&LogLines::sink);
    }
    ~LogLines() { set_log_sink(previous_); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;
    // Lines of system that hold text.
    static u32 count(const char* system, const char* text) {
        u32 n = 0;
        for (const std::string& line : lines())
            n += line.rfind(std::string(system) + ": ", 0) == 0 && line.find(text) != std::string::npos;
        return n;
    }

private:
    static std::vector<std::string>& lines() {
        static std::vector<std::string> all;
        return all;
    }
    static void sink(const char* system, const char* message) {
        lines().push_back(std::string(system) + ": " + message);
    }
    LogSink previous_ = nullptr;
};

inline std::vector<u8> le_bytes(u64 value, int n) {
    std::vector<u8> out;
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<u8>(value >> (8 * i)));
    return out;
}

}  // namespace torven::test
