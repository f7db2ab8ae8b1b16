/*
 * Runs a table of settings texts and command lines through read_network_settings and checks either
 * the values read or the message of the refusal. Each row's text is parsed into a ConfigTree,
 * built into a value blob and read through a ConfigReader, while its arguments become
 * CommandLineOptions. An option wins over the setting it matches, a has_ flag tells a given value
 * from an absent one, and a malformed value is refused with a message naming the setting or
 * option.
 */
#include "application/network_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/command_line.h"
#include "foundation/config/value_blob.h"
#include "foundation/config/value_text_reader.h"
#include "foundation/memory/memory.h"

namespace torven {
namespace {

// A row with ok set is checked against expected and its error text is ignored; a refused row is
// checked by its message alone, so its expected stays empty.
struct Case {
    const char* settings;
    std::vector<const char*> arguments;
    bool ok;
    NetworkSettings expected;
    const char* error;  // a part of the message when refused
};

TEST(NetworkSettings, SettingsAndOverridesAreReadOrRefused) {
    const Case cases[] = {
        {"", {}, true, {}, ""},
        {"network = { broadcast_address = \"127.255.255.255\" loopback_guard = true }", {}, true,
         {true, 0x7FFFFFFFu, true, true}, ""},
        {"network = { loopback_guard = false }", {}, true, {false, 0, true, false}, ""},
        {"network = { broadcast_address = \"10.0.0.255\" loopback_guard = false }",
         {"-broadcast-address", "127.0.0.255", "-loopback-guard", "true"}, true, {true, 0x7F0000FFu, true, true}, ""},
        {"", {"-loopback-guard", "false"}, true, {false, 0, true, false}, ""},
        {"network = { broadcast_address = \"300.0.0.1\" }", {}, false, {},
         "network.broadcast_address \"300.0.0.1\" is not an IPv4 address"},
        {"network = { broadcast_address = 7 }", {}, false, {}, "settings.ini: \"network.broadcast_address\" takes a text such as \"127.255.255.255\", not the number 7"},
        {"network = { loopback_guard = 1 }", {}, false, {},
         "settings.ini: \"network.loopback_guard\" takes true or false, not the number 1"},
        {"network = { loopback_guard = \"true\" }", {}, false, {},
         "settings.ini: \"network.loopback_guard\" takes true or false, not the text \"true\""},
        {"network = { broadcast_address = \"127.0.0.255\" }", {"-broadcast-address", "127.0.0.1:80"}, false, {},
         "-broadcast-address \"127.0.0.1:80\" is not an IPv4 address"},
        {"", {"-loopback-guard", "on"}, false, {}, "-loopback-guard \"on\" is neither true nor false"},
        // A network setting that is not an object, and options given empty
        // (an unset shell variable), are malformed values like the others.
        {"network = 5", {}, false, {}, "settings.ini: \"network\" takes an object such as { broadcast_address"},
        {"network = \"x\"", {}, false, {}, "settings.ini: \"network\" takes an object"},
        {"network = [1 2]", {"-loopback-guard", "true"}, false, {}, "settings.ini: \"network\" takes an object"},
        {"network = { broadcast_address = \"127.255.255.255\" }", {"-broadcast-address", ""}, false, {},
         "-broadcast-address \"\" is not an IPv4 address"},
        {"network = { loopback_guard = true }", {"-loopback-guard", ""}, false, {},
         "-loopback-guard \"\" is neither true nor false"},
        {"", {"-@3", "", "-broadcast-address", "@3"}, false, {}, "-broadcast-address \"\" is not an IPv4 address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.settings) + " with " + std::to_string(c.arguments.size()) + " arguments");
        ConfigTree tree(default_allocator());
        ValueTextReader::parse(c.settings, c.settings + std::strlen(c.settings), tree);
        u32 size = 0;
        void* blob = ValueBlob::build(tree, size, default_allocator());
        Array<String> arguments(default_allocator());
        // Takes the place of the program name in argv, ahead of the options.
        arguments.push_back(String("vantor", default_allocator()));
        for (const char* a : c.arguments)
            arguments.push_back(String(a, default_allocator()));
        const CommandLineOptions options(arguments, default_allocator());
        NetworkSettings read;
        // Zeroed so that printing or searching it finds an empty text when a call leaves no
        // message.
        char error[256] = {};
        // The last argument is the name that messages about a wrongly typed setting start with.
        ConfigReader settings(ValueBlob::root(blob), nullptr, "settings.ini");
        EXPECT_EQ(read_network_settings(settings, options, read, error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(read.has_broadcast_address, c.expected.has_broadcast_address);
            EXPECT_EQ(read.broadcast_address, c.expected.broadcast_address);
            EXPECT_EQ(read.has_loopback_guard, c.expected.has_loopback_guard);
            EXPECT_EQ(read.loopback_guard, c.expected.loopback_guard);
        } else {
            EXPECT_NE(std::string(error).find(c.error), std::string::npos) << error;
        }
        // The reader looks into this block, so it is released only after the row's last check.
        default_allocator().deallocate(blob);
    }
}

}  // namespace
}  // namespace torven
