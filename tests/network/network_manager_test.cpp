/*
 * Drives a NetworkManager through its LAN client life: initialisation, updates, payload dispatch,
 * lobbies, a game made by a factory, and teardown. Fakes stand in for the back end, the lobbies
 * and the game, and note their calls in a shared list, so a test can compare the whole order at
 * once. The fixture links the manager over an in-memory peer network to a remote node, which
 * supplies real traffic. The last test does without the fixture, because it needs managers that
 * are destroyed before its checks run.
 */
#include <string>
#include <vector>

#include "connection_fixture.h"
#include "foundation/core/log.h"
#include "network/lobby.h"
#include "network/network_backend.h"
#include "network/network_game_interface.h"
#include "network/network_manager.h"

namespace torven::test {
namespace {

constexpr u64 own_id = 0x1111;
constexpr u64 remote_id = 0x2222;

// Shared by the back end and the lobbies, so that the order between different objects shows in one
// list.
struct Journal {
    std::vector<std::string> calls;
};

struct FakeBackend final : INetworkBackend {
    FakeBackend(ITransport* t, Journal& j) : t(t), journal(&j) {}
    ITransport* transport() override { return t; }
    u64 peer_id() override { return own_id; }
    void update(float) override { journal->calls.push_back("backend"); }
    ITransport* t;
    Journal* journal;
};

// The manager deletes the lobbies it still has at shutdown, so the count lives outside the object
// and can be read after it is gone. Create these with the manager's own allocator.
struct RecordingLobby final : ILobby {
    RecordingLobby(Journal& j, std::string name, int* destroyed) : journal(&j), name(std::move(name)), destroyed(destroyed) {}
    ~RecordingLobby() override { ++*destroyed; }
    void update(float) override { journal->calls.push_back(name); }
    Journal* journal;
    std::string name;
    int* destroyed;
};

struct RpcLog {
    std::vector<std::pair<u64, std::vector<u8>>> calls;
    // Bytes each call consumes; 0xFFFF ends the payload, 0xFFFE claims too much.
    u32 consume = 2;
};

// Stands in for the game's handler of remote procedure calls. It copies the bytes from the cursor
// to the payload's end, then returns where the next message starts: null stops the dispatch, and a
// cursor beyond the end must be refused by the manager.
const u8* record_rpc(const void* bound, u64 peer, const u8* cursor, u32 remaining) {
    RpcLog* log = Callback::bound_object<RpcLog>(bound);
    log->calls.push_back({peer, std::vector<u8>(cursor, cursor + remaining)});
    if (log->consume == 0xFFFF)
        return nullptr;
    if (log->consume == 0xFFFE)
        return cursor + remaining + 1;
    // Clamped to the end: with consume 2 and 1 byte remaining it returns cursor + 1, which is a
    // valid end of payload.
    return cursor + (log->consume < remaining ? log->consume : remaining);
}

// The manager is only lent the back end here, so tests that call init_lan_client also shut the
// client down while the back end is alive.
struct ManagerFixture : ::testing::Test {
    ManagerFixture() : backend(&net.add_endpoint(own_id), journal) {
        net.connect(own_id, remote_id);
        remote = std::make_unique<Node>(net, remote_id);
    }
    // One round: the manager runs first, then the remote node, and the network's time moves last.
    // A message may need several rounds to arrive.
    void step(float dt = 0.05f) {
        manager.update(dt, Callback::bind(&record_rpc, &rpc), Callback{});
        remote->step(dt);
        net.advance(dt);
    }
    // Declaration order matters: the back end's initialiser uses net and journal, so both must
    // come before it. Destruction runs in reverse, so the manager goes before the back end and the
    // network it points to.
    PeerNetwork net;
    Journal journal;
    FakeBackend backend;
    std::unique_ptr<Node> remote;
    NetworkManager manager;
    RpcLog rpc;
};

TEST_F(ManagerFixture, WithoutClientOnlyLobbiesWouldUpdate) {
    // The fixture's back end exists but was never given to the manager, so an empty journal shows
    // that nothing reached it.
    manager.update(0.1f, Callback{}, Callback{});
    EXPECT_TRUE(journal.calls.empty());
    EXPECT_EQ(manager.peer_id(), 0u);
    EXPECT_EQ(manager.create_game(), nullptr);
}

TEST_F(ManagerFixture, RpcWithoutGameReachesTheCallback) {
    int config = 0;
    manager.init_lan_client(&backend, &config);
    EXPECT_EQ(manager.peer_id(), own_id);
    EXPECT_EQ(manager.config(), &config);
    // Two calls in one payload, each an id byte 0 and two argument bytes. The first call sees 7,
    // 1, 0, 9, 3 and consumes 7, 1; the manager then reads the next 0 as an id and hands over 9,
    // 3.
    const u8 rpcs[] = {0, 7, 1, 0, 9, 3};
    remote->connection->send(own_id, true, rpcs, sizeof rpcs);
    for (int i = 0; i < 10 && rpc.calls.size() < 2; ++i)
        step();
    // Fatal on failure, since the lines below index both entries.
    ASSERT_EQ(rpc.calls.size(), 2u);
    EXPECT_EQ(rpc.calls[0].first, remote_id);
    EXPECT_EQ(rpc.calls[0].second, (std::vector<u8>{7, 1, 0, 9, 3}));
    EXPECT_EQ(rpc.calls[1].second, (std::vector<u8>{9, 3}));
    manager.shutdown_lan_client();
}

struct DispatchCase {
    const char* name;
    std::vector<u8> payload;
    u32 consume;
    size_t expected_calls;
};

// The number of handler calls shows where dispatch stopped. In "unknown id ends", 0 1 2 makes one
// call, then 9 ends the payload, so the valid call behind it is not reached. In "control then
// call", 0xFB takes no bytes after it, so the following 0 starts a call.
TEST_F(ManagerFixture, DispatchStopsAtUnknownIdsAndBadCursors) {
    manager.init_lan_client(&backend, nullptr);
    std::vector<DispatchCase> cases = {
        {"two calls", {0, 1, 2, 0, 3, 4}, 2, 2},
        {"unknown id ends", {0, 1, 2, 9, 0, 3, 4}, 2, 1},
        {"null ends", {0, 1, 2, 0, 3, 4}, 0xFFFF, 1},
        {"cursor past the end ends", {0, 1, 2, 0, 3, 4}, 0xFFFE, 1},
        {"control then call", {0xFB, 0, 5, 6}, 2, 1},
        {"cut control ends", {0xFD, 1}, 2, 0},
        {"empty", {}, 2, 0},
    };
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset in place: the calls of the previous case are dropped while the address bound below
        // stays the same.
        rpc = RpcLog{};
        rpc.consume = c.consume;
        manager.dispatch_messages(remote_id, 0, c.payload.data(), static_cast<u32>(c.payload.size()), 0.0f,
                                  Callback::bind(&record_rpc, &rpc));
        EXPECT_EQ(rpc.calls.size(), c.expected_calls);
    }
    manager.shutdown_lan_client();
}

TEST_F(ManagerFixture, UpdateRunsBackendThenConnectionThenLobbiesAndShutdownFreesLobbies) {
    manager.init_lan_client(&backend, nullptr);
    int destroyed = 0;
    manager.add_lobby(manager.allocator().make_new<RecordingLobby>(journal, "lobby 1", &destroyed));
    ILobby* second = manager.allocator().make_new<RecordingLobby>(journal, "lobby 2", &destroyed);
    manager.add_lobby(second);
    manager.update(0.1f, Callback{}, Callback{});
    // Lobbies update in the order they were added. The connection leaves no entry of its own in
    // the journal.
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"backend", "lobby 1", "lobby 2"}));

    // Removing a lobby does not free it; the caller does that. This delete brings destroyed to 1,
    // and the shutdown below frees the remaining lobby to make 2.
    manager.remove_lobby(second);
    manager.allocator().delete_object(second);
    EXPECT_EQ(manager.lobbies().size(), 1u);

    manager.shutdown_lan_client();
    EXPECT_EQ(destroyed, 2);
    EXPECT_TRUE(manager.lobbies().empty());
    EXPECT_EQ(manager.connection(), nullptr);
    journal.calls.clear();
    manager.update(0.1f, Callback{}, Callback{});
    EXPECT_TRUE(journal.calls.empty());
}

// The factory takes plain functions without a context, so what they record is static. Point log at
// a live vector before a game is created, updated or destroyed.
struct FakeGame final : INetworkGame {
    static inline std::vector<std::string>* log = nullptr;
    static inline IConnection* last_connection = nullptr;
    static inline u64 last_peer = 0;
    void update(const Callback&, const Callback&) override { log->push_back("game"); }
    const NetworkGameConfig* config() const override { return nullptr; }
    void make_server() override {}
    void shutdown_server() override {}
    void add_client(u64) override {}
    void remove_client(u64) override {}
    void leave() override {}
    u64 own_peer_id() const override { return 0; }
    u32 num_players() const override { return 0; }
    u64 player(u32) const override { return 0; }
    bool is_player(u64) const override { return false; }
    bool in_game() const override { return false; }
    u32 broken_connections(u64*, u32) override { return 0; }
    u32 wants_to_leave(u64*, u32) const override { return 0; }
    u32 create_game_object(u32, const u8*) override { return 0; }
    u8* game_object_values(u32, u32*) override { return nullptr; }
    void set_game_object_field(u32, u32, const void*) override {}
    void destroy_game_object(u32) override {}
    void migrate_game_object(u32, u64, const Callback&) override {}
    void objects_owned_by(u64, Array<u32>&) const override {}
    void send_rpc(u64, const u8*, u32) override {}
    UnitSynchronizer* unit_synchronizer() const override { return nullptr; }
    void release_world(const World*) override {}
    static INetworkGame* create(IConnection* c, const void*, u64 peer) {
        last_connection = c;
        last_peer = peer;
        log->push_back("create");
        return new FakeGame;
    }
    static void destroy(INetworkGame* g) {
        log->push_back("destroy");
        delete g;
    }
};

TEST_F(ManagerFixture, GameComesFromTheFactoryAndReplacesTheBareConnection) {
    std::vector<std::string> log;
    FakeGame::log = &log;
    set_network_game_factory({&FakeGame::create, &FakeGame::destroy});
    manager.init_lan_client(&backend, nullptr);
    INetworkGame* game = manager.create_game();
    ASSERT_NE(game, nullptr);
    // A second request returns the running game, so the log gains no second "create" here.
    EXPECT_EQ(manager.create_game(), game);
    EXPECT_EQ(FakeGame::last_connection, manager.connection());
    EXPECT_EQ(FakeGame::last_peer, own_id);
    manager.update(0.1f, Callback{}, Callback{});
    manager.shutdown_game();
    EXPECT_EQ(manager.game(), nullptr);
    EXPECT_NE(manager.create_game(), nullptr);
    // Ends the second game without a shutdown_game call, which gives the last "destroy" in the
    // log.
    manager.shutdown_lan_client();
    EXPECT_EQ(log, (std::vector<std::string>{"create", "game", "destroy", "create", "destroy"}));
    // The factory is set outside the manager and would outlast this test, so it is cleared for the
    // tests that follow.
    set_network_game_factory({});
}

// Lines that say an allocator went with blocks still in it.
std::vector<std::string>* g_leaks = nullptr;
// A log sink carries no context, hence the global list, which must be set before the sink is
// installed. Other log lines are ignored.
void record_leak(const char* system, const char* message) {
    if (std::string(system) == "Memory" && std::string(message).find("still holds") != std::string::npos)
        g_leaks->push_back(message);
}

TEST(NetworkManager, ItsDestructorFreesTheClientAndLobbiesAScriptLeftBehind) {
    struct OwnedBackend final : INetworkBackend {
        OwnedBackend(ITransport* t, bool* gone) : t(t), gone(gone) {}
        ~OwnedBackend() override { *gone = true; }
        ITransport* transport() override { return t; }
        u64 peer_id() override { return own_id; }
        void update(float) override {}
        ITransport* t;
        bool* gone;
    };
    PeerNetwork net;
    Journal journal;
    std::vector<std::string> leaks;
    g_leaks = &leaks;
    const LogSink previous = set_log_sink(&record_leak);
    bool backend_gone = false;
    int lobbies_gone = 0;
    bool borrowed_gone = false;
    {
        // The scope makes the destructor run before the checks, with no call to
        // shutdown_lan_client.
        NetworkManager manager;
        // The final true hands the back end over to the manager, so it is made with the manager's
        // allocator, which must be empty when the manager goes.
        manager.init_lan_client(
            manager.allocator().make_new<OwnedBackend>(&net.add_endpoint(own_id), &backend_gone), nullptr, true);
        manager.add_lobby(manager.allocator().make_new<RecordingLobby>(journal, "lobby", &lobbies_gone));
        manager.update(0.1f, Callback{}, Callback{});
    }
    EXPECT_TRUE(backend_gone);
    EXPECT_EQ(lobbies_gone, 1);
    // A back end the manager was only lent stays its owner's.
    OwnedBackend borrowed(&net.add_endpoint(remote_id), &borrowed_gone);
    {
        NetworkManager manager;
        manager.init_lan_client(&borrowed, nullptr);
    }
    EXPECT_FALSE(borrowed_gone);
    // Restored only after both managers are gone, so that lines logged by their destructors are
    // still caught.
    set_log_sink(previous);
    // The streamed operand is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(leaks.empty()) << leaks.front();
}

}  // namespace
}  // namespace torven::test
