#pragma once
// Materials and shading environments in a loose content folder loaded through
// the application's resource types, the texture channel list set as a render
// configuration would, and a render world applying what a proxy writes.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "application/resources/resource_test_support.h"
#include "content/dds_writer.h"
#include "content/material_writer.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/shared_buffer.h"
#include "foundation/io/stream_reader.h"
#include "render/material.h"
#include "render/render_settings.h"
#include "render/render_world.h"
#include "render/render_world_proxy.h"
#include "render/state_reflection_frame.h"
#include "support/temp_directory.h"

namespace torven::test {

inline u32 id32(const std::string& text) { return content::content_id32(text); }

// A reader over bytes in memory.
class BytesReader {
public:
    explicit BytesReader(const std::vector<std::uint8_t>& bytes)
        : buffer_(bytes.data(), static_cast<u32>(bytes.size())), reader_(SharedBuffer::view(buffer_)) {}
    StreamReader& operator*() { return reader_; }

private:
    MemoryInputBuffer buffer_;
    StreamReader reader_;
};

// One message of a stream, copied out.
struct SeenMessage {
    u32 kind;
    std::vector<u8> payload;
    u32 word(u32 index) const {
        u32 value = 0;
        std::memcpy(&value, payload.data() + 4 * index, 4);
        return value;
    }
    f32 real(u32 index) const {
        f32 value = 0;
        std::memcpy(&value, payload.data() + 4 * index, 4);
        return value;
    }
};

inline std::vector<SeenMessage> messages(CommandStream& stream) {
    std::vector<SeenMessage> out;
    for (u32 offset = stream.start(); offset < stream.end();) {
        CommandStream::Message message;
        offset = stream.read_message(offset, message);
        const u8* bytes = static_cast<const u8*>(message.payload);
        out.push_back({message.kind, std::vector<u8>(bytes, bytes + message.payload_size)});
    }
    return out;
}

// The channel list of a render configuration naming these channels.
class TextureChannels {
public:
    explicit TextureChannels(const std::vector<std::string>& names) {
        create_render_settings();
        for (const std::string& name : names)
            texture_channels().push_back(id32(name));
    }
    ~TextureChannels() { destroy_render_settings(); }
};

class MaterialFixture : public ::testing::Test {
protected:
    MaterialFixture() { proxy.exchange_frame(world.take_frame()); }
    ~MaterialFixture() override {
        world.return_frame(proxy.exchange_frame(nullptr));
        if (package)
            system->release(package);
    }

    // Writes the project as loose content and loads its package "all".
    void load(content::ContentProject& project) {
        std::vector<std::pair<std::string, std::string>> names;
        for (const content::ProjectResource& resource : project.resources)
            names.push_back({resource.type, resource.name});
        project.packages.push_back({"all", names});
        std::string why;
        ASSERT_TRUE(content::write_project(project, folder.path(), content::ContentMode::loose, {}, &why)) << why;
        system = std::make_unique<ResourceSystem>(folder.path(), content::ContentMode::loose);
        package = system->load_package("all");
    }
    template <class T>
    T* get(const char* type, const std::string& name) {
        return static_cast<T*>(system->manager->get(resource_type_id(type), id(name)));
    }
    // Applies the proxy's frame to the render world.
    void apply() {
        StateReflectionFrame* filled = proxy.exchange_frame(world.take_frame());
        world.update(*filled, nullptr);
        world.return_frame(filled);
    }
    StateReflectionFrame& frame() { return *proxy.frame(); }

    TempDirectory folder;
    std::unique_ptr<ResourceSystem> system;
    ResourcePackage* package = nullptr;
    RenderWorld world{default_allocator()};
    RenderWorldProxy proxy{default_allocator(), nullptr};
};

inline std::vector<std::uint8_t> small_texture(int fill) {
    return content::write_dds(content::make_dds_image(content::DdsFormat::bgra8, 4, 4, 1, false, fill));
}

}  // namespace torven::test
