#pragma once
// The socket layer's two settings, read at start-up before any socket exists:
//
//   network = { broadcast_address = "127.255.255.255"  loopback_guard = true }
//
// - network.broadcast_address: where the LAN lobby browser broadcasts its
//   query, a dotted IPv4 address (255.255.255.255 when not set);
// - network.loopback_guard: true refuses every send outside 127.0.0.0/8
//   (false when not set).
// The command-line options "-broadcast-address a.b.c.d" and "-loopback-guard
// true|false" override them. A value of any other form is refused, a network
// setting that is not an object and an empty option value among them. Main
// thread, during start-up.

#include "foundation/config/config_reader.h"

namespace torven {

struct CommandLineOptions;

struct NetworkSettings {
    bool has_broadcast_address = false;
    u32 broadcast_address = 0;
    bool has_loopback_guard = false;
    bool loopback_guard = false;
};

// The values that settings (the settings' root, whose reader learns the
// keys) and options give; false, with the reason in error, when one has the
// wrong form.
bool read_network_settings(ConfigReader& settings, const CommandLineOptions& options, NetworkSettings& out,
                           char (&error)[256]);

// Hands the values given to the socket layer.
void apply_network_settings(const NetworkSettings& values);

}  // namespace torven
