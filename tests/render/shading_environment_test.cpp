// The "shading_environment" resource, the game-side environment's messages
// and the render-side environment applying them.

#include <gtest/gtest.h>

#include "material_fixture.h"
#include "render/render_material.h"
#include "render/render_shading_environment.h"
#include "render/shading_environment.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

using test::id32;

// fog (vector3), exposure (scalar); the material "sky" follows fog with its
// "tint"; a vector3 array "corners" of two elements is not sent.
content::ShadingEnvironmentSource outdoor() {
    content::ShadingEnvironmentSource source;
    source.materials = content::content_id("environment/materials");
    // Type 2 is a vector3, so fog takes bytes 0 to 11 of the default block and exposure, a scalar
    // of type 0, takes bytes 12 to 15.
    const u32 fog = source.add_variable(id32("fog"), 2, 1, {0.5f, 0.6f, 0.7f});
    source.add_variable(id32("exposure"), 0, 1, {2});
    source.follow(id32("sky"), id32("tint"), fog);
    // The material resource has no "missing", so this entry loads like the other one but finds no
    // material to send to.
    source.follow(id32("missing"), id32("tint"), fog);
    return source;
}

// "sky" is followed by the environment above. "cloud" is not, so it shows that materials without a
// followed variable are created too.
std::vector<std::uint8_t> environment_materials() {
    return content::write_material_resource(
        {content::MaterialSource{id32("sky"), id32("unlit"), {}, {}, {}},
         content::MaterialSource{id32("cloud"), id32("unlit"), {}, {}, {}}});
}

// Gives null when the bytes are refused. Otherwise the caller owns the result and must pass it to
// unload_shading_environment.
ShadingEnvironmentResource* load_bytes(const std::vector<std::uint8_t>& bytes) {
    test::BytesReader reader(bytes);
    return load_shading_environment(*reader, default_allocator());
}

TEST(ShadingEnvironmentResource, LoadsTheWrittenTables) {
    ShadingEnvironmentResource* resource = load_bytes(content::write_shading_environment(outdoor()));
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(resource->materials, content::content_id("environment/materials"));
    ASSERT_EQ(resource->descriptors.size(), 2u);
    EXPECT_EQ(resource->descriptors[1].offset, 12u);
    const ShadingEnvironmentBlock* defaults = resource->find_block(id32("default"));
    ASSERT_NE(defaults, nullptr);
    EXPECT_EQ(defaults->size, 16u);
    // Both follow entries are kept, "missing" included, because loading does not look the material
    // names up.
    ASSERT_EQ(resource->material_variables.size(), 2u);
    ASSERT_EQ(resource->environment_variables.size(), 2u);
    EXPECT_EQ(resource->environment_variables[1].slot, 1u);
    unload_shading_environment(resource);
}

TEST(ShadingEnvironmentResource, ElementSizes) {
    // Types 0 to 2 are one, two and three floats, and 4 to 6 repeat those sizes for arrays. The
    // other types tried here have no size and give 0.
    const u32 expected[] = {4, 8, 12, 0, 4, 8, 12, 0, 0};
    for (u32 type = 0; type < 9; ++type)
        EXPECT_EQ(shading_element_size(type), expected[type]) << "type " << type;
    EXPECT_EQ(shading_descriptor_size({2, 2, 0, 0}), 24u) << "a vector3 of two elements";
}

// The settings text of a variable decides its descriptor's type and element
// count; the values follow one another in the block.
TEST(ShadingEnvironmentResource, SourceTextWritesScalarsVectorsAndArrays) {
    struct Case {
        const char* value;
        u32 type, count;
        std::vector<f32> values;
    };
    // A flat list of three is one vector3, but a flat list of four fits no vector and becomes an
    // array of four scalars. Rows give an array whose type follows their width: 4 for one number,
    // 5 for two, 6 for three. The count is then the number of rows, so three rows of three are
    // type 6 with count 3.
    const Case cases[] = {
        {"2", 0, 1, {2}},
        {"[1, 2, 3]", 2, 1, {1, 2, 3}},
        {"[1, 2, 3, 4]", 4, 4, {1, 2, 3, 4}},
        {"[[5], [6]]", 4, 2, {5, 6}},
        {"[[0, 8], [8, 22]]", 5, 2, {0, 8, 8, 22}},
        {"[[1, 2, 3], [4, 5, 6], [7, 8, 9]]", 6, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const Case& c : cases) {
        content::ShadingEnvironmentSource source;
        std::string why;
        ASSERT_TRUE(content::parse_shading_environment_source(std::string("variables = { v = ") + c.value + " }",
                                                              source, &why))
            << c.value << ": " << why;
        ShadingEnvironmentResource* resource = load_bytes(content::write_shading_environment(source));
        ASSERT_NE(resource, nullptr) << c.value;
        ASSERT_EQ(resource->descriptors.size(), 1u);
        EXPECT_EQ(resource->descriptors[0].type, c.type) << c.value;
        EXPECT_EQ(resource->descriptors[0].element_count, c.count) << c.value;
        // Reads as many floats as the case lists from the start of the default block, which shows
        // that rows are stored one after another without padding.
        std::vector<f32> stored(c.values.size());
        std::memcpy(stored.data(), resource->block_data.data() + resource->find_block(id32("default"))->start,
                    stored.size() * sizeof(f32));
        EXPECT_EQ(stored, c.values) << c.value;
        unload_shading_environment(resource);
    }
    // Refused in turn: an empty list, rows of different lengths, a row of more than three numbers,
    // numbers mixed with rows, and a material that follows an array.
    for (const char* wrong : {"variables = { v = [] }", "variables = { v = [[1, 2], [3]] }",
                              "variables = { v = [[1, 2, 3, 4]] }", "variables = { v = [1, [2]] }",
                              "variables = { v = [1, 2, 3, 4] }\nfollow = [ { material = \"m\" variable = \"x\" "
                              "from = \"v\" } ]"}) {
        content::ShadingEnvironmentSource source;
        std::string why;
        EXPECT_FALSE(content::parse_shading_environment_source(wrong, source, &why)) << wrong;
    }
}

TEST(ShadingEnvironmentResource, RefusesMalformedFiles) {
    // Each case damages one part of a valid source. It has two descriptors and two variables, so 2
    // is the first bad index. The default block has 16 bytes: a scalar at offset 13 would end at
    // 17, and two vector3 elements would need 24. A count of 0x80000000 times 12 bytes is 0 in 32
    // bits, so the extent needs wider arithmetic. Type 3 has size 0, so its extent fits whatever
    // the count, and the count has to be refused by itself.
    const struct {
        const char* what;
        void (*damage)(content::ShadingEnvironmentSource& source);
    } cases[] = {
        {"a material variable's descriptor past the table", [](auto& s) { s.material_variables[0].descriptor = 2; }},
        {"an environment variable's descriptor past the table",
         [](auto& s) { s.environment_variables[0].descriptor = 9; }},
        {"a slot past the variable list", [](auto& s) { s.environment_variables[1].slot = 2; }},
        {"a descriptor reaching past the default block", [](auto& s) { s.descriptors[1].offset = 13; }},
        {"an element count reaching past the default block", [](auto& s) { s.descriptors[0].count = 2; }},
        {"an extent past 4 GiB", [](auto& s) { s.descriptors[0].count = 0x80000000u; }},
        {"a huge count of an empty type", [](auto& s) { s.descriptors[0] = {3, 0x32ff0001u, 1, 0}; }},
        {"a descriptor past every block when there is no default block",
         [](auto& s) {
             // Renaming the only block leaves no default block, so the oversized descriptor has to
             // be caught against the blocks that do exist.
             s.blocks[0].name = 5;
             s.descriptors[0].count = 0x32ff0001u;
         }},
    };
    for (const auto& c : cases) {
        content::ShadingEnvironmentSource source = outdoor();
        c.damage(source);
        EXPECT_EQ(load_bytes(content::write_shading_environment(source)), nullptr) << c.what;
    }
    const std::vector<std::uint8_t> good = content::write_shading_environment(outdoor());
    // Tries each proper prefix, from no bytes at all to one byte short, so a cut inside any table
    // or count is covered.
    for (size_t cut = 0; cut < good.size(); ++cut)
        EXPECT_EQ(load_bytes(std::vector<std::uint8_t>(good.begin(), good.begin() + cut)), nullptr)
            << "cut at " << cut;
    std::vector<std::uint8_t> huge = good;
    // Multiplied by an entry size that is a multiple of four bytes, this count is 0 in 32 bits, so
    // a size check that wraps would accept it.
    const u32 count = 0x40000000u;
    // The descriptor count is the word at byte 8 of the written file.
    std::memcpy(&huge[8], &count, 4);
    EXPECT_EQ(load_bytes(huge), nullptr) << "a descriptor count past the bytes";
}

// Loads two environments and a material resource, and holds the game-side environment under test.
// Its calls record messages in the current frame, and apply() carries them out on the render
// world. Tests look at a frame's messages before calling apply(), and at world objects after it.
class ShadingEnvironmentTest : public test::MaterialFixture {
protected:
    ShadingEnvironmentTest() {
        content::ContentProject project;
        project.add("material", "environment/materials", environment_materials());
        project.add("shading_environment", "outdoor", content::write_shading_environment(outdoor()));
        content::ShadingEnvironmentSource indoor;
        // "indoor" names no material resource, so switching to it must leave the environment
        // without materials.
        indoor.add_variable(id32("exposure"), 0, 1, {1});
        project.add("shading_environment", "indoor", content::write_shading_environment(indoor));
        load(project);
        resource = get<ShadingEnvironmentResource>("shading_environment", "outdoor");
        materials = get<MaterialResource>("material", "environment/materials");
    }
    // The render objects are destroyed while the proxy and the world of the base fixture still
    // exist. Some tests have already made this call, so destroy_render_objects has to accept being
    // called twice.
    ~ShadingEnvironmentTest() override {
        environment.destroy_render_objects(proxy);
        apply();
    }

    // State messages are read from block 0 of the frame. Creations and destructions are in the
    // frame's first and late streams and do not show up here.
    std::vector<test::SeenMessage> environment_messages() {
        std::vector<test::SeenMessage> out;
        for (const test::SeenMessage& m : test::messages(frame().block(0)))
            out.push_back(m);
        return out;
    }

    test::TextureChannels channels{{"diffuse_map"}};
    // Both pointers come from the loaded project, so tests do not unload them as they do with
    // results of load_bytes.
    ShadingEnvironmentResource* resource = nullptr;
    MaterialResource* materials = nullptr;
    ShadingEnvironment environment{default_allocator()};
};

TEST_F(ShadingEnvironmentTest, SetResourceMakesTheMaterialsAndSendsTheirReferences) {
    ASSERT_NE(resource, nullptr);
    environment.set_resource(resource, proxy, system->manager);
    ASSERT_EQ(environment.materials.size(), 2u);
    // The materials are ordered by name hash, not by their order in the resource.
    EXPECT_LT(environment.materials[0].name, environment.materials[1].name);
    ASSERT_NE(environment.find_material(id32("sky")), nullptr);
    EXPECT_EQ(environment.find_material(id32("sky"))->shader, materials->find(id32("sky"))->material.shader);
    // Creations: the environment, then its materials.
    const auto created = test::messages(frame().first_stream);
    ASSERT_EQ(created.size(), 3u);
    EXPECT_EQ(created[0].word(2), render_object_type_shading_environment);
    EXPECT_EQ(created[1].word(2), render_object_type_material);
    const auto seen = environment_messages();
    // One message carries all the references: five header words, which are type, handle,
    // operation, byte offset of the pairs and pair count, then a name and a render handle per
    // material. Two materials make 20 + 2 * 8 = 36 bytes.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, shading_message_materials);
    ASSERT_EQ(seen[0].payload.size(), 20u + 2 * 8);
    EXPECT_EQ(seen[0].word(0), render_object_type_shading_environment);
    EXPECT_EQ(seen[0].word(1), environment.owner.render_handle);
    EXPECT_EQ(seen[0].word(2), 0u) << "add";
    EXPECT_EQ(seen[0].word(3), 20u);
    EXPECT_EQ(seen[0].word(4), 2u);
    for (u32 i = 0; i < 2; ++i) {
        // Pairs start at word 5, so the second one is in words 7 and 8.
        EXPECT_EQ(seen[0].word(5 + 2 * i), environment.materials[i].name);
        EXPECT_EQ(seen[0].word(6 + 2 * i), environment.materials[i].material.owner.render_handle);
    }
    const u32 handle = environment.owner.render_handle;
    apply();
    auto* render_environment = static_cast<RenderShadingEnvironment*>(world.object(handle));
    ASSERT_NE(render_environment, nullptr);
    ASSERT_EQ(render_environment->materials.size(), 2u);
    RenderObject* sky = render_environment->find_material(id32("sky"));
    ASSERT_NE(sky, nullptr);
    // The render side has turned the handle into the object itself. This needs the materials to
    // exist before the message is applied, which is why creations travel in the first stream.
    EXPECT_EQ(sky, world.object(environment.find_material(id32("sky"))->owner.render_handle));
    EXPECT_EQ(sky->type_id, render_object_type_material);
    EXPECT_EQ(world.refused_messages, 0u);
}

TEST_F(ShadingEnvironmentTest, SetResourceAgainReplacesEveryRenderObject) {
    environment.set_resource(resource, proxy, system->manager);
    // The old handles are kept here because set_resource overwrites them in the environment, and
    // the world must be asked about them later.
    const u32 first = environment.owner.render_handle;
    const u32 first_sky = environment.find_material(id32("sky"))->owner.render_handle;
    apply();
    environment.set_resource(get<ShadingEnvironmentResource>("shading_environment", "indoor"), proxy,
                             system->manager);
    EXPECT_NE(environment.owner.render_handle, first) << "a fresh handle";
    EXPECT_TRUE(environment.materials.empty()) << "indoor names no material resource";
    // The old objects are destroyed through the late stream, one for the environment and one for
    // each of its two materials.
    EXPECT_EQ(test::messages(frame().late_stream).size(), 3u) << "the environment and both materials";
    apply();
    EXPECT_EQ(world.object(first), nullptr);
    EXPECT_EQ(world.object(first_sky), nullptr);
    EXPECT_NE(world.object(environment.owner.render_handle), nullptr);
}

TEST_F(ShadingEnvironmentTest, UpdateCopiesTheDefaultBlock) {
    environment.set_resource(resource, proxy, system->manager);
    // set_resource does not fill the live block. Until update() copies the default block, there
    // are no values to send.
    EXPECT_TRUE(environment.block.empty());
    environment.update();
    ASSERT_EQ(environment.block.size(), 16u);
    f32 values[4];
    std::memcpy(values, environment.block.data(), 16);
    EXPECT_EQ(values[0], 0.5f);
    // Exposure is at byte 12, which is float 3.
    EXPECT_EQ(values[3], 2.0f);
}

TEST_F(ShadingEnvironmentTest, UpdateWithoutADefaultBlockKeepsTheLiveBlock) {
    content::ShadingEnvironmentSource source;
    // The only block is called "night", so update() finds no default block to copy.
    source.blocks.push_back({id32("night"), {1, 2, 3, 4}});
    ShadingEnvironmentResource* night = load_bytes(content::write_shading_environment(source));
    ASSERT_NE(night, nullptr);
    // The manager can be null here because this resource names no materials to look up.
    environment.set_resource(night, proxy, nullptr);
    // A size and a value that the resource does not contain, so any copy made by update() would
    // show.
    environment.block.resize(2);
    environment.block[0] = 9;
    environment.update();
    EXPECT_EQ(environment.block.size(), 2u);
    EXPECT_EQ(environment.block[0], 9);
    // The render objects are destroyed, and apply() carries that out, before the resource they
    // were made from is unloaded.
    environment.destroy_render_objects(proxy);
    apply();
    unload_shading_environment(night);
}

TEST_F(ShadingEnvironmentTest, WriteStateSendsMaterialVariablesThenVariablesThenTheBlock) {
    environment.set_resource(resource, proxy, system->manager);
    environment.update();
    // Takes the messages of set_resource out of the way, so that the frame read below holds what
    // write_state sent and nothing else.
    apply();
    environment.write_state();
    const auto seen = environment_messages();
    ASSERT_EQ(seen.size(), 4u) << "sky's tint, fog, exposure, the block (the missing material is skipped)";
    EXPECT_EQ(seen[0].word(0), render_object_type_material);
    EXPECT_EQ(seen[0].kind, material_message_vector3);
    EXPECT_EQ(seen[0].word(1), environment.find_material(id32("sky"))->owner.render_handle);
    EXPECT_EQ(seen[0].word(2), id32("tint"));
    // A material message has type, handle and variable name first, so the three floats of fog are
    // in words 3 to 5.
    EXPECT_EQ(seen[0].real(3), 0.5f);
    EXPECT_EQ(seen[0].real(5), 0.7f);
    // Expected byte size, slot and first value for fog and exposure, in slot order.
    const struct {
        u32 size;
        u32 slot;
        f32 first;
    } variables[] = {{12, 0, 0.5f}, {4, 1, 2.0f}};
    for (u32 i = 0; i < 2; ++i) {
        const test::SeenMessage& m = seen[1 + i];
        EXPECT_EQ(m.kind, shading_message_variable);
        EXPECT_EQ(m.word(0), render_object_type_shading_environment);
        EXPECT_EQ(m.word(1), environment.owner.render_handle);
        // A variable message has five header words: type, handle, byte offset of the data, byte
        // size and slot. The data starts at byte 20, or word 5, so fog takes 20 + 12 = 32 bytes in
        // all.
        EXPECT_EQ(m.word(2), 20u);
        EXPECT_EQ(m.word(3), variables[i].size);
        EXPECT_EQ(m.word(4), variables[i].slot);
        EXPECT_EQ(m.payload.size(), 20u + variables[i].size);
        EXPECT_EQ(m.real(5), variables[i].first);
    }
    EXPECT_EQ(seen[3].kind, shading_message_block);
    // A block message has no slot, so its data starts at byte 16, or word 4. Exposure, 12 bytes
    // into the block, is then word 4 + 3 = 7.
    EXPECT_EQ(seen[3].word(2), 16u);
    EXPECT_EQ(seen[3].word(3), 16u);
    EXPECT_EQ(seen[3].payload.size(), 32u);
    EXPECT_EQ(seen[3].real(7), 2.0f);
    const u32 handle = environment.owner.render_handle;
    apply();
    EXPECT_EQ(world.refused_messages, 0u);
    auto* render_environment = static_cast<RenderShadingEnvironment*>(world.object(handle));
    ASSERT_EQ(render_environment->raw_block.size(), 16u);
    f32 exposure;
    std::memcpy(&exposure, render_environment->raw_block.data() + 12, 4);
    EXPECT_EQ(exposure, 2.0f);
    // The render side finds the descriptor by name, and its offset leads to the same bytes of
    // raw_block as read above.
    const ShadingEnvironmentDescriptor* found = render_environment->find_variable(id32("exposure"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->offset, 12u);
    EXPECT_EQ(render_environment->find_variable(id32("nothing")), nullptr);
}

TEST_F(ShadingEnvironmentTest, WriteStateBeforeUpdateSendsNoValueFromOutsideTheLiveBlock) {
    environment.set_resource(resource, proxy, system->manager);
    apply();
    environment.write_state();
    const auto seen = environment_messages();
    // The live block is still empty, so the ranges of fog and exposure lie outside it. Their
    // messages, and the one for sky's tint, are left out instead of reading past the end.
    ASSERT_EQ(seen.size(), 1u) << "only the (empty) block";
    EXPECT_EQ(seen[0].kind, shading_message_block);
    EXPECT_EQ(seen[0].word(3), 0u);
}

TEST_F(ShadingEnvironmentTest, AVector3OfTwoElementsSends24Bytes) {
    content::ShadingEnvironmentSource source;
    source.add_variable(id32("corners"), 2, 2, {1, 2, 3, 4, 5, 6});
    ShadingEnvironmentResource* corners = load_bytes(content::write_shading_environment(source));
    ASSERT_NE(corners, nullptr);
    environment.set_resource(corners, proxy, nullptr);
    environment.update();
    apply();
    environment.write_state();
    const auto seen = environment_messages();
    ASSERT_EQ(seen.size(), 2u);
    // Two elements of 12 bytes make 24. The data starts at word 5, so the sixth float is word 10.
    EXPECT_EQ(seen[0].word(3), 24u);
    EXPECT_EQ(seen[0].real(10), 6.0f);
    environment.destroy_render_objects(proxy);
    apply();
    unload_shading_environment(corners);
}

TEST_F(ShadingEnvironmentTest, RenderSideRemovesReferencesAndRefusesBadMessages) {
    environment.set_resource(resource, proxy, system->manager);
    const u32 handle = environment.owner.render_handle;
    // The add message sent by set_resource is applied first, so the render side holds "sky" and
    // "cloud" before the hand-written messages arrive.
    apply();
    auto* render_environment = static_cast<RenderShadingEnvironment*>(world.object(handle));
    // Remove "sky" (and a name it does not hold).
    u8* payload = static_cast<u8*>(RenderWorldProxy::write_state(environment.owner, render_object_type_shading_environment,
                                                                 36, shading_message_materials));
    // write_state fills the first 8 bytes with type and handle, so these words go in after them: 8
    // + 7 * 4 = 36 bytes. Operation 1 removes, and each pair has a name and a handle of 0.
    const u32 remove[7] = {1, 20, 2, id32("sky"), 0, 0x1234u, 0};
    std::memcpy(payload + 8, remove, sizeof remove);
    // Claims more pairs than it holds.
    payload = static_cast<u8*>(RenderWorldProxy::write_state(environment.owner, render_object_type_shading_environment,
                                                             28, shading_message_materials));
    // Two pairs from byte 20 would end at 36, but the payload has 28 bytes and room for one. The
    // message is refused as a whole, so the pair that does fit is not added either.
    const u32 overlong[5] = {0, 20, 2, 1, 2};
    std::memcpy(payload + 8, overlong, sizeof overlong);
    // A block larger than its payload.
    payload = static_cast<u8*>(RenderWorldProxy::write_state(environment.owner, render_object_type_shading_environment,
                                                             20, shading_message_block));
    // Claims 64 bytes from offset 16 in a payload of 20, so it is refused and raw_block stays
    // empty.
    const u32 block[3] = {16, 64, 0};
    std::memcpy(payload + 8, block, sizeof block);
    apply();
    // The two malformed messages are counted. Removing the unknown name 0x1234 is not an error,
    // and "sky" from the same message is still removed.
    EXPECT_EQ(world.refused_messages, 2u);
    ASSERT_EQ(render_environment->materials.size(), 1u);
    EXPECT_EQ(render_environment->materials[0].name, id32("cloud"));
    EXPECT_TRUE(render_environment->raw_block.empty());
}

}  // namespace
}  // namespace torven
