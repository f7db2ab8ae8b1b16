// vantor_fuzz_seeds: writes the seed inputs of the project's fuzz targets,
// each made by the content writers, into the seed folders of the project's
// tests. Run it after a format changes and check the files in:
//
//   vantor_fuzz_seeds <project folder>
//
// Every seed is a well-formed input of its target (with the target's own
// leading or trailing mode byte), so that fuzzing starts from the paths real
// content takes: bundles with properties and variants, loose-data indexes,
// segment streams of whole segments, whole scripts and so on.

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "content/animation_writer.h"
#include "content/bundle_writer.h"
#include "content/flow_graph_writer.h"
#include "content/font_writer.h"
#include "content/level_writer.h"
#include "content/byte_writer.h"
#include "content/content_fixture.h"
#include "content/content_ids.h"
#include "content/loose_data_writer.h"
#include "content/network_game_config_writer.h"
#include "content/particles_writer.h"
#include "content/material_writer.h"
#include "content/resource_encoders.h"
#include "content/segment_stream_writer.h"
#include "content/settings_text_parser.h"
#include "content/settings_text_writer.h"
#include "content/shader_library_writer.h"
#include "content/unit_resource_writer.h"
#include "content/value_blob_writer.h"

namespace {

using namespace torven::content;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Set once by main before the first seed; the folders given to seed and the sample files read here
// are all relative to it.
fs::path g_root;
// Set on a failure and not cleared again, so that one bad seed doesn't keep the others from being
// written. main turns it into the exit code.
bool g_failed = false;

// A failed write is printed and noted in g_failed rather than returned, so callers carry on with
// their next seed.
void seed(const std::string& folder, const std::string& name, const Bytes& bytes) {
    const fs::path path = g_root / folder / name;
    std::string why;
    if (!write_file(path.string(), bytes, &why)) {
        std::fprintf(stderr, "vantor_fuzz_seeds: %s\n", why.c_str());
        g_failed = true;
    }
}

// Takes its bytes by value, so a caller can use the same file again with another mode. With the
// mode at the end, the file itself still starts at byte 0.
Bytes with_byte_after(Bytes bytes, std::uint8_t mode) {
    bytes.push_back(mode);
    return bytes;
}

Bytes with_byte_before(std::uint8_t mode, const Bytes& bytes) {
    Bytes out{mode};
    put_bytes(out, bytes);
    return out;
}

// Adds no terminating zero; zeros inside the text are kept, because the whole range is copied.
Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Reads in binary so that line endings reach the seed unchanged. A file that can't be opened gives
// an empty text and no error.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A settings tree with every kind of value, nested.
Value settings_tree() {
    // The references win32 and renderer are finished with before root gets its next key, so the
    // code doesn't depend on whether set moves earlier entries. Keep that order when adding
    // values.
    Value root = Value::object();
    root.set("boot_package", Value("boot"));
    root.set("render_config", Value("core/render"));
    Value& win32 = root.set("win32", Value::object());
    win32.set("window_name", Value("Seed"));
    win32.set("user_settings", Value("%APPDATA%/seed/user.ini"));
    Value& renderer = win32.set("renderer", Value::object());
    renderer.set("screen_resolution", Value::array({Value(800), Value(600)}));
    renderer.set("aspect_ratio", Value(1.7777f));
    renderer.set("vsync", Value(true));
    // Floats that are awkward to write as text: a very small one, and 123456.789, whose nearest
    // f32 is 123456.7890625.
    root.set("scales", Value::array({Value(1.0f), Value(0.5f), Value(1e-7f), Value(123456.789f)}));
    root.set("nothing", Value());
    // Quotes in a key and a backslash in a value make the text writer escape both, and the parser
    // undo it.
    root.set("quoted \"key\"", Value("text with \\ and \""));
    return root;
}

// Properties A, B and C; variants that need none, one or two of them, and a
// resource whose only variant needs A (unusable without it).
BundleDesc bundle_with_properties(SegmentMode mode) {
    // Each variant starts with a mask of the properties it needs: 0 needs none, and 3, which is 1
    // | 2, goes with the text "ab". The payload texts name their variant, so a reader's choice can
    // be seen in the bytes it returns. The property list has an empty slot between A and B.
    BundleDesc desc;
    desc.property_slots = {content_id("A"), 0, content_id("B"), content_id("C")};
    desc.mode = mode;
    const std::uint64_t data = content_id("data");
    desc.resources.push_back({data, content_id("choice"),
                              {{0, text_bytes("plain")}, {1, text_bytes("a")}, {2, text_bytes("b")},
                               {3, text_bytes("ab")}}});
    desc.resources.push_back({data, content_id("only_a"), {{1, text_bytes("needs A")}}});
    // The variant with a need comes before the one without, the reverse of "choice", so both
    // orders occur.
    desc.resources.push_back({data, content_id("c_or_not"), {{4, text_bytes("c")}, {0, text_bytes("not c")}}});
    desc.resources.push_back({content_id("lua"), content_id("main"), {{0, encode_lua_resource(boot_fixture_script)}}});
    return desc;
}

// Writes the same bundle under several modes, raw and compressed, and then one without properties.
void bundle_seeds() {
    const char* folder = "tests/application/resources/bundle_seeds";
    // The last byte chooses which properties are preferred and which
    // resources are stepped over rather than read.
    const struct {
        const char* name;
        SegmentMode segments;
        // The low bits match indices in property_slots, where A is 0, the empty slot 1, B 2 and C
        // 3: 0x0C is binary 1100 and so stands for B and C, and 0x01 for A alone.
        std::uint8_t mode;
    } cases[] = {
        {"properties_none_preferred", SegmentMode::compressed, 0x00},
        {"properties_a_preferred", SegmentMode::compressed, 0x01},
        {"properties_b_c_preferred_raw", SegmentMode::raw, 0x0C},
        {"properties_steps_over_some", SegmentMode::raw, 0x05},
    };
    // A fresh buffer for each case keeps one bundle's bytes out of the next. A bundle that can't
    // be written is reported and skipped.
    for (const auto& c : cases) {
        Bytes file;
        std::string why;
        if (!write_bundle(bundle_with_properties(c.segments), file, &why)) {
            std::fprintf(stderr, "vantor_fuzz_seeds: %s\n", why.c_str());
            g_failed = true;
            continue;
        }
        seed(folder, c.name, with_byte_after(file, c.mode));
    }
    // With no property slots, the one variant has mask 0, so it needs nothing that the bundle
    // lacks.
    BundleDesc plain;
    plain.resources.push_back({content_id("lua"), content_id("main"), {{0, encode_lua_resource(boot_fixture_script)}}});
    Bytes file;
    write_bundle(plain, file, nullptr);
    seed(folder, "no_properties", with_byte_after(file, 0x00));
}

// Seeds only the index, not the data it points to. "choice" has variants for masks 0, 1 and 3 but
// none for 2 alone, and "only_b" has nothing but mask 2, so a reader that prefers neither property
// finds no variant it can use there. The same index is written twice and differs only in its mode
// byte, 0x00 or 0xFF.
void database_seeds() {
    LooseDataWriter loose;
    loose.add_property(content_id("A"));
    loose.add_property(content_id("B"));
    const ResourceId choice{content_id("data"), content_id("choice")};
    loose.add(choice, 0, text_bytes("plain"));
    loose.add(choice, 1, text_bytes("a"));
    loose.add(choice, 3, text_bytes("ab"));
    loose.add({content_id("data"), content_id("only_b")}, 2, text_bytes("b"));
    loose.add({content_id("lua"), content_id("main")}, 0, encode_lua_resource(boot_fixture_script));
    const char* folder = "tests/application/resources/database_seeds";
    seed(folder, "properties_none_preferred", with_byte_after(loose.index_bytes(), 0x00));
    seed(folder, "properties_all_preferred", with_byte_after(loose.index_bytes(), 0xFF));
}

void resource_block_seeds() {
    const char* folder = "tests/application/resources/resource_block_seeds";
    // Byte 0: odd reads a "package" resource, even a value blob ("config").
    seed(folder, "package", with_byte_before(1, encode_package_resource({{content_id("lua"), content_id("main")},
                                                                         {content_id("config"), content_id("game")}})));
    // A package that lists nothing, to cover a count of zero.
    seed(folder, "package_empty", with_byte_before(1, encode_package_resource({})));
    Bytes blob;
    write_value_blob(settings_tree(), blob, nullptr);
    // An even first byte takes the value blob path with the same tree that settings_seeds writes.
    seed(folder, "config", with_byte_before(0, blob));
}

// The second seed has both texts empty, the shortest description the encoder can be given.
void dlc_description_seeds() {
    const char* folder = "tests/application/save/dlc_description_seeds";
    seed(folder, "expansion", encode_dlc_description("The Expansion", "dlc/expansion"));
    seed(folder, "empty_texts", encode_dlc_description("", ""));
}

void segment_stream_seeds() {
    const char* folder = "tests/foundation/io/segment_stream_seeds";
    // Byte 0: bit 0 reads names and words, the rest sets the read step.
    Bytes data(70000);
    // The shifted term changes from one run of 256 bytes to the next: byte 0 is 0, while byte 256
    // is 0 ^ 1 = 1. The pattern only starts over at 65536, so a reader that returns the wrong run
    // within that range gives visibly different data. The 70000 bytes go past that point.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 8));
    seed(folder, "raw.bin", with_byte_before(0x00, write_segment_stream(data, SegmentMode::raw)));
    seed(folder, "two_segments.bin", with_byte_before(0x06, write_segment_stream(data, SegmentMode::compressed)));
}

// One tree goes out both as text and as a value blob, so the two readers start from equal content.
void settings_seeds() {
    seed("tests/foundation/config/settings_parser_seeds", "written.ini",
         text_bytes(write_settings_text(settings_tree())));
    Bytes blob;
    write_value_blob(settings_tree(), blob, nullptr);
    seed("tests/foundation/config/value_blob_seeds", "settings.bin", blob);
}

void script_seeds() {
    const char* folder = "tests/script/fuzz_seeds";
    std::error_code ignored;
    // Clears the folder so that the seed of a script that has since been renamed or dropped
    // doesn't stay behind. The error is ignored because the folder may not exist yet. No other
    // seed function clears its folder, so stale files there have to be removed by hand.
    fs::remove_all(g_root / folder, ignored);
    seed(folder, "fixture_main", encode_lua_resource(boot_fixture_script));
    for (const char* script : {"main.lua", "sample/frame_counter.lua"}) {
        const fs::path path = g_root / "sample/content" / script;
        // Only the stem goes into the name, so "sample/frame_counter.lua" becomes
        // "sample_frame_counter". Two scripts with the same stem in different folders would
        // overwrite each other's seed.
        std::string name = fs::path(script).stem().string();
        seed(folder, "sample_" + name, encode_lua_resource(read_text(path)));
    }
    // Covers closures, string matching, tables and sorting in one chunk. It returns "a=3,b=2,c=1";
    // the sort is needed for a fixed result because pairs visits keys in no set order.
    seed(folder, "tables_and_closures",
         encode_lua_resource("local counts = {}\n"
                             "local function count(word)\n"
                             "  counts[word] = (counts[word] or 0) + 1\n"
                             "  return counts[word]\n"
                             "end\n"
                             "for word in ('a b a c b a'):gmatch('%a') do count(word) end\n"
                             "local list = {}\n"
                             "for k, v in pairs(counts) do list[#list + 1] = k .. '=' .. v end\n"
                             "table.sort(list)\n"
                             "return table.concat(list, ',')\n"));
    // A chunk of bytecode, which the environment refuses, and a byte count
    // past the block's end.
    seed(folder, "bytecode", encode_lua_resource("\x1bLJ\x02"));
    Bytes overlong = encode_lua_resource("x = 1\n");
    // The count's low byte becomes 48 while the script is only six characters long.
    overlong[0] = 48;
    seed(folder, "overlong", overlong);
}

// Each count byte must equal the number of argument bytes after it, or the rest of the seed is
// read as different calls. In the first seed, 0, 0 calls function 0 with nothing; 1, 1, 33 calls
// function 1 with value 33; and 2, 2, 33, 34 calls function 2 with two values.
void script_module_seeds() {
    // Repeated {function byte, argument count byte, one byte per argument}:
    // the bytes pick functions and values of the target's own pool.
    const char* folder = "tests/script/module_seeds";
    seed(folder, "one_call_each", {0, 0, 1, 1, 33, 2, 2, 33, 34, 3, 3, 33, 34, 35, 4, 1, 18});
    seed(folder, "results_reused", {10, 2, 33, 36, 10, 2, 45, 46, 20, 1, 45, 30, 3, 45, 46, 47});
    seed(folder, "odd_values", {5, 2, 12, 13, 6, 2, 29, 30, 7, 3, 37, 38, 39, 8, 2, 40, 41});
}

// Joins three parts with single zeros. For "rect" the bytes are the settings, 0, an empty user
// text, 0, "-rect", 0, "10" and so on. A case without arguments ends right after its user text. No
// part may contain a zero itself, or the parts after it would shift.
void command_line_seeds() {
    // Settings text, user settings text, then the arguments, cut at zeros.
    const std::string settings = write_settings_text(settings_tree());
    const struct {
        const char* name;
        // Some of these are odd on purpose: a resolution that isn't a whole number, and one with a
        // single element where a width and a height belong.
        std::string user;
        std::vector<std::string> arguments;
    } cases[] = {
        {"rect", "", {"-rect", "10", "20", "640", "480"}},
        {"user_resolution", "screen_resolution = [1024.7, 768]\n", {"-ini", "game"}},
        {"short_user_resolution", "screen_resolution = [1024]\n", {}},
        {"macros", "", {"-@1", "C:\\content", "-@12", "v", "-data-dir", "@1\\data", "-ini", "@1"}},
        {"window", "", {"-window", "77", "-bundle-dir", "b", "-host", "h", "-bundled-project", "p"}},
        {"flags", "aspect_ratio = 1.5\n", {"-hold", "-pumped", "-port", "9", "--", "-rect"}},
    };
    for (const auto& c : cases) {
        Bytes bytes = text_bytes(settings);
        bytes.push_back(0);
        const Bytes user = text_bytes(c.user);
        bytes.insert(bytes.end(), user.begin(), user.end());
        // The zero goes before each argument, not after it, so the last argument ends with the
        // input.
        for (const std::string& argument : c.arguments) {
            bytes.push_back(0);
            bytes.insert(bytes.end(), argument.begin(), argument.end());
        }
        seed("tests/application/command_line_seeds", c.name, bytes);
    }
}

}  // namespace

// Writes the smallest unit, then a copy grown by one or more of each component, so that every list
// the function touches has at least one entry.
void unit_seeds() {
    const char* folder = "tests/world/unit_resource_seeds";
    UnitSource minimal = minimal_unit_source();
    seed(folder, "minimal.unit", write_unit_resource(minimal));
    UnitSource unit = minimal_unit_source();
    unit.nodes.push_back(UnitNodeSource{translation_matrix(1, 0, 0), translation_matrix(1, 0, 0), 0, 7});
    unit.geometries.push_back(triangle_geometry());
    // Refers to geometry 0, which is why the geometry is added on the line before.
    unit.meshes.push_back(UnitMeshSource{1, 1, unit.table_geometry(0), 0, 1});
    unit.cameras.push_back(UnitCameraSource{2, 1, 0.1f, 100, 1, 0});
    unit.lights.push_back(UnitLightSource{3, 0, {1, 1, 1}, 0, 8, 1, 0, 3.1415f, 0, 0});
    UnitActorSource actor;
    actor.shapes.push_back(UnitShapeSource{0, 1, 1, identity_matrix(), {}, {0.5f}});
    unit.actors.push_back(actor);
    UnitJointSource joint;
    // Fifteen zero words, enough to give the joint a body without any settings of its own.
    joint.kind_words.resize(15);
    unit.joints.push_back(joint);
    unit.visibility_groups.push_back(UnitIndexGroupSource{4, {0}});
    unit.data_block = script_data_block({{5, 2, 1.0f, false, ""}, {6, 3, 0, false, "name"}});
    seed(folder, "components.unit", write_unit_resource(unit));
}

// Script data entries: u32 key count, the keys, the type, the value.
void script_data_entry_seeds() {
    const char* folder = "tests/world/script_data_entry_seeds";
    Bytes entries;
    // Three entries back to back. 2, 10, 20, 1, 1 is two keys, type 1 and value 1; then 1, 30, 2,
    // 0x3f800000 is one key, type 2 and the bits of 1.0; then 1, 40, 3, 5 is one key, type 3 and a
    // text length of 5, whose characters follow below.
    for (std::uint32_t w : {2u, 10u, 20u, 1u, 1u, 1u, 30u, 2u, 0x3f800000u, 1u, 40u, 3u, 5u})
        put_u32(entries, w);
    // The explicit length of 8 keeps the three padding zeros; without it the string would end
    // after "hello". The padding brings the five characters to a word boundary.
    for (char c : std::string("hello\0\0\0", 8))
        entries.push_back(static_cast<std::uint8_t>(c));
    seed(folder, "entries.bin", entries);
    seed(folder, "image.bin", script_data_block({{1, 1, 0, true, ""}, {2, 3, 0, false, "text"}}));
}

// Animation blocks (plain and packed, with triggers and events) and the three
// animation resources behind their loader's selector byte.
void animation_seeds() {
    AnimationSource walk;
    walk.length = 1.0f;
    walk.events = {{0.25f, 1}, {0.75f, 2}};
    walk.triggers = {{0.5f, 3}};
    walk.bones.resize(3);
    // Each bone gets five keys at 0, 0.25, 0.5, 0.75 and 1, the last one at the animation's
    // length. For bone 2 at i = 2, t is 0.5, the position is {1, 0.5, -0.5} and the rotation {0,
    // 0.2, 0, 1}, which isn't of unit length.
    for (std::uint32_t b = 0; b < 3; ++b)
        for (int i = 0; i <= 4; ++i) {
            const float t = 0.25f * i;
            walk.bones[b].positions.push_back({t, {t * b, 0.5f, -t}});
            walk.bones[b].rotations.push_back({t, {0, 0.1f * i, 0, 1}});
        }
    const char* blocks = "tests/animation/animation_seeds";
    seed(blocks, "plain", write_animation(walk));
    // The same source is written again with only this flag changed, so the plain and packed seeds
    // hold the same motion.
    walk.packed = true;
    seed(blocks, "packed", write_animation(walk));
    // Key values at the loader's bound over spans reaching the f32 maximum,
    // and a root rotation too small to square: accepted, decoded finite.
    AnimationSource extremes;
    extremes.length = 3e38f;
    extremes.bones.resize(2);
    extremes.bones[0].rotation = {1e-20f, 0, 0, 0};
    // Flips after each key, so neighbouring keys pull in opposite directions and blending between
    // them passes through zero in the flipped components.
    float sign = 1;
    for (float t : {0.0f, 1e-30f, 1e30f, 3e38f}) {
        extremes.bones[0].rotations.push_back({t, {0, sign * 1e-21f, 0, 0}});
        extremes.bones[1].positions.push_back({t, {sign * 1e18f, -1e18f, 1e18f}});
        // At 1e18 a component squares to 1e36 and four of them add up to 4e36, still below the f32
        // maximum of about 3.4e38.
        extremes.bones[1].rotations.push_back({t, {1e18f, sign * 1e18f, -1e18f, 1e18f}});
        sign = -sign;
    }
    seed(blocks, "extremes", write_animation(extremes));
    // A root position far beyond its rotation: the reference pose's matrix
    // cannot be inverted in single precision.
    AnimationSource dwarfed;
    dwarfed.bones.resize(1);
    dwarfed.bones[0].position = {-128, -35184372088832.0f, 4.00704e-40f};
    dwarfed.bones[0].rotation = {-3.0494357e-13f, -7.4450245e-17f, 3647791431680.0f, 966367641600.0f};
    dwarfed.bones[0].positions.push_back({0.575f, {-10, -10, -5.11704f}});
    seed(blocks, "dwarfed_root", write_animation(dwarfed));

    // The first byte picks the loader: 0 bones, 1 camera animation, 2 state machine, 3 expression
    // code.
    const char* resources = "tests/animation/animation_resource_seeds";
    seed(resources, "bones", with_byte_before(0, write_bones({"root", "spine", "head"})));
    CameraAnimationSource camera;
    camera.names = {"camera", "target"};
    // A key is its time followed by its value, so this track goes from (1, 2, 3) at time 0 to (4,
    // 5, 6) at time 1. The rotation keys below have four values after the time.
    camera.position_tracks = {{{0, 1, 2, 3}, {1, 4, 5, 6}}};
    camera.rotation_tracks = {{{0, 0, 0, 0, 1}}, {{0, 0, 0, 0, 1}}};
    camera.scalar_tracks = {{{0, 60}}};
    camera.first_ids = {{7, "fov"}};
    seed(resources, "camera_animation", with_byte_before(1, write_camera_animation(camera)));
    seed(resources, "state_machine", with_byte_before(2, write_state_machine(sample_state_machine())));
    // Takes a copy, because the state machine it comes from is a temporary. The index relies on
    // the sample's first layer having at least three states, with an expression in the third;
    // reordering that fixture changes this seed.
    const StateSource blend = sample_state_machine().layers[0].states[2];
    Bytes code;
    // Writes the code words alone, with no count in front of them.
    for (std::uint32_t word : blend.code)
        put_u32(code, word);
    seed(resources, "expression", with_byte_before(3, code));
}

// Render configurations written from settings text, as content holds them.
void render_config_seeds() {
    // Pairs of seed name and settings text, each centred on a different top-level table.
    // "generators.bin" also declares the target "hdr" itself, because its passes name it as input
    // and output. The double space in its output list makes the reader split a list that has an
    // empty piece in it.
    const char* configs[][2] = {
        {"resources.bin",
         "global_resources = [\n"
         "  { type = \"render_target\" name = \"hdr\" width = 100 width_align = 16 format = \"R16F\" }\n"
         "  { type = \"render_target\" name = \"half\" depends_on = \"hdr\" w_scale = 0.5 }\n"
         "  { type = \"texture\" name = \"cube\" image_type = \"image_cube\" width = 8 }\n"
         "  { type = \"static_branch\" platform = \"win\" render_settings = { quality = 2 }\n"
         "    pass = [ { type = \"render_target\" name = \"deep\" size_from_render_setting = \"size\" } ]\n"
         "    fail = [ { type = \"buffer\" name = \"odd\" } ] }\n"
         "]\n"},
        {"layers.bin",
         "layer_configs = {\n"
         "  main = [\n"
         "    { name = \"depth\" depth_stencil_target = \"ds\" sort = \"FRONT_BACK\" }\n"
         "    { type = \"static_branch\" pass = [ { name = \"gbuffer\" render_targets = \"a b c\" "
         "sort = \"NOTHING\" max_resolve_count = 2 } ] }\n"
         "    { name = \"transparent\" render_targets = \"back_buffer\" sort = \"BACK_FRONT\" }\n"
         "  ]\n"
         "}\n"},
        {"viewports.bin",
         "viewports = {\n"
         "  default = { layer_config = \"main\" output_rt = \"back_buffer\"\n"
         "    resources = [ { type = \"render_target\" name = \"scratch\" width = 4 } ] }\n"
         "}\n"},
        {"generators.bin",
         "global_resources = [ { type = \"render_target\" name = \"hdr\" width = 64 height = 32 } ]\n"
         "resource_generators = {\n"
         "  post = { modifiers = [\n"
         "    { type = \"fullscreen_pass\" shader = \"blit\" input = \"hdr\" output = \"hdr  hdr\" "
         "clear_flags = \"SURFACE DEPTH\" respect_src_viewport = false }\n"
         "    { type = \"dynamic_branch\" render_settings = { bloom = true }\n"
         "      pass_modifiers = [ { type = \"compute_kernel\" shader = \"cs\" thread_count_x = \"hdr\" "
         "thread_count_y = \"hdr\" thread_count_z = 1 thread_count_divider = [16 16 1] } ]\n"
         "      fail_modifiers = [ { type = \"static_branch\" platform = \"win\" pass_modifiers = "
         "[ { type = \"nv_stereo_params\" output = \"hdr\" } ] } ] }\n"
         "    { type = \"loop\" count_variable = \"lights\" indexed_variables = "
         "[ { source_array = \"dirs\" variable = \"dir\" } ]\n"
         "      modifiers = [ { type = \"mesh_renderer\" unit_resource = \"u\" mesh = \"m\" material = \"x\" } ] }\n"
         "  ] }\n"
         "  empty = { modifiers = [] }\n"
         "}\n"},
    };
    for (const auto& config : configs) {
        Value root;
        Bytes blob;
        std::string why;
        // The blob is only written from a text that parsed; why then holds the reason from
        // whichever step failed.
        if (!parse_settings_text(config[1], root, &why) || !write_value_blob(root, blob, &why)) {
            std::fprintf(stderr, "render_config seed %s: %s\n", config[0], why.c_str());
            g_failed = true;
            continue;
        }
        seed("tests/render/render_config_seeds", config[0], blob);
    }
}

// A flow graph reaching most node types: gates, counters, compare, random,
// arithmetic, delays and a spawn-event listener.
FlowGraphWriter sample_flow_graph() {
    // Nodes are created in dependency order, as a node's index is only known once node() has
    // returned it; every link here therefore points back to an earlier node. The indices run from
    // add = 0 through gate 1, once 2, compare 3, pick 4 and delay 5 to start = 6. The variables
    // take four bytes each, so one, count, flag and choice lie at 0, 4, 8 and 12.
    FlowGraphWriter flow;
    const std::uint32_t one = flow.float_variable(0x10, 1), count = flow.float_variable(0x11, 0);
    const std::uint32_t flag = flow.u32_variable(0x12, 0), choice = flow.u32_variable(0x13, 0xffffffffu);
    const std::uint32_t add = flow.node(31, FlowPayload().f32(2).u32(one).u32(count).list({}));
    // The second list targets port 1 of add, which flow_input packs as 1 << 16 | 0, or 65536.
    const std::uint32_t gate = flow.node(0, FlowPayload().u32(flag).list({flow_input(add)}).list({flow_input(add, 1)}));
    const std::uint32_t once = flow.node(19, FlowPayload().u32(flag).list({flow_input(gate)}));
    // Empty lists still write their zero count. Leaving one out would move every later output of
    // the node forward by one place.
    const std::uint32_t compare = flow.node(32, FlowPayload().u32(one).u32(count).list({flow_input(once)}).list({}).list(
                                                    {flow_input(add, 2)}).list({}).list({flow_input(gate, 1)}));
    FlowPayload random;
    random.u32(choice).list({flow_input(add)}).list({flow_input(compare)});
    // Two outputs are connected above and six are left empty, which makes eight lists.
    for (int i = 0; i < 6; ++i)
        random.list({});
    const std::uint32_t pick = flow.node(26, random);
    const std::uint32_t delay = flow.node(6, FlowPayload().u32(0xffffffffu).list({flow_input(pick)}));
    // The last argument is a pre-trigger list, the only one in this graph, so graph() has an
    // offset to patch in.
    const std::uint32_t start = flow.node(7, FlowPayload().u32(flag).list({flow_input(delay), flow_input(compare)}),
                                          {flow_input(add)});
    flow.event(0xc72f6848u, start);
    // Added after a larger id, so the event table comes out in another order than it went in.
    flow.event(0x1234u, delay);
    return flow;
}

void flow_seeds() {
    seed("tests/world/flow_graph_seeds", "nodes.flow", sample_flow_graph().graph());
}

// A level whose navigation mesh is two squares side by side under a root box.
void navigation_mesh_seeds() {
    const char* folder = "tests/ai/navigation_mesh_seeds";
    const std::uint16_t none = 0xFFFF;
    LevelSource level;
    level.navigation.vertices = {{0, 0, 0}, {1, 0, 0}, {2, 0, 1}, {0, 1, 0}, {1, 1, 0}, {2, 1, 1}};
    // Six vertex indices, unused ones set to none, come before the neighbours. The two squares
    // share vertices 1 and 4, and each names the other as its neighbour; a change to one side
    // needs the matching change on the other.
    level.navigation.polygons = {{0, 1, 4, 3, none, none, 1, none, none, none, none, none},
                                 {1, 2, 5, 4, none, none, 0, none, none, none, none, none}};
    // A box is its least x and y, its greatest x and y, and a last number. The root spans x 0 to 2
    // and has a negative one; the other two boxes end with their polygon's index, with polygon 1
    // over x 1 to 2 and polygon 0 over x 0 to 1.
    level.navigation.boxes = {{0, 0, 2, 1, -3}, {1, 0, 2, 1, 1}, {0, 0, 1, 1, 0}};
    seed(folder, "two_polygons.level", write_level(level));
}

// Three levels: an empty one, one with a placed unit, script data, a prototype, a flow graph,
// links and a spline, and one with lights, triggers and particle effects.
void level_seeds() {
    const char* folder = "tests/world/level_seeds";
    LevelSource empty;
    seed(folder, "empty.level", write_level(empty));
    LevelSource level;
    level.units.push_back({0x1234, 0, {1, 2, 3}, {0, 0, 0, 1}, {{{7}, 1.0f}}});
    // The keys form a path, so {1, 2} and {1, 3} share their first key while {4} stands alone. The
    // three entries carry a float, a flag and a text.
    level.data.push_back({{1, 2}, 4.0f});
    level.data.push_back({{1, 3}, 0, 1, true});
    level.data.push_back({{4}, 0, 3, false, "text"});
    level.prototype = write_unit_resource(minimal_unit_source());
    const FlowGraphWriter flow = sample_flow_graph();
    level.flow_graph = flow.graph();
    // Must come from the same writer as the graph, because node payloads hold byte offsets into
    // this block.
    level.flow_variables = flow.variables();
    level.links.push_back({0, 6, 1});
    level.splines.push_back({0x51, {1, 2, 3, 4, 5, 6}});
    level.navigation_a = 1;
    level.navigation_b = 2;
    seed(folder, "placed.level", write_level(level));
    LevelSource effects;
    effects.units.push_back({0x1234, 0, {0, 0, 0}, {0, 0, 0, 1}, {}});
    effects.lights.push_back({0, 0x4c, {1, 1, 1, 0, 8, 1, 0, 3}, 1, 1});
    // The braces zero all 22 words, so only the ones that differ are set below. 0x3f800000 is the
    // bit pattern of 1.0; at 0, 5, 10 and 15 it fills the diagonal of a 4 x 4 matrix.
    std::array<std::uint32_t, 22> trigger{};
    trigger[0] = trigger[5] = trigger[10] = trigger[15] = 0x3f800000u;  // the identity pose
    trigger[16] = trigger[17] = trigger[18] = 0x3f800000u;
    trigger[19] = 1;
    effects.triggers.push_back(trigger);
    effects.particles.push_back({0xfeed, {1, 2, 3}, {0, 0, 0, 1}});
    effects.flow_graph = flow.graph();
    effects.flow_variables = flow.variables();
    seed(folder, "effects.level", write_level(effects));
}

// A template with a per-object buffer, a shared buffer and a texture, a
// selector with a caps condition, and the sample's base library with its
// GLSL programs.
void shader_library_seeds() {
    const char* folder = "tests/render/shader_library_seeds";
    const auto id = [](const char* text) { return content_id32(text); };
    ShaderLibrarySource source;
    TemplateRow t;
    t.name = id("mesh");
    t.variable_block_size = 160;
    t.resources = {{id("object"), 0, 0}, {id("frame"), 1, 16}, {id("diffuse_map"), 2, 32}, {id("shadow_map"), 3, 40}};
    // The last number of each variable is its byte offset. In the first buffer world is at 0,
    // inv_view_proj at 64 and tint at 128, within a size of 144; in the second, time is at 0 and a
    // matrix at 16 takes 64 bytes up to the size of 80. A moved offset must still fit the size.
    t.constant_buffers = {{{{3, 0, id("world"), 0}, {3, 0, id("inv_view_proj"), 64}, {2, 0, id("tint"), 128}}, 144, 48},
                          {{{0, 0, id("time"), 0}, {3, 0, id("camera_inv_projection"), 16}}, 80, 0}};
    t.pass_layers = {id("opaque"), 0};
    t.pass_in_key = 1;
    t.device_data = {0, 0, 0, 0};
    source.templates.push_back(t);
    Value caps;
    Bytes condition;
    std::string why;
    // The condition is stored as a value blob, so it is parsed from settings text and written
    // first.
    if (!parse_settings_text("feature_level = \"DX11_0\"", caps, &why) || !write_value_blob(caps, condition, &why))
        g_failed = true;
    // One choice carries the condition and the other an empty one, so both forms appear in the
    // same selector.
    source.selectors.push_back({id("mesh"), {{id("default"), {{id("mesh"), condition}, {id("mesh"), {}}}}}});
    seed(folder, "template.shader_library", write_shader_library(source));

    Bytes base;
    // Built from the sample's real file, so this seed changes whenever the sample's base library
    // does.
    if (!encode_shader_library_source(read_text(g_root / "sample/content/core/base.shader_library"), base, &why)) {
        std::fprintf(stderr, "shader library seed: %s\n", why.c_str());
        g_failed = true;
        return;
    }
    seed(folder, "base.shader_library", base);
}

// Bits least significant first, as the network game packs them.
struct BitBytes {
    Bytes bytes;
    std::uint32_t used = 0;
    // Appends the low count bits of value; higher bits are dropped. A new byte is started whenever
    // used reaches a multiple of 8, so a field may straddle bytes: after 8, 16 and 3 bits, the
    // next one starts at bit 27, inside the fourth byte.
    BitBytes& bits(std::uint64_t value, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i, ++used) {
            if (used % 8 == 0)
                bytes.push_back(0);
            bytes.back() |= static_cast<std::uint8_t>(((value >> i) & 1u) << (used % 8));
        }
        return *this;
    }
    // Only moves the position. The partly filled byte is already in bytes with zeros in its unused
    // bits, and the next call to bits starts a new one.
    BitBytes& align() {
        used = (used + 7) / 8 * 8;
        return *this;
    }
};

// Payload records of the dispatch target: {sender byte, length, bytes}; the
// client is peer 2 of server 1 with player 3, and the marker type carries
// value (float), count (int) and on (bool).
void network_game_seeds() {
    const char* dispatch = "tests/network/network_game_dispatch_seeds";
    // Types are numbered by sorted name id, so the index of marker depends on which of the two ids
    // is smaller.
    const std::uint32_t marker = content_id32("marker") < content_id32("crate") ? 0 : 1;
    auto record = [](std::uint8_t sender, const Bytes& payload) {
        // The sender is stored less one, so sender 3 is written as 2. The length has a single
        // byte, which limits a payload to 255 bytes.
        Bytes out{static_cast<std::uint8_t>(sender - 1), static_cast<std::uint8_t>(payload.size())};
        put_bytes(out, payload);
        return out;
    };
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    BitBytes created;
    // After the message number 5 and the type index come the object's id 3000 and then the three
    // fields: the bits of 1.0 for value, 7 for count and 1 for on. That is 104 bits, or 13 whole
    // bytes, so it needs no align.
    created.bits(5, 8).bits(marker, 8).bits(3000, 16).bits(0x3F800000u, 32).bits(7, 32).bits(1, 8);
    BitBytes update;
    // The fields add up to 8 + 16 + 3 + 16 + 16 = 59 bits, which align rounds up to 64, so the
    // payload is 8 bytes.
    update.bits(7, 8).bits(3000, 16).bits(3, 3).bits(40000, 16).bits(9, 16).align();
    BitBytes migrated;
    migrated.bits(8, 8).bits(3000, 16).bits(2, 64);
    BitBytes destroyed;
    destroyed.bits(6, 8).bits(3000, 16);
    BitBytes report;
    report.bits(9, 8).bits(3, 64);
    const Bytes rpc = {0, 0, 3, 1, 0, 0, 200, 0};
    const Bytes controls = {0xFB, 0xFD, 1, 2, 0xFC, 0xFE, 1, 0, 2, 0, 0xFF, 1, 0, 2, 0, 7, 7};
    const Bytes list = {1, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 3, 0, 0, 0, 0, 0, 0, 0, 2};
    // The order tells a story that the target must follow: object 3000 is created and updated by
    // 3, handed to 2, updated by 2 and at last destroyed. With the creation anywhere but first,
    // the other records would name an object that doesn't exist yet.
    seed(dispatch, "objects", join({record(3, created.bytes), record(3, update.bytes), record(3, migrated.bytes),
                                    record(2, update.bytes), record(3, destroyed.bytes)}));
    seed(dispatch, "players", join({record(1, list), record(3, report.bytes), record(3, {4}), record(1, {2})}));
    seed(dispatch, "rpc_and_controls", join({record(1, rpc), record(1, controls), record(4, {3})}));

    const char* config = "tests/network/network_game_config_seeds";
    seed(config, "unchanged", {});
    // Type count 300; then the first type's field count 11.
    seed(config, "counts", {0x4C, 0xB7, 0, 0, 2, 0x2C, 0x01, 0x54, 0xB7, 0, 0, 1, 11});
    seed(config, "trimmed", {0});
}

// Materials and shading environments behind the fuzz target's mode byte
// (even: "material", odd: "shading_environment").
void material_seeds() {
    // One material has a texture and variables of several widths, and the other has nothing but
    // its name and shader, so filled and empty lists sit in one resource.
    const char* folder = "tests/render/material_seeds";
    MaterialSource wall{content_id32("wall"), content_id32("mesh"), {}, {}, {}};
    wall.add_texture(content_id32("diffuse_map"), content_id("textures/wall"));
    wall.add_scalar(content_id32("gloss"), 0.5f);
    wall.add_vector2(content_id32("offset"), 1, 2);
    wall.add_vector3(content_id32("tint"), 1, 0.5f, 0.25f);
    MaterialSource plain{content_id32("plain"), content_id32("mesh"), {}, {}, {}};
    seed(folder, "materials.material", with_byte_before(0, write_material_resource({wall, plain})));
    ShadingEnvironmentSource environment;
    environment.materials = content_id("environment/materials");
    // The returned index is needed by follow further down, so the variable has to be added before
    // it.
    const std::uint32_t fog = environment.add_variable(content_id32("fog"), 2, 1, {0.5f, 0.6f, 0.7f});
    environment.add_variable(content_id32("exposure"), 0, 1, {2});
    // Two elements of three floats each, hence six values; fog and exposure have a single element
    // with three values and one.
    environment.add_variable(content_id32("corners"), 6, 2, {1, 2, 3, 4, 5, 6});
    environment.blocks.push_back({content_id32("night"), Bytes(40, 1)});
    environment.follow(content_id32("wall"), content_id32("tint"), fog);
    seed(folder, "outdoor.shading_environment", with_byte_before(1, write_shading_environment(environment)));
}

// A leading byte picks the description: 0 unit, 1 level, 2 physics
// properties, 3 animation, 4 bones, 5 camera animation, 6 state machine.
void scene_source_seeds() {
    const char* folder = "tests/world/scene_source_seeds";
    // Position in this array is what picks the parser, as the loop below numbers the entries from
    // 0. A new text must go at the end, or every later one reaches the wrong parser.
    const std::pair<const char*, std::string> descriptions[] = {
        {"unit.seed",
         "nodes = [ { name = \"root\" } { name = \"arm\" parent = \"root\" position = [0 0 1] "
         "rotation = [0 0 0 1] } ]\n"
         "meshes = [ { name = \"bar\" node = \"arm\" box = [1 0.5 0.25] material = \"checker\" "
         "cast_shadows = true } ]\n"
         "cameras = [ { name = \"eye\" near = 0.1 far = 50 vertical_fov = 0.8 } ]\n"
         "lights = [ { name = \"lamp\" node = \"arm\" colour = [1 0.5 0] falloff_end = 6 type = \"spot\" "
         "spot_end = 0.8 cast_shadows = true } ]\n"
         "actors = [ { name = \"body\" template = \"falling\" shapes = [ { box = [1 1 1] material = "
         "\"default\" template = \"solid\" } ] } ]\nbones = true\n"
         "mover = { height = 2 radius = 0.5 }\n"
         "joints = [ { name = \"pin\" actors = [\"body\"] type = \"distance\" max_distance = 1 } ]\n"
         "visibility_groups = { all = [\"bar\"] }\n"
         "simple_animation = { length = 1 bones = [ { positions = [ [0 0 0 0] ] } ] groups = { g = [\"arm\"] } }\n"
         "data = { a = 1 b = \"two\" c = true }\n"
         "flow = [ { event = \"e\" call = \"T.f\" arguments = [1 \"x\" false] } "
         "{ actor = \"body\" trigger = \"enter\" call = \"T.g\" } ]\n"},
        {"level.seed",
         "units = [ { unit = \"a/b\" material = \"a/m\" position = [1 2 3] rotation = [0 0 0 1] } ]\n"
         "splines = { path = [ [0 0 0] [1 1 1] ] }\n"
         "data = { a = 1 b = { c = 2 d = true e = \"text\" } }\n"
         "navigation = { vertices = [ [0 0 0] [1 0 0] [0 1 0] ] polygons = [ { vertices = [0 1 2] } ] "
         "boxes = [ [0 0 1 1 0] ] }\n"
         "flow = [ { events = [\"level_loaded\"] call = \"f\" } ]\n"},
        {"physics_properties.seed",
         "materials = { default = { static_friction = 0.5 restitution = 0.1 density = 1 } }\n"
         "shape_templates = { solid = { masks = [1 1] } zone = { masks = [1 1] trigger = true } }\n"
         "actor_templates = { falling = { dynamic = true mass = 1 inertia = [1 1 1] } still = {} }\n"
         "collision_filters = { default = { masks = [1 1] } }\n"},
        {"animation.seed",
         "length = 2\nbones = [ {} { position = [0 0 1] positions = [ [0 0 0 1] ] "
         "rotations = [ [0 0 0 0 1] [1 0 0 1 0] [2 0 0 0 -1] ] } ]\n"
         "events = [ { time = 1 name = \"half\" } ] triggers = [ { time = 0.5 name = \"step\" } ]\n"},
        {"bones.seed", "names = [\"root\" \"arm\"]\n"},
        {"camera_animation.seed",
         "names = [\"camera\"]\npositions = [ [ [0 0 0 0] [1 5 0 0] ] ]\nrotations = [ [ [0 0 0 0 1] ] ]\n"
         "scalars = [ [ [0 1] ] ]\n"},
        {"state_machine.seed",
         "variables = { speed = 1 }\nlayers = [ { default = \"walk\" states = [ { name = \"walk\" "
         "animations = [\"a/walk\"] speed = [\"speed\" 2 \"*\"] transitions = [ { event = \"stop\" "
         "target = \"still\" blend = 0.2 } ] events = [ { time = 0.1 event = \"step\" } ] } "
         "{ name = \"still\" type = \"empty\" } ] } ]\n"},
        // Selector 7 picks the unit parser again (selectors count modulo 7).
        {"unit_lod_skin.seed",
         "nodes = [ { name = \"root\" } { name = \"lower\" parent = \"root\" position = [0 0 -0.5] } "
         "{ name = \"upper\" parent = \"lower\" position = [0 0 1] } ]\n"
         "meshes = [ { name = \"near\" box = [1 1 1] material = \"checker\" } "
         "{ name = \"far\" box = [1 1 0.25] material = \"checker\" cast_shadows = true } "
         "{ name = \"arm\" box = [0.25 0.25 1] material = \"skinned_checker\" skin = [\"lower\" \"upper\"] } ]\n"
         "lods = [ { node = \"root\" box = [1 1 1] cast_shadows = true steps = [ { meshes = [\"near\"] "
         "upper = 1 lower = 0.5 } { meshes = [\"far\"] upper = 0.5 } ] } ]\n"},
    };
    std::uint8_t selector = 0;
    for (const auto& [name, text] : descriptions) {
        // The increment happens as the byte is taken, so the first entry gets 0.
        std::vector<std::uint8_t> bytes{selector++};
        put_bytes(bytes, text.data(), text.size());
        seed(folder, name, bytes);
    }
}

// A leading byte picks the source reader: 0 particle effect, 1 sound file,
// 2 texts by key, 3 material resource, 4 shading environment, 5 small
// texture, 6 Lua script, 7 unit.
void content_source_seeds() {
    const char* folder = "tests/tools/content_source_seeds";
    // A RIFF WAVE file of one channel and two 16-bit samples.
    Bytes wave = to_bytes("WAVEfmt ");
    put_u32(wave, 16);
    put_u32(wave, 1u | 1u << 16);  // PCM, one channel
    put_u32(wave, 22050);
    // Bytes per second: 22050 samples of 2 bytes on one channel.
    put_u32(wave, 44100);
    put_u32(wave, 2u | 16u << 16);  // block align, bits per sample
    put_bytes(wave, to_bytes("data"));
    put_u32(wave, 4);
    // Two 16-bit samples in one word, low half first: 0x0010 is 16 and 0xfff0 is -16.
    put_u32(wave, 0xfff00010u);
    Bytes riff = to_bytes("RIFF");
    put_u32(riff, static_cast<std::uint32_t>(wave.size()));
    put_bytes(riff, wave);
    // As in scene_source_seeds, an entry's position gives its selector byte. The sound is passed
    // as an iterator range because its bytes include zeros, at which a plain C string would end.
    const std::pair<const char*, std::string> sources[] = {
        {"particles.seed",
         "duration 2\nsystem puff\n  capacity 32\n  channel position vector\n  channel velocity vector\n"
         "  channel age float\n  channel lifetime float\n"
         "  spawn random_point_in_box position -0.1,-0.1,0 0.1,0.1,0.1\n  spawn random_float lifetime 0.5 1\n"
         "  simulate emit_by_rate 60 [0:1] puff\n  simulate age_and_kill age lifetime\n"
         "  simulate integrate position velocity\n  billboard sort material=glow\n"
         "    element position float3 0 pos\n    element texcoord float2 0 size\n    element color 4 0 tint\n"
         "    visualise copy_vector position pos\n    visualise constant 0.4 size\n"
         "    visualise constant 1053609165 size+4\n"
         "    visualise colour age lifetime [0:1,1:0] [0:255/255/255,1:128/128/255] tint no none\n"},
        {"wav.seed", std::string(riff.begin(), riff.end())},
        {"strings.seed", "hello = \"H\xc3\xa9llo\"\nbye = \"\\u00e9 \xe2\x82\xac\"\n"},
        {"material.seed",
         "stone = { shader = \"mesh\" textures = { diffuse_map = \"game/checker\" } "
         "variables = { gloss = 0.5 tint = [1 0.5 0.5] } }\n"},
        {"shading_environment.seed",
         "materials = \"game/lighting\"\nvariables = { sun_direction = [0.3 0.5 -0.8] "
         "lights = [[0 0 1] [1 0 0]] }\nfollow = [ { material = \"sun\" variable = \"dir\" "
         "from = \"sun_direction\" } ]\n"},
        {"texture.seed", "width = 2 height = 1 rows = [\"FFFF0000 80FFFFFF\"]\n"},
        {"lua.seed", "local Door = {}\nfunction Door.opened(s, t)\n  return #t .. s * 2\nend\nreturn Door\n"},
        {"unit.seed",
         "nodes = [ { name = \"root\" } { name = \"arm\" parent = \"root\" } ]\n"
         "meshes = [ { name = \"m\" node = \"arm\" box = [1, 1, 1] material = \"c\" } ]\n"
         "lods = [ { box = [1, 1, 1] node = \"arm\" steps = [ { meshes = [\"m\"] } ] } ]\n"},
    };
    std::uint8_t selector = 0;
    for (const auto& [name, text] : sources) {
        std::vector<std::uint8_t> bytes{selector++};
        put_bytes(bytes, text.data(), text.size());
        seed(folder, name, bytes);
    }
}

// {u32 font bytes, the "font" block, the text}: the built-in font with
// ASCII, with text that has characters it lacks and a broken sequence.
void gui_text_seeds() {
    const char* folder = "tests/world/gui_text_seeds";
    const Bytes font = write_font_resource(builtin_font());
    // The euro sign takes three bytes, E2 82 AC; the last text stops after two of them, so the
    // decoder meets the end in mid-sequence. Neither the accented letter nor the euro sign is in
    // the font, which ends at 126.
    const std::pair<const char*, std::string> texts[] = {
        {"ascii.bin", "fps 60 ~{}"}, {"accents.bin", "caf\xC3\xA9 \xE2\x82\xAC"}, {"broken.bin", "ab\xE2\x82"}};
    for (const auto& [name, text] : texts) {
        Bytes seed_bytes;
        // The font's size comes first because the text has no marker of its own: it begins where
        // the font ends and runs to the end of the input.
        put_u32(seed_bytes, static_cast<std::uint32_t>(font.size()));
        put_bytes(seed_bytes, font);
        put_bytes(seed_bytes, text.data(), text.size());
        seed(folder, name, seed_bytes);
    }
}

// Received remote procedure calls for the configuration of the delivery fuzz
// target (ping: int min 10 in 8 bits and bool; say: string; all: float,
// vector3, quaternion, int, string and id), calls numbered by sorted name id.
void rpc_delivery_seeds() {
    const char* folder = "tests/script_api/rpc_delivery_seeds";
    std::vector<std::string> names = {"all", "ping", "say"};
    // A call's number is its place in this sorted list, so it follows the hashed ids and not the
    // spelling. Adding a name can renumber the others.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return content_id32(a) < content_id32(b); });
    auto number = [&](const std::string& name) {
        return static_cast<std::uint8_t>(std::find(names.begin(), names.end(), name) - names.begin());
    };
    // Least significant bit first, as the calls are packed.
    struct Bits {
        Bytes out;
        std::uint64_t pending = 0;
        int count = 0;
        // Collects bits in pending and passes them on as soon as there are eight, so count stays
        // below 8 between calls.
        void put(std::uint64_t value, int bits) {
            for (int i = 0; i < bits; ++i) {
                pending |= ((value >> i) & 1u) << count;
                if (++count == 8)
                    flush();
            }
        }
        // Pads a partly filled byte with zeros. On a byte boundary it adds nothing, so a second
        // call in a row is harmless. It must be called before bytes, which writes straight to out
        // and would otherwise overtake the pending bits.
        void flush() {
            if (count > 0)
                out.push_back(static_cast<std::uint8_t>(pending));
            pending = 0;
            count = 0;
        }
        void bytes(const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }
    };
    // The int is stored less its minimum of 10, so 3 arrives as 13; the last byte is the bool,
    // true.
    const Bytes ping{number("ping"), 0x03, 0x01};
    // The text length 5, low byte first, then the characters from the next whole byte.
    Bytes say{number("say"), 0x05, 0x00};
    say.insert(say.end(), {'h', 'e', 'l', 'l', 'o'});
    Bits all;
    // The fields up to the text length take 8 + 12 + 48 + 2 + 30 + 32 + 11 = 143 bits, which flush
    // rounds up to 18 bytes. With 4 for the text and 8 for the id, the call is 30 bytes long.
    all.put(number("all"), 8);
    all.put(2560, 12);
    for (std::uint32_t q : {33095u, 32112u, 34552u})
        all.put(q, 16);
    all.put(3, 2);
    for (int i = 0; i < 3; ++i)
        all.put(512, 10);
    all.put(10, 32);
    all.put(4, 11);
    all.flush();
    all.bytes("text");
    all.flush();
    all.bytes(std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    seed(folder, "ping", ping);
    seed(folder, "say", say);
    seed(folder, "all", all.out);
    // Both calls end on a whole byte, so the second can follow directly: 3 and 8 bytes, 11
    // together.
    Bytes both = ping;
    both.insert(both.end(), say.begin(), say.end());
    seed(folder, "ping_then_say", both);
}

// Particle effects: every spawn, simulate and visualise operator in use.
void particle_seeds() {
    // Systems refer to one another by name, even ahead of their declaration: the emitter feeds
    // "sparks", and "rain" leaves its trails in "splash". Operators likewise name the channels and
    // elements of their system, so renaming one means changing each line that uses it.
    const char* folder = "tests/world/particle_system_seeds";
    const std::pair<const char*, const char*> effects[] = {
        {"sparks.particles", R"(
duration 1.5
system emitter
capacity 4
channel position vector
simulate emit_by_rate 40 [0:1,1:0] sparks
simulate emit_bursts [0:10,0.5:5] sparks
simulate follow_local_space position none none
system sparks
capacity 64
channel position vector
channel velocity vector
channel age float
channel lifetime float
channel size float
spawn random_point_in_box position -0.1,-0.1,0 0.1,0.1,0.1
spawn random_cone velocity 2 5 0 0.6 0,0,1
spawn random_float lifetime 0.4 1.2
spawn random_float size 0.02 0.06
simulate age_and_kill age lifetime
simulate constant_acceleration velocity 0,0,-9.8
simulate turbulence velocity age lifetime 3 0.5,0.25,0,0 1,3,0,0 0.2 0.5,0,0 [0:0,1:1]
simulate integrate position velocity
simulate ground_bounce position velocity 0 0.5 0.2
billboard sort
element position float3 0 pos
element texcoord float2 0 size
element color 4 0 colour
visualise copy_vector position pos
visualise float_from_curve size age lifetime size [0:1,1:0.2] no 2
visualise stretch_by_speed velocity size 0 8 1 3
visualise colour age lifetime [0:1,1:0] [0:255/200/80,1:255/40/0] colour no none
visualise depth_fade position colour 0.1 0.5 50 10
visualise drop_invisible colour
)"},
        {"grid.particles", R"(
duration 3
system rain
capacity 32
channel position vector
channel velocity vector
channel hits float
channel last vector
channel accumulator float
channel frame float
channel age float
channel lifetime float
spawn random_on_sphere position 0.5 1
spawn random_vector_in_box velocity -1,-1,-3 1,1,-1
spawn zero hits 4
spawn copy position last 16
spawn random_integer frame 0 3
spawn random_float lifetime 1 2
simulate age_and_kill age lifetime
simulate height_grid_collision position velocity hits 0.4 0.1 0 6 7 3
simulate integrate position velocity
simulate trail_by_distance position last 4 splash velocity 0.1
simulate trail_by_rate position accumulator 6 splash velocity 0
simulate frame_animation frame 0 3 yes 12
simulate rest_ageing age lifetime velocity 0.01 0.2 0.1 4
simulate wrap_to_box position -4,-4,-4 4,4,4
billboard
element position float3 0 pos
element texcoord float1 0 frame
element texcoord float3 1 axis
element texcoord float3 6 pivot
visualise copy_vector position pos
visualise floor frame frame
visualise align_to_vector velocity axis pivot 0.01
visualise screen_angle velocity frame
system splash
capacity 16
channel position vector
channel velocity vector
channel previous vector
channel side vector
channel weight float
spawn spawn_vector velocity
spawn random_frame side previous -1,-1,-1 1,1,1
spawn random_direction velocity -1,-1,0 1,1,1
simulate vector_from_curve velocity side weight weight [0:1] yes
simulate float_from_curve weight weight weight weight [0:0]
simulate debug_trails position previous
billboard material=3
element position float3 0 pos
element color 4 0 colour
element normal float3 0 n
visualise normalised_vector velocity n
visualise constant 4294967295 colour
visualise constant_component 0 pos 2
visualise copy_float weight pos+4
)"},
    };
    for (const auto& [name, text] : effects) {
        Bytes bytes;
        std::string why;
        // A text the writer refuses is reported by name and skipped, so a changed operator shows
        // up as a failed run rather than as a broken seed.
        if (!write_particles_source(text, bytes, &why)) {
            std::fprintf(stderr, "vantor_fuzz_seeds: %s: %s\n", name, why.c_str());
            g_failed = true;
            continue;
        }
        seed(folder, name, bytes);
    }
}

// Particle effects (built, updated and visualised): the sample's sparks and
// small effects using the other operator families.
void particle_effect_seeds() {
    const char* folder = "tests/world/particle_effect_seeds";
    // Opened in text mode, unlike read_text, so line endings are translated where the platform
    // does that.
    std::ifstream sparks_file(g_root / "sample/content/sample/sparks.particles");
    std::stringstream sparks;
    sparks << sparks_file.rdbuf();
    const std::pair<const char*, std::string> descriptions[] = {
        {"sparks.seed", sparks.str()},
        {"trails.seed",
         "duration 5\nsystem head\n  capacity 16\n  channel position vector\n  channel velocity vector\n"
         "  channel age float\n  channel lifetime float\n  channel last vector\n"
         "  spawn random_cone velocity 1 2 0 0.5 0,0,1\n  spawn random_float lifetime 1 2\n"
         "  simulate emit_bursts [0:4,0.5:4] head\n  simulate age_and_kill age lifetime\n"
         "  simulate turbulence velocity age lifetime 2 1,0.5,0.25,0.1 1,2,4,8 0.3 0,0,0 [0:1]\n"
         "  simulate trail_by_distance position last 4 tail velocity 0.1\n"
         "  simulate integrate position velocity\n"
         "  billboard sort\n    element position float3 0 pos\n    element texcoord float1 1 angle\n"
         "    element color 4 0 tint\n    visualise copy_vector position pos\n"
         "    visualise screen_angle velocity angle\n"
         "    visualise colour age lifetime [0:1,1:0] [0:255/255/255] tint no none\n"
         "    visualise drop_invisible tint\n"
         "system tail\n  capacity 64\n  channel position vector\n  channel age float\n"
         "  channel lifetime float\n  spawn random_float lifetime 0.2 0.4\n"
         "  simulate age_and_kill age lifetime\n  simulate debug_trails position position\n"
         "  billboard\n    element position float3 0 pos\n    visualise copy_vector position pos\n"},
    };
    for (const auto& [name, text] : descriptions) {
        std::vector<std::uint8_t> bytes;
        std::string why;
        if (!write_particles_source(text, bytes, &why)) {
            std::fprintf(stderr, "vantor_fuzz_seeds: %s: %s\n", name, why.c_str());
            g_failed = true;
            continue;
        }
        seed(folder, name, bytes);
    }
}

// The second script has a line for each kind of step, with an axis at its lowest value of -32768,
// a trigger at 255, and keys given both by name and by number. The third mixes waits with timed
// steps and ends its lines with a carriage return and a line feed.
void fake_input_script_seeds() {
    // Text files of timed input steps; the end-to-end game's own script first.
    const char* folder = "tests/platform/input/fake_input_script_seeds";
    seed(folder, "e2e_game", text_bytes(read_text(g_root / "tests/e2e/fake_input.txt")));
    seed(folder, "every_step",
         text_bytes("# one of each\n"
                    "0 pad 0 connect\n"
                    "1 pad 0 a down\n"
                    "1 pad 0 left_x -32768\n"
                    "1 pad 0 right_trigger 255\n"
                    "2 key space down\n"
                    "2 key 0x41 down\n"
                    "2 mouse middle down\n"
                    "3 mouse move 4 -4 120\n"
                    "4 pad 0 disconnect\n"));
    seed(folder, "waits",
         text_bytes("0 pad 1 connect\r\nwait rumble 1\r\n0 pad 1 d_up down\r\nwait rumble 1\r\n2 pad 1 d_up up\r\n"));
}

// Demands a folder that has "tests" in it before anything is written, which also guards the
// clearing of a folder in script_seeds. The seed functions share only g_root and g_failed, so
// their order is free. The exit code is 2 for wrong usage, 1 when a seed failed and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2 || !fs::is_directory(fs::path(argv[1]) / "tests")) {
        std::fprintf(stderr, "Usage: vantor_fuzz_seeds <project folder>\n");
        return 2;
    }
    g_root = argv[1];
    bundle_seeds();
    database_seeds();
    resource_block_seeds();
    dlc_description_seeds();
    segment_stream_seeds();
    settings_seeds();
    script_seeds();
    script_module_seeds();
    command_line_seeds();
    unit_seeds();
    script_data_entry_seeds();
    animation_seeds();
    render_config_seeds();
    flow_seeds();
    level_seeds();
    navigation_mesh_seeds();
    shader_library_seeds();
    network_game_seeds();
    rpc_delivery_seeds();
    material_seeds();
    scene_source_seeds();
    content_source_seeds();
    gui_text_seeds();
    particle_seeds();
    particle_effect_seeds();
    fake_input_script_seeds();
    return g_failed ? 1 : 0;
}
