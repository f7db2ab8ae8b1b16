/*
 * Checks how shader contexts and variable blocks hold values between selection and drawing. A
 * library is registered through the fixture, find_template fills a context with one block for each
 * pass, and values are then set by name and read back from the raw block memory. The tests follow
 * those values through a second selection after a reload, through resources filled in from a
 * resource set, and through a stand-alone variable list that computes its own layout. Contexts and
 * blocks are released through the objects that handed them out.
 */
#include <gtest/gtest.h>

#include "render/render_config.h"
#include "shader_test_fixture.h"
#include "support/memory_environment.h"

namespace torven::test {
namespace {

using content::ShaderValueType;

// Copies the bytes out, since an address inside a block is plain u8 memory and need not be read as
// a float directly.
f32 read_f32(const u8* at) {
    f32 value;
    std::memcpy(&value, at, 4);
    return value;
}

// Two passes: "base" in the context "default", "glow" in "emissive".
ShaderLibrary* add_material_shaders(ShaderFixture& f, std::vector<content::ShaderVariableDesc> glow_variables) {
    // The template and selector names are fixed, so calling this again on the same fixture acts as
    // a reload of "base" and "glow", with other variables in "glow".
    content::ShaderLibraryDesc desc;
    desc.templates = {
        shader_template("base", {buffer("object", false, {variable("tint", ShaderValueType::vector3),
                                                          variable("gloss", ShaderValueType::scalar)})},
                        {{"diffuse_map", 2}}),
        shader_template("glow", {buffer("object", false, std::move(glow_variables))}, {{"diffuse_map", 2}}),
    };
    // The order of the choices sets the order of the passes in a context: passes[0] is "base" and
    // passes[1] is "glow".
    desc.selectors = {{"material", {{"default", {"base"}}, {"emissive", {"glow"}}}}};
    return f.add(desc);
}

TEST(ShaderContext, SettersReachThePassesThatDeclareTheVariable) {
    ShaderFixture f;
    add_material_shaders(f, {variable("strength", ShaderValueType::scalar), variable("glow_color", ShaderValueType::vector3)});
    ShaderContext context(default_allocator());
    ASSERT_TRUE(f.shaders.find_template(id("material"), context));
    ASSERT_EQ(context.passes.size(), 2u);
    const MaterialVariable* strength = context.passes[1].shader->object_bindings.find_material_variable(id("strength"));
    ASSERT_NE(strength, nullptr);
    // Copies the whole block of "base", which does not declare "strength", to show that setting it
    // changes no byte there.
    const std::vector<u8> before(context.passes[0].variables->data,
                                 context.passes[0].variables->data + context.passes[0].shader->variable_block_size);
    context.set_scalar(id("strength"), 3.0f);
    EXPECT_EQ(read_f32(context.passes[1].variables->data + strength->offset), 3.0f);
    EXPECT_EQ(std::memcmp(before.data(), context.passes[0].variables->data, before.size()), 0);

    // Only "base" declares "tint", so the getter has to find the value in whichever pass has it.
    context.set_vector3(id("tint"), Vector3{1, 2, 3});
    Vector3 out{9, 9, 9};
    ASSERT_TRUE(context.get_vector3(id("tint"), out));
    EXPECT_EQ(out.y, 2.0f);
    // A failed lookup returns false and must leave the caller's value alone.
    Vector3 untouched{9, 9, 9};
    EXPECT_FALSE(context.get_vector3(id("nowhere"), untouched));
    EXPECT_EQ(untouched.x, 9.0f);
}

TEST(ShaderContext, ValuesCarryOverAcrossReselection) {
    ShaderFixture f;
    add_material_shaders(f, {variable("strength", ShaderValueType::scalar)});
    ShaderContext context(default_allocator());
    ASSERT_TRUE(f.shaders.find_template(id("material"), context));
    context.set_scalar(id("gloss"), 0.5f);
    context.set_scalar(id("strength"), 4.0f);
    const u32 handle = 77;
    // find_resource gives an address inside the block, so the handle is written there directly,
    // without a resource set.
    std::memcpy(context.passes[0].variables->find_resource("diffuse_map"), &handle, 4);

    // The reloaded "glow" declares a new variable before the old one, of another type too.
    add_material_shaders(f, {variable("fresh", ShaderValueType::vector3), variable("strength", ShaderValueType::scalar),
                             variable("gloss", ShaderValueType::vector2)});
    // The context is passed in again without a release. Its old blocks are where the carried
    // values come from.
    ASSERT_TRUE(f.shaders.find_template(id("material"), context));
    ShaderResources* glow = context.passes[1].shader;
    // Looked up again because "fresh" now comes before "strength" and may have moved it; an offset
    // from before the reload cannot be reused.
    const MaterialVariable* strength = glow->object_bindings.find_material_variable(id("strength"));
    EXPECT_EQ(read_f32(context.passes[1].variables->data + strength->offset), 4.0f);
    Vector3 fresh{9, 9, 9};
    ASSERT_TRUE(context.get_vector3(id("fresh"), fresh));
    EXPECT_EQ(fresh.x, 0.0f);  // no counterpart: a new block starts cleared
    // Read straight from the first pass, because "glow" now declares a "gloss" of its own as a
    // vector2. The scalar in "base" must keep its 0.5.
    EXPECT_EQ(read_f32(context.passes[0].variables->data +
                       context.passes[0].shader->object_bindings.find_material_variable(id("gloss"))->offset),
              0.5f);
    u32 carried;
    std::memcpy(&carried, context.passes[0].variables->find_resource("diffuse_map"), 4);
    EXPECT_EQ(carried, 77u);
    context.release();
    EXPECT_EQ(context.valid, 0);
    // After the release the pass entries are still in the array, but their block pointers are
    // cleared.
    EXPECT_EQ(context.passes[0].variables, nullptr);
}

TEST(ShaderContext, NamedResourcesComeFromTheResourceSet) {
    ShaderFixture f;
    // Gives the device a back buffer, whose handle is compared below.
    f.device.create_swap_chain(nullptr, false, 640, 480);
    content::ShaderLibraryDesc desc;
    desc.templates = {shader_template("post", {buffer("frame", true, {variable("time", ShaderValueType::scalar)})},
                                      {{"back_buffer", 3}, {"lut", 2}, {"missing", 2}})};
    f.add(desc);
    ShaderResources* post = f.shaders.find_template_resources(id("post"));
    VariableBlock* block = post->make_variable_block(nullptr);
    ASSERT_NE(block, nullptr);
    // Marks the four bytes with a pattern, so that a resource absent from the set can be seen to
    // leave its binding unwritten.
    std::memset(block->find_resource("missing"), 0xAB, 4);

    RenderResourceSet set(default_allocator());
    // The set holds the device's placeholder under this name, yet the block must end up with the
    // handle of the real back buffer.
    set.add(id("back_buffer"), &f.device.placeholder());
    RenderResource lut{render_resource_kind_texture, 5};
    set.add(id("lut"), &lut);
    post->apply_material_resources(*block, f.device, set);
    u32 value;
    std::memcpy(&value, block->find_resource("back_buffer"), 4);
    EXPECT_EQ(value, f.device.back_buffer(0)->handle);
    std::memcpy(&value, block->find_resource("lut"), 4);
    EXPECT_EQ(value, 5u);
    std::memcpy(&value, block->find_resource("missing"), 4);
    EXPECT_EQ(value, 0xABABABABu);

    // The shared buffer's binding record and lookups by name.
    const SharedConstantBuffer* frame = f.shaders.shared_buffer(id("frame"));
    // "frame" is declared as shared, so the location found through the block points into the
    // shared buffer's data and not into the block itself.
    const VariableLocation time = block->find_buffer_variable("frame", "time");
    EXPECT_EQ(time.buffer, frame->data);
    EXPECT_EQ(time.offset, 0u);
    EXPECT_EQ(block->find_variable(id("time")).buffer, frame->data);
    EXPECT_EQ(block->find_variable(id("nothing")).offset, no_variable_offset);
    EXPECT_EQ(block->find_buffer_variable("frame", "nothing").offset, no_variable_offset);
    EXPECT_EQ(block->find_resource("nothing"), nullptr);
    // The block goes back to the same ShaderResources that made it.
    post->free_variable_block(block);
    set.remove_owned();
}

TEST(ShaderVariableList, LaysVariablesOutInOrder) {
    ShaderVariableList list(default_allocator());
    // The first two fields are type and count. A count of 0 takes the room of one value, so "a"
    // fills bytes 0 to 3, "b" 4 to 15, and the two matrices of "c" start at 16 and take 128 bytes,
    // 144 in all.
    list.add({0, 0, id("a"), 0});
    list.add({2, 0, id("b"), 0});
    list.add({3, 2, id("c"), 0});
    ASSERT_TRUE(list.allocate());
    EXPECT_EQ(list.size, 4u + 12u + 128u);
    EXPECT_EQ(list.address(2), list.data + 16);
    EXPECT_EQ(list.address(3), nullptr);
    list.set_scalar(id("a"), 1.5f);
    EXPECT_EQ(read_f32(list.data), 1.5f);
    // An unknown type makes the whole allocation fail, and the storage of the earlier success is
    // no longer offered either.
    list.add({9, 0, id("bad"), 0});
    EXPECT_FALSE(list.allocate());
    EXPECT_EQ(list.data, nullptr);
}

}  // namespace
}  // namespace torven::test
