/*
 * Runs two copies of one helper program and checks that they end up with the same lobby members.
 * The owner prints its port, the guest is started with that port, and each then prints its member
 * list for comparison.
 */
#include <cstdio>
#include <string>

#include <sys/wait.h>

#include "network_test_support.h"

namespace torven {
namespace {

std::string read_line(FILE* pipe) {
    char line[256] = {};
    if (!pipe || !std::fgets(line, sizeof line, pipe))
        return {};
    std::string text(line);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

int close_status(FILE* pipe) {
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LanLobbyTwoProcesses, ReachTheSameMemberList) {
    const std::string program = LAN_LOBBY_PEER_PATH;
    FILE* owner = popen((program + " create a11ce").c_str(), "r");
    ASSERT_NE(owner, nullptr);
    const std::string port_line = read_line(owner);
    ASSERT_EQ(port_line.rfind("port ", 0), 0u) << port_line;
    FILE* guest = popen((program + " join " + port_line.substr(5) + " b0b").c_str(), "r");
    ASSERT_NE(guest, nullptr);
    const std::string guest_list = read_line(guest);
    // Both lists are read before either pipe is closed, because pclose() also waits for the
    // process to exit.
    const std::string owner_list = read_line(owner);
    EXPECT_EQ(close_status(guest), 0);
    EXPECT_EQ(close_status(owner), 0);
    EXPECT_EQ(owner_list, "members a11ce b0b");
    EXPECT_EQ(guest_list, owner_list);
}

}  // namespace
}  // namespace torven
