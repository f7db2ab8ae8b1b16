// Source files the content tool refuses as it reads them, naming the file
// and the reason, where the engine would take them in and fail only later
// (or write a list of names it cannot read back); and the forms the tool
// writes for a particle effect's constants and billboard materials and for
// the list of names.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "content/content_ids.h"
#include "content/content_project.h"
#include "content/content_source.h"
#include "content/particles_writer.h"
#include "support/temp_directory.h"

namespace torven::test {
namespace {

using namespace torven::content;

struct SourceRefusal {
    const char* label;
    const char* file;
    std::string text;
    const char* refusal;  // how the reason begins
};

const SourceRefusal source_refusals[] = {
    {"name_with_a_line_break", "two\nlines.lua", "return 1",
     "two\\x0alines.lua: a file's name holds a control character"},
    // A script that does not compile: the engine would say so only when the
    // game loads it.
    {"lua_syntax_error", "door.lua", "function init()\nend\nlocal x =\n",
     "door.lua:4: unexpected symbol near '<eof>'"},
    {"lua_unclosed_function", "main.lua", "function update(dt)\n  if dt then\nend\n",
     "main.lua:4: 'end' expected (to close 'function' at line 1) near '<eof>'"},
    {"strings_key_given_twice", "texts.strings", "hello = \"Hi\"\nbye = \"Bye\"\nhello = \"Hello\"\n",
     "texts.strings: line 3: the key hello is given twice"},
    {"strings_not_utf8", "texts.strings", "hello = \"H\xe9llo\"\n",
     "texts.strings: line 1: the text of hello is not UTF-8"},
    {"strings_lone_surrogate", "texts.strings", "hello = \"\\ud800\"\n",
     "texts.strings: line 1: the text of hello is not UTF-8"},
    {"strings_key_not_utf8", "texts.strings", "h\xffllo = \"Hello\"\n", "texts.strings: line 1: the key h"},
    // An emitter whose rate is below 0 would emit nothing, without a word.
    {"particles_negative_emit_rate", "sparks.particles",
     "system a\n  capacity 4\nsystem b\n  capacity 4\n  simulate emit_by_rate -60 [0:1] a\n",
     "sparks.particles: line 5: argument 1 of emit_by_rate (the rate per second) must be a number >= 0, not -60"},
    // Settings text the tool cannot read whole, settings.ini included: what
    // is left open is named by the line it opens on.
    {"settings_ini_object_left_open", "settings.ini",
     "boot_package = \"boot\"\nwin32 = {\n  fullscreen = false\nnetwork = { loopback_only = true }\n",
     "settings.ini: line 2: the object of win32 opened here is never closed: the text ends inside it"},
    {"settings_ini_array_left_open", "settings.ini", "boot_package = \"boot\"\nsizes = [1 2\n3\n",
     "settings.ini: line 2: the array of sizes opened here is never closed: the text ends inside it"},
    {"settings_ini_string_left_open", "settings.ini", "win32 = { }\nboot_package = \"boot\nrender_config = 3\n",
     "settings.ini: line 2: the string of boot_package opened here is never closed: the text ends inside it"},
    {"settings_ini_int_out_of_range", "settings.ini", "win32 = {\n  renderer = { adapter_index = 3000000000 } }\n",
     "settings.ini: line 2: the integer 3000000000 does not fit in 32 bits"},
    {"settings_ini_utf16", "settings.ini", std::string("\xFF\xFE" "b\0o\0o\0t\0", 10),
     "settings.ini: line 1: the text is UTF-16; settings text is read as UTF-8 (save the file as UTF-8)"},
    {"unit_object_left_open", "crate.unit", "nodes = [ { name = \"root\" } ]\nmeshes = [ { name = \"body\"\n  box = [1 1 1]\n",
     "crate.unit: line 2: the object of meshes opened here is never closed: the text ends inside it"},
    {"level_number_beyond_floats", "first.level", "units = [ { unit = \"crate\" position = [0 0 1e39] } ]\n",
     "first.level: line 1: the number 1e39 is beyond the float range"},
    // The engine gives a body only to a dynamic actor: a kinematic one
    // without it would be static, left behind where its unit was made.
    {"actor_template_kinematic_without_dynamic", "global.physics_properties",
     "actor_templates = {\n  lift = { kinematic = true }\n}\n",
     "global.physics_properties: actor template lift: kinematic = true needs dynamic = true (a kinematic actor is "
     "a body the game moves); without it the actor is static and stays where it is made"},
    {"actor_template_kinematic_not_dynamic", "global.physics_properties",
     "actor_templates = {\n  lift = { dynamic = false kinematic = true }\n}\n",
     "global.physics_properties: actor template lift: kinematic = true needs dynamic = true"},
    // An odd-sized last chunk without its pad byte: the walk steps past the
    // end of the file and must stop there, not read on.
    {"wav_odd_chunk_ends_the_file", "beep.wav",
     std::string("RIFF\x25\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x22\x56\0\0\x44\xac\0\0\x02\0\x10\0"
                 "junk\x05\0\0\0abcde",
                 49),
     "beep.wav: no data chunk"},
};

class SourceRefusals : public ::testing::TestWithParam<SourceRefusal> {};

TEST_P(SourceRefusals, NameTheFileAndTheReason) {
    const SourceRefusal& row = GetParam();
    TempDirectory folder;
    folder.write_file(row.file, row.text);
    ContentProject project;
    std::string why;
    EXPECT_FALSE(read_source_folder(folder.path(), project, &why));
    EXPECT_EQ(why.rfind(row.refusal, 0), 0u) << why;
}

INSTANTIATE_TEST_SUITE_P(Rows, SourceRefusals, ::testing::ValuesIn(source_refusals),
                         [](const ::testing::TestParamInfo<SourceRefusal>& info) { return info.param.label; });

// Folders whose files cannot be examined or read. The walk refuses them by
// name instead of ending the tool or building an empty resource.
struct FolderRefusal {
    const char* label;
    void (*make)(const TempDirectory& folder);
    const char* refusal;  // how the reason begins
};

void link(const TempDirectory& folder, const char* target, const char* name) {
    std::error_code ignored;
    std::filesystem::create_symlink(target, folder / name, ignored);
}

const FolderRefusal folder_refusals[] = {
    {"link_to_itself",
     [](const TempDirectory& f) {
         std::filesystem::create_directories(f / "units");
         link(f, "loop.unit", "units/loop.unit");
     },
     "units/loop.unit: cannot be examined"},
    {"two_links_to_each_other",
     [](const TempDirectory& f) {
         link(f, "b.unit", "a.unit");
         link(f, "a.unit", "b.unit");
     },
     "a.unit: cannot be examined"},
    {"link_to_nothing", [](const TempDirectory& f) { link(f, "gone.lua", "main.lua"); },
     "main.lua: cannot be examined"},
    // The files below a linked folder would be left out, and a package
    // listing them blamed.
    {"link_to_a_folder",
     [](const TempDirectory& f) {
         std::filesystem::create_directories(f / "elsewhere");
         f.write_file("elsewhere/frame_counter.lua", "return 1");
         link(f, "elsewhere", "sample");
     },
     "sample: a link to a folder, which the tool does not follow"},
    // A file that opens but whose reading fails.
    {"file_whose_read_fails", [](const TempDirectory& f) { link(f, "/proc/self/mem", "memory.config"); },
     "memory.config: cannot be read"},
};

class FolderRefusals : public ::testing::TestWithParam<FolderRefusal> {};

TEST_P(FolderRefusals, NameTheEntry) {
    const FolderRefusal& row = GetParam();
    TempDirectory folder;
    folder.write_file("main.package", "");
    row.make(folder);
    ContentProject project;
    std::string why;
    EXPECT_FALSE(read_source_folder(folder.path(), project, &why));
    EXPECT_EQ(why.rfind(row.refusal, 0), 0u) << why;
}

INSTANTIATE_TEST_SUITE_P(Rows, FolderRefusals, ::testing::ValuesIn(folder_refusals),
                         [](const ::testing::TestParamInfo<FolderRefusal>& info) { return info.param.label; });

// What the tool says of the folder when it runs as a user who may not read
// some of it. Tests run as root, whom permissions do not stop: the walk runs
// in a child that becomes the user nobody first.
std::string refusal_as_another_user(const TempDirectory& folder) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        const uid_t nobody = 65534;
        if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0))
            ::_exit(2);
        ContentProject project;
        std::string why = "built";
        if (!read_source_folder(folder.path(), project, &why) && why.empty())
            why = "refused without a reason";
        const ssize_t written = ::write(pipe_ends[1], why.data(), why.size());
        ::_exit(written == static_cast<ssize_t>(why.size()) ? 0 : 3);
    }
    ::close(pipe_ends[1]);
    std::string said;
    char block[512];
    for (ssize_t got; (got = ::read(pipe_ends[0], block, sizeof block)) > 0;)
        said.append(block, static_cast<size_t>(got));
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return said;
}

TEST(ContentSource, RefusesWhatItMayNotReadByName) {
    TempDirectory folder;
    ::chmod(folder.path().c_str(), 0755);
    folder.write_file("main.package", "");
    folder.write_file("crate.unit", "actors = [ ]\n");
    ::chmod((folder / "crate.unit").c_str(), 0);
    EXPECT_EQ(refusal_as_another_user(folder), "crate.unit: cannot be read");

    ::chmod((folder / "crate.unit").c_str(), 0644);
    std::filesystem::create_directories(folder / "units/secret");
    folder.write_file("units/secret/box.unit", "actors = [ ]\n");
    ::chmod((folder / "units/secret").c_str(), 0);
    EXPECT_EQ(refusal_as_another_user(folder).rfind("cannot read the folder units/secret", 0), 0u)
        << refusal_as_another_user(folder);
    ::chmod((folder / "units/secret").c_str(), 0755);
}

// Sources the tool builds but says a line about: a key given twice keeps
// its later value, in every settings-text file the tool reads.
struct SourceNote {
    const char* label;
    const char* file;
    std::string text;
    std::vector<std::string> notes;
};

const SourceNote source_notes[] = {
    {"render_config_key_twice", "core/render.render_config",
     "render_settings = {\n  sun_shadows = true\n  sun_shadows = false\n}\n",
     {"core/render.render_config: line 3: the key render_settings.sun_shadows is given twice; the later value is "
      "kept"}},
    {"settings_ini_key_twice", "settings.ini", "boot_package = \"a\"\nboot_package = \"b\"\n",
     {"settings.ini: line 2: the key boot_package is given twice; the later value is kept"}},
    {"config_key_twice_in_two_objects", "game/data.config", "a = { x = 1 } b = { x = 2 }\n", {}},
    // A UTF-8 byte order mark, as some editors write one, is passed over;
    // a float too small for its 32 bits reads as the nearest one.
    {"unit_with_byte_order_mark", "crate.unit", "\xEF\xBB\xBF// a crate\nactors = [ ]\n", {}},
    {"level_with_byte_order_mark", "first.level", "\xEF\xBB\xBFunits = [ ]\n", {}},
    {"physics_properties_with_byte_order_mark", "global.physics_properties", "\xEF\xBB\xBFmaterials = { }\n", {}},
    {"settings_ini_with_byte_order_mark", "settings.ini", "\xEF\xBB\xBF" "boot_package = \"boot\"\n", {}},
    {"settings_ini_smallest_float", "settings.ini", "win32 = { renderer = { aspect_ratio = 1e-45 } }\n", {}},
    {"level_smallest_float", "first.level", "units = [ { unit = \"crate\" position = [0 0 1e-45] } ]\n", {}},
    // Channels are not cleared at spawn: one the simulate or visualise
    // program reads and the spawn program never writes starts a particle
    // with a dead one's value.
    {"particle_age_never_written_at_spawn", "fx/fountain.particles",
     "system drops\n  capacity 8\n  channel position vector\n  channel age float\n  channel lifetime float\n"
     "  channel tint float\n  spawn random_float lifetime 1 2\n  spawn zero position 16\n"
     "  simulate age_and_kill age lifetime\n  billboard\n    element position float3 0 pos\n"
     "    element color 4 0 colour\n    visualise copy_vector position pos\n"
     "    visualise colour age lifetime [0:1] [0:255/255/255] colour yes tint\n",
     {"fx/fountain.particles: system drops: its simulate or visualise program reads age, tint, which its spawn "
      "program never writes: a new particle starts with the value a dead one left (write it at spawn, as spawn "
      "zero <channel> 4 does)"}},
    {"particle_channels_written_by_copy_and_frame", "fx/frames.particles",
     "system s\n  capacity 4\n  channel a vector\n  channel b vector\n  channel c vector\n"
     "  spawn random_frame a b 0,0,1 0,0,1\n  spawn copy a c 16\n  simulate integrate c b\n"
     "  simulate follow_local_space a none none\n",
     {}},
};

class SourceNotes : public ::testing::TestWithParam<SourceNote> {};

TEST_P(SourceNotes, NameWhatIsBuiltOtherwiseThanWritten) {
    const SourceNote& row = GetParam();
    TempDirectory folder;
    std::filesystem::create_directories(std::filesystem::path(folder / row.file).parent_path());
    folder.write_file(row.file, row.text);
    ContentProject project;
    std::string why;
    EXPECT_TRUE(read_source_folder(folder.path(), project, &why)) << why;
    EXPECT_EQ(project.notes, row.notes);
}

INSTANTIATE_TEST_SUITE_P(Rows, SourceNotes, ::testing::ValuesIn(source_notes),
                         [](const ::testing::TestParamInfo<SourceNote>& info) { return info.param.label; });

TEST(ContentSource, TakesTextsOfEveryScriptInUtf8) {
    TempDirectory folder;
    folder.write_file("texts.strings", "hello = \"H\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x99\x82\" bye = \"\\u00e9\"\n");
    ContentProject project;
    std::string why;
    EXPECT_TRUE(read_source_folder(folder.path(), project, &why)) << why;
}

TEST(ContentProject, SaysThatPackagesCannotListPackages) {
    TempDirectory folder;
    ContentProject project;
    project.add("lua", "main", {1});
    project.packages.push_back({"boot", {{"lua", "main"}, {"package", "other"}}});
    project.packages.push_back({"other", {{"lua", "main"}}});
    std::string why;
    EXPECT_FALSE(write_project(project, folder.path(), ContentMode::loose, {}, &why));
    EXPECT_EQ(why, "the package boot lists other.package: packages cannot list packages");
}

std::vector<std::uint8_t> particles(const std::string& text) {
    std::vector<std::uint8_t> out;
    std::string why;
    EXPECT_TRUE(write_particles_source(text, out, &why)) << why;
    return out;
}

// A constant is a number as written; a whole number is still the word
// itself (a float's bits, a packed colour), as effects wrote it before.
TEST(ParticlesWriter, ConstantsTakeNumbersAsWritten) {
    const std::string head =
        "system s\n  capacity 4\n  channel position vector\n  billboard\n"
        "    element position float3 0 pos\n    element texcoord float2 0 size\n    element color 4 0 tint\n";
    EXPECT_EQ(particles(head + "    visualise constant 0.4 size\n    visualise constant_component 0.06 size 1\n"),
              particles(head + "    visualise constant 1053609165 size\n"
                               "    visualise constant_component 1031127695 size 1\n"));
    EXPECT_EQ(particles(head + "    visualise constant -2.5e0 size\n"),
              particles(head + "    visualise constant 0xC0200000 size\n"));
    EXPECT_NE(particles(head + "    visualise constant 1.0 size\n"),
              particles(head + "    visualise constant 1 size\n"));
    std::vector<std::uint8_t> out;
    std::string why;
    EXPECT_FALSE(write_particles_source(head + "    visualise constant nan size\n", out, &why));
    EXPECT_EQ(why, "line 8: argument 1 of constant must be a number or a whole number from 0 to 0xFFFFFFFF");
}

// A billboard names its material by name or by key: the name is written as
// its key, and the tool learns which billboards name one.
TEST(ParticlesWriter, BillboardsNameTheirMaterialByNameOrKey) {
    const std::string text = "system s\n  billboard material=glow\n  billboard sort\n  billboard material=7\n";
    EXPECT_EQ(particles(text), particles("system s\n  billboard material=" + std::to_string(content_id32("glow")) +
                                         "\n  billboard sort\n  billboard material=7\n"));
    std::vector<std::uint8_t> out;
    std::vector<ParticleMaterialUse> uses;
    std::string why;
    ASSERT_TRUE(write_particles_source(text, out, &why, &uses)) << why;
    ASSERT_EQ(uses.size(), 2u);
    EXPECT_EQ(uses[0].line, 2u);
    EXPECT_EQ(uses[0].system, "s");
    EXPECT_EQ(uses[0].billboard, 0u);
    EXPECT_EQ(uses[0].name, "glow");
    EXPECT_EQ(uses[0].key, content_id32("glow"));
    EXPECT_EQ(uses[1].billboard, 2u);
    EXPECT_EQ(uses[1].name, "");
    EXPECT_EQ(uses[1].key, 7u);
}

// The names the engine's messages and tostring show: a unit's actors and
// the templates and materials they name, a material's texture channels and
// textures, a state machine's states and animations, an environment's
// material resource and a billboard's material.
TEST(ContentSource, ListsTheNamesInsideResourcesThatMessagesShow) {
    TempDirectory folder;
    folder.write_file("crate.unit",
                      "actors = [ { name = \"lid\" template = \"hinged\"\n"
                      "             shapes = [ { box = [1 1 1] material = \"oak\" template = \"solid\" } ] } ]\n");
    folder.write_file("crate.material", "stone = { shader = \"mesh\" textures = { diffuse_map = \"grain\" } }\n");
    folder.write_file("walker.state_machine",
                      "layers = [ { states = [ { name = \"walk\" animations = [\"anim/walk\"] } ] } ]\n");
    folder.write_file("sky.shading_environment", "materials = \"sky_looks\"\n");
    folder.write_file("spark.particles", "system s\n  billboard material=glow\n");
    ContentProject project;
    std::string why;
    ASSERT_TRUE(read_source_folder(folder.path(), project, &why)) << why;
    TempDirectory out;
    ASSERT_TRUE(write_project(project, out.path(), ContentMode::loose, {}, &why)) << why;
    const std::string names = out.read_file(resource_names_file);
    for (const char* name : {"lid", "hinged", "oak", "solid", "diffuse_map", "grain", "walk", "anim/walk",
                             "sky_looks", "glow"})
        EXPECT_NE(names.find(std::string("\nname ") + name + "\n"), std::string::npos) << name << "\n" << names;
}

}  // namespace
}  // namespace torven::test
