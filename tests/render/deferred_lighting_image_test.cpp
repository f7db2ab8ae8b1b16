// The sample's render configuration on the real device (headless OpenGL 4.5
// behind the Direct3D 11 stand-in): deferred shading with the sun's shadow in
// three cascades and point lights shaded tile by tile in a compute pass. A
// floor, three boxes that cast shadows and 32 point lights, written as
// content source beside the sample's and loaded through the resource
// manager; the back buffer is compared with
// reference/deferred_lighting_160x96.ppm (every channel within 3 of it), and
// the shadows and light pools are checked where the scene's geometry puts
// them. The same scene whose sun pass draws nothing shows the lamps alone,
// frame after frame alike (reference/sunless_lamps_160x96.ppm).
//
// The point lights have no blue, so the blue channel carries the sun and the
// ambient light alone: the shadows show there, the pools in red.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "application/resources/resource_test_support.h"
#include "application/window.h"
#include "content/content_source.h"
#include "content/shader_library_writer.h"
#include "d3d11/standin.h"
#include "foundation/config/value_blob.h"
#include "foundation/core/log.h"
#include "foundation/threads/job.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "lit_cube.h"
#include "render/render_config.h"
#include "render/render_interface.h"
#include "render/render_settings.h"
#include "render/render_world_objects.h"
#include "render/shading_environment.h"
#include "device_image_fixture.h"
#include "floor_scene.h"
#include "image_test_content.h"
#include "support/display_required.h"
#include "support/memory_environment.h"
#include "support/reference_image.h"
#include "support/temp_directory.h"
#include "window/win32_window.h"
#include "world/unit.h"
#include "world/world.h"

namespace torven {
namespace {

constexpr u32 width = 160;
constexpr u32 height = 96;
constexpr int tolerance = 3;

struct Box {
    f32 x, y;
};
// Half extents 0.7 x 0.7 x 1.2, standing on the floor.
constexpr Box boxes[3] = {{-3, 3.5f}, {2.5f, 9}, {-1, 14}};
constexpr f32 box_half = 0.7f;
constexpr f32 box_height = 2.4f;
// Where the sun's light travels (the test environment's "sun_direction").
constexpr f32 sun[3] = {0.45f, -0.35f, -0.82f};
constexpr f32 lamp_height = 0.35f;
constexpr u32 lamp_columns = 8;
constexpr u32 lamp_rows = 4;

f32 lamp_x(u32 column) { return -8.75f + 2.5f * static_cast<f32>(column); }
f32 lamp_y(u32 row) { return 1.5f + 2.5f * static_cast<f32>(row); }
// Red and orange lamps, none with blue.
const f32* lamp_colour(u32 index) {
    static constexpr f32 colours[2][3] = {{1.2f, 0.3f, 0.0f}, {0.9f, 0.6f, 0.0f}};
    return colours[index % 2];
}

std::string unit_sources_lamps() {
    std::ostringstream text;
    text << "nodes = [\n\t{ name = \"root\" }\n";
    for (u32 row = 0; row < lamp_rows; ++row)
        for (u32 column = 0; column < lamp_columns; ++column)
            text << "\t{ name = \"lamp" << row * lamp_columns + column << "\" parent = \"root\" position = ["
                 << lamp_x(column) << ", " << lamp_y(row) << ", " << lamp_height << "] }\n";
    text << "]\nlights = [\n";
    for (u32 i = 0; i < lamp_rows * lamp_columns; ++i) {
        const f32* c = lamp_colour(i);
        text << "\t{ name = \"lamp" << i << "\" node = \"lamp" << i << "\" colour = [" << c[0] << ", " << c[1]
             << ", " << c[2] << "] falloff_end = 1.25 falloff_exponent = 2 }\n";
    }
    text << "]\n";
    return text.str();
}

// The scene's content beside the sample's: a plain light grey material, a
// shading environment with a low sun from the side, the floor, a box that
// casts shadows, the lamps and a package of them.
void write_scene_sources(const std::string& folder) {
    test::write_floor_sources(folder, box_half, box_height);
    std::ostringstream sun_direction;
    sun_direction << "[" << sun[0] << ", " << sun[1] << ", " << sun[2] << "]";
    std::ofstream(folder + "/test/side_sun.shading_environment")
        << test::lighting_environment_source(sun_direction.str(), "[0.7, 0.7, 0.7]", "[0.2, 0.2, 0.2]");
    std::ofstream(folder + "/test/lamps.unit") << unit_sources_lamps();
    std::ofstream(folder + "/test/lit_scene.package")
        << "test/grey.texture\ntest/grey.material\nsample/lighting.material\ntest/side_sun.shading_environment\n"
           "test/ground.unit\ntest/box.unit\ntest/lamps.unit\nsample/camera.unit\n";
}

// The scene, with the sample's sun pass (its material and output) written
// as pass instead.
void write_scene_with_sun_pass(const std::string& folder, const char* pass) {
    write_scene_sources(folder);
    const std::string path = folder + "/core/render.render_config";
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    std::string config = text.str();
    const std::string sun = "material = \"sun\" output = \"hdr\"";
    const size_t at = config.find(sun);
    if (at == std::string::npos) {
        ADD_FAILURE() << "the sample's render configuration has no sun pass into \"hdr\"";
        return;
    }
    config.replace(at, sun.size(), pass);
    std::ofstream(path) << config;
}

// The same scene under the sample's render configuration whose sun pass
// names a material that the shading environment lacks, so that it draws
// nothing (as when the sun's pass is skipped for any reason).
void write_sunless_scene_sources(const std::string& folder) {
    write_scene_with_sun_pass(folder, "material = \"no_sun\" output = \"hdr\"");
}

// The sun's pixel stage with a mistake a shader writer makes: a function
// misspelt on the line that reads the albedo.
constexpr const char* sun_albedo_line = "    vec3 albedo = texelFetch(gbuffer_albedo, pixel, 0).rgb;\n"
                                        "    vec3 normal = normalize(texelFetch(gbuffer_normal, pixel, 0).xyz * 2.0 - 1.0);";
void write_broken_sun_sources(const std::string& folder) {
    write_scene_sources(folder);
    const std::string path = folder + "/core/lighting.shader_library";
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    std::string library = text.str();
    const size_t at = library.find(sun_albedo_line);
    if (at == std::string::npos) {
        ADD_FAILURE() << "the sample's sun pass reads its albedo elsewhere";
        return;
    }
    library.replace(at, std::strlen("    vec3 albedo = texelFetch"), "    vec3 albedo = texelFech");
    std::ofstream(path) << library;
}

// Every log line while it lives, as "[system] message".
class LineCapture {
public:
    LineCapture() {
        captured().clear();
        previous_ = set_log_sink(&sink);
    }
    ~LineCapture() { set_log_sink(previous_); }
    static std::vector<std::string>& captured() {
        static std::vector<std::string> lines;
        return lines;
    }

private:
    static void sink(const char* system, const char* message) {
        captured().push_back(std::string("[") + system + "] " + message);
    }
    LogSink previous_ = nullptr;
};

// The line of the sample's lighting library that the sun reads its albedo on.
int sun_albedo_line_number() {
    std::ifstream in(std::string(VANTOR_SAMPLE_CONTENT) + "/core/lighting.shader_library");
    std::stringstream text;
    text << in.rdbuf();
    const std::string library = text.str();
    const size_t at = library.find(sun_albedo_line);
    return at == std::string::npos ? -1 : 1 + static_cast<int>(std::count(library.begin(), library.begin() + at, '\n'));
}

constexpr int red = 0, blue = 2;

class DeferredLightingImage : public test::FloorImageTest {
protected:
    // Starts the device on the content that write_sources writes, with
    // render_config (the sample's when empty), and spawns the floor, the
    // boxes and the lamps.
    void start_scene(void (*write_sources)(const std::string& folder),
                     const std::string& render_config = std::string()) {
        std::string why;
        ASSERT_TRUE(test::write_floor_content(folder.path(), write_sources, &why, render_config)) << why;
        ASSERT_NO_FATAL_FAILURE(start(folder.path(), width, height, "lighting", {"test/lit_scene"}, 0xB000));
        if (IsSkipped())
            return;
        const Matrix4x4 origin = matrix4x4_identity();
        units.push_back(world->spawn_unit(test::id("test/ground"), test::id("test/grey"), &origin));
        for (const Box& b : boxes) {
            const Matrix4x4 pose = test::floor_at(b.x, b.y);
            units.push_back(world->spawn_unit(test::id("test/box"), test::id("test/grey"), &pose));
        }
        units.push_back(world->spawn_unit(test::id("test/lamps"), &origin));
        ASSERT_EQ(units.back()->lights.size(), lamp_rows * lamp_columns);
    }
    void TearDown() override {
        stop_scene();
        d3d11_gl::set_shaders_checked_when_made(true);
    }
    void stop_scene() {
        for (Unit* unit : units)
            world->destroy_unit(unit);
        units.clear();
        stop();
    }

    test::TempDirectory folder;
    std::vector<Unit*> units;
};

TEST_F(DeferredLightingImage, CascadedShadowsAndTiledPointLightsMatchTheReference) {
    ASSERT_NO_FATAL_FAILURE(start_scene(&write_scene_sources));
    if (IsSkipped())
        return;
    // The device reads its driver's limit (GL guarantees 16384 bytes); the
    // tiled pass's buffer fits under this one, or it would draw nothing.
    EXPECT_GE(device->max_constant_buffer_bytes(), 16384u);
    std::vector<std::uint8_t> pixels;
    ASSERT_NO_FATAL_FAILURE(draw_floor_frames("test/side_sun", pixels));
    EXPECT_TRUE(matches_reference("deferred_lighting_160x96.ppm", pixels, tolerance));

    const test::FloorImage image(pixels, width, height);
    // Each box's shadow: a floor point whose way to the sun passes through
    // the box, against one beside the box on the sun's side. Only ambient
    // light reaches the first (0.2 of the grey 204).
    for (const Box& b : boxes) {
        const f32 shadowed = image.floor_channel(b.x + 0.9f, b.y - 1.0f, blue);
        const f32 lit = image.floor_channel(b.x - 1.5f, b.y - 1.0f, blue);
        EXPECT_NEAR(shadowed, 0.2f * 204, 12) << "box at (" << b.x << ", " << b.y << ")";
        EXPECT_GT(lit - shadowed, 80) << "box at (" << b.x << ", " << b.y << ")";
    }
    // Light pools: under a lamp the floor is redder than sunlit floor out of
    // every lamp's reach, and the sun lights both alike.
    const f32 unlit_red = image.floor_channel(10, 19, red);
    const f32 unlit_blue = image.floor_channel(10, 19, blue);
    // (Lamps on the image and clear of the boxes.)
    for (u32 lamp : {1u, 3u, 5u, 12u, 14u, 17u, 20u, 22u, 28u, 30u}) {
        const f32 x = lamp_x(lamp % lamp_columns), y = lamp_y(lamp / lamp_columns);
        EXPECT_GT(image.floor_channel(x, y, red) - unlit_red, 25) << "lamp " << lamp;
        EXPECT_NEAR(image.floor_channel(x, y, blue), unlit_blue, 6) << "lamp " << lamp;
    }
}

// text with each edit's `from` (which must be there) replaced by its `to`.
std::string edited(std::string text, std::initializer_list<std::pair<const char*, const char*>> edits) {
    for (const auto& [from, to] : edits) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            text.replace(at, std::strlen(from), to);
    }
    return text;
}

// The sample's configuration with what is valid however unusual it looks:
// a target, a layer configuration, a generator and a viewport nothing uses,
// render settings no branch reads, the default shading environment
// declared, a target that depends on one declared after it, and the final
// composite run by a post-process layer of its own, which no shader pass
// names. It starts and draws the sample's picture.
TEST_F(DeferredLightingImage, AnUnusualButValidConfigurationDrawsTheSamePicture) {
    std::ifstream in(std::string(VANTOR_SAMPLE_CONTENT) + "/core/render.render_config");
    std::stringstream sample;
    sample << in.rdbuf();
    const std::string composite = "{ type = \"fullscreen_pass\" shader = \"deferred_composite\" output = \"back_buffer\" }";
    const std::string post_generator = "resource_generators = {\n\tpost = { modifiers = [ " + composite + " ] }\n"
                                       "\tspare = { modifiers = [ " + composite + " ] }";
    const std::string config = edited(
        sample.str(),
        {{"render_settings = { per_light_shading = false tiled_shading_min_lights = 8 }",
          "render_settings = { per_light_shading = false tiled_shading_min_lights = 8 spare = 2 "
          "default_shading_environment = \"test/side_sun\" }"},
         {"global_resources = [",
          "global_resources = [\n\t{ type = \"render_target\" name = \"spare\" width = 16 height = 16 "
          "format = \"R8G8B8A8\" }"},
         {"name = \"gbuffer_albedo\" depends_on = \"back_buffer\"", "name = \"gbuffer_albedo\" depends_on = \"hdr\""},
         {"layer_configs = {", "layer_configs = {\n\tspare = [ { name = \"gui\" render_targets = \"back_buffer\" } ]"},
         {"resource_generator = \"lighting\" render_targets = \"back_buffer\" sort = \"NOTHING\" }",
          "resource_generator = \"lighting\" render_targets = \"back_buffer\" sort = \"NOTHING\" }\n"
          "\t\t{ name = \"post\" resource_generator = \"post\" }"},
         {composite.c_str(), ""},
         {"resource_generators = {", post_generator.c_str()},
         {"viewports = {", "viewports = {\n\tspare = { layer_config = \"main\" output_rt = \"back_buffer\" }"}});
    ASSERT_NO_FATAL_FAILURE(start_scene(&write_scene_sources, config));
    if (IsSkipped())
        return;
    std::vector<std::uint8_t> pixels;
    ASSERT_NO_FATAL_FAILURE(draw_floor_frames("test/side_sun", pixels));
    EXPECT_TRUE(matches_reference("deferred_lighting_160x96.ppm", pixels, tolerance));
}

// The sun's pass writing "gbuffer_normal", which its material samples.
void write_feedback_sun_sources(const std::string& folder) {
    write_scene_with_sun_pass(folder, "material = \"sun\" output = \"gbuffer_normal\"");
}

// Mistakes that leave the sun's pass unable to draw: each is named once,
// and the pass draws nothing, so that the frame is that of a sun pass that
// draws nothing (reference/sunless_lamps_160x96.ppm), not a white one. A
// pixel stage that does not compile is named by library, template,
// variation and stage, with the driver's message at the line of the
// library's own source, whether the device finds it when the library is
// loaded or only at the stage's first draw (a device with no context to
// check sources in off the render thread); a pass whose output its material
// samples, by the output and the material.
TEST_F(DeferredLightingImage, ASunPassThatCannotDrawIsNamedAndDrawsNothing) {
    struct Case {
        void (*write_sources)(const std::string& folder);
        std::string line_start;
        const char* line_holds;
        bool checked_when_made = true;
    };
    const std::string broken_sun_line =
        "[ShaderManager] shader_library \"core/lighting\", template \"sun_light\", variation none: the pixel stage "
        "of pass 1 does not compile: line " +
        std::to_string(sun_albedo_line_number()) + ": error: ";
    const Case cases[] = {
        {&write_broken_sun_sources, broken_sun_line, "texelFech"},
        {&write_broken_sun_sources, broken_sun_line, "texelFech", false},
        {&write_feedback_sun_sources,
         "[ResourceGenerator] resource generator: a full-screen pass's \"output\" \"gbuffer_normal\" is a target its "
         "material \"sun\" samples: a target cannot be read while it is drawn into; the pass draws nothing",
         ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines;
        std::vector<std::uint8_t> pixels;
        {
            LineCapture capture;
            d3d11_gl::set_shaders_checked_when_made(c.checked_when_made);
            ASSERT_NO_FATAL_FAILURE(start_scene(c.write_sources));
            if (IsSkipped())
                return;
            ASSERT_NO_FATAL_FAILURE(draw_floor_frames("test/side_sun", pixels));
            // (Job modules the test does not build beside it are not its
            // concern.)
            for (const std::string& line : LineCapture::captured())
                if (line.rfind("[KernelRegistry]", 0) != 0)
                    lines.push_back(line);
        }
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0].substr(0, c.line_start.size()), c.line_start);
        EXPECT_NE(lines[0].find(c.line_holds), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("draws nothing"), std::string::npos) << lines[0];
        EXPECT_TRUE(matches_reference("sunless_lamps_160x96.ppm", pixels, tolerance)) << c.line_start;
        stop_scene();
        d3d11_gl::set_shaders_checked_when_made(true);
    }
}

// Cascade targets that are not made (a size the device cannot make, or
// none) take only the cascades' shadows away, as a cascade modifier that is
// refused does: each variant gives one line per target and draws the
// picture of the sample with five slices (its modifier refused), the sun
// lighting the floor near the camera.
TEST_F(DeferredLightingImage, CascadeTargetsThatAreNotMadeKeepTheSun) {
    std::ifstream in(std::string(VANTOR_SAMPLE_CONTENT) + "/core/render.render_config");
    std::stringstream text;
    text << in.rdbuf();
    const std::string sample = text.str();
    const char* slice = "\t\t\t\t{ output = \"cascades\" depth_start = 22 depth_end = 60 viewport = [0.6666667, 0.0, "
                        "0.33333334, 1.0]\n"
                        "\t\t\t\t  cutter_material = \"\" mask_material = \"sun\" }\n";
    const std::string two_more = std::string(slice) + slice + slice;
    std::vector<std::uint8_t> reference;
    {
        std::vector<std::string> lines;
        {
            LineCapture capture;
            ASSERT_NO_FATAL_FAILURE(start_scene(&write_scene_sources, edited(sample, {{slice, two_more.c_str()}})));
            for (const std::string& line : LineCapture::captured())
                if (line.rfind("[KernelRegistry]", 0) != 0)
                    lines.push_back(line);
        }
        if (IsSkipped())
            return;
        EXPECT_EQ(lines, std::vector<std::string>{"[ResourceGenerator] resource generator \"lighting\": the "
                                                  "\"cascaded_shadow_mapping\" modifier: \"slices\" lists 5 slices; "
                                                  "at most 4 fit: the modifier is refused"});
        ASSERT_NO_FATAL_FAILURE(draw_floor_frames("test/side_sun", reference));
        stop_scene();
    }
    const test::FloorImage unshadowed(reference, width, height);
    // The sun reaches the floor near the camera, and beside and behind the
    // boxes alike (no shadow).
    const f32 near_floor = unshadowed.floor_channel(0.5f, 2.0f, blue);
    EXPECT_GT(near_floor, 90) << "the sun lights the floor near the camera";
    for (const Box& b : boxes)
        EXPECT_NEAR(unshadowed.floor_channel(b.x + 0.9f, b.y - 1.0f, blue),
                    unshadowed.floor_channel(b.x - 1.5f, b.y - 1.0f, blue), 12)
            << "box at (" << b.x << ", " << b.y << ")";

    // Each case's target description and line, "NAME" standing for each
    // cascade's target.
    struct Case {
        const char* size;
        const char* line;
    };
    const Case cases[] = {
        {"name = \"NAME\" width = 0 height = 1024",
         "[RenderConfig] render target \"NAME\" (0 x 1024, format 10) is refused: a side is 0 or above 16384"},
        {"name = \"NAME\" width = \"1024\" height = 1024",
         "[RenderConfig] render target \"NAME\": \"width\" takes a whole number, not the text \"1024\"; it is "
         "ignored"},
        {"name = \"NAME\" width = 1023.5 height = 1024",
         "[RenderConfig] render target \"NAME\": \"width\" takes a whole number, not the number 1023.5; it is "
         "ignored"},
        {"name = \"NAME\"",
         "[RenderConfig] render target \"NAME\" (-1 x -1, format 10) is refused: a side is 0 or above 16384"},
    };
    auto named = [](std::string text, const std::string& name) {
        for (std::size_t at = text.find("NAME"); at != std::string::npos; at = text.find("NAME", at))
            text.replace(at, 4, name);
        return text;
    };
    for (const Case& c : cases) {
        std::string config = sample;
        std::vector<std::string> expected;
        for (const char* target : {"cascades"}) {
            const std::string made = named("name = \"NAME\" width = 3072 height = 1024", target);
            const std::string unmade = named(c.size, target);
            config = edited(config, {{made.c_str(), unmade.c_str()}});
            expected.push_back(named(c.line, target));
        }
        std::vector<std::string> lines;
        {
            LineCapture capture;
            ASSERT_NO_FATAL_FAILURE(start_scene(&write_scene_sources, config));
            for (const std::string& line : LineCapture::captured())
                if (line.rfind("[KernelRegistry]", 0) != 0)
                    lines.push_back(line);
        }
        EXPECT_EQ(lines, expected) << c.size;
        std::vector<std::uint8_t> pixels;
        ASSERT_NO_FATAL_FAILURE(draw_floor_frames("test/side_sun", pixels));
        int worst = 0;
        for (size_t i = 0; i < pixels.size(); ++i)
            if (i % 4 != 3)
                worst = std::max(worst, std::abs(int(pixels[i]) - int(reference[i])));
        EXPECT_LE(worst, tolerance) << c.size;
        EXPECT_GT(test::FloorImage(pixels, width, height).floor_channel(0.5f, 2.0f, blue), 90) << c.size;
        stop_scene();
    }
}

// Without the sun's pass nothing writes all of "hdr", which the lights add
// to: the frame shows the lamps' pools on a floor without sun or ambient
// light (compared with reference/sunless_lamps_160x96.ppm), and the same
// after more frames, not brighter each frame.
TEST_F(DeferredLightingImage, AFrameWhoseSunPassDrawsNothingDoesNotBrighten) {
    ASSERT_NO_FATAL_FAILURE(start_scene(&write_sunless_scene_sources));
    if (IsSkipped())
        return;
    const Matrix4x4 pose = test::floor_camera_pose();
    Unit* eye = world->spawn_unit(test::id("sample/camera"), &pose);
    ShadingEnvironment* environment = world->create_shading_environment(test::id("test/side_sun"));
    ASSERT_NE(environment, nullptr);
    std::vector<std::uint8_t> first, later;
    draw_frames(2, eye, environment);
    ASSERT_TRUE(read_back(first));
    draw_frames(4, eye, environment);
    ASSERT_TRUE(read_back(later));
    EXPECT_TRUE(matches_reference("sunless_lamps_160x96.ppm", first, tolerance));

    int brightened = 0;
    for (size_t i = 0; i < first.size(); ++i)
        if (i % 4 != 3)
            brightened = std::max(brightened, int(later[i]) - int(first[i]));
    EXPECT_LE(brightened, 1) << "a channel grew between frame 2 and frame 6";

    const test::FloorImage image(later, width, height);
    EXPECT_LT(image.floor_channel(10, 19, red), 3) << "floor out of every lamp's reach, without the sun";
    for (u32 lamp : {1u, 12u, 22u}) {
        const f32 x = lamp_x(lamp % lamp_columns), y = lamp_y(lamp / lamp_columns);
        EXPECT_GT(image.floor_channel(x, y, red), 25) << "lamp " << lamp;
    }
    world->destroy_shading_environment(environment);
}

}  // namespace
}  // namespace torven
