// The "network_game_config" block: the writer's layout, lookups, and the
// validation a game applies before it takes a block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "content/content_ids.h"
#include "content/content_source.h"
#include "content/network_game_config_writer.h"
#include "network/network_game_config.h"
#include "support/temp_directory.h"

namespace torven {
namespace {

using content::NetworkFieldSource;

// The single min argument fills both the float minimum and, cut to a whole number, int_min, so an
// int field gets its base from the same place: field("", field_int, 8, 10) yields int_min 10.
NetworkFieldSource field(const char* name, u32 type, u32 bits, f32 min = 0, f32 max = 0) {
    NetworkFieldSource f;
    f.name = name;
    f.type = type;
    f.bits = bits;
    f.min = min;
    f.max = max;
    f.int_min = static_cast<i32>(min);
    return f;
}

// The tests below hard-code this layout: crate's fields must stay in the order position, rotation,
// sync, and TheSourceTextGivesTheSameBlock spells out the same content as text, so a change here
// needs one there.
content::NetworkGameConfigSource sample_source() {
    content::NetworkGameConfigSource s;
    NetworkFieldSource position = field("position", field_vector3, 16, -100, 100);
    position.value = {1, 2, 3};
    NetworkFieldSource sync = field("", field_int, 4);
    // With no name to hash, the field carries its id directly.
    sync.has_name_id = true;
    sync.name_id = 0x08DC0B54;
    sync.value = {3};
    s.object_types.push_back({"crate", {position, field("rotation", field_quaternion, 32), sync}});
    s.object_types.push_back({"flag", {field("up", field_bool, 1), field("owner_id", field_id, 64)}});
    s.rpcs.push_back({"say", {field("", field_int, 8, 10), field("", field_bool, 1)}});
    s.rpcs.push_back({"shout", {field("", field_string, 0)}});
    return s;
}

TEST(NetworkGameConfigTest, TheWriterProducesTheFixedLayoutSortedByNameId) {
    std::vector<u8> block = content::write_network_game_config(sample_source());
    ASSERT_TRUE(validate_network_game_config(block.data(), static_cast<u32>(block.size())));
    const NetworkGameConfig config(block.data(), static_cast<u32>(block.size()));
    ASSERT_EQ(config.rpc_count(), 2u);
    ASSERT_EQ(config.object_type_count(), 2u);
    // Records are ordered by hashed name id, not by the order they were pushed, so code must look
    // them up instead of assuming crate is type 0.
    EXPECT_LT(config.rpc(0).name_id, config.rpc(1).name_id);
    EXPECT_LT(config.object_type(0).name_id, config.object_type(1).name_id);
    // Literal hashes pin the hash function itself: if it changed, writer and lookups would still
    // agree with each other, but ids stored as raw numbers would stop matching.
    EXPECT_EQ(content::content_id32("position"), 0x8BBEB160u);
    EXPECT_EQ(content::content_id32("rotation"), 0x20605662u);
    EXPECT_EQ(content::content_id32("unit_name"), 0x6061646Fu);

    const GameObjectType* crate = config.find_object_type(content::content_id32("crate"));
    ASSERT_NE(crate, nullptr);
    // Values are counted unpacked, whatever the bits of each field: three floats, four floats and
    // one 32-bit int make 32 bytes, although position is declared with 16 bits.
    EXPECT_EQ(crate->value_size, 12u + 16 + 4);
    EXPECT_EQ(crate->field_index(0x8BBEB160), 0);
    // Fields keep their source order, unlike types and rpcs. Sorted by id, this one would come
    // first, since 0x08DC0B54 is below both 0x20605662 and 0x8BBEB160.
    EXPECT_EQ(crate->field_index(0x08DC0B54), 2) << "a field named by its raw id";
    EXPECT_EQ(crate->field_index(12345), -1);
    EXPECT_EQ(crate->field_offset(2), 28u);
    const u8* defaults = config.default_values(*crate);
    f32 position[3];
    std::memcpy(position, defaults, 12);
    EXPECT_EQ(position[2], 3.0f);
    f32 w;
    // Rotation starts at byte 12, after position, and w is its fourth float, so another 12 bytes
    // skip x, y and z. The source gives rotation no value, which leaves the default to the writer.
    std::memcpy(&w, defaults + 12 + 12, 4);
    EXPECT_EQ(w, 1.0f) << "quaternions default to the identity";
    i32 sync;
    std::memcpy(&sync, defaults + 28, 4);
    EXPECT_EQ(sync, 3);

    const RpcRecord* say = config.find_rpc(content::content_id32("say"));
    ASSERT_NE(say, nullptr);
    EXPECT_STREQ(say->name, "say");
    EXPECT_EQ(say->argument_count, 2u);
    EXPECT_EQ(say->arguments[0].int_min, 10);
    EXPECT_EQ(config.find_rpc(1), nullptr);
}

TEST(NetworkGameConfigTest, TheSourceTextGivesTheSameBlock) {
    const char* text = R"(
        rpcs = [ { name = "say" arguments = [ { type = "int" bits = 8 min = 10 } { type = "bool" bits = 1 } ] }
                 { name = "shout" arguments = [ { type = "string" } ] } ]
        object_types = [
          { name = "crate" fields = [
              { name = "position" type = "vector3" bits = 16 min = -100 max = 100 default = [1 2 3] }
              { name = "rotation" type = "quaternion" bits = 32 }
              { id = "08dc0b54" type = "int" bits = 4 default = 3 } ] }
          { name = "flag" fields = [ { name = "up" type = "bool" bits = 1 } { name = "owner_id" type = "id" bits = 64 } ] } ]
    )";
    content::NetworkGameConfigSource source;
    std::string error;
    ASSERT_TRUE(content::parse_network_game_config_source(text, source, &error)) << error;
    // Comparing whole blocks also covers what the text leaves out: shout's string argument has no
    // bits, and must give the same bytes as the 0 in sample_source.
    EXPECT_EQ(content::write_network_game_config(source), content::write_network_game_config(sample_source()));

    // One mistake each: an unknown top-level key, an unknown field type, an id that is not hex, an
    // object field with neither name nor id (rpc arguments may lack both, as in say above), and a
    // 37-character rpc name, where the 32-byte slot holds 31 and a terminator.
    const char* bad[] = {
        "colours = []",
        "object_types = [ { name = \"a\" fields = [ { name = \"x\" type = \"colour\" } ] } ]",
        "object_types = [ { name = \"a\" fields = [ { id = \"xyz\" type = \"int\" } ] } ]",
        "object_types = [ { name = \"a\" fields = [ { type = \"int\" } ] } ]",
        "rpcs = [ { name = \"a_name_that_is_longer_than_thirty_one\" } ]",
    };
    for (const char* t : bad)
        EXPECT_FALSE(content::parse_network_game_config_source(t, source, &error)) << t;
}

TEST(NetworkGameConfigTest, TheContentToolBuildsItFromASourceFolder) {
    test::TempDirectory folder;
    // The file's extension becomes the resource type and its stem the name, the two keys passed to
    // find below.
    folder.write_file("game.network_game_config",
                      "object_types = [ { name = \"crate\" fields = [ { id = \"08dc0b54\" type = \"int\" bits = 4 } ] } ]");
    content::ContentProject project;
    std::string why;
    ASSERT_TRUE(content::read_source_folder(folder.path(), project, &why)) << why;
    // This is a reference, not a copy, and project is passed to a second read further down, so
    // finish with block before that.
    const std::vector<u8>& block = project.find("network_game_config", "game")->variants[0].data;
    ASSERT_TRUE(validate_network_game_config(block.data(), static_cast<u32>(block.size())));
    EXPECT_EQ(NetworkGameConfig(block.data(), static_cast<u32>(block.size())).object_type(0).field_name_ids[0],
              0x08DC0B54u);

    test::TempDirectory bad;
    // The text parses as a setting, but a number stands where a list belongs; the error must fail
    // the whole folder read.
    bad.write_file("bad.network_game_config", "object_types = 3");
    EXPECT_FALSE(content::read_source_folder(bad.path(), project, &why));
}

TEST(NetworkGameConfigTest, MalformedBlocksAreRefused) {
    const std::vector<u8> good = content::write_network_game_config(sample_source());
    auto put_u32 = [](std::vector<u8>& b, size_t at, u32 v) { std::memcpy(&b[at], &v, 4); };
    auto put_f32 = [](std::vector<u8>& b, size_t at, f32 v) { std::memcpy(&b[at], &v, 4); };
    const NetworkGameConfig config(good.data(), static_cast<u32>(good.size()));
    const GameObjectType* crate = config.find_object_type(content::content_id32("crate"));
    ASSERT_NE(crate, nullptr);
    // Crate's place depends on how the names hash, so its offset is worked out from the lookup.
    const size_t crate_index = config.object_type_index(*crate);
    const size_t type0 = config_types_offset + crate_index * sizeof(GameObjectType);
    // A type record opens with its name id and field count, 4 bytes each. Ten 24-byte descriptors
    // follow, then ten 4-byte name ids, which puts the value size at 8 + 240 + 40 = 288, the
    // defaults offset at 292 and the next record at 296.
    const size_t field0 = type0 + 8;
    const size_t rpc0 = config_rpcs_offset;
    struct Case {
        const char* what;
        std::function<void(std::vector<u8>&)> spoil;
    } cases[] = {
        {"shorter than the fixed part", [](std::vector<u8>& b) { b.resize(config_defaults_offset - 1); }},
        {"too many rpcs", [&](std::vector<u8>& b) { put_u32(b, 0, 256); }},
        {"too many types", [&](std::vector<u8>& b) { put_u32(b, config_type_count_offset, 256); }},
        {"types unsorted", [&](std::vector<u8>& b) { put_u32(b, config_types_offset + 296, 0); }},
        {"rpcs unsorted", [&](std::vector<u8>& b) { put_u32(b, rpc0 + 184, 0); }},
        {"eleven fields", [&](std::vector<u8>& b) { put_u32(b, type0 + 4, 11); }},
        {"seven arguments", [&](std::vector<u8>& b) { put_u32(b, rpc0 + 36, 7); }},
        {"unknown field type", [&](std::vector<u8>& b) { put_u32(b, field0, 7); }},
        {"string field in a type", [&](std::vector<u8>& b) { put_u32(b, field0, field_string); }},
        {"33 bits", [&](std::vector<u8>& b) { put_u32(b, field0 + 4, 33); }},
        {"0 bits", [&](std::vector<u8>& b) { put_u32(b, field0 + 4, 0); }},
        {"quaternion of 4 bits", [&](std::vector<u8>& b) { put_u32(b, field0 + 24 + 4, 4); }},
        {"empty float range", [&](std::vector<u8>& b) { put_f32(b, field0 + 20, -100); }},
        {"infinite float range", [&](std::vector<u8>& b) { put_f32(b, field0 + 20, INFINITY); }},
        {"value size", [&](std::vector<u8>& b) { put_u32(b, type0 + 288, 33); }},
        {"default block outside", [&](std::vector<u8>& b) { put_u32(b, type0 + 292, 0xFFFFFFF0u); }},
        {"default block past the end", [&](std::vector<u8>& b) { b.resize(b.size() - 1); }},
        {"rpc name unterminated", [&](std::vector<u8>& b) { std::memset(&b[rpc0 + 4], 'a', 32); }},
    };
    for (const Case& c : cases) {
        // Each case patches a fresh copy, so that one case's damage cannot cause the next one's
        // refusal.
        std::vector<u8> block = good;
        c.spoil(block);
        // Reset for every case, so a non-null value proves that this very call gave a reason.
        const char* why = nullptr;
        EXPECT_FALSE(validate_network_game_config(block.data(), static_cast<u32>(block.size()), &why)) << c.what;
        EXPECT_NE(why, nullptr) << c.what;
    }
}

}  // namespace
}  // namespace torven
