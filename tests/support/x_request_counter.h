#pragma once
// A display that stands between X clients and a real X server and counts the
// requests the clients send: a test points a program's DISPLAY at it and
// reads how many requests went to the server over some frames. Bytes (and
// passed descriptors) go through unchanged in both directions; only the
// clients' streams are read, request header by request header (the length
// field, or the 32-bit length that follows a zero one under BIG-REQUESTS).
//
//   XRequestCounter counter;
//   if (counter.start(":5")) setenv("DISPLAY", counter.display().c_str(), 1);
//   ... counter.requests() ...
//
// Names are built by appending to a string, not as a literal plus a string:
// g++ 12 at -O3 reads that sum as an overlapping copy (-Wrestrict). The
// tests that include this are compiled for g++'s warnings at -O2, where it
// does not, and are kept clear of it at the release build's -O3 too.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace torven::test {

class XRequestCounter {
public:
    XRequestCounter() = default;
    XRequestCounter(const XRequestCounter&) = delete;
    XRequestCounter& operator=(const XRequestCounter&) = delete;
    ~XRequestCounter() { stop(); }

    // Listens as a display of its own for clients of the server `upstream`
    // (":N"). False when no display number could be had.
    bool start(const std::string& upstream) {
        if (upstream.size() < 2 || upstream[0] != ':')
            return false;
        upstream_ = std::stoi(upstream.substr(1));
        if (pipe(wake_) != 0)
            return false;
        // Far above the numbers X servers pick for themselves (from 0 up).
        for (int number = 600; number < 700 && listener_ < 0; ++number) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            const socklen_t length = abstract_address(number, address);
            if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd, 8) == 0) {
                listener_ = fd;
                number_ = number;
            } else {
                close(fd);
            }
        }
        if (listener_ < 0)
            return false;
        thread_ = std::thread([this] { run(); });
        return true;
    }

    std::string display() const {
        std::string name = ":";
        return name += std::to_string(number_);
    }

    // Requests every client has sent so far.
    long requests() const { return requests_.load(); }

    void stop() {
        if (thread_.joinable()) {
            const char c = 0;
            [[maybe_unused]] const ssize_t woken = write(wake_[1], &c, 1);
            thread_.join();
        }
        for (Link& link : links_) {
            close(link.client);
            close(link.server);
        }
        links_.clear();
        for (int* fd : {&listener_, &wake_[0], &wake_[1]})
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
    }

private:
    // One client's connection and what is left of the request being read.
    struct Link {
        int client = -1;
        int server = -1;
        bool in_setup = true;
        bool big_endian = false;
        std::uint8_t header[12]{};
        std::size_t header_have = 0;
        std::uint64_t skip = 0;
    };

    static socklen_t abstract_address(int number, sockaddr_un& address) {
        address.sun_family = AF_UNIX;
        std::string path = "/tmp/.X11-unix/X";
        path += std::to_string(number);
        std::memcpy(address.sun_path + 1, path.data(), path.size());
        return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    }

    int connect_upstream() const {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        const socklen_t length = abstract_address(upstream_, address);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0)
            return fd;
        sockaddr_un file{};
        file.sun_family = AF_UNIX;
        std::string path = "/tmp/.X11-unix/X";
        path += std::to_string(upstream_);
        std::memcpy(file.sun_path, path.data(), path.size());
        if (connect(fd, reinterpret_cast<sockaddr*>(&file), sizeof file) == 0)
            return fd;
        close(fd);
        return -1;
    }

    std::uint32_t word(const std::uint8_t* at, int bytes, bool big_endian) const {
        std::uint32_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= static_cast<std::uint32_t>(at[i]) << (8 * (big_endian ? bytes - 1 - i : i));
        return value;
    }

    // Reads the client's bytes: the connection set-up (12 bytes, then the
    // authorisation name and data, each padded to 4), then requests.
    void count(Link& link, const std::uint8_t* bytes, std::size_t n) {
        while (n > 0) {
            if (link.skip > 0) {
                const std::size_t take = link.skip < n ? static_cast<std::size_t>(link.skip) : n;
                link.skip -= take;
                bytes += take;
                n -= take;
                continue;
            }
            std::size_t need = link.in_setup ? 12 : 4;
            if (!link.in_setup && link.header_have >= 4 && word(link.header + 2, 2, link.big_endian) == 0)
                need = 8;
            if (link.header_have < need) {
                const std::size_t take = need - link.header_have < n ? need - link.header_have : n;
                std::memcpy(link.header + link.header_have, bytes, take);
                link.header_have += take;
                bytes += take;
                n -= take;
                if (link.header_have < need)
                    continue;
                if (!link.in_setup && need == 4 && word(link.header + 2, 2, link.big_endian) == 0)
                    continue;  // the 32-bit length follows
            }
            if (link.in_setup) {
                link.big_endian = link.header[0] == 'B';
                const std::uint32_t name = word(link.header + 6, 2, link.big_endian);
                const std::uint32_t data = word(link.header + 8, 2, link.big_endian);
                link.skip = ((name + 3) / 4 + (data + 3) / 4) * 4;
                link.in_setup = false;
            } else {
                const std::uint32_t short_length = word(link.header + 2, 2, link.big_endian);
                const std::uint64_t bytes_in_request =
                    4ull * (short_length != 0 ? short_length : word(link.header + 4, 4, link.big_endian));
                link.skip = bytes_in_request > need ? bytes_in_request - need : 0;
                requests_.fetch_add(1);
            }
            link.header_have = 0;
        }
    }

    // Moves what is waiting on from (with any descriptors passed along it)
    // to to. False when either side has closed.
    bool forward(int from, int to, Link* counted) {
        std::uint8_t buffer[65536];
        alignas(cmsghdr) char control[CMSG_SPACE(16 * sizeof(int))];
        iovec vector{buffer, sizeof buffer};
        msghdr message{};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = recvmsg(from, &message, MSG_CMSG_CLOEXEC);
        if (got <= 0)
            return false;
        if (counted)
            count(*counted, buffer, static_cast<std::size_t>(got));
        std::vector<int> passed;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                const int* fds = reinterpret_cast<const int*>(CMSG_DATA(c));
                passed.insert(passed.end(), fds, fds + count);
            }
        std::size_t sent = 0;
        bool ok = true;
        while (ok && sent < static_cast<std::size_t>(got)) {
            iovec out_vector{buffer + sent, static_cast<std::size_t>(got) - sent};
            msghdr out{};
            out.msg_iov = &out_vector;
            out.msg_iovlen = 1;
            alignas(cmsghdr) char out_control[CMSG_SPACE(16 * sizeof(int))];
            if (sent == 0 && !passed.empty()) {
                out.msg_control = out_control;
                out.msg_controllen = CMSG_SPACE(passed.size() * sizeof(int));
                cmsghdr* c = CMSG_FIRSTHDR(&out);
                c->cmsg_level = SOL_SOCKET;
                c->cmsg_type = SCM_RIGHTS;
                c->cmsg_len = CMSG_LEN(passed.size() * sizeof(int));
                std::memcpy(CMSG_DATA(c), passed.data(), passed.size() * sizeof(int));
            }
            const ssize_t put = sendmsg(to, &out, MSG_NOSIGNAL);
            if (put <= 0)
                ok = false;
            else
                sent += static_cast<std::size_t>(put);
        }
        for (int fd : passed)
            close(fd);
        return ok;
    }

    void run() {
        for (;;) {
            std::vector<pollfd> waits = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            for (const Link& link : links_) {
                waits.push_back({link.client, POLLIN, 0});
                waits.push_back({link.server, POLLIN, 0});
            }
            if (poll(waits.data(), waits.size(), -1) < 0)
                continue;
            if (waits[0].revents)
                return;
            if (waits[1].revents & POLLIN) {
                const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                const int server = client >= 0 ? connect_upstream() : -1;
                if (server >= 0) {
                    Link link;
                    link.client = client;
                    link.server = server;
                    links_.push_back(link);
                } else if (client >= 0) {
                    close(client);
                }
                continue;  // the wait list changed
            }
            std::vector<std::size_t> gone;
            for (std::size_t i = 0; i < links_.size(); ++i) {
                Link& link = links_[i];
                bool open = true;
                if (waits[2 + 2 * i].revents)
                    open = forward(link.client, link.server, &link);
                if (open && waits[3 + 2 * i].revents)
                    open = forward(link.server, link.client, nullptr);
                if (!open)
                    gone.push_back(i);
            }
            for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
                close(links_[*it].client);
                close(links_[*it].server);
                links_.erase(links_.begin() + static_cast<std::ptrdiff_t>(*it));
            }
        }
    }

    int upstream_ = -1;
    int number_ = -1;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::vector<Link> links_;
    std::thread thread_;
    std::atomic<long> requests_{0};
};

}  // namespace torven::test
