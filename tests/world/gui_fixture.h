#pragma once
// A gui world over a proxy with one frame and a resource manager holding
// "font" blocks stored as the loader hands them back, plus a reader of the
// primitive messages the guis wrote into block 0.
//
//   GuiFixture f; f.add_font("fonts/small", fixture_font());
//   Gui* gui = f.guis.create_gui(&description, nullptr, 0);
//   auto sent = f.primitives();   // then f.frame.reset()

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "application/resources/register_resource_types.h"
#include "application/resources/resource_load_request.h"
#include "application/resources/resource_loader.h"
#include "application/resources/resource_manager.h"
#include "content/font_writer.h"
#include "foundation/containers/string.h"
#include "foundation/memory/memory.h"
#include "foundation/threads/thread_registry.h"
#include "render/gui_description.h"
#include "render/render_world_proxy.h"
#include "render/state_reflection_frame.h"
#include "world/gui.h"

namespace torven::test {

// Glyphs A (65) and B (66) and C (67); size 10; a 100 x 50 texture.
inline content::FontSource fixture_font() {
    content::FontSource font;
    font.nominal_size = 10;
    font.base_height = 8;
    font.texture_width = 100;
    font.texture_height = 50;
    font.glyphs.push_back({65, 0, 0, 6, 9, 1, 2, 7});
    font.glyphs.push_back({66, 10, 20, 5, 8, 2, 1, 6});
    font.glyphs.push_back({67, 20, 0, 4, 4, 0, 0, 5});
    return font;
}

struct SentPrimitive {
    u32 handle, id, layer, count, material;
    std::vector<GuiVertex> vertices;
};

struct GuiFixture {
    GuiFixture() {
        register_resource_types(manager, nullptr);
        proxy.exchange_frame(&frame);
    }
    ~GuiFixture() {
        reset_frame();
        for (RenderObject* object : made)
            objects.delete_object(object);
        for (const Id64& name : fonts)
            manager.unload(Id64(String("font")), name, manager);
    }

    // Keeps the render objects the frame made (freed with the fixture), then
    // resets the frame.
    void reset_frame() {
        CommandStream::Message m;
        for (u32 at = frame.first_stream.start(); at < frame.first_stream.end();) {
            at = frame.first_stream.read_message(at, m);
            RenderObject* object;
            std::memcpy(&object, static_cast<u8*>(m.payload) + 12, sizeof object);
            made.push_back(object);
        }
        frame.reset();
    }
    // The render object made for owner (null when none).
    template <class T>
    T* made_object(const RenderObjectOwner& owner) {
        CommandStream::Message m;
        for (u32 at = frame.first_stream.start(); at < frame.first_stream.end();) {
            at = frame.first_stream.read_message(at, m);
            u32 words[3];
            std::memcpy(words, m.payload, sizeof words);
            RenderObject* object;
            std::memcpy(&object, static_cast<u8*>(m.payload) + 12, sizeof object);
            if (words[1] == owner.render_handle)
                return static_cast<T*>(object);
        }
        return nullptr;
    }

    void add_font(const char* name, const std::vector<std::uint8_t>& bytes) {
        ResourceLoadRequest request;
        request.type = Id64(String("font"));
        request.name = Id64(String(name));
        request.allocator = &manager;
        void* block = manager.allocate(static_cast<u32>(bytes.size() + 4), 4);
        std::memcpy(block, bytes.data(), bytes.size());
        request.result = block;
        request.result_size = static_cast<u32>(bytes.size());
        manager.complete(request);
        fonts.push_back(request.name);
    }

    // The primitive messages in block 0, in order.
    std::vector<SentPrimitive> primitives() {
        std::vector<SentPrimitive> out;
        CommandStream& block = frame.block(0);
        CommandStream::Message m;
        for (u32 at = block.start(); at < block.end();) {
            at = block.read_message(at, m);
            u32 words[7];
            if (m.kind != gui_primitive_message_kind || m.payload_size < sizeof words)
                continue;
            std::memcpy(words, m.payload, sizeof words);
            SentPrimitive p{words[1], words[2], words[3], words[4], words[6], {}};
            p.vertices.resize(p.count);
            if (p.count)
                std::memcpy(p.vertices.data(), static_cast<u8*>(m.payload) + words[5], p.count * sizeof(GuiVertex));
            out.push_back(p);
        }
        return out;
    }

    TraceAllocator state{"state_reflection", default_allocator()};
    TraceAllocator objects{"RenderWorld", default_allocator()};
    StateReflectionFrame frame{state, objects};
    RenderWorldProxy proxy{default_allocator(), nullptr};
    ThreadRegistry registry{default_allocator(), "main"};
    ResourceLoader loader{registry, nullptr};
    ResourceManager manager{&loader};
    std::vector<Id64> fonts;
    std::vector<RenderObject*> made;
    GuiWorld guis{&proxy, &manager};
};

}  // namespace torven::test
