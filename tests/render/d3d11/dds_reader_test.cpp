/*
 * Checks that DDS bytes become the right TextureImage, and that damaged input is refused without
 * leaving surfaces behind. Most cases build a small image, turn it into file bytes with
 * content::write_dds, sometimes patch or cut those bytes, and pass them to read_dds from memory or
 * through a StreamReader. On success the image holds one allocated block per face and level, which
 * the test hands back through free_image. The last test goes through content::read_source_folder
 * instead and looks at the message it reports.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "content/dds_writer.h"
#include "content/engine_source_encoders.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/stream_reader.h"
#include "foundation/memory/memory.h"
#include "render/d3d11/dds_reader.h"
#include "render/texture_image.h"
#include "support/memory_environment.h"
#include "support/temp_directory.h"

namespace torven {
namespace {

using content::DdsFormat;

// Outcome of one read from memory. error is null unless read_dds stored a reason, so a refusal
// without a reason can be told apart from one with it.
struct Read {
    bool ok;
    const char* error;
};

Read read_bytes(TextureImage& image, const std::vector<std::uint8_t>& bytes) {
    const char* error = nullptr;
    const bool ok = read_dds(image, bytes.data(), bytes.size(), default_allocator(), &error);
    return {ok, error};
}

// Returns each surface to default_allocator(), the allocator read_bytes passes to read_dds;
// surfaces read with another allocator must not come here. Emptying the array afterwards drops the
// dangling pointers and lets the same image be read into again.
void free_image(TextureImage& image) {
    for (u8* surface : image.surfaces)
        default_allocator().deallocate(surface);
    image.surfaces.resize(0);
}

// Overwrites four bytes in host byte order. offset counts from the start of the file, so a header
// field lies at 4, for the magic, plus its place in the header. There is no bounds check: offset +
// 4 must not exceed the size.
void put(std::vector<std::uint8_t>& bytes, u32 offset, u32 value) { std::memcpy(bytes.data() + offset, &value, 4); }

TEST(DdsReader, Dxt1ChainOf256HasTheBlockSizes) {
    TextureImage image(default_allocator());
    ASSERT_TRUE(read_bytes(image, content::write_dds(content::make_dds_image(DdsFormat::dxt1, 256, 256, 9, false))).ok);
    EXPECT_EQ(image.format, u32{texture_format_dxt1});
    ASSERT_EQ(image.surfaces.size(), 9u);
    // DXT1 stores 8 bytes per 4 x 4 block: 256 / 4 = 64 blocks a side gives 64 * 64 * 8 = 32768.
    // Levels 4, 2 and 1 texels wide still fill a whole block, hence the three 8s at the end.
    const u32 sizes[9] = {32768, 8192, 2048, 512, 128, 32, 8, 8, 8};
    for (u32 i = 0; i < 9; ++i)
        EXPECT_EQ(texture_surface_size(image.format, 256 >> i, 256 >> i), sizes[i]) << i;
    free_image(image);
}

TEST(DdsReader, FormatsFacesAndLevels) {
    struct Case {
        DdsFormat format;
        u32 width, height, mips;
        bool cube;
        u32 expected_format, faces, surfaces;
    };
    // surfaces is faces times levels. The cube row asks for 0 levels and still expects 6 surfaces,
    // because a count of 0 stands for a single level on each of the six faces.
    const Case cases[] = {
        {DdsFormat::bgra8, 8, 2, 4, false, texture_format_r8g8b8a8, 1, 4},
        {DdsFormat::dxt3, 16, 16, 1, false, texture_format_dxt3, 1, 1},
        {DdsFormat::dxt5, 4, 4, 3, false, texture_format_dxt5, 1, 3},
        {DdsFormat::ati1, 8, 8, 1, false, texture_format_ati1, 1, 1},
        {DdsFormat::ati2, 8, 8, 1, false, texture_format_ati2, 1, 1},
        {DdsFormat::rgba16f, 2, 2, 1, false, texture_format_r16g16b16a16f, 1, 1},
        {DdsFormat::rgba32f, 2, 2, 2, false, texture_format_r32g32b32a32f, 1, 2},
        {DdsFormat::bgra8, 4, 4, 0, true, texture_format_r8g8b8a8, 6, 6},
    };
    for (const Case& c : cases) {
        TextureImage image(default_allocator());
        Read r = read_bytes(image, content::write_dds(content::make_dds_image(c.format, c.width, c.height, c.mips,
                                                                                 c.cube)));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(image.format, c.expected_format);
        EXPECT_EQ(image.faces, c.faces);
        // image_type is 2 for a cube and 0 for a flat texture.
        EXPECT_EQ(image.image_type, c.cube ? 2u : 0u);
        EXPECT_EQ(image.surfaces.size(), c.surfaces);
        free_image(image);
    }
}

TEST(DdsReader, NonSquareLevelsHalveToOne) {
    auto dds = content::make_dds_image(DdsFormat::bgra8, 8, 2, 4, false);
    TextureImage image(default_allocator());
    ASSERT_TRUE(read_bytes(image, content::write_dds(dds)).ok);
    // Texel counts of 8 x 2, 4 x 1, 2 x 1 and 1 x 1: the height stays at 1 while the width goes on
    // halving. Each texel takes 4 bytes.
    const u32 pixels[4] = {16, 4, 2, 1};
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(dds.surfaces[i].size(), pixels[i] * 4);
        // The surface bytes must equal the source image's, so BGRA data arrives with its channel
        // order untouched although the format constant reads r8g8b8a8.
        EXPECT_EQ(std::memcmp(image.surfaces[i], dds.surfaces[i].data(), dds.surfaces[i].size()), 0);
    }
    free_image(image);
}

TEST(DdsReader, MasksAndFourCcDecideTheFormat) {
    auto bytes = content::write_dds(content::make_dds_image(DdsFormat::bgra8, 4, 4, 1, false));
    TextureImage image(default_allocator());
    // Offset 100 in the header is the alpha mask. Clearing it leaves the colour masks as they
    // were, and the format must come out the same.
    put(bytes, 4 + 100, 0);  // X8R8G8B8
    ASSERT_TRUE(read_bytes(image, bytes).ok);
    EXPECT_EQ(image.format, u32{texture_format_r8g8b8a8});
    free_image(image);

    // Offsets 88 and 96 are the red and blue masks. With these values red sits in the lowest byte,
    // an order the reader has to refuse rather than load with red and blue swapped.
    put(bytes, 4 + 88, 0x000000FF);  // R, G, B, A order
    put(bytes, 4 + 96, 0x00FF0000);
    EXPECT_FALSE(read_bytes(image, bytes).ok);

    auto dxt5 = content::write_dds(content::make_dds_image(DdsFormat::dxt5, 4, 4, 1, false));
    put(dxt5, 4 + 84, 32);  // a bit count does not beat the FourCC
    ASSERT_TRUE(read_bytes(image, dxt5).ok);
    EXPECT_EQ(image.format, u32{texture_format_dxt5});
    free_image(image);
}

TEST(DdsReader, RefusesDamagedHeadersAndShortData) {
    // 64 halves to 1 in exactly 7 levels, so this chain is already full and 8 levels is the
    // smallest count that is too many. Its data is 2048 + 512 + 128 + 32 + 3 * 8 = 2744 bytes.
    const auto good = content::write_dds(content::make_dds_image(DdsFormat::dxt1, 64, 64, 7, false));
    struct Case {
        const char* what;
        u32 offset;
        u32 value;
    };
    // Each row replaces one 32-bit field. In the last one a width of 128 is valid by itself, but
    // the top level alone then needs 32 * 16 * 8 = 4096 bytes, more than the 2744 present.
    const Case cases[] = {
        {"magic", 0, 0x20202020},
        {"header size", 4, 100},
        {"width 0", content::dds_offset_width, 0},
        {"height above the limit", content::dds_offset_height, 16385},
        {"huge width", content::dds_offset_width, 0xFFFFFFFF},
        {"more levels than the size allows", content::dds_offset_mip_count, 8},
        {"unknown FourCC", content::dds_offset_four_cc, 0x31545846},
        {"bigger than the data", content::dds_offset_width, 128},
    };
    for (const Case& c : cases) {
        // A fresh copy for each row, so that a refusal comes from this row's field and not from an
        // earlier one.
        auto bytes = good;
        put(bytes, c.offset, c.value);
        TextureImage image(default_allocator());
        Read r = read_bytes(image, bytes);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_NE(r.error, nullptr) << c.what;
        EXPECT_TRUE(image.surfaces.empty()) << c.what;
    }
    // The cuts fall inside the 4-byte magic, inside the header, and one byte before the end of the
    // last level.
    for (std::size_t cut : {std::size_t{3}, std::size_t{100}, good.size() - 1}) {
        std::vector<std::uint8_t> bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        TextureImage image(default_allocator());
        EXPECT_FALSE(read_bytes(image, bytes).ok) << cut;
        EXPECT_TRUE(image.surfaces.empty());
    }
}

// Remembers the largest block asked for; the default allocator serves.
class LargestRequest final : public Allocator {
public:
    LargestRequest() : Allocator(nullptr) {}
    // Notes the size before forwarding, so a huge request is recorded even if the default
    // allocator cannot serve it.
    void* allocate(u32 size, u32 alignment) override {
        largest = size > largest ? size : largest;
        return default_allocator().allocate(size, alignment);
    }
    void deallocate(void* block) override { default_allocator().deallocate(block); }
    u32 largest = 0;
};

// A header that claims 16384 x 16384 texels over 64 bytes of data is refused
// before the surfaces are allocated, from memory and from a stream alike.
TEST(DdsReader, SurfacesLargerThanTheDataLeftAreRefusedBeforeAllocating) {
    auto bytes = content::write_dds(content::make_dds_image(DdsFormat::bgra8, 4, 4, 1, false));
    // Magic, header and 4 * 4 * 4 bytes of pixels, 192 in all.
    ASSERT_EQ(bytes.size(), 4u + 124 + 64);
    // The claimed top level would take 16384 * 16384 * 4 bytes, which is 1 GiB.
    put(bytes, content::dds_offset_width, 16384);
    put(bytes, content::dds_offset_height, 16384);
    const char* why = nullptr;
    {
        LargestRequest allocator;
        TextureImage image(default_allocator());
        EXPECT_FALSE(read_dds(image, bytes.data(), bytes.size(), allocator, &why));
        EXPECT_NE(why, nullptr);
        // The bound is the file size rather than zero, which leaves room for small requests while
        // a surface of the claimed size would break it.
        EXPECT_LE(allocator.largest, bytes.size());
        EXPECT_TRUE(image.surfaces.empty());
    }
    // Same bytes through a stream. memory is declared before reader and so is destroyed after it.
    MemoryInputBuffer memory(bytes.data(), static_cast<u32>(bytes.size()));
    StreamReader reader(SharedBuffer::view(memory));
    LargestRequest allocator;
    TextureImage image(default_allocator());
    EXPECT_FALSE(read_dds(image, reader, allocator, &why));
    EXPECT_LE(allocator.largest, bytes.size());
    EXPECT_TRUE(image.surfaces.empty());
}

TEST(DdsReader, ReadsFromTheLoadersStreamAndStopsAtItsEnd) {
    const auto bytes = content::write_dds(content::make_dds_image(DdsFormat::dxt3, 8, 8, 2, false));
    std::vector<std::uint8_t> two = bytes;
    // One file is 128 bytes of magic and header plus 64 + 16 bytes of DXT3 blocks, so the second
    // starts at byte 208. A reader that took too much or too little would miss its magic.
    two.insert(two.end(), bytes.begin(), bytes.end());
    MemoryInputBuffer memory(two.data(), static_cast<u32>(two.size()));
    StreamReader reader(SharedBuffer::view(memory));
    const char* why = nullptr;
    for (int i = 0; i < 2; ++i) {  // two files back to back: each read leaves the stream at the next
        TextureImage image(default_allocator());
        ASSERT_TRUE(read_dds(image, reader, default_allocator(), &why)) << why;
        EXPECT_EQ(image.surfaces.size(), 2u);
        free_image(image);
    }
    // Both files are consumed by now; a read at the end of the stream must fail and leave the
    // image empty.
    TextureImage image(default_allocator());
    EXPECT_FALSE(read_dds(image, reader, default_allocator(), &why));
    EXPECT_TRUE(image.surfaces.empty());
}

// The content tool runs DDS files through this reader: a file it would
// refuse fails the build, named, with the reader's reason.
TEST(DdsReader, TheContentToolRefusesWhatTheReaderRefuses) {
    const auto good = content::write_dds(content::make_dds_image(DdsFormat::dxt1, 8, 8, 1, false));
    auto unsupported = good;
    put(unsupported, content::dds_offset_four_cc, make_four_cc('D', 'X', '1', '0'));
    // Drops the last byte of the only level: 31 of its 32 bytes remain.
    const std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* reason;  // null: accepted
    };
    const Case cases[] = {
        {"good", good, nullptr},
        {"unsupported", unsupported, "pixel format"},
        {"truncated", truncated, "ends inside"},
    };
    for (const Case& c : cases) {
        // A new folder for each case keeps an earlier floor.texture out of the next read.
        test::TempDirectory folder;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the folder is read.
        std::ofstream(folder.path() + "/floor.texture", std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        content::ContentProject project;
        std::string why;
        const bool read = content::read_source_folder(folder.path(), project, &why, content::engine_source_encoders());
        EXPECT_EQ(read, c.reason == nullptr) << c.what;
        if (c.reason) {
            // Both the file name and a fragment of the reader's reason must appear, so that a
            // failed build says which file to mend and why.
            EXPECT_NE(why.find("floor.texture"), std::string::npos) << c.what << ": " << why;
            EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
        }
    }
}

}  // namespace
}  // namespace torven
