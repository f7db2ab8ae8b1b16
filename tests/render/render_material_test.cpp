// Render materials and shading environments over real shader templates: the
// context a material fills, its defaults and variable messages, and the
// environment's variable list.

#include <gtest/gtest.h>

#include "foundation/memory/trace_allocator.h"
#include "material_fixture.h"
#include "render/render_material.h"
#include "render/render_shading_environment.h"
#include "shader_test_fixture.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

using content::ShaderValueType;
using test::id;

// Reads a variable back from the pass's raw variable block, at the offset the shader's bindings
// give for its name. Four bytes are copied, so a vector yields its first component alone. An
// unknown name records a failure and returns -1 instead of reading through null.
f32 value_at(const ShaderContext& context, u32 pass, u32 name) {
    const MaterialVariable* variable = context.passes[pass].shader->object_bindings.find_material_variable(name);
    EXPECT_NE(variable, nullptr);
    f32 value = -1;
    if (variable)
        std::memcpy(&value, context.passes[pass].variables->data + variable->offset, 4);
    return value;
}

// Gives the tests one selector, "material", whose default leads to the template "base" with three
// variables of different sizes. A material naming any other selector has no template here.
class RenderMaterialTest : public ::testing::Test {
protected:
    RenderMaterialTest() {
        content::ShaderLibraryDesc desc;
        desc.templates = {test::shader_template("base", {test::buffer("object", false,
                                                                {test::variable("tint", ShaderValueType::vector3),
                                                                 test::variable("gloss", ShaderValueType::scalar),
                                                                 test::variable("offset", ShaderValueType::vector2)})},
                                          {{"diffuse_map", 2}})};
        desc.selectors = {{"material", {{"default", {"base"}}}}};
        f.add(desc);
    }

    // Writes the source out as resource bytes and loads it back, so the tests work on what the
    // loader produces. The byte buffer ends with this call but the resource lives on; the caller
    // hands it to unload_material.
    MaterialResource* load(const content::MaterialSource& source) {
        const auto bytes = content::write_material_resource({source});
        test::BytesReader reader(bytes);
        MaterialResource* resource = load_material(*reader, default_allocator());
        EXPECT_NE(resource, nullptr);
        // The material points at tables inside its own entry, so the resource has to outlive every
        // RenderMaterial built from it. The tests keep the render material in an inner scope that
        // closes before the unload.
        resource->entries[0]->material.tables = &resource->entries[0]->tables;
        resource->entries[0]->material.shader = resource->entries[0]->shader;
        return resource;
    }

    test::ShaderFixture f;
    TraceAllocator objects{"RenderWorld", default_allocator()};
};

TEST_F(RenderMaterialTest, WithoutDefaultsTheContextHoldsTheTemplatesValues) {
    MaterialResource* resource = load(content::MaterialSource{id("plain"), id("material"), {}, {}, {}});
    // A context filled straight from the library serves as the reference: a material with no
    // defaults must end up with the same bytes.
    ShaderContext fresh(default_allocator());
    ASSERT_TRUE(f.shaders.find_template(id("material"), fresh));
    {
        RenderMaterial material(objects, resource->entries[0]->material, &f.shaders);
        ASSERT_TRUE(material.context.valid);
        ASSERT_EQ(material.context.passes.size(), fresh.passes.size());
        const u32 size = fresh.passes[0].shader->variable_block_size;
        // The shader is compared by address because both contexts refer to the library's one,
        // while the variable blocks are separate memory and are compared by content.
        EXPECT_EQ(material.context.passes[0].shader, fresh.passes[0].shader);
        EXPECT_EQ(std::memcmp(material.context.passes[0].variables->data, fresh.passes[0].variables->data, size), 0);
        EXPECT_TRUE(material.textures.empty());
        // With no textures even index 0 is out of range, and the lookup answers with the invalid
        // handle.
        EXPECT_EQ(material.texture_handle(0), invalid_render_resource_handle);
    }
    fresh.release();
    unload_material(resource);
}

// Order matters here: the constructor applies the resource's defaults over the template's values,
// then a message overwrites a default. Gloss goes from 0.125 to 0.5.
TEST_F(RenderMaterialTest, DefaultsThenMessagesSetTheContext) {
    content::MaterialSource source{id("shiny"), id("material"), {}, {}, {}};
    source.add_vector3(id("tint"), 0.25f, 0.5f, 0.75f);
    source.add_scalar(id("gloss"), 0.125f);
    // It reuses the name gloss, so the 0.125 check further down also shows that this entry left
    // the value alone.
    source.variables.push_back({9, id("gloss"), 0});  // another kind: skipped
    MaterialResource* resource = load(source);
    {
        RenderMaterial material(objects, resource->entries[0]->material, &f.shaders);
        Vector3 tint{};
        ASSERT_TRUE(material.context.get_vector3(id("tint"), tint));
        EXPECT_EQ(tint.z, 0.75f);
        EXPECT_EQ(value_at(material.context, 0, id("gloss")), 0.125f);

        // The name sits at byte 8 and the value at byte 12, 16 bytes in all. The float is given as
        // its bit pattern because the array holds integers.
        const u32 scalar[4] = {render_object_type_material, 0, id("gloss"), 0x3f000000u};  // 0.5
        EXPECT_TRUE(material.apply_message(material_message_scalar, scalar, sizeof scalar));
        EXPECT_EQ(value_at(material.context, 0, id("gloss")), 0.5f);
        // Same layout with a longer value: 8 bytes of header, 4 of name and 8 for two floats make
        // 20. The header stays zero and the message is still accepted.
        u8 vector2[20] = {};
        const f32 offset[2] = {3, 4};
        const u32 offset_id = id("offset");
        std::memcpy(vector2 + 8, &offset_id, 4);
        std::memcpy(vector2 + 12, offset, 8);
        EXPECT_TRUE(material.apply_message(material_message_vector2, vector2, sizeof vector2));
        EXPECT_EQ(value_at(material.context, 0, id("offset")), 3.0f);
        // A vector3 needs 12 bytes after the name, but this 16-byte payload has 4 left there.
        EXPECT_FALSE(material.apply_message(material_message_vector3, scalar, sizeof scalar)) << "too short";
        EXPECT_FALSE(material.apply_message(0, scalar, sizeof scalar)) << "no such kind";
    }
    unload_material(resource);
}

// A missing template is not an error at construction; it shows in context.valid, which users of
// the material have to check.
TEST_F(RenderMaterialTest, AnUnknownTemplateLeavesTheContextInvalid) {
    MaterialResource* resource = load(content::MaterialSource{id("lost"), id("nowhere"), {}, {}, {}});
    {
        RenderMaterial material(objects, resource->entries[0]->material, &f.shaders);
        EXPECT_FALSE(material.context.valid);
        const u32 scalar[4] = {render_object_type_material, 0, id("gloss"), 0};
        // True means the message was understood, not that a value changed: there is no valid
        // context to write to.
        EXPECT_TRUE(material.apply_message(material_message_scalar, scalar, sizeof scalar));
    }
    unload_material(resource);
}

// Follows two variables from the resource through the environment's messages into the render-side
// copy, then sends malformed messages that must be refused without touching the stored values.
TEST(RenderShadingEnvironment, VariableMessagesFillTheListBySlot) {
    content::ShadingEnvironmentSource source;
    source.add_variable(id("fog"), 2, 1, {0.5f, 0.6f, 0.7f});
    source.add_variable(id("exposure"), 0, 1, {2});
    const auto bytes = content::write_shading_environment(source);
    test::BytesReader reader(bytes);
    ShadingEnvironmentResource* resource = load_shading_environment(*reader, default_allocator());
    ASSERT_NE(resource, nullptr);
    TraceAllocator state("state_reflection", default_allocator());
    TraceAllocator objects("RenderWorld", default_allocator());
    {
        StateReflectionFrame frame(state, objects);
        RenderWorldProxy proxy(default_allocator(), nullptr);
        // The frame is attached before set_resource so that whatever the environment sends through
        // the proxy has a frame to go to.
        proxy.exchange_frame(&frame);
        ShadingEnvironment environment(default_allocator());
        environment.set_resource(resource, proxy, nullptr);
        environment.update();
        RenderShadingEnvironment render(objects, environment);
        ASSERT_EQ(render.variables.variables.size(), 2u);
        EXPECT_EQ(render.variables.variables[0].name, id("fog"));
        // Values are packed in list order: fog's three floats fill bytes 0 to 11, so exposure
        // starts at 12.
        EXPECT_EQ(render.variables.variables[1].offset, 12u);
        // Clears the frame first, so the blocks read below hold what write_state records.
        frame.reset();
        environment.write_state();
        // Finds no object for any handle, which shows that the variable messages apply without
        // one.
        struct NoObjects final : RenderObjectLookup {
            RenderObject* get(u32) override { return nullptr; }
            u32 index(u32) override { return 0; }
        } lookup;
        for (const test::SeenMessage& m : test::messages(frame.block(0)))
            EXPECT_TRUE(render.apply_message(m.kind, m.payload.data(), static_cast<u32>(m.payload.size()), lookup));
        f32 exposure = 0, fog_blue = 0;
        std::memcpy(&exposure, render.variables.address(1), 4);
        // Blue is the third float of slot 0, 8 bytes in.
        std::memcpy(&fog_blue, render.variables.address(0) + 8, 4);
        EXPECT_EQ(exposure, 2.0f);
        EXPECT_EQ(fog_blue, 0.7f);

        // Word 3 is the data size in bytes, word 4 the slot, and the data starts at word 5. Two
        // variables make 0 and 1 the valid slots.
        u32 message[6] = {render_object_type_shading_environment, 0, 20, 4, 2, 0};  // slot 2 of 2
        EXPECT_FALSE(render.apply_message(shading_message_variable, message, sizeof message, lookup));
        u32 wide[9] = {render_object_type_shading_environment, 0, 20, 16, 1, 0, 0, 0, 0};  // 16 bytes into 4
        EXPECT_FALSE(render.apply_message(shading_message_variable, wide, sizeof wide, lookup));
        // Slot 0 has room for 12 bytes, so 8 would fit there. The refusal comes from the payload:
        // 24 bytes less the 20 before the data leave 4.
        message[3] = 8;  // claims more data than the payload holds
        message[4] = 0;
        EXPECT_FALSE(render.apply_message(shading_message_variable, message, sizeof message, lookup));
        std::memcpy(&exposure, render.variables.address(1), 4);
        EXPECT_EQ(exposure, 2.0f);
        environment.destroy_render_objects(proxy);
        for (const test::SeenMessage& m : test::messages(frame.first_stream)) {
            RenderObject* made;
            // Copied bytewise because offset 12 is not a multiple of a pointer's 8-byte alignment.
            // The object goes back to the allocator the frame was given.
            std::memcpy(&made, m.payload.data() + 12, sizeof made);
            objects.delete_object(made);
        }
        proxy.exchange_frame(nullptr);
    }
    unload_shading_environment(resource);
}

}  // namespace
}  // namespace torven
