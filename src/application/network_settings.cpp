#include "application/network_settings.h"

#include <cstdio>
#include <cstring>

#include "application/command_line.h"
#include "foundation/core/fatal_error.h"
#include "foundation/io/network_address.h"
#include "sockets/socket_settings.h"

namespace torven {

bool read_network_settings(const ConfigView& settings, const CommandLineOptions& options, NetworkSettings& out,
                           char (&error)[256]) {
    out = NetworkSettings{};
    const ConfigView network = settings.get("network");
    if (!network.is_nil() && network.type() != ConfigView::type_object) {
        std::snprintf(error, sizeof error,
                      "The setting network must be an object such as "
                      "{ broadcast_address = \"127.255.255.255\" loopback_guard = true }");
        return false;
    }

    const ConfigView broadcast = network.get("broadcast_address");
    const char* address = nullptr;
    const char* address_source = "-broadcast-address";
    if (options.broadcast_address_given) {
        address = options.broadcast_address.c_str();
    } else if (!broadcast.is_nil()) {
        address_source = "network.broadcast_address";
        if (broadcast.type() != ConfigView::type_string) {
            std::snprintf(error, sizeof error, "The setting %s must be a text such as \"127.255.255.255\"",
                          address_source);
            return false;
        }
        address = broadcast.to_string();
    }
    if (address) {
        if (!parse_ipv4(address, &out.broadcast_address)) {
            std::snprintf(error, sizeof error, "%s \"%.64s\" is not an IPv4 address such as 127.255.255.255",
                          address_source, address);
            return false;
        }
        out.has_broadcast_address = true;
    }

    const ConfigView guard = network.get("loopback_guard");
    if (options.loopback_guard_given) {
        const char* value = options.loopback_guard.c_str();
        const bool on = std::strcmp(value, "true") == 0;
        if (!on && std::strcmp(value, "false") != 0) {
            std::snprintf(error, sizeof error, "-loopback-guard \"%.64s\" is neither true nor false", value);
            return false;
        }
        out.loopback_guard = on;
        out.has_loopback_guard = true;
    } else if (!guard.is_nil()) {
        if (guard.type() != ConfigView::type_bool) {
            std::snprintf(error, sizeof error, "The setting network.loopback_guard must be true or false");
            return false;
        }
        out.loopback_guard = guard.to_bool();
        out.has_loopback_guard = true;
    }
    return true;
}

void apply_network_settings(const ConfigView& settings, const CommandLineOptions& options) {
    NetworkSettings values;
    char error[256];
    if (!read_network_settings(settings, options, values, error))
        fatal_error("%s", error);
    if (values.has_broadcast_address)
        set_broadcast_address(values.broadcast_address);
    if (values.has_loopback_guard)
        set_loopback_guard(values.loopback_guard);
}

}  // namespace torven
