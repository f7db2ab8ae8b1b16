// The Keyboard, Mouse and Pad modules, the SaveSystem, DLC and LightFX
// modules: key edges in a running (headless) application, rumble effect
// tables, devices the settings leave out, saves and loads through the save
// thread, hostile save names, a DLC folder scan and the LightFX cube rows.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "game_fixture.h"
#include "support/memory_environment.h"
#include "input/input_manager.h"
#include "script/lua_environment.h"
#include "script/script_registrars.h"
#include "script_api/input_script_api.h"
#include "script_api/lightfx_script_api.h"

namespace torven {
namespace {

// Compares whole lines, tabs included, and ignores where in the log the line stands.
bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A state with the input modules over no input manager and the math modules.
class DeviceModuleTest : public ::testing::Test {
protected:
    DeviceModuleTest() : environment(scripts.source()) {
        register_math_script_api(environment);
        // The null manager leaves the modules registered but with no controller behind them.
        register_input_modules(environment, nullptr);
    }
    test::LogRecorder log;
    test::FakeScripts scripts;
    LuaEnvironment environment;
};

TEST_F(DeviceModuleTest, RumbleEffectTablesTakeTheirDefaultsAndPeriodsOverrideFrequency) {
    struct Case {
        const char* table;
        RumbleEffectFields expected;
    };
    // The expected values are frequency, offset, attack level, sustain level, attack, decay,
    // sustain and release. A period of 0.5 gives 1 / 0.5 = 2 and beats the frequency of 10. A
    // period of 0 or below gives frequency 0, even with a frequency beside it. Fields of the wrong
    // type, and a value that is no table, fall back to the defaults: 1 for the two levels and 0
    // for the rest.
    const Case cases[] = {
        {"{period = 0.5, frequency = 10}", {2, 0, 1, 1, 0, 0, 0, 0}},
        {"{}", {0, 0, 1, 1, 0, 0, 0, 0}},
        {"{frequency = 3, offset = 0.25, attack_level = 0.5, sustain_level = 0.75, attack = 1, decay = 2, "
         "sustain = 3, release = 4}",
         {3, 0.25f, 0.5f, 0.75f, 1, 2, 3, 4}},
        {"{frequency = 'x', attack = true}", {0, 0, 1, 1, 0, 0, 0, 0}},
        {"{period = 0, frequency = 10}", {0, 0, 1, 1, 0, 0, 0, 0}},
        {"{period = -1}", {0, 0, 1, 1, 0, 0, 0, 0}},
        {"7", {0, 0, 1, 1, 0, 0, 0, 0}},
    };
    lua_State* L = environment.state();
    for (const Case& c : cases) {
        // The chunk returns its value on top of the stack, where index -1 finds it. The pop below
        // keeps the stack level from case to case.
        ASSERT_EQ(luaL_dostring(L, (std::string("return ") + c.table).c_str()), 0) << c.table;
        const RumbleEffectFields f = read_rumble_effect_fields(L, -1);
        lua_pop(L, 1);
        const RumbleEffectFields& e = c.expected;
        EXPECT_EQ(f.frequency, e.frequency) << c.table;
        EXPECT_EQ(f.offset, e.offset) << c.table;
        EXPECT_EQ(f.attack_level, e.attack_level) << c.table;
        EXPECT_EQ(f.sustain_level, e.sustain_level) << c.table;
        EXPECT_EQ(f.attack, e.attack) << c.table;
        EXPECT_EQ(f.decay, e.decay) << c.table;
        EXPECT_EQ(f.sustain, e.sustain) << c.table;
        EXPECT_EQ(f.release, e.release) << c.table;
    }
}

TEST_F(DeviceModuleTest, DevicesWithoutAControllerAnswerAsAbsentDevices) {
    EXPECT_EQ(test::eval_lua(environment, "Pad4 ~= nil and Pad5 == nil"), "true");
    for (const char* module : {"Keyboard", "Mouse", "Pad1"}) {
        const std::string m = module;
        // The joined text holds 0 buttons, then false for pressed and false for active. type()
        // must not give nil here, since the .. operator raises an error on it.
        EXPECT_EQ(test::eval_lua(environment, m + ".num_buttons() .. " + m + ".type() .. tostring(" + m +
                                                  ".pressed(3)) .. tostring(" + m + ".active())"),
                  "0falsefalse")
            << module;
        // 0 means that no effect was started; ids of real effects count from 1, as the frame test
        // below shows.
        EXPECT_EQ(test::eval_lua(environment, m + ".button_index('a') == nil and " + m + ".rumble_effect(0, {}) == 0"),
                  "true");
        EXPECT_EQ(test::eval_lua(environment, m + ".axis(0).x"), "0");
        // Setters must also accept calls without a device, including a threshold of 2 and an
        // effect id of -1, and raise no error.
        EXPECT_EQ(test::run_lua(environment, m + ".set_rumble(0, 1); " + m + ".set_down_threshold(2); " + m +
                                                 ".stop_all_rumble_effects(-1)"),
                  "");
    }
}

TEST(LightFXCubeTest, TableRowsRunFromTheTopRowDown) {
    // The mask is read straight from a stack value, so a bare state without libraries or modules
    // is enough.
    lua_State* L = luaL_newstate();
    struct Case {
        const char* table;
        u32 mask;
    };
    // The mask has 27 bits, nine for each layer, and the three rows of a layer are stored in
    // reverse. Element 1 is bit 6, element 3 is bit 8 and element 7 is bit 0. Element 10 opens the
    // second layer: 9 + 6 = 15. Nil selects the whole cube, while an empty table selects nothing.
    // Nil elements do not end the reading, 1 counts as true, and elements past 27 are ignored.
    const Case cases[] = {
        {"nil", 0x7FFFFFFu},
        {"{}", 0u},
        {"{true}", 1u << 6},
        {"{false, false, true}", 1u << 8},
        {"{false, false, false, false, false, false, 1}", 1u << 0},
        {"{true, true, true, true, true, true, true, true, true}", 0x1FFu},
        {"{nil, nil, nil, nil, nil, nil, nil, nil, nil, true}", 1u << 15},
        {"(function() local t = {} for i = 1, 40 do t[i] = true end return t end)()", 0x7FFFFFFu},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(luaL_dostring(L, (std::string("return ") + c.table).c_str()), 0) << c.table;
        EXPECT_EQ(lightfx_cube_mask(L, -1), c.mask) << c.table;
        lua_pop(L, 1);
    }
    lua_close(L);
}

class DeviceGameTest : public test::GameFixture {
protected:
    void TearDown() override {
        // The log is printed for a failed test alone, and before the base class tears down, so
        // lines logged by that teardown are not in it.
        if (HasFailure())
            for (const std::string& line : test::LogRecorder::lines())
                std::printf("log: %s\n", line.c_str());
        test::GameFixture::TearDown();
    }
    // Settings with a save directory under the user's configuration folder.
    void write_save_settings() {
        // Call this before start(), so that the application finds the save directory in its
        // settings. %APPDATA% has to resolve to config.path() for save_directory() to name the
        // same folder.
        data.write_file("settings.ini", "boot_script = \"main\"\nrender_config = \"core/rc\"\nwin32 = {\n"
                                        "    crash_report = \"" + crash_report_path() +
                                            "\"\n    save_dir = \"%APPDATA%/saves\"\n}\n");
    }
    std::filesystem::path save_directory() const { return std::filesystem::path(config.path()) / "saves"; }
};

// A test appends its own global frame(n). update looks the name up when it runs, so the later
// definition is found. n is 1 in the first update.
constexpr const char* frame_script = R"(
function init() end  function render() end  function shutdown() end
local n = 0
function update() n = n + 1; frame(n) end
)";

TEST_F(DeviceGameTest, ASyntheticKeyDownIsPressedForExactlyOneFrame) {
    write_content(std::string(frame_script) + R"(
function frame(n)
    print("frame", n, Keyboard.pressed(65), Keyboard.released(65), Keyboard.button(65), Keyboard.any_pressed())
    if n == 1 then
        print("ids", Pad1.rumble_effect(0, {period = 0.5, frequency = 10}), Pad1.rumble_effect(1, {}),
              Pad2.rumble_effect(0, {}), Pad1.num_rumble_motors(), Pad3.active())
    end
end
)");
    start();
    run_frames(2);
    // Frames 1 and 2 have run, so the key first shows in frame 3. It goes up after frame 5, which
    // makes frame 6 the one that reports the release.
    InputManager::key_down(app->input_manager(), 65, 1, 0, 0, 0);
    run_frames(3);
    InputManager::key_up(app->input_manager(), 65, 0, 0);
    run_frames(2);
    const std::vector<std::string> lines = lua_lines();
    // The columns are pressed, released, button and any_pressed. pressed and any_pressed hold in
    // frame 3 alone, button stays 1 through frame 5, and released is true in frame 6.
    EXPECT_TRUE(has_line(lines, "frame\t2\tfalse\tfalse\t0\tfalse"));
    EXPECT_TRUE(has_line(lines, "frame\t3\ttrue\tfalse\t1\ttrue"));
    EXPECT_TRUE(has_line(lines, "frame\t4\tfalse\tfalse\t1\tfalse"));
    EXPECT_TRUE(has_line(lines, "frame\t5\tfalse\tfalse\t1\tfalse"));
    EXPECT_TRUE(has_line(lines, "frame\t6\tfalse\ttrue\t0\tfalse"));
    // Pad1 gives id 1 on motor 0 and 2 on motor 1, and Pad2 starts again at 1. The last two values
    // are Pad1's motor count and Pad3's active state.
    EXPECT_TRUE(has_line(lines, "ids\t1\t2\t1\t2\tfalse")) << "ids count from 1 per controller, across its motors";
}

TEST_F(DeviceGameTest, ANestedTableSurvivesSaveAndLoadAndHostileNamesWriteNothing) {
    // The script moves on by polling: frame 1 starts the good save and all the bad ones, a
    // finished save is closed before the loads start, and the finished loads lead to the final
    // prints and quit. In "ok\0../x" a check that stopped at the zero byte would see just "ok".
    // The 5 stands for a name that is not a string.
    write_content(std::string(frame_script) + R"(
local hostile = {"../escape", "a/b", "/abs", "..", "Upper", "a\\b", "", "ok\0../x", 5}
local tokens = {}
function frame(n)
    if n == 1 then
        saving = SaveSystem.auto_save("slot_1", {a = {b = {c = 1, "x"}}, v = Vector3(1, 2, 3), flag = true})
        print("token", type(saving), getmetatable(saving) == nil)
        for i, name in ipairs(hostile) do tokens[i] = SaveSystem.auto_save(name, {1}) end
        tokens[#tokens + 1] = SaveSystem.auto_load("../escape")
    elseif saving then
        local p = SaveSystem.progress(saving)
        if p.done then
            print("saved", p.error, p.data)
            SaveSystem.close(saving)
            print("closed", SaveSystem.progress(saving))
            saving = nil
            loading = SaveSystem.auto_load("slot_1")
            missing = SaveSystem.auto_load("never_saved")
        end
    elseif loading then
        local p = SaveSystem.progress(loading)
        local q = SaveSystem.progress(missing)
        if p.done and q.done then
            local d = p.data
            print("loaded", p.error, d.a.b.c, d.a.b[1], d.v.x, d.v.z, d.flag, p.progress)
            print("missing", q.error ~= nil, q.data)
            for _, token in ipairs(tokens) do
                local r = SaveSystem.progress(token)
                print("hostile", r.done, r.error)
            end
            print("stray", SaveSystem.progress(5), SaveSystem.progress(nil))
            loading = nil
            Application.quit()
        end
    end
end
)");
    write_save_settings();
    start();
    // Saves finish on another thread and so at no fixed frame. 500 is room for the polling, not an
    // expected length.
    run_frames(500);
    const std::vector<std::string> lines = lua_lines();
    EXPECT_TRUE(has_line(lines, "token\tuserdata\ttrue"));
    EXPECT_TRUE(has_line(lines, "saved\tnil\tnil"));
    // A closed token no longer has any progress to report.
    EXPECT_TRUE(has_line(lines, "closed\tnil"));
    // After the error column come a.b.c, a.b[1], v.x, v.z and flag, then the progress, which is 1
    // when done. The table b mixes a named key with an array element, and both must come back.
    EXPECT_TRUE(has_line(lines, "loaded\tnil\t1\tx\t1\t3\ttrue\t1"));
    EXPECT_TRUE(has_line(lines, "missing\ttrue\tnil"));
    // Nine names refused by auto_save and one by auto_load make 10. Each still hands out a token,
    // which reports done together with the error.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "hostile\ttrue\tNOVALITH_SAVEDATA_INVALID_FILENAME"), 10);
    EXPECT_TRUE(has_line(lines, "stray\tnil\tnil"));
    // Both roots are searched in full, so a save that landed in any folder below them would add an
    // entry and break the comparison.
    std::vector<std::string> saves;
    for (const std::string& root : {config.path(), data.path()})
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            if (entry.is_regular_file() && entry.path().extension() == ".sav")
                saves.push_back(std::filesystem::relative(entry.path(), config.path()).string());
    EXPECT_EQ(saves, std::vector<std::string>{"saves/slot_1.sav"});
    // These are the places "../escape" could reach: one level above the save folder, and two
    // levels above it, which lies outside the searched configuration folder.
    EXPECT_FALSE(std::filesystem::exists(save_directory().parent_path() / "escape.sav"));
    EXPECT_FALSE(std::filesystem::exists(save_directory().parent_path().parent_path() / "escape.sav"));
}

// Quaternion and Matrix4x4 values have no form in a save: what they leave
// out is named in one line per save, and the rest loads back.
TEST_F(DeviceGameTest, ASaveNamesTheMathValuesItLeavesOut) {
    struct Case {
        const char* value;
        const char* line;  // null: none
    };
    // The cases cover how a left-out value is named: by a dotted path, as "the value" when it is
    // the whole save, and by [2] for a number key. Two values in one save share a line. The
    // function in the last case gets no line.
    const Case cases[] = {
        {"{level = 3, player = {rotation = Quaternion.identity()}, pose = Matrix4x4.identity()}",
         "Script: SaveSystem.auto_save: left out player.rotation (a Quaternion), pose (a Matrix4x4): a save holds "
         "no Quaternion or Matrix4x4 values (save them as Vector3 values or tables of numbers)"},
        {"Quaternion.identity()",
         "Script: SaveSystem.auto_save: left out the value (a Quaternion): a save holds no Quaternion or Matrix4x4 "
         "values (save them as Vector3 values or tables of numbers)"},
        {"{[2] = Quaternion.identity(), v = Vector3(1, 2, 3)}",
         "Script: SaveSystem.auto_save: left out [2] (a Quaternion): a save holds no Quaternion or Matrix4x4 "
         "values (save them as Vector3 values or tables of numbers)"},
        {"{level = 3, v = Vector3(1, 2, 3), f = print}", nullptr},
    };
    std::string values;
    // Each value is wrapped in a function, so its Vector3, Quaternion and Matrix4x4 values are
    // made in the frame that saves them and not while the script loads.
    for (const Case& c : cases)
        values += "    function() return " + std::string(c.value) + " end,\n";
    // One save runs at a time: frame returns while a token is open, and the next value waits until
    // it is closed. This keeps the log lines in the order of the cases, which the comparison at
    // the end relies on.
    write_content(std::string(frame_script) + "local values = {\n" + values + R"(}
local at = 0
function frame(n)
    if saving then
        if SaveSystem.progress(saving).done then SaveSystem.close(saving); saving = nil end
        return
    end
    at = at + 1
    if at > #values then Application.quit() return end
    print("saving", at)
    saving = SaveSystem.auto_save("slot_" .. at, values[at]())
end
)");
    write_save_settings();
    start();
    run_frames(400);
    // Any line naming auto_save is collected, so an extra line for the case with a null line fails
    // the test too.
    std::vector<std::string> said;
    for (const std::string& line : test::LogRecorder::lines())
        if (line.find("SaveSystem.auto_save") != std::string::npos)
            said.push_back(line);
    std::vector<std::string> expected;
    for (const Case& c : cases)
        if (c.line)
            expected.push_back(c.line);
    EXPECT_EQ(said, expected);
}

TEST_F(DeviceGameTest, SaveSystemIsAbsentWithoutASaveDirectory) {
    write_content(std::string(frame_script) + R"(
function frame() print("save", SaveSystem == nil, LightFX.set_color_in_cube(255, 0, 0, 255, 0)); Application.quit() end
)");
    // write_save_settings() is left out, so the settings name no save directory. The expected line
    // ends after true because the LightFX call, last in the print, returns no value at all; a nil
    // would add a column.
    start();
    run_frames(3);
    EXPECT_TRUE(has_line(lua_lines(), "save\ttrue"));
}

TEST_F(DeviceGameTest, ADlcFolderIsListed) {
    // A description is four zero bytes, then the name and the package, each as a 4-byte length,
    // the text and a closing zero that the length leaves out. "Extra levels" has length 12 and
    // takes 4 + 12 + 1 = 17 bytes.
    auto description = [](const std::string& name, const std::string& package) {
        std::string bytes(4, '\0');
        const auto add_text = [&](const std::string& text) {
            const u32 length = static_cast<u32>(text.size());
            bytes.append(reinterpret_cast<const char*>(&length), 4);
            bytes += text;
            bytes.push_back('\0');
        };
        add_text(name);
        add_text(package);
        return bytes;
    };
    std::filesystem::create_directories(data / "dlc");
    // The listed file has a name of 16 hexadecimal digits. The second has equally well-formed
    // contents, so it is its file name that keeps it out.
    data.write_file("dlc/0123456789abcdef", description("Extra levels", "dlc/extra"));
    data.write_file("dlc/not_a_dlc.txt", description("Ignored", "dlc/ignored"));
    // Before a scan the result is an empty table, not nil. The scan is polled through scan_done,
    // so the frame in which it ends does not matter.
    write_content(std::string(frame_script) + R"(
function frame(n)
    if n == 1 then
        print("before", #DLC.scan_result())
        DLC.scan_for_dlc()
    elseif DLC.scan_done() then
        local result = DLC.scan_result()
        print("dlc", #result, result[1].name, result[1].package)
        Application.quit()
    end
end
)");
    start();
    run_frames(500);
    const std::vector<std::string> lines = lua_lines();
    EXPECT_TRUE(has_line(lines, "before\t0"));
    EXPECT_TRUE(has_line(lines, "dlc\t1\tExtra levels\tdlc/extra"));
}

}  // namespace
}  // namespace torven
