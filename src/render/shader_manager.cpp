#include "render/shader_manager.h"

#include "render/d3d11/render_device.h"
#include "render/shader_context.h"
#include "render/shader_resources.h"

namespace torven {

ShaderManager::ShaderManager(RenderDevice* device, Allocator& allocator)
    : TraceAllocator("ShaderManager", allocator),
      device_(device),
      templates_(*this),
      contexts_(*this),
      selectors_(*this),
      shared_buffers_(*this) {}

ShaderManager::~ShaderManager() = default;

void ShaderManager::add_libraries(const ShaderLibrary&) {}
void ShaderManager::remove_libraries(const ShaderLibrary&) {}
void ShaderManager::add_selectors(const Array<ShaderSelectorRecord>&) {}
void ShaderManager::remove_selectors(const Array<ShaderSelectorRecord>&) {}
bool ShaderManager::find_template(u32, ShaderContext&) { return false; }
SharedConstantBuffer* ShaderManager::acquire_shared_buffer(u32, const ConstantBufferRecord&) { return nullptr; }
void ShaderManager::release_shared_buffer(u32) {}
void ShaderManager::apply_frame_variables(const ShaderFrameInfo&) {}
ShaderResources* ShaderManager::find_template_resources(u32) const { return nullptr; }
i32 ShaderManager::context_index(u32) const { return -1; }
const SharedConstantBuffer* ShaderManager::shared_buffer(u32) const { return nullptr; }
const Array<ShaderManager::SelectorPass>* ShaderManager::selector(u32) const { return nullptr; }

}  // namespace torven
