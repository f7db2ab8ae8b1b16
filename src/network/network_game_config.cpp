/*
 * Reads a network game's configuration in place: nothing is unpacked, and the accessors turn
 * offsets into the block straight into record references. Loading copies the stream behind a small
 * header object, validates the copy and then constructs the header in front of it. The accessors
 * and searches do no bounds checks of their own, so they rely on validation having accepted the
 * counts, sort order and default offsets first.
 */
#include "network/network_game_config.h"

#include <cmath>
#include <cstring>
#include <new>

#include "foundation/io/stream_reader.h"

namespace torven {

namespace {

// The largest block a load accepts: the fixed part and 255 types' worth of
// full default blocks, with room to spare.
constexpr u32 max_config_size = 16u << 20;

// Copies the bytes in the host's order, so the little-endian block needs a little-endian host.
u32 read_u32(const u8* at) {
    u32 v;
    std::memcpy(&v, at, 4);
    return v;
}

// Returns false so that a check can report and fail in one statement; a caller that passed no
// error pointer still gets the result.
bool refuse(const char** error, const char* why) {
    if (error)
        *error = why;
    return false;
}

// Writes why on refusal alone, and without a null check, so callers must pass a real pointer.
bool valid_descriptor(const FieldDescriptor& d, bool argument, const char** why) {
    if (d.type >= field_type_count || (d.type == field_string && !argument)) {
        *why = "unknown field type";
        return false;
    }
    if (d.type == field_string || d.type == field_id || d.type == field_bool)
        return true;  // fixed encodings: the width is not used
    if (d.bits < 1 || d.bits > 32) {
        *why = "field width outside 1 to 32 bits";
        return false;
    }
    if (d.type == field_quaternion && d.bits < 5) {
        *why = "quaternion narrower than 5 bits";
        return false;
    }
    // The finite test also rejects NaN, and equal ends such as 1 to 1 are refused as an empty
    // range. Integers skip this check because their minimum shares storage with min as an i32.
    if ((d.type == field_float || d.type == field_vector3) &&
        !(std::isfinite(d.min) && std::isfinite(d.max) && d.max > d.min)) {
        *why = "float range not finite or empty";
        return false;
    }
    return true;
}

}  // namespace

// The count is clamped to the array, so an oversized field_count cannot lead the search past the
// last slot.
int GameObjectType::field_index(u32 field_name_id) const {
    const u32 n = field_count < max_object_fields ? field_count : max_object_fields;
    for (u32 i = 0; i < n; ++i)
        if (field_name_ids[i] == field_name_id)
            return static_cast<int>(i);
    return -1;
}

// Sums the sizes of the fields before n, without padding: after a bool and a vector3, field 2
// starts at 1 + 12 = 13. Values can therefore be unaligned and need a byte copy to read. An n of
// zero or below gives 0.
u32 GameObjectType::field_offset(int n) const {
    u32 offset = 0;
    for (int i = 0; i < n && i < static_cast<int>(max_object_fields); ++i)
        offset += game_object_field_size(fields[i].type);
    return offset;
}

u32 NetworkGameConfig::rpc_count() const { return read_u32(block_ + config_rpc_count_offset); }

const RpcRecord& NetworkGameConfig::rpc(u32 index) const {
    return reinterpret_cast<const RpcRecord*>(block_ + config_rpcs_offset)[index];
}

u32 NetworkGameConfig::object_type_count() const { return read_u32(block_ + config_type_count_offset); }

const GameObjectType& NetworkGameConfig::object_type(u32 index) const {
    return reinterpret_cast<const GameObjectType*>(block_ + config_types_offset)[index];
}

// The match, if present, stays within lo up to but excluding hi. With ids 10, 20, 30 and a search
// for 30, mid 1 holds 20, lo becomes 2 and the next probe finds it. An empty table returns null at
// once.
const RpcRecord* NetworkGameConfig::find_rpc(u32 name_id) const {
    u32 lo = 0, hi = rpc_count();
    while (lo < hi) {
        const u32 mid = lo + (hi - lo) / 2;
        const u32 id = rpc(mid).name_id;
        if (id == name_id)
            return &rpc(mid);
        if (id < name_id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

const GameObjectType* NetworkGameConfig::find_object_type(u32 name_id) const {
    u32 lo = 0, hi = object_type_count();
    while (lo < hi) {
        const u32 mid = lo + (hi - lo) / 2;
        const u32 id = object_type(mid).name_id;
        if (id == name_id)
            return &object_type(mid);
        if (id < name_id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

// Pointer subtraction, so type must be a reference into this block's table; a copied record has no
// meaningful index.
u32 NetworkGameConfig::object_type_index(const GameObjectType& type) const {
    return static_cast<u32>(&type - &object_type(0));
}

// The stored offset counts from the start of the defaults area: 40 means byte 122448 of the block.
const u8* NetworkGameConfig::default_values(const GameObjectType& type) const {
    return block_ + config_defaults_offset + type.default_values_offset;
}

// The order of checks matters: the size and alignment tests come before the first accessor call,
// and each count is bounded before its records are walked.
bool validate_network_game_config(const u8* block, u32 size, const char** error) {
    if (!block || size < config_defaults_offset)
        return refuse(error, "block shorter than its fixed part");
    if (reinterpret_cast<uintptr_t>(block) % alignof(GameObjectType) != 0)
        return refuse(error, "block not aligned");
    const NetworkGameConfig config(block, size);
    // A local target for valid_descriptor, since the caller's error may be null.
    const char* why = nullptr;
    if (config.rpc_count() > max_rpcs)
        return refuse(error, "more than 255 remote procedure calls");
    for (u32 i = 0; i < config.rpc_count(); ++i) {
        const RpcRecord& r = config.rpc(i);
        // Equality fails too, so ids are unique and the binary search has one possible answer.
        if (i > 0 && config.rpc(i - 1).name_id >= r.name_id)
            return refuse(error, "remote procedure calls not sorted by name id");
        if (std::memchr(r.name, 0, rpc_name_size) == nullptr)
            return refuse(error, "remote procedure call name not terminated");
        if (r.argument_count > max_rpc_arguments)
            return refuse(error, "more than 6 arguments");
        for (u32 a = 0; a < r.argument_count; ++a)
            if (!valid_descriptor(r.arguments[a], true, &why))
                return refuse(error, why);
    }
    if (config.object_type_count() > max_object_types)
        return refuse(error, "more than 255 object types");
    const u32 defaults_size = size - config_defaults_offset;
    for (u32 i = 0; i < config.object_type_count(); ++i) {
        const GameObjectType& t = config.object_type(i);
        if (i > 0 && config.object_type(i - 1).name_id >= t.name_id)
            return refuse(error, "object types not sorted by name id");
        if (t.field_count > max_object_fields)
            return refuse(error, "more than 10 fields");
        u32 value_size = 0;
        for (u32 f = 0; f < t.field_count; ++f) {
            if (!valid_descriptor(t.fields[f], false, &why))
                return refuse(error, why);
            value_size += game_object_field_size(t.fields[f].type);
        }
        if (t.value_size != value_size)
            return refuse(error, "value size is not the sum of the field sizes");
        // Comparing against the space left avoids a wrapping sum: offset 0xFFFFFFF0 plus size 32
        // would wrap to 16 and appear to fit.
        if (t.default_values_offset > defaults_size || t.value_size > defaults_size - t.default_values_offset)
            return refuse(error, "default values outside the block");
    }
    return true;
}

void* load_network_game_config(void*, const Id64*, StreamReader& data, Allocator& allocator, u32) {
    const u64 size = data.remaining();
    // Tested while still 64 bits wide, so the later casts to u32 lose nothing and adding the
    // header cannot overflow.
    if (size > max_config_size) {
        data.mark_failed("it is larger than any configuration");
        return nullptr;
    }
    const u32 header = sizeof(NetworkGameConfig);
    // The header is 16 bytes, so a 16-byte aligned allocation leaves the block behind it aligned
    // for its records as well.
    u8* memory = static_cast<u8*>(allocator.allocate(header + static_cast<u32>(size), 16));
    if (!memory)
        return nullptr;
    const char* why = nullptr;
    if (!data.read(memory + header, static_cast<u32>(size)) ||
        !validate_network_game_config(memory + header, static_cast<u32>(size), &why)) {
        data.mark_failed(why);
        allocator.deallocate(memory);
        return nullptr;
    }
    // The object points into its own allocation, so the memory must not be moved bytewise to
    // another address.
    return new (memory) NetworkGameConfig(memory + header, static_cast<u32>(size));
}

// One deallocation frees header and block together; NetworkGameConfig has a trivial destructor, so
// none is called.
void unload_network_game_config(void*, void* resource, Allocator& allocator, u32) {
    allocator.deallocate(resource);
}

}  // namespace torven
