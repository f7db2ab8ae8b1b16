// Guis on the game side: text layout in a fixture font, the primitive
// messages each operation writes, and the gui world's creation and
// destruction.

#include <gtest/gtest.h>

#include <cmath>

#include "gui_fixture.h"
#include "support/memory_environment.h"
#include "world/font.h"

namespace torven {
namespace {

using test::GuiFixture;
using test::SentPrimitive;

// Draws with guis whose messages stay in a frame that no renderer consumes, then checks the bytes
// they wrote. The fixture below supplies one stored font and a 640 x 480 screen description; a
// test creates a gui from the description, calls its drawing methods and decodes block 0 with
// primitives(). Decoding does not clear the block, so a test that draws in rounds calls
// reset_frame() between them, which also collects the new render objects for the fixture to
// delete. Creation is recorded in the frame's first_stream and destruction in its late_stream. The
// font validation at the end needs no gui and works on raw blocks.
const Id64 small_font() { return Id64(String("fonts/small")); }

struct GuiTest : ::testing::Test {
    GuiTest() {
        // The parameters made by text() carry just the font's id, so the font must be in the
        // manager before a test lays out text. An id that is not found gives a primitive without
        // vertices.
        f.add_font("fonts/small", content::write_font_resource(test::fixture_font()));
        screen.kind = gui_kind_screen;
        screen.width = 640;
        screen.height = 480;
    }
    // The default size equals the fixture font's nominal size of 10, so glyph metrics apply
    // unscaled and the expected numbers can be read off the glyph table. A size of 20 doubles
    // them.
    GuiTextParameters text(const char* chars, f32 size = 10) {
        GuiTextParameters t;
        t.text = chars;
        t.font = small_font();
        t.size = size;
        return t;
    }
    GuiFixture f;
    GuiDescription screen;
};

TEST_F(GuiTest, TextPlacesEachGlyphAfterTheAdvanceOfThePrevious) {
    Gui* gui = f.guis.create_gui(&screen, nullptr, 0);
    GuiTextParameters t = text("AB");
    t.x = 10;
    t.y = 20;
    t.depth = 0.5f;
    t.colour = 0x80FF0000u;
    gui->text(0, t);
    const std::vector<SentPrimitive> sent = f.primitives();
    ASSERT_EQ(sent.size(), 1u);
    // Vertices are not shared between triangles: each glyph is two triangles of three vertices, so
    // two glyphs make 12.
    ASSERT_EQ(sent[0].count, 12u);
    const std::vector<GuiVertex>& v = sent[0].vertices;
    // A: x offset 1, width 6, height 9, y offset 2, base 8 -> z from 20 - 3.
    EXPECT_FLOAT_EQ(v[0].position.x, 11);
    // z grows upwards from the pen: 20 + base 8 - y offset 2 - height 9 = 17 for the lower edge,
    // and 17 + 9 = 26 for the upper one.
    EXPECT_FLOAT_EQ(v[0].position.z, 17);
    EXPECT_FLOAT_EQ(v[5].position.x, 17);
    EXPECT_FLOAT_EQ(v[5].position.z, 26);
    // B at 10 + advance of A (7) + x offset of B (2).
    EXPECT_FLOAT_EQ(v[6].position.x, 19);
    // B's right edge is its left edge plus its width: 19 + 5 = 24.
    EXPECT_FLOAT_EQ(v[11].position.x, 24);
    // uv of B: (10, 20) size (5, 8) in 100 x 50; (u0, v1) first.
    EXPECT_FLOAT_EQ(v[6].u, 0.1f);
    // The lower edge of the quad takes the larger v: (20 + 8) / 50 = 0.56. The second vertex has
    // the other end, 20 / 50 = 0.4.
    EXPECT_FLOAT_EQ(v[6].v, 0.56f);
    EXPECT_FLOAT_EQ(v[7].v, 0.4f);
    for (const GuiVertex& vertex : v) {
        // Guis lie in the x-z plane, so the depth becomes y, and the normal points along negative
        // y.
        EXPECT_EQ(vertex.position.y, 0.5f);
        EXPECT_EQ(vertex.colour, 0x80FF0000u);
        EXPECT_EQ(vertex.normal.y, -1.0f);
    }
}

TEST_F(GuiTest, MissingCodePointsTakeTheFirstGlyph) {
    Gui* gui = f.guis.create_gui(&screen, nullptr, 0);
    // The font has no Z, so layout falls back to its first glyph, A. The two texts then have to
    // agree byte for byte, positions and uvs included.
    gui->text(0, text("Z"));
    gui->text(1, text("A"));
    const std::vector<SentPrimitive> sent = f.primitives();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[0].count, 6u);
    for (u32 i = 0; i < 6; ++i)
        EXPECT_EQ(std::memcmp(&sent[0].vertices[i], &sent[1].vertices[i], sizeof(GuiVertex)), 0);
    // Unlike layout, this query does not count the fallback as a glyph: Z makes it false even
    // though Z would draw as A. An empty text has nothing to miss and gives true, while a font
    // that is not found gives false.
    EXPECT_FALSE(gui->has_all_glyphs("AZ", small_font()));
    EXPECT_TRUE(gui->has_all_glyphs("CAB", small_font()));
    EXPECT_TRUE(gui->has_all_glyphs("", small_font()));
    EXPECT_FALSE(gui->has_all_glyphs("A", Id64(String("fonts/missing"))));
}

TEST_F(GuiTest, InvalidUtf8EndsTheTextWhereItStarts) {
    struct Case {
        const char* text;
        u32 quads;
    };
    // In order: plain text; 0xFF, which cannot start a sequence; a continuation byte with no lead;
    // a three-byte sequence cut after two bytes; a valid two-byte character, which the font lacks
    // and which still draws one fallback quad; and an overlong encoding. Glyphs before the bad
    // byte stay, those after it are dropped. Literals are split before B and A because a hex
    // escape would otherwise take those letters as further digits.
    const Case cases[] = {
        {"AB", 2}, {"A\xFF" "B", 1}, {"\x80" "AB", 0}, {"AB\xE2\x82", 2}, {"A\xC3\xA9" "B", 3}, {"\xC0\xAF" "A", 0},
    };
    Gui* gui = f.guis.create_gui(&screen, nullptr, 0);
    for (const Case& c : cases) {
        gui->text(7, text(c.text));
        const std::vector<SentPrimitive> sent = f.primitives();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].count, 6 * c.quads) << c.text;
        // Without the reset, the next round would also decode this round's message and the count
        // of one would fail.
        f.reset_frame();
    }
}

TEST_F(GuiTest, FontsThatCannotBeReadDrawNothing) {
    std::vector<std::uint8_t> empty = content::write_font_resource(content::FontSource{});
    std::vector<std::uint8_t> short_block = content::write_font_resource(test::fixture_font());
    // One byte less leaves the glyph count in the header claiming more data than the block holds.
    short_block.resize(short_block.size() - 1);
    f.add_font("fonts/empty", empty);
    f.add_font("fonts/short", short_block);
    Gui* gui = f.guis.create_gui(&screen, nullptr, 0);
    for (const char* name : {"fonts/empty", "fonts/short", "fonts/missing"}) {
        GuiTextParameters t = text("AB");
        t.font = Id64(String(name));
        gui->text(3, t);
        const std::vector<SentPrimitive> sent = f.primitives();
        ASSERT_EQ(sent.size(), 1u) << name;
        EXPECT_EQ(sent[0].count, 0u) << name << ": the id's old vertices go, none come";
        Vector3 min, max;
        gui->text_extents(t, min, max);
        // Extents that hold nothing are reported inverted, so a caller has to test min against max
        // before using them as a box.
        EXPECT_GT(min.x, max.x) << name;
        f.reset_frame();
    }
    EXPECT_EQ(Font::from_block(short_block.data(), static_cast<u32>(short_block.size())).glyph_count, 0u);
    // The header takes 24 bytes, so with 23 not even the glyph count may be read.
    EXPECT_EQ(Font::from_block(short_block.data(), 23).glyph_count, 0u);
}

TEST_F(GuiTest, TextExtentsFoldEveryQuad) {
    Gui* gui = f.guis.create_gui(&screen, nullptr, 0);
    // Each glyph supplies half of the result: A gives the minimum (3, -6) and C the maximum (23,
    // 16). Keeping just the first or the last quad would fail.
    GuiTextParameters t = text("AC", 20);
    t.x = 1;
    Vector3 min, max;
    gui->text_extents(t, min, max);
    // Scale 2: A from 1 + 2 to 1 + 2 + 12, z (8 - 2 - 9) x 2 = -6 to 12;
    // C from 1 + 14 to 1 + 14 + 8, z 16 - 8 = 8 to 16.
    EXPECT_FLOAT_EQ(min.x, 3);
    EXPECT_FLOAT_EQ(max.x, 23);
    EXPECT_FLOAT_EQ(min.z, -6);
    EXPECT_FLOAT_EQ(max.z, 16);
    EXPECT_EQ(min.y, 0);
    EXPECT_EQ(max.y, 0);
    // With no quad to fold, both corners keep their starting values, the largest float in min and
    // its negative in max.
    gui->text_extents(text(""), min, max);
    EXPECT_EQ(min.x, 3.4028235e38f);
    EXPECT_EQ(max.z, -3.4028235e38f);
}

TEST_F(GuiTest, RectDefaultsAndDestroyMessages) {
    Gui* gui = f.guis.create_gui(&screen, nullptr, 0);
    EXPECT_EQ(gui->owner.reserved, gui_tag);
    EXPECT_EQ(gui->next_primitive_id, 0u);
    gui->rect(0, GuiRect{});
    // Destroying a primitive sends a message of the same kind with the same id and no vertices,
    // which is why primitives() returns two entries.
    gui->destroy_primitive(0);
    const std::vector<SentPrimitive> sent = f.primitives();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].handle, gui->owner.render_handle);
    EXPECT_EQ(sent[0].layer, 0u);
    EXPECT_EQ(sent[0].material, no_render_handle);
    ASSERT_EQ(sent[0].count, 6u);
    // The default rect is 100 x 100 at the origin. Its two triangles share the diagonal from (100,
    // 0) to (0, 100), so those corners appear twice.
    const f32 corners[6][2] = {{0, 0}, {100, 0}, {0, 100}, {0, 100}, {100, 0}, {100, 100}};
    for (u32 i = 0; i < 6; ++i) {
        const GuiVertex& v = sent[0].vertices[i];
        EXPECT_EQ(v.position.x, corners[i][0]);
        EXPECT_EQ(v.position.z, corners[i][1]);
        EXPECT_EQ(v.position.y, 0);
        EXPECT_EQ(v.colour, 0xFFFFFFFFu);
        EXPECT_EQ(v.u, 0);
        EXPECT_EQ(v.v, 0);
    }
    EXPECT_EQ(sent[1].count, 0u);
    EXPECT_EQ(sent[1].layer, 0u);
}

TEST_F(GuiTest, ThreeDVariantsTransformPositionsAndRotateNormals) {
    Gui* gui = f.guis.create_gui(&screen, nullptr, 0);
    // A quarter turn about z (x -> y), moved by (5, 6, 7).
    Matrix4x4 pose{{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {5, 6, 7, 1}}};
    GuiRect r;
    r.width = 2;
    gui->rect_3d(0, r, pose);
    gui->text_3d(1, text("A"), pose);
    const std::vector<SentPrimitive> sent = f.primitives();
    ASSERT_EQ(sent.size(), 2u);
    // The corner (2, 0, 0) turns to (0, 2, 0) and then moves by (5, 6, 7) to (5, 8, 7).
    const GuiVertex& corner = sent[0].vertices[1];  // (2, 0, 0)
    EXPECT_FLOAT_EQ(corner.position.x, 5);
    EXPECT_FLOAT_EQ(corner.position.y, 8);
    EXPECT_FLOAT_EQ(corner.position.z, 7);
    // The normal (0, -1, 0) turns to (1, 0, 0). Adding the translation as well would give (6, 6,
    // 7), so this catches normals treated as points.
    EXPECT_FLOAT_EQ(corner.normal.x, 1);
    EXPECT_FLOAT_EQ(corner.normal.y, 0);
    EXPECT_EQ(sent[1].count, 6u);
}

TEST_F(GuiTest, MoveSendsTheDescription) {
    Gui* gui = f.guis.create_gui(&screen, nullptr, 0);
    const Matrix4x4 pose{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 2, 3, 1}}};
    gui->move(&pose, 50, 60);
    CommandStream& block = f.frame.block(0);
    CommandStream::Message m;
    ASSERT_LT(block.start(), block.end());
    // Read directly because primitives() skips messages of other kinds. The move has to be the
    // first message in the block, so creating the gui must not have written one there.
    block.read_message(block.start(), m);
    EXPECT_EQ(m.kind, gui_description_message_kind);
    ASSERT_EQ(m.payload_size, gui_description_message_size);
    GuiDescription sent;
    // The description follows 8 bytes of other payload. It is sent whole: the width set at
    // creation arrives together with the new position and pose.
    std::memcpy(&sent, static_cast<u8*>(m.payload) + 8, sizeof sent);
    EXPECT_EQ(sent.x, 50);
    EXPECT_EQ(sent.y, 60);
    EXPECT_EQ(sent.pose.m[3][2], 3);
    EXPECT_EQ(sent.width, 640);
}

TEST_F(GuiTest, DestroyingTheFirstOfThreeKeepsTheOthersInOrder) {
    Gui* a = f.guis.create_gui(&screen, nullptr, 0);
    Gui* b = f.guis.create_gui(&screen, nullptr, 0);
    Gui* c = f.guis.create_gui(&screen, nullptr, 0);
    // Clears the messages of the three creations, so what late_stream holds afterwards comes from
    // destroy_gui alone.
    f.reset_frame();
    f.guis.destroy_gui(a);
    ASSERT_EQ(f.guis.guis().size(), 2u);
    // Filling the gap with the last gui would give c, b here; the list has to close up instead.
    EXPECT_EQ(f.guis.guis()[0], b);
    EXPECT_EQ(f.guis.guis()[1], c);
    EXPECT_GT(f.frame.late_stream.end(), f.frame.late_stream.start()) << "the render gui's destruction";
}

// A "material" resource of two entries named 7 and 9 (entries only: the gui
// copies what online made, here the defaults).
struct TwoMaterials {
    explicit TwoMaterials(Allocator& a, u32 first, u32 second) : resource(a) {
        for (u32 name : {first, second}) {
            auto* entry = a.make_new<MaterialEntry>(a);
            entry->name = name;
            entry->material.name = name;
            resource.entries.push_back(entry);
        }
    }
    // The entries were made one by one with make_new and go back through the resource's allocator.
    // This body runs before the resource member is destroyed, so the list is still there to walk.
    ~TwoMaterials() {
        for (MaterialEntry* entry : resource.entries)
            resource.allocator->delete_object(entry);
    }
    MaterialResource resource;
};

TEST_F(GuiTest, MaterialsAreKeyedAndDestroyedWithTheirGui) {
    // The first resource lists its keys out of order and 7 occurs in both, so lookup may rely
    // neither on sorted input nor on unique keys.
    TwoMaterials first(default_allocator(), 9, 7), second(default_allocator(), 7, 11);
    const void* materials[] = {&first.resource, &second.resource};
    Gui* gui = f.guis.create_gui(&screen, materials, 2);
    const Material* seven = gui->find_material(7);
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(seven->name, 7u);
    ASSERT_NE(gui->find_material(11), nullptr);
    EXPECT_EQ(gui->find_material(8), nullptr);
    GuiRect r;
    r.material = 11;
    gui->bitmap(0, r);
    r.material = 8;
    gui->bitmap(1, r);
    const std::vector<SentPrimitive> sent = f.primitives();
    ASSERT_EQ(sent.size(), 2u);
    // The message carries the render handle of the gui's own copy of the material, not the key
    // given in the rect.
    EXPECT_EQ(sent[0].material, gui->find_material(11)->owner.render_handle);
    EXPECT_NE(sent[0].material, no_render_handle);
    EXPECT_EQ(sent[1].material, no_render_handle) << "an unknown key draws without a material";
    f.reset_frame();
    f.guis.destroy_gui(gui);
    u32 destructions = 0;
    CommandStream::Message m;
    for (u32 at = f.frame.late_stream.start(); at < f.frame.late_stream.end(); ++destructions)
        at = f.frame.late_stream.read_message(at, m);
    // One gui plus two entries from each of two resources. The second 7 counts as well: a
    // duplicate key still gets a render material that must be destroyed.
    EXPECT_EQ(destructions, 5u) << "the render gui and its four render materials";
}

// The font check the loader runs on every "font" block.
TEST(FontValidation, RefusesBlocksThatCannotLayTextOut) {
    const std::vector<std::uint8_t> good = content::write_font_resource(test::fixture_font());
    // Copies the valid font and overwrites size bytes at offset, so each case below differs from a
    // good block in one value. The range must lie inside the block, as nothing here checks it.
    const auto changed = [&good](u32 offset, const void* value, u32 size) {
        std::vector<std::uint8_t> block = good;
        std::memcpy(block.data() + offset, value, size);
        return block;
    };
    const f32 zero = 0, not_a_number = std::nanf("");
    const u32 lower_code_point = 64;
    std::vector<std::uint8_t> cut = good;
    cut.resize(good.size() - 1);
    // Offsets follow the layout of a 24-byte header and 32-byte glyphs. The second glyph starts at
    // 24 + 32 = 56 with its code point, and its advance is at 56 + 28 = 84. Putting 64 at 56
    // places it after the first glyph's 65, which breaks the ascending order. A font without
    // glyphs is valid, although it draws nothing.
    const struct {
        const char* label;
        std::vector<std::uint8_t> block;
        const char* why;  // null: valid
    } cases[] = {
        {"the fixture font", good, nullptr},
        {"no glyphs", content::write_font_resource(content::FontSource{}), nullptr},
        {"shorter than the header", std::vector<std::uint8_t>(good.begin(), good.begin() + 23),
         "it is shorter than its 24-byte header"},
        {"cut inside its glyphs", cut, "its glyph count runs past its data"},
        {"nominal size 0", changed(0, &zero, 4),
         "its nominal size, base line or texture size is not a finite positive number"},
        {"texture height NaN", changed(16, &not_a_number, 4),
         "its nominal size, base line or texture size is not a finite positive number"},
        {"a glyph advance NaN", changed(24 + 32 + 28, &not_a_number, 4),
         "a glyph holds a value that is not a finite number"},
        {"code points out of order", changed(24 + 32, &lower_code_point, 4), "its glyphs' code points do not ascend"},
    };
    for (const auto& c : cases) {
        char why[128] = "";
        EXPECT_EQ(validate_font(c.block.data(), static_cast<u32>(c.block.size()), why, sizeof why), c.why == nullptr)
            << c.label;
        if (c.why) {
            EXPECT_STREQ(why, c.why) << c.label;
        }
    }
}

}  // namespace
}  // namespace torven
