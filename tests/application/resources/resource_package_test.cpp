// Packages in both content forms, on content written by tools/content: the
// boot fixture, batches, shared resources, duplicates, unloading while
// loading, variants, reload; and in bundle mode, patches.

#include <gtest/gtest.h>

#include <memory>

#include "application/resources/package_resource.h"
#include "content/content_fixture.h"
#include "content/resource_encoders.h"
#include "foundation/config/value_blob.h"
#include "resource_test_support.h"
#include "support/memory_environment.h"
#include "support/temp_directory.h"

namespace torven::test {
namespace {

using content::ContentMode;

// The recording type's name, used as the type word in projects and, through id(), as the type half
// of the manager lookups. What its callbacks did is read back from s.recorded.
const char* const recorded = RecordingType::name;

// Each test fills project, calls start() and then works on packages of the running system.
// GetParam() picks the content form for both the writer and the reader, so the two agree.
class PackageTest : public ::testing::TestWithParam<ContentMode> {
protected:
    // Writes the project and makes the resource system over it.
    ResourceSystem& start(const content::WriteOptions& options = {}) {
        std::string why;
        // A failed write is reported with its reason but does not end the test here: gtest's
        // ASSERT macros return without a value, which a function returning a reference cannot do.
        EXPECT_TRUE(content::write_project(project, folder.path(), GetParam(), options, &why)) << why;
        // Made after the write, so the system opens a folder that already holds the content.
        // Whatever a test adds to project after start() is not in it.
        system = std::make_unique<ResourceSystem>(folder.path(), GetParam());
        return *system;
    }
    bool bundle_mode() const { return GetParam() == ContentMode::bundle; }

    void add_recorded(const std::string& name, const std::string& text) { project.add(recorded, name, bytes(text)); }
    u32 count(const std::string& name) { return system->manager->reference_count(id(recorded), id(name)); }

    // Declared before system and so destroyed after it: the folder outlives the system that works
    // on its files.
    TempDirectory folder;
    content::ContentProject project;
    std::unique_ptr<ResourceSystem> system;
};

TEST_P(PackageTest, MountsTheBootPackageOfTheFixture) {
    project = content::boot_fixture_project();
    ResourceSystem& s = start();
    ASSERT_TRUE(folder.read_file("settings.ini").find("boot_package = \"boot\"") != std::string::npos);
    // The manager's tables grow on first use and keep their size: the second
    // mount must leave exactly what the first left.
    s.release(s.load_package("boot"));
    s.release(s.load_package("core/render"));
    const u32 baseline = s.manager->live_blocks();

    ResourcePackage* render = s.load_package("core/render");
    ResourcePackage* boot = s.load_package("boot");
    EXPECT_TRUE(boot->has_loaded());

    const std::vector<std::uint8_t> lua = content::encode_lua_resource(content::boot_fixture_script);
    EXPECT_EQ(s.raw("lua", "main"), std::string(lua.begin(), lua.end()));
    const ConfigView game = ValueBlob::root(s.manager->get(resource_type_id("config"), id("settings/game")));
    EXPECT_EQ(game.get("lives").to_int(), 3);
    EXPECT_STREQ(game.get("title").to_string(), "fixture");
    EXPECT_FLOAT_EQ(game.get("speeds").at(1).to_float(), 2.5f);
    // The length is given because the text holds a zero byte, where a plain literal would end: 13
    // bytes, the zero, then 11 more make 25.
    EXPECT_EQ(s.raw("data", "blob"), std::string("fixture bytes\0with a zero", 25));
    EXPECT_NE(s.manager->get(resource_type_id("render_config"), id("core/render")), nullptr);

    s.release(boot);
    s.release(render);
    EXPECT_EQ(s.manager->get(resource_type_id("lua"), id("main")), nullptr);
    // Mounting and releasing both packages a second time leaves no block behind. The order differs
    // from the first round, where each was released before the next was loaded.
    EXPECT_EQ(s.manager->live_blocks(), baseline);
}

// The loaded bytes are compared with the ones project still holds, the source the content was
// written from.
TEST_P(PackageTest, RawTypesReturnTheirExactBytes) {
    // The raw types of the registry that take any bytes, with sizes around the
    // 64 KiB segments (the checked ones refuse these bytes).
    const char* const raw_types[] = {"wav", "sound_environment", "spu_job", "data", "strings", "data"};
    // One size for each entry of raw_types. 65535 and 65536 end just short of a segment's end and
    // exactly on it, and 70001 runs into a second segment. "data" stands twice in the types, as
    // item3 with 65535 bytes and item5 with 70001.
    const u32 sizes[] = {1, 3, 4096, 65535, 65536, 70001};
    content::ProjectPackage package{"raw", {}};
    u32 k = 0;
    for (const char* type : raw_types) {
        std::string text(sizes[k % 6], '\0');
        // A pattern that differs from byte to byte and is shifted by k for each item, so bytes
        // that are moved or come from another item show up. For k = 2 and i = 40 the sum is 282,
        // stored as the byte 26.
        for (u32 i = 0; i < text.size(); ++i)
            text[i] = static_cast<char>(i * 7 + k);
        project.add(type, "item" + std::to_string(k), bytes(text));
        package.resources.push_back({type, "item" + std::to_string(k)});
        ++k;
    }
    project.packages.push_back(package);
    ResourceSystem& s = start();
    ResourcePackage* loaded = s.load_package("raw");
    // Counts from zero again, so that names and sizes pair up with the types as they did when
    // written.
    k = 0;
    for (const char* type : raw_types) {
        const std::string name = "item" + std::to_string(k);
        const ResourceManager::RawBlock block = s.manager->get_raw(resource_type_id(type), id(name));
        EXPECT_EQ(block.size, sizes[k % 6]) << type;
        EXPECT_EQ(block_bytes(block), std::string(project.find(type, name)->variants[0].data.begin(),
                                                  project.find(type, name)->variants[0].data.end()))
            << type;
        ++k;
    }
    s.release(loaded);
}

TEST_P(PackageTest, AResourceSharedByTwoPackagesIsCountedTwiceAndDestroyedOnce) {
    add_recorded("a", "a");
    add_recorded("b", "b");
    add_recorded("c", "c");
    project.packages.push_back({"first", {{recorded, "a"}, {recorded, "b"}}});
    project.packages.push_back({"second", {{recorded, "b"}, {recorded, "c"}}});
    ResourceSystem& s = start();

    ResourcePackage* first = s.load_package("first");
    ResourcePackage* second = s.load_package("second");
    // Four entries, three loads: the second package finds "b" in memory and only adds a reference.
    EXPECT_EQ(s.recorded.loads, 3);
    EXPECT_EQ(count("b"), 2u);

    s.release(first);
    // Only "a" goes, as nothing else refers to it. "b" drops from two references to one and must
    // stay readable.
    EXPECT_EQ(s.recorded.destroys, 1);
    EXPECT_EQ(count("b"), 1u);
    EXPECT_EQ(RecordingType::text(s.manager->get(id(recorded), id("b"))), "b");

    s.release(second);
    // "b" and "c" follow "a". A second destroy of the shared "b" would make this 4.
    EXPECT_EQ(s.recorded.destroys, 3);
    EXPECT_EQ(s.recorded.bring_outs, 3);
    EXPECT_EQ(count("b"), 0u);
}

TEST_P(PackageTest, BatchesComeInInTheOrderTheyWereMade) {
    for (const char* name : {"r1", "r2", "r3", "r4"})
        add_recorded(name, name);
    project.packages.push_back({"first", {{recorded, "r1"}, {recorded, "r2"}}});
    project.packages.push_back({"second", {{recorded, "r3"}, {recorded, "r4"}, {recorded, "r1"}}});
    ResourceSystem& s = start();

    // Opened and loaded in separate steps, so that both batches are queued before either is waited
    // for.
    ResourcePackage* first = s.open_package("first");
    ResourcePackage* second = s.open_package("second");
    first->load();
    second->load();
    const u32 ticket = second->part(0)->ticket();
    // Each load() makes one batch with one ticket, and tickets count up in the order of the calls.
    EXPECT_EQ(ticket, first->part(0)->ticket() + 1);
    second->flush();  // waits for the first batch too
    EXPECT_TRUE(s.manager->is_ticket_done(ticket));
    // "r1" stands here once though both packages list it: the second batch finds it loaded and
    // does not bring it in again.
    EXPECT_EQ(s.recorded.bring_in_order, (std::vector<std::string>{"r1", "r2", "r3", "r4"}));
    // Online runs for each entry of the package being flushed, in the package's order, and
    // includes "r1", which it did not load itself. Nothing of the first package is online yet,
    // because only second was flushed.
    EXPECT_EQ(s.recorded.online_order, (std::vector<std::string>{"r3", "r4", "r1"}));
    EXPECT_EQ(count("r1"), 2u);  // the second batch found it loaded
    // The first batch is already in, but its package has not been flushed itself; this finishes
    // its load before it is released.
    first->flush();
    s.release(second);
    s.release(first);
    // Five entries but four resources: "r1" is destroyed once, when its second reference goes.
    EXPECT_EQ(s.recorded.destroys, 4);
}

TEST_P(PackageTest, UnloadingWhileLoadingRunsNoOnlineAndReleasesEverything) {
    project.packages.push_back({"many", {}});
    // 200 resources of 3000 bytes give the loader thread work to be interrupted in. The checks
    // below don't depend on how far it got.
    for (int i = 0; i < 200; ++i) {
        add_recorded(std::string("m").append(std::to_string(i)), std::string(3000, static_cast<char>('a' + i % 26)));
        project.packages.back().resources.push_back({recorded, std::string("m").append(std::to_string(i))});
    }
    ResourceSystem& s = start();
    s.release(s.load_package("many"));  // the tables take their size
    // The loads of the complete first mount. The second mount may add any number up to the same
    // again, so later checks compare counters with each other and not with fixed numbers.
    const int first_loads = s.recorded.loads;
    const u32 baseline = s.manager->live_blocks();
    ResourcePackage* package = s.open_package("many");
    package->load();
    package->unload();
    EXPECT_EQ(s.recorded.onlines, first_loads);  // the first mount's only
    // Whatever the loader did produce was destroyed, whether or not the package ever saw it. loads
    // is read with load() because the loader thread writes it.
    EXPECT_EQ(s.recorded.destroys, s.recorded.loads.load());
    EXPECT_EQ(s.recorded.bring_outs, s.recorded.bring_ins);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(count(std::string("m").append(std::to_string(i))), 0u);
    // unload() has already given the resources back, so only the package object is left. It has to
    // go before the blocks are counted, or it would itself be counted as left over.
    default_allocator().delete_object(package);
    EXPECT_EQ(s.manager->live_blocks(), baseline);
}

TEST_P(PackageTest, AResourceNamedTwiceInOneBatchLoadsOnceAndCountsTwice) {
    add_recorded("d", "d");
    add_recorded("e", "e");
    project.packages.push_back({"twice", {{recorded, "d"}, {recorded, "d"}, {recorded, "e"}}});
    ResourceSystem& s = start();

    ResourcePackage* package = s.load_package("twice");
    // Three entries but two loads: the second "d" shares the first one's data.
    EXPECT_EQ(s.recorded.loads, 2);
    // Each mention holds its own reference, so the release has to give back both before "d" can
    // go.
    EXPECT_EQ(count("d"), 2u);
    EXPECT_EQ(RecordingType::text(s.manager->get(id(recorded), id("e"))), "e");
    s.release(package);
    EXPECT_EQ(s.recorded.destroys, 2);
    EXPECT_EQ(count("d"), 0u);

    // Unloaded while loading: whatever the loader took is released once.
    ResourcePackage* again = s.open_package("twice");
    again->load();
    again->unload();
    // How many loads the second round made depends on when unload() reached the loader, so
    // destroys are compared with loads and not with a number.
    EXPECT_EQ(s.recorded.destroys, s.recorded.loads.load());
    EXPECT_EQ(count("d"), 0u);
    default_allocator().delete_object(again);
}

// A finished package must answer from its own state. Polling there would take back requests of
// others as a side effect of a mere question.
TEST_P(PackageTest, HasLoadedOnAnOnlinePackageDoesNotPoll) {
    add_recorded("x", "x");
    add_recorded("y", "y");
    project.packages.push_back({"p", {{recorded, "x"}}});
    ResourceSystem& s = start();
    ResourcePackage* package = s.load_package("p");

    // (In bundle mode a load without a bundle fails, but still comes back.)
    s.manager->load(id(recorded), id("y"), nullptr, *s.manager);
    EXPECT_TRUE(package->has_loaded());
    // The request for "y" still counts as outstanding even if the loader is done with it, since
    // only the manager's taking it back ends it.
    EXPECT_EQ(s.loader->outstanding(), 1u);  // nothing was taken back
    // "y" was requested from the manager directly and belongs to no package, so the test takes it
    // back and unloads it by hand.
    s.manager->flush();
    s.manager->unload(id(recorded), id("y"), *s.manager);
    s.release(package);
}

// order lists property names, most preferred first; expected is the text of the variant of "v"
// which that order selects.
struct VariantCase {
    std::vector<const char*> order;
    const char* expected;
};

TEST_P(PackageTest, VariantsAreChosenByThePropertyPreferenceOrder) {
    // Properties A (bit 0) and B (bit 1); variants plain, {A}, {B}, {A, B}.
    project.properties = {content::content_id("A"), content::content_id("B")};
    // The number before each text is the mask of properties a variant needs: 3 is bits 0 and 1, so
    // "ab" needs both A and B.
    project.resources.push_back({recorded, "v", {{0, bytes("plain")}, {1, bytes("a")}, {2, bytes("b")}, {3, bytes("ab")}}});
    // Without a variant of mask 0 there is nothing to fall back on when A is not in the order.
    project.resources.push_back({recorded, "only_a", {{1, bytes("a")}}});
    project.packages.push_back({"variants", {{recorded, "v"}, {recorded, "only_a"}}});
    ResourceSystem& s = start();

    // With both properties in the order, "ab" wins whichever comes first. "C" is no property of
    // this content, so it matches no variant and leaves "plain".
    const VariantCase cases[] = {
        {{}, "plain"}, {{"A"}, "a"}, {{"B"}, "b"}, {{"A", "B"}, "ab"}, {{"B", "A"}, "ab"}, {{"C"}, "plain"},
    };
    for (const VariantCase& c : cases) {
        s.order.resize(0);
        for (const char* property : c.order)
            s.order.push_back(id(property));
        // Loose data is told of each new order through its database. In bundle mode there is no
        // database, and a bundle is given the order when it is opened.
        if (s.database)
            s.database->set_preference_order(s.order);
        ResourcePackage* package = s.load_package("variants");
        EXPECT_EQ(RecordingType::text(s.manager->get(id(recorded), id("v"))), c.expected) << c.order.size();
        // A variant that needs a property outside the order never loads: a
        // bundle then loads the resource from an empty stream, loose data
        // fails it.
        const bool has_a = std::find(c.order.begin(), c.order.end(), std::string("A")) != c.order.end();
        const bool from_bundle = s.database == nullptr;
        // For the order {"B"}, loose data has no "only_a" to give, while a bundle has one with
        // empty text. For {"A"} both forms have it with the text "a".
        EXPECT_EQ(s.manager->can_get(id(recorded), id("only_a")), has_a || from_bundle);
        if (from_bundle) {
            EXPECT_EQ(RecordingType::text(s.manager->get(id(recorded), id("only_a"))), has_a ? "a" : "")
                << c.order.size();
        }
        // The last reference to "v" goes here, so the next case loads it anew. Otherwise the next
        // mount would find this case's variant in memory.
        s.release(package);
    }
}

TEST_P(PackageTest, ReloadReadsLooseDataAgainAndKeepsTheCount) {
    add_recorded("r", "first");
    project.packages.push_back({"p", {{recorded, "r"}}});
    project.packages.push_back({"q", {{recorded, "r"}}});
    ResourceSystem& s = start();
    ResourcePackage* p = s.load_package("p");
    ResourcePackage* q = s.load_package("q");
    // Kept to tell a reloaded copy from the original: the old copy stays alive until its record is
    // released, so a new one cannot have its address.
    void* before = s.manager->get(id(recorded), id("r"));

    Array<ResourcePackage*> packages(default_allocator());
    packages.push_back(p);
    packages.push_back(q);
    Array<ReloadRecord> records(default_allocator());
    reload_resources_in_packages(packages, id(recorded), Id64(), records);
    if (bundle_mode()) {
        // Bundles are read once: nothing is reloaded, recorded or broken.
        EXPECT_EQ(s.manager->get(id(recorded), id("r")), before);
        EXPECT_EQ(s.recorded.loads, 1);
        EXPECT_TRUE(records.empty());
    } else {
        // Each package's part reloads its entry and records the copy it replaced.
        EXPECT_NE(s.manager->get(id(recorded), id("r")), nullptr);
        // One load for the first mount, then one for each of the two packages' parts.
        EXPECT_EQ(s.recorded.loads, 3);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].old_resource, before);
    }
    // The reload swaps the data under the references and leaves their number alone: one for p and
    // one for q.
    EXPECT_EQ(count("r"), 2u);
    // The replaced copies are kept until this call, so that whoever still points at them can move
    // over first.
    release_reloaded_resources(packages, records);
    // Every copy brought in is brought out before it is destroyed, the ones
    // a reload replaced too.
    EXPECT_EQ(s.recorded.bring_outs, s.recorded.destroys);
    s.release(q);
    s.release(p);
    // By now every copy is gone: three in loose mode, one in bundle mode.
    EXPECT_EQ(s.recorded.destroys, s.recorded.loads.load());
    EXPECT_EQ(s.recorded.bring_outs, s.recorded.bring_ins);
}

INSTANTIATE_TEST_SUITE_P(BothForms, PackageTest, ::testing::Values(ContentMode::loose, ContentMode::bundle),
                         [](const auto& info) { return info.param == ContentMode::loose ? "Loose" : "Bundle"; });

// Bundle mode only: patches.

class PatchTest : public ::testing::Test {
protected:
    // Writes one bundle of package "p": patch -1 writes the base, other values the patch of that
    // number. text becomes the content of "x", which tells the bundles apart.
    void write(const std::string& text, int patch) {
        content::ContentProject project;
        project.add(recorded, "x", bytes(text));
        project.add(recorded, "base_only", bytes("base_only"));
        project.packages.push_back({"p", {{recorded, "x"}}});
        // Only the base package lists "base_only", so a patched system must still find it in the
        // base.
        if (patch < 0)
            project.packages.back().resources.push_back({recorded, "base_only"});
        content::WriteOptions options;
        options.patch = patch;
        std::string why;
        ASSERT_TRUE(content::write_project(project, folder.path(), ContentMode::bundle, options, &why)) << why;
    }

    TempDirectory folder;
};

TEST_F(PatchTest, APatchOverridesItsBaseAndTheNewestPatchWins) {
    write("base", -1);
    write("patch 0", 0);
    write("patch 1", 1);
    write("patch 3", 3);  // behind a gap: never opened
    ResourceSystem s(folder.path(), ContentMode::bundle);
    ResourcePackage* package = s.load_package("p");
    // The base, patch 0 and patch 1. Patches are opened by counting up from 0 until one is
    // missing, so patch 3 is not reached.
    EXPECT_EQ(package->part_count(), 3u);
    EXPECT_EQ(RecordingType::text(s.manager->get(id(recorded), id("x"))), "patch 1");
    EXPECT_EQ(RecordingType::text(s.manager->get(id(recorded), id("base_only"))), "base_only");
    EXPECT_EQ(s.recorded.loads, 2);  // the older copies were skipped
    // Each of the three parts lists "x" and holds a reference, though only the copy of patch 1 was
    // loaded.
    EXPECT_EQ(s.manager->reference_count(id(recorded), id("x")), 3u);
    s.release(package);
    EXPECT_EQ(s.recorded.destroys, 2);
}

TEST_F(PatchTest, ABundleIsNamedByItsIdInLowerCaseHex) {
    content::BundleDesc desc;
    desc.resources.push_back({content::content_id(recorded), content::content_id("x"), {{0, bytes("hex")}}});
    std::vector<std::uint8_t> file;
    ASSERT_TRUE(content::write_bundle(desc, file, nullptr));
    // The name matches the id 171 opened below, which is ab in hex, written without leading zeros.
    folder.write_file("ab", std::string(file.begin(), file.end()));
    folder.write_file("ab.patch_1", std::string(file.begin(), file.end()));  // no patch 0: not opened

    ResourceSystem s(folder.path(), ContentMode::bundle);
    ResourcePackage* package = default_allocator().make_new<ResourcePackage>(default_allocator(), s.manager);
    EXPECT_TRUE(package->open_bundle(*s.bundle_files, Id64(171), s.order));
    EXPECT_EQ(package->part_count(), 1u);
    package->load();
    package->flush();
    EXPECT_EQ(RecordingType::text(s.manager->get(id(recorded), id("x"))), "hex");
    s.release(package);
}

// The project is empty, so no package resource named "missing" is in memory. The call returns null
// and leaves the package without parts.
TEST(LoosePackageTest, APackageResourceThatIsNotLoadedGivesNoPart) {
    TempDirectory folder;
    content::ContentProject project;
    ASSERT_TRUE(content::write_project(project, folder.path(), ContentMode::loose, {}, nullptr));
    ResourceSystem s(folder.path(), ContentMode::loose);
    ResourcePackage package(default_allocator(), s.manager);
    EXPECT_EQ(package.add_part_from_package_resource(id("missing")), nullptr);
    EXPECT_EQ(package.part_count(), 0u);
}

}  // namespace
}  // namespace torven::test
