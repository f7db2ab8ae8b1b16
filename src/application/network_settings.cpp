/*
 * Merges the settings' network section with the two command-line overrides into one
 * NetworkSettings, then passes that to the socket layer in a separate step. Each value travels
 * with a has_ flag, so one given nowhere leaves the socket layer's setting untouched. Apply the
 * result only after a successful read, since a failed one can leave it half filled.
 */
#include "application/network_settings.h"

#include <cstdio>
#include <cstring>

#include "application/command_line.h"
#include "foundation/io/network_address.h"
#include "sockets/socket_settings.h"

namespace torven {

bool read_network_settings(ConfigReader& settings, const CommandLineOptions& options, NetworkSettings& out,
                           char (&error)[256]) {
    out = NetworkSettings{};
    const ConfigValue section = settings.value("network");
    // A missing section is accepted, but one of the wrong kind fails even when both options are
    // given.
    if (!section.is_nil() && section.type() != ConfigValue::object) {
        settings.wrong_kind_text(error, "network",
                                 "an object such as { broadcast_address = \"127.255.255.255\" loopback_guard = true }",
                                 section);
        return false;
    }
    ConfigReader network = settings.section("network");
    // Both keys are looked up before the unknown-key report, even if an option overrides them,
    // because the reader learns the known keys from these lookups.
    const ConfigValue broadcast = network.value("broadcast_address");
    const ConfigValue guard = network.value("loopback_guard");
    network.report_unknown_keys();

    const char* address = nullptr;
    const char* address_source = "-broadcast-address";
    if (options.broadcast_address_given) {
        address = options.broadcast_address.c_str();
    } else if (!broadcast.is_nil()) {
        address_source = "network.broadcast_address";
        if (broadcast.type() != ConfigValue::text) {
            network.wrong_kind_text(error, "broadcast_address", "a text such as \"127.255.255.255\"", broadcast);
            return false;
        }
        address = broadcast.to_text();
    }
    // Null means given nowhere; an empty option value is not null, so it still reaches the parser.
    if (address) {
        if (!parse_ipv4(address, &out.broadcast_address)) {
            std::snprintf(error, sizeof error, "%s \"%.64s\" is not an IPv4 address such as 127.255.255.255",
                          address_source, address);
            return false;
        }
        out.has_broadcast_address = true;
    }

    if (options.loopback_guard_given) {
        const char* value = options.loopback_guard.c_str();
        // The match is exact, so "True", "1" and an empty value are refused.
        const bool on = std::strcmp(value, "true") == 0;
        if (!on && std::strcmp(value, "false") != 0) {
            std::snprintf(error, sizeof error, "-loopback-guard \"%.64s\" is neither true nor false", value);
            return false;
        }
        out.loopback_guard = on;
        out.has_loopback_guard = true;
    } else if (!guard.is_nil()) {
        if (guard.type() != ConfigValue::flag) {
            network.wrong_kind_text(error, "loopback_guard", value_kind_name(ValueKind::flag), guard);
            return false;
        }
        out.loopback_guard = guard.to_flag();
        out.has_loopback_guard = true;
    }
    return true;
}

void apply_network_settings(const NetworkSettings& values) {
    if (values.has_broadcast_address)
        set_broadcast_address(values.broadcast_address);
    if (values.has_loopback_guard)
        set_loopback_guard(values.loopback_guard);
}

}  // namespace torven
