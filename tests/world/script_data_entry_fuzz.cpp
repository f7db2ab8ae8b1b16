// Arbitrary bytes as a run of script data entries, then as a store image:
// entries are stored or refused, images copied or refused, and every stored
// value stays reachable by a full walk.

#include <cstddef>
#include <cstdint>

#include "foundation/memory/memory.h"
#include "world/script_data_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    using namespace torven;
    if (!memory_initialized())
        memory_init();
    if (size > 1u << 16)
        return 0;
    {
        ScriptDataStore store(default_allocator());
        const std::uint8_t* cursor = data;
        while (cursor < data + size && store.load_entry(cursor, data + size)) {
        }
        Array<void*> values(default_allocator());
        store.collect_values_of_type(ScriptDataStore::root_link, script_data_number, values);
    }
    ScriptDataStore image(default_allocator());
    if (image.copy_from(data, static_cast<u32>(size))) {
        Array<void*> values(default_allocator());
        image.collect_values_of_type(ScriptDataStore::root_link, script_data_string, values);
        float one = 1;
        image.set(ScriptDataStore::root_link, 7, script_data_number, 4, &one);
    }
    return 0;
}
