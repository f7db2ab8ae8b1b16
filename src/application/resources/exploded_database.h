#pragma once
// The index of the loose-data directory, read once from its file
// "exploded_database.db": for each resource the variants, each with its
// property mask and the number of the data file that holds it.
//
// File (little-endian, no padding): u32 version (not checked), u32 n, n x {u64
// type, u64 name, u32 property mask, u32 file number} sorted by type, name,
// mask and file number (unsigned, ascending), u32 m, m x u64 property ids. A
// resource's data is the whole data file "%u/%u" of (file / 100, file) below
// the data directory: file 1234 is 12/1234. A file that is missing, truncated,
// oversized or unsorted is refused as a whole (logged): the index is then
// empty and every load from it fails.
//
// Owns its entries and properties (on the allocator given at construction).
// Threads: built on the main thread; find_file and open run on the loader
// thread while the main thread may change the preference order, so the order
// is guarded by a lock.
//
//   ExplodedDatabase database(options.data_dir.c_str(), application);
//   database.set_preference_order(order); SharedBuffer data = database.open(type, name, scratch);

#include "application/resources/property_preferences.h"
#include "foundation/containers/murmur_hash.h"
#include "foundation/core/allocator.h"
#include "foundation/core/array.h"
#include "foundation/core/critical_section.h"
#include "foundation/core/types.h"
#include "foundation/io/disk_file_system.h"
#include "foundation/io/shared_buffer.h"

namespace torven {

class ExplodedDatabase {
public:
    struct Entry {
        Id64 type;
        Id64 name;
        u32 property_mask;
        u32 file;
    };
    static_assert(sizeof(Entry) == 24, "entries are stored as they are read");

    // Reads "exploded_database.db" below data_directory.
    ExplodedDatabase(const char* data_directory, Allocator& allocator);
    ExplodedDatabase(const ExplodedDatabase&) = delete;
    ExplodedDatabase& operator=(const ExplodedDatabase&) = delete;

    // False when the index file was missing or malformed (the index is empty).
    bool is_valid() const { return valid_; }

    // Replaces the preference order (most preferred first).
    void set_preference_order(const Array<Id64>& order);
    // The file number of the variant that fits best; 0 when none fits.
    u32 find_file(Id64 type, Id64 name);
    // The chosen variant's data file, read without read-ahead; empty when no
    // variant fits or the file cannot be opened.
    SharedBuffer open(Id64 type, Id64 name, Allocator& allocator);

    const Array<Entry>& entries() const { return entries_; }
    const DiskFileSystem& files() const { return files_; }

private:
    bool read_index();

    DiskFileSystem files_;
    Array<Entry> entries_;
    PropertyPreferences preferences_;
    CriticalSection lock_;
    bool valid_ = false;
};

}  // namespace torven
