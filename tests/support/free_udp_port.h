#pragma once
// A UDP port that was free a moment ago, for tests that start processes which
// must listen on a port they are told. It is drawn below the system's range
// of ephemeral ports: a port the system hands out to another socket asking
// for any port (a test running beside this one) can never be it, so only
// another caller of this function could take it before the process binds it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <random>

namespace torven::test {

// 0 when no port of the range was free in a few hundred tries.
inline unsigned free_udp_port() {
    unsigned ephemeral_first = 32768;
    if (std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        unsigned first = 0;
        if (std::fscanf(f, "%u", &first) == 1 && first > 12000)
            ephemeral_first = first;
        std::fclose(f);
    }
    const unsigned lowest = 10000;
    std::mt19937 draw(std::random_device{}());
    for (int attempt = 0; attempt < 300; ++attempt) {
        const unsigned port = lowest + draw() % (ephemeral_first - lowest);
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (s < 0)
            return 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(static_cast<unsigned short>(port));
        const bool free = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        if (free)
            return port;
    }
    return 0;
}

}  // namespace torven::test
