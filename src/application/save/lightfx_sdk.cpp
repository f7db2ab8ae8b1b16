/*
 * Opens the lighting library at run time and fills a table of function pointers from it. load
 * either binds the whole table or leaves nothing open, and unload returns the object to its empty
 * state. lightfx_library_path builds the absolute path that load requires from the location of the
 * running executable.
 */
#include "application/save/lightfx_sdk.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "foundation/core/log.h"
#include "foundation/io/path.h"

namespace torven {

// The order is fixed by the indices 0 to 11 that load passes to bind. The cast there hides a
// mismatch, so a swapped name would compile and call the wrong function.
const char* const lightfx_entry_point_names[lightfx_entry_point_count] = {
    "LFX_Initialize",    "LFX_Release",       "LFX_Reset",
    "LFX_Update",        "LFX_GetNumDevices", "LFX_GetDeviceDescription",
    "LFX_GetNumLights",  "LFX_SetLightColor", "LFX_GetLightColor",
    "LFX_GetLightDescription", "LFX_GetLightLocation", "LFX_Light",
};

namespace {

// Looks up one entry point into its field; false when it is missing.
template <class Function>
bool bind(void* library, u32 index, Function& field) {
    void* symbol = dlsym(library, lightfx_entry_point_names[index]);
    field = reinterpret_cast<Function>(symbol);
    return symbol != nullptr;
}

}  // namespace

bool LightFXLibrary::load(const char* path) {
    // Closes a library from an earlier load, whose handle would otherwise be overwritten and lost.
    unload();
    if (!path || path[0] != '/')
        return false;
    // RTLD_NOW makes unresolved functions fail here instead of at a later call; RTLD_LOCAL keeps
    // the library's symbols from serving libraries loaded afterwards.
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle_)
        return false;
    LightFXFunctions& f = functions_;
    const bool complete = bind(handle_, 0, f.initialize) && bind(handle_, 1, f.release) &&
                          bind(handle_, 2, f.reset) && bind(handle_, 3, f.update) &&
                          bind(handle_, 4, f.get_num_devices) && bind(handle_, 5, f.get_device_description) &&
                          bind(handle_, 6, f.get_num_lights) && bind(handle_, 7, f.set_light_color) &&
                          bind(handle_, 8, f.get_light_color) && bind(handle_, 9, f.get_light_description) &&
                          bind(handle_, 10, f.get_light_location) && bind(handle_, 11, f.light);
    if (!complete) {
        log_message("LightFX", "%s lacks an entry point", path);
        // The chain of binds stops at the first missing name, so the table may be half filled;
        // unload clears it.
        unload();
        return false;
    }
    return true;
}

void LightFXLibrary::unload() {
    if (handle_)
        dlclose(handle_);
    // With a null handle a repeated unload, such as the destructor's, closes nothing.
    handle_ = nullptr;
    functions_ = LightFXFunctions{};
}

bool lightfx_library_path(String& out) {
    char executable[PATH_MAX];
    // readlink adds no terminating zero, so one byte is kept back for it.
    const ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length <= 0)
        return false;
    executable[length] = 0;
    char* slash = std::strrchr(executable, '/');
    if (!slash || out.is_view())
        return false;
    *slash = 0;
    join_path(String(executable), "lightfx.dll", out);
    return true;
}

}  // namespace torven
