/*
 * Checks the conversion between IPv4 text with an optional port and packed numbers, in which the
 * first part is the highest byte. Two readers of different strictness are pinned down:
 * NetworkAddress::parse takes hex parts and turns unreadable text into zeros, while parse_ipv4
 * reports failure. Printing is checked up to the longest text the buffer must hold.
 */
#include "foundation/io/network_address.h"

#include <gtest/gtest.h>

#include <cstring>

namespace torven {
namespace {

TEST(NetworkAddress, ParsesTheTextForm) {
    struct Case {
        const char* text;
        u32 ip;
        u32 port;
    } cases[] = {
        {"192.168.1.20:4000", 0xC0A80114u, 4000},
        {"10.0.0.1", 0x0A000001u, 0},
        {"", 0, 0},
        {nullptr, 0, 0},
        {"0x7f.0.0.01:0x10", 0x7F000001u, 16},
        {"1.2.256.0:1", 0x01030000u, 1},  // a part above 255 spills upwards
        {"127.0.0.1:banana", 0x7F000001u, 0},
        {"garbage", 0, 0},
    };
    for (const Case& c : cases) {
        NetworkAddress a = NetworkAddress::parse(c.text);
        EXPECT_EQ(a.ip, c.ip) << (c.text ? c.text : "null");
        EXPECT_EQ(a.port, c.port) << (c.text ? c.text : "null");
    }
}

TEST(NetworkAddress, PrintsTheTextForm) {
    char text[network_address_text_size];
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_STREQ((NetworkAddress{0x7F000001u, 5000}.to_string(text)), "127.0.0.1:5000");
    // The port is printed as signed, so 0x80000000 gives the longest form: 15 + 1 + 11 characters
    // plus the terminator make 28.
    EXPECT_STREQ((NetworkAddress{0xFFFFFFFFu, 0x80000000u}.to_string(text)), "255.255.255.255:-2147483648");
    EXPECT_EQ(std::strlen(text) + 1, network_address_text_size);
}

TEST(NetworkAddress, PlainIpv4TextIsReadStrictly) {
    struct Case {
        const char* text;
        bool ok;
        u32 ip;
    } cases[] = {
        {"127.255.255.255", true, 0x7FFFFFFFu},
        {"255.255.255.255", true, 0xFFFFFFFFu},
        {"0.0.0.0", true, 0},
        {"010.1.1.1", true, 0x0A010101u},  // decimal, never octal
        {"256.1.1.1", false, 0},
        {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},
        {"1.2.3.4:80", false, 0},
        {" 1.2.3.4", false, 0},
        {"1.2.3.4 ", false, 0},
        {"1..3.4", false, 0},
        {"0x7f.0.0.1", false, 0},
        {"-1.0.0.1", false, 0},
        {"0001.0.0.1", false, 0},
        {"", false, 0},
        {nullptr, false, 0},
    };
    for (const Case& c : cases) {
        // A preset value shows that a refused text leaves the output untouched.
        u32 ip = 0x12345678u;
        EXPECT_EQ(parse_ipv4(c.text, &ip), c.ok) << (c.text ? c.text : "null");
        EXPECT_EQ(ip, c.ok ? c.ip : 0x12345678u) << (c.text ? c.text : "null");
    }
}

}  // namespace
}  // namespace torven
