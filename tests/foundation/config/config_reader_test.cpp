// A reader of a record with many keys: every key it reads is known, and only
// the keys it did not read are named.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/config/config_reader.h"
#include "foundation/core/log.h"
#include "support/counting_allocator.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

// A function-local static, because the sink is a plain function pointer and can carry no state of
// its own. The list outlives a test, so it must be cleared before use.
std::vector<std::string>& logged() {
    static std::vector<std::string> lines;
    return lines;
}

void record_line(const char*, const char* message) { logged().push_back(message); }

TEST(ConfigReader, ARecordOfManyKeysNamesOnlyTheUnknownOne) {
    test::CountingAllocator heap;
    {
        ConfigTree record(heap);
        std::vector<std::string> keys;
        for (int i = 0; i < 48; ++i)
            keys.push_back("key_" + std::to_string(i));
        for (const std::string& key : keys) {
            ConfigTree& value = record[String(key.c_str())];
            value.type = ConfigTree::type_int;
            value.int_value = 1;
        }
        // This key is never read below, so it is the one the report must name.
        record["stray"].type = ConfigTree::type_bool;
        logged().clear();
        const LogSink previous = set_log_sink(&record_line);
        ConfigReader reader(record, "Test", "record");
        // The fallback 0 differs from the stored 1, so a key that was not found fails here.
        for (const std::string& key : keys)
            EXPECT_EQ(reader.whole(key.c_str(), 0), 1) << key;
        reader.report_unknown_keys();
        set_log_sink(previous);
        EXPECT_EQ(logged(), std::vector<std::string>{"record has the unknown key \"stray\""});
    }
    // The inner scope has destroyed the record by now, so any block still counted was leaked.
    EXPECT_EQ(heap.live_blocks(), 0u);
}

}  // namespace
}  // namespace torven
