// The argument readers every binding shares: a value of the wrong kind is
// logged once, naming the function, and the call returns nothing without a
// script error; method syntax on a box is the module call.

#include <cmath>

#include "binding_fixture.h"

namespace torven {
namespace {

using BindingConventionsTest = test::BindingFixture;

// call is a Lua expression passing one unsuitable argument, and function is the name the log line
// must give.
struct BadArgumentCase {
    const char* call;
    const char* function;
};

// Each reader is tried with plain Lua values or with engine values of another kind. newproxy(true)
// makes a userdata with a metatable of its own, so being a userdata is not enough to be accepted.
TEST_F(BindingConventionsTest, AValueOfTheWrongKindIsLoggedOnceAndGivesNoResults) {
    const BadArgumentCase cases[] = {
        {"Thing.box(7)", "Thing.box"},
        {"Thing.box(nil)", "Thing.box"},
        {"Thing.box('x')", "Thing.box"},
        {"Thing.box({})", "Thing.box"},
        {"Thing.box(newproxy(true))", "Thing.box"},
        {"Thing.box(make_other())", "Thing.box"},
        {"Thing.box(handle_value())", "Thing.box"},
        {"Thing.box(Vector3(1, 2, 3))", "Thing.box"},
        {"Thing.handle(7)", "Thing.handle"},
        {"Thing.handle(newproxy(true))", "Thing.handle"},
        {"Thing.handle(make_thing())", "Thing.handle"},
        {"Thing.handle(unit_reference(3, 1))", "Thing.handle"},
        {"Thing.handle(Vector3(1, 2, 3))", "Thing.handle"},
        {"Thing.unit(7)", "Thing.unit"},
        {"Thing.unit(handle_value())", "Thing.unit"},
        {"Thing.unit(newproxy(true))", "Thing.unit"},
        {"Thing.unit(unit_reference(3, 1))", "Thing.unit"},
        {"Thing.vector3(7)", "Thing.vector3"},
        {"Thing.vector3(newproxy(true))", "Thing.vector3"},
        {"Thing.vector3(handle_value())", "Thing.vector3"},
        {"Thing.vector3(unit_reference(3, 1))", "Thing.vector3"},
        {"Thing.vector3(Quaternion(Vector3(0, 0, 1), 0))", "Thing.vector3"},
        {"Thing.quaternion(Vector3(1, 2, 3))", "Thing.quaternion"},
        {"Thing.quaternion('1')", "Thing.quaternion"},
        {"Thing.matrix4x4(Vector3(1, 2, 3))", "Thing.matrix4x4"},
        {"Thing.matrix4x4(make_thing())", "Thing.matrix4x4"},
    };
    for (const BadArgumentCase& c : cases) {
        // Emptying the log for each case makes the count below belong to that one call.
        test::LogRecorder::lines().clear();
        // select('#', ...) counts results, so it tells returning nothing (0) from returning a nil
        // (1).
        EXPECT_EQ(eval(std::string("select('#', ") + c.call + ")"), "0") << c.call;
        // It stops the test when there is no line, because the next check reads the first one.
        ASSERT_EQ(test::LogRecorder::lines().size(), 1u) << c.call;
        EXPECT_EQ(test::LogRecorder::lines()[0].find(std::string("Script: ") + c.function + ": argument 1"), 0u)
            << c.call << " logged " << test::LogRecorder::lines()[0];
    }
}

TEST_F(BindingConventionsTest, ValuesOfTheRightKindAreRead) {
    EXPECT_EQ(eval("Thing.box(make_thing())"), std::to_string(test::g_thing));
    EXPECT_EQ(eval("Thing.handle(handle_value())"), "true");
    EXPECT_EQ(eval("table.concat({Thing.vector3(Vector3(1, 2, 3))}, ',')"), "1,2,3");
    // A turn by angle 0 has sine 0 and cosine 1, so the parts come out in the order x, y, z, w as
    // 0,0,0,1.
    EXPECT_EQ(eval("table.concat({Thing.quaternion(Quaternion(Vector3(0, 0, 1), 0))}, ',')"), "0,0,0,1");
    // Twelve numbers go in, three axes and a position, and sixteen come out: each row of three
    // gains a fourth number, 0 for the axes and 1 for the position 5,6,7.
    EXPECT_EQ(eval("table.concat({Thing.matrix4x4(Matrix4x4(1,0,0, 0,1,0, 0,0,1, 5,6,7))}, ',')"),
              "1,0,0,0,0,1,0,0,0,0,1,0,5,6,7,1");
    EXPECT_TRUE(test::LogRecorder::lines().empty());
}

TEST_F(BindingConventionsTest, MethodSyntaxOnABoxIsTheModuleCall) {
    // If the two call forms disagreed, the expression would give false instead of the number, so
    // one comparison checks both.
    EXPECT_EQ(eval("(function() local t = make_thing() return Thing.box(t) == t:box() and t:box() end)()"),
              std::to_string(test::g_thing));
    EXPECT_EQ(eval("getmetatable(make_thing()) == Thing"), "true");
    // Each box is its own value holding the same object.
    EXPECT_EQ(eval("make_thing() ~= make_thing()"), "true");
}

TEST_F(BindingConventionsTest, ApplicationPlatformAndBuildAreFixed) {
    EXPECT_EQ(eval("Application.platform()"), "win32");
    EXPECT_EQ(eval("Application.build()"), "release");
}

struct RotationCase {
    f32 q[4];
    f32 rows[3][3];
};

// With row vectors, row 0 of the result is where the x axis goes, row 1 the y axis and row 2 the z
// axis. A transposed result would swap the signs of the off-diagonal ones and fail.
TEST(RotationRows, FollowTheRowVectorConvention) {
    // A quarter turn has a half angle of 45 degrees, whose sine and cosine are both the square
    // root of 0.5.
    const f32 h = std::sqrt(0.5f);
    const RotationCase cases[] = {
        {{0, 0, 0, 1}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {{0, 0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        // A quarter turn about z takes the x axis to y.
        {{0, 0, h, h}, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}},
        // Unnormalised: the same turn.
        {{0, 0, 2, 2}, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}},
        {{h, 0, 0, h}, {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}},
    };
    // The all-zero quaternion must give the identity, and (0,0,2,2) must be scaled by its squared
    // length 8: the first diagonal entry is 1 - 2*4/8 = 0, where leaving out the division would
    // give -7.
    for (const RotationCase& c : cases) {
        f32 rows[3][3];
        rotation_rows(c.q, rows);
        // The tolerance absorbs the rounding of h, which a float cannot hold exactly.
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(rows[r][k], c.rows[r][k], 1e-6f) << c.q[0] << "," << c.q[1] << "," << c.q[2] << "," << c.q[3];
    }
}

}  // namespace
}  // namespace torven
