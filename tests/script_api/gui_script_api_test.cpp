// The Gui module and the Vector2, Color and Rotation2D globals on a gui of
// a gui world whose messages the test reads back.

#include <gtest/gtest.h>

#include "binding_fixture.h"
#include "gui_fixture.h"
#include "script_api/gui_script_values.h"

namespace torven {
namespace {

class GuiScriptApiTest : public test::BindingFixture {
protected:
    // The base constructor has already registered the math modules, whose functions the tests use
    // on the new values. The font is added for the text tests. Creating the gui may send messages
    // of its own, so the frame is reset to leave each test with just what it causes.
    GuiScriptApiTest() {
        register_gui_script_api(environment, nullptr);
        f.add_font("fonts/small", content::write_font_resource(test::fixture_font()));
        GuiDescription description;
        description.kind = gui_kind_screen;
        description.width = 640;
        description.height = 480;
        gui = f.guis.create_gui(&description, nullptr, 0);
        f.reset_frame();
        lua_pushlightuserdata(environment.state(), gui);
        lua_setglobal(environment.state(), "gui");
    }
    test::GuiFixture f;
    Gui* gui = nullptr;
};

TEST_F(GuiScriptApiTest, CreatesHandOutIdsAndAnyDestroyRemovesAnyPrimitive) {
    // All kinds of primitive draw their ids from one counter in the gui, so the triangle after two
    // rectangles gets 2.
    EXPECT_EQ(eval("Gui.rect(gui, Vector2(0, 0))"), "0");
    EXPECT_EQ(eval("Gui.rect(gui, Vector2(0, 0))"), "1");
    EXPECT_EQ(eval("Gui.triangle(gui, Vector2(0, 0), Vector2(1, 0), Vector2(0, 1), 2)"), "2");
    EXPECT_EQ(run("Gui.destroy_text(gui, 0)  Gui.update_rect(gui, 1, Vector2(5, 5))"), "");
    const std::vector<test::SentPrimitive> sent = f.primitives();
    // The five messages are two rectangles, the triangle, the removal and the update, in the order
    // of the calls. A removal is a message with the old id and no vertices.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[2].count, 3u);
    EXPECT_EQ(sent[2].layer, 2u);
    EXPECT_EQ(sent[3].id, 0u);
    EXPECT_EQ(sent[3].count, 0u) << "destroy_text of a rectangle's id removes it";
    EXPECT_EQ(sent[4].id, 1u);
    EXPECT_EQ(sent[4].vertices[0].position.x, 5);
    EXPECT_EQ(gui->next_primitive_id, 3u) << "updates take no id";
    // A refused call returns no value, not nil; select('#') tells the two apart.
    EXPECT_EQ(eval("select('#', Gui.rect(handle_value(), Vector2(0, 0)))"), "0") << "a handle of no gui";
    EXPECT_TRUE(f.primitives().size() == 5u);
}

// A destroyed gui's handle is refused (logged) without reading the memory
// the gui had, by every function; tostring no longer names it a gui.
TEST_F(GuiScriptApiTest, ADestroyedGuisHandleIsRefusedUnread) {
    GuiDescription description;
    description.kind = gui_kind_screen;
    lua_pushlightuserdata(environment.state(), f.guis.create_gui(&description, nullptr, 0));
    lua_setglobal(environment.state(), "gone");
    // Ids are counted for each gui, so the second gui starts at 0 as well.
    ASSERT_EQ(eval("Gui.rect(gone, Vector2(0, 0))"), "0");
    EXPECT_EQ(eval("tostring(gone)"), "[GUI]");
    // The fixture's own gui is entry 0, which makes this one entry 1. The Lua global still holds
    // the old address afterwards.
    f.guis.destroy_gui(f.guis.guis()[1]);
    // Clears what the gui sent while it lived, so that the empty check at the end speaks for the
    // refused calls alone.
    f.reset_frame();
    EXPECT_EQ(eval("tostring(gone):match('^%[Unknown C object 0x%x+%]$') ~= nil"), "true");
    for (const char* call : {"Gui.rect(gone, Vector2(0, 0))", "Gui.update_rect(gone, 0, Vector2(0, 0))",
                             "Gui.destroy_rect(gone, 0)", "Gui.move(gone, 1, 2)",
                             "Gui.has_all_glyphs(gone, 'a', 'fonts/small')"}) {
        // The log is emptied before each call so that the count of exactly one line belongs to
        // that call.
        test::LogRecorder::lines().clear();
        EXPECT_EQ(eval(std::string("select('#', ") + call + ")"), "0") << call;
        ASSERT_EQ(test::LogRecorder::lines().size(), 1u) << call;
        EXPECT_NE(test::LogRecorder::lines()[0].find(": argument 1 is not a gui"), std::string::npos) << call;
    }
    EXPECT_TRUE(f.primitives().empty());
    EXPECT_EQ(eval("Gui.rect(gui, Vector2(0, 0))"), "0") << "the live gui still works";
}

TEST_F(GuiScriptApiTest, OptionalGroupsAreRecognisedByTheirTags) {
    struct Case {
        const char* call;
        f32 x, y, width, height;
        u32 layer, colour;
    };
    // A third number in Vector2 is the layer, cut towards zero: -1.7 becomes -1, or 0xFFFFFFFF
    // unsigned. Without a size the rectangle is 100 by 100, and without a colour it is white. In
    // the last case the 7 is no recognised group, and the Color after it is not applied either.
    const Case cases[] = {
        {"Gui.rect(gui, Vector2(10, 20, 3))", 10, 20, 100, 100, 3, 0xFFFFFFFFu},
        {"Gui.rect(gui, Vector2(10, 20), Color(255, 0, 0))", 10, 20, 100, 100, 0, 0xFFFF0000u},
        {"Gui.rect(gui, Vector2(1, 2, -1.7), Vector2(30, 40), Color(1.9, 300, -1, 0))", 1, 2, 30, 40, 0xFFFFFFFFu,
         0x012CFF00u},
        {"Gui.rect(gui, Vector2(1, 2), 7, Color(0, 0, 255))", 1, 2, 100, 100, 0, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run(c.call), "") << c.call;
        const std::vector<test::SentPrimitive> sent = f.primitives();
        ASSERT_EQ(sent.size(), 1u) << c.call;
        // The first and last of the six vertices are opposite corners, so their difference is the
        // size. The vertical screen coordinate lies in position.z.
        const std::vector<GuiVertex>& v = sent[0].vertices;
        EXPECT_EQ(v[0].position.x, c.x) << c.call;
        EXPECT_EQ(v[0].position.z, c.y) << c.call;
        EXPECT_EQ(v[5].position.x - v[0].position.x, c.width) << c.call;
        EXPECT_EQ(v[5].position.z - v[0].position.z, c.height) << c.call;
        EXPECT_EQ(sent[0].layer, c.layer) << c.call;
        EXPECT_EQ(v[0].colour, c.colour) << c.call;
        f.reset_frame();
    }
}

TEST(GuiScriptValues, ColoursPackTheLowEightBitsOfEachTruncatedComponent) {
    struct Case {
        f32 argb[4];
        u32 packed;
    };
    // The components go from alpha in the top byte to blue in the lowest. 1.9 becomes 1, 300
    // becomes 300 - 256 = 44 or 0x2C, and -1 becomes 0xFF. Values far outside the integer range,
    // such as 1e30, must give 0.
    const Case cases[] = {
        {{1.9f, 300, -1, 0}, 0x012CFF00u},
        {{255, 255, 0, 0}, 0xFFFF0000u},
        {{256, -0.5f, 511, 1e30f}, 0x0000FF00u},
        {{-1e30f, 128.99f, 0, 1}, 0x00800001u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pack_gui_colour(c.argb), c.packed) << c.argb[0] << " " << c.argb[1];
}

TEST(GuiScriptValues, ResolutionFollowsTheAspectRatioSetting) {
    struct Case {
        u32 width, height;
        f32 aspect;
        f32 expected[2];
    };
    // A positive aspect ratio keeps the height and derives the width, 720 * 2 = 1440, while -1
    // keeps the real width.
    const Case cases[] = {{1280, 720, 2, {1440, 720}}, {1280, 720, -1, {1280, 720}}, {800, 600, 1, {600, 600}}};
    for (const Case& c : cases) {
        f32 out[2];
        gui_screen_resolution(c.width, c.height, c.aspect, out);
        EXPECT_EQ(out[0], c.expected[0]);
        EXPECT_EQ(out[1], c.expected[1]);
    }
}

TEST_F(GuiScriptApiTest, ValueGlobals) {
    // Vector2 gives a Vector3 whose z is the layer, 0 by default. Color gives a Quaternion with
    // alpha first, and three arguments set alpha to 255.
    EXPECT_EQ(eval("string.format('%g %g %g', Vector3.to_elements(Vector2(1, 2)))"), "1 2 0");
    EXPECT_EQ(eval("string.format('%g %g %g', Vector3.to_elements(Vector2(1, 2, 5)))"), "1 2 5");
    EXPECT_EQ(eval("string.format('%g %g %g %g', Quaternion.to_elements(Color(1, 2, 3, 4)))"), "1 2 3 4");
    EXPECT_EQ(eval("string.format('%g %g %g %g', Quaternion.to_elements(Color(1, 2, 3)))"), "255 1 2 3");
    EXPECT_EQ(eval("string.format('%g %g %g', Vector3.to_elements(Matrix4x4.translation(Rotation2D(Vector2(10, 0), "
                   "0))))"),
              "10 0 0");
    EXPECT_EQ(eval("string.format('%g %g %g', Vector3.to_elements(Matrix4x4.x(Rotation2D(Vector2(10, 0), 0))))"),
              "1 0 0");
    // (5, 0) is the pivot: it maps onto itself whatever the angle.
    EXPECT_EQ(eval("string.format('%.4f %.4f %.4f', Vector3.to_elements(Matrix4x4.transform("
                   "Rotation2D(Vector2(0, 0), 1.3, Vector2(5, 0)), Vector3(5, 0, 0))))"),
              "5.0000 0.0000 0.0000");
}

TEST_F(GuiScriptApiTest, MoveKeepsWhatItIsNotGiven) {
    const Matrix4x4 start = gui->description.pose;
    ASSERT_EQ(run("Gui.move(gui, 50, 60)"), "");
    EXPECT_EQ(gui->description.x, 50);
    EXPECT_EQ(gui->description.y, 60);
    // Comparing the bytes shows that a move by two numbers leaves the whole pose alone. The matrix
    // move below likewise keeps x at 50.
    EXPECT_EQ(std::memcmp(&gui->description.pose, &start, sizeof start), 0);
    ASSERT_EQ(run("Gui.move(gui, Matrix4x4.from_translation(Vector3(1, 2, 3)))"), "");
    EXPECT_EQ(gui->description.pose.m[3][1], 2);
    EXPECT_EQ(gui->description.x, 50);
    ASSERT_EQ(run("Gui.move(gui, 7)"), "");
    EXPECT_EQ(gui->description.x, 50) << "one value alone is not a position";
}

TEST_F(GuiScriptApiTest, TextQueriesAndTextPrimitives) {
    EXPECT_EQ(eval("Gui.has_all_glyphs(gui, 'ABC', 'fonts/small')"), "true");
    EXPECT_EQ(eval("Gui.has_all_glyphs(gui, 'ABZ', 'fonts/small')"), "false");
    // The two results are opposite corners of the text's box; at size 10 the letter A spans x from
    // 1 to 7.
    EXPECT_EQ(eval("string.format('%g %g', Vector3.x(Gui.text_extents(gui, 'A', 'fonts/small', 10)), "
                   "Vector3.x(select(2, Gui.text_extents(gui, 'A', 'fonts/small', 10))))"),
              "1 7");
    EXPECT_EQ(eval("Gui.text(gui, 'AB', 'fonts/small', 10, 'glyphs', Vector2(10, 20, 2), Color(1, 2, 3))"), "0");
    EXPECT_EQ(run("Gui.update_text(gui, 0, '\\255', 'fonts/small', 10, 'glyphs', Vector2(0, 0))"), "");
    const std::vector<test::SentPrimitive> sent = f.primitives();
    ASSERT_EQ(sent.size(), 2u);
    // Two glyphs of six vertices each make 12, so vertex 6 is the first of B. It lies at 19, which
    // is 9 to the right of the text's x of 10.
    EXPECT_EQ(sent[0].count, 12u);
    EXPECT_EQ(sent[0].layer, 2u);
    EXPECT_EQ(sent[0].vertices[6].position.x, 19);
    EXPECT_EQ(sent[0].vertices[0].colour, 0xFF010203u);
    // The doubled backslash leaves '\255' for Lua, the byte 0xFF, which cannot occur in UTF-8. The
    // update is still sent, with no vertices.
    EXPECT_EQ(sent[1].count, 0u) << "a text that starts with an invalid byte is empty";
    EXPECT_EQ(eval("select('#', Gui.resolution(gui))"), "2");
}

}  // namespace
}  // namespace torven
