// The content writers of tools/content, checked against independent vectors
// and against the engine's own readers and builders (two implementations of
// one format that must agree byte for byte).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "content/bundle_writer.h"
#include "content/content_ids.h"
#include "content/content_project.h"
#include "content/content_source.h"
#include "content/loose_data_writer.h"
#include "content/resource_encoders.h"
#include "content/settings_text_parser.h"
#include "content/settings_text_writer.h"
#include "content/value_blob_writer.h"
#include "foundation/config/config_tree.h"
#include "foundation/containers/murmur_hash.h"
#include "foundation/config/value_blob.h"
#include "foundation/config/value_text_reader.h"
#include "foundation/config/value_text_writer.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/segment_compressed_input_buffer.h"
#include "foundation/io/stream_reader.h"
#include "foundation/memory/memory.h"
#include "support/file_size_limit.h"
#include "support/memory_environment.h"
#include "support/temp_directory.h"

namespace torven::test {
namespace {

using namespace torven::content;

// content_id32 is the upper half of the 64-bit id: "a" gives 0x071717d2. The empty text hashes to
// 0 because seed and length are both 0.
TEST(ContentIds, MatchIndependentMurmurHash64AVectors) {
    // Computed with a separate implementation of MurmurHash64A, seed 0.
    const struct {
        const char* text;
        std::uint64_t id;
    } vectors[] = {
        {"", 0},
        {"a", 0x071717d2d36b6b11ull},
        {"lua", 0xa14e8dfa2cd117e2ull},
        {"boot", 0xf476df93691895faull},
        {"textures/wall_diffuse", 0xa12c616fef7d1e17ull},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(content_id(v.text), v.id) << v.text;
        EXPECT_EQ(content_id32(v.text), static_cast<std::uint32_t>(v.id >> 32)) << v.text;
    }
}

TEST(ContentIds, BundleNamesAreLowerCaseHexWithoutLeadingZeros) {
    // 171 is 0xab and takes two digits, not sixteen; 0 still gives one digit rather than an empty
    // name.
    const struct {
        std::uint64_t id;
        const char* name;
    } cases[] = {{171, "ab"}, {0, "0"}, {0xF476DF93691895FAull, "f476df93691895fa"}, {~0ull, "ffffffffffffffff"}};
    for (const auto& c : cases) {
        EXPECT_EQ(bundle_file_name(c.id), c.name);
        char engine[id64_hex_size];
        id64_to_hex(engine, c.id);
        // The engine's own hex form must agree, since a name spelled differently would be a
        // different file.
        EXPECT_EQ(bundle_file_name(c.id), engine);
    }
    // The patch number is decimal, although the id before it is hexadecimal.
    EXPECT_EQ(patch_file_name(171, 12), "ab.patch_12");
}

// One tree in both forms: a content Value and the engine's ConfigTree.
struct TwoTrees {
    // The two trees are filled in step, in the same order. An entry added to one has to be added
    // to the other, or the byte and text comparisons built on them fail.
    Value value = Value::object();
    ConfigTree tree{default_allocator()};

    TwoTrees() {
        tree.make_object();
        // "vantor" appears as a value here, as a list element and as a key further down, so a
        // writer that stores equal texts differently from the engine shows up in the blob.
        value.set("name", Value("vantor"));
        tree[String("name")].set_string("vantor");
        value.set("count", Value(-7));
        ConfigTree& count = tree[String("count")];
        // Numbers, booleans and nil are set through the type and the matching field; both must
        // agree, because the type decides which field is read.
        count.type = ConfigTree::type_int;
        count.int_value = -7;
        value.set("scale", Value(0.25f));
        ConfigTree& scale = tree[String("scale")];
        scale.type = ConfigTree::type_float;
        scale.float_value = 0.25f;
        value.set("on", Value(true));
        ConfigTree& on = tree[String("on")];
        on.type = ConfigTree::type_bool;
        on.bool_value = true;
        value.set("nothing", Value());
        tree[String("nothing")].type = ConfigTree::type_nil;
        Value& list = value.set("list", Value::array({Value("vantor"), Value("x")}));
        (void)list;
        ConfigTree& tree_list = tree[String("list")];
        tree_list.make_array();
        tree_list.element(0).set_string("vantor");
        tree_list.element(1).set_string("x");
        // set returns the stored value, so filling inner changes the object already in the tree.
        // The key's space makes the text form deal with a name that is not a plain word.
        Value& inner = value.set("with space", Value::object());
        inner.set("vantor", Value(1));
        ConfigTree& tree_inner = tree[String("with space")];
        tree_inner.make_object();
        ConfigTree& one = tree_inner[String("vantor")];
        one.type = ConfigTree::type_int;
        one.int_value = 1;
    }
};

TEST(ValueBlobWriter, WritesTheSameBytesAsTheEngineBuilder) {
    TwoTrees trees;
    std::vector<std::uint8_t> written;
    std::string why;
    ASSERT_TRUE(write_value_blob(trees.value, written, &why)) << why;
    u32 size = 0;
    void* built = ValueBlob::build(trees.tree, size, default_allocator());
    // Checked first and fatally, so the comparison below does not read past the shorter block.
    ASSERT_EQ(written.size(), size);
    // The bytes are compared before relocate is handed the writable buffer, so both blocks are
    // seen just as they were built.
    EXPECT_EQ(std::memcmp(written.data(), built, size), 0);
    default_allocator().deallocate(built);

    // Being equal to the engine's bytes is not all: the blob must also be accepted and readable by
    // the engine when it arrives as plain bytes.
    ASSERT_TRUE(ValueBlob::relocate(written.data(), static_cast<u32>(written.size())));
    const ConfigView root = ValueBlob::root(written.data());
    EXPECT_EQ(root.get("count").to_int(), -7);
    EXPECT_STREQ(root.get("list").at(1).to_string(), "x");
    EXPECT_EQ(root.get("with space").get("vantor").to_int(), 1);
}

TEST(ValueBlobWriter, LaysOutTheSmallCases) {
    std::vector<std::uint8_t> blob;
    ASSERT_TRUE(write_value_blob(Value::object(), blob, nullptr));
    // Twelve bytes: the 8-byte root and a 4-byte object body without entries.
    const std::vector<std::uint8_t> empty_object = {6, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(blob, empty_object);

    // The same text as two keys' values and as a key is stored once.
    Value shared = Value::object();
    shared.set("k", Value("k"));
    shared.set("j", Value("k"));
    ASSERT_TRUE(write_value_blob(shared, blob, nullptr));
    // An object takes 4 bytes and 12 per entry, so two entries make 28, and each one-letter text
    // fills 4 bytes. The sum is 44; a second copy of "k" would add to it. The exact size also
    // shows that the writer replaces what blob held before.
    EXPECT_EQ(blob.size(), 8u + 28u + 4u + 4u);  // root, object of 2, "j", "k"

    // Whole and fractional numbers together make a float array, whichever
    // comes first; other mixes are refused.
    for (const Value& numbers : {Value::array({Value(1.5f), Value(2)}), Value::array({Value(2), Value(1.5f)})}) {
        ASSERT_TRUE(write_value_blob(numbers, blob, nullptr));
        ASSERT_TRUE(ValueBlob::relocate(blob.data(), static_cast<u32>(blob.size())));
        const ConfigView array = ValueBlob::root(blob.data());
        // The sum is 3.5 in either order, so one check serves both arrays. An integer left among
        // the floats would be read wrongly and change it.
        EXPECT_FLOAT_EQ(array.at(0).to_float() + array.at(1).to_float(), 3.5f);
    }
    std::string why;
    // A number and a text have no common element type, so the array is refused with a reason
    // instead of being converted.
    EXPECT_FALSE(write_value_blob(Value::array({Value(1), Value("x")}), blob, &why));
    EXPECT_FALSE(why.empty());
}

TEST(SettingsTextWriter, WritesWhatTheEngineWriterWrites) {
    TwoTrees trees;
    std::ostringstream engine;
    ValueTextWriter::write(trees.tree, engine, false);
    EXPECT_EQ(write_settings_text(trees.value), engine.str());
    // The root object is written without braces, so an empty one leaves only the line end.
    EXPECT_EQ(write_settings_text(Value::object()), "\n");

    // And the engine reads it back.
    const std::string text = write_settings_text(trees.value);
    ConfigTree read(default_allocator());
    ValueTextReader::parse(text.data(), text.data() + text.size(), read);
    EXPECT_EQ(read[String("count")].int_value, -7);
    // Reaches the integer through the key with a space, so that key has to survive the text form
    // in one piece.
    EXPECT_STREQ(read[String("with space")][String("vantor")].type == ConfigTree::type_int ? "int" : "other", "int");
}

TEST(SettingsTextWriter, WritesFloatsAsTheEngineWriterDoes) {
    // Covers integral values, a small one that calls for an exponent or many decimals, and one
    // with more digits than six: 123456.789f is stored as 123456.7890625, and six digits would
    // give 123457.
    const float values[] = {150.0f, 1.0f, 3.14159265f, 1e-7f, 123456.789f};
    for (float v : values) {
        Value value = Value::object();
        value.set("v", Value(v));
        ConfigTree tree(default_allocator());
        ConfigTree& entry = tree[String("v")];
        entry.type = ConfigTree::type_float;
        entry.float_value = v;
        std::ostringstream engine;
        ValueTextWriter::write(tree, engine, false);
        EXPECT_EQ(write_settings_text(value), engine.str()) << v;

        // Integral floats stay floats when the engine reads them back.
        const std::string text = write_settings_text(value);
        ConfigTree read(default_allocator());
        ValueTextReader::parse(text.data(), text.data() + text.size(), read);
        // 150 written without any mark of a fraction would come back as an integer, and a
        // setting's type would change by being saved.
        EXPECT_EQ(read[String("v")].type, ConfigTree::type_float) << text;
        // Compared exactly, not nearly: the text must carry enough digits to give back the very
        // same float.
        EXPECT_EQ(read[String("v")].float_value, v) << text;
    }
}

TEST(SettingsTextParser, ReadsTheSourceForms) {
    // Commas between entries and elements are optional, comments may stand between entries, and
    // the root needs no braces. An ordinary text decodes its escapes, while a triple-quoted one
    // keeps them.
    const char* text =
        "// comment\n"
        "a = 1, b = -2.5 /* inline */ c = \"q\\\"\\u00e9\\n\"\n"
        "d = [1 2, 3] e = { x = true y = null }\n"
        "\"quoted key\" = \"\"\"raw \\ text\"\"\"\n";
    Value root;
    std::string why;
    ASSERT_TRUE(parse_settings_text(text, root, &why)) << why;
    EXPECT_EQ(root.find("a")->integer, 1);
    EXPECT_EQ(root.find("b")->type, Value::Type::real);
    EXPECT_FLOAT_EQ(root.find("b")->real, -2.5f);
    EXPECT_EQ(root.find("c")->text, "q\"\xC3\xA9\n");
    EXPECT_EQ(root.find("d")->elements.size(), 3u);
    EXPECT_TRUE(root.find("e")->find("x")->boolean);
    EXPECT_EQ(root.find("e")->find("y")->type, Value::Type::nil);
    // The backslash stays a backslash here, since escapes have no meaning between triple quotes.
    EXPECT_EQ(root.find("quoted key")->text, "raw \\ text");
}

TEST(SettingsTextParser, RefusesMalformedTextWithItsLine) {
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {"a = ", "line 1"},          {"a 1", "line 1"},          {"\n\na = [1 2", "line 3"},
        {"a = \"open", "line 1"},    {"a = {b = 1", "line 1"},   {"a = 99999999999", "line 1"},
        {"a = \"\\q\"", "line 1"},   {"a = wrong", "line 1"},    {"a = \"\"\"open", "line 1"},
    };
    for (const auto& c : cases) {
        Value root;
        std::string why;
        EXPECT_FALSE(parse_settings_text(c.text, root, &why)) << c.text;
        // rfind with position 0 matches only at the start, so the message must begin with the
        // line.
        EXPECT_EQ(why.rfind(c.line, 0), 0u) << c.text << " -> " << why;
    }
}

TEST(SettingsTextParser, NestsAsDeepAsTheEngineReaderAndNoDeeper) {
    // The 128 nested arrays count without the root object around them. 100000 levels must end in
    // the same orderly refusal as 129, so the depth has to be checked on the way down and not
    // after the whole nest is read.
    const struct {
        size_t depth;
        bool accepted;
    } cases[] = {{128, true}, {129, false}, {100000, false}};
    for (const auto& c : cases) {
        // Depth 2 would give "a = [[]]"; the brackets always balance, so depth is the only
        // possible reason for a refusal.
        const std::string text = "a = " + std::string(c.depth, '[') + std::string(c.depth, ']');
        Value root;
        std::string why;
        EXPECT_EQ(parse_settings_text(text, root, &why), c.accepted) << c.depth << " " << why;
        if (!c.accepted) {
            EXPECT_NE(why.find("nest deeper than 128"), std::string::npos) << why;
        }
    }
}

// Reads a segment stream back through the engine's reader.
std::vector<std::uint8_t> read_back(const std::vector<std::uint8_t>& stream) {
    // The layers are stacked: memory, a reader over it, the segment decoder, and a reader over the
    // decoded bytes. Each one draws on the layer before, so all of them stay alive until the read
    // is done.
    MemoryInputBuffer memory(stream.data(), static_cast<u32>(stream.size()));
    StreamReader source(SharedBuffer::view(memory));
    SegmentCompressedFileInputBuffer segments(source, default_allocator());
    StreamReader reader(SharedBuffer::view(segments));
    // The size comes from the stream itself, so a wrong stored length shows up as a difference
    // from the original data.
    std::vector<std::uint8_t> out(reader.size());
    // An empty stream is not read at all. A failed read returns the single byte 0xEE, which
    // matches none of the test's inputs: the only one of that length holds 0.
    if (!out.empty() && !reader.read(out.data(), static_cast<u32>(out.size())))
        out.assign(1, 0xEE);
    return out;
}

TEST(SegmentStreamWriter, IsReadBackByTheEngineInBothModes) {
    for (SegmentMode mode : {SegmentMode::compressed, SegmentMode::raw}) {
        // The sizes sit around the segment border: nothing, one byte, exactly one full segment,
        // one byte more, and a second segment partly filled.
        for (size_t size : {size_t(0), size_t(1), size_t(65536), size_t(65537), size_t(100000)}) {
            std::vector<std::uint8_t> data(size);
            for (size_t i = 0; i < size; ++i)
                data[i] = static_cast<std::uint8_t>((i * 31) >> 3);
            const std::vector<std::uint8_t> stream = write_segment_stream(data, mode);
            EXPECT_EQ(read_back(stream), data) << size;
            // Rounds up: 65537 bytes give 131072 / 65536 = 2 segments, 65536 give 1 and 0 give
            // none.
            const size_t segments = (size + 65535) / 65536;
            if (mode == SegmentMode::raw) {
                // A raw segment is stored at full size even when partly used, so 65537 bytes take
                // 8 + 2 x 65540 = 131088. An empty input leaves just the 8-byte size.
                EXPECT_EQ(stream.size(), 8 + segments * (4 + 65536));
            }
        }
    }
}

TEST(ResourceEncoders, WriteTheSmallFormats) {
    // A 4-byte length and then the source text, without a terminator.
    EXPECT_EQ(encode_lua_resource("ab"), (std::vector<std::uint8_t>{2, 0, 0, 0, 'a', 'b'}));
    const std::vector<std::uint8_t> package = encode_package_resource({{1, 2}});
    // A 4-byte count and 16 bytes per resource. The type's lowest byte is therefore at 4 and the
    // name's at 12, which the next two checks look at.
    EXPECT_EQ(package.size(), 4u + 16u);
    EXPECT_EQ(package[4], 1);
    EXPECT_EQ(package[12], 2);

    std::vector<std::uint8_t> strings;
    ASSERT_TRUE(encode_strings_resource({{"greeting", "Hi"}, {"farewell", "Bye"}}, strings, nullptr));
    // Holds the count and two pairs of key hash and text offset, 4 + 2 x 8 = 20 bytes, which is
    // also where the first text starts.
    u32 words[5];
    std::memcpy(words, strings.data(), sizeof words);
    EXPECT_EQ(words[0], 2u);
    EXPECT_LT(words[1], words[3]);  // sorted by key
    EXPECT_EQ(words[2], 20u);       // first text right after the table
    // Built from a bare pointer, so this reads up to a zero byte and depends on the encoder ending
    // each text with one.
    const std::string first = reinterpret_cast<const char*>(strings.data() + words[2]);
    const std::string second = reinterpret_cast<const char*>(strings.data() + words[4]);
    // Entries are sorted by the hash of the key and not by the key itself, so the expected order
    // of the texts is worked out from the first hash.
    EXPECT_EQ(first + second, words[1] == content_id32("greeting") ? "HiBye" : "ByeHi");
    std::string why;
    // The explicit length 3 keeps the zero inside the text. Such a text is refused because a
    // reader would take it to end after "a".
    EXPECT_FALSE(encode_strings_resource({{"k", std::string("a\0b", 3)}}, strings, &why));
}

TEST(LooseDataWriter, SortsItsIndexAndNamesFilesByHundreds) {
    LooseDataWriter loose;
    // Data files are numbered from 1 in the order of the add calls, so the third call below gets
    // file 3, wherever the index later places its entry.
    loose.add({5, 1}, 0, {});
    loose.add({2, 9}, 3, {});
    loose.add({2, 9}, 1, {});
    const std::vector<std::uint8_t> index = loose.index_bytes();
    // An 8-byte start, three entries of 24 bytes and 4 more bytes at the end: 84. An entry is type
    // (8), name (8), mask (4) and file number (4).
    ASSERT_EQ(index.size(), 8u + 3 * 24 + 4);
    std::uint64_t first_type;
    u32 first_mask, first_file;
    std::memcpy(&first_type, index.data() + 8, 8);
    std::memcpy(&first_mask, index.data() + 8 + 16, 4);
    std::memcpy(&first_file, index.data() + 8 + 20, 4);
    // Type 2 comes before type 5, and of the two entries with equal type and name the one with
    // mask 1 comes before mask 3. The first entry is therefore the one added last.
    EXPECT_EQ(first_type, 2u);
    EXPECT_EQ(first_mask, 1u);
    EXPECT_EQ(first_file, 3u);
    // The folder is the number divided by 100 and rounded down, so 250 goes to 2 and everything
    // below 100 to 0.
    EXPECT_EQ(LooseDataWriter::data_file_path(1234), "12/1234");
    EXPECT_EQ(LooseDataWriter::data_file_path(7), "0/7");
    EXPECT_EQ(LooseDataWriter::data_file_path(250), "2/250");
}

TEST(BundleWriter, RefusesDescriptionsItCannotWrite) {
    std::vector<std::uint8_t> out;
    std::string why;
    BundleDesc too_many;
    // A variant's mask has 32 bits, one for each slot, so a 33rd property could not be named.
    too_many.property_slots.assign(33, 1);
    EXPECT_FALSE(write_bundle(too_many, out, &why));
    BundleDesc unknown_property;
    // The mask asks for property 0, but the description has no property slots.
    unknown_property.resources.push_back({1, 2, {{1, {}}}});
    EXPECT_FALSE(write_bundle(unknown_property, out, &why));
    BundleDesc no_variant;
    // A resource without any variant has no data to serve, even as a fallback.
    no_variant.resources.push_back({1, 2, {}});
    EXPECT_FALSE(write_bundle(no_variant, out, &why));
    BundleDesc fine;
    // The zero slot is not counted as a property, so mask 1 refers to 77 and is valid.
    fine.property_slots = {0, 77};  // an unused slot before property 0
    fine.resources.push_back({1, 2, {{1, {9}}}});
    EXPECT_TRUE(write_bundle(fine, out, &why)) << why;
}

TEST(ContentProject, RefusesPackagesOfMissingResourcesAndNamesGivenTwice) {
    TempDirectory folder;
    std::string why;
    ContentProject missing;
    // The package names a resource that the project never received. Written out, it would be a
    // package that cannot be loaded, so the write is refused.
    missing.packages.push_back({"p", {{"lua", "absent"}}});
    EXPECT_FALSE(write_project(missing, folder.path(), ContentMode::bundle, {}, &why));
    ContentProject twice;
    twice.add("lua", "a", {});
    // add accepts the repeated name; it is write_project that refuses it.
    twice.add("lua", "a", {});
    EXPECT_FALSE(write_project(twice, folder.path(), ContentMode::loose, {}, &why));
}

TEST(ContentProject, AFailedWriteLeavesTheOutputFolderAsItWas) {
    ContentProject project;
    project.settings_text = "boot_package = \"boot\"\n";
    project.add("data", "small", {1, 2, 3});
    // 256 KiB exceeds the 64 KiB file limit set below while "small" fits, so the write can fail
    // after some output has already been made, which then has to be removed.
    project.add("data", "large", std::vector<std::uint8_t>(256 * 1024, 7));
    project.packages.push_back({"boot", {{"data", "small"}, {"data", "large"}}});
    for (ContentMode mode : {ContentMode::loose, ContentMode::bundle}) {
        // The output folder lies inside parent so that the listing below also catches temporary
        // files left beside it, not only those in it.
        TempDirectory parent;
        const std::filesystem::path out = parent / "out";
        std::filesystem::create_directories(out);
        parent.write_file("out/keep.txt", "kept");
        WriteOptions options;
        // 256 KiB of one repeated byte would compress to far less than the limit, and the bundle
        // would then be written without a failure.
        options.segments = SegmentMode::raw;  // the large resource stays large
        std::string why;
        {
            // Lives in its own block so that the limit is lifted before the second write.
            FileSizeLimit full_disk(64 * 1024);
            EXPECT_FALSE(write_project(project, out.string(), mode, options, &why));
        }
        EXPECT_FALSE(why.empty());
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(parent.path()))
            left.push_back(std::filesystem::relative(entry.path(), parent.path()).string());
        // A directory is listed in no fixed order, so the names are sorted before they are
        // compared.
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"out", "out/keep.txt"}));

        // The same project and folder now succeed, which shows that the failed attempt left
        // nothing in the way; the unrelated file is kept as well.
        ASSERT_TRUE(write_project(project, out.string(), mode, options, &why)) << why;
        EXPECT_TRUE(std::filesystem::exists(out / "settings.ini"));
        EXPECT_TRUE(std::filesystem::exists(out / "keep.txt"));
    }
}

TEST(ContentProject, WritesTheNamesItBuiltBesideTheContentKeepingThoseAlreadyThere) {
    ContentProject base;
    base.add("lua", "main", encode_lua_resource("return 1"));
    base.add("data", "levels/one two", {1});
    base.packages.push_back({"boot", {{"lua", "main"}, {"data", "levels/one two"}}});
    ContentProject patch;
    patch.add("data", "levels/three", {3});
    // Uses the name "boot" again, so the merged list must hold "package boot" once.
    patch.packages.push_back({"boot", {{"data", "levels/three"}}});
    for (ContentMode mode : {ContentMode::loose, ContentMode::bundle}) {
        TempDirectory out;
        std::string why;
        ASSERT_TRUE(write_project(base, out.path(), mode, {}, &why)) << why;
        // One line per name, type first and sorted as text. The type ends at the first space, so
        // "levels/one two" can keep its own.
        EXPECT_EQ(out.read_file(resource_names_file), "data levels/one two\nlua main\npackage boot\n");
        WriteOptions as_patch;
        // A bundle patch is written with number 0, while loose content is given -1.
        as_patch.patch = mode == ContentMode::bundle ? 0 : -1;
        ASSERT_TRUE(write_project(patch, out.path(), mode, as_patch, &why)) << why;
        // The second write adds to the names file instead of replacing it; otherwise the names of
        // the base content would be lost.
        EXPECT_EQ(out.read_file(resource_names_file),
                  "data levels/one two\ndata levels/three\nlua main\npackage boot\n");
    }
}

TEST(ContentSource, ReadsAFolderOfResources) {
    TempDirectory source;
    std::filesystem::create_directories(source / "scripts");
    std::filesystem::create_directories(source / "textures");
    source.write_file("settings.ini", "boot_package = \"boot\"\n");
    // The first line is a comment, so the package lists three resources. en.strings is not among
    // them but is still read into the project.
    source.write_file("boot.package", "# the boot package\nscripts/main.lua\ngame.config\ntextures/wall.texture\n");
    source.write_file("scripts/main.lua", "return 1");
    source.write_file("game.config", "lives = 3\n");
    source.write_file("en.strings", "hello = \"Hello\"\n");
    source.write_file("textures/wall.texture", "DDS plain");
    source.write_file("textures/wall@hd+dx.texture", "DDS fine");
    // It has no type either, yet does not make the folder fail as "noext" does below.
    source.write_file(".hidden", "skipped");

    ContentProject project;
    std::string why;
    ASSERT_TRUE(read_source_folder(source.path(), project, &why)) << why;
    EXPECT_EQ(project.settings_text, "boot_package = \"boot\"\n");
    ASSERT_EQ(project.packages.size(), 1u);
    EXPECT_EQ(project.packages[0].resources.size(), 3u);
    // Type and name come from the path: the extension is the type, and the rest, folder included,
    // is the name. The source is stored already encoded.
    EXPECT_EQ(project.find("lua", "scripts/main")->variants[0].data, encode_lua_resource("return 1"));
    const ProjectResource* wall = project.find("texture", "textures/wall");
    // Both texture files share one name, because the part from @ on selects a variant; the plain
    // one comes first.
    ASSERT_EQ(wall->variants.size(), 2u);
    // hd is property 0 and dx property 1, so the variant that needs both has mask 1 + 2 = 3.
    EXPECT_EQ(wall->variants[1].property_mask, 3u);
    EXPECT_EQ(project.properties, (std::vector<std::uint64_t>{content_id("hd"), content_id("dx")}));
    ASSERT_NE(project.find("strings", "en"), nullptr);

    // In turn: a settings file that does not parse, a file without a type, and a package line
    // without one.
    const char* const bad[][2] = {{"broken.config", "a = ["}, {"noext", "x"}, {"p.package", "no_type_here"}};
    for (const auto& file : bad) {
        // A fresh folder for each case, so the one file in it is the only thing that can be
        // refused.
        TempDirectory folder;
        folder.write_file(file[0], file[1]);
        EXPECT_FALSE(read_source_folder(folder.path(), project, &why)) << file[0];
    }
}

TEST(ContentSource, WritesTheDlcFolderBesideTheContentInEitherForm) {
    TempDirectory source;
    std::filesystem::create_directories(source / "dlc");
    source.write_file("boot.package", "main.lua\n");
    source.write_file("main.lua", "return 1");
    // The name is sixteen hex digits in mixed case. Its case is kept in the output, and the .dlc
    // ending is dropped.
    source.write_file("dlc/00112233AABBccdd.dlc", "name = \"Extra Levels\"\npackage = \"dlc/extra\"\n");
    ContentProject project;
    std::string why;
    ASSERT_TRUE(read_source_folder(source.path(), project, &why)) << why;
    // The description travels with the project but is not a resource, so no package can refer to
    // it by this name.
    EXPECT_EQ(project.find("dlc", "dlc/00112233AABBccdd"), nullptr);  // no resource
    for (ContentMode mode : {ContentMode::loose, ContentMode::bundle}) {
        TempDirectory out;
        ASSERT_TRUE(write_project(project, out.path(), mode, {}, &why)) << why;
        // The same file, byte for byte, is expected in both modes: a bundle write leaves it as a
        // separate file in the dlc folder.
        const std::string file = out.read_file("dlc/00112233AABBccdd");
        EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.end()),
                  encode_dlc_description("Extra Levels", "dlc/extra"));
    }

    // The first three rows break the file name, the others the contents. An unknown key such as
    // size is refused rather than ignored, so a misspelled key does not pass unnoticed.
    const char* const bad[][2] = {
        {"dlc/0011223344556677", "name = \"a\"\npackage = \"b\"\n"},       // no .dlc
        {"dlc/001122334455667.dlc", "name = \"a\"\npackage = \"b\"\n"},    // 15 digits
        {"dlc/001122334455667g.dlc", "name = \"a\"\npackage = \"b\"\n"},   // not hex
        {"dlc/0011223344556677.dlc", "name = \"a\"\n"},                     // no package
        {"dlc/0011223344556677.dlc", "name = \"a\"\npackage = 3\n"},        // not a text
        {"dlc/0011223344556677.dlc", "name = \"a\"\npackage = \"b\"\nsize = 2\n"},
        {"dlc/0011223344556677.dlc", "name = \"a"},
    };
    for (const auto& file : bad) {
        TempDirectory folder;
        std::filesystem::create_directories(folder / "dlc");
        folder.write_file(file[0], file[1]);
        EXPECT_FALSE(read_source_folder(folder.path(), project, &why)) << file[0] << " " << file[1];
    }
}

}  // namespace
}  // namespace torven::test
