// Line objects: the shapes they are filled with, the dispatch message a
// drawer writes, and how a render drawer keeps the lines of its line objects
// in one vertex array.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "foundation/memory/memory.h"
#include "render/render_line_object_drawer.h"
#include "render/render_world_proxy.h"
#include "render/state_reflection_frame.h"
#include "support/memory_environment.h"
#include "world/line_object.h"
#include "world/line_object_drawer.h"

namespace torven {
namespace {

// An absolute bound per component. The largest coordinates compared with it are about 10, where
// neighbouring floats lie roughly 1e-6 apart, so it leaves room for a few rounding steps and no
// more.
constexpr f32 tolerance = 1e-5f;

// Compares component by component, so the accepted region is a small box rather than a ball. A NaN
// in either vector makes its comparison false, so it fails the check instead of slipping through.
bool near(const Vector3& a, const Vector3& b, f32 eps = tolerance) {
    return std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps;
}

// Points rounded to a grid, so that end points that meet compare equal.
std::tuple<int, int, int> key(const Vector3& v) {
    // The grid step is 0.001. Rounding to integers also merges -0.0 with 0.0 and absorbs float
    // noise, which a set of raw floats would count as separate points.
    return {static_cast<int>(std::lround(v.x * 1000)), static_cast<int>(std::lround(v.y * 1000)),
            static_cast<int>(std::lround(v.z * 1000))};
}

f32 distance(const Vector3& a, const Vector3& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

TEST(LineObjectShapes, CircleOfFourSegmentsIsTheInscribedSquare) {
    LineObject lines(default_allocator(), 0);
    lines.add_circle(0xFF102030u, Vector3{1, 2, 3}, 2.0f, Vector3{0, 0, 1}, 4);
    ASSERT_EQ(lines.lines.size(), 4u);
    // The walk starts at the centre plus the radius times line_perpendicular of the normal: (1, 2,
    // 3) + 2 x (0, 1, 0) = (1, 4, 3). It then turns counter-clockwise seen from +z. The first
    // corner is repeated at the end so that the last line is checked to close the loop.
    const Vector3 corners[5] = {{1, 4, 3}, {-1, 2, 3}, {1, 0, 3}, {3, 2, 3}, {1, 4, 3}};
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_TRUE(near(lines.lines[i].from, corners[i])) << i;
        EXPECT_TRUE(near(lines.lines[i].to, corners[i + 1])) << i;
        EXPECT_EQ(lines.lines[i].colour, 0xFF102030u);
    }
}

TEST(LineObjectShapes, PerpendicularFollowsTheNormalsBranches) {
    // The normals are chosen to reach both branches. The zero normal must give a zero vector, not
    // the NaNs that a division by its length would produce.
    const struct {
        Vector3 normal, expected;
    } rows[] = {
        {{0, 0, 1}, {0, 1, 0}},   // |z| >= 0.5: (0, z, -y)
        {{1, 0, 0}, {0, 1, 0}},   // |z| < 0.5: (-y, x, 0)
        {{0, 1, 0}, {-1, 0, 0}},
        {{0, 0, 0}, {0, 0, 0}},   // too short to normalise
    };
    for (const auto& row : rows)
        EXPECT_TRUE(near(line_perpendicular(row.normal), row.expected))
            << row.normal.x << " " << row.normal.y << " " << row.normal.z;
}

TEST(LineObjectShapes, BoxEdgesJoinItsEightCorners) {
    LineObject lines(default_allocator(), 0);
    // The vector holds half extents, so the edges are 2, 4 and 6 long, the three lengths accepted
    // below.
    lines.add_box(0xFFFFFFFFu, matrix4x4_identity(), Vector3{1, 2, 3});
    ASSERT_EQ(lines.lines.size(), 12u);
    // Twelve edges have 24 end points, and the set folds them to the distinct ones. Comparing it
    // for equality with the expected corners catches a missing corner as well as a stray one.
    std::set<std::tuple<int, int, int>> ends;
    for (const Line& line : lines.lines) {
        ends.insert(key(line.from));
        ends.insert(key(line.to));
        // Every edge runs along one axis, the full extent.
        const f32 d = distance(line.from, line.to);
        EXPECT_TRUE(std::fabs(d - 2) < tolerance || std::fabs(d - 4) < tolerance || std::fabs(d - 6) < tolerance) << d;
    }
    std::set<std::tuple<int, int, int>> corners;
    for (int i : {-1, 1})
        for (int j : {-1, 1})
            for (int k : {-1, 1})
                corners.insert(key(Vector3{static_cast<f32>(i), 2.0f * j, 3.0f * k}));
    EXPECT_EQ(ends, corners);
    // The first corner is (-1, -2, -3): its x, y and z edges come first.
    EXPECT_TRUE(near(lines.lines[0].from, Vector3{-1, -2, -3}));
    EXPECT_TRUE(near(lines.lines[0].to, Vector3{1, -2, -3}));
    EXPECT_TRUE(near(lines.lines[1].to, Vector3{-1, 2, -3}));
    EXPECT_TRUE(near(lines.lines[2].to, Vector3{-1, -2, 3}));
}

TEST(LineObjectShapes, BoxFollowsItsPose) {
    Matrix4x4 pose = matrix4x4_identity();
    // Row 3 holds the translation, since points are row vectors multiplied from the left. The
    // first corner's x becomes -1 + 10 = 9.
    pose.m[3][0] = 10;
    LineObject lines(default_allocator(), 0);
    lines.add_box(0xFFFFFFFFu, pose, Vector3{1, 1, 1});
    EXPECT_TRUE(near(lines.lines[0].from, Vector3{9, -1, -1}));
}

TEST(LineObjectShapes, SphereOfOnePartIsThreeGreatCircles) {
    LineObject lines(default_allocator(), 0);
    lines.add_sphere(0xFFFFFFFFu, Vector3{0, 0, 0}, 2.0f, 8, 1);
    ASSERT_EQ(lines.lines.size(), 3u * 8u);
    for (const Line& line : lines.lines)
        EXPECT_NEAR(distance(line.from, Vector3{0, 0, 0}), 2.0f, tolerance);
    // Circles about z, then y, then x: each stays in its plane.
    for (u32 i = 0; i < 8; ++i) {
        EXPECT_NEAR(lines.lines[i].from.z, 0, tolerance);
        EXPECT_NEAR(lines.lines[8 + i].from.y, 0, tolerance);
        EXPECT_NEAR(lines.lines[16 + i].from.x, 0, tolerance);
    }
}

TEST(LineObjectShapes, SphereOfTwoPartsAddsSixSmallerCircles) {
    LineObject lines(default_allocator(), 0);
    // Two parts put an extra circle at +0.5 and at -0.5 on each of the three axes, hence six.
    // Their segment count shrinks with their radius, giving 60 + 102 = 162 lines in all.
    lines.add_sphere(0xFFFFFFFFu, Vector3{0, 0, 0}, 1.0f, 20, 2);
    // Radius sqrt(0.75) at offset 0.5: trunc(20 x 0.866 + 0.5) = 17 segments.
    EXPECT_EQ(lines.lines.size(), 3u * 20u + 6u * 17u);
    EXPECT_NEAR(lines.lines[60].from.z, 0.5f, tolerance);
}

TEST(LineObjectShapes, DegenerateAndHugeCountsStayBounded) {
    LineObject lines(default_allocator(), 0);
    // Each of these five calls has a zero radius, a part count of zero or less, or no segments,
    // and must add nothing. The array is checked once after them all, so a line from any one of
    // them fails the test.
    lines.add_sphere(0xFFFFFFFFu, Vector3{0, 0, 0}, 0.0f, 20, 2);
    lines.add_sphere(0xFFFFFFFFu, Vector3{0, 0, 0}, 1.0f, 20, 0);
    lines.add_half_sphere(0xFFFFFFFFu, Vector3{0, 0, 0}, 1.0f, Vector3{0, 0, 1}, 20, -1);
    lines.add_circle(0xFFFFFFFFu, Vector3{0, 0, 0}, 1.0f, Vector3{0, 0, 1}, 0);
    lines.add_half_sphere(0xFFFFFFFFu, Vector3{0, 0, 0}, 0.0f, Vector3{0, 0, 1}, 20, 2);
    EXPECT_EQ(lines.lines.size(), 0u);
    // The array is still empty here, so its size afterwards is exactly the cap on segments.
    // Without the cap this call would try to store two billion lines.
    lines.add_circle(0xFFFFFFFFu, Vector3{0, 0, 0}, 1.0f, Vector3{0, 0, 1}, 2000000000);
    EXPECT_EQ(lines.lines.size(), max_line_shape_segments);
}

TEST(LineObjectShapes, HalfSphereLiesOnTheSideAgainstItsNormal) {
    LineObject lines(default_allocator(), 0);
    lines.add_half_sphere(0xFFFFFFFFu, Vector3{0, 0, 0}, 1.0f, Vector3{0, 0, 1}, 8, 2);
    // The loop below passes trivially on an empty array, so the shape must first be shown to have
    // lines.
    ASSERT_GT(lines.lines.size(), 0u);
    for (const Line& line : lines.lines) {
        EXPECT_LE(line.from.z, tolerance);
        EXPECT_LE(line.to.z, tolerance);
        EXPECT_LE(distance(line.from, Vector3{0, 0, 0}), 1.0f + tolerance);
    }
}

TEST(LineObjectShapes, CapsuleSidesRunFromEndToEnd) {
    LineObject lines(default_allocator(), 0);
    lines.add_capsule(0xFF00FF00u, Vector3{0, 0, 0}, Vector3{0, 0, 4}, 1.0f, 8, 4);
    ASSERT_GT(lines.lines.size(), 4u);
    // The four side lines are added ahead of the domes. Each runs parallel to the axis from z = 0
    // to z = 4, at the radius from it.
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_NEAR(lines.lines[i].from.z, 0, tolerance);
        EXPECT_NEAR(lines.lines[i].to.z, 4, tolerance);
        EXPECT_NEAR(std::hypot(lines.lines[i].from.x, lines.lines[i].from.y), 1.0f, tolerance);
    }
    // The domes point away from the segment.
    f32 lowest = 0, highest = 0;
    for (const Line& line : lines.lines) {
        lowest = std::min({lowest, line.from.z, line.to.z});
        highest = std::max({highest, line.from.z, line.to.z});
    }
    // The domes reach one radius beyond each end: 0 - 1 = -1 and 4 + 1 = 5. The wider tolerance of
    // 0.05 accepts domes whose end points stop just short of the pole.
    EXPECT_NEAR(lowest, -1.0f, 0.05f);
    EXPECT_NEAR(highest, 5.0f, 0.05f);
}

TEST(LineObjectShapes, AxesAreRedGreenBlueAlongThePoseRows) {
    Matrix4x4 pose = matrix4x4_identity();
    pose.m[3][0] = 1;
    LineObject lines(default_allocator(), 0);
    lines.add_axes(pose, 2.0f);
    ASSERT_EQ(lines.lines.size(), 3u);
    EXPECT_EQ(lines.lines[0].colour, 0xFFFF0000u);
    EXPECT_EQ(lines.lines[1].colour, 0xFF00FF00u);
    EXPECT_EQ(lines.lines[2].colour, 0xFF0000FFu);
    // Each axis ends at the pose's origin plus the length times one row: (1, 0, 0) + 2 x (1, 0, 0)
    // = (3, 0, 0).
    EXPECT_TRUE(near(lines.lines[0].to, Vector3{3, 0, 0}));
    EXPECT_TRUE(near(lines.lines[1].to, Vector3{1, 2, 0}));
    EXPECT_TRUE(near(lines.lines[2].to, Vector3{1, 0, 2}));
}

// A drawer over a proxy with one frame; the messages of block 0 are read back.
class LineDrawerTest : public ::testing::Test {
protected:
    LineDrawerTest() : frame(default_allocator(), default_allocator()), proxy(default_allocator(), nullptr) {
        // The frame must be in place before the drawer is created, because creation writes its
        // message into that frame's first stream. Dispatched lines go to block 0 instead, so
        // messages() doesn't see the creation message.
        proxy.exchange_frame(&frame);
        proxy.create_line_object_drawer(drawer.owner, false, drawer.shader_name_key);
        // The creation message carries the render drawer's pointer 12 bytes into its payload. That
        // offset is not a multiple of eight, so the pointer is copied out bytewise rather than
        // read through a cast.
        std::memcpy(&render_drawer, static_cast<u8*>(first_payload(frame.first_stream)) + 12, sizeof render_drawer);
    }
    // The message hands over a bare pointer and nothing else in this fixture takes it, so the
    // fixture owns the render drawer and frees it.
    ~LineDrawerTest() override { default_allocator().delete_object(render_drawer); }
    static void* first_payload(CommandStream& stream) {
        CommandStream::Message message;
        stream.read_message(stream.start(), message);
        return message.payload;
    }
    // Drains block 0: each payload is copied for the caller and also applied to render_drawer, so
    // the tests can check the bytes sent and their effect together. The frame is reset at the end,
    // so the next call returns only what was dispatched since. The copies are needed because the
    // payloads live in the stream being reset.
    std::vector<std::vector<u8>> messages() {
        std::vector<std::vector<u8>> out;
        CommandStream& block = frame.block(0);
        for (u32 o = block.start(); o < block.end();) {
            CommandStream::Message m;
            o = block.read_message(o, m);
            out.emplace_back(static_cast<u8*>(m.payload), static_cast<u8*>(m.payload) + m.payload_size);
            EXPECT_TRUE(render_drawer->apply_message(m.kind, m.payload, m.payload_size));
        }
        frame.reset();
        return out;
    }

    // Declaration order matters: the frame is built before the proxy that uses it and, as members
    // are destroyed in reverse, outlives it.
    StateReflectionFrame frame;
    RenderWorldProxy proxy;
    LineObjectDrawer drawer{default_allocator(), false, 0};
    RenderLineObjectDrawer* render_drawer = nullptr;
};

TEST_F(LineDrawerTest, DispatchWritesTheMessageBytes) {
    LineObject* first = drawer.create_line_object();
    // A second line object is used so that the id in the message is 1 rather than zero.
    LineObject* second = drawer.create_line_object();
    EXPECT_EQ(first->id, 0u);
    second->add_line(0xFF010203u, Vector3{1, 2, 3}, Vector3{4, 5, 6});
    drawer.dispatch(second);
    const auto sent = messages();
    ASSERT_EQ(sent.size(), 1u);
    // The header is five words, 20 bytes: the third is the line object's id, the fourth the line
    // count and the fifth the offset of the lines. One line takes 28 bytes, two points of 12 and a
    // colour of 4, so the message is 48 bytes long.
    const u32 words[12] = {4, drawer.owner.render_handle, 1, 1, 20};
    std::vector<u8> expected(48);
    std::memcpy(expected.data(), words, 20);
    const f32 points[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(expected.data() + 20, points, 24);
    const u32 colour = 0xFF010203u;
    std::memcpy(expected.data() + 44, &colour, 4);
    EXPECT_EQ(sent[0], expected);
}

TEST_F(LineDrawerTest, AnEmptiedLineObjectClearsItsLinesOnce) {
    LineObject* lines = drawer.create_line_object();
    drawer.dispatch(lines);
    EXPECT_EQ(messages().size(), 0u) << "nothing was drawn, so nothing is cleared";
    lines->add_line(0xFFFFFFFFu, Vector3{0, 0, 0}, Vector3{1, 0, 0});
    drawer.dispatch(lines);
    EXPECT_EQ(messages().size(), 1u);
    EXPECT_EQ(render_drawer->line_count(), 1u);
    lines->reset();
    drawer.dispatch(lines);
    const auto sent = messages();
    ASSERT_EQ(sent.size(), 1u);
    // A clearing message is the bare header with a count of zero, read at byte 12 below.
    EXPECT_EQ(sent[0].size(), 20u);
    u32 count;
    std::memcpy(&count, sent[0].data() + 12, 4);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(render_drawer->line_count(), 0u) << "the render side dropped the lines";
    EXPECT_EQ(render_drawer->ranges.size(), 0u);
    drawer.dispatch(lines);
    EXPECT_EQ(messages().size(), 0u);
}

// Line i stands at x = base + i, runs from y = 0 to y = 1 and carries i in the low bits of its
// colour. A vertex therefore tells which batch, line and end it came from.
std::vector<Line> some_lines(u32 n, f32 base) {
    std::vector<Line> lines;
    for (u32 i = 0; i < n; ++i)
        lines.push_back(Line{{base + i, 0, 0}, {base + i, 1, 0}, 0xFF000000u | i});
    return lines;
}

// The index counts vertices, while the drawer's array is addressed in bytes, hence the scaling by
// the vertex size.
LineVertex vertex_at(const RenderLineObjectDrawer& drawer, u32 index) {
    LineVertex v;
    std::memcpy(&v, drawer.vertices.data() + index * sizeof v, sizeof v);
    return v;
}

TEST(RenderLineObjectDrawerTest, SameCountWritesInPlaceOtherCountsMoveToTheEnd) {
    RenderLineObjectDrawer drawer(default_allocator(), false, 0, nullptr);
    const auto a = some_lines(3, 0), b = some_lines(2, 100), a2 = some_lines(3, 50), a5 = some_lines(5, 70);
    drawer.set_lines(7, 3, a.data());
    drawer.set_lines(9, 2, b.data());
    // Every line takes two vertices: object 7 holds 0 to 5 and object 9 holds 6 to 9.
    ASSERT_EQ(drawer.vertex_count(), 10u);

    drawer.set_lines(7, 3, a2.data());
    EXPECT_EQ(drawer.vertex_count(), 10u);
    EXPECT_EQ(drawer.ranges[0].line_object_id, 7u) << "same count: the range stays where it was";
    EXPECT_EQ(vertex_at(drawer, 0).position.x, 50.0f);
    EXPECT_EQ(vertex_at(drawer, 6).position.x, 100.0f);

    // Growing object 7 from three lines to five removes its 6 vertices, slides object 9 down to 0
    // to 3 and appends 10 new ones at 4 to 13, so the total is 10 - 6 + 10 = 14.
    drawer.set_lines(7, 5, a5.data());
    EXPECT_EQ(drawer.vertex_count(), 14u);
    EXPECT_EQ(drawer.line_count(), 7u);
    EXPECT_EQ(drawer.vertex_buffer->count, 14u);
    ASSERT_EQ(drawer.ranges.size(), 2u);
    EXPECT_EQ(drawer.ranges[0].line_object_id, 9u);
    EXPECT_EQ(drawer.ranges[0].first_vertex, 0u) << "the later range moved down";
    EXPECT_EQ(drawer.ranges[1].line_object_id, 7u);
    EXPECT_EQ(drawer.ranges[1].first_vertex, 4u);
    EXPECT_EQ(drawer.ranges[1].end_vertex, 14u);
    EXPECT_EQ(vertex_at(drawer, 0).position.x, 100.0f);
    EXPECT_EQ(vertex_at(drawer, 4).position.x, 70.0f);
    EXPECT_EQ(vertex_at(drawer, 5).position.y, 1.0f) << "a line's from then its to";
    // Vertex 13 is the end of the fifth line, 4 + 2 x 4 + 1, and shows that the colour is stored
    // on the second vertex too.
    EXPECT_EQ(vertex_at(drawer, 13).colour, 0xFF000004u);

    // A count of zero removes the range altogether, and no line is read, so the pointer may be
    // null.
    drawer.set_lines(9, 0, nullptr);
    EXPECT_EQ(drawer.vertex_count(), 10u);
    ASSERT_EQ(drawer.ranges.size(), 1u);
    EXPECT_EQ(drawer.ranges[0].first_vertex, 0u);
}

TEST(RenderLineObjectDrawerTest, MalformedMessagesAreRefused) {
    RenderLineObjectDrawer drawer(default_allocator(), true, 0, nullptr);
    EXPECT_EQ(drawer.batch.depth, -1000.0f) << "screen-space lines sort first";
    EXPECT_EQ(drawer.batch.primitive_type, static_cast<u32>(primitive_line_list));
    const struct {
        u32 kind, count, offset, size;
    } rows[] = {
        {1, 0, 20, 20},      // another kind
        {0, 0, 20, 16},      // short header
        {0, 2, 20, 20 + 28},  // lines past the payload
        {0, 0, 8, 20},       // lines inside the header
        {0, 0x40000000u, 20, 64},  // a count whose bytes wrap 32 bits
    };
    // The buffer is larger than every size passed, so a refusal has to come from the size argument
    // and not from where the memory ends.
    std::vector<u8> payload(128);
    for (const auto& row : rows) {
        const u32 words[5] = {4, 0, 1, row.count, row.offset};
        std::memcpy(payload.data(), words, sizeof words);
        EXPECT_FALSE(drawer.apply_message(row.kind, payload.data(), row.size)) << row.count << " " << row.size;
    }
    EXPECT_EQ(drawer.vertex_count(), 0u);
}

TEST(RenderLineObjectDrawerTest, ScreenSpaceMatricesPutPixelsOnPixels) {
    Matrix4x4 world, projection;
    screen_space_matrices(200, 100, world, projection);
    const auto clip = [&](f32 px, f32 py) {
        // Pixels lie in the world's x and z. The middle coordinate is set to 7 to show that the
        // depth still comes out as 0.
        const f32 p[4] = {px, 7, py, 1};
        f32 w[4] = {}, c[4] = {};
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i)
                w[j] += p[i] * world.m[i][j];
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i)
                c[j] += w[i] * projection.m[i][j];
        return Vector3{c[0] / c[3], c[1] / c[3], c[2] / c[3]};
    };
    EXPECT_TRUE(near(clip(0, 0), Vector3{-1, -1, 0}));
    EXPECT_TRUE(near(clip(200, 100), Vector3{1, 1, 0}));
    // 50 of 200 gives 2 x 0.25 - 1 = -0.5, and 75 of 100 gives 2 x 0.75 - 1 = 0.5. Pixel (0, 0)
    // lands on clip (-1, -1), so y is not flipped.
    EXPECT_TRUE(near(clip(50, 75), Vector3{-0.5f, 0.5f, 0}));
}

TEST(RenderLineObjectDrawerTest, RenderThreadLineObjectsHaveTheirOwnIds) {
    RenderLineObjectDrawer drawer(default_allocator(), false, 0, nullptr);
    LineObject* first = drawer.create_line_object();
    LineObject* second = drawer.create_line_object();
    // Only the step between ids is checked, not the value they start from.
    EXPECT_EQ(second->id, first->id + 1);
    second->add_line(0xFFFFFFFFu, Vector3{0, 0, 0}, Vector3{1, 1, 1});
    // This overload takes the line object directly and updates the vertices at once, with no
    // message in between.
    drawer.set_lines(*second);
    EXPECT_EQ(drawer.line_count(), 1u);
    drawer.destroy_line_object(first);
    EXPECT_EQ(drawer.line_objects.size(), 1u);
}

}  // namespace
}  // namespace torven
