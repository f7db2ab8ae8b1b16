// A screen gui drawn as a game draws it, on the real device (headless
// OpenGL 4.5 behind the Direct3D 11 stand-in): the sample's shaders, gui
// font, font texture and gui material loaded from loose content; a red
// rectangle on layer 0, a yellow text above it at the font's size and one
// at one and a half times it on layer 1, rendered through the render
// interface and compared with reference/gui_rect_text_64x64.ppm (every
// channel within 3 of it). The scaled text's filtered glyph edges blend into
// the background: every pixel of its box lies between the background and
// the text colour, and some lie well inside. A world gui's text seen through
// a camera unit is hidden behind a nearer rectangle of the gui
// (reference/world_gui_text_64x64.ppm).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "application/resources/resource_test_support.h"
#include "application/window.h"
#include "content/content_source.h"
#include "content/shader_library_writer.h"
#include "content/unit_resource_writer.h"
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
#include "world/unit.h"
#include "world/world.h"

namespace torven {
namespace {

constexpr u32 image_size = 64;
constexpr int tolerance = 3;

using Rgb = std::array<int, 3>;

// How a pixel of the image (RGBA rows from the top) relates to the two
// colours it may be a blend of.
enum class Blend { outside, at_an_end, between };

Blend blend_of(const std::vector<std::uint8_t>& image, u32 column, u32 row, const Rgb& background, const Rgb& text) {
    const std::uint8_t* pixel = &image[(std::size_t{row} * image_size + column) * 4];
    // The channel of largest contrast tells how far along the blend lies.
    int widest = 0;
    for (int c = 1; c < 3; ++c)
        if (std::abs(text[c] - background[c]) > std::abs(text[widest] - background[widest]))
            widest = c;
    for (int c = 0; c < 3; ++c)
        if (pixel[c] < std::min(background[c], text[c]) - tolerance ||
            pixel[c] > std::max(background[c], text[c]) + tolerance)
            return Blend::outside;
    const int range = std::abs(text[widest] - background[widest]);
    const int from_background = std::abs(pixel[widest] - background[widest]);
    return from_background >= range / 4 && range - from_background >= range / 4 ? Blend::between : Blend::at_an_end;
}

// The sample's content with its gui font and material, a world gui material
// "test/world_gui" ("glyphs_3d": depth-tested text in the sample's font) and
// a camera unit, in a package "test/gui".
bool write_content(const std::string& directory, std::string* why) {
    content::ContentProject project;
    const auto world_gui_material = [](const std::string& source) {
        std::filesystem::create_directories(source + "/test");
        std::ofstream(source + "/test/world_gui.material")
            << "glyphs_3d = {\n"
               "\tshader = \"gui_text:DEPTH_TEST_ENABLED\"\n"
               "\ttextures = { diffuse_map = \"sample/gui_font\" }\n"
               "}\n";
    };
    if (!test::read_sample_content(project, why, std::string(), world_gui_material))
        return false;
    project.add("unit", "test/camera", content::write_unit_resource(test::camera_unit_source()));
    project.packages.push_back({"test/gui",
                                {{"font", "sample/gui_font"},
                                 {"texture", "sample/gui_font"},
                                 {"material", "sample/gui"},
                                 {"material", "test/world_gui"},
                                 {"unit", "test/camera"}}});
    return content::write_project(project, directory, content::ContentMode::loose, {}, why);
}

// Whether a pixel of columns [x0, x1) and rows [y0, y1) is yellow.
bool area_has_yellow(const std::vector<std::uint8_t>& image, u32 x0, u32 x1, u32 y0, u32 y1) {
    for (u32 y = y0; y < y1; ++y)
        for (u32 x = x0; x < x1; ++x) {
            const std::uint8_t* p = &image[(std::size_t{y} * image_size + x) * 4];
            if (p[0] > 150 && p[1] > 150 && p[2] < 100)
                return true;
        }
    return false;
}

class RenderGuiImage : public test::DeviceImageTest {};

TEST_F(RenderGuiImage, RectangleAndTextsDrawWhereTheReferenceHasThemWithBlendedEdges) {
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
    GuiTextParameters scaled = text;
    scaled.text = "Hi";
    scaled.size = 12;
    scaled.y = 50;
    gui->text(gui->next_primitive_id++, scaled);

    draw_frames(2, nullptr, nullptr);
    std::vector<std::uint8_t> image;
    ASSERT_TRUE(read_back(image));
    EXPECT_TRUE(matches_reference("gui_rect_text_64x64.ppm", image, tolerance));

    // The screen gui puts gui point (x, y) at the pixel (x, y) from the
    // bottom-left corner; the top-left pixel shows the background.
    Vector3 min, max;
    gui->text_extents(scaled, min, max);
    const Rgb background = {image[0], image[1], image[2]};
    const Rgb yellow = {0xFF, 0xFF, 0x40};
    u32 outside = 0, between = 0;
    for (u32 row = image_size - static_cast<u32>(max.z); row < image_size - static_cast<u32>(min.z); ++row)
        for (u32 column = static_cast<u32>(min.x); column < static_cast<u32>(max.x); ++column) {
            const Blend blend = blend_of(image, column, row, background, yellow);
            if (blend == Blend::outside && outside++ == 0)
                ADD_FAILURE() << "pixel (" << column << ", " << row << ") is no blend of the background and the text";
            between += blend == Blend::between ? 1 : 0;
        }
    EXPECT_EQ(outside, 0u);
    EXPECT_GT(between, 0u) << "no glyph edge blends into the background";

    world->services().destroy_gui(gui);
}

TEST_F(RenderGuiImage, WorldGuiTextIsHiddenBehindANearerRectangle) {
    test::TempDirectory folder;
    std::string why;
    ASSERT_TRUE(write_content(folder.path(), &why)) << why;
    ASSERT_NO_FATAL_FAILURE(start(folder.path(), image_size, image_size, "world gui", {"test/gui"}));
    if (IsSkipped())
        return;
    const Matrix4x4 origin = matrix4x4_identity();
    Unit* eye = world->spawn_unit(test::id("test/camera"), &origin);
    ASSERT_EQ(eye->cameras.size(), 1u);

    // The camera looks along +y; the gui's plane of metres lies 5 ahead, and
    // a gui point's depth moves it along y. A blue rectangle 1 nearer covers
    // the left half of the view's middle; the text "HH" (1.5 wide, centred)
    // lies behind it on its left and in the open on its right. The rectangle
    // is drawn first (lower layers sort first), so only the depth test keeps
    // the text off it.
    GuiDescription description;
    description.kind = gui_kind_world;
    description.pose = matrix4x4_identity();
    description.pose.m[3][1] = 5;
    description.extent_x = 1;
    description.extent_y = 1;
    const void* material = world->material_resource(test::id("test/world_gui"));
    ASSERT_NE(material, nullptr);
    auto* gui = static_cast<Gui*>(world->services().create_gui(description, &material, 1));
    ASSERT_NE(gui, nullptr);
    GuiRect rect;
    rect.x = -2;
    rect.y = -1;
    rect.depth = -1;
    rect.width = 2;
    rect.height = 2;
    rect.colour = 0xFF2040C0u;
    gui->rect(gui->next_primitive_id++, rect);
    GuiTextParameters text;
    text.text = "HH";
    text.font = test::id("sample/gui_font");
    text.size = 1;
    text.x = -0.75f;
    text.y = -0.375f;
    text.layer = 1;
    text.colour = 0xFFFFFF40u;
    text.material = name_id("glyphs_3d");
    gui->text(gui->next_primitive_id++, text);

    draw_frames(2, eye, nullptr);
    std::vector<std::uint8_t> image;
    ASSERT_TRUE(read_back(image));
    EXPECT_TRUE(matches_reference("world_gui_text_64x64.ppm", image, tolerance));
    EXPECT_FALSE(area_has_yellow(image, 0, image_size / 2 - 1, 0, image_size)) << "text shows through the rectangle";
    EXPECT_TRUE(area_has_yellow(image, image_size / 2 + 1, image_size, 0, image_size)) << "the open half of the text";

    world->services().destroy_gui(gui);
    world->destroy_unit(eye);
}

}  // namespace
}  // namespace torven
