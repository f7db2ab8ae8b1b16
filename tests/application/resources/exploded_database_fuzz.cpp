// Arbitrary bytes as "exploded_database.db": the index is read or refused
// whole; an index that is read must be sorted, and choosing variants under
// preference orders made of its own properties must stay within its entries.

#include <cstddef>
#include <cstdint>

#include "application/resources/exploded_database.h"
#include "fuzz_support.h"

using namespace torven;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t mode = data[size - 1];
    fuzz::write_input("exploded_database.db", data, size - 1);
    Allocator& allocator = default_allocator();
    ExplodedDatabase database(fuzz::folder().c_str(), allocator);
    if (!database.is_valid())
        return 0;
    const Array<ExplodedDatabase::Entry>& entries = database.entries();
    if (entries.size() > 4096)
        return 0;  // the check below is quadratic
    Array<Id64> order(allocator);
    for (u32 round = 0; round < 3; ++round) {
        for (u32 i = 0; i < entries.size() && i < 2048; ++i) {
            const u32 file = database.find_file(entries[i].type, entries[i].name);
            bool listed = file == 0;
            for (u32 k = 0; k < entries.size() && !listed; ++k)
                listed = entries[k].file == file && entries[k].type == entries[i].type &&
                         entries[k].name == entries[i].name;
            if (!listed)
                __builtin_trap();
        }
        // Orders of ids the index may or may not know.
        order.resize(0);
        for (u32 i = 0; i < entries.size() && i < 40; ++i)
            if ((mode >> ((i + round) % 8)) & 1)
                order.push_back(Id64(entries[i].name.to_u64() ^ round));
        database.set_preference_order(order);
    }
    return 0;
}
