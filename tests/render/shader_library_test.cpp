/*
 * Covers the shader library format from both ends: the content side that writes it and the loader
 * that reads it. Most tests build a source or a description in memory, turn it into bytes and load
 * those, then compare records or expect a null library. Others bind a loaded library's passes to
 * layer configurations, or encode the sample content and parse the programs inside it. The
 * remaining ones stop at the writing side, checking that bad input is refused with a message
 * naming the culprit. A library that loads is destroyed by the test that loaded it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "content/content_project.h"
#include "content/content_source.h"
#include "render/layer_config.h"
#include "shader_test_fixture.h"
#include "support/memory_environment.h"
#include "support/temp_directory.h"

namespace torven::test {
namespace {

using content::ShaderValueType;

// The smallest source that uses each part of the format and still loads. The refusal tests start
// from it and break one thing at a time, so its numbers must stay consistent with each other.
content::ShaderLibrarySource one_template_source() {
    content::ShaderLibrarySource source;
    content::TemplateRow t;
    t.name = id("mesh");
    t.variable_block_size = 128;
    // Each row is a name, a kind and an offset in the variable block: a buffer of the template's
    // own, a shared buffer and a texture, with their binding records at 0, 16 and 32.
    t.resources = {{id("object"), 0, 0}, {id("frame"), 1, 16}, {id("diffuse_map"), 2, 32}};
    // After the variables come the buffer's size and its offset in the block. "world" takes 64
    // bytes and "tint" 12 from 64, so 76 of the 80 bytes are used. The data starts at 48, after
    // the binding records, and ends at 128, exactly the block's size.
    t.constant_buffers = {{{{3, 0, id("world"), 0}, {2, 0, id("tint"), 64}}, 80, 48},
                          {{{0, 0, id("time"), 0}}, 16, 0}};
    // A 0 in place of a layer name is still a pass, which is why the loaded template counts two.
    t.pass_layers = {id("opaque"), 0};
    t.device_data = {0, 0, 0, 0};  // no programs
    source.templates.push_back(t);
    content::SelectorRow s{id("mesh"), {{id("default"), {{id("mesh"), {}}}}}};
    source.selectors.push_back(s);
    return source;
}

TEST(ShaderLibrary, ReadsTemplatesSelectorsAndDeviceData) {
    ShaderLibrary* library = load_library_bytes(content::write_shader_library(one_template_source()));
    ASSERT_NE(library, nullptr);
    ASSERT_EQ(library->templates.size(), 1u);
    const ShaderTemplateRecord& t = library->templates[0];
    EXPECT_EQ(t.name, id("mesh"));
    EXPECT_EQ(t.variable_block_size, 128u);
    ASSERT_EQ(t.resource_count, 3u);
    EXPECT_EQ(t.resource_list[0], 3u);  // the device reads {count, rows}
    EXPECT_EQ(t.resources[2].name, id("diffuse_map"));
    // The record's value is the offset given in the third column of the source row.
    EXPECT_EQ(t.resources[1].value, 16u);
    ASSERT_EQ(t.constant_buffer_count, 2u);
    EXPECT_EQ(t.constant_buffers[0].offset, 48u);
    EXPECT_EQ(t.constant_buffers[0].variables[1].name, id("tint"));
    ASSERT_EQ(t.pass_count, 2u);
    EXPECT_EQ(t.pass_layers[0], id("opaque"));
    ASSERT_NE(t.device_data, nullptr);
    // The four bytes of the source's device_data, with nothing added.
    EXPECT_EQ(t.device_data->size, 4u);
    ASSERT_EQ(library->selectors.size(), 1u);
    EXPECT_EQ(library->selectors[0].choices[0].alternatives[0].template_name, id("mesh"));
    destroy_shader_library(library, default_allocator());
}

TEST(ShaderLibrary, EveryTruncationIsRefused) {
    const std::vector<std::uint8_t> bytes = content::write_shader_library(one_template_source());
    // Starts at no bytes at all and stops one short of the full size, so the complete library,
    // which does load, is not among the cases.
    for (size_t size = 0; size < bytes.size(); ++size) {
        const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(size));
        EXPECT_EQ(load_library_bytes(cut), nullptr) << size;
    }
}

TEST(ShaderLibrary, MalformedLayoutsAreRefused) {
    using Edit = std::function<void(content::ShaderLibrarySource&)>;
    // Each edit pushes one number past its limit. With the data of "object" at 60, it would end at
    // 60 + 80 = 140 in a block of 128; with "tint" at 70, it would end at 82 in a buffer of 80.
    const struct {
        const char* what;
        // Two cases are there for overflow. 0x10000000 matrices of 64 bytes make 2^34 bytes, which
        // is 0 when cut to 32 bits, and a block size of 0xFFFFFFF0 wraps to 0 once 16 is added. A
        // check done in 32 bits after such a step would let them through.
        Edit edit;
    } cases[] = {
        {"resource past the block", [](auto& s) { s.templates[0].resources[2][2] = 124; }},
        {"binding record past the block", [](auto& s) { s.templates[0].resources[1][2] = 120; }},
        {"buffer past the block", [](auto& s) { s.templates[0].constant_buffers[0].offset = 60; }},
        {"variable past its buffer", [](auto& s) { s.templates[0].constant_buffers[0].variables[1].offset = 70; }},
        {"huge variable count", [](auto& s) { s.templates[0].constant_buffers[0].variables[0].count = 0x10000000; }},
        {"unknown variable type", [](auto& s) { s.templates[0].constant_buffers[0].variables[0].type = 8; }},
        {"fewer buffer records", [](auto& s) { s.templates[0].constant_buffers.pop_back(); }},
        {"more buffer records", [](auto& s) { s.templates[0].constant_buffers.push_back({}); }},
        {"eight passes", [](auto& s) { s.templates[0].pass_layers.resize(8); }},
        {"huge block", [](auto& s) { s.templates[0].variable_block_size = 0xFFFFFFF0u; }},
        // One past what devices bind loads (its template alone is left out
        // when it is added); one past the reader's bound does not.
        {"buffer larger than a megabyte", [](auto& s) { s.templates[0].constant_buffers[1].size = (1u << 20) + 16; }},
        {"condition that is no blob", [](auto& s) { s.selectors[0].choices[0].alternatives[0].condition = {1, 2, 3, 4, 5, 6, 7, 8, 9}; }},
    };
    for (const auto& c : cases) {
        // A fresh source for each case, so that a refusal can only come from that case's own edit.
        content::ShaderLibrarySource source = one_template_source();
        c.edit(source);
        EXPECT_EQ(load_library_bytes(content::write_shader_library(source)), nullptr) << c.what;
    }
    // Counts that promise more than the data holds.
    std::vector<std::uint8_t> bytes = content::write_shader_library(one_template_source());
    for (size_t at : {4u, 16u}) {
        std::vector<std::uint8_t> huge = bytes;
        // All four bytes are set, so the count is the largest 32-bit value.
        huge[at] = huge[at + 1] = huge[at + 2] = huge[at + 3] = 0xFF;
        EXPECT_EQ(load_library_bytes(huge), nullptr) << at;
    }
    // Device data with a different entry count.
    content::ShaderLibrarySource source = one_template_source();
    std::vector<std::uint8_t> two = content::write_shader_library(source);
    two[two.size() - 8] = 2;
    EXPECT_EQ(load_library_bytes(two), nullptr);
}

// Builds a configuration by hand. `slot` becomes its index, which selects the entry of each pass
// that binding writes.
LayerConfig config(u32 slot, std::vector<LayerRecord> layers) {
    LayerConfig c(default_allocator());
    c.index = slot;
    for (const LayerRecord& l : layers)
        c.layers.push_back(l);
    return c;
}

// Fields not set here stay zero from the initialization. The key holds the layer's number from bit
// 55 up.
LayerRecord layer(const char* name, u32 sort, u64 key) {
    LayerRecord l{};
    l.name = id(name);
    l.sort = sort;
    l.key = key;
    return l;
}

TEST(ShaderLibrary, PassKeysPerLayerConfiguration) {
    content::ShaderLibraryDesc desc;
    content::TemplateDesc keyed = shader_template("keyed", {}, {}, {"opaque", "opaque", "transparent"});
    // Moves the pass number from the low bits of the key up to bit 52, just below the layer, so
    // that passes sort ahead of whatever fills the bits underneath.
    keyed.pass_in_key = true;
    // An empty name and a name that no configuration has are different cases: the first still gets
    // a key from its pass number, the second gets key 0.
    desc.templates = {keyed, shader_template("plain", {}, {}, {"", "missing"})};
    ShaderLibrary* library = load_library_bytes(library_bytes(desc));
    ASSERT_NE(library, nullptr);
    const LayerConfig first = config(0, {layer("opaque", 0, 1ull << 55), layer("transparent", 1, 2ull << 55)});
    const LayerConfig second = config(3, {layer("transparent", 2, 1ull << 55)});
    // A pass has room for slots 0 to 3. Binding index 4 must write nothing, although this
    // configuration does have an "opaque" layer.
    const LayerConfig past = config(4, {layer("opaque", 0, 5ull << 55)});
    // All three are bound before anything is checked, so the results also show that one
    // configuration leaves the slots of another untouched.
    for (const LayerConfig* c : {&first, &second, &past})
        bind_shader_passes(*library, *c);

    const ShaderPassKeys* keyed_passes = library->templates[0].pass_keys;
    // The third pass on the second layer gives 2ull << 55 | 3ull << 52. In slot 3 there is no
    // "opaque", so the first two passes get sort 2 and key 0, while the third keeps its number 3
    // and is not counted anew.
    const struct {
        u32 pass, slot, sort;
        u64 key;
    } expected[] = {
        {0, 0, 0, 1ull << 55 | 1ull << 52}, {1, 0, 0, 1ull << 55 | 2ull << 52}, {2, 0, 1, 2ull << 55 | 3ull << 52},
        {0, 3, 2, 0},                       {1, 3, 2, 0},                       {2, 3, 2, 1ull << 55 | 3ull << 52},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(keyed_passes[e.pass].layers[e.slot].sort_mode, e.sort) << e.pass << " " << e.slot;
        EXPECT_EQ(keyed_passes[e.pass].layers[e.slot].key, e.key) << e.pass << " " << e.slot;
    }
    const ShaderPassKeys* plain = library->templates[1].pass_keys;
    EXPECT_EQ(plain[0].layers[0].key, 1u);  // no layer: the pass number alone
    // A missing layer is given sort 2 here, the same as for the first two keyed passes in slot 3.
    EXPECT_EQ(plain[1].layers[0].sort_mode, 2u);
    EXPECT_EQ(plain[1].layers[0].key, 0u);
    // Slots 1 and 2 were never bound.
    EXPECT_EQ(keyed_passes[0].layers[1].key, 0u);
    destroy_shader_library(library, default_allocator());
}

TEST(ShaderLibrary, GroupListsLibraryIds) {
    const std::vector<std::uint8_t> bytes = content::write_shader_library_group({"core/base", "core/extra"});
    MemoryInputBuffer input(bytes.data(), static_cast<u32>(bytes.size()));
    StreamReader reader(SharedBuffer::view(input));
    auto* group = static_cast<ShaderLibraryGroup*>(
        load_shader_library_group_callback(nullptr, nullptr, reader, default_allocator(), 0));
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->libraries.size(), 2u);
    // The group stores ids and not the names, so a name has to be hashed with content_id to be
    // compared.
    EXPECT_EQ(group->libraries[1], content::content_id("core/extra"));
    destroy_shader_library_group_callback(nullptr, group, default_allocator(), 0);

    // One byte less leaves the last id incomplete. The whole group is then refused, not loaded
    // with the one library that is intact.
    const std::vector<std::uint8_t> cut(bytes.begin(), bytes.end() - 1);
    MemoryInputBuffer short_input(cut.data(), static_cast<u32>(cut.size()));
    StreamReader short_reader(SharedBuffer::view(short_input));
    EXPECT_EQ(load_shader_library_group_callback(nullptr, nullptr, short_reader, default_allocator(), 0), nullptr);
}

// Reads a file of the sample content as it is on disk; binary mode keeps the line endings. If it
// cannot be opened the test is marked as failed and an empty string is returned.
std::string sample_source(const char* name) {
    const std::string path = std::string(VANTOR_SOURCE_DIR) + "/sample/content/core/" + name;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr) << path;
    std::string text;
    char chunk[4096];
    // Reads until fread returns 0. Testing `file` first skips the loop when the open failed.
    for (size_t n; file && (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        text.append(chunk, n);
    if (file)
        std::fclose(file);
    return text;
}

TEST(ShaderLibrary, SampleBaseLibraryBuildsAndLoads) {
    std::vector<std::uint8_t> bytes;
    std::string why;
    ASSERT_TRUE(content::encode_shader_library_source(sample_source("base.shader_library"), bytes, &why)) << why;
    ShaderLibrary* library = load_library_bytes(bytes);
    ASSERT_NE(library, nullptr);
    // Returns null for a name the library lacks, so each result is asserted before use. The
    // pointers lead into the library and end with it.
    const auto find = [&](const char* name) -> const ShaderTemplateRecord* {
        for (const ShaderTemplateRecord& t : library->templates)
            if (t.name == id(name))
                return &t;
        return nullptr;
    };
    ASSERT_NE(find("mesh"), nullptr);
    const ShaderTemplateRecord& mesh = *find("mesh");
    ASSERT_NE(find("billboard"), nullptr);
    // Forward in "opaque", the geometry buffers in "gbuffer".
    ASSERT_EQ(mesh.pass_count, 2u);
    EXPECT_EQ(mesh.pass_layers[0], id("opaque"));
    EXPECT_EQ(mesh.pass_layers[1], id("gbuffer"));
    // std140: world at 0, world_view_proj at 64, the three vectors at 128, 144 and 160.
    const ConstantBufferRecord& object = mesh.constant_buffers[0];
    // The last vector starts at 160 and takes 12 bytes, up to 172; the buffer's size is rounded up
    // to a multiple of 16, hence 176.
    ASSERT_EQ(object.variable_count, 5u);
    EXPECT_EQ(object.variables[4].offset, 160u);
    EXPECT_EQ(object.size, 176u);
    ParsedPrograms programs(default_allocator());
    const char* error = nullptr;
    EXPECT_TRUE(parse_program_records(mesh.device_data->data, mesh.device_data->size, programs, &error)) << error;
    // The line templates: the same program, the second without depth test.
    for (const char* name : {"line_object", "line_object:DEPTH_TEST_DISABLED"}) {
        const ShaderTemplateRecord* lines = find(name);
        ASSERT_NE(lines, nullptr) << name;
        ParsedPrograms line_programs(default_allocator());
        ASSERT_TRUE(parse_program_records(lines->device_data->data, lines->device_data->size, line_programs, &error))
            << error;
        ASSERT_EQ(line_programs.size(), 1u);
        const Array<RenderStateEntry>& states = line_programs[0].states;
        // True only for a single render state, number 10, set to 0. A template with no states or
        // with further ones counts as false.
        const bool depth_off = states.size() == 1 && states[0].id == 10 && states[0].value == 0;
        // One comparison serves both names: the plain template must not have the state, and the
        // variant must have it.
        EXPECT_EQ(depth_off, std::string(name) != "line_object") << name;
    }
    destroy_shader_library(library, default_allocator());
}

// The compute stage of the tiled lighting writes "hdr" (kind 4) as u0 and
// reads the geometry buffers as t0 to t2.
TEST(ShaderLibrary, SampleLightingLibraryBindsItsImageForUnorderedAccess) {
    std::vector<std::uint8_t> bytes;
    std::string why;
    ASSERT_TRUE(content::encode_shader_library_source(sample_source("lighting.shader_library"), bytes, &why)) << why;
    ShaderLibrary* library = load_library_bytes(bytes);
    ASSERT_NE(library, nullptr);
    const ShaderTemplateRecord* tiled = nullptr;
    // Keeps a pointer into the library's own array, so the library is destroyed only after the
    // last check on `tiled`.
    for (const ShaderTemplateRecord& record : library->templates)
        if (record.name == id("tiled_lighting"))
            tiled = &record;
    ASSERT_NE(tiled, nullptr);
    ParsedPrograms programs(default_allocator());
    const char* error = nullptr;
    ASSERT_TRUE(parse_program_records(tiled->device_data->data, tiled->device_data->size, programs, &error)) << error;
    ASSERT_EQ(programs.size(), 1u);
    // Stages are found by fixed index, and compute is number 5.
    const StageRecord& compute = programs[0].stages[5];
    EXPECT_NE(compute.bytecode, nullptr);
    ASSERT_EQ(compute.unordered_access.size(), 1u);
    // Resources in order: the buffer "Lights", three geometry buffers, "hdr".
    EXPECT_EQ(compute.unordered_access[0].variable_index, 4u);
    EXPECT_EQ(compute.unordered_access[0].slot, 0u);
    // Three and not four: the written image is listed under unordered access and must not appear
    // among the views too.
    EXPECT_EQ(compute.views.size(), 3u);
    destroy_shader_library(library, default_allocator());
}

// The light proxies of per-light shading are drawn with depth clamped rather
// than clipped (render state 6 off), so that a proxy crossing the far plane
// still covers its light's pool; back faces only, no depth test.
TEST(ShaderLibrary, SampleLightProxiesClampDepthRatherThanClip) {
    std::vector<std::uint8_t> bytes;
    std::string why;
    ASSERT_TRUE(content::encode_shader_library_source(sample_source("lighting.shader_library"), bytes, &why)) << why;
    ShaderLibrary* library = load_library_bytes(bytes);
    ASSERT_NE(library, nullptr);
    // A variant is a template of its own, named by the base name and the option, and each must
    // carry the states itself.
    for (const char* name : {"light_omni", "light_omni:SHADOW_MAPPING", "light_spot", "light_spot:SHADOW_MAPPING"}) {
        const ShaderTemplateRecord* light = nullptr;
        for (const ShaderTemplateRecord& record : library->templates)
            if (record.name == id(name))
                light = &record;
        ASSERT_NE(light, nullptr) << name;
        ParsedPrograms programs(default_allocator());
        const char* error = nullptr;
        ASSERT_TRUE(parse_program_records(light->device_data->data, light->device_data->size, programs, &error))
            << error;
        ASSERT_EQ(programs.size(), 1u) << name;
        // Gathers the states by number, so the checks do not depend on the order in which they
        // were written.
        std::map<u32, u32> states;
        for (const RenderStateEntry& state : programs[0].states)
            states[state.id] = state.value;
        // The value used for an absent state is chosen to differ from the expected one, here 1
        // against 0, so a state left out fails the check just as a wrong one does. The two checks
        // below do the same.
        EXPECT_EQ(states.count(6) ? states[6] : 1u, 0u) << name << ": depth clip";
        EXPECT_EQ(states.count(1) ? states[1] : 0u, 2u) << name << ": front faces culled";
        EXPECT_EQ(states.count(10) ? states[10] : 1u, 0u) << name << ": depth test";
    }
    destroy_shader_library(library, default_allocator());
}

// Images are for compute stages and name unordered-access resources only.
TEST(ShaderLibrary, ImagesOutsideComputeOrOfOtherKindsAreRefused) {
    const char* const stage_glsl = "#version 450 core\nvoid main() {}\n";
    // Stage 5 with kind 4 and the name "out" would be the matching combination. Each case departs
    // from it in one field only.
    struct Case {
        const char* what;
        std::uint32_t stage;
        std::uint32_t kind;
        const char* image;
    };
    const Case cases[] = {
        {"a pixel stage", 4, 4, "out"},
        {"a render target", 5, 3, "out"},
        {"an unknown name", 5, 4, "elsewhere"},
    };
    for (const Case& c : cases) {
        content::TemplateDesc t;
        t.name = "writer";
        t.resources.push_back(content::ResourceDesc{"out", c.kind});
        content::PassDesc pass;
        // Only the stage under test gets a source and an image; the other stages of the pass stay
        // empty.
        pass.stages[c.stage].glsl = stage_glsl;
        pass.stages[c.stage].images.push_back(c.image);
        t.passes.push_back(pass);
        content::ShaderLibraryDesc desc;
        desc.templates.push_back(t);
        std::vector<std::uint8_t> bytes;
        std::string why;
        EXPECT_FALSE(content::write_shader_library(desc, bytes, &why)) << c.what;
        // The message has to name the template, so that its author can find it among many.
        EXPECT_NE(why.find("writer"), std::string::npos) << c.what << ": " << why;
    }
}

// The content tool refuses a constant buffer past what every device binds
// whole, naming the library, the template, the buffer and its size; one
// that fills it exactly is written.
TEST(ShaderLibrary, TheToolRefusesAConstantBufferPastWhatDevicesBind) {
    // Ties the file type to its encoder for the folder reader, so just this one type is needed for
    // the test.
    const std::vector<content::SourceEncoderEntry> shaders = {
        {"shader_library", &content::encode_shader_library_source}};
    // The source text differs only in the number of matrices, so the two folders below differ in
    // nothing but the buffer's size.
    const auto library = [](int matrices) {
        return "templates = [ { name = \"huge\" buffers = [ { name = \"lights\" variables = [\n"
               "\t{ name = \"poses\" type = \"matrix\" count = " +
               std::to_string(matrices) + " } ] } ] } ]\n";
    };
    TempDirectory folder;
    // A matrix takes 64 bytes: 1025 of them make 65600, which is 64 over the limit of 65536.
    folder.write_file("huge.shader_library", library(1025));
    content::ContentProject project;
    std::string why;
    EXPECT_FALSE(content::read_source_folder(folder.path(), project, &why, shaders));
    // The full text is compared, because the names and both sizes are what a content author has to
    // go by.
    EXPECT_EQ(why, "huge.shader_library: template \"huge\": its constant buffer \"lights\" takes 65600 bytes, "
                   "more than the 65536 a device binds whole");
    // A second folder, since the reader takes in a whole folder and the oversized library would
    // make it fail again.
    TempDirectory fits;
    // 1024 matrices make exactly 65536 bytes, so the limit itself is still allowed.
    fits.write_file("huge.shader_library", library(1024));
    content::ContentProject written;
    EXPECT_TRUE(content::read_source_folder(fits.path(), written, &why, shaders)) << why;
}

}  // namespace
}  // namespace torven::test
