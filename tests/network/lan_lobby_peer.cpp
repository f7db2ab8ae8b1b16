// A small program that owns or joins one LAN lobby on loopback, for the test
// that runs two copies of it as separate processes.
//
//   lan_lobby_peer create <id>          prints "port P", then "members ..." once
//                                       a second member is listed; exits when
//                                       that member has left
//   lan_lobby_peer join <port> <id>     prints "members ..." once joined with
//                                       two members, then leaves
// Ids are hexadecimal. Each copy gives up after ten seconds (exit code 1).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "foundation/memory/memory.h"
#include "network/lan_client.h"
#include "network/lan_lobby.h"
#include "sockets/socket_settings.h"

using namespace torven;

namespace {

void print_members(const LanLobby& lobby) {
    std::string line = "members";
    for (u32 i = 0; i < lobby.num_members(); ++i) {
        char id[24];
        std::snprintf(id, sizeof id, " %llx", static_cast<unsigned long long>(lobby.member(static_cast<int>(i))));
        line += id;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int run(int argc, char** argv) {
    const bool create = argc == 3 && std::strcmp(argv[1], "create") == 0;
    const bool join = argc == 4 && std::strcmp(argv[1], "join") == 0;
    if (!create && !join) {
        std::fprintf(stderr, "usage: lan_lobby_peer create <id> | join <port> <id>\n");
        return 2;
    }
    const u64 id = std::strtoull(argv[argc - 1], nullptr, 16);
    LanClient client(0, id);
    std::unique_ptr<LanLobby> lobby;
    if (create) {
        lobby = std::make_unique<LanLobby>(client.lan_transport(), id, 0, 4);
        std::printf("port %u\n", lobby->local_address().port);
        std::fflush(stdout);
    } else {
        const u32 port = static_cast<u32>(std::strtoul(argv[2], nullptr, 10));
        lobby = std::make_unique<LanLobby>(client.lan_transport(), id, 0, NetworkAddress{loopback_ip, port});
    }
    bool printed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        lobby->update(0.02f);
        if (lobby->state() == LanLobby::FAILED)
            return 1;
        if (lobby->state() == LanLobby::JOINED && lobby->num_members() == 2 && !printed) {
            print_members(*lobby);
            printed = true;
            if (join)
                return 0;
        }
        if (create && printed && lobby->num_members() == 1)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    set_loopback_guard(true);
    set_broadcast_address(0x7FFFFFFFu);
    memory_init();
    int result = run(argc, argv);
    memory_shutdown();
    return result;
}
