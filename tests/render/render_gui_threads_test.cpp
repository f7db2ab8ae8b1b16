// Many guis drawn for the first time in one frame, as a script that builds
// its screen anew each frame makes them: the drawing jobs that record them
// run side by side on the pool, and the GPU resources of every gui are made
// by the render thread alone (run under ThreadSanitizer too).

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "render/d3d11/command_messages.h"
#include "render/gui_description.h"
#include "render_world_drawing_fixture.h"

namespace torven {
namespace {

class GuiThreadsTest : public test::RenderWorldDrawingFixture {
protected:
    // Three pool workers beside the main and render threads: the drawing
    // jobs of a few hundred guis run on several threads at once.
    GuiThreadsTest() : RenderWorldDrawingFixture(3) {}

    // A screen gui holding one rectangle (two triangles) on a layer of its
    // own, so each gui has one batch.
    void add_gui(RenderObjectOwner& owner, u32 n) {
        GuiDescription description;
        description.kind = gui_kind_screen;
        description.width = 1280;
        description.height = 720;
        proxy->create_gui(owner, description);
        constexpr u32 vertex_count = 6;
        auto* payload = static_cast<u8*>(RenderWorldProxy::write_state(
            owner, render_object_type_gui, gui_primitive_header_size + vertex_count * sizeof(GuiVertex),
            gui_primitive_message_kind));
        write_payload(payload, GuiPrimitiveMessage{{render_object_type_gui, owner.render_handle}, 0, n % 100,
                                                   vertex_count, gui_primitive_header_size, no_render_handle});
        GuiVertex vertices[vertex_count];
        for (u32 i = 0; i < vertex_count; ++i)
            vertices[i] = GuiVertex{{static_cast<f32>(n % 100 + 10 * (i % 2)), 0, static_cast<f32>(n % 50)},
                                    {0, -1, 0}, 0xFFFF0000u, 0, 0};
        std::memcpy(payload + gui_primitive_header_size, vertices, sizeof vertices);
    }
};

TEST_F(GuiThreadsTest, ManyNewGuisInOneFrameMakeTheirResourcesOnTheRenderThread) {
    constexpr u32 gui_count = 300, frames = 3;
    std::vector<RenderObjectOwner> guis(gui_count);
    renderer().wait_until_idle();  // the world's own line drawer is made
    for (u32 frame = 0; frame < frames; ++frame) {
        SCOPED_TRACE(frame);
        const size_t before = system.device->resource_commands.size();
        for (u32 i = 0; i < gui_count; ++i)
            add_gui(guis[i], i);
        draw(nullptr);
        std::set<RenderResourceHandle> declarations, buffers;
        u32 elsewhere = 0;
        for (size_t i = before; i < system.device->resource_commands.size(); ++i) {
            const test::ResourceCommandRecord& record = system.device->resource_commands[i];
            if (record.kind == resource_command_create_vertex_declaration)
                declarations.insert(record.handle);
            else if (record.kind == resource_command_create_vertex_buffer)
                buffers.insert(record.handle);
            elsewhere += record.thread != renderer().render_thread_id();
        }
        EXPECT_EQ(elsewhere, 0u) << "resource commands executed off the render thread";
        EXPECT_EQ(declarations.size(), gui_count) << "one vertex declaration per gui, each its own handle";
        EXPECT_EQ(buffers.size(), gui_count) << "one vertex buffer per batch, each its own handle";
        EXPECT_EQ(render_world->refused_messages, 0u);

        // The script destroys them; their releases go out with the next frame.
        for (RenderObjectOwner& owner : guis)
            proxy->destroy_object(owner);
    }
    const size_t before = system.device->resource_commands.size();
    draw(nullptr);
    u32 released = 0;
    for (size_t i = before; i < system.device->resource_commands.size(); ++i) {
        const u32 kind = system.device->resource_commands[i].kind;
        released += kind == resource_command_release_vertex_declaration || kind == resource_command_release_vertex_buffer;
    }
    EXPECT_EQ(released, 2 * gui_count) << "every declaration and vertex buffer of the last guis";
}

}  // namespace
}  // namespace torven
