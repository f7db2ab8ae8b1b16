// The bundle reader on its own: records in order, variants, and every way a
// bundle or patch file can be truncated, oversized or corrupt.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "application/resources/bundle.h"
#include "application/resources/resource_package_part.h"
#include "content/bundle_writer.h"
#include "content/content_ids.h"
#include "foundation/io/disk_file_system.h"
#include "foundation/io/stream_reader.h"
#include "foundation/memory/memory.h"
#include "support/memory_environment.h"
#include "support/temp_directory.h"

namespace torven::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
// Hashes with the writer's function, so a lookup in the bundle uses the same id the writer stored.
Id64 id(const char* text) { return Id64(content::content_id(text)); }

// A, B (variants plain and {P}) and C; records start at stream offset 308.
content::BundleDesc three_resources() {
    // Bit n of a variant's mask stands for property n. P is property 0, so B's mask 1 means "needs
    // P" and mask 0 means "needs nothing".
    content::BundleDesc desc;
    desc.property_slots = {content::content_id("P")};
    desc.resources.push_back({content::content_id("t"), content::content_id("A"), {{0, bytes("alpha")}}});
    desc.resources.push_back(
        {content::content_id("t"), content::content_id("B"), {{0, bytes("b0")}, {1, bytes("b1")}}});
    desc.resources.push_back({content::content_id("t"), content::content_id("C"), {{0, bytes("gamma")}}});
    return desc;
}
// The list starts after a 4-byte count and 32 property slots of 8 bytes, and holds 16 bytes (type
// and name) for each of the three resources: 4 + 256 + 48 = 308.
constexpr size_t record_a = 308;  // 4 + 32 x 8 + 3 x 16
// A's record is type and name (16), variant count (4), mask and size (8) and the 5 bytes of
// "alpha": 33.
constexpr size_t record_b = record_a + 33;
// B has two variants of 8 + 2 bytes behind the same 20 bytes: 20 + 2 x 10 = 40.
constexpr size_t record_c = record_b + 40;

// Puts a zero leading word before the segment stream. In the file the stream's 8-byte size is then
// at offset 4, the first segment's length at 12 and its data at 16; the tests that patch a file
// rely on these offsets.
Bytes file_of(const Bytes& stream, content::SegmentMode mode) {
    Bytes file = {0, 0, 0, 0};
    const Bytes segments = content::write_segment_stream(stream, mode);
    file.insert(file.end(), segments.begin(), segments.end());
    return file;
}

// Overwrites four bytes in place and never grows the buffer, so offset + 4 must lie within it.
void put32(Bytes& at, size_t offset, u32 value) { std::memcpy(at.data() + offset, &value, 4); }

// Each test gets its own folder with one bundle file "b", which write replaces and read_all opens
// afresh, so no reader state carries over from one case to the next.
class BundleTest : public ::testing::Test {
protected:
    void write(const Bytes& file) { folder.write_file("b", std::string(file.begin(), file.end())); }

    // Opens "b" and reads A, B and C in order: each resource's bytes, or
    // "FAIL" when the bundle refused it.
    std::vector<std::string> read_all(bool* opened = nullptr, const Array<Id64>* order = nullptr) {
        Bundle bundle(files, "b");
        ResourcePackagePart part(default_allocator(), nullptr);
        const bool ok = bundle.open(part);
        if (opened)
            *opened = ok;
        // A refused bundle must leave the part without entries, so nothing can be requested from a
        // half-read list.
        if (!ok) {
            EXPECT_EQ(part.entries().size(), 0u);
            return {};
        }
        EXPECT_EQ(part.entries().size(), bundle.resource_count());
        Array<Id64> none(default_allocator());
        // With an empty order no property is preferred, and B is served by its plain variant.
        bundle.set_preference_order(order ? *order : none);
        std::vector<std::string> out;
        for (const char* name : {"A", "B", "C"}) {
            StreamReader* reader = bundle.next(id("t"), id(name), default_allocator());
            if (!reader) {
                out.push_back("FAIL");
                continue;
            }
            std::string text(reader->size(), '\0');
            // A reader of size 0 gives an empty text, not "FAIL"; the two outcomes stay distinct
            // in the results.
            out.push_back(reader->read(text.data(), static_cast<u32>(text.size())) ? text : "FAIL");
            // Each reader is released before the next resource is asked for, as all of them draw
            // on the one bundle stream.
            default_allocator().delete_object(reader);
        }
        return out;
    }

    // Must stay declared before files, whose initializer uses the folder's path.
    TempDirectory folder;
    DiskFileSystem files{folder.path().c_str(), default_allocator()};
};

TEST_F(BundleTest, ServesTheRecordsInOrderInBothSegmentForms) {
    Bytes stream;
    ASSERT_TRUE(content::write_bundle_stream(three_resources(), stream, nullptr));
    // Both forms carry the same stream, so the results may not differ.
    for (content::SegmentMode mode : {content::SegmentMode::compressed, content::SegmentMode::raw}) {
        write(file_of(stream, mode));
        EXPECT_EQ(read_all(), (std::vector<std::string>{"alpha", "b0", "gamma"}));
    }
    Array<Id64> order(default_allocator());
    order.push_back(id("P"));
    // With P preferred B switches from b0 to b1, while A and C, which have only a plain variant,
    // are unaffected.
    EXPECT_EQ(read_all(nullptr, &order), (std::vector<std::string>{"alpha", "b1", "gamma"}));
}

TEST_F(BundleTest, SkipsStepOverRecordsAndUnrequestedRecordsAreSteppedOver) {
    Bytes stream;
    ASSERT_TRUE(content::write_bundle_stream(three_resources(), stream, nullptr));
    write(file_of(stream, content::SegmentMode::compressed));
    Bundle bundle(files, "b");
    ResourcePackagePart part(default_allocator(), nullptr);
    ASSERT_TRUE(bundle.open(part));
    EXPECT_TRUE(bundle.skip(id("t"), id("A")));
    // B is never asked for (a cancelled request): C is still found.
    StreamReader* c = bundle.next(id("t"), id("C"), default_allocator());
    // C is found only if the reader steps over B's whole record, both variants included.
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->size(), 5u);
    default_allocator().delete_object(c);
    // Nothing is left: a request behind the stream's end fails cleanly.
    EXPECT_EQ(bundle.next(id("t"), id("A"), default_allocator()), nullptr);
    EXPECT_TRUE(bundle.failed());
}

TEST_F(BundleTest, AResourceWithoutAUsableVariantIsReadFromAnEmptyStreamAndTheNextStillLoads) {
    content::BundleDesc desc = three_resources();
    // B's only variant now needs P, which read_all does not prefer here. That is no failure of the
    // bundle: B reads as empty and C after it still loads.
    desc.resources[1].variants = {{1, bytes("needs P")}};
    Bytes file;
    ASSERT_TRUE(content::write_bundle(desc, file, nullptr));
    write(file);
    EXPECT_EQ(read_all(), (std::vector<std::string>{"alpha", "", "gamma"}));
}

// change edits the plain stream before it is cut into segments, so the segment layer stays valid
// and only the bundle reader meets the damage.
struct StreamCase {
    const char* what;
    std::function<void(Bytes&)> change;
    bool opens;
    std::vector<std::string> results;
};

TEST_F(BundleTest, MalformedStreamsFailTheLoadsTheyCannotServe) {
    const std::vector<std::string> none = {"FAIL", "FAIL", "FAIL"};
    // A count of 4 makes the reader take 16 bytes of A's record as a list entry, so every record
    // is then read 16 bytes off and all three fail. Damage to A's record fails B and C too,
    // because the place of the next record is lost. A cut in the last record costs C alone.
    const StreamCase cases[] = {
        {"resource count larger than the stream", [](Bytes& s) { put32(s, 0, 0xFFFFFFFFu); }, false, {}},
        {"resource list cut short", [](Bytes& s) { s.resize(300); }, false, {}},
        {"header cut short", [](Bytes& s) { s.resize(100); }, false, {}},
        {"a fourth, absent resource", [](Bytes& s) { put32(s, 0, 4); }, true, none},
        {"variant count past the end", [](Bytes& s) { put32(s, record_a + 16, 0x7FFFFFFFu); }, true, none},
        {"variant size past the end", [](Bytes& s) { put32(s, record_a + 24, 0xFFFFFF00u); }, true, none},
        {"record of another resource",
         [](Bytes& s) { std::memcpy(s.data() + record_a + 8, s.data() + record_c + 8, 8); }, true, none},
        {"last record's data cut short", [](Bytes& s) { s.resize(s.size() - 3); }, true, {"alpha", "b0", "FAIL"}},
        {"too short for its records", [](Bytes& s) { s.resize(record_b + 22); }, false, {}},
    };
    Bytes good;
    ASSERT_TRUE(content::write_bundle_stream(three_resources(), good, nullptr));
    for (const StreamCase& c : cases) {
        // Starts from the intact stream, so each case has just its own damage.
        Bytes stream = good;
        c.change(stream);
        write(file_of(stream, content::SegmentMode::compressed));
        bool opened = false;
        const std::vector<std::string> results = read_all(&opened);
        EXPECT_EQ(opened, c.opens) << c.what;
        EXPECT_EQ(results, c.results) << c.what;
    }
}

// change edits the finished file, segment lengths and stored size included, so the damage meets
// the segment layer first.
struct FileCase {
    const char* what;
    std::function<void(Bytes&)> change;
};

TEST_F(BundleTest, MalformedFilesAreRefusedWhenOpened) {
    Bytes stream;
    ASSERT_TRUE(content::write_bundle_stream(three_resources(), stream, nullptr));
    const Bytes compressed = file_of(stream, content::SegmentMode::compressed);
    // Offset 8 is the upper half of the 8-byte stream size, so 0x40 there claims 0x40 x 2^32
    // bytes, or 256 GiB.
    const FileCase cases[] = {
        {"empty file", [](Bytes& f) { f.clear(); }},
        {"leading word only", [](Bytes& f) { f.resize(4); }},
        {"no segment", [](Bytes& f) { f.resize(12); }},
        {"segment length 0", [](Bytes& f) { put32(f, 12, 0); }},
        {"segment length above 65536", [](Bytes& f) { put32(f, 12, 65537); }},
        {"segment cut short", [](Bytes& f) { f.resize(f.size() - 10); }},
        {"corrupt deflate data", [](Bytes& f) { for (size_t i = 20; i < f.size() - 4; ++i) f[i] ^= 0x5A; }},
        {"stream size far beyond the file", [](Bytes& f) { put32(f, 8, 0x40); }},
    };
    for (const FileCase& c : cases) {
        Bytes file = compressed;
        c.change(file);
        write(file);
        // Starts as true, so the check below passes only if read_all really reports a refusal.
        bool opened = true;
        read_all(&opened);
        EXPECT_FALSE(opened) << c.what;
    }
    ResourcePackagePart part(default_allocator(), nullptr);
    EXPECT_FALSE(Bundle(files, "missing").open(part));
}

TEST_F(BundleTest, ACorruptLaterSegmentFailsOnlyTheResourcesInIt) {
    // A fills segment 0 and part of 1, B the rest of 1 and part of 2, C is in 3.
    content::BundleDesc desc = three_resources();
    // A's record runs from 308 to 100336, B's to 160364 and C's to 210392. C thus begins in
    // segment 2, but its last 13784 bytes lie behind 196608, where segment 3 starts.
    desc.resources[0].variants = {{0, Bytes(100000, 'a')}};
    desc.resources[1].variants = {{0, Bytes(60000, 'b')}};
    desc.resources[2].variants = {{0, Bytes(50000, 'c')}};
    // Raw segments have a fixed size, which lets the test compute where segment 3 begins.
    desc.mode = content::SegmentMode::raw;
    Bytes file;
    ASSERT_TRUE(content::write_bundle(desc, file, nullptr));
    // 12 skips the leading word and the stream size; each raw segment before it takes a 4-byte
    // length and 65536 bytes.
    put32(file, 12 + 3 * (4 + 65536), 100);  // segment 3 claims to be deflated
    write(file);
    const std::vector<std::string> results = read_all();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0], std::string(100000, 'a'));
    EXPECT_EQ(results[1], std::string(60000, 'b'));
    EXPECT_EQ(results[2], "FAIL");
}

TEST_F(BundleTest, FileNamesLongerThanTheirFieldAreRefused) {
    // Sixteen digits, ".patch_" and ten more digits make 33 characters.
    Bundle bundle(files, "0123456789abcdef.patch_1234567890");
    ResourcePackagePart part(default_allocator(), nullptr);
    EXPECT_FALSE(bundle.open(part));
}

}  // namespace
}  // namespace torven::test
