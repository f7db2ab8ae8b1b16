#include "render/shader_library_loader.h"

#include "render/render_config.h"
#include "render/shader_manager.h"

namespace torven {

ShaderLibraryLoader::ShaderLibraryLoader(Allocator& allocator, ResourceManager* resources, ShaderManager* shaders)
    : TraceAllocator("ShaderLibraryLoader", allocator), resources_(resources), shaders_(shaders), groups_(*this) {}

ShaderLibraryLoader::~ShaderLibraryLoader() { groups_.free(); }

bool ShaderLibraryLoader::load_group(const char*, const LayerConfigTable&) { return false; }
void ShaderLibraryLoader::unload_group(const char*) {}
void ShaderLibraryLoader::rebind_passes(const LayerConfigTable&) {}
ShaderLibrary* ShaderLibraryLoader::library(u64) const { return nullptr; }

}  // namespace torven
