// Arbitrary bytes as a bundle or patch file, read as the loader thread reads
// it: every listed resource is read or stepped over (as the input's last byte
// says), with a preference order drawn from the bundle's own properties, and
// a resource that is not listed is asked for at the end. Nothing may crash,
// hang or read past a block; a served variant must hold exactly its size.
// Opened again (as a package loaded after an unload opens it), the bundle
// lists the same resources and serves the first as before.

#include <cstddef>
#include <cstdint>

#include "application/resources/bundle.h"
#include "application/resources/resource_package_part.h"
#include "foundation/io/disk_file_system.h"
#include "foundation/io/stream_reader.h"
#include "fuzz_support.h"

using namespace torven;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t mode = data[size - 1];
    fuzz::write_input("b", data, size - 1);
    Allocator& allocator = default_allocator();
    DiskFileSystem files(fuzz::folder().c_str(), allocator);
    Bundle bundle(files, "b");
    ResourcePackagePart part(allocator, nullptr);
    if (!bundle.open(part))
        return 0;
    Array<Id64> order(allocator);
    const Array<Id64>& properties = bundle.preferences().properties();
    for (u32 j = 0; j < properties.size(); ++j)
        if (mode & (1u << (j % 8)))
            order.push_back(properties[j]);
    bundle.set_preference_order(order);

    static uint8_t piece[1 << 16];
    u64 first_size = 0;
    for (u32 i = 0; i < part.entries().size() && i < 4096; ++i) {
        const ResourcePackagePart::Entry& entry = part.entries()[i];
        if ((mode >> (i % 8)) & 1) {
            bundle.skip(entry.type, entry.name);
            continue;
        }
        StreamReader* reader = bundle.next(entry.type, entry.name, allocator);
        if (!reader)
            continue;
        u64 left = reader->size();
        if (i == 0)
            first_size = left;
        while (left > 0 && !reader->failed()) {
            const u32 n = left < sizeof piece ? static_cast<u32>(left) : static_cast<u32>(sizeof piece);
            if (!reader->read(piece, n))
                break;
            left -= n;
        }
        if (reader->read(piece, 1))
            __builtin_trap();  // a variant reader served a byte past its end
        allocator.delete_object(reader);
    }
    bundle.next(Id64(1), Id64(2), allocator);

    bundle.close();
    ResourcePackagePart again(allocator, nullptr);
    if (!bundle.open(again) || again.entries().size() != part.entries().size())
        __builtin_trap();  // the same file read anew lists something else
    if (part.entries().size() > 0 && (mode & 1) == 0) {
        const ResourcePackagePart::Entry& first = again.entries()[0];
        StreamReader* reader = bundle.next(first.type, first.name, allocator);
        if (reader && reader->size() != first_size)
            __builtin_trap();  // served another variant than the first time
        if (reader)
            allocator.delete_object(reader);
    }
    return 0;
}
