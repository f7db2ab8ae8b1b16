// The checked-in seeds of the resource fuzz targets are well-formed inputs:
// every bundle seed opens, has properties where it says so and serves each
// of its resources; every loose-data index seed reads whole.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "application/resources/bundle.h"
#include "application/resources/exploded_database.h"
#include "application/resources/resource_package_part.h"
#include "foundation/io/disk_file_system.h"
#include "foundation/io/stream_reader.h"
#include "foundation/memory/memory.h"
#include "support/memory_environment.h"
#include "support/temp_directory.h"

namespace torven::test {
namespace {

namespace fs = std::filesystem;

// The seed's bytes without the mode byte the targets take last.
std::string seed_without_mode(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    // For an empty file this inserts nothing and sets the stream's fail bit; str() still returns
    // an empty string.
    bytes << in.rdbuf();
    std::string text = bytes.str();
    // pop_back on an empty string is undefined, so an empty seed stays empty.
    if (!text.empty())
        text.pop_back();
    return text;
}

const fs::path seeds = fs::path(VANTOR_TEST_SOURCE_DIR);

TEST(FuzzSeeds, BundleSeedsOpenAndServeEveryResource) {
    u32 seen = 0;
    u32 with_properties = 0;
    for (const auto& entry : fs::directory_iterator(seeds / "bundle_seeds")) {
        const std::string name = entry.path().filename().string();
        // A new folder for each seed, so no file of an earlier seed can be opened in its place.
        TempDirectory folder;
        folder.write_file("b", seed_without_mode(entry.path()));
        DiskFileSystem files(folder.path().c_str(), default_allocator());
        Bundle bundle(files, "b");
        ResourcePackagePart part(default_allocator(), nullptr);
        // An assertion and not an expectation: the loop below relies on the entries that open puts
        // into part.
        ASSERT_TRUE(bundle.open(part)) << name;
        ASSERT_GT(part.entries().size(), 0u) << name;
        with_properties += bundle.preferences().properties().size() > 0 ? 1 : 0;
        for (const ResourcePackagePart::Entry& resource : part.entries()) {
            // Resources are asked for in the order of the part's entries. The reader belongs to
            // the caller, who deletes it through the allocator passed here.
            StreamReader* reader = bundle.next(resource.type, resource.name, default_allocator());
            ASSERT_NE(reader, nullptr) << name;
            default_allocator().delete_object(reader);
        }
        // Asked after the last resource, so a fault met anywhere along the way counts.
        EXPECT_FALSE(bundle.failed()) << name;
        ++seen;
    }
    // An empty seed folder would run the loop zero times and pass, so a minimum is required.
    EXPECT_GE(seen, 2u);
    EXPECT_GE(with_properties, 2u);
}

TEST(FuzzSeeds, DatabaseSeedsReadWhole) {
    u32 seen = 0;
    for (const auto& entry : fs::directory_iterator(seeds / "database_seeds")) {
        TempDirectory folder;
        // The mode byte has to go: an index with one byte after its end is refused, as the
        // malformed-index test shows.
        folder.write_file("exploded_database.db", seed_without_mode(entry.path()));
        ExplodedDatabase database(folder.path().c_str(), default_allocator());
        EXPECT_TRUE(database.is_valid()) << entry.path();
        ++seen;
    }
    EXPECT_GE(seen, 2u);
}

}  // namespace
}  // namespace torven::test
