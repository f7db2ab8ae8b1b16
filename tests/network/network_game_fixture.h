#pragma once
// The fixture of the network game tests: the test configuration, games on
// virtual time (freed by the fixture) and an event log.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "network_game_support.h"

namespace torven::test {

class NetworkGameTest : public ::testing::Test {
public:
    NetworkGameTest() { reset_game_object_id_generator(); }
    ~NetworkGameTest() override {
        for (NetworkGame* g : games)
            NetworkGame::destroy(g);
    }

    NetworkGame* make_game(IConnection& connection, u64 peer) {
        NetworkGame* g = NetworkGame::create(&connection, &config, peer, virtual_clock(&now));
        games.push_back(g);
        return g;
    }
    void deliver(NetworkGame* g, u64 from, const std::vector<u8>& bytes, u32 sequence = 1) {
        g->dispatch(from, sequence, bytes.data(), static_cast<u32>(bytes.size()), 0.0f);
    }
    void tick(const std::vector<NetworkGame*>& order, double dt = 1.0 / 60) {
        now += dt;
        for (NetworkGame* g : order)
            g->update({}, log.callback());
    }
    u32 type(const char* name) { return type_index_of(config, name); }
    std::vector<u8> marker_values(f32 value, i32 count, bool on) {
        std::vector<u8> v(9);
        std::memcpy(&v[0], &value, 4);
        std::memcpy(&v[4], &count, 4);
        v[8] = on;
        return v;
    }
    // The count field of a marker's values, as marker_values lays them out.
    static i32 marker_count(const u8* values) {
        i32 count;
        std::memcpy(&count, values + 4, 4);
        return count;
    }

    std::vector<u8> block = test_config_block();
    NetworkGameConfig config{block.data(), static_cast<u32>(block.size())};
    double now = 0;
    EventLog log;
    std::vector<NetworkGame*> games;
};

}  // namespace torven::test
