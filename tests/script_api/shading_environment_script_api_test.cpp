// ShadingEnvironment.update inside a running (headless) application: an
// environment of one of the application's worlds is updated quietly, and
// anything else (a number, a math temporary, a foreign pointer, an
// environment destroyed since) is logged once by name and ignored. That an
// update gives the environment its resource's values shows in the sample
// game's lit frame.

#include <algorithm>
#include <string>

#include "game_fixture.h"
#include "support/memory_environment.h"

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

}  // namespace
}  // namespace torven
