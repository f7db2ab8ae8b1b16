// The LAN modules and the network game box inside a running (headless)
// application on a memory network with the loopback guard on: a box whose
// client, browser, lobby, game or synchroniser is gone never acts on a later
// one made at the same address, and a join that cannot be sent fails at once.

#include <cstring>
#include <string>
#include <vector>

#include "content/content_project.h"
#include "content/network_game_config_writer.h"
#include "game_fixture.h"
#include "network_test_support.h"

namespace torven {
namespace {

class LanScriptApiTest : public test::GameFixture {
protected:
    // The game is script, with package "test" holding the network_game_config
    // "net/game".
    void write_game(const std::string& script) {
        write_content(std::string(R"(
function init() end  function update() end  function render() end  function shutdown() end
)") + script);
        content::ContentProject project;
        content::add_empty_render_config(project, test::empty_render_config);
        project.add("network_game_config", "net/game",
                    content::write_network_game_config(content::NetworkGameConfigSource{}));
        project.packages.push_back({"test", {{"network_game_config", "net/game"}}});
        std::string why;
        ASSERT_TRUE(content::write_project(project, data.path(), content::ContentMode::loose, {}, &why)) << why;
    }
    // same(a, b): whether two boxes hold the same object address.
    void start_with_probe() {
        start();
        game().environment().set_global_function("same", [](lua_State* L) {
            void* a = nullptr;
            void* b = nullptr;
            if (lua_type(L, 1) == LUA_TUSERDATA && lua_type(L, 2) == LUA_TUSERDATA) {
                std::memcpy(&a, lua_touserdata(L, 1), sizeof a);
                std::memcpy(&b, lua_touserdata(L, 2), sizeof b);
            }
            lua_pushboolean(L, a && a == b);
            return 1;
        });
    }
    u32 logged(const std::string& text) const {
        u32 n = 0;
        for (const std::string& line : test::LogRecorder::lines())
            n += line.find(text) != std::string::npos;
        return n;
    }

    test::ScopedMemoryNetwork network;
};

// Each row shuts down or leaves an object, makes it again until the new one
// takes the address the stale box holds (the allocator hands the block
// back), uses the stale box, and shows that the new object went on. Rows
// start from a client of their own.
TEST_F(LanScriptApiTest, StaleBoxesNeverActOnALaterObject) {
    write_game(R"(
-- A new object, made until it takes the address of the stale box; make
-- makes one, drop frees it.
local function retake(stale, make, drop)
    local fresh
    for i = 1, 20 do
        fresh = make()
        if same(fresh, stale) then return fresh end
        drop(fresh)
    end
    return fresh
end
local function new_client() return Network.init_lan_client("net/game") end
local function count(t) return t and #t end

local rows = {
    client = function()
        local old = new_client()
        Network.shutdown_lan_client(old)
        local client = retake(old, new_client, Network.shutdown_lan_client)
        Network.shutdown_lan_client(old)
        local alive = LanClient.lobby_browser(client) ~= nil
        Network.shutdown_lan_client(client)
        return same(client, old), alive
    end,
    browser = function()
        local old = new_client()
        local old_browser = LanClient.lobby_browser(old)
        Network.shutdown_lan_client(old)
        local client = retake(old, new_client, Network.shutdown_lan_client)
        local browser = LanClient.lobby_browser(client)
        LanLobbyBrowser.refresh(old_browser, 7000)
        local refreshing = LanLobbyBrowser.is_refreshing(browser)
        Network.shutdown_lan_client(client)
        return same(browser, old_browser), refreshing
    end,
    lobby = function()
        local client = new_client()
        local function new_lobby() return Network.create_lan_lobby(0, 4) end
        local gone = new_lobby()
        Network.leave_lan_lobby(gone)
        local lobby = retake(gone, new_lobby, Network.leave_lan_lobby)
        LanLobby.set_data(gone, "map", "docks")
        Network.leave_lan_lobby(gone)
        local state, map = LanLobby.state(lobby), LanLobby.get_data(lobby, "map")
        Network.shutdown_lan_client(client)
        return same(lobby, gone), state, map
    end,
    game = function()
        local client = new_client()
        local old = Network.create_game()
        Network.shutdown_game()
        local game = retake(old, Network.create_game, Network.shutdown_game)
        NetworkGame.make_server(old)
        local players = count(NetworkGame.players(game))
        Network.shutdown_lan_client(client)
        return same(game, old), players
    end,
    -- The synchroniser of a game that was shut down, and the one of the later
    -- game at the same address: the stale box spawns nothing into it.
    synchronizer = function()
        local client = new_client()
        local old_game = Network.create_game()
        local old = NetworkGame.unit_synchronizer(old_game)
        Network.shutdown_game()
        local game = retake(old_game, Network.create_game, Network.shutdown_game)
        local sync = NetworkGame.unit_synchronizer(game)
        local spawned = UnitSynchronizer.spawn_unit(old, "crate", "crate") ~= nil
        local result = {same(sync, old), old == sync, sync == NetworkGame.unit_synchronizer(game), spawned}
        Network.shutdown_lan_client(client)
        return unpack(result)
    end,
    -- Boxes of what a client's shutdown destroyed.
    shutdown = function()
        local client = new_client()
        local lobby, browser = Network.create_lan_lobby(0, 4), LanClient.lobby_browser(client)
        local game = Network.create_game()
        Network.shutdown_lan_client(client)
        return select('#', LanLobby.state(lobby)), select('#', LanLobbyBrowser.num_lobbies(browser)),
               select('#', NetworkGame.in_game(game))
    end,
}

function update()
    local package = Application.resource_package("test")
    package:load()
    package:flush()
    for _, name in ipairs({"client", "browser", "lobby", "game", "synchronizer", "shutdown"}) do
        print(name, rows[name]())
    end
    Application.release_resource_package(package)
    Application.quit()
end
)");
    start_with_probe();
    run_frames(5);
    stop();
    // Each row: the new object took the stale box's address, and went on.
    const std::vector<std::string> expected = {"client\ttrue\ttrue", "browser\ttrue\tfalse", "lobby\ttrue\t2\tnil",
                                               "game\ttrue\t0", "synchronizer\ttrue\tfalse\ttrue\tfalse",
                                               "shutdown\t0\t0\t0"};
    EXPECT_EQ(lua_lines(), expected);
    const std::string lobby_gone = ": argument 1 is a lobby that is no longer valid (it was left, or its LAN client "
                                   "was shut down)";
    const std::string browser_gone = ": argument 1 is a lobby browser that is no longer valid (its LAN client was "
                                     "shut down)";
    const std::string game_gone = ": argument 1 is a network game that is no longer valid (it was shut down)";
    const std::pair<std::string, u32> lines[] = {
        {"Network.shutdown_lan_client: argument 1 is a LAN client that is no longer valid (it was shut down)", 1},
        {"LanLobbyBrowser.refresh" + browser_gone, 1},
        {"LanLobby.set_data" + lobby_gone, 1},
        {"Network.leave_lan_lobby" + lobby_gone, 1},
        {"NetworkGame.make_server" + game_gone, 1},
        {"LanLobby.state" + lobby_gone, 1},
        {"LanLobbyBrowser.num_lobbies" + browser_gone, 1},
        {"NetworkGame.in_game" + game_gone, 1},
        {"UnitSynchronizer.spawn_unit: argument 1 is a unit synchroniser that is no longer valid (its network game "
         "was shut down)",
         1},
    };
    for (const auto& [line, times] : lines)
        EXPECT_EQ(logged(line), times) << line;
}

// A join whose request cannot be sent fails at once and says why: one to an
// address outside 127.0.0.0/8 (the loopback guard is on), and one to an
// address without a port, the lobby's port given as the local one.
TEST_F(LanScriptApiTest, AJoinThatCannotBeSentFailsAtOnce) {
    write_game(R"(
function update()
    Network.init_lan_client("net/game")
    for _, join in ipairs({{"10.1.2.3:7000"}, {"127.0.0.1", 48301}}) do
        local lobby = Network.join_lan_lobby(join[1], join[2])
        print(LanLobby.state(lobby) == LanLobby.FAILED)
        Network.update(0.1, {})
        print(LanLobby.state(lobby) == LanLobby.FAILED)
    end
    Application.quit()
end
)");
    network.network.record(true);
    const u32 refusals = loopback_guard_refusals();
    start_with_probe();
    run_frames(5);
    stop();
    const std::vector<std::string> expected = {"true", "true", "true", "true"};
    EXPECT_EQ(lua_lines(), expected);
    EXPECT_EQ(logged("LanLobby: the join request to 10.1.2.3:7000 was not sent: the loopback guard allows only "
                     "127.0.0.0/8; the join failed"),
              1u);
    EXPECT_EQ(logged("LanLobby: the join request to 127.0.0.1:0 was not sent: Invalid argument; the join failed"), 1u);
    EXPECT_EQ(loopback_guard_refusals(), refusals + 1);
    for (const MemoryNetwork::Sent& sent : network.network.sent())
        EXPECT_TRUE(is_loopback_ip(sent.to.ip)) << sent.to.ip;
}

}  // namespace
}  // namespace torven
