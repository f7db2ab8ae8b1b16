// A screen gui drawn as a game draws it, on the real device (headless
// OpenGL 4.5 behind the Direct3D 11 stand-in): the sample's shaders, gui
// font, font texture and gui material loaded from loose content; a red
// rectangle on layer 0 and a yellow text above it on layer 1, rendered
// through the render interface and compared with
// reference/gui_rect_text_64x64.ppm (every channel within 3 of it).

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "application/resources/resource_test_support.h"
#include "application/window.h"
#include "content/content_source.h"
#include "content/shader_library_writer.h"
#include "foundation/config/value_blob.h"
#include "foundation/threads/job.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "render/render_config.h"
#include "render/render_interface.h"
#include "render/render_settings.h"
#include "lit_cube.h"
#include "device_image_fixture.h"
#include "image_test_content.h"
#include "support/display_required.h"
#include "support/memory_environment.h"
#include "support/reference_image.h"
#include "support/temp_directory.h"
#include "window/win32_window.h"
#include "world/gui.h"
#include "world/world.h"

namespace torven {
namespace {

constexpr u32 image_size = 64;
constexpr int tolerance = 3;

bool write_content(const std::string& directory, std::string* why) {
    content::ContentProject project;
    if (!test::read_sample_content(project, why))
        return false;
    project.packages.push_back({"test/gui",
                                {{"font", "sample/gui_font"}, {"texture", "sample/gui_font"}, {"material", "sample/gui"}}});
    return content::write_project(project, directory, content::ContentMode::loose, {}, why);
}

class RenderGuiImage : public test::DeviceImageTest {};

TEST_F(RenderGuiImage, RectangleAndTextDrawWhereTheReferenceHasThem) {
    test::TempDirectory folder;
    std::string why;
    ASSERT_TRUE(write_content(folder.path(), &why)) << why;
    ASSERT_NO_FATAL_FAILURE(start(folder.path(), image_size, image_size, "gui", {"test/gui"}));
    if (IsSkipped())
        return;

    GuiDescription description;
    description.kind = gui_kind_screen;
    description.width = image_size;
    description.height = image_size;
    const void* material = world->material_resource(test::id("sample/gui"));
    ASSERT_NE(material, nullptr);
    auto* gui = static_cast<Gui*>(world->services().create_gui(description, &material, 1));
    ASSERT_NE(gui, nullptr);
    GuiRect rect;
    rect.x = 8;
    rect.y = 8;
    rect.width = 48;
    rect.height = 20;
    rect.colour = 0xFFC02020u;
    gui->rect(gui->next_primitive_id++, rect);
    GuiTextParameters text;
    text.text = "Hi 42";
    text.font = test::id("sample/gui_font");
    text.size = 8;
    text.x = 4;
    text.y = 40;
    text.layer = 1;
    text.colour = 0xFFFFFF40u;
    text.material = name_id("glyphs");
    gui->text(gui->next_primitive_id++, text);

    draw_frames(2, nullptr, nullptr);
    std::vector<std::uint8_t> image;
    ASSERT_TRUE(read_back(image));
    EXPECT_TRUE(matches_reference("gui_rect_text_64x64.ppm", image, tolerance));

    world->services().destroy_gui(gui);
}

}  // namespace
}  // namespace torven
