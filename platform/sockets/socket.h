#pragma once
// One datagram or stream socket, as a thin value wrapper.
//
// Each operation is one platform call whose result is handed back for the
// caller to judge: no buffering, retrying or error translation; the error of
// the last failed bind or send is kept for the caller's log line. The owner
// embeds the socket by value and calls close in its destructor. The platform
// back end is a BSD socket (non-blocking through O_NONBLOCK, no address reuse,
// so a second bind of a port fails); when a MemoryNetwork is installed at
// construction the socket is an endpoint of it instead. Main thread only.
//
//   Socket s(Socket::udp); s.set_blocking(false); s.bind({0, 0});
//   s.send_to(bytes, n, NetworkAddress{loopback_ip, port});

#include "foundation/core/types.h"
#include "foundation/io/network_address.h"

namespace torven {

class MemoryNetwork;

class Socket {
public:
    static constexpr int tcp = 0;
    static constexpr int udp = 1;

    // Kind 0 makes a TCP socket with TCP_NODELAY, kind 1 a UDP socket, any
    // other kind is passed to the platform as the socket type. A failed
    // creation leaves the handle -1 and every later call fails.
    explicit Socket(int kind);

    // Closes the handle when there is one; the handle is not reset.
    void close();

    // The bound address (host order), {0, 0} when it cannot be read.
    NetworkAddress local_address() const;

    // The platform's result: 0 on success.
    int set_blocking(bool blocking);
    int set_broadcast(bool on);

    // True when the platform's bind returned 0 or more.
    bool bind(const NetworkAddress& address);

    // One sendto with flags 0: the byte count sent, or -1. With the loopback
    // guard on, a destination outside 127.0.0.0/8 is refused with -1.
    int send_to(const void* data, int length, const NetworkAddress& to);

    // One receive: the datagram's length, with the sender written to from; or
    // -1 when nothing waits, on any error, and when the datagram did not fit
    // capacity (it is then dropped whole, never truncated). from is left
    // unchanged on -1.
    int receive_from(void* buffer, int capacity, NetworkAddress* from);

    int handle() const { return handle_; }

    // Why the last bind or send_to that failed did: the platform's error
    // text, or what the loopback guard refused. Kept until the next failure.
    const char* error_text() const;

private:
    // error_ when the loopback guard refused a send.
    static constexpr int guard_refusal = -1;

    int handle_ = -1;
    int error_ = 0;  // errno of the last failed bind or send_to, or guard_refusal
    MemoryNetwork* network_ = nullptr;
};

static_assert(sizeof(Socket) == 16, "Socket layout, see docs/layout.md");

}  // namespace torven
