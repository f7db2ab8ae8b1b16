/*
 * Turns stored level bytes into a LevelResource and takes it down again. Both load paths fill a
 * 16-byte aligned blob and hand it to adopt_level_blob, which either wraps it in a record or frees
 * it and gives a reason. well_formed tests the offsets and unit indices once, and later readers,
 * here and in Level, use them without testing again. Bringing in comes after loading and points
 * the navigation mesh into the blob, so those pointers end with the resource.
 */
#include "world/level_resource.h"

#include <cstring>

#include "foundation/containers/string.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/shared_buffer.h"
#include "foundation/io/stream_reader.h"
#include "foundation/memory/temp_allocator.h"
#include "world/script_data_store.h"
#include "world/unit_handle_table.h"
#include "world/unit_resource.h"

namespace torven {

namespace {

// True when count records of record_size fit at offset (after skip bytes).
bool fits(u32 size, u32 offset, u64 count, u64 record_size) {
    // The offset is tested first so that size - offset cannot wrap, and the 64-bit product cannot
    // overflow for the record sizes used here. With size 100 and offset 72, one 48-byte record
    // fails because only 28 bytes remain.
    return offset <= size && count * record_size <= size - offset;
}

// Walks count script data entries from at; false when one is malformed.
bool entries_fit(const u8* blob, u32 size, u32& at) {
    if (!fits(size, at, 1, 4))
        return false;
    const u32 count = read_level_u32(blob, at);
    at += 4;
    TempAllocator scratch;
    // The entries are parsed by the same load_entry that spawning uses, so both agree on where
    // each one ends. The parsed values are dropped.
    ScriptDataStore probe(scratch);
    const u8* cursor = blob + at;
    for (u32 i = 0; i < count; ++i)
        if (!probe.load_entry(cursor, blob + size))
            return false;
    // Moves the caller's offset past the list, which is how the per-unit lists, stored back to
    // back, are checked in turn.
    at = static_cast<u32>(cursor - blob);
    return true;
}

// Each count is read only after the bytes that hold it are known to fit, so the order of the tests
// matters. The record sizes must stay equal to the strides used when the tables are read.
bool well_formed(const u8* b, u32 size) {
    if (size < level_header_size)
        return false;
    // The highest word used is 17, which ends at byte 72, exactly the header size tested above.
    const auto w = [b](u32 i) { return read_level_u32(b, 4 * i); };
    const u32 units = w(0);
    if (!fits(size, level_header_size, units, level_unit_record_size))
        return false;
    u32 at = w(1);
    for (u32 i = 0; i < units; ++i)
        if (!entries_fit(b, size, at))
            return false;
    at = w(13);
    if (!entries_fit(b, size, at))
        return false;
    if (!fits(size, w(2), 1, 4) || !fits(size, w(2) + 4, read_level_u32(b, w(2)), 48))
        return false;
    // Overrides name their unit by index, and spawning looks it up without a bounds test, so an
    // index past the unit count must be refused here. The link table gets the same test below.
    for (u32 i = 0; i < read_level_u32(b, w(2)); ++i)
        if (read_level_u32(b, w(2) + 4 + 48 * i) >= units)
            return false;
    if (w(4) != 0 && !fits(size, w(3), 1, w(4)))
        return false;
    if (!fits(size, w(9), w(8), 88) || !fits(size, w(11), w(10), 12) || !fits(size, w(15), w(14), 40))
        return false;
    for (u32 i = 0; i < w(10); ++i)
        if (read_level_u32(b, w(11) + 12 * i) >= units)
            return false;
    at = w(17);
    for (u32 i = 0; i < w(16); ++i) {
        // The 8-byte head must fit before its point count is read. A spline of 3 points then moves
        // on by 8 + 36 = 44 bytes.
        if (!fits(size, at, 2, 4) || !fits(size, at + 8, read_level_u32(b, at + 4), 12))
            return false;
        at += 8 + 12 * read_level_u32(b, at + 4);
    }
    if (w(6) != 0) {
        // 28 bytes reach just past the u32 at byte 24, the size of the variables that Level copies
        // from word 7.
        if (!fits(size, w(6), 1, 28))
            return false;
        const u32 variables = read_level_u32(b, w(6) + 24);
        if (!fits(size, w(7), 1, variables))
            return false;
    }
    if (w(12) != 0) {
        if (!fits(size, w(12), 1, 24))
            return false;
        // The counts are widened to 64 bits so the table sizes cannot wrap. Once they fit, the
        // 32-bit offsets computed at bring-in cannot wrap either.
        const u64 a = read_level_u32(b, w(12)), c = read_level_u32(b, w(12) + 4);
        if (!fits(size, w(12) + 24, 1, a * 24 + c * 12))
            return false;
    }
    return true;
}

const Id64& prototype_name() {
    static const Id64 id(String("prototype"));
    return id;
}

// Takes blob (size bytes from allocator) as the level's, or frees it when it
// is malformed (*why then says how).
LevelResource* adopt_level_blob(u8* blob, u32 size, Allocator& allocator, RenderResourceContext* context,
                                const char** why) {
    // No world could place them all: every unit takes one of the game's
    // handles.
    static_assert(UnitHandleTable::slot_count == 16384, "the text below gives the count");
    // Tested before the tables are walked, so an oversized level gets its own reason. A blob too
    // short to hold the count goes on to well_formed, which refuses it.
    if (size >= level_header_size && read_level_u32(blob, 0) > UnitHandleTable::slot_count) {
        *why = "it places more units than the 16384 unit handles a game has";
        allocator.deallocate(blob);
        return nullptr;
    }
    if (!well_formed(blob, size)) {
        *why = "a table runs past its data or names a unit it does not hold";
        allocator.deallocate(blob);
        return nullptr;
    }
    UnitResource* prototype = nullptr;
    const u32 prototype_size = read_level_u32(blob, 16);
    if (prototype_size != 0) {
        // Words 3 and 4 give the prototype's offset and size. It is decoded straight from the blob
        // through a view, without another copy.
        MemoryInputBuffer buffer(blob + read_level_u32(blob, 12), prototype_size);
        StreamReader reader(SharedBuffer::view(buffer));
        prototype = load_unit_resource(prototype_name(), reader, allocator, context);
        if (!prototype) {
            *why = "its prototype unit is malformed";
            allocator.deallocate(blob);
            return nullptr;
        }
    }
    // The record is made last, so the failure paths above have only the blob to free.
    LevelResource* resource = allocator.make_new<LevelResource>();
    resource->blob = blob;
    resource->size = size;
    resource->prototype = prototype;
    // The pointers stay null until bring-in, and for good in a level without a navigation mesh.
    resource->navigation_mesh = {};
    // The stored word 5 keeps its bytes; the pointer lives in the record.
    return resource;
}

}  // namespace

LevelResource* load_level_resource(const u8* bytes, u32 size, Allocator& allocator, RenderResourceContext* context) {
    // Refused before anything is allocated. Otherwise the caller keeps its own bytes, and the
    // reason for a later refusal is dropped.
    if (!bytes || size < level_header_size)
        return nullptr;
    u8* blob = static_cast<u8*>(allocator.allocate(size, 16));
    std::memcpy(blob, bytes, size);
    const char* why = nullptr;
    return adopt_level_blob(blob, size, allocator, context, &why);
}

// Expects the allocator the level was loaded with. The record goes last because the other frees
// read their pointers from it.
void unload_level_resource(LevelResource* resource, Allocator& allocator, RenderResourceContext* context) {
    if (!resource)
        return;
    if (resource->prototype)
        unload_unit_resource(resource->prototype, allocator, context);
    allocator.deallocate(resource->blob);
    allocator.delete_object(resource);
}

void bring_in_level_resource(LevelResource* resource) {
    if (resource->prototype)
        bring_in_unit_resource(nullptr, resource->prototype);
    // Byte 48 is word 12, the mesh block's offset, with 0 for none.
    const u32 offset = read_level_u32(resource->blob, 48);
    if (offset == 0)
        return;
    LevelNavigationMesh& mesh = resource->navigation_mesh;
    mesh.block = resource->blob + offset;
    // Each table starts where the one before it ends. Counts of 2 and 3 put them at bytes 24 and
    // 72 of the block, and the rest at 108.
    mesh.table_a = mesh.block + 24;
    mesh.table_b = mesh.table_a + read_level_u32(mesh.block, 0) * 24;
    mesh.rest = mesh.table_b + read_level_u32(mesh.block, 4) * 12;
}

void bring_out_level_resource(LevelResource* resource) {
    if (resource->prototype)
        bring_out_unit_resource(nullptr, resource->prototype);
}

void* load_level_resource_callback(void*, const Id64*, StreamReader& data, Allocator& allocator, u32 tag) {
    const u64 size = data.remaining();
    if (size < level_header_size || size > 0xffffffffu) {
        data.mark_failed("it is shorter than its header");
        return nullptr;
    }
    // The stream is read directly into the final blob. From the adopt_level_blob call on, that
    // function owns it, so nothing is freed after it.
    u8* blob = static_cast<u8*>(allocator.allocate(static_cast<u32>(size), 16));
    if (!data.read(blob, static_cast<u32>(size))) {
        allocator.deallocate(blob);
        return nullptr;
    }
    const char* why = nullptr;
    LevelResource* level =
        adopt_level_blob(blob, static_cast<u32>(size), allocator, resource_context_for_tag(tag), &why);
    // Each refusal in adopt_level_blob sets the reason, so why is not null here.
    if (!level)
        data.mark_failed(why);
    return level;
}

void unload_level_resource_callback(void*, void* resource, Allocator& allocator, u32 tag) {
    unload_level_resource(static_cast<LevelResource*>(resource), allocator, resource_context_for_tag(tag));
}

void bring_in_level_resource_callback(void*, void* resource) {
    bring_in_level_resource(static_cast<LevelResource*>(resource));
}

void bring_out_level_resource_callback(void*, void* resource) {
    bring_out_level_resource(static_cast<LevelResource*>(resource));
}

}  // namespace torven
