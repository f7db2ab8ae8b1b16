#pragma once
// The table that maps kernel names to their update functions, loading job
// modules for kernels registered without one.
//
// A kernel registered without a function is looked for in the job module
// named after it: the file <name>_win32_release.dll in the executable's own
// directory (never a search path), whose export "update_kernel" becomes the
// kernel's function. Modules stay loaded until the process ends. A module
// that cannot be loaded, or lacks the export, is logged with its path and the
// loader's reason; its kernel keeps a null function, load_failed reports it,
// and a kernel without a function is never submitted (JobSystem returns
// no_group for it), so its outputs are left as they were.
//
// No lock: kernels are registered on the main thread before any run of them;
// other threads only read entries that are complete.
//
//   u32 index = kernel_registry().find_or_add("job_tarn", nullptr);
//   kernel.set_update_function(kernel_registry().update_function(index));

#include "foundation/core/types.h"
#include "foundation/threads/kernel_descriptor.h"

namespace torven {

class KernelRegistry {
public:
    static constexpr u32 capacity = 20;
    static constexpr u32 invalid_index = 0xFFFFFFFFu;
    // Appended to a kernel's name to make its module's file name.
    static constexpr const char* module_suffix = "_win32_release.dll";

    // The index of the kernel named name (compared as text). A known name
    // returns its index and ignores function. A new name is appended with
    // function, or, when function is null, with the module's export. The name
    // is not copied: it must outlive the registry (pass literals). Returns
    // invalid_index, logged, when the table is full.
    u32 find_or_add(const char* name, KernelUpdateFunction function);

    // The kernel's update function; null when its module could not provide
    // one, or for an index that is not registered.
    KernelUpdateFunction update_function(u32 index) const;
    // True when the kernel's module could not be loaded or had no export.
    bool load_failed(u32 index) const;
    u32 count() const { return count_; }

    // Writes the full path of the module of kernel name into out (out_size
    // bytes): the executable's directory, '/', name and module_suffix. False
    // when the directory is unknown, the name is empty or holds a '/', or the
    // path does not fit.
    static bool module_path(const char* name, char* out, u32 out_size);

private:
    KernelUpdateFunction load_module(const char* name, void** module);

    u32 count_ = 0;
    const char* names_[capacity] = {};
    KernelUpdateFunction update_functions_[capacity] = {};
    void* modules_[capacity] = {};
    bool load_failed_[capacity] = {};
};

// The process-wide table.
KernelRegistry& kernel_registry();

}  // namespace torven
