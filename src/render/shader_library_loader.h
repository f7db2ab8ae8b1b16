#pragma once
// Registers the shader library groups that the render configuration names:
// each library of a group gets its templates' device data, its passes bound
// to the current layer configurations, and its templates and selectors
// entered into the shader manager; unloading takes them out again.
//
// Main thread, while the render thread idles (the render configuration is
// loaded, reloaded or unloaded). The groups and libraries are resources of
// the render configuration's package, loaded beforehand.
//
//   ShaderLibraryLoader loader(allocator, &resources, &shaders);
//   loader.load_group("core", layer_configs);
//   loader.rebind_passes(layer_configs);   // after the configurations changed
//   loader.unload_group("core");

#include "foundation/containers/string.h"
#include "foundation/core/array.h"
#include "foundation/memory/trace_allocator.h"
#include "render/shader_library.h"

namespace torven {

class LayerConfigTable;
class ResourceManager;
class ShaderManager;

class ShaderLibraryLoader : public TraceAllocator {
public:
    struct LoadedGroup {
        String name;
        const ShaderLibraryGroup* group;
    };

    ShaderLibraryLoader(Allocator& allocator, ResourceManager* resources, ShaderManager* shaders);
    ~ShaderLibraryLoader() override;
    ShaderLibraryLoader(const ShaderLibraryLoader&) = delete;
    ShaderLibraryLoader& operator=(const ShaderLibraryLoader&) = delete;

    // False (nothing registered) when the group is not loaded; false too
    // when a library of the group is not loaded, which is skipped while the
    // others are registered. Each missing piece is logged by name.
    bool load_group(const char* name, const LayerConfigTable& layer_configs);
    void unload_group(const char* name);
    // Binds the passes of every library of every loaded group to the layer
    // configurations again (their slots and layer keys may have changed).
    void rebind_passes(const LayerConfigTable& layer_configs);

    const Array<LoadedGroup>& groups() const { return groups_; }
    // The loaded "shader_library" resource of that id; null when it is not
    // loaded.
    ShaderLibrary* library(u64 id) const;

private:
    ResourceManager* resources_;
    ShaderManager* shaders_;
    Array<LoadedGroup> groups_;  // sorted by name text
};

}  // namespace torven
