#pragma once
// An IPv4 endpoint: address and port in host byte order.
//
// The first dotted component is the most significant byte of ip (127.0.0.1 is
// 0x7F000001); only the low 16 bits of port reach the platform. Records and
// datagrams keep the two words in this order. The socket layer
// (platform/sockets) and the networking subsystem both name endpoints with
// it. A plain value: any thread.
//
//   NetworkAddress a = NetworkAddress::parse("127.0.0.1:5000");
//   char text[network_address_text_size]; a.to_string(text);

#include "foundation/core/types.h"

namespace torven {

// Room that to_string needs: "255.255.255.255:-2147483648" and a terminator.
constexpr u32 network_address_text_size = 28;

struct NetworkAddress {
    u32 ip = 0;
    u32 port = 0;

    // Reads "%i.%i.%i.%i:%i" (decimal, 0x hexadecimal or 0 octal parts, as C's
    // scanf does); parts the text does not supply stay 0, and no part is
    // range-checked: a part above 255 spills into the bytes above it. Null
    // text gives {0, 0}.
    static NetworkAddress parse(const char* text);

    // Writes "a.b.c.d:port" (port as signed decimal) into buffer, which holds
    // at least network_address_text_size bytes; returns buffer.
    char* to_string(char* buffer) const;

    bool operator==(const NetworkAddress& other) const { return ip == other.ip && port == other.port; }
    bool operator!=(const NetworkAddress& other) const { return !(*this == other); }
};

static_assert(sizeof(NetworkAddress) == 8, "NetworkAddress is two words on the wire");

// 127.0.0.1, the address a lobby owner lists itself under.
constexpr u32 loopback_ip = 0x7F000001u;

// True for 127.0.0.0/8.
constexpr bool is_loopback_ip(u32 ip) { return (ip >> 24) == 127u; }

// Reads a plain dotted IPv4 address "a.b.c.d": four decimal parts of 0 to
// 255 (at most three digits each), nothing before, between or after them.
// False, with ip unchanged, for any other text (null included).
bool parse_ipv4(const char* text, u32* ip);

}  // namespace torven
