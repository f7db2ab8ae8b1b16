// Arbitrary bytes as a loaded value blob: relocate must refuse or accept
// without reading outside the bytes or running on, and every lookup on an
// accepted blob must stay inside it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "foundation/config/value_blob.h"

using namespace torven;

namespace {

// Visits views depth first; stops after budget visits (shared blocks may be
// reached many times over).
void walk(ConfigView view, u32 depth, u32& budget, volatile u32& sink) {
    if (budget == 0 || depth > ValueBlob::max_depth)
        return;
    --budget;
    sink = sink + view.type() + view.to_int() + static_cast<u32>(view.to_bool()) + view.size();
    sink = sink + static_cast<u32>(std::strlen(view.to_string()));
    (void)view.to_float();
    (void)view.get("win32");
    if (view.type() == ConfigView::type_array) {
        for (u32 i = 0; i <= view.size() && budget > 0; ++i)
            walk(view.at(static_cast<int>(i)), depth + 1, budget, sink);
        (void)view.at(-1);
    } else if (view.type() == ConfigView::type_object) {
        for (u32 i = 0; i <= view.size() && budget > 0; ++i) {
            const char* key = nullptr;
            ConfigView entry = view.entry_at(static_cast<int>(i), &key);
            if (key)
                (void)view.get(key);
            walk(entry, depth + 1, budget, sink);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20)
        return 0;
    // An exact copy, so that ASan sees any read past the blob.
    std::unique_ptr<uint8_t[]> blob(new uint8_t[size ? size : 1]);
    std::memcpy(blob.get(), data, size);
    if (!ValueBlob::relocate(blob.get(), static_cast<u32>(size)))
        return 0;
    if (std::memcmp(blob.get(), data, size) != 0)
        __builtin_trap();  // checking changes nothing
    u32 budget = 100000;
    volatile u32 sink = 0;
    walk(ValueBlob::root(blob.get()), 0, budget, sink);
    return 0;
}
