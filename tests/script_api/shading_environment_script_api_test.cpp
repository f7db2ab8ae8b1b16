// ShadingEnvironment.update inside a running (headless) application: an
// environment of one of the application's worlds is updated quietly, and
// anything else (a number, a math temporary, a foreign pointer, an
// environment destroyed since) is logged once by name and ignored; one drawn
// before its first update says so. That an update gives the environment its
// resource's values shows in the sample game's lit frame.

#include <algorithm>
#include <string>

#include "content/content_ids.h"
#include "content/content_project.h"
#include "content/material_writer.h"
#include "content/unit_resource_writer.h"
#include "game_fixture.h"
#include "support/gadget_unit.h"
#include "support/memory_environment.h"
#include "support/render_config_content.h"

namespace torven {
namespace {

using ShadingEnvironmentScriptApiTest = test::GameFixture;

TEST_F(ShadingEnvironmentScriptApiTest, UpdatesTheWorldsEnvironmentsAndRefusesAnythingElse) {
    write_content(R"(
function init() end
function update()
    local world = Application.new_world()
    local environment = World.create_shading_environment(world, "nowhere")
    ShadingEnvironment.update(environment)
    print("held")
    ShadingEnvironment.update(3)
    ShadingEnvironment.update(Vector3(1, 2, 3))
    ShadingEnvironment.update(foreign())
    World.destroy_shading_environment(world, environment)
    ShadingEnvironment.update(environment)
    print("refused", select("#", ShadingEnvironment.update(3)))
    Application.release_world(world)
    Application.quit()
end
function render() end  function shutdown() end
)");
    start();
    // A pointer to something that is no shading environment.
    game().environment().set_global_function("foreign", [](lua_State* L) {
        static int something = 0;
        lua_pushlightuserdata(L, &something);
        return 1;
    });
    run_frames(5);
    stop();
    EXPECT_EQ(lua_lines(), (std::vector<std::string>{"held", "refused\t0"}));
    const std::vector<std::string>& lines = test::LogRecorder::lines();
    const auto refusals = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("ShadingEnvironment.update") != std::string::npos;
    });
    EXPECT_EQ(refusals, 5) << "the number twice, the Vector3, the foreign pointer and the destroyed environment";
}

// An environment drawn before its first update has no values (no sun, no
// ambient light, no shadows): its first draw says so once, naming it; an
// environment updated first says nothing.
TEST_F(ShadingEnvironmentScriptApiTest, AnEnvironmentDrawnBeforeItsFirstUpdateSaysSoOnce) {
    content::ShadingEnvironmentSource outdoor;
    outdoor.add_variable(content::content_id32("ambient"), 2, 1, {0.2f, 0.2f, 0.25f});
    content::ContentProject project;
    project.add("shading_environment", "envs/outdoor", content::write_shading_environment(outdoor));
    project.add("unit", "units/gadget", content::write_unit_resource(test::gadget_unit()));
    project.add("render_config", "core/rc", test::back_buffer_render_config());
    project.packages.push_back({"core/rc", {{"render_config", "core/rc"}}});
    project.packages.push_back({"test", {{"shading_environment", "envs/outdoor"}, {"unit", "units/gadget"}}});
    std::string why;
    ASSERT_TRUE(content::write_project(project, data.path(), content::ContentMode::loose, {}, &why)) << why;
    write_content(R"(
function init() end
local frame = 0
function update()
    frame = frame + 1
    if frame == 1 then
        package = Application.resource_package("test")
        package:load()
        package:flush()
        world = Application.new_world()
        camera = Unit.camera(World.spawn_unit(world, "units/gadget"), "eye")
        viewport = Application.create_viewport(world, "default")
        fresh = World.create_shading_environment(world, "envs/outdoor")
        updated = World.create_shading_environment(world, "envs/outdoor")
        ShadingEnvironment.update(updated)
        World.update(world, 0)
    end
    for _, environment in ipairs({fresh, updated, fresh}) do
        Application.render_world(world, camera, viewport, environment)
    end
    if frame == 3 then
        World.destroy_shading_environment(world, fresh)
        World.destroy_shading_environment(world, updated)
        Application.destroy_viewport(world, viewport)
        Application.release_world(world)
        Application.release_resource_package(package)
        Application.quit()
    end
end
function render() end  function shutdown() end
)");
    start();
    run_frames(5);
    stop();
    const std::vector<std::string>& lines = test::LogRecorder::lines();
    const auto told = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("is drawn before ShadingEnvironment.update") != std::string::npos;
    });
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(test::LogRecorder::holds("ShadingEnvironment: shading_environment \"envs/outdoor\" is drawn before "
                                         "ShadingEnvironment.update: it has no values yet (no sun, no ambient light, "
                                         "no shadows); call ShadingEnvironment.update after making it"));
}

}  // namespace
}  // namespace torven
