// A package a script opens by name, as a DLC description names it, loaded and
// flushed: it reports loaded only when it loaded whole. A package whose
// bundle, one of its patches or (loose data) its "package" resource cannot
// be read loads nothing, says so in one line naming it by the name the
// script gave, and reports not loaded however often the script tries again.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "application/resources/register_resource_types.h"
#include "application/resources/resource_manager.h"
#include "content/bundle_writer.h"
#include "content/content_fixture.h"
#include "content/content_ids.h"
#include "content/resource_encoders.h"
#include "game_fixture.h"

namespace torven {
namespace {

using content::ContentMode;

// The game's boot script: loads nothing by itself.
constexpr const char* boot_script =
    "function init() end\n"
    "function update(dt) end\n"
    "function render() end\n"
    "function shutdown() end\n";

// What the package "dlc/extra" is made of, or what became of its files.
enum class Extra {
    built,          // built with the rest
    patched,        // built, with a patch that replaces its blob
    not_built,      // no bundle or "package" resource of it
    garbage,        // its bundle is noise
    garbage_patch,  // built, with a patch of noise beside its bundle
};

content::ContentProject game_content(Extra extra) {
    content::ContentProject project = content::boot_fixture_project();
    for (content::ProjectResource& resource : project.resources)
        if (resource.type == "lua" && resource.name == "main")
            resource.variants[0].data = content::encode_lua_resource(boot_script);
    if (extra != Extra::not_built) {
        project.add("data", "extra/blob", {'o', 'l', 'd'});
        project.packages.push_back({"dlc/extra", {{"data", "extra/blob"}}});
    }
    return project;
}

void write_noise(const std::string& path) {
    std::vector<char> noise(600);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>(0xA5 ^ (i * 37));
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(noise.data(), static_cast<std::streamsize>(noise.size()));
}

struct PackageCase {
    const char* name;
    ContentMode mode;
    Extra extra;
    bool loaded;      // what has_loaded reports, on the first try and the next
    const char* log;  // a line that must have been written (null: none refused)
    const char* blob;  // the blob's bytes once loaded (empty: not loaded)
};

class PackageLoadingTest : public test::GameFixture, public ::testing::WithParamInterface<PackageCase> {
protected:
    PackageLoadingTest() { factory = &make_my_game; }

    void write(Extra extra, ContentMode mode) {
        std::string why;
        ASSERT_TRUE(content::write_project(game_content(extra), data.path(), mode, {}, &why)) << why;
        const std::string bundle = data / content::bundle_file_name(content::content_id("dlc/extra"));
        if (extra == Extra::patched) {
            content::ContentProject patch;
            patch.add("data", "extra/blob", {'n', 'e', 'w'});
            patch.packages.push_back({"dlc/extra", {{"data", "extra/blob"}}});
            content::WriteOptions options;
            options.patch = 0;
            ASSERT_TRUE(content::write_project(patch, data.path(), mode, options, &why)) << why;
        }
        if (extra == Extra::garbage)
            write_noise(bundle);
        if (extra == Extra::garbage_patch)
            write_noise(bundle + ".patch_0");
    }
    void start_in(ContentMode mode) {
        if (mode == ContentMode::bundle)
            start({"-bundle-dir", data.path()});
        else
            start();
    }
    std::string run(const std::string& code) { return test::run_lua(game().environment(), code); }
    std::string eval(const std::string& expression) { return test::eval_lua(game().environment(), expression); }
    bool logged(const std::string& text) const { return test::LogRecorder::holds(text); }
    std::string blob() {
        const ResourceManager::RawBlock block =
            app->resource_manager()->get_raw(resource_type_id("data"), Id64(String("extra/blob")));
        return block.data ? std::string(static_cast<const char*>(block.data), block.size) : "";
    }
};

// Opened, loaded and flushed twice over, as a script retries.
constexpr const char* load_extra = R"(
extra = Application.resource_package('dlc/extra')
ResourcePackage.load(extra)
ResourcePackage.flush(extra)
first = ResourcePackage.has_loaded(extra)
ResourcePackage.load(extra)
ResourcePackage.flush(extra)
result = tostring(first) .. ' ' .. tostring(ResourcePackage.has_loaded(extra))
)";

TEST_P(PackageLoadingTest, ReportsLoadedOnlyWhenItLoadedWhole) {
    const PackageCase& c = GetParam();
    write(c.extra, c.mode);
    start_in(c.mode);
    ASSERT_EQ(run(load_extra), "");
    const std::string loaded = c.loaded ? "true" : "false";
    EXPECT_EQ(eval("result"), loaded + " " + loaded);
    if (c.log)
        EXPECT_TRUE(logged(c.log)) << c.log;
    else
        EXPECT_FALSE(logged("refused")) << "nothing was refused";
    EXPECT_EQ(blob(), c.blob);
    // Unloading and releasing it leaves nothing loaded, whatever loaded.
    ASSERT_EQ(run("ResourcePackage.unload(extra) Application.release_resource_package(extra)"), "");
    EXPECT_EQ(blob(), "");
}

constexpr ContentMode loose = ContentMode::loose;
constexpr ContentMode bundle = ContentMode::bundle;

INSTANTIATE_TEST_SUITE_P(
    Cases, PackageLoadingTest,
    ::testing::Values(PackageCase{"Loose", loose, Extra::built, true, nullptr, "old"},
                      PackageCase{"Bundle", bundle, Extra::built, true, nullptr, "old"},
                      PackageCase{"BundleAndPatch", bundle, Extra::patched, true, nullptr, "new"},
                      PackageCase{"LooseListMissing", loose, Extra::not_built, false,
                                  "package \"dlc/extra\" refused: the loose data has no file of it that fits", ""},
                      PackageCase{"BundleMissing", bundle, Extra::not_built, false,
                                  "bundle \"dlc/extra\" refused: ", ""},
                      PackageCase{"BundleGarbage", bundle, Extra::garbage, false,
                                  "bundle \"dlc/extra\" refused: its header is truncated or corrupt", ""},
                      PackageCase{"PatchGarbage", bundle, Extra::garbage_patch, false,
                                  "bundle \"dlc/extra.patch_0\" refused: its header is truncated or corrupt", ""}),
    [](const ::testing::TestParamInfo<PackageCase>& info) { return std::string(info.param.name); });

// The bundle of a DLC that was not there arrives: the package opened anew
// reads it.
TEST_F(PackageLoadingTest, OpenedAgainItReadsTheBundleThatArrived) {
    write(Extra::not_built, bundle);
    start_in(bundle);
    ASSERT_EQ(run(load_extra), "");
    EXPECT_EQ(eval("result"), "false false");
    write(Extra::built, bundle);
    ASSERT_EQ(run("Application.release_resource_package(extra)"), "");
    ASSERT_EQ(run(load_extra), "");
    EXPECT_EQ(eval("result"), "true true");
    EXPECT_EQ(blob(), "old");
}

}  // namespace
}  // namespace torven
