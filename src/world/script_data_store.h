#pragma once
// A small tree of keyed, typed values in one growable byte array, addressed
// by byte offsets: the data that scripts read and write on the application,
// worlds, levels and units, and that unit and level resources carry.
//
// Layout (u32 words, little-endian): offset 0 is the 8-byte root block whose
// first word is the root's first-child link. A node block is {key, next
// sibling, type, padded value size} followed by the value padded with zeros
// to a multiple of 4; a branch (type -1) holds its first-child link as its
// 4-byte value. Links hold node offsets, no_link ends a chain. A freed block
// keeps {total size, next freed block}; allocate reuses blocks of exactly the
// requested size and never splits or merges them. Keys are u32: the high
// word of a name's Id64, or a number. Non-copyable (the array pointer points
// into the store). Main thread only.
//
//   ScriptDataStore store(allocator);
//   f32 speed = 2; store.set(ScriptDataStore::root_link, key, script_data_number, 4, &speed);

#include "foundation/core/array.h"
#include "foundation/core/types.h"

struct lua_State;

namespace torven {

// The value of a type-105 entry: a registry reference of state.
struct ScriptDataReference {
    lua_State* state;
    i32 reference;
    i32 padding;
};
static_assert(sizeof(ScriptDataReference) == 16 && alignof(ScriptDataReference) == 8,
              "a pointer and a registry reference");

enum ScriptDataType : i32 {
    script_data_branch = -1,
    script_data_bool = 1,
    script_data_number = 2,
    script_data_string = 3,
    script_data_vector3 = 100,
    script_data_quaternion = 101,
    script_data_matrix = 102,
    script_data_unit = 103,
    script_data_pointer = 104,
    script_data_script_reference = 105,
};

class ScriptDataStore {
public:
    static constexpr u32 no_link = 0xFFFFFFFFu;
    static constexpr u32 root_link = 0;
    static constexpr u32 root_block_size = 8;
    static constexpr u32 node_header_size = 16;

    explicit ScriptDataStore(Allocator& allocator);
    ScriptDataStore(const ScriptDataStore&) = delete;
    ScriptDataStore& operator=(const ScriptDataStore&) = delete;

    // Becomes a copy of a store image (a resource's data block) with an empty
    // free list. An image whose links or sizes leave it, or that loops, is
    // refused (false) and the store is left empty.
    bool copy_from(const u8* image, u32 size);
    // True when image is a well-formed store: what copy_from accepts.
    static bool is_valid_image(const u8* image, u32 size);

    u32 allocate(u32 size);
    // The node with key under the chain that link_offset starts, or no_link;
    // *link gets the link word pointing at it, or the chain's final link.
    u32 find_child(u32 link_offset, u32 key, u32* link) const;
    void insert(u32 link_offset, u32 key, i32 type, u32 size, const void* value);
    void set(u32 parent_link, u32 key, i32 type, u32 size, const void* value);
    void remove(u32 parent_link, u32 key);
    // Pointers to the values of every node of type below link_offset,
    // depth first in sibling order.
    void collect_values_of_type(u32 link_offset, i32 type, Array<void*>& out);

    // Reads one script data entry from [cursor, end) and stores it; cursor
    // moves past it. A truncated entry or one of no keys is refused (false,
    // nothing stored, cursor unchanged).
    bool load_entry(const u8*& cursor, const u8* end);

    // The link word of a branch node's children.
    static u32 child_link(u32 node) { return node + 12 + 4; }
    u32 word(u32 offset) const;
    i32 type_of(u32 node) const { return static_cast<i32>(word(node + 8)); }
    u32 value_size(u32 node) const { return word(node + 12); }
    const u8* value(u32 node) const { return bytes_->data() + node + node_header_size; }
    u8* value(u32 node) { return bytes_->data() + node + node_header_size; }
    u32 size() const { return bytes_->size(); }
    const u8* data() const { return bytes_->data(); }
    u32 free_list() const { return free_list_; }

private:
    void set_word(u32 offset, u32 value);
    // Unlinks the node found through link and puts its block on the free list.
    void free_node(u32 node, u32 link);
    // Follows keys[0..n-1) from the root, turning missing or non-branch
    // nodes into empty branches; returns the link for the last key.
    u32 walk_path(const u32* keys, u32 count);

    Array<u8> storage_;
    Array<u8>* bytes_;
    u32 free_list_ = no_link;
};

}  // namespace torven
