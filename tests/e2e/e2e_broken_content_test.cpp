// `vantor` started on the end-to-end game's content with one resource broken
// (garbage, cut short, a count that runs past its data, or missing) must say
// what broke: the refusal names the resource's type and name on standard
// error, and the process ends with the exit code the case calls for (0 when
// the game can run on without the resource, nonzero when start-up cannot
// finish). The game here is the end-to-end game's content with a boot script
// that quits after a few frames.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "content/content_ids.h"
#include "content/content_project.h"
#include "content/content_source.h"
#include "content/loose_data_writer.h"
#include "content/resource_encoders.h"
#include "content/settings_text_parser.h"
#include "content/shader_library_writer.h"
#include "content/value_blob_writer.h"
#include "support/temp_directory.h"
#include "support/vantor_process.h"

namespace torven {
namespace {

using content::ContentMode;
using content::ContentProject;

// How long one run may take under the sanitizers before it counts as hung.
constexpr int run_seconds = 60;

// Runs the engine as a separate process on deliberately spoilt content and checks its exit code
// and what it printed. BrokenContent damages one built resource or written file, BrokenPatch puts
// noise beside an intact bundle, and SourceMistake edits a source file, tries the content tool on
// it and then, where the row asks for it, the engine. The path is the same throughout: prepare a
// project, write it to a temporary folder, start the process, wait for its end, then read its
// output. Where the damage goes in, before or after the project is written, depends on the case.
const char quick_boot_script[] =
    "local frames = 0\n"
    "function init() end\n"
    "function update(dt)\n"
    "    frames = frames + 1\n"
    "    if frames > 2 then Application.quit() end\n"
    "end\n"
    "function render() end\n"
    "function shutdown() end\n";

// Garbage, truncated and count are carried out by damage_bytes on a buffer; the other three are
// carried out by the test itself, because they change a file's presence, the render configuration
// or the settings text.
enum class Damage {
    // The size is kept, so a check of the length alone does not notice this damage.
    garbage,    // the bytes replaced by as many bytes of noise
    // The row bundle_cut_in_its_header keeps 1 percent of the file and must end start-up, while
    // bundle_cut_in_its_records keeps 90 percent and must let the game run on.
    truncated,  // cut to the first offset percent (half when 0)
    // The four bytes from offset on must lie inside the data, which damage_bytes asserts.
    count,      // the u32 at offset set to a count far past the data
    // Loose form only, since the file to delete is looked up in the loose index.
    missing,    // the data file (loose) is gone
    // The resource is replaced by a well-formed blob, so the refusal has to come from the meaning
    // of the configuration and not from its encoding.
    cycle,      // (render_config) two render targets sized from each other
    // No data is touched; the name of the case is the new, absent package and is not looked up as
    // a resource.
    renamed,    // (package) the settings name a boot package that is not there
};

// One broken resource. type "bundle" damages the bundle file of the package
// name.
struct BrokenCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* label;
    // Together with mode this decides what is damaged: "bundle" means a bundle file, "package" in
    // loose form a written data file, and other types the resource's bytes in the project.
    const char* type;
    // The resource's name; for a bundle the package whose file is damaged, for Damage::renamed the
    // package name put into the settings.
    const char* name;
    Damage damage;
    // Its meaning follows the damage: a percentage to keep for truncated, a byte position for
    // count, and unused for the rest. The row font_count with 20 overwrites bytes 20 to 23.
    std::uint32_t offset;
    // Selects how the project is written and, to match, the option the engine is started with.
    ContentMode mode;
    // Compared exactly: 255 where start-up must end, 0 where the script gets to quit by itself.
    int exit_code;
    // What standard error must hold.
    const char* names;
};

// What is left of a finished process. The exit code starts at -1, which no case expects, so a
// result that was not filled in cannot pass.
struct RunResult {
    int exit_code = -1;
    std::string output;
};

// Starts the engine with one option and the content folder, and blocks until it has ended or
// run_seconds have been used up. The config directory also receives output.txt, so each test needs
// a directory of its own or it would read another run's text.
RunResult run_vantor(const std::string& option, const std::string& content, const test::TempDirectory& config) {
    RunResult run;
    run.exit_code = test::wait_for_exit(
        test::start_vantor(VANTOR_EXECUTABLE, {option, content}, config.path(), config / "output.txt", run_seconds));
    // Read only after the wait: before the process has ended the file may lack the very line a
    // test looks for.
    run.output = config.read_file("output.txt");
    return run;
}

// Builds the whole project in memory from the unedited sources, with the short boot script in
// place of the game's own. Checks here are EXPECT and not ASSERT because ASSERT returns without a
// value and cannot stand in a function that returns one; after a failure the project is still
// returned, and the test stays marked as failed.
ContentProject read_game() {
    ContentProject project;
    std::string why;
    // The encoders for the two shader source types are handed in by the caller of
    // read_source_folder; SourceMistake passes the same pair.
    const std::vector<content::SourceEncoderEntry> shaders = {
        {"shader_library", &content::encode_shader_library_source},
        {"shader_library_group", &content::encode_shader_library_group_source}};
    EXPECT_TRUE(content::read_source_folder(E2E_SOURCE_DIR, project, &why, shaders)) << why;
    // The whole list of variants is replaced by a single one, so no other variant of the original
    // script is left to be chosen. The new script quits on its third update, when frames reaches
    // 3, which gives the cases that run on their exit code 0.
    for (content::ProjectResource& resource : project.resources)
        if (resource.type == "lua" && resource.name == "main")
            resource.variants = {{0, content::encode_lua_resource(quick_boot_script)}};
    return project;
}

// Gives the bytes of variant 0 of the first resource that matches, or null if none does. The
// pointer leads into the project, so writing through it changes what write_project puts out later;
// it must not be kept across a change to the resources or their variants.
std::vector<std::uint8_t>* find_data(ContentProject& project, const std::string& type, const std::string& name) {
    for (content::ProjectResource& resource : project.resources)
        if (resource.type == type && resource.name == name)
            return &resource.variants.at(0).data;
    return nullptr;
}

// Changes the buffer in place and works alike on a resource's bytes and on a whole file read back
// from disk. The kinds it does not handle leave the data as it was, so callers must deal with
// those themselves.
void damage_bytes(std::vector<std::uint8_t>& data, Damage damage, std::uint32_t offset) {
    switch (damage) {
    case Damage::garbage:
        // A fixed pattern and not random bytes, so a failure repeats exactly. Index 0 gives A5,
        // index 1 gives A5 ^ 25 = 80, index 2 gives A5 ^ 4A = EF; since 37 is odd, the pattern
        // repeats only after 256 bytes.
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 37));
        break;
    case Damage::truncated:
        // Whole-number arithmetic, rounded down: 1000 bytes become 500 with offset 0, 10 with
        // offset 1 and 900 with offset 90. Under 100 bytes, an offset of 1 leaves nothing.
        data.resize(data.size() * (offset ? offset : 50) / 100);
        break;
    case Damage::count: {
        // Just below 2^31, so the count is huge whether a reader takes it as signed or unsigned,
        // and does not turn negative.
        const std::uint32_t huge = 0x7FFFFFF0u;
        // Keeps the copy inside the buffer. A failure returns from this function only: the test is
        // marked failed, but its caller goes on with undamaged data.
        ASSERT_LE(offset + 4u, data.size());
        // Copied bytewise, because offset need not be aligned for a u32 within the buffer.
        std::memcpy(data.data() + offset, &huge, 4);
        break;
    }
    default:
        break;
    }
}

// The render configuration with two more render targets, each sized from
// the other.
std::vector<std::uint8_t> cyclic_render_config() {
    // Starts from the source text and not from the encoded resource, since entries are easy to
    // append to the parsed tree. The tree is then written as a value blob that replaces the
    // resource's data.
    std::ifstream in(std::string(E2E_SOURCE_DIR) + "/core/render.render_config");
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    content::Value root;
    std::string why;
    EXPECT_TRUE(content::parse_settings_text(text, root, &why)) << why;
    // A reference into root, so the targets appended below end up in the tree that is written out.
    // The entry must exist, as at() throws otherwise.
    content::Value& targets = root.entries.at("global_resources");
    // The first pass adds bloom_a sized from bloom_b, the second bloom_b sized from bloom_a.
    // Neither can be sized first, and the expected message spells out that loop, starting and
    // ending at bloom_a.
    for (const auto& [name, source] : {std::pair{"bloom_a", "bloom_b"}, std::pair{"bloom_b", "bloom_a"}}) {
        content::Value target = content::Value::object();
        target.set("type", content::Value("render_target"));
        target.set("name", content::Value(name));
        target.set("depends_on", content::Value(source));
        target.set("format", content::Value("R8G8B8A8"));
        // Appended behind the configuration's own targets, which stay as they are, so the cycle is
        // the one thing changed.
        targets.elements.push_back(target);
    }
    std::vector<std::uint8_t> blob;
    EXPECT_TRUE(content::write_value_blob(root, blob, &why)) << why;
    return blob;
}

// The loose data file of {type, name}, from the index.
std::string loose_file(const std::string& directory, const std::string& type, const std::string& name) {
    // The index as it is read here: a u32 count at byte 4, then from byte 8 on records of 24
    // bytes. A record holds the type's id at 0, the name's id at 8 and the file number at 20;
    // bytes 16 to 19 are not looked at. Record 2 thus starts at 8 + 2 * 24 = 56 and has its file
    // number at 76.
    std::ifstream in(directory + "/exploded_database.db", std::ios::binary);
    const std::vector<char> index{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::uint32_t count = 0;
    std::memcpy(&count, index.data() + 4, 4);
    for (std::uint32_t i = 0; i < count; ++i) {
        // The fields are copied out with memcpy because a char buffer promises no alignment for
        // 64-bit reads.
        const char* entry = index.data() + 8 + i * 24;
        std::uint64_t t = 0, n = 0;
        std::uint32_t file = 0;
        std::memcpy(&t, entry, 8);
        std::memcpy(&n, entry + 8, 8);
        // Both ids must match, since resources of different types share names: "e2e/motion/arm" is
        // a unit and bones as well. The first match is taken.
        std::memcpy(&file, entry + 20, 4);
        if (t == content::content_id(type) && n == content::content_id(name))
            return directory + "/" + content::LooseDataWriter::data_file_path(file);
    }
    // An empty path means the index has no such resource; the "missing" branch of the test asserts
    // against it before it deletes anything.
    return {};
}

// The fixture holds no state of its own; a row of the table reaches the test through GetParam.
class BrokenContent : public ::testing::TestWithParam<BrokenCase> {};

// Damage goes in at one of two points. A resource inside the project is changed before
// write_project, so the index or bundle around it is well formed and only its own data is bad. A
// bundle file, a loose package file or a missing file exists only once the project is written, so
// those cases first write sound content and then spoil it on disk.
TEST_P(BrokenContent, IsRefusedByName) {
    const BrokenCase& c = GetParam();
    // Bundles, and the "package" resources the loose form makes of the
    // packages, are damaged as the files written.
    const bool bundle_file = std::strcmp(c.type, "bundle") == 0;
    // Limited to the loose form, where the package has a data file of its own that the index can
    // find.
    const bool package_file = std::strcmp(c.type, "package") == 0 && c.mode == ContentMode::loose;
    ContentProject project = read_game();
    if (c.damage == Damage::cycle) {
        *find_data(project, c.type, c.name) = cyclic_render_config();
    } else if (c.damage == Damage::renamed) {
        // Matched as exact text, spaces included; if the settings are laid out differently the
        // assertion below stops the test, which would otherwise run on an unchanged package name.
        const std::string setting = "boot_package = \"boot\"";
        const std::size_t at = project.settings_text.find(setting);
        ASSERT_NE(at, std::string::npos);
        project.settings_text.replace(at, setting.size(), std::string("boot_package = \"") + c.name + "\"");
    } else if (c.damage != Damage::missing && !bundle_file && !package_file) {
        // Asserted non-null before use, so a row with a misspelt type or name fails here, naming
        // the resource, and does not crash.
        std::vector<std::uint8_t>* data = find_data(project, c.type, c.name);
        ASSERT_NE(data, nullptr) << c.type << " " << c.name;
        damage_bytes(*data, c.damage, c.offset);
    }
    // Content and config are separate folders, so the engine's output file does not land among the
    // content it reads.
    test::TempDirectory content_folder;
    test::TempDirectory config;
    std::string why;
    ASSERT_TRUE(content::write_project(project, content_folder.path(), c.mode, {}, &why)) << why;
    // Must come before the branch for written files: package_missing is a package file as well,
    // but has to be deleted, not rewritten. The resource was written normally, so the index still
    // lists it and only the file behind it is gone.
    if (c.damage == Damage::missing) {
        const std::string file = loose_file(content_folder.path(), c.type, c.name);
        ASSERT_FALSE(file.empty());
        std::filesystem::remove(file);
    } else if (bundle_file || (package_file && c.damage != Damage::renamed)) {
        // Renamed packages are kept out of this branch because "e2e/nowhere" has no file to look
        // up.
        const std::string file = bundle_file
                                     ? content_folder / content::bundle_file_name(content::content_id(c.name))
                                     : loose_file(content_folder.path(), c.type, c.name);
        std::ifstream in(file, std::ios::binary);
        std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // Damage to an empty buffer would change nothing, and a file that could not be opened also
        // reads as empty.
        ASSERT_FALSE(bytes.empty());
        damage_bytes(bytes, c.damage, c.offset);
        // Truncated on opening, so a shortened buffer leaves no old tail behind it. The stream is
        // a temporary and closes at the end of the statement, which puts the bytes in the file
        // before the engine starts.
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // The option has to agree with the form written above.
    const bool bundles = c.mode == ContentMode::bundle;
    const RunResult run = run_vantor(bundles ? "-bundle-dir" : "-data-dir", content_folder.path(), config);
    // Expectations and not assertions, so a wrong exit code does not hide whether the message was
    // there; the whole output follows if either failed.
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_NE(run.output.find(c.names), std::string::npos) << "looked for: " << c.names;
    if (HasFailure())
        ADD_FAILURE() << "output:\n" << run.output;
}

// Short names that keep the rows of the table below narrow. Damage::cycle and Damage::renamed have
// none and are written in full there; BrokenPatch also uses bundle and garbage.
constexpr ContentMode loose = ContentMode::loose;
constexpr ContentMode bundle = ContentMode::bundle;
constexpr Damage garbage = Damage::garbage;
constexpr Damage truncated = Damage::truncated;
constexpr Damage count = Damage::count;
constexpr Damage missing = Damage::missing;

// Start-up cannot finish without the render configuration, its shader
// libraries, the boot package or the boot script (255, the fatal exit); any
// other refused resource leaves a game that runs on (0).
const BrokenCase broken_cases[] = {
    {"unit_garbage", "unit", "e2e/motion/arm", garbage, 0, loose, 0, "unit \"e2e/motion/arm\" refused"},
    {"unit_truncated", "unit", "e2e/motion/arm", truncated, 0, loose, 0, "unit \"e2e/motion/arm\" refused"},
    {"unit_count", "unit", "e2e/motion/arm", count, 4, loose, 0, "unit \"e2e/motion/arm\" refused"},
    {"unit_missing", "unit", "e2e/motion/arm", missing, 0, loose, 0, "unit \"e2e/motion/arm\" refused"},
    {"level_garbage", "level", "e2e/world/court", garbage, 0, loose, 0, "level \"e2e/world/court\" refused"},
    {"level_truncated", "level", "e2e/world/court", truncated, 0, loose, 0, "level \"e2e/world/court\" refused"},
    {"level_count", "level", "e2e/world/court", count, 0, loose, 0, "level \"e2e/world/court\" refused"},
    {"texture_garbage", "texture", "e2e/world/grain", garbage, 0, loose, 0, "texture \"e2e/world/grain\" refused"},
    {"texture_truncated", "texture", "e2e/world/grain", truncated, 0, loose, 0,
     "texture \"e2e/world/grain\" refused"},
    {"texture_count", "texture", "e2e/world/grain", count, 28, loose, 0, "texture \"e2e/world/grain\" refused"},
    {"texture_missing", "texture", "e2e/world/grain", missing, 0, loose, 0, "texture \"e2e/world/grain\" refused"},
    {"material_garbage", "material", "e2e/world/look", garbage, 0, loose, 0, "material \"e2e/world/look\" refused"},
    {"material_truncated", "material", "e2e/world/look", truncated, 0, loose, 0,
     "material \"e2e/world/look\" refused"},
    {"material_count", "material", "e2e/world/look", count, 4, loose, 0, "material \"e2e/world/look\" refused"},
    {"shader_library_garbage", "shader_library", "core/base", garbage, 0, loose, 255,
     "shader_library \"core/base\" refused"},
    {"shader_library_truncated", "shader_library", "core/base", truncated, 0, loose, 255,
     "shader_library \"core/base\" refused"},
    {"shader_library_count", "shader_library", "core/base", count, 4, loose, 255,
     "shader_library \"core/base\" refused"},
    {"shader_library_missing", "shader_library", "core/lighting", missing, 0, loose, 255,
     "shader_library \"core/lighting\" refused"},
    {"shading_environment_garbage", "shading_environment", "e2e/scene/outdoor", garbage, 0, loose, 0,
     "shading_environment \"e2e/scene/outdoor\" refused"},
    {"shading_environment_truncated", "shading_environment", "e2e/scene/outdoor", truncated, 0, loose, 0,
     "shading_environment \"e2e/scene/outdoor\" refused"},
    {"shading_environment_count", "shading_environment", "e2e/scene/outdoor", count, 8, loose, 0,
     "shading_environment \"e2e/scene/outdoor\" refused"},
    {"physics_garbage", "physics_properties", "e2e/motion/physics", garbage, 0, loose, 0,
     "physics_properties \"e2e/motion/physics\" refused"},
    {"physics_truncated", "physics_properties", "e2e/motion/physics", truncated, 0, loose, 0,
     "physics_properties \"e2e/motion/physics\" refused"},
    {"physics_count", "physics_properties", "e2e/motion/physics", count, 4, loose, 0,
     "physics_properties \"e2e/motion/physics\" refused"},
    {"animation_garbage", "animation", "e2e/motion/slide", garbage, 0, loose, 0,
     "animation \"e2e/motion/slide\" refused"},
    {"animation_truncated", "animation", "e2e/motion/slide", truncated, 0, loose, 0,
     "animation \"e2e/motion/slide\" refused"},
    {"animation_count", "animation", "e2e/motion/slide", count, 12, loose, 0,
     "animation \"e2e/motion/slide\" refused"},
    {"bones_garbage", "bones", "e2e/motion/arm", garbage, 0, loose, 0, "bones \"e2e/motion/arm\" refused"},
    {"bones_truncated", "bones", "e2e/motion/arm", truncated, 0, loose, 0, "bones \"e2e/motion/arm\" refused"},
    {"bones_count", "bones", "e2e/motion/arm", count, 0, loose, 0, "bones \"e2e/motion/arm\" refused"},
    {"particles_garbage", "particles", "e2e/media/puff", garbage, 0, loose, 0, "particles \"e2e/media/puff\" refused"},
    {"particles_truncated", "particles", "e2e/media/puff", truncated, 0, loose, 0,
     "particles \"e2e/media/puff\" refused"},
    {"particles_count", "particles", "e2e/media/puff", count, 8, loose, 0, "particles \"e2e/media/puff\" refused"},
    {"particles_missing", "particles", "e2e/media/puff", missing, 0, loose, 0, "particles \"e2e/media/puff\" refused"},
    {"font_garbage", "font", "e2e/media/font", garbage, 0, loose, 0, "font \"e2e/media/font\" refused"},
    {"font_truncated", "font", "e2e/media/font", truncated, 0, loose, 0, "font \"e2e/media/font\" refused"},
    {"font_count", "font", "e2e/media/font", count, 20, loose, 0, "font \"e2e/media/font\" refused"},
    {"network_garbage", "network_game_config", "e2e/lan/game", garbage, 0, loose, 0,
     "network_game_config \"e2e/lan/game\" refused"},
    {"network_truncated", "network_game_config", "e2e/lan/game", truncated, 0, loose, 0,
     "network_game_config \"e2e/lan/game\" refused"},
    {"network_count", "network_game_config", "e2e/lan/game", count, 0, loose, 0,
     "network_game_config \"e2e/lan/game\" refused"},
    {"render_config_garbage", "render_config", "core/render", garbage, 0, loose, 255,
     "render_config \"core/render\" refused"},
    {"render_config_truncated", "render_config", "core/render", truncated, 0, loose, 255,
     "render_config \"core/render\" refused"},
    {"render_config_missing", "render_config", "core/render", missing, 0, loose, 255,
     "render_config \"core/render\" refused"},
    {"render_config_cycle", "render_config", "core/render", Damage::cycle, 0, loose, 255,
     "render_config \"core/render\" refused: its render targets depend on each other in a cycle: \"bloom_a\" -> "
     "\"bloom_b\" -> \"bloom_a\""},
    {"lua_garbage", "lua", "main", garbage, 0, loose, 255, "lua \"main\" refused"},
    {"lua_truncated", "lua", "main", truncated, 0, loose, 255, "lua \"main\" refused"},
    {"lua_missing", "lua", "main", missing, 0, loose, 255, "lua \"main\" refused"},
    {"package_garbage", "package", "boot", garbage, 0, loose, 255, "package \"boot\" refused"},
    {"package_truncated", "package", "boot", truncated, 0, loose, 255, "package \"boot\" refused"},
    {"package_count", "package", "boot", count, 0, loose, 255, "package \"boot\" refused"},
    {"package_missing", "package", "boot", missing, 0, loose, 255, "package \"boot\" refused"},
    {"package_renamed", "package", "e2e/nowhere", Damage::renamed, 0, loose, 255,
     "The boot package \"e2e/nowhere\" could not be loaded"},
    {"bundle_garbage", "bundle", "boot", garbage, 0, bundle, 255, "bundle \"boot\" refused"},
    {"bundle_cut_in_its_header", "bundle", "boot", truncated, 1, bundle, 255, "bundle \"boot\" refused"},
    {"bundle_cut_in_its_records", "bundle", "boot", truncated, 90, bundle, 0, "refused: bundle \"boot\": "},
    {"bundle_render_config_garbage", "bundle", "core/render", garbage, 0, bundle, 255,
     "bundle \"core/render\" refused"},
    {"bundle_package_renamed", "package", "e2e/nowhere", Damage::renamed, 0, bundle, 255,
     "The boot package \"e2e/nowhere\" could not be loaded"},
    {"bundle_unit_garbage", "unit", "e2e/motion/arm", garbage, 0, bundle, 0, "unit \"e2e/motion/arm\" refused"},
    {"bundle_font_count", "font", "e2e/media/font", count, 20, bundle, 0, "font \"e2e/media/font\" refused"},
};

// The label names each instance, as in Cases/BrokenContent.IsRefusedByName/unit_garbage, so a
// single row can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Cases, BrokenContent, ::testing::ValuesIn(broken_cases),
                         [](const ::testing::TestParamInfo<BrokenCase>& info) { return info.param.label; });

// A patch of noise beside the bundle of a package that start-up cannot do
// without: the package is not what was built, so start-up ends, naming the
// patch.
struct BrokenPatchCase {
    // Used as the test's name, under the same limits as the label of BrokenCase.
    const char* label;
    // The package whose id gives the patch file its name; its bundle itself stays whole.
    const char* package;
    // Text that must occur in the output; it carries the ".patch_0" ending, so a complaint about
    // the bundle itself does not satisfy it.
    const char* names;
};

// Like BrokenContent a fixture without state, there to take its own kind of row.
class BrokenPatch : public ::testing::TestWithParam<BrokenPatchCase> {};

// The content is complete and sound, and the engine would start on it. The patch is an extra file
// put in afterwards, so the exit code shows that a bad patch is not passed over in favour of the
// good bundle beneath it.
TEST_P(BrokenPatch, EndsStartUp) {
    const BrokenPatchCase& c = GetParam();
    test::TempDirectory content_folder;
    test::TempDirectory config;
    std::string why;
    ASSERT_TRUE(content::write_project(read_game(), content_folder.path(), bundle, {}, &why)) << why;
    // The 600 zero bytes are all overwritten on the next line; garbage keeps the size, so the
    // patch is 600 bytes long.
    std::vector<std::uint8_t> noise(600);
    damage_bytes(noise, garbage, 0);
    // The number 0 is what the message shows as "patch_0". The file is closed at the end of this
    // statement, before the engine is started.
    std::ofstream(content_folder / content::patch_file_name(content::content_id(c.package), 0),
                  std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(noise.data()), static_cast<std::streamsize>(noise.size()));
    const RunResult run = run_vantor("-bundle-dir", content_folder.path(), config);
    // Fixed and not taken from the row, as both packages are needed for start-up.
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_NE(run.output.find(c.names), std::string::npos) << "looked for: " << c.names;
    if (HasFailure())
        ADD_FAILURE() << "output:\n" << run.output;
}

// One row for the package the settings start with and one for the render configuration's, so both
// ways into start-up are tried with a bad patch.
const BrokenPatchCase broken_patch_cases[] = {
    {"boot", "boot", "bundle \"boot.patch_0\" refused: its header is truncated or corrupt"},
    {"render_config", "core/render", "bundle \"core/render.patch_0\" refused: its header is truncated or corrupt"},
};

// Gives names such as Cases/BrokenPatch.EndsStartUp/boot.
INSTANTIATE_TEST_SUITE_P(Cases, BrokenPatch, ::testing::ValuesIn(broken_patch_cases),
                         [](const ::testing::TestParamInfo<BrokenPatchCase>& info) { return info.param.label; });

// One mistake in the source of the end-to-end game's content, as an author
// makes it: the text `from` of a source file replaced by `to`. The content
// tool refuses what it can see, naming the file, the record and the reason;
// built without that check (as an older tool would), the engine names the
// same mistake in one line at run time, or ends start-up with it. The boot
// script draws the scene with the level and a unit for a few frames.
struct SourceEdit {
    // Used as the test's name, so it must be unique among the rows and free of spaces and
    // punctuation.
    const char* label;
    // Path relative to the root of the source folder, and so also to its copy.
    const char* file;
    // Must occur in the file, or the test stops. Only the first occurrence is replaced, so a row
    // has to quote enough text to hit the right place.
    const char* from;
    // May differ in length from the text it replaces, and may add lines, as the row
    // strings_key_given_twice does.
    const char* to;
    // How the tool's refusal begins ("<file>: <record>: <reason>"); null:
    // the tool builds it.
    const char* refusal;
    // The engine's exit code, not the tool's, which follows from refusal alone: 1 when it is set,
    // 0 when it is null. It goes unread in rows whose names is null.
    int exit_code;
    // What standard error must hold (null: the engine is not run, as when
    // the mistake is one it does not see), and what it must not.
    const char* names;
    // Text that would show a poorer message or a follow-up error, such as a raw "#ID[" in place of
    // a name; null skips the check.
    const char* absent;
};

// It also runs the arm's state machine and a puff of particles, whose
// references the rows at the end break; the arm's flow calls land in
// E2eMotion.
const char scene_boot_script[] =
    "local Scene = require(\"e2e/scene\")\n"
    "local game = {}\n"
    "local frames = 0\n"
    "E2eMotion = { step = function() end, tick = function() end }\n"
    "function init()\n"
    "    game.world = Application.new_world()\n"
    "    Scene.start(game)\n"
    "    World.load_level(game.world, \"e2e/world/court\")\n"
    "    World.spawn_unit(game.world, \"e2e/world/rig\", Vector3(0, 0, 0), Quaternion.identity(), \"e2e/world/look\")\n"
    "    local arm = World.spawn_unit(game.world, \"e2e/motion/arm\", Vector3(0, 0, -5), Quaternion.identity())\n"
    "    Unit.set_animation_state_machine(arm, \"e2e/motion/arm\")\n"
    "    World.create_particles(game.world, \"e2e/media/puff\", Vector3(0, 0, 0))\n"
    "end\n"
    "function update(dt)\n"
    "    frames = frames + 1\n"
    "    World.update(game.world, dt)\n"
    "    if frames > 3 then Application.quit() end\n"
    "end\n"
    "function render()\n"
    "    Application.render_world(game.world, game.camera, game.viewport, game.shading_environment)\n"
    "end\n"
    "function shutdown()\n"
    "    Scene.stop(game)\n"
    "    Application.release_world(game.world)\n"
    "end\n";

// A fixture without state; its rows are whole source edits, each with what the tool and the engine
// must say.
class SourceMistake : public ::testing::TestWithParam<SourceEdit> {};

// One edit is tried twice. First the content tool builds the edited folder and must refuse or
// accept it as the row says; then the same folder is read and written through the library calls,
// without the tool's verdict, and the engine runs on the result. The first half's checks on the
// tool do not stop the test, so the engine is still tried after a wrong refusal.
TEST_P(SourceMistake, IsRefusedByTheToolAndNamedByTheEngine) {
    const SourceEdit& c = GetParam();
    test::TempDirectory source;
    // The whole folder is copied so that the edit leaves the real sources untouched and tests
    // running side by side do not see each other's mistakes.
    std::filesystem::copy(E2E_SOURCE_DIR, source.path(), std::filesystem::copy_options::recursive);
    std::string text = source.read_file(c.file);
    const std::size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.file << " has no " << c.from;
    // replace changes text and returns it, so the edited file is written over the copy in the same
    // statement.
    source.write_file(c.file, text.replace(at, std::strlen(c.from), c.to));

    // The content tool as the build runs it.
    test::TempDirectory built;
    // start_vantor is given the tool's executable here and not the engine's; the source and target
    // folders are its arguments, and its output goes to tool.txt.
    const int tool_exit =
        test::wait_for_exit(test::start_vantor(VANTOR_CONTENT_EXECUTABLE, {"build", source.path(), built.path()},
                                               built.path(), built / "tool.txt", run_seconds));
    const std::string refusal = built.read_file("tool.txt");
    if (c.refusal) {
        // Exactly 1, so a tool that crashes or ends in some other way does not count as having
        // refused.
        EXPECT_EQ(tool_exit, 1);
        // The refusal is a line of its own; notes on other files (the
        // end-to-end effects' channels, say) may come before it.
        const std::string line = std::string("vantor_content: ") + c.refusal;
        // The text must open the output or follow a line break, so a match in the middle of
        // another line does not count. It is a prefix: the line may go on after it.
        EXPECT_TRUE(refusal.rfind(line, 0) == 0 || refusal.find("\n" + line) != std::string::npos) << refusal;
    } else {
        // Rows with a null refusal prove that the tool lets the edit through; its output is
        // printed if it does not.
        EXPECT_EQ(tool_exit, 0) << refusal;
    }
    // Rows such as strings_key_given_twice end here, with the tool's refusal as their whole
    // result.
    if (!c.names)
        return;
    // Built without the check.
    ContentProject project;
    std::string why;
    // The same encoder pair as in read_game, which cannot be reused here because it reads the
    // unedited folder.
    const std::vector<content::SourceEncoderEntry> shaders = {
        {"shader_library", &content::encode_shader_library_source},
        {"shader_library_group", &content::encode_shader_library_group_source}};
    // Reads the edited copy. The edit must survive this step for the engine to meet it, hence an
    // assertion: without a project there is nothing to run.
    ASSERT_TRUE(content::read_source_folder(source.path(), project, &why, shaders)) << why;
    // Here the script that draws the scene goes in, not the quick one: a mistake in a level,
    // material or state machine shows only once something uses it. It quits on its fourth update,
    // after rendering has had some frames.
    for (content::ProjectResource& resource : project.resources)
        if (resource.type == "lua" && resource.name == "main")
            resource.variants = {{0, content::encode_lua_resource(scene_boot_script)}};
    test::TempDirectory content_folder;
    test::TempDirectory config;
    // Loose form in each case, which is why the engine is started with -data-dir below.
    ASSERT_TRUE(content::write_project(project, content_folder.path(), ContentMode::loose, {}, &why)) << why;
    const RunResult run = run_vantor("-data-dir", content_folder.path(), config);
    // An engine that names the mistake but ends the wrong way still fails, and the reverse.
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_NE(run.output.find(c.names), std::string::npos) << "looked for: " << c.names;
    // Checked beside the wanted text, since a run can print the good line and still go on to
    // report the same mistake in a worse way.
    if (c.absent) {
        EXPECT_EQ(run.output.find(c.absent), std::string::npos) << "found: " << c.absent;
    }
    if (HasFailure())
        ADD_FAILURE() << "output:\n" << run.output;
}

// The first row replaces a word by itself and is the control: if the scene printed a "[World]"
// line unedited, the other rows would prove little. The rest pair the two verdicts. For
// render_config_names_no_group the tool exits with 1 and the engine with 255; for layer_renamed
// the tool builds with 0 and only the engine refuses, with 255; for spot_wider_than_half_a_turn
// the tool refuses and the engine is not run.
const SourceEdit source_edits[] = {
    // The scene as it stands draws without a line about its content.
    {"as_it_stands", "e2e/world/court.level", "units", "units", nullptr, 0, "", "[World]"},
    {"level_places_no_unit", "e2e/world/court.level", "unit = \"e2e/world/post\"", "unit = \"e2e/world/nowhere\"",
     "e2e/world/court.level: unit 0: \"e2e/world/nowhere\" is not a unit of the content", 0,
     "[World] the level's unit 0, unit \"e2e/world/nowhere\", is not loaded: it is not placed", nullptr},
    {"level_names_no_material_resource", "e2e/world/court.level", "material = \"e2e/world/look\"",
     "material = \"e2e/world/lok\"",
     "e2e/world/court.level: unit 0: the material resource \"e2e/world/lok\" is not a material resource of the "
     "content",
     0, nullptr, nullptr},
    {"level_places_without_materials", "e2e/world/court.level", "material = \"e2e/world/look\" ", "",
     "e2e/world/court.level: unit 0: \"e2e/world/post\" is placed without a material resource, and there is no "
     "material resource \"e2e/world/post\" for its mesh \"post\"",
     0, nullptr, nullptr},
    {"material_names_no_shader", "e2e/world/look.material", "shader = \"mesh\"", "shader = \"mesh_wodd\"",
     "e2e/world/look.material: material paint: the shader \"mesh_wodd\" is not a shader of the content's shader "
     "libraries",
     0, "[ShaderManager] Can't find shader template: mesh_wodd, the shader of material \"paint\"", "#ID["},
    // A lighting material kept from when each cascade had a mask pass of its
    // own: the sun's pass now casts the cascades, and the old mask shaders
    // are gone.
    {"material_of_the_old_cascade_masks", "e2e/scene/lighting.material", "sun = { shader = \"sun_light\" }",
     "sun = { shader = \"sun_light\" }\ncascade_near = { shader = \"cascade_mask_nearest\" }",
     "e2e/scene/lighting.material: material cascade_near: the shader \"cascade_mask_nearest\" is not a shader of the "
     "content's shader libraries",
     0, "[ShaderManager] Can't find shader template: cascade_mask_nearest, the shader of material \"cascade_near\"",
     "#ID["},
    {"mesh_names_no_material", "e2e/world/post.unit", "material = \"paint\"", "material = \"paintt\"",
     "e2e/world/court.level: unit 0: mesh \"post\" of \"e2e/world/post\" names the material \"paintt\", which "
     "material resource \"e2e/world/look\" does not hold",
     0,
     "[World] unit \"e2e/world/post\": mesh \"post\" names the material \"paintt\", which its material resource "
     "does not hold",
     "#ID["},
    {"group_names_no_library", "core/shaders.shader_library_group", "\"core/lighting\"", "\"core/lightning\"",
     "core/shaders.shader_library_group: library 0: \"core/lightning\" is not a shader library of the content", 255,
     "shader_library \"core/lightning\" of shader_library_group \"core/shaders\" is not loaded", nullptr},
    {"spot_wider_than_half_a_turn", "e2e/world/rig.unit", "falloff_end = 6 }",
     "falloff_end = 6 type = \"spot\" spot_end = 7 }",
     "e2e/world/rig.unit: light 0: spot_end is an angle from 0 to below pi", 0, nullptr, nullptr},
    {"skinned_mesh_unskinned_shader", "e2e/world/post.unit", "material = \"paint\" }",
     "material = \"paint\" skin = [\"root\"] }",
     "e2e/world/court.level: unit 0: mesh \"post\" of \"e2e/world/post\" is skinned, but its material \"paint\" "
     "draws with the shader \"mesh\", which has no skinned variant",
     0, nullptr, nullptr},
    // The render configuration.
    {"render_target_depends_on_nothing", "core/render.render_config", "name = \"hdr\" depends_on = \"back_buffer\"",
     "name = \"hdr\" depends_on = \"back_bufer\"", nullptr, 0,
     "[RenderConfig] render target \"hdr\" depends on \"back_bufer\", which is not a resource of the configuration",
     "[RenderDevice]"},
    {"layer_renamed", "core/render.render_config", "{ name = \"gbuffer\"", "{ name = \"gbufer\"", nullptr, 255,
     "[RenderConfig] layer \"gbufer\" of layer configuration \"main\" is named by no shader pass: nothing draws in "
     "it",
     nullptr},
    {"resource_type_misspelt", "core/render.render_config", "{ type = \"render_target\" name = \"cascades\"",
     "{ type = \"render_targt\" name = \"cascades\"", nullptr, 0,
     "[RenderConfig] resource \"cascades\" has the unknown type \"render_targt\"", "\"cascades\", which"},
    {"loop_over_no_array", "core/render.render_config",
     "{ type = \"fullscreen_pass\" material = \"sun\" output = \"back_buffer\" }",
     "{ type = \"loop\" count_variable = \"no_such_array\"\n"
     "\t\t\t  modifiers = [ { type = \"fullscreen_pass\" material = \"sun\" output = \"back_buffer\" } ] }",
     nullptr, 0,
     "[ResourceGenerator] resource generator \"lighting\": a loop's \"count_variable\" \"no_such_array\" is not a "
     "variable of the shading environment: the loop runs nothing",
     nullptr},
    {"cascade_light_unresolved", "core/render.render_config", "light_direction = \"sun:sun_direction\"",
     "light_direction = \"moon:sun_direction\"", nullptr, 0,
     "cascaded shadow mapping's \"light_direction\" \"moon:sun_direction\": the shading environment has no material "
     "\"moon\"; the light casts no shadows",
     nullptr},
    // References between resources that only the run resolves, and files
    // the engine would take in only to refuse them when they are used.
    {"material_binds_no_texture", "e2e/world/look.material", "diffuse_map = \"e2e/world/grain\"",
     "diffuse_map = \"e2e/world/grian\"",
     "e2e/world/look.material: material paint: its diffuse_map \"e2e/world/grian\" is not a texture of the content", 0,
     "[Material] material \"e2e/world/look\": its material \"paint\" binds texture \"e2e/world/grian\" as "
     "\"diffuse_map\", which is not loaded: the slot stays empty",
     "#ID["},
    {"state_plays_no_animation", "e2e/motion/arm.state_machine", "animations = [\"e2e/motion/lift\"]",
     "animations = [\"e2e/motion/lft\"]",
     "e2e/motion/arm.state_machine: layer 0: state \"lift\": the animation \"e2e/motion/lft\" is not an animation "
     "of the content",
     0,
     "[World] unit \"e2e/motion/arm\": its state_machine \"e2e/motion/arm\" plays the animation \"e2e/motion/lft\" "
     "in state \"lift\", which is not loaded: the state plays nothing",
     nullptr},
    {"environment_names_no_material_resource", "e2e/scene/outdoor.shading_environment",
     "materials = \"e2e/scene/lighting\"", "materials = \"e2e/scene/lightin\"",
     "e2e/scene/outdoor.shading_environment: materials: \"e2e/scene/lightin\" is not a material resource of the "
     "content",
     0,
     "[ShadingEnvironment] shading_environment \"e2e/scene/outdoor\": its materials, material \"e2e/scene/lightin\", "
     "are not loaded: the passes that draw with them draw nothing",
     nullptr},
    {"environment_not_loaded", "e2e/scene.lua", "\"e2e/scene/outdoor\"", "\"e2e/scene/outdor\"", nullptr, 0,
     "World.create_shading_environment: shading_environment \"e2e/scene/outdor\" is not loaded: the environment "
     "has no values and no materials",
     nullptr},
    {"default_environment_names_nothing", "core/render.render_config", "render_settings = { per_light_shading = false",
     "render_settings = { default_shading_environment = \"e2e/scene/nowhere\" per_light_shading = false",
     "core/render.render_config: render_settings: default_shading_environment \"e2e/scene/nowhere\" is not a "
     "shading environment of the content",
     0, nullptr, nullptr},
    {"actor_names_no_template", "e2e/world/rig.unit", "template = \"falling\"", "template = \"fallng\"",
     "e2e/world/rig.unit: actor \"bob\": the template \"fallng\" is not an actor template of the content's physics "
     "properties",
     0,
     "[physics] unit \"e2e/world/rig\": actor \"bob\" names the actor template \"fallng\", which the physics "
     "properties lack: it takes the default one",
     "0x"},
    {"billboard_names_no_material", "e2e/media/puff.particles", "  billboard\n", "  billboard material=999\n",
     "e2e/media/puff.particles: line 16: billboard 0 of system \"puff\": it draws with the material key 999, but "
     "there is no material resource \"e2e/media/puff\"",
     0,
     "[Particles] particles \"e2e/media/puff\": billboard 0 of system 0 draws with the material 999, but the "
     "material resource of its name, material \"e2e/media/puff\", is not loaded: it draws with the renderer's own "
     "billboard material",
     nullptr},
    {"render_config_names_no_group", "core/render.render_config", "shader_libraries = [\"core/shaders\"]",
     "shader_libraries = [\"core/shaderz\"]",
     "core/render.render_config: shader_libraries 0: \"core/shaderz\" is not a shader library group of the content",
     255, "\"core/shaderz\"", "#ID["},
    {"strings_key_given_twice", "e2e/media/texts.strings", "farewell = \"goodbye\"",
     "farewell = \"goodbye\"\ngreeting = \"hi\"", "e2e/media/texts.strings: line 4: the key greeting is given twice",
     0, nullptr, nullptr},
    {"strings_not_utf8", "e2e/media/texts.strings", "goodbye", "good\xff\xfe", "e2e/media/texts.strings: line 3: "
     "the text of farewell is not UTF-8", 0, nullptr, nullptr},
    {"spot_starts_beyond_its_end", "e2e/world/rig.unit", "falloff_end = 6 }",
     "falloff_end = 6 type = \"spot\" spot_start = 1 spot_end = 0.5 }",
     "e2e/world/rig.unit: light 0: spot_start is beyond spot_end", 0, nullptr, nullptr},
    {"package_lists_a_package", "boot.package", "main.lua\n", "main.lua\nboot.package\n",
     "the package boot lists boot.package: packages cannot list packages", 0, nullptr, nullptr},
};

// Gives names such as Cases/SourceMistake.IsRefusedByTheToolAndNamedByTheEngine/layer_renamed, one
// for each edit in the table.
INSTANTIATE_TEST_SUITE_P(Cases, SourceMistake, ::testing::ValuesIn(source_edits),
                         [](const ::testing::TestParamInfo<SourceEdit>& info) { return info.param.label; });

}  // namespace
}  // namespace torven
