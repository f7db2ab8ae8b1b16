/*
 * Registers the libraries of a named group with the shader manager, withdraws them again, and
 * rebinds their pass keys when layer configurations change. Groups and libraries are looked up by
 * id in the resource manager; the list kept here holds only names and borrowed group pointers. A
 * library gets its keys before the shader manager sees it. Group resources must therefore stay
 * loaded until unload_group has run for them.
 */
#include "render/shader_library_loader.h"

#include <algorithm>
#include <cstring>

#include "application/resources/register_resource_types.h"
#include "application/resources/resource_manager.h"
#include "foundation/core/log.h"
#include "foundation/io/resource_names.h"
#include "render/render_config.h"
#include "render/shader_manager.h"

namespace torven {

namespace {

void bind_to_configurations(ShaderLibrary& library, const LayerConfigTable& layer_configs) {
    // Clears slots that the new table no longer uses, and gives passes without a layer the sort
    // mode 0 that binding does not write.
    reset_shader_passes(library);
    for (u32 i = 0; i < layer_configs.size(); ++i) {
        const LayerConfig& config = layer_configs.at(i);
        // Binding would ignore such a slot silently; testing it here puts the configuration's name
        // in the log.
        if (config.index >= layer_slot_count) {
            log_message("ShaderLibraryLoader", "Layer configuration %08x has no layer slot: its passes draw nothing",
                        config.name);
            continue;
        }
        bind_shader_passes(library, config);
    }
}

}  // namespace

// The loader is itself the allocator of its group list. The base is built before the members, so
// groups_ can already use it.
ShaderLibraryLoader::ShaderLibraryLoader(Allocator& allocator, ResourceManager* resources, ShaderManager* shaders)
    : TraceAllocator("ShaderLibraryLoader", allocator), resources_(resources), shaders_(shaders), groups_(*this) {}

// Frees the list while the allocator base is still alive.
ShaderLibraryLoader::~ShaderLibraryLoader() { groups_.free(); }

// Null without a resource manager or when the library is not loaded; callers have to expect both.
ShaderLibrary* ShaderLibraryLoader::library(u64 id) const {
    if (!resources_)
        return nullptr;
    return static_cast<ShaderLibrary*>(resources_->get(resource_type_id("shader_library"), Id64(id)));
}

// True only if every library of the group was found. A missing one is logged and passed over, and
// the group is still recorded, so unloading or rebinding it later covers the libraries that are
// there.
bool ShaderLibraryLoader::load_group(const char* name, const LayerConfigTable& layer_configs) {
    const auto* group = resources_ ? static_cast<const ShaderLibraryGroup*>(resources_->get(
                                         resource_type_id("shader_library_group"), Id64(String(name))))
                                   : nullptr;
    // A missing library's line names it; the templates that are then
    // missing are not listed one by one.
    if (!group) {
        log_message("ShaderLibraryLoader", "shader_library_group \"%s\" is not loaded", name);
        shaders_->set_libraries_missing(true);
        return false;
    }
    bool whole = true;
    for (u64 id : group->libraries) {
        ShaderLibrary* loaded = library(id);
        if (!loaded) {
            char library_name[resource_description_size];
            log_message("ShaderLibraryLoader", "%s of shader_library_group \"%s\" is not loaded",
                        describe_resource(resources_ ? resources_->names() : nullptr,
                                          resource_type_id("shader_library"), Id64(id), library_name),
                        name);
            shaders_->set_libraries_missing(true);
            whole = false;
            continue;
        }
        attach_device_data(*loaded);
        bind_to_configurations(*loaded, layer_configs);
        char library_name[resource_description_size];
        shaders_->add_libraries(*loaded, describe_resource(resources_ ? resources_->names() : nullptr,
                                                           resource_type_id("shader_library"), Id64(id),
                                                           library_name));
        shaders_->add_selectors(loaded->selectors);
    }
    // Loading a group again replaces its pointer instead of adding a second entry, which keeps
    // names unique.
    for (LoadedGroup& entry : groups_)
        if (std::strcmp(entry.name.c_str(), name) == 0) {
            entry.group = group;
            return whole;
        }
    groups_.push_back(LoadedGroup{String(name, *this), group});
    // Sorted by name, so rebinding visits the groups in an order that does not depend on when they
    // were loaded.
    std::sort(groups_.begin(), groups_.end(), [](const LoadedGroup& a, const LoadedGroup& b) {
        return std::strcmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    return whole;
}

// Does nothing for an unknown name. The libraries must still be loaded at this point, since one
// that can no longer be found is skipped and its templates and selectors are not withdrawn.
void ShaderLibraryLoader::unload_group(const char* name) {
    for (u32 i = 0; i < groups_.size(); ++i) {
        if (std::strcmp(groups_[i].name.c_str(), name) != 0)
            continue;
        for (u64 id : groups_[i].group->libraries) {
            ShaderLibrary* loaded = library(id);
            if (!loaded)
                continue;
            shaders_->remove_libraries(*loaded);
            shaders_->remove_selectors(loaded->selectors);
        }
        // Moves later entries down by one rather than swapping in the last, to keep the list
        // sorted.
        for (u32 j = i + 1; j < groups_.size(); ++j)
            groups_[j - 1] = groups_[j];
        groups_.pop_back();
        return;
    }
}

// Rewrites the keys in place, so pointers to them stay good and nothing is registered anew.
void ShaderLibraryLoader::rebind_passes(const LayerConfigTable& layer_configs) {
    for (const LoadedGroup& entry : groups_)
        for (u64 id : entry.group->libraries)
            if (ShaderLibrary* loaded = library(id))
                bind_to_configurations(*loaded, layer_configs);
}

}  // namespace torven
