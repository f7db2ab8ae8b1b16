/*
 * Keeps kernel names, functions and module handles in parallel arrays that share one index.
 * find_or_add searches by name first and appends only unknown names, calling load_module when no
 * function is given. load_module builds the file path with module_path, opens the library and
 * looks up its export. A failed load still takes an entry, so later lookups of that name return
 * the same index without trying again.
 */
#include "foundation/threads/kernel_registry.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "foundation/core/log.h"

namespace torven {

KernelRegistry& kernel_registry() {
    // Built on the first call; C++ makes this initialization thread-safe, but not the later use of
    // the table.
    static KernelRegistry registry;
    return registry;
}

u32 KernelRegistry::find_or_add(const char* name, KernelUpdateFunction function) {
    for (u32 i = 0; i < count_; ++i) {
        if (std::strcmp(names_[i], name) == 0)
            return i;
    }
    // Checked after the search, so known names are still found in a full table.
    if (count_ == capacity) {
        log_message("KernelRegistry", "no room for kernel %s: %u kernels are registered", name, capacity);
        return invalid_index;
    }
    u32 index = count_;
    names_[index] = name;
    update_functions_[index] = function;
    modules_[index] = nullptr;
    if (!function) {
        update_functions_[index] = load_module(name, &modules_[index]);
        load_failed_[index] = update_functions_[index] == nullptr;
    }
    // Raised last, so the index counts as registered only once its entry is filled.
    ++count_;
    return index;
}

KernelUpdateFunction KernelRegistry::update_function(u32 index) const {
    return index < count_ ? update_functions_[index] : nullptr;
}

bool KernelRegistry::load_failed(u32 index) const { return index < count_ && load_failed_[index]; }

bool KernelRegistry::module_path(const char* name, char* out, u32 out_size) {
    if (!name || name[0] == 0 || std::strchr(name, '/'))
        return false;
    char executable[PATH_MAX];
    // readlink writes no terminator; one byte is held back for the zero added below.
    ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length <= 0)
        return false;
    executable[length] = 0;
    // Cuts the file name off: /opt/app/run becomes /opt/app, and kernel job_tarn gives
    // /opt/app/job_tarn_win32_release.dll.
    char* slash = std::strrchr(executable, '/');
    if (!slash)
        return false;
    *slash = 0;
    int written = std::snprintf(out, out_size, "%s/%s%s", executable, name, module_suffix);
    // snprintf returns the full length without the terminator, so a result equal to out_size
    // already means the path was cut.
    return written > 0 && static_cast<u32>(written) < out_size;
}

KernelUpdateFunction KernelRegistry::load_module(const char* name, void** module) {
    char path[PATH_MAX];
    if (!module_path(name, path, sizeof path)) {
        log_message("KernelRegistry", "no job module path for kernel %s", name);
        return nullptr;
    }
    // An absolute path: the loader looks nowhere else.
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        log_message("KernelRegistry", "cannot load job module %s: %s", path, dlerror());
        return nullptr;
    }
    *module = handle;
    // Clears any older error, so the reason logged below comes from dlsym.
    dlerror();
    void* symbol = dlsym(handle, "update_kernel");
    if (!symbol) {
        const char* reason = dlerror();
        log_message("KernelRegistry", "job module %s has no update_kernel: %s", path,
                    reason ? reason : "null symbol");
        return nullptr;
    }
    return reinterpret_cast<KernelUpdateFunction>(symbol);
}

}  // namespace torven
