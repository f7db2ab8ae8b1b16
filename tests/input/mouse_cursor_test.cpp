/*
 * Drives the mouse cursor loader and the resource encoder against a headless window system. Images
 * are built as ARGB pixels from the top row down, encoded to bytes, wrapped in a buffer and stream
 * reader, and loaded through an allocator that counts live blocks. The outcome is then read back
 * through the window system's own cursor query or through the reader's failure text. The fixture
 * starts the window system before a cursor is made and shuts it down after the test. A loaded
 * cursor must be unloaded with the allocator that loaded it before the leak checks can hold.
 */
#include "input/mouse_cursor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "application/window.h"
#include "content/resource_encoders.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/stream_reader.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/trace_allocator.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

namespace w32 = ::win32;

// The buffer and reader last only for this call, and some callers pass temporary bytes, so pixels
// checked afterwards have to belong to the cursor and not to the input. The caller unloads the
// result.
MouseCursor* load(const std::vector<u8>& bytes, Allocator& allocator) {
    MemoryInputBuffer memory(bytes.data(), static_cast<u32>(bytes.size()));
    StreamReader reader(SharedBuffer::view(memory));
    const Id64 name(1);
    return static_cast<MouseCursor*>(load_mouse_cursor(nullptr, &name, reader, allocator, 0));
}

// A width x height image whose pixel (x, y), counted from the top-left, is
// 0xAA000000 | y << 8 | x.
content::CursorImage numbered(u32 width, u32 height, u32 hot_x, u32 hot_y) {
    content::CursorImage image{width, height, hot_x, hot_y, {}};
    // Rows go top to bottom, so pixel (x, y) lands at index y * width + x. In an 8 x 4 image, (7,
    // 3) is index 31 and holds 0xAA000307. The x and y fields stay apart only while x is below
    // 256.
    for (u32 y = 0; y < height; ++y)
        for (u32 x = 0; x < width; ++x)
            image.argb.push_back(0xAA000000u | y << 8 | x);
    return image;
}

std::vector<u8> encode(const content::CursorImage& image) {
    std::vector<u8> bytes;
    // An ASSERT cannot be used in a function that returns a value, so a failed encode is recorded
    // and the bytes are returned as they are.
    EXPECT_TRUE(content::encode_mouse_cursor_resource(image, bytes, nullptr));
    return bytes;
}

class MouseCursorTest : public ::testing::Test {
protected:
    void SetUp() override { w32::init_window_system(w32::Backend::headless); }
    void TearDown() override { w32::shutdown_window_system(); }
    // A new fixture is built for every test, so the live block count starts from zero each time.
    TraceAllocator allocator{"cursor_test", default_allocator()};
};

TEST_F(MouseCursorTest, ImageIsFlippedAndTheHotSpotCountsFromTheTop) {
    const std::vector<u8> bytes = encode(numbered(32, 32, 0, 0));
    // Five 4-byte words (width, height, hot spot x and y, pixel byte count) make 20 bytes, and 32
    // x 32 x 4 makes 4096.
    ASSERT_EQ(bytes.size(), 20u + 4096u);
    // The data's first row is the image's bottom row.
    u32 first;
    std::memcpy(&first, bytes.data() + 20, 4);
    EXPECT_EQ(first, 0xAA001F00u);

    MouseCursor* cursor = load(bytes, allocator);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->width, 32u);
    EXPECT_EQ(cursor->pixels.size(), 4096u);
    w32::CursorInfo info;
    ASSERT_TRUE(w32::get_cursor_info(cursor->cursor, &info));
    EXPECT_EQ(info.hot_x, 0);
    EXPECT_EQ(info.hot_y, 0);
    // The query lists rows from the top, though the stored data begins with the bottom row, so
    // index 0 must hold pixel (0, 0).
    EXPECT_EQ(info.pixels[0], 0xAA000000u);                 // top-left
    EXPECT_EQ(info.pixels[31 * 32 + 5], 0xAA001F05u);       // bottom row
    unload_mouse_cursor(nullptr, cursor, allocator, 0);

    // Unequal sides and a hot spot in the last corner expose swapped dimensions or a flipped hot
    // spot: counted from the bottom, its y would be 0 and not 3.
    cursor = load(encode(numbered(8, 4, 7, 3)), allocator);
    ASSERT_TRUE(w32::get_cursor_info(cursor->cursor, &info));
    EXPECT_EQ(info.width, 8);
    EXPECT_EQ(info.height, 4);
    EXPECT_EQ(info.hot_x, 7);
    EXPECT_EQ(info.hot_y, 3);
    EXPECT_EQ(info.pixels[3 * 8 + 7], 0xAA000307u);  // the hot spot's own pixel
    unload_mouse_cursor(nullptr, cursor, allocator, 0);
    EXPECT_EQ(allocator.live_blocks(), 0u);
}

TEST_F(MouseCursorTest, MalformedDataIsRefused) {
    std::vector<u8> good = encode(numbered(4, 4, 1, 1));
    // Each call patches a fresh copy of the good bytes, so a case has just one wrong field. Offset
    // 0 is the width, 4 the height and 16 the pixel byte count.
    auto with_word = [&](size_t offset, u32 value) {
        std::vector<u8> b = good;
        std::memcpy(b.data() + offset, &value, 4);
        return b;
    };
    std::vector<u8> big;
    // One column over the limit, with a byte count that agrees with the dimensions, so only the
    // size cap can refuse it. The encoder itself accepts the image.
    content::CursorImage huge = numbered(257, 1, 0, 0);
    EXPECT_TRUE(content::encode_mouse_cursor_resource(huge, big, nullptr));
    const char* const short_header = "it is shorter than its 16-byte header";
    const char* const wrong_pixels = "its pixel bytes are not width x height x 4";
    // The good image has 64 pixel bytes; a width of 5 would need 5 x 4 x 4 = 80. The two huge
    // dimensions also disagree with the byte count, yet the cap is the reason expected, so it must
    // be tested first. In 32 bits 0x40000001 x 4 x 4 would wrap to 16.
    const struct {
        std::vector<u8> bytes;
        const char* why;
    } cases[] = {
        {std::vector<u8>(good.begin(), good.begin() + 12), short_header},
        {std::vector<u8>(good.begin(), good.end() - 1), wrong_pixels},  // pixels end early
        {with_word(16, 60), wrong_pixels},                              // fewer bytes than 4 x 4 x 4
        {with_word(0, 5), wrong_pixels},                                // width disagrees with the byte count
        {with_word(0, 0x40000001u), "its image is larger than 256 x 256 pixels"},
        {with_word(4, 0xFFFFFFFFu), "its image is larger than 256 x 256 pixels"},
        {big, "its image is larger than 256 x 256 pixels"},
    };
    for (const auto& c : cases) {
        MemoryInputBuffer memory(c.bytes.data(), static_cast<u32>(c.bytes.size()));
        StreamReader reader(SharedBuffer::view(memory));
        const Id64 name(1);
        EXPECT_EQ(load_mouse_cursor(nullptr, &name, reader, allocator, 0), nullptr) << c.why;
        // The loader thread logs this reason, naming the resource.
        ASSERT_NE(reader.failure(), nullptr) << c.why;
        EXPECT_STREQ(reader.failure(), c.why);
    }
    // A refused load hands back nothing to unload, so it must have freed whatever it allocated.
    EXPECT_EQ(allocator.live_blocks(), 0u);
}

// An image that cannot become a cursor is still a valid resource: the object loads with a null
// handle, and unloading has to accept that.
TEST_F(MouseCursorTest, ImageWithoutACursorLoadsWithTheArrow) {
    MouseCursor* cursor = load(encode(numbered(4, 4, 9, 0)), allocator);  // hot spot outside
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->cursor, nullptr);
    unload_mouse_cursor(nullptr, cursor, allocator, 0);
    // Zero pixels need 0 x 0 x 4 = 0 bytes, so the byte count check passes and only the handle is
    // absent.
    cursor = load(encode(numbered(0, 0, 0, 0)), allocator);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->cursor, nullptr);
    unload_mouse_cursor(nullptr, cursor, allocator, 0);
}

TEST_F(MouseCursorTest, UnloadingTakesTheCursorOffTheWindowFirst) {
    Window window;
    ASSERT_TRUE(window.create("cursor", 0, 0, 64, 64));
    MouseCursor* cursor = load(encode(numbered(16, 16, 2, 2)), allocator);
    window.set_cursor(cursor->cursor);
    window.update();  // the set-cursor message
    EXPECT_EQ(window.cursor(), cursor->cursor);
    EXPECT_EQ(w32::get_cursor(), cursor->cursor);
    // No window update follows before the next two checks, so the unload itself must clear the
    // window's handle and bring back the arrow.
    unload_mouse_cursor(nullptr, cursor, allocator, 0);
    EXPECT_EQ(window.cursor(), nullptr);
    EXPECT_EQ(w32::get_cursor(), w32::load_arrow_cursor());
    // A later set-cursor message makes the window choose its cursor again; it must not bring back
    // the destroyed handle.
    w32::post_message(window.hwnd(), w32::WM_SETCURSOR, 0, 1);
    window.update();
    EXPECT_EQ(w32::get_cursor(), w32::load_arrow_cursor());
}

TEST(MouseCursorSource, TextSourceBecomesTheResource) {
    content::CursorImage image;
    std::string error;
    // Each pixel is written as aarrggbb in hex, top row first. "80ffffff" has alpha 80 and is
    // stored as the bytes FF FF FF 80.
    ASSERT_TRUE(content::parse_mouse_cursor_source(
        "width = 2 height = 2 hot_spot = [1 0]\nrows = [\"ff0000ff 00000000\" \"80ffffff ff00ff00\"]", image, &error))
        << error;
    std::vector<u8> bytes;
    ASSERT_TRUE(content::encode_mouse_cursor_resource(image, bytes, &error));
    const u8 expected[] = {2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0,
                           0xFF, 0xFF, 0xFF, 0x80, 0x00, 0xFF, 0x00, 0xFF,   // bottom row first, B G R A
                           0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(bytes, std::vector<u8>(expected, expected + sizeof expected));
    EXPECT_FALSE(content::parse_mouse_cursor_source("width = 1 height = 1 hot_spot = [0 0] rows = [\"xyz\"]", image,
                                                    &error));
    // Three pixels cannot fill a 2 x 2 image, so the encoder has to compare the pixel count with
    // the dimensions.
    const content::CursorImage short_image{2, 2, 0, 0, {1, 2, 3}};
    EXPECT_FALSE(content::encode_mouse_cursor_resource(short_image, bytes, &error));
}

}  // namespace
}  // namespace torven
