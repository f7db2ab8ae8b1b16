// vantor_content: builds a game's content for `vantor` from a source folder,
// or writes the small test fixture. Run with --help for the usage.

#include <cstdio>
#include <cstring>
#include <string>

#include "content/content_fixture.h"
#include "content/content_references.h"
#include "content/content_source.h"
#include "content/engine_source_encoders.h"
#include "foundation/memory/memory.h"

namespace {

using namespace torven::content;

// Goes to stdout when asked for and to stderr after a usage error. The option loop in main has to
// be kept in step with it.
const char usage[] =
    "Usage:\n"
    "  vantor_content build <source folder> <output folder> [options]\n"
    "  vantor_content fixture <output folder> [--mode loose|bundle]\n"
    "  vantor_content --help\n"
    "\n"
    "build writes the content of a source folder in the form vantor reads:\n"
    "  --mode loose     (default) settings.ini, exploded_database.db and its data\n"
    "                   files: run vantor with -data-dir <output folder>\n"
    "  --mode bundle    settings.ini and one bundle per package, named by the\n"
    "                   package id in lower-case hex: run vantor with\n"
    "                   -bundle-dir <output folder>\n"
    "  --patch N        (bundle mode) write the bundles as patch N\n"
    "                   (<hex>.patch_N), which override the bundles' resources\n"
    "  --raw-segments   store bundle segments uncompressed\n"
    "Either form also gets resource_names.txt, the names of the resources and\n"
    "packages built (kept from an earlier build in the folder), which vantor\n"
    "reads to name what it refuses.\n"
    "\n"
    "The source folder: settings.ini at its top is copied as the settings file.\n"
    "Every other file is one resource named by its path without the extension,\n"
    "its type being the extension; <name>@<p>+<q>.<type> is the variant of that\n"
    "resource for the properties p and q. Files by type:\n"
    "  <name>.package        one resource per line as <name>.<type>, in load\n"
    "                        order; '#' starts a comment\n"
    "  <name>.config, <name>.render_config\n"
    "                        settings text (key = value, {objects}, [arrays]),\n"
    "                        written as a value blob\n"
    "  <name>.strings        settings text of key = \"text\" entries, each key\n"
    "                        once, in UTF-8\n"
    "  <name>.lua            Lua source text\n"
    "  <name>.wav            a RIFF WAVE file (PCM or float) or an Ogg Vorbis\n"
    "                        stream, written as a \"wav\" block; a stream must\n"
    "                        decode whole through the engine's decoder\n"
    "  <name>.sound_environment\n"
    "                        settings text of I3DL2 reverb values by name\n"
    "  <name>.network_game_config\n"
    "                        settings text of rpcs and object_types (see\n"
    "                        network_game_config_writer.h)\n"
    "  <name>.texture        a DDS file, which must pass the engine's DDS\n"
    "                        reader, or settings text of a small image\n"
    "  any other type        the file's bytes as they are\n"
    "A reference that would dangle when the game runs is refused: a level's\n"
    "unit or material resource that is not in the folder, a mesh's material\n"
    "that its material resource lacks, a material's shader that no shader\n"
    "library has, a skinned mesh whose material's shader has no skinned\n"
    "variant, a shader library group's library that is not in the folder, a\n"
    "material's texture, a state machine's animation or a shading\n"
    "environment's material resource that is not in the folder, an actor's\n"
    "template or a shape's material or template that no physics properties\n"
    "have, a particle billboard's material that the effect's material\n"
    "resource lacks, a render configuration's shader library group or\n"
    "default shading environment that is not in the folder (not checked for\n"
    "--patch, whose base is elsewhere).\n"
    "The folder dlc at the top holds downloadable-content descriptions, no\n"
    "resources: <16 hex digits>.dlc, settings text of the texts name and\n"
    "package, each written as dlc/<16 hex digits> in the output folder.\n"
    "\n"
    "fixture writes the minimal boot content (packages \"boot\" and \"core/render\")\n"
    "that tests start vantor on.\n";

// Returns 2 so that main can pass it on as the exit code, distinct from the 1 of a failed build.
// main calls it only before memory_init, so there is nothing to shut down.
int fail_usage(const char* why) {
    std::fprintf(stderr, "vantor_content: %s\n\n%s", why, usage);
    return 2;
}

// The match is exact and case-sensitive; on any other text mode keeps its value and the caller
// reports the error.
bool read_mode(const char* text, ContentMode& mode) {
    if (std::strcmp(text, "loose") == 0)
        mode = ContentMode::loose;
    else if (std::strcmp(text, "bundle") == 0)
        mode = ContentMode::bundle;
    else
        return false;
    return true;
}

}  // namespace

// Arguments are checked completely before any folder is read or written. Exit codes are 0 for
// success or help, 1 for a failed build or fixture, and 2 for wrong usage.
int main(int argc, char** argv) {
    if (argc < 2)
        return fail_usage("a command is missing");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(usage, stdout);
        return 0;
    }
    // The number of folders the command takes, with -1 marking an unknown command. It also places
    // the options: build needs argc of at least 4 and its options start at argv[4], those of
    // fixture at argv[3].
    const int folders = command == "build" ? 2 : command == "fixture" ? 1 : -1;
    if (folders < 0)
        return fail_usage("unknown command");
    if (argc < 2 + folders)
        return fail_usage("a folder is missing");

    ContentMode mode = ContentMode::loose;
    WriteOptions options;
    // A repeated option overrides the earlier one. Options that take a value consume it by
    // advancing i, and the i + 1 < argc tests keep that inside argv.
    for (int i = 2 + folders; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--mode" && i + 1 < argc) {
            if (!read_mode(argv[++i], mode))
                return fail_usage("--mode takes loose or bundle");
        } else if (option == "--patch" && i + 1 < argc && command == "build") {
            char* end = nullptr;
            const long patch = std::strtol(argv[++i], &end, 10);
            // Trailing characters are refused: for 12x, end stops at the x. A number too large for
            // long is clamped by strtol to its limit and so fails the upper bound, which also
            // keeps the cast to int exact.
            if (*end != 0 || patch < 0 || patch > 99999999)
                return fail_usage("--patch takes a number from 0 to 99999999");
            options.patch = static_cast<int>(patch);
        } else if (option == "--raw-segments" && command == "build") {
            options.segments = SegmentMode::raw;
        } else {
            // The temporary string lives until the call returns, so the pointer passed stays
            // valid.
            return fail_usage(("unknown option " + option).c_str());
        }
    }

    // The engine's sound decoder checks Ogg streams on its own allocators.
    torven::memory_init();
    // Shared by the steps below: whichever fails leaves its reason here, to be printed at the end.
    std::string error;
    bool written = false;
    if (command == "fixture") {
        written = write_boot_fixture(argv[2], mode, &error);
    } else {
        // A patch refers to its base, which is not in its folder.
        ContentProject project;
        // Filled while the folder is read and then used by check_source_references, so the read
        // has to come first.
        SourceIndex sources;
        const bool read = read_source_folder(argv[2], project, &error, engine_source_encoders(), &sources);
        // Notes are printed even if the read failed, ahead of the error itself.
        for (const std::string& note : project.notes)
            std::fprintf(stderr, "vantor_content: %s\n", note.c_str());
        // The && chain stops at the first failure, so write_project runs only after a good read
        // and, unless this is a patch, after the references hold. Patch 0 counts as a patch here
        // and skips the check too.
        written = read && (options.patch >= 0 || check_source_references(sources, &error)) &&
                  write_project(project, argv[3], mode, options, &error);
    }
    // Reached on success and failure alike, since nothing returns after memory_init. project and
    // sources have already been destroyed with their block, before the allocators go down.
    torven::memory_shutdown();
    if (!written) {
        std::fprintf(stderr, "vantor_content: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
