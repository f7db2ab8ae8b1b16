// Two `vantor` processes play over loopback: a host that owns the lobby and
// the game, and a client (content and boot scripts in lan_content/, built by
// the content tools). The scripts check what they receive and exit nonzero
// on a failed check. This test process is the third peer: it joins the
// lobby, checks the bytes of the host's call ping(13, true), then sends both
// games a call whose string runs past its message and a truncated field
// update, and finally a well-formed "done", which both must still hear.
// Two engines also run the script reference's example of a join.

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "content/content_ids.h"
#include "content/network_game_config_writer.h"
#include "network/connection.h"
#include "network/lan_client.h"
#include "network/lan_lobby.h"
#include "network/network_game_config.h"
#include "network/network_manager.h"
#include "network_test_support.h"
#include "support/free_udp_port.h"
#include "support/temp_directory.h"
#include "support/vantor_process.h"

namespace torven {
namespace {

using Clock = std::chrono::steady_clock;

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A headless vantor on the test content with its standard output and error
// in log and its configuration folder beside it, playing role on port, with
// more arguments after those; an alarm ends it after 90 s. prepare, when
// given, runs in the child before the program starts.
pid_t start_vantor(const std::string& role, u32 port, const std::string& log,
                   const std::vector<std::string>& more = {}, void (*prepare)() = nullptr) {
    std::vector<std::string> arguments = {"-data-dir", LAN_CONTENT_DIR, "-@1", role, "-@2", std::to_string(port)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    const std::string config_folder = log + ".config";
    std::filesystem::create_directories(config_folder);
    return test::start_vantor(VANTOR_EXECUTABLE, arguments, config_folder, log, 90, prepare);
}

// Runs a vantor to its end (at most 90 s); its exit code.
int run_vantor(const std::string& role, u32 port, const std::string& log, const std::vector<std::string>& more = {},
               void (*prepare)() = nullptr) {
    return test::wait_for_exit(start_vantor(role, port, log, more, prepare));
}

// In a child: a network namespace of its own, where no interface is up, so a
// datagram that got past the loopback guard would reach nobody.
void enter_own_network_namespace() {
    if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        const char message[] = "the test could not give vantor a network namespace of its own\n";
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, message, sizeof message - 1);
        _exit(126);
    }
}

struct Child {
    pid_t pid = -1;
    int exit_code = -1;
    bool running() const { return pid > 0 && exit_code == -1; }
    void poll() {
        int status = 0;
        if (running() && waitpid(pid, &status, WNOHANG) == pid)
            exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Polls until the child ends or the deadline passes.
    void wait_for_end(Clock::time_point deadline) {
        wait_while([] { return true; }, deadline);
    }
    // Polls until log holds text, the child ends or the deadline passes.
    void wait_for_line(const std::string& log, const std::string& text, Clock::time_point deadline) {
        wait_while([&] { return read_text(log).find(text) == std::string::npos; }, deadline);
    }
    template <class Condition>
    void wait_while(const Condition& condition, Clock::time_point deadline) {
        while (running() && Clock::now() < deadline && condition()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            poll();
        }
    }
    void stop() {
        if (!running())
            return;
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        exit_code = 128 + SIGKILL;
    }
};

// The numbers of the calls in the content's configuration.
struct CallNumbers {
    u8 ping = 0, say = 0, done = 0;
};

CallNumbers call_numbers() {
    content::NetworkGameConfigSource source;
    std::string error;
    EXPECT_TRUE(content::parse_network_game_config_source(read_text(LAN_CONFIG_SOURCE), source, &error)) << error;
    const std::vector<u8> block = content::write_network_game_config(source);
    const NetworkGameConfig config(block.data(), static_cast<u32>(block.size()));
    auto number = [&](const char* name) {
        const RpcRecord* record = config.find_rpc(content::content_id32(name));
        EXPECT_NE(record, nullptr) << name;
        return static_cast<u8>(record ? record - &config.rpc(0) : 0);
    };
    return CallNumbers{number("ping"), number("say"), number("done")};
}

// What the third peer heard: the bytes of ping (number and arguments).
struct Heard {
    u8 ping_number = 0;
    std::vector<u8> ping;
    u64 ping_sender = 0;
};

const u8* on_call(const void* bound, u64 peer, const u8* cursor, u32 remaining) {
    Heard* heard = Callback::bound_object<Heard>(bound);
    if (remaining >= 3 && cursor[0] == heard->ping_number) {
        heard->ping.assign(cursor, cursor + 3);
        heard->ping_sender = peer;
        return cursor + 3;
    }
    return nullptr;
}

TEST(LanPlay, TwoEnginesPlayAndShrugOffAMalformedPeer) {
    const CallNumbers numbers = call_numbers();
    test::TempDirectory logs;
    const u32 port = test::free_udp_port();
    ASSERT_NE(port, 0u);

    Child host{start_vantor("host", port, logs / "host.txt")};
    Child client;
    auto report = [&] {
        return "host:\n" + read_text(logs / "host.txt") + "\nclient:\n" + read_text(logs / "client.txt");
    };

    // The client's join request must find the lobby open.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    host.wait_for_line(logs / "host.txt", "host: lobby open", deadline);
    ASSERT_TRUE(host.running()) << report();
    client.pid = start_vantor("client", port, logs / "client.txt");

    Heard heard;
    heard.ping_number = numbers.ping;
    LanClient* backend = new LanClient(0);
    NetworkManager manager;
    manager.init_lan_client(backend, nullptr);
    LanLobby* lobby = manager.allocator().make_new<LanLobby>(backend->lan_transport(), backend->peer_id(), 0,
                                                             NetworkAddress{loopback_ip, port});
    manager.add_lobby(lobby);
    lobby->set_own_member_data("role", "prober");

    // Steps of the third peer: each message goes out in its own packet, the
    // next only once both games acknowledged it.
    const std::vector<std::vector<u8>> messages = {
        {0, numbers.say, 0xF4, 0x01, 'a', 'b', 'c'},  // a 500-byte string with 3 bytes present
        {7, 0x01},                                    // a field update cut inside the object id
        {0, numbers.done},
    };
    size_t step = 0;
    u32 sequences[2] = {0, 0};
    u64 peers[2] = {0, 0};
    f32 rejoin = 0;
    auto last = Clock::now();
    while ((host.running() || client.running()) && Clock::now() < deadline) {
        const auto now = Clock::now();
        const f32 dt = std::chrono::duration<f32>(now - last).count();
        last = now;
        manager.update(dt, Callback::bind(&on_call, &heard), Callback());
        if (lobby->state() == LanLobby::JOINING && (rejoin += dt) > 2.0f) {
            manager.remove_lobby(lobby);
            manager.allocator().delete_object(lobby);
            lobby = manager.allocator().make_new<LanLobby>(backend->lan_transport(), backend->peer_id(), 0,
                                                           NetworkAddress{loopback_ip, port});
            manager.add_lobby(lobby);
            lobby->set_own_member_data("role", "prober");
            rejoin = 0;
        }
        if (step == 0 && !heard.ping.empty() && lobby->num_members() == 3) {
            peers[0] = lobby->owner();
            for (u32 i = 1; i < 3; ++i)
                if (lobby->member(static_cast<int>(i)) != backend->peer_id())
                    peers[1] = lobby->member(static_cast<int>(i));
        }
        const bool sent_all_acked = step > 0 && manager.connection()->is_acked(peers[0], sequences[0]) &&
                                    manager.connection()->is_acked(peers[1], sequences[1]);
        if (peers[1] != 0 && step < messages.size() && (step == 0 || sent_all_acked)) {
            for (int p = 0; p < 2; ++p)
                sequences[p] = manager.connection()->send(peers[p], true, messages[step].data(),
                                                          static_cast<u32>(messages[step].size()));
            ++step;
        }
        host.poll();
        client.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    host.stop();
    client.stop();
    manager.shutdown_lan_client();
    delete backend;

    EXPECT_EQ(host.exit_code, 0) << report();
    EXPECT_EQ(client.exit_code, 0) << report();
    EXPECT_EQ(step, messages.size()) << report();
    // ping(13, true) with (int, min 10, 8 bits; bool): the number, 3, then 1.
    EXPECT_EQ(heard.ping, (std::vector<u8>{numbers.ping, 0x03, 0x01}));
    EXPECT_EQ(heard.ping_sender, peers[0]);
    EXPECT_NE(read_text(logs / "host.txt").find("host: done"), std::string::npos) << report();
    EXPECT_NE(read_text(logs / "client.txt").find("client: done"), std::string::npos) << report();
}

// The settings of the content set the broadcast address to 127.255.255.255
// and the loopback guard on: one vantor finds the other's lobby by broadcast
// and joins it. Given the broadcast address 255.255.255.255 on the command
// line, the guard refuses the query (nothing leaves 127.0.0.0/8) and says so;
// that run has a network namespace of its own, so even a failing guard would
// send nothing beyond this test.
TEST(LanPlay, ABrowserFindsALobbyOnLoopbackAndTheGuardKeepsQueriesThere) {
    test::TempDirectory logs;
    const u32 port = test::free_udp_port();
    ASSERT_NE(port, 0u);
    auto report = [&] {
        return "lobby:\n" + read_text(logs / "lobby.txt") + "\nbrowse:\n" + read_text(logs / "browse.txt");
    };
    Child lobby{start_vantor("lobby", port, logs / "lobby.txt")};
    const int browse = run_vantor("browse", port, logs / "browse.txt", {"-@3", "find"});
    lobby.wait_for_end(Clock::now() + std::chrono::seconds(30));
    lobby.stop();
    EXPECT_EQ(browse, 0) << report();
    EXPECT_EQ(lobby.exit_code, 0) << report();
    EXPECT_NE(read_text(logs / "browse.txt").find("browse: found 127.0.0.1:" + std::to_string(port) + " named discovery"),
              std::string::npos)
        << report();

    const int guarded =
        run_vantor("browse", port, logs / "guarded.txt", {"-@3", "nothing", "-broadcast-address", "255.255.255.255"},
                   &enter_own_network_namespace);
    const std::string output = read_text(logs / "guarded.txt");
    EXPECT_EQ(guarded, 0) << output;
    EXPECT_NE(output.find("the lobby query to 255.255.255.255:" + std::to_string(port) +
                          " was not sent: the loopback guard allows only 127.0.0.0/8"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("browse: found nothing"), std::string::npos) << output;
}

// Replaces every `from` in text by `to`; how many there were.
u32 replace_all(std::string& text, const std::string& from, const std::string& to) {
    u32 n = 0;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()), ++n)
        text.replace(at, from.size(), to);
    return n;
}

// The example of Network.join_lan_lobby in docs/script_reference.md, run as
// it stands by two engines, its first part by the host and its second by the
// copy that joins; only the configuration's name and the port are this
// test's own. Both end with a JOINED lobby of two members.
TEST(LanPlay, TheReferencesJoinExampleJoinsALobby) {
    const std::string reference = read_text(SCRIPT_REFERENCE);
    const size_t entry = reference.find("### Network.join_lan_lobby(");
    ASSERT_NE(entry, std::string::npos);
    const std::string fence = "```lua\n";
    const size_t open = reference.find(fence, entry);
    ASSERT_LT(open, reference.find("\n### ", entry)) << "the entry shows a listing";
    const size_t begin = open + fence.size();
    const std::string listing = reference.substr(begin, reference.find("```", begin) - begin);
    const size_t joiner = listing.find("-- The copy that joins");
    ASSERT_NE(joiner, std::string::npos) << listing;

    test::TempDirectory logs;
    const u32 port = test::free_udp_port();
    ASSERT_NE(port, 0u);
    std::string parts[2] = {listing.substr(0, joiner), listing.substr(joiner)};
    for (std::string& part : parts) {
        EXPECT_EQ(replace_all(part, "\"sample/lan\"", "\"lan/game\""), 1u) << part;
        EXPECT_GE(replace_all(part, "40000", std::to_string(port)), 1u) << part;
    }
    auto report = [&] {
        return "host:\n" + read_text(logs / "host.txt") + "\njoiner:\n" + read_text(logs / "joiner.txt");
    };

    // The join request is sent once: the lobby must be open first.
    Child host{start_vantor("snippet", port, logs / "host.txt", {"-@3", parts[0]})};
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    host.wait_for_line(logs / "host.txt", "snippet: ran", deadline);
    ASSERT_TRUE(host.running()) << report();
    const int joined = run_vantor("snippet", port, logs / "joiner.txt", {"-@3", parts[1]});
    if (joined == 0)
        host.wait_for_end(deadline);
    host.stop();
    EXPECT_EQ(joined, 0) << report();
    EXPECT_EQ(host.exit_code, 0) << report();
    for (const char* log : {"host.txt", "joiner.txt"})
        EXPECT_NE(read_text(logs / log).find("snippet: JOINED with 2 members"), std::string::npos) << report();
}

TEST(LanPlay, InvalidNetworkSettingsEndStartUpWithAMessage) {
    test::TempDirectory logs;
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"-broadcast-address", "300.1.2.3"}, "-broadcast-address \"300.1.2.3\" is not an IPv4 address"},
        {{"-loopback-guard", "maybe"}, "-loopback-guard \"maybe\" is neither true nor false"},
        // An unset shell variable: refused, not taken as not given.
        {{"-broadcast-address", ""}, "-broadcast-address \"\" is not an IPv4 address"},
        {{"-loopback-guard", ""}, "-loopback-guard \"\" is neither true nor false"},
    };
    for (const Case& c : cases) {
        const int exit_code = run_vantor("browse", 1, logs / "refused.txt", c.arguments);
        const std::string output = read_text(logs / "refused.txt");
        EXPECT_EQ(exit_code, 255) << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_EQ(output.find("browse: found"), std::string::npos) << "the game never started";
    }
}

}  // namespace
}  // namespace torven
