#include "foundation/io/network_address.h"

#include <cstdio>

namespace torven {

NetworkAddress NetworkAddress::parse(const char* text) {
    int a = 0, b = 0, c = 0, d = 0, port = 0;
    if (text)
        std::sscanf(text, "%i.%i.%i.%i:%i", &a, &b, &c, &d, &port);
    // Unsigned arithmetic: an oversized or negative part spills into the bytes
    // above it rather than overflowing a signed value.
    u32 ip = ((static_cast<u32>(a) << 8 | static_cast<u32>(b)) << 8 | static_cast<u32>(c)) << 8 | static_cast<u32>(d);
    return NetworkAddress{ip, static_cast<u32>(port)};
}

bool parse_ipv4(const char* text, u32* ip) {
    if (!text)
        return false;
    u32 value = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *text++ != '.')
            return false;
        u32 number = 0;
        int digits = 0;
        // A fourth digit fails the check for the '.' or the end that follows.
        for (; *text >= '0' && *text <= '9' && digits < 3; ++text, ++digits)
            number = number * 10 + static_cast<u32>(*text - '0');
        if (digits == 0 || number > 255)
            return false;
        value = value << 8 | number;
    }
    if (*text != 0)
        return false;
    *ip = value;
    return true;
}

char* NetworkAddress::to_string(char* buffer) const {
    std::snprintf(buffer, network_address_text_size, "%i.%i.%i.%i:%i", static_cast<int>(ip >> 24),
                  static_cast<int>(ip >> 16 & 0xFF), static_cast<int>(ip >> 8 & 0xFF), static_cast<int>(ip & 0xFF),
                  static_cast<int>(port));
    return buffer;
}

}  // namespace torven
