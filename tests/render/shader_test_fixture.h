#pragma once
// Shader libraries for tests: loading written bytes through the "shader_library"
// load callback, small described templates, and a shader manager over the
// recording device with the render settings stores in place.
//
//   ShaderFixture f;
//   ShaderLibrary* library = f.load(write_shader_library(source));
//   f.shaders.add_libraries(*library);

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "content/content_ids.h"
#include "content/settings_text_parser.h"
#include "content/shader_library_writer.h"
#include "content/value_blob_writer.h"
#include "foundation/config/config_tree.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/shared_buffer.h"
#include "foundation/io/stream_reader.h"
#include "foundation/memory/memory.h"
#include "render/render_settings.h"
#include "render/shader_context.h"
#include "render/shader_library.h"
#include "render/shader_manager.h"
#include "render/shader_resources.h"
#include "support/recording_render_device.h"

namespace torven::test {

inline u32 id(const char* text) { return content::content_id32(text); }

// Loads bytes as the resource loader would; null when refused.
inline ShaderLibrary* load_library_bytes(const std::vector<std::uint8_t>& bytes) {
    MemoryInputBuffer input(bytes.data(), static_cast<u32>(bytes.size()));
    StreamReader reader(SharedBuffer::view(input));
    return static_cast<ShaderLibrary*>(
        load_shader_library_callback(nullptr, nullptr, reader, default_allocator(), 0));
}

// A value blob from settings text.
inline std::vector<std::uint8_t> condition_blob(const std::string& text) {
    content::Value root;
    std::vector<std::uint8_t> blob;
    std::string why;
    EXPECT_TRUE(content::parse_settings_text(text, root, &why)) << why;
    EXPECT_TRUE(content::write_value_blob(root, blob, &why)) << why;
    return blob;
}

inline content::ConstantBufferDesc buffer(const char* name, bool shared,
                                          std::vector<content::ShaderVariableDesc> variables) {
    return content::ConstantBufferDesc{name, shared, std::move(variables)};
}

inline content::ShaderVariableDesc variable(const char* name, content::ShaderValueType type, u32 count = 0) {
    return content::ShaderVariableDesc{name, type, count};
}

// A template without GLSL: its passes have no stages.
inline content::TemplateDesc shader_template(const char* name, std::vector<content::ConstantBufferDesc> buffers,
                                             std::vector<content::ResourceDesc> resources = {},
                                             std::vector<std::string> layers = {""}) {
    content::TemplateDesc t;
    t.name = name;
    t.buffers = std::move(buffers);
    t.resources = std::move(resources);
    for (const std::string& layer : layers) {
        content::PassDesc pass;
        pass.layer = layer;
        t.passes.push_back(pass);
    }
    return t;
}

inline std::vector<std::uint8_t> library_bytes(const content::ShaderLibraryDesc& desc) {
    std::vector<std::uint8_t> bytes;
    std::string why;
    EXPECT_TRUE(content::write_shader_library(desc, bytes, &why)) << why;
    return bytes;
}

class ShaderFixture {
public:
    ShaderFixture() : shaders(&device, default_allocator()) {}

    // Kept until the fixture ends (blocks may point into replaced records).
    ShaderLibrary* load(const std::vector<std::uint8_t>& bytes) {
        ShaderLibrary* library = load_library_bytes(bytes);
        EXPECT_NE(library, nullptr);
        if (library)
            libraries.push_back(library);
        return library;
    }
    ShaderLibrary* add(const content::ShaderLibraryDesc& desc) {
        ShaderLibrary* library = load(library_bytes(desc));
        if (library) {
            shaders.add_libraries(*library);
            shaders.add_selectors(library->selectors);
        }
        return library;
    }
    u32 commands(u32 kind) const {
        u32 n = 0;
        for (const ResourceCommandRecord& r : device.resource_commands)
            n += r.kind == kind;
        return n;
    }

    struct Stores {
        Stores() { create_render_settings(); }
        ~Stores() { destroy_render_settings(); }
    } stores;
    RecordingRenderDevice device;
    // Outlives the manager, whose templates point into the libraries.
    struct Libraries : std::vector<ShaderLibrary*> {
        ~Libraries() {
            for (ShaderLibrary* library : *this)
                destroy_shader_library(library, default_allocator());
        }
    } libraries;
    ShaderManager shaders;
};

}  // namespace torven::test
