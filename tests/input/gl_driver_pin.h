#pragma once
// For the X window probes, which run under the leak check.

#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace torven::test {

// SDL's video start-up loads Mesa's driver for its GL visuals and unloads it
// at shutdown. Some Mesa builds keep a block for the process in the driver's
// globals; once the driver is unmapped, the leak check can neither reach that
// block nor name the module it came from. Pinning the loaded drivers keeps the
// block reachable, as it is in every process that keeps its context.
inline void keep_gl_drivers_loaded() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "_dri.so"))
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

}  // namespace torven::test
