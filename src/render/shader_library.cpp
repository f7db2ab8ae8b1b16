#include "render/shader_library.h"

#include "foundation/containers/murmur_hash.h"
#include "foundation/io/stream_reader.h"
#include "render/layer_config.h"

namespace torven {

u32 shader_variable_element_size(u32 type) {
    static constexpr u32 sizes[shader_variable_type_count] = {4, 8, 12, 64, 4, 8, 12, 64};
    return type < shader_variable_type_count ? sizes[type] : 0;
}

u64 shader_variable_size(const ShaderVariableRecord& variable) {
    return static_cast<u64>(shader_variable_element_size(variable.type)) * (variable.count ? variable.count : 1);
}

DeviceData::~DeviceData() = default;
DeviceDataWIN32::~DeviceDataWIN32() { entries.free(); }

ShaderLibrary::ShaderLibrary(Allocator& owner)
    : templates(owner),
      selectors(owner),
      device_data(owner),
      allocator(&owner),
      constant_buffers(owner),
      pass_keys(owner),
      choices(owner),
      alternatives(owner) {}

ShaderLibrary::~ShaderLibrary() {
    allocator->deallocate(bytes);
    allocator->deallocate(conditions);
}

ShaderLibrary* read_shader_library(StreamReader&, Allocator&) { return nullptr; }

void destroy_shader_library(ShaderLibrary* library, Allocator& allocator) { allocator.delete_object(library); }

void bind_shader_passes(ShaderLibrary& library, const LayerConfig& config) {
    for (ShaderTemplateRecord& record : library.templates)
        bind_shader_passes(record, config);
}

void bind_shader_passes(ShaderTemplateRecord&, const LayerConfig&) {}

void* load_shader_library_callback(void*, const Id64*, StreamReader& data, Allocator& allocator, u32) {
    return read_shader_library(data, allocator);
}

void destroy_shader_library_callback(void*, void* resource, Allocator& allocator, u32) {
    destroy_shader_library(static_cast<ShaderLibrary*>(resource), allocator);
}

void* load_shader_library_group_callback(void*, const Id64*, StreamReader&, Allocator&, u32) { return nullptr; }

void destroy_shader_library_group_callback(void*, void* resource, Allocator& allocator, u32) {
    allocator.delete_object(static_cast<ShaderLibraryGroup*>(resource));
}

}  // namespace torven
