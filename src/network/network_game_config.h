#pragma once
// The "network_game_config" resource: the remote procedure calls and the
// replicated object types of a network game, as one fixed little-endian block.
//
//   offset 0        u32 RPC count (at most 255)
//   offset 4        255 RpcRecord slots of 184 bytes, the used ones sorted by
//                   name id (unsigned)
//   offset 46924    u32 object type count (at most 255)
//   offset 46928    255 GameObjectType slots of 296 bytes, sorted likewise
//   offset 122408   default values: each type's default value block at this
//                   offset plus the type's default values offset
//
// In memory the resource is a NetworkGameConfig {block, size} with the
// block's bytes behind it in the same allocation. The block is used in place;
// validate_network_game_config checks everything the network game relies on
// (counts, field types and widths, value sizes, default blocks inside the
// block, sorted names), and a game refuses a block that fails it. Loaded data
// is immutable: any thread may read it.
//
//   const NetworkGameConfig* config = ...;   // the loaded resource
//   const GameObjectType* type = config->find_object_type(name_id);
//   const u8* defaults = config->default_values(*type);

#include "foundation/core/allocator.h"
#include "foundation/core/types.h"

namespace torven {

class StreamReader;
struct Id64;

enum GameObjectFieldType : u32 {
    field_bool = 0,
    field_int = 1,
    field_float = 2,
    field_vector3 = 3,
    field_quaternion = 4,
    field_string = 5,  // remote procedure call arguments only
    field_id = 6,
    field_type_count = 7,
};

constexpr u32 max_rpcs = 255;
constexpr u32 max_object_types = 255;
constexpr u32 max_object_fields = 10;
constexpr u32 max_rpc_arguments = 6;
constexpr u32 rpc_name_size = 32;

struct FieldDescriptor {
    u32 type;       // GameObjectFieldType
    u32 bits;       // width on the wire
    f32 threshold;  // change threshold of set_game_object_field
    u8 interpolate;
    u8 reserved[3];
    union {
        f32 min;
        i32 int_min;
    };
    f32 max;
};

struct GameObjectType {
    // The first field with that name id, -1 when none.
    int field_index(u32 field_name_id) const;
    // The byte offset of field n in a value block.
    u32 field_offset(int n) const;

    u32 name_id;
    u32 field_count;
    FieldDescriptor fields[max_object_fields];
    u32 field_name_ids[max_object_fields];
    u32 value_size;
    u32 default_values_offset;
};

struct RpcRecord {
    u32 name_id;
    char name[rpc_name_size];  // NUL-terminated
    u32 argument_count;
    FieldDescriptor arguments[max_rpc_arguments];
};

static_assert(sizeof(FieldDescriptor) == 24 && sizeof(GameObjectType) == 296 && sizeof(RpcRecord) == 184,
              "records of the network_game_config block");

constexpr u32 config_rpc_count_offset = 0;
constexpr u32 config_rpcs_offset = 4;
constexpr u32 config_type_count_offset = config_rpcs_offset + max_rpcs * sizeof(RpcRecord);
constexpr u32 config_types_offset = config_type_count_offset + 4;
constexpr u32 config_defaults_offset = config_types_offset + max_object_types * sizeof(GameObjectType);
static_assert(config_type_count_offset == 46924 && config_types_offset == 46928 && config_defaults_offset == 122408,
              "the fixed layout of the network_game_config block");

// Bytes a field of type takes in a value block (0 for strings).
inline u32 game_object_field_size(u32 type) {
    constexpr u8 sizes[field_type_count] = {1, 4, 4, 12, 16, 0, 8};
    return type < field_type_count ? sizes[type] : 0;
}

class NetworkGameConfig {
public:
    NetworkGameConfig(const u8* block, u32 size) : block_(block), size_(size) {}

    u32 rpc_count() const;
    const RpcRecord& rpc(u32 index) const;
    u32 object_type_count() const;
    const GameObjectType& object_type(u32 index) const;
    // Binary search over the used records; null when absent.
    const RpcRecord* find_rpc(u32 name_id) const;
    const GameObjectType* find_object_type(u32 name_id) const;
    // The index of a type record of this block.
    u32 object_type_index(const GameObjectType& type) const;
    const u8* default_values(const GameObjectType& type) const;

    const u8* block() const { return block_; }
    u32 size() const { return size_; }

private:
    const u8* block_;
    u32 size_;
};

static_assert(sizeof(NetworkGameConfig) == 16, "NetworkGameConfig: block 0, size 8");

// True when block can be used as a network game's configuration: at least
// the fixed part; RPC and type counts at most 255; used records sorted by
// strictly rising name id; at most 10 fields and 6 arguments; known field
// types (strings only as arguments); widths 1 to 32 bits (quaternions at
// least 5); float and vector3 ranges finite with max above min; each type's
// value size the sum of its field sizes and its default block inside the
// block; RPC names NUL-terminated. error (when given) names the first fault.
bool validate_network_game_config(const u8* block, u32 size, const char** error = nullptr);

// The resource callbacks: the stream's bytes copied behind a
// NetworkGameConfig; null when the stream cannot be read or the block fails
// validate_network_game_config (the stream is then failed with the fault).
void* load_network_game_config(void* user_data, const Id64* name, StreamReader& data, Allocator& allocator, u32 tag);
void unload_network_game_config(void* user_data, void* resource, Allocator& allocator, u32 tag);

}  // namespace torven
