/*
 * Each operation goes one of two ways, chosen once in the constructor: to the in-memory network if
 * one was installed then, otherwise to the matching BSD call. Addresses are in host order on this
 * side and are converted at the system call. Failed binds and sends from either path end up in
 * error_ as a positive errno, or as the guard's own marker, which error_text turns into words.
 */
#include "sockets/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sockets/memory_network.h"
#include "sockets/socket_settings.h"

namespace torven {

namespace {

sockaddr_in to_sockaddr(const NetworkAddress& address) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<u16>(address.port & 0xFFFF));
    out.sin_addr.s_addr = htonl(address.ip);
    return out;
}

}  // namespace

Socket::Socket(int kind) {
    // Kept for the socket's lifetime, so the network has to outlive every socket made from it. The
    // kind is not used on this path.
    network_ = memory_network();
    if (network_) {
        handle_ = network_->open();
        return;
    }
    // The class's own kinds are not platform values and need mapping; SOCK_CLOEXEC keeps the
    // descriptor from leaking into programs started through exec.
    int type = kind == tcp ? SOCK_STREAM : kind == udp ? SOCK_DGRAM : kind;
    handle_ = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (handle_ >= 0 && kind == tcp) {
        int one = 1;
        ::setsockopt(handle_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
}

void Socket::close() {
    if (handle_ == -1)
        return;
    if (network_)
        network_->close(handle_);
    else
        ::close(handle_);
}

NetworkAddress Socket::local_address() const {
    if (network_)
        return network_->local_address(handle_);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    return NetworkAddress{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

int Socket::set_blocking(bool blocking) {
    // An endpoint never waits, since a receive with nothing due returns -1 at once, so there is no
    // mode to switch and only a missing handle fails.
    if (network_)
        return handle_ == -1 ? -1 : 0;
    int flags = ::fcntl(handle_, F_GETFL, 0);
    if (flags == -1)
        return -1;
    // Starts from the flags read above so that the other status flags survive the change.
    flags = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    return ::fcntl(handle_, F_SETFL, flags) == -1 ? -1 : 0;
}

int Socket::set_broadcast(bool on) {
    // The in-memory network delivers broadcasts without asking for permission, so this has nothing
    // to record.
    if (network_)
        return handle_ == -1 ? -1 : 0;
    int value = on ? 1 : 0;
    return ::setsockopt(handle_, SOL_SOCKET, SO_BROADCAST, &value, sizeof value);
}

bool Socket::bind(const NetworkAddress& address) {
    if (network_) {
        const int error = network_->bind(handle_, address);
        if (error)
            error_ = error;
        return error == 0;
    }
    sockaddr_in native = to_sockaddr(address);
    if (::bind(handle_, reinterpret_cast<const sockaddr*>(&native), sizeof native) >= 0)
        return true;
    error_ = errno;
    return false;
}

int Socket::send_to(const void* data, int length, const NetworkAddress& to) {
    // Checked ahead of the back end, so the guard also covers in-memory sockets, and a refused
    // send reaches neither path.
    if (loopback_guard() && !is_loopback_ip(to.ip)) {
        count_loopback_guard_refusal();
        error_ = guard_refusal;
        return -1;
    }
    // Without this check the unsigned casts below would turn -1 into an enormous length.
    if (length < 0) {
        error_ = EINVAL;
        return -1;
    }
    int sent = -1;
    if (network_) {
        sent = network_->send_to(handle_, data, static_cast<u32>(length), to);
        // The network returns minus the errno; flipping the sign stores it the way the platform
        // path does.
        if (sent < 0)
            error_ = -sent;
    } else {
        sockaddr_in native = to_sockaddr(to);
        // MSG_NOSIGNAL makes a send on a stream the peer has closed fail with EPIPE rather than
        // raise SIGPIPE, which would end the process by default.
        const ssize_t result = ::sendto(handle_, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                                        reinterpret_cast<const sockaddr*>(&native), sizeof native);
        sent = static_cast<int>(result);
        if (result < 0)
            error_ = errno;
    }
    return sent < 0 ? -1 : sent;
}

const char* Socket::error_text() const {
    // The marker is negative and so cannot collide with an errno. It must be caught here, because
    // strerror has no text for it.
    if (error_ == guard_refusal)
        return "the loopback guard allows only 127.0.0.0/8";
    return error_ ? std::strerror(error_) : "no error";
}

int Socket::receive_from(void* buffer, int capacity, NetworkAddress* from) {
    if (capacity < 0)
        return -1;
    if (network_)
        return network_->receive_from(handle_, buffer, static_cast<u32>(capacity), from);
    sockaddr_in source{};
    socklen_t length = sizeof source;
    // MSG_TRUNC reports the datagram's real length, so one that did not fit is
    // recognised and dropped as a whole instead of being read truncated.
    ssize_t got = ::recvfrom(handle_, buffer, static_cast<size_t>(capacity), MSG_TRUNC,
                             reinterpret_cast<sockaddr*>(&source), &length);
    // A datagram of length 0 passes and returns 0, so callers must tell 0 from -1.
    if (got < 0 || got > capacity)
        return -1;
    if (from)
        *from = NetworkAddress{ntohl(source.sin_addr.s_addr), ntohs(source.sin_port)};
    return static_cast<int>(got);
}

}  // namespace torven
