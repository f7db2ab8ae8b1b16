/*
 * Edits and searches a tree of keyed values held as 4-byte words in one byte array, filled from a
 * ready image or entry by entry. Its methods pass link offsets, the positions of words that hold a
 * node's offset, so the root word, a sibling word and a branch's value are followed and rewritten
 * alike. set finds a key, then overwrites its value or replaces its node; load_entry reaches the
 * last key's chain through walk_path and ends in set. allocate may grow the array, so offsets stay
 * valid across an insertion but pointers into it may not.
 */
#include "world/script_data_store.h"

#include <cstring>

namespace torven {

namespace {

u32 padded(u32 size) { return (size + 3u) & ~3u; }

u32 read_u32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

// The free list is still empty here, so the first block lands at the array's start, where
// root_link (0) expects it.
ScriptDataStore::ScriptDataStore(Allocator& allocator) : storage_(allocator), bytes_(&storage_) {
    const u32 root = allocate(root_block_size);
    set_word(root, no_link);
    set_word(root + 4, 0);
}

u32 ScriptDataStore::word(u32 offset) const { return read_u32(bytes_->data() + offset); }

void ScriptDataStore::set_word(u32 offset, u32 value) { std::memcpy(bytes_->data() + offset, &value, 4); }

bool ScriptDataStore::is_valid_image(const u8* image, u32 size) {
    if (size < root_block_size || size % 4 != 0)
        return false;
    // Every node is at least 16 bytes, so a walk that visits more nodes than
    // fit in the image has found a loop.
    u32 budget = size / node_header_size;
    // Holds the first-child links of branches still to be walked, at most 64 at once; siblings are
    // followed by the inner loop and take no slot.
    u32 stack[64];
    u32 depth = 0;
    stack[depth++] = read_u32(image);
    while (depth > 0) {
        u32 node = stack[--depth];
        while (node != no_link) {
            // The budget test must come first: an image of 8 or 12 bytes has a budget of 0 and
            // fails there, before size - 16 could wrap around.
            if (budget-- == 0 || node % 4 != 0 || node < root_block_size || node > size - node_header_size)
                return false;
            const u32 value_size = read_u32(image + node + 12);
            if (value_size % 4 != 0 || value_size > size - node - node_header_size)
                return false;
            if (static_cast<i32>(read_u32(image + node + 8)) == script_data_branch) {
                if (value_size < 4 || depth == sizeof stack / sizeof stack[0])
                    return false;
                stack[depth++] = read_u32(image + node + node_header_size);
            }
            node = read_u32(image + node + 4);
        }
    }
    return true;
}

bool ScriptDataStore::copy_from(const u8* image, u32 size) {
    // Freed offsets refer to the old contents and mean nothing in the new ones.
    free_list_ = no_link;
    if (!is_valid_image(image, size)) {
        bytes_->resize(root_block_size);
        set_word(root_link, no_link);
        set_word(root_link + 4, 0);
        return false;
    }
    bytes_->resize(size);
    std::memcpy(bytes_->data(), image, size);
    return true;
}

u32 ScriptDataStore::allocate(u32 size) {
    u32 link = no_link;
    for (u32 block = free_list_; block != no_link; block = word(block + 4)) {
        if (word(block) == size) {
            if (link == no_link)
                free_list_ = word(block + 4);
            else
                set_word(link + 4, word(block + 4));
            // A reused block still holds its free-list words, so the caller must write the whole
            // header.
            return block;
        }
        link = block;
    }
    const u32 offset = bytes_->size();
    bytes_->resize(offset + size);
    return offset;
}

u32 ScriptDataStore::find_child(u32 link_offset, u32 key, u32* link) const {
    u32 at = link_offset;
    for (u32 node = word(at); node != no_link; node = word(at)) {
        if (word(node) == key) {
            if (link)
                *link = at;
            return node;
        }
        at = node + 4;
    }
    if (link)
        *link = at;
    return no_link;
}

// link_offset must be the last link of its chain: the new node ends the chain, and whatever the
// link held before is overwritten.
void ScriptDataStore::insert(u32 link_offset, u32 key, i32 type, u32 size, const void* value) {
    const u32 value_bytes = padded(size);
    const u32 node = allocate(node_header_size + value_bytes);
    set_word(node, key);
    set_word(node + 4, no_link);
    set_word(node + 8, static_cast<u32>(type));
    set_word(node + 12, value_bytes);
    // Taken after allocate, which may have moved the array.
    u8* out = bytes_->data() + node + node_header_size;
    if (size)
        std::memcpy(out, value, size);
    std::memset(out + size, 0, value_bytes - size);
    set_word(link_offset, node);
}

void ScriptDataStore::free_node(u32 node, u32 link) {
    // The sibling word must be read before the free list takes it over below.
    set_word(link, word(node + 4));
    const u32 total = node_header_size + word(node + 12);
    set_word(node, total);
    set_word(node + 4, free_list_);
    free_list_ = node;
}

void ScriptDataStore::set(u32 parent_link, u32 key, i32 type, u32 size, const void* value) {
    u32 link = 0;
    const u32 node = find_child(parent_link, key, &link);
    // The stored size is the padded one, so only multiples of 4 are overwritten in place. A 1-byte
    // bool is stored as 4, so it is freed and inserted again, and allocate hands back the same
    // 20-byte block from the head of the free list.
    if (node != no_link && word(node + 12) == size) {
        set_word(node + 8, static_cast<u32>(type));
        if (size)
            std::memcpy(bytes_->data() + node + node_header_size, value, size);
        return;
    }
    if (node != no_link) {
        free_node(node, link);
        // After the unlinking, link leads to the next sibling, and inserting there would cut off
        // the rest of the chain; the second search gives the chain's end.
        find_child(parent_link, key, &link);
    }
    insert(link, key, type, size, value);
}

void ScriptDataStore::remove(u32 parent_link, u32 key) {
    u32 link = 0;
    const u32 node = find_child(parent_link, key, &link);
    if (node != no_link)
        free_node(node, link);
}

// The pointers lead into the byte array, so they hold only until it grows.
void ScriptDataStore::collect_values_of_type(u32 link_offset, i32 type, Array<void*>& out) {
    for (u32 node = word(link_offset); node != no_link; node = word(node + 4)) {
        const i32 node_type = type_of(node);
        if (node_type == script_data_branch)
            collect_values_of_type(child_link(node), type, out);
        else if (node_type == type)
            out.push_back(value(node));
    }
}

u32 ScriptDataStore::walk_path(const u32* keys, u32 count) {
    u32 link = root_link;
    for (u32 i = 0; i + 1 < count; ++i) {
        const u32 node = find_child(link, keys[i], nullptr);
        if (node == no_link || type_of(node) != script_data_branch) {
            const u32 empty = no_link;
            set(link, keys[i], script_data_branch, 4, &empty);
        }
        // Searched again because set may have made the node or moved it to another block.
        link = child_link(find_child(link, keys[i], nullptr));
    }
    return link;
}

bool ScriptDataStore::load_entry(const u8*& cursor, const u8* end) {
    const u8* p = cursor;
    auto take = [&](u32& out) {
        if (end - p < 4)
            return false;
        out = read_u32(p);
        p += 4;
        return true;
    };
    u32 count = 0;
    // Dividing the bytes left, not multiplying count, keeps a huge count from wrapping past the
    // check.
    if (!take(count) || count == 0 || count > static_cast<u64>(end - p) / 4)
        return false;
    const u8* keys_at = p;
    p += count * 4u;
    u32 type = 0;
    if (!take(type))
        return false;
    u32 raw = 0;
    const u8* text = nullptr;
    u32 length = 0;
    if (type == script_data_bool || type == script_data_number) {
        if (!take(raw))
            return false;
    } else if (type == script_data_string) {
        // The plain length is tested first because padded wraps to 0 for lengths above 0xFFFFFFFC.
        if (!take(length) || length > static_cast<u64>(end - p) || padded(length) > static_cast<u64>(end - p))
            return false;
        text = p;
        p += padded(length);
    }
    // An entry of another type ends at its type word: the cursor moves past that, nothing is
    // stored and the result is true.
    cursor = p;
    if (type != script_data_bool && type != script_data_number && type != script_data_string)
        return true;
    Array<u32> keys(storage_.allocator());
    keys.resize(count);
    std::memcpy(keys.data(), keys_at, count * 4u);
    const u32 link = walk_path(keys.data(), count);
    const u32 key = keys[count - 1];
    if (type == script_data_bool) {
        const u8 flag = raw != 0;
        set(link, key, script_data_bool, 1, &flag);
    } else if (type == script_data_number) {
        set(link, key, script_data_number, 4, &raw);
    } else if (type == script_data_string) {
        // Stored with its terminating zero, whether or not the entry has one.
        const bool terminated = length > 0 && text[length - 1] == 0;
        Array<u8> value(storage_.allocator());
        // Text "ab" without a zero takes 3 bytes, and empty text takes 1.
        value.resize(terminated ? length : length + 1);
        if (length)
            std::memcpy(value.data(), text, length);
        value[value.size() - 1] = 0;
        set(link, key, script_data_string, value.size(), value.data());
    }
    return true;
}

}  // namespace torven
