/*
 * Loads a sorted index into memory once, then answers each lookup with a binary search followed by
 * a choice among the variants found. The constructor runs read_index and empties both arrays when
 * it fails, so later lookups find no candidates and yield 0. open turns the number from find_file
 * into a path and reads that file. Entries do not change after construction, so only the
 * preferences need the lock.
 */
#include "application/resources/exploded_database.h"

#include <cstdio>

#include "foundation/core/log.h"
#include "foundation/io/stream_reader.h"

namespace torven {

namespace {

constexpr const char* index_file_name = "exploded_database.db";

// {type, name, mask, file} compared as unsigned numbers, in that order.
int compare(const ExplodedDatabase::Entry& a, const ExplodedDatabase::Entry& b) {
    if (a.type != b.type)
        return a.type < b.type ? -1 : 1;
    if (a.name != b.name)
        return a.name < b.name ? -1 : 1;
    if (a.property_mask != b.property_mask)
        return a.property_mask < b.property_mask ? -1 : 1;
    if (a.file != b.file)
        return a.file < b.file ? -1 : 1;
    return 0;
}

}  // namespace

ExplodedDatabase::ExplodedDatabase(const char* data_directory, Allocator& allocator)
    : files_(data_directory, allocator), entries_(allocator), preferences_(allocator) {
    valid_ = read_index();
    // A failure part way through can leave the entries filled, so both arrays are emptied here.
    if (!valid_) {
        entries_.free();
        preferences_.properties().free();
    }
}

bool ExplodedDatabase::read_index() {
    SharedBuffer file = files_.open_read(index_file_name, entries_.allocator(), false);
    if (file.empty()) {
        log_message("resources", "The loose-data index %s/%s cannot be opened", files_.root().c_str(),
                    index_file_name);
        return false;
    }
    StreamReader reader(file);
    u32 version = 0;
    reader.read(&version, sizeof version);
    // read_array refuses counts the file cannot hold before allocating.
    if (!reader.read_array(entries_) || !reader.read_array(preferences_.properties())) {
        log_message("resources", "The loose-data index %s/%s is truncated or its counts are too large",
                    files_.root().c_str(), index_file_name);
        return false;
    }
    if (reader.remaining() != 0) {
        log_message("resources", "The loose-data index %s/%s has %llu bytes after its end", files_.root().c_str(),
                    index_file_name, static_cast<unsigned long long>(reader.remaining()));
        return false;
    }
    for (u32 i = 1; i < entries_.size(); ++i) {
        // The binary search in find_file depends on this order. Equal neighbours pass; only a
        // descending pair is refused.
        if (compare(entries_[i - 1], entries_[i]) > 0) {
            log_message("resources", "The loose-data index %s/%s is not sorted (entry %u)", files_.root().c_str(),
                        index_file_name, i);
            return false;
        }
    }
    return true;
}

void ExplodedDatabase::set_preference_order(const Array<Id64>& order) {
    ScopedLock lock(&lock_);
    preferences_.set_order(order);
}

u32 ExplodedDatabase::find_file(Id64 type, Id64 name) {
    // The candidates: from the first entry not less than {type, name, 0, 0}
    // while type and name match.
    const Entry key{type, name, 0, 0};
    // Lower bound: entries before low are less than the key, entries from high on are not. The
    // key's mask and file are 0, so no variant of the resource sorts before it. With its variants
    // at indices 5 to 7, low ends at 5 and end at 8.
    u32 low = 0;
    u32 high = entries_.size();
    while (low < high) {
        const u32 mid = low + (high - low) / 2;
        if (compare(entries_[mid], key) < 0)
            low = mid + 1;
        else
            high = mid;
    }
    u32 end = low;
    while (end < entries_.size() && entries_[end].type == type && entries_[end].name == name)
        ++end;
    ScopedLock lock(&lock_);
    // With no candidates the count is 0 and choose returns none. Two usable variants tie only when
    // their masks are equal, and then the lower file number wins, as it sorts first.
    const u32 chosen = preferences_.choose(end - low, [&](u32 i) { return entries_[low + i].property_mask; });
    return chosen == PropertyPreferences::none ? 0 : entries_[low + chosen].file;
}

SharedBuffer ExplodedDatabase::open(Id64 type, Id64 name, Allocator& allocator) {
    const u32 file = find_file(type, name);
    if (file == 0)
        return SharedBuffer();
    // Fits the largest u32: "42949672/4294967295" is 19 characters plus the terminator.
    char path[20];
    std::snprintf(path, sizeof path, "%u/%u", file / 100, file);
    return files_.open_read(path, allocator, false);
}

}  // namespace torven
