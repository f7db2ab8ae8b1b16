// The LAN modules and the network game box inside a running (headless)
// application on a memory network with the loopback guard on: a box whose
// client, browser, lobby or game is gone never acts on a later one made at
// the same address, and a join the guard refuses fails at once.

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

// Each object is shut down or left, then made again until one takes the
// address its stale box holds (the allocator hands the block back); the
// stale box is then refused with one line, and the new object goes on.
TEST_F(LanScriptApiTest, StaleBoxesNeverActOnALaterObject) {
    write_game(R"(
function update()
    local package = Application.resource_package("test")
    package:load()
    package:flush()

    local old = Network.init_lan_client("net/game")
    local old_browser = LanClient.lobby_browser(old)
    Network.shutdown_lan_client(old)
    local client
    for i = 1, 20 do
        client = Network.init_lan_client("net/game")
        if same(client, old) then break end
        Network.shutdown_lan_client(client)
    end
    local browser = LanClient.lobby_browser(client)
    local lobby = Network.create_lan_lobby(0, 4)
    print("client", same(client, old), same(browser, old_browser))
    Network.shutdown_lan_client(old)
    LanLobbyBrowser.refresh(old_browser, 7000)
    print("client", LanLobby.state(lobby), LanLobbyBrowser.is_refreshing(browser))

    local gone = Network.create_lan_lobby(0, 4)
    Network.leave_lan_lobby(gone)
    local taken
    for i = 1, 20 do
        taken = Network.create_lan_lobby(0, 4)
        if same(taken, gone) then break end
        Network.leave_lan_lobby(taken)
    end
    print("lobby", same(taken, gone))
    LanLobby.set_data(gone, "map", "docks")
    Network.leave_lan_lobby(gone)
    print("lobby", LanLobby.state(taken), LanLobby.get_data(taken, "map"))

    local old_game = Network.create_game()
    Network.shutdown_game()
    local game
    for i = 1, 20 do
        game = Network.create_game()
        if same(game, old_game) then break end
        Network.shutdown_game()
    end
    print("game", same(game, old_game))
    NetworkGame.make_server(old_game)
    print("game", #NetworkGame.players(game))

    Network.shutdown_lan_client(client)
    print("gone", select('#', LanLobby.state(taken)), select('#', LanLobbyBrowser.num_lobbies(browser)),
          select('#', NetworkGame.in_game(game)))
    Application.release_resource_package(package)
    Application.quit()
end
)");
    start_with_probe();
    run_frames(5);
    stop();
    const std::vector<std::string> expected = {"client\ttrue\ttrue", "client\t2\tfalse", "lobby\ttrue",
                                               "lobby\t2\tnil",      "game\ttrue",        "game\t0",
                                               "gone\t0\t0\t0"};
    EXPECT_EQ(lua_lines(), expected);
    for (const char* function : {"Network.shutdown_lan_client"})
        EXPECT_EQ(logged(std::string(function) + ": argument 1 is a LAN client that is no longer valid (it was shut down)"),
                  1u);
    EXPECT_EQ(logged("LanLobbyBrowser.refresh: argument 1 is a lobby browser that is no longer valid (its LAN client "
                     "was shut down)"),
              1u);
    for (const char* function : {"LanLobby.set_data", "Network.leave_lan_lobby"})
        EXPECT_EQ(logged(std::string(function) +
                         ": argument 1 is a lobby that is no longer valid (it was left, or its LAN client was shut down)"),
                  1u)
            << function;
    EXPECT_EQ(logged("NetworkGame.make_server: argument 1 is a network game that is no longer valid (it was shut down)"),
              1u);
    // After the client's own shutdown, its lobby, browser and game boxes are refused too.
    EXPECT_EQ(logged("LanLobby.state: argument 1 is a lobby that is no longer valid"), 1u);
    EXPECT_EQ(logged("LanLobbyBrowser.num_lobbies: argument 1 is a lobby browser that is no longer valid"), 1u);
    EXPECT_EQ(logged("NetworkGame.in_game: argument 1 is a network game that is no longer valid"), 1u);
}

// With the loopback guard on, a join to an address outside 127.0.0.0/8 is
// never sent: the lobby fails at once and says why.
TEST_F(LanScriptApiTest, AJoinTheLoopbackGuardRefusesFails) {
    write_game(R"(
function update()
    Network.init_lan_client("net/game")
    local lobby = Network.join_lan_lobby("10.1.2.3:7000")
    print(LanLobby.state(lobby) == LanLobby.FAILED)
    Network.update(0.1, {})
    print(LanLobby.state(lobby) == LanLobby.FAILED)
    Application.quit()
end
)");
    network.network.record(true);
    const u32 refusals = loopback_guard_refusals();
    start_with_probe();
    run_frames(5);
    stop();
    const std::vector<std::string> expected = {"true", "true"};
    EXPECT_EQ(lua_lines(), expected);
    EXPECT_EQ(logged("LanLobby: the join request to 10.1.2.3:7000 was not sent: the loopback guard allows only "
                     "127.0.0.0/8; the join failed"),
              1u);
    EXPECT_EQ(loopback_guard_refusals(), refusals + 1);
    for (const MemoryNetwork::Sent& sent : network.network.sent())
        EXPECT_TRUE(is_loopback_ip(sent.to.ip)) << sent.to.ip;
}

}  // namespace
}  // namespace torven
