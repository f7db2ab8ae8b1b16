// A package a script opens by name, as a DLC description names it, loaded and
// flushed: it reports loaded only when it loaded whole. A package whose
// bundle, one of its patches or (loose data) its "package" resource cannot
// be read loads nothing, says so in one line naming it by the name the
// script gave, and reports not loaded however often the script tries again.
// One a resource of which cannot be read (its record cut short, its loose
// file gone) loads the rest and reports not loaded. Unloaded, a package
// loads again.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "application/resources/register_resource_types.h"
#include "application/resources/resource_manager.h"
#include "application/resources/resource_package.h"
#include "content/bundle_writer.h"
#include "content/content_fixture.h"
#include "content/content_ids.h"
#include "content/loose_data_writer.h"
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
    record_cut,     // it also lists "extra/more", whose record its bundle cuts short
    file_missing,   // it also lists "extra/more", whose loose data file is gone
    too_many,       // it lists one resource more than a package may hold
};

// The resources of a package of Extra::too_many: "extra/blob" and then
// ResourcePackage::max_resources data resources "extra/<i>".
std::vector<content::ResourceId> too_many_resources() {
    std::vector<content::ResourceId> list = {{content::content_id("data"), content::content_id("extra/blob")}};
    for (u32 i = 0; i < ResourcePackage::max_resources; ++i)
        list.push_back({content::content_id("data"), content::content_id("extra/" + std::to_string(i))});
    return list;
}

content::ContentProject game_content(Extra extra) {
    content::ContentProject project = content::boot_fixture_project();
    for (content::ProjectResource& resource : project.resources)
        if (resource.type == "lua" && resource.name == "main")
            resource.variants[0].data = content::encode_lua_resource(boot_script);
    if (extra == Extra::record_cut || extra == Extra::file_missing) {
        project.add("data", "extra/blob", {'o', 'l', 'd'});
        // Last, so that its loose file is the last resource's.
        project.add("data", "extra/more", {'m', 'o', 'r', 'e'});
        project.packages.push_back({"dlc/extra", {{"data", "extra/blob"}, {"data", "extra/more"}}});
    } else if (extra == Extra::too_many) {
        // Its list alone (loose data); its bundle is written beside.
        project.add("package", "dlc/extra", content::encode_package_resource(too_many_resources()));
    } else if (extra != Extra::not_built) {
        project.add("data", "extra/blob", {'o', 'l', 'd'});
        project.packages.push_back({"dlc/extra", {{"data", "extra/blob"}}});
    }
    return project;
}

// The loose data file of the project's last resource (files are numbered
// from 1 in the order the resources' variants are written).
std::string last_resource_file(const content::ContentProject& project) {
    std::uint32_t variants = 0;
    for (const content::ProjectResource& resource : project.resources)
        variants += static_cast<std::uint32_t>(resource.variants.size());
    return content::LooseDataWriter::data_file_path(variants);
}

// The bundle of "dlc/extra" with its last byte gone: the second record's
// data runs past the end.
std::vector<std::uint8_t> cut_bundle() {
    content::BundleDesc desc;
    desc.mode = content::SegmentMode::raw;
    desc.resources.push_back({content::content_id("data"), content::content_id("extra/blob"), {{0, {'o', 'l', 'd'}}}});
    desc.resources.push_back(
        {content::content_id("data"), content::content_id("extra/more"), {{0, {'m', 'o', 'r', 'e'}}}});
    std::vector<std::uint8_t> stream, file;
    std::string why;
    EXPECT_TRUE(content::write_bundle_stream(desc, stream, &why)) << why;
    stream.pop_back();
    file = {0, 0, 0, 0};
    const std::vector<std::uint8_t> segments = content::write_segment_stream(stream, content::SegmentMode::raw);
    file.insert(file.end(), segments.begin(), segments.end());
    return file;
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
        if (extra == Extra::record_cut && mode == ContentMode::bundle) {
            ASSERT_TRUE(content::write_file(bundle, cut_bundle(), &why)) << why;
        }
        if (extra == Extra::too_many && mode == ContentMode::bundle) {
            content::BundleDesc desc;
            desc.mode = content::SegmentMode::raw;
            for (const content::ResourceId& resource : too_many_resources())
                desc.resources.push_back({resource.type, resource.name, {{0, {'x'}}}});
            std::vector<std::uint8_t> file;
            ASSERT_TRUE(content::write_bundle(desc, file, &why)) << why;
            ASSERT_TRUE(content::write_file(bundle, file, &why)) << why;
        }
        if (extra == Extra::file_missing && mode == ContentMode::loose) {
            ASSERT_TRUE(std::filesystem::remove(data / last_resource_file(game_content(extra))));
        }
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
                                  "bundle \"dlc/extra.patch_0\" refused: its header is truncated or corrupt", ""},
                      // Of what it lists, the first resource loads and the second does not.
                      PackageCase{"BundleRecordCut", bundle, Extra::record_cut, false,
                                  "data \"extra/more\" refused: bundle \"dlc/extra\": ", "old"},
                      PackageCase{"LooseFileMissing", loose, Extra::file_missing, false,
                                  "data \"extra/more\" refused: the loose data has no file of it that fits", "old"},
                      // More than a package may hold: refused when it is opened, it loads nothing.
                      PackageCase{"LooseTooMany", loose, Extra::too_many, false,
                                  "package \"dlc/extra\" refused: it lists 65537 resources, more than the 65536 a "
                                  "package may hold",
                                  ""},
                      PackageCase{"BundleTooMany", bundle, Extra::too_many, false,
                                  "package \"dlc/extra\" refused: it lists 65537 resources, more than the 65536 a "
                                  "package may hold",
                                  ""}),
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

// Loaded, unloaded and loaded again, in either form: it loads again, its
// bundles (and their patches) read anew.
class PackageReloadTest : public PackageLoadingTest {};

TEST_P(PackageReloadTest, LoadsAgainAfterAnUnload) {
    const PackageCase& c = GetParam();
    write(c.extra, c.mode);
    start_in(c.mode);
    ASSERT_EQ(run(R"(
extra = Application.resource_package('dlc/extra')
extra:load() extra:flush()
local first = extra:has_loaded()
extra:unload()
local unloaded = extra:has_loaded()
extra:load() extra:flush()
result = table.concat({tostring(first), tostring(unloaded), tostring(extra:has_loaded())}, ' ')
)"),
              "");
    EXPECT_EQ(eval("result"), "true false true");
    EXPECT_EQ(blob(), c.blob);
    EXPECT_FALSE(logged("refused")) << "nothing was refused";
    ASSERT_EQ(run("extra:unload() extra:load() extra:flush() result = tostring(extra:has_loaded())"), "");
    EXPECT_EQ(eval("result"), "true");
    ASSERT_EQ(run("extra:unload() Application.release_resource_package(extra)"), "");
    EXPECT_EQ(blob(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, PackageReloadTest,
                         ::testing::Values(PackageCase{"Loose", loose, Extra::built, true, nullptr, "old"},
                                           PackageCase{"Bundle", bundle, Extra::built, true, nullptr, "old"},
                                           PackageCase{"BundleAndPatch", bundle, Extra::patched, true, nullptr, "new"}),
                         [](const ::testing::TestParamInfo<PackageCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torven
