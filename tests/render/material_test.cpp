// The "material" and "texture" resources, game-side materials and their
// state messages, and the render materials made from them.

#include <gtest/gtest.h>

#include "content/content_source.h"
#include "material_fixture.h"
#include "render/shading_environment.h"
#include "render/d3d11/dds_reader.h"
#include "render/render_material.h"
#include "render/texture_image.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

using test::id32;

// One binding and two variables, enough to exercise each table of an entry. The scalar takes bytes
// 0 to 3 of the data and the vector3 bytes 4 to 15, so the loaded entry has 16 bytes of data; the
// tests below depend on these sizes.
content::MaterialSource wall() {
    content::MaterialSource m{id32("wall"), id32("lit_textured"), {}, {}, {}};
    m.add_texture(id32("normal_map"), content::content_id("textures/bumps"));
    m.add_scalar(id32("roughness"), 0.25f);
    m.add_vector3(id32("tint"), 1, 0.5f, 0.25f);
    return m;
}

// Neither textures nor variables, for the paths where an entry's tables are empty.
content::MaterialSource floor_material() { return content::MaterialSource{id32("floor"), id32("unlit"), {}, {}, {}}; }

// Returns null when the bytes are refused. The reader is gone by the time the caller looks at the
// result, and a resource that did load is the caller's to unload.
MaterialResource* load_bytes(const std::vector<std::uint8_t>& bytes) {
    test::BytesReader reader(bytes);
    return load_material(*reader, default_allocator());
}

// File order follows the hashed names, not the order given to the writer, so the test compares
// neighbours and looks entries up with find instead of assuming which one comes first.
TEST(MaterialResource, LoadsTheWrittenTableSortedByName) {
    MaterialResource* resource = load_bytes(content::write_material_resource({wall(), floor_material()}));
    ASSERT_NE(resource, nullptr);
    ASSERT_EQ(resource->entries.size(), 2u);
    EXPECT_LT(resource->entries[0]->name, resource->entries[1]->name);
    const MaterialEntry* entry = resource->find(id32("wall"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->shader, id32("lit_textured"));
    EXPECT_EQ(entry->material.name, id32("wall"));
    ASSERT_EQ(entry->tables.bindings.size(), 1u);
    EXPECT_EQ(entry->tables.bindings[0].channel, id32("normal_map"));
    EXPECT_EQ(entry->tables.bindings[0].texture, content::content_id("textures/bumps"));
    ASSERT_EQ(entry->tables.variables.size(), 2u);
    EXPECT_EQ(entry->tables.variables[1].kind, material_variable_vector3);
    // The scalar "roughness" fills the first four bytes, so "tint" starts at 4 and ends at 4 + 12
    // = 16, the whole of the data.
    EXPECT_EQ(entry->tables.variables[1].offset, 4u);
    EXPECT_EQ(entry->tables.data.size(), 16u);
    EXPECT_EQ(resource->find(id32("ceiling")), nullptr);
    // Loading alone resolves no textures; the flag changes to 1 only once online_material has run,
    // as a later test checks.
    EXPECT_EQ(resource->online, 0);
    unload_material(resource);
}

// Damage done to a well-formed file, each refused as a whole.
struct Damage {
    const char* what;
    // A plain function pointer, so the lambdas that damage the bytes must not capture anything.
    void (*apply)(std::vector<std::uint8_t>& bytes);
};

// Overwrites four bytes in place; the caller must keep at + 4 within the vector, since nothing
// here checks it.
void put_word(std::vector<std::uint8_t>& bytes, size_t at, u32 value) { std::memcpy(&bytes[at], &value, 4); }

TEST(MaterialResource, RefusesMalformedFiles) {
    // One material "wall": version, count, name, shader, 1 binding (12),
    // 2 variables (32), data size and 16 bytes of data.
    const std::vector<std::uint8_t> good = content::write_material_resource({wall()});
    // Pins the layout that the positions below rely on: 8 + 12 + 12 + 4 + 32 + 4 + 16 = 88 bytes.
    // If the format changes, this stops the test before the damage lands on the wrong fields.
    ASSERT_EQ(good.size(), 8u + 12 + 12 + 4 + 32 + 4 + 16);
    // Byte positions of words in the good file. The second variable record starts at 32 + 4 + 16 =
    // 52 and its offset is the word 12 bytes in, at 64. Being constants, they can be used in the
    // lambdas without a capture.
    const size_t bindings = 16, variables = 32, second_offset = variables + 4 + 16 + 12, data_size = 68;
    // The numbers sit at the edges. Three variables would still fit (36 + 48 = 84 of 88 bytes),
    // but the last four bytes would then be taken for the data size with nothing behind them.
    // Offset 5 plus 12 is 17, one past the data. Offset 0xFFFFFFFC plus 12 wraps to 8 in 32 bits,
    // which a check on the sum alone would accept.
    const Damage cases[] = {
        {"a material count past the bytes", [](auto& b) { put_word(b, 4, 0xFFFFFFFFu); }},
        {"a binding count past the bytes", [](auto& b) { put_word(b, bindings, 0x10000000u); }},
        {"a variable count past the bytes", [](auto& b) { put_word(b, variables, 3); }},
        {"a data size past the bytes", [](auto& b) { put_word(b, data_size, 17); }},
        {"a vector3 reaching past the data", [](auto& b) { put_word(b, second_offset, 5); }},
        {"an offset that wraps", [](auto& b) { put_word(b, second_offset, 0xFFFFFFFCu); }},
        {"two materials out of name order",
         [](auto& b) {
             // Which of the two names hashes lower is not assumed, so they are swapped if needed
             // before being put in the wrong order.
             content::MaterialSource low = wall(), high = floor_material();
             if (low.name > high.name)
                 std::swap(low, high);
             // Each material is written as a file of its own, which leaves the order of the joined
             // bytes to this test.
             b = content::write_material_resource({high});
             const auto second = content::write_material_resource({low});
             put_word(b, 4, 2);
             // Skips the second file's version and count, 8 bytes, so that its entry follows the
             // first one directly and matches the count of 2 set above.
             b.insert(b.end(), second.begin() + 8, second.end());
         }},
    };
    // Damage goes to a fresh copy, so a refusal is due to that one change alone.
    for (const Damage& damage : cases) {
        std::vector<std::uint8_t> bytes = good;
        damage.apply(bytes);
        EXPECT_EQ(load_bytes(bytes), nullptr) << damage.what;
    }
    // Tries each shorter length from 0 to 87 bytes; the full length is left out because that file
    // loads.
    for (size_t cut = 0; cut < good.size(); ++cut)
        EXPECT_EQ(load_bytes(std::vector<std::uint8_t>(good.begin(), good.begin() + cut)), nullptr)
            << "cut at " << cut;
}

// The loader bounds offsets only for kinds whose size it knows. Code that reads variables must
// therefore check the kind before it uses the offset, because an entry like this one gets through.
TEST(MaterialResource, KindsThatAreNotReadKeepAnyOffset) {
    content::MaterialSource m = floor_material();
    // This material has no data at all, so the offset would be out of range for a kind that is
    // read.
    m.variables.push_back({7, id32("unknown"), 0xFFFFFFF0u});
    MaterialResource* resource = load_bytes(content::write_material_resource({m}));
    ASSERT_NE(resource, nullptr);
    unload_material(resource);
}

// Formats 0 to 14 appear once each, and 15 stands for a value outside the table, which gives 0. A
// caller that divides by the result has to handle that 0.
TEST(TextureFormat, BlockSizes) {
    const struct {
        u32 format;
        u32 bytes;
    } rows[] = {{0, 4},  {1, 4},  {3, 4},  {10, 4}, {12, 4}, {2, 2},  {13, 2}, {4, 8},
                {7, 8},  {5, 16}, {6, 16}, {8, 16}, {9, 16}, {11, 8}, {14, 8}, {15, 0}};
    for (const auto& row : rows)
        EXPECT_EQ(texture_format_block_size(row.format), row.bytes) << "format " << row.format;
}

// Calls on the proxy and the material setters only record into the current frame; apply() carries
// the record to the world. Tests therefore inspect messages before apply() and render objects
// after it.
class MaterialTest : public test::MaterialFixture {
protected:
    // "wall" binds textures/bumps to normal_map (the second channel) and
    // textures/stone to a channel the list lacks.
    void load_wall() {
        content::ContentProject project;
        content::MaterialSource m = wall();
        m.add_texture(id32("detail_map"), content::content_id("textures/stone"));
        project.add("texture", "textures/bumps", test::small_texture(7));
        project.add("texture", "textures/stone", test::small_texture(9));
        project.add("material", "materials", content::write_material_resource({m, floor_material()}));
        load(project);
    }

    // load_wall brought online, with textures/bumps holding render handle 42
    // as a resource context would have made it.
    MaterialResource* online_wall() {
        // The handle has to be set before a render material is created, since that is when it is
        // copied. No resource context stands behind 42, so tests that use it put the invalid
        // handle back before they end.
        load_wall();
        auto* resource = get<MaterialResource>("material", "materials");
        online_material(resource, *system->manager);
        bumps()->handle = 42;
        return resource;
    }
    TextureImage* bumps() { return get<TextureImage>("texture", "textures/bumps"); }

    // The position in this list is the slot: diffuse_map is 0 and normal_map is 1. A material
    // brought online gets two slots whatever its own bindings are.
    test::TextureChannels channels{{"diffuse_map", "normal_map"}};
};

TEST_F(MaterialTest, OnlinePutsEachTextureInTheSlotOfItsChannel) {
    load_wall();
    auto* resource = get<MaterialResource>("material", "materials");
    auto* bumps = get<TextureImage>("texture", "textures/bumps");
    ASSERT_NE(resource, nullptr);
    ASSERT_NE(bumps, nullptr);
    EXPECT_EQ(bumps->width, 4u);
    online_material(resource, *system->manager);
    EXPECT_EQ(resource->online, 1);
    const Material& material = resource->find(id32("wall"))->material;
    // Still two: the binding to detail_map has no channel in the list, so it is dropped and does
    // not add a slot.
    ASSERT_EQ(material.textures.size(), 2u);
    EXPECT_EQ(material.textures[0], nullptr);
    EXPECT_EQ(material.textures[1], bumps);
    EXPECT_EQ(material.shader, id32("lit_textured"));
    // The material points into its entry and does not own the tables, so it must not be used after
    // the resource is unloaded.
    EXPECT_EQ(material.tables, &resource->find(id32("wall"))->tables);
    // Without bindings the slots exist all the same and are null, so code can index by channel
    // without asking what the material binds.
    const Material& plain = resource->find(id32("floor"))->material;
    EXPECT_EQ(plain.textures.size(), 2u);
    EXPECT_EQ(plain.textures[0], nullptr);
    EXPECT_EQ(plain.textures[1], nullptr);
}

// The package holds no textures here. A binding that can't be resolved is no error: the slot stays
// null and the rest of the material comes online.
TEST_F(MaterialTest, ABindingOfATextureNotLoadedLeavesItsSlotEmpty) {
    content::ContentProject project;
    project.add("material", "materials", content::write_material_resource({wall()}));
    load(project);
    auto* resource = get<MaterialResource>("material", "materials");
    online_material(resource, *system->manager);
    const Material& material = resource->find(id32("wall"))->material;
    ASSERT_EQ(material.textures.size(), 2u);
    EXPECT_EQ(material.textures[1], nullptr);
}

TEST_F(MaterialTest, CopiesShareTablesAndTexturesButNotTheRenderObject) {
    load_wall();
    auto* resource = get<MaterialResource>("material", "materials");
    online_material(resource, *system->manager);
    const Material& source = resource->find(id32("wall"))->material;
    Material copy(default_allocator());
    copy.copy_from(source);
    create_render_material(proxy, copy);
    ASSERT_NE(copy.owner.render_handle, no_render_handle);
    Material second(default_allocator());
    // Copied from a material that already has a render object, which is the case that matters: if
    // the handle came along, two owners would refer to one object and both could destroy it.
    second.copy_from(copy);
    EXPECT_EQ(second.owner.render_handle, no_render_handle);
    EXPECT_EQ(second.owner.frame_slot, nullptr);
    EXPECT_EQ(second.tables, source.tables);
    EXPECT_EQ(second.shader, source.shader);
    EXPECT_EQ(second.name, id32("wall"));
    ASSERT_EQ(second.textures.size(), 2u);
    // Each copy has its own slot array holding the same texture pointers, so emptying a slot in
    // one leaves the others as they were.
    EXPECT_NE(second.textures.data(), source.textures.data());
    EXPECT_EQ(second.textures[1], source.textures[1]);
    proxy.destroy_object(copy.owner);
    apply();
}

// Without a render object there is no handle to address a message to, so the setters return
// without writing.
TEST_F(MaterialTest, SettersWriteNothingBeforeTheMaterialHasARenderObject) {
    Material material(default_allocator());
    material.set_scalar(1, 1);
    material.set_vector2(2, 1, 2);
    material.set_vector3(3, 1, 2, 3);
    EXPECT_TRUE(test::messages(frame().block(0)).empty());
}

TEST_F(MaterialTest, SettersWriteOneStateMessageEach) {
    Material material(default_allocator());
    create_render_material(proxy, material);
    const u32 handle = material.owner.render_handle;
    material.set_scalar(11, 0.5f);
    material.set_vector2(12, 1, 2);
    material.set_vector3(13, 3, 4, 5);
    // Only the three setter messages are in this block; the creation recorded above is not among
    // them. Reading them does not consume them, and apply() still delivers them below.
    const auto seen = test::messages(frame().block(0));
    ASSERT_EQ(seen.size(), 3u);
    const struct {
        u32 kind;
        u32 size;
        u32 variable;
        f32 first;
    } expected[] = {{2, 16, 11, 0.5f}, {3, 20, 12, 1}, {4, 24, 13, 3}};
    // A payload is three words, type, handle and variable, followed by the floats: 12 + 4 = 16, 12
    // + 8 = 20 and 12 + 12 = 24 bytes.
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].kind, expected[i].kind);
        EXPECT_EQ(seen[i].payload.size(), expected[i].size);
        EXPECT_EQ(seen[i].word(0), render_object_type_material);
        EXPECT_EQ(seen[i].word(1), handle);
        EXPECT_EQ(seen[i].word(2), expected[i].variable);
        EXPECT_EQ(seen[i].real(3), expected[i].first);
    }
    EXPECT_EQ(seen[2].real(5), 5.0f);
    apply();
    // The material was never given tables, so 11, 12 and 13 name variables it doesn't have; the
    // world still does not count such messages as refused.
    EXPECT_EQ(world.refused_messages, 0u);
    proxy.destroy_object(material.owner);
    apply();
}

TEST_F(MaterialTest, RenderMaterialsTakeTheTexturesResourceHandles) {
    MaterialResource* resource = online_wall();
    Material material(default_allocator());
    material.copy_from(resource->find(id32("wall"))->material);
    create_render_material(proxy, material);
    const u32 handle = material.owner.render_handle;
    // The object exists in the world only after this, so the lookup by handle has to follow it.
    apply();
    auto* render_material = static_cast<RenderMaterial*>(world.object(handle));
    ASSERT_NE(render_material, nullptr);
    EXPECT_EQ(render_material->type_id, render_object_type_material);
    EXPECT_EQ(render_material->shader, id32("lit_textured"));
    ASSERT_EQ(render_material->textures.size(), 2u);
    // An empty slot and an index past the slots both read as the invalid handle, so a caller needs
    // no range check of its own.
    EXPECT_EQ(render_material->texture_handle(0), invalid_render_resource_handle);
    EXPECT_EQ(render_material->texture_handle(1), 42u);
    EXPECT_EQ(render_material->textures[1].resource_type, render_resource_kind_texture);
    EXPECT_EQ(render_material->texture_handle(2), invalid_render_resource_handle) << "past the slots";
    bumps()->handle = invalid_render_resource_handle;
    proxy.destroy_object(material.owner);
    apply();
}

// Before a texture is freed its materials forget it: the slots that held it
// are emptied, and a material with a render object has that object drop the
// texture's resource handle too, so no later draw binds whatever takes the
// handle next.
TEST_F(MaterialTest, AForgottenTextureLeavesEveryMaterialAndRenderMaterialThatHeldIt) {
    MaterialResource* resource = online_wall();
    TextureImage* bumps = this->bumps();
    // find returns a const entry, while forgetting a texture changes the slots of the resource's
    // own material.
    Material& entry = const_cast<MaterialEntry*>(resource->find(id32("wall")))->material;
    Material material(default_allocator());
    material.copy_from(entry);
    create_render_material(proxy, material);
    // Delivers the creation first, so that the block read below holds nothing but the drop
    // message.
    apply();
    auto* render_material = static_cast<RenderMaterial*>(world.object(material.owner.render_handle));
    ASSERT_NE(render_material, nullptr);
    ASSERT_EQ(render_material->texture_handle(1), 42u);

    EXPECT_TRUE(material.forget_texture(bumps));
    EXPECT_EQ(material.textures[1], nullptr);
    const auto seen = test::messages(frame().block(0));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, material_message_drop_texture);
    // The message names the texture by its resource handle, not by pointer, so forget_texture must
    // run while the image still has that handle.
    EXPECT_EQ(seen[0].word(2), 42u);
    EXPECT_FALSE(material.forget_texture(bumps)) << "nothing left to forget";
    apply();
    EXPECT_EQ(world.refused_messages, 0u);
    EXPECT_EQ(render_material->texture_handle(1), invalid_render_resource_handle);

    // The copy has already forgotten the texture, yet this slot still held it: each material has
    // to be told separately.
    EXPECT_TRUE(entry.forget_texture(bumps)) << "the resource's own material, without a render object";
    EXPECT_EQ(entry.textures[1], nullptr);
    EXPECT_TRUE(test::messages(frame().block(0)).empty());
    bumps->handle = invalid_render_resource_handle;
    proxy.destroy_object(material.owner);
    apply();
}

TEST_F(MaterialTest, ShortVariableMessagesAreRefused) {
    Material material(default_allocator());
    create_render_material(proxy, material);
    apply();
    // A vector3 message needs 24 bytes, and this one is given 16: room for the variable and a
    // single float.
    u8* payload = static_cast<u8*>(
        RenderWorldProxy::write_state(material.owner, render_object_type_material, 16, material_message_vector3));
    // Fills the rest of the payload after its first two words, so its contents are defined and its
    // length is the only thing wrong.
    std::memset(payload + 8, 0, 8);
    apply();
    EXPECT_EQ(world.refused_messages, 1u);
    proxy.destroy_object(material.owner);
    apply();
}

}  // namespace
}  // namespace torven

namespace torven {
namespace {

// Each parser reports failure through its result. The reason is optional: the material rows
// require a text, while the environment and texture rows pass null for it.
TEST(MaterialSources, RefuseWhatTheyDoNotUnderstand) {
    const struct {
        const char* what;
        const char* text;
    } materials[] = {
        {"a material that is not an object", "wall = 3"},
        {"no shader", "wall = { textures = {} }"},
        {"a texture that is not a name", "wall = { shader = \"mesh\" textures = { diffuse_map = 4 } }"},
        {"four numbers", "wall = { shader = \"mesh\" variables = { tint = [1, 2, 3, 4] } }"},
        {"a text value", "wall = { shader = \"mesh\" variables = { tint = \"red\" } }"},
    };
    for (const auto& row : materials) {
        std::vector<content::MaterialSource> out;
        std::string why;
        EXPECT_FALSE(content::parse_material_source(row.text, out, &why)) << row.what;
        EXPECT_FALSE(why.empty()) << row.what;
    }
    // The third row has well-formed syntax but follows "mist" when only "fog" is declared, so
    // names are checked against each other as well as by shape.
    const char* environments[] = {
        "materials = 3",
        "variables = { fog = [] }",
        "variables = { fog = 1 } follow = [ { material = \"m\" variable = \"v\" from = \"mist\" } ]",
        "follow = [ 3 ]",
    };
    for (const char* text : environments) {
        content::ShadingEnvironmentSource out;
        EXPECT_FALSE(content::parse_shading_environment_source(text, out, nullptr)) << text;
    }
    // A zero width, a row one pixel short, a row one pixel too long and a pixel that isn't
    // hexadecimal: the rows must match the stated size exactly.
    const char* textures[] = {
        "width = 0 height = 1 rows = []",
        "width = 2 height = 1 rows = [\"FF000000\"]",
        "width = 1 height = 1 rows = [\"FF000000 FF000000\"]",
        "width = 1 height = 1 rows = [\"red\"]",
    };
    for (const char* text : textures) {
        std::vector<std::uint8_t> out;
        EXPECT_FALSE(content::parse_texture_source(text, out, nullptr)) << text;
    }
}

class SampleScene : public test::MaterialFixture {
protected:
    // A single channel, so the sample's material has one slot and its texture lands in slot 0.
    test::TextureChannels channels{{"diffuse_map"}};
};

TEST_F(SampleScene, TheSampleLitMaterialLoadsWithItsTextureAndLight) {
    content::ContentProject project;
    std::string why;
    ASSERT_TRUE(content::read_source_folder(std::string(VANTOR_SOURCE_DIR) + "/sample/content", project, &why)) << why;
    // The project has to be on disk before the resource system below is opened on the same folder.
    ASSERT_TRUE(content::write_project(project, folder.path(), content::ContentMode::loose, {}, &why)) << why;
    system = std::make_unique<test::ResourceSystem>(folder.path(), content::ContentMode::loose);
    package = system->load_package("sample/scene");
    auto* checker = get<TextureImage>("texture", "sample/checker");
    ASSERT_NE(checker, nullptr);
    EXPECT_EQ(checker->width, 4u);
    EXPECT_EQ(checker->format, static_cast<u32>(texture_format_r8g8b8a8));
    auto* materials = get<MaterialResource>("material", "sample/lit");
    ASSERT_NE(materials, nullptr);
    online_material(materials, *system->manager);
    const MaterialEntry* entry = materials->find(id32("checker"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->shader, id32("mesh"));
    ASSERT_EQ(entry->material.textures.size(), 1u);
    EXPECT_EQ(entry->material.textures[0], checker);
    auto* outdoor = get<ShadingEnvironmentResource>("shading_environment", "sample/outdoor");
    ASSERT_NE(outdoor, nullptr);
    // Together with the search by name below, the count means the environment sets exactly these
    // three variables, in whatever order they were written.
    ASSERT_EQ(outdoor->environment_variables.size(), 3u);
    for (const char* name : {"sun_direction", "sun_color", "ambient_color"}) {
        bool found = false;
        for (const ShadingEnvironmentVariable& variable : outdoor->environment_variables)
            found = found || variable.shader_variable == id32(name);
        EXPECT_TRUE(found) << name;
    }
}

}  // namespace
}  // namespace torven
