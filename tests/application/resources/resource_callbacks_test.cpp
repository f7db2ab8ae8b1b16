// The load callbacks of "config"/"render_config" (value blobs) and "package"
// on well-formed and malformed blocks: a malformed one is refused and leaves
// nothing allocated.

#include <gtest/gtest.h>

#include <cstring>

#include "application/resources/config_resource.h"
#include "application/resources/package_resource.h"
#include "application/resources/resource_type_callbacks.h"
#include "content/resource_encoders.h"
#include "content/value_blob_writer.h"
#include "foundation/config/value_blob.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/stream_reader.h"
#include "support/counting_allocator.h"
#include "support/memory_environment.h"

namespace torven::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs a load callback over bytes; the result (null when refused).
void* run(ResourceLoadFunction load, const Bytes& bytes, Allocator& allocator) {
    // The buffer, the reader and the name are gone when this function returns, while the tests go
    // on reading the result. A callback must therefore not keep pointers to them in its resource.
    MemoryInputBuffer memory(bytes.data(), static_cast<u32>(bytes.size()));
    StreamReader reader(SharedBuffer::view(memory));
    const Id64 name(42);
    return load(nullptr, &name, reader, allocator, 0);
}

TEST(PackageResource, KeepsItsEntriesInOrder) {
    CountingAllocator allocator;
    const Bytes block = content::encode_package_resource({{1, 2}, {3, 4}});
    // The caller owns the returned list and must give it back to the destroy function with the
    // same allocator; the count of live blocks at the end checks that pair.
    auto* list = static_cast<PackageResource*>(run(&load_package_resource, block, allocator));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[1].type, Id64(3));
    EXPECT_EQ((*list)[1].name, Id64(4));
    destroy_package_resource(nullptr, list, allocator, 0);
    EXPECT_EQ(allocator.live_blocks(), 0u);
}

TEST(PackageResource, RefusesBlocksThatDoNotHoldTheirList) {
    // A block is a 4-byte count and 16 bytes for each entry, so this one has 4 + 2 x 16 = 36
    // bytes. A count of 3 would need 52, and a count of 0xFFFFFFFF makes a size that wraps in 32
    // bits. The trailing and shortened blocks, 37 and 35 bytes, miss the exact size by one each
    // way.
    const Bytes good = content::encode_package_resource({{1, 2}, {3, 4}});
    Bytes too_many = good;
    too_many[0] = 3;
    Bytes huge = good;
    std::memset(huge.data(), 0xFF, 4);
    Bytes trailing = good;
    trailing.push_back(0);
    const Bytes cases[] = {{}, {1, 0}, too_many, huge, trailing, Bytes(good.begin(), good.end() - 1)};
    for (const Bytes& block : cases) {
        // One allocator for each block, so a leak is reported against the block that caused it.
        CountingAllocator allocator;
        EXPECT_EQ(run(&load_package_resource, block, allocator), nullptr) << block.size();
        EXPECT_EQ(allocator.live_blocks(), 0u);
    }
}

TEST(ValueBlobResource, IsTheBlobReadThroughItsRoot) {
    content::Value root = content::Value::object();
    root.set("answer", content::Value(42));
    Bytes blob;
    ASSERT_TRUE(content::write_value_blob(root, blob, nullptr));
    CountingAllocator allocator;
    void* resource = run(&load_value_blob_resource, blob, allocator);
    ASSERT_NE(resource, nullptr);
    // The resource pointer goes straight to ValueBlob::root, with no wrapper object to unpack
    // first.
    EXPECT_EQ(ValueBlob::root(resource).get("answer").to_int(), 42);
    destroy_value_blob_resource(nullptr, resource, allocator, 0);
    EXPECT_EQ(allocator.live_blocks(), 0u);
}

TEST(ValueBlobResource, RefusesBlobsThatFailTheirCheck) {
    content::Value root = content::Value::object();
    root.set("name", content::Value("text"));
    Bytes good;
    // The good blob must be written first, since the cases below are small changes to it.
    ASSERT_TRUE(content::write_value_blob(root, good, nullptr));
    Bytes bad_type = good;
    bad_type[0] = 9;
    Bytes reference_out = good;
    std::memset(reference_out.data() + 4, 0x7F, 4);  // root object block far outside
    // The three-byte case ends inside the root value, whose reference the line above places at
    // bytes 4 to 7. The last case keeps its start intact and loses four bytes at the end.
    const Bytes cases[] = {{}, {6, 0, 0}, bad_type, reference_out, Bytes(good.begin(), good.end() - 4)};
    for (const Bytes& block : cases) {
        CountingAllocator allocator;
        EXPECT_EQ(run(&load_value_blob_resource, block, allocator), nullptr) << block.size();
        // A refusal must also free whatever was allocated before the fault was found.
        EXPECT_EQ(allocator.live_blocks(), 0u);
    }
}

}  // namespace
}  // namespace torven::test
