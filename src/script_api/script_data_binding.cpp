/*
 * Moves values between the Lua stack and a ScriptDataStore, a tree of nodes reached through links.
 * walk follows every key but the last and returns the link of the chain holding the last one;
 * script_set_data replaces the entry there, and find_path gives script_get_data and
 * script_has_data the node to read. Functions and tables stay in the Lua registry with only a
 * reference in the store, so release_node_references has to run before such a node is removed or
 * overwritten, while its bytes can still be read.
 */
#include "script_api/script_data_binding.h"

#include <cstring>

#include "foundation/core/log.h"
#include "script/lua_environment.h"
#include "script/lua_stack.h"
#include "script/temporary_pool.h"
#include "script/unit_reference.h"
#include "script_api/binding_conventions.h"
#include "world/script_data_store.h"

namespace torven {

namespace {

constexpr u32 no_link = ScriptDataStore::no_link;

// The key at index: a string's name id high word, or a number's integer.
bool read_key(lua_State* state, int index, const char* function, u32& key) {
    // lua_type is asked rather than lua_isnumber or lua_isstring, which accept convertible values:
    // the string "1" is a name, the number 1 an integer key.
    const int type = lua_type(state, index);
    if (type == LUA_TSTRING) {
        key = LuaStack(state).to_id32(index);
        return true;
    }
    if (type == LUA_TNUMBER) {
        key = static_cast<u32>(lua_tointeger(state, index));
        return true;
    }
    log_bad_argument(function, index, "key (string or number)");
    return false;
}

void release_reference(const u8* value) {
    ScriptDataReference reference;
    std::memcpy(&reference, value, sizeof reference);
    if (reference.state)
        luaL_unref(reference.state, LUA_REGISTRYINDEX, reference.reference);
}

// Releases the references of the node and, for a branch, of all below it.
void release_node_references(const ScriptDataStore& store, u32 node) {
    const i32 type = store.type_of(node);
    if (type == script_data_script_reference) {
        release_reference(store.value(node));
    } else if (type == script_data_branch) {
        // A branch holds the link to its first child, and the word 4 past a node's offset links to
        // its next sibling. The store is only read here; the caller removes the node afterwards.
        for (u32 child = store.word(ScriptDataStore::child_link(node)); child != no_link; child = store.word(child + 4))
            release_node_references(store, child);
    }
}

// The link of the last key's chain after walking keys first..last-1; no_link
// when the path is missing and may not be made.
u32 walk(lua_State* state, ScriptDataStore& store, int first, int last, bool may_create, const char* function,
         bool& bad_key) {
    // A path of one key skips the loop and gives the root link. For the arguments (unit, "a", "b",
    // 5) script_set_data passes first 2 and last 3, so only "a" is walked and "b" is left to the
    // caller.
    u32 link = ScriptDataStore::root_link;
    for (int i = first; i < last; ++i) {
        u32 key;
        if (!read_key(state, i, function, key)) {
            bad_key = true;
            return no_link;
        }
        u32 previous = 0;
        u32 node = store.find_child(link, key, &previous);
        // A plain value in the middle of a path counts as missing. After "a" = 5, setting "a", "b"
        // = 1 turns "a" into a branch and the 5 is gone; without may_create the walk just ends
        // here.
        if (node == no_link || store.type_of(node) != script_data_branch) {
            if (!may_create)
                return no_link;
            if (node != no_link) {
                release_node_references(store, node);
                store.remove(link, key);
            }
            // A new branch holds one word, no_link, until it gets a child. The second find_child
            // fetches the node's offset, which the next link is made from.
            store.set(link, key, script_data_branch, sizeof(u32), &no_link);
            node = store.find_child(link, key, &previous);
        }
        link = ScriptDataStore::child_link(node);
    }
    return link;
}

// Pushes the value of node (nothing for a branch); the result count.
int push_node_value(lua_State* state, const ScriptDataStore& store, u32 node) {
    const u8* value = store.value(node);
    LuaStack stack(state);
    switch (store.type_of(node)) {
    case script_data_bool:
        lua_pushboolean(state, value[0] != 0);
        return 1;
    case script_data_number: {
        f32 number;
        std::memcpy(&number, value, sizeof number);
        lua_pushnumber(state, number);
        return 1;
    }
    case script_data_string: {
        // The stored size is padded; the text ends at its first zero, and a
        // store image from a resource may lack one.
        const u32 size = store.value_size(node);
        // "abc" is stored with its zero and comes back with length 3. A text with a zero inside
        // comes back only up to that zero.
        const void* end = std::memchr(value, 0, size);
        lua_pushlstring(state, reinterpret_cast<const char*>(value),
                        end ? static_cast<const u8*>(end) - value : size);
        return 1;
    }
    case script_data_vector3:
    case script_data_quaternion:
    case script_data_matrix: {
        f32 floats[16];
        std::memcpy(floats, value, store.type_of(node) == script_data_matrix ? 64 : store.type_of(node) == script_data_quaternion ? 16 : 12);
        if (store.type_of(node) == script_data_vector3)
            stack.push_vector3(floats);
        else if (store.type_of(node) == script_data_quaternion)
            stack.push_quaternion(floats);
        else
            stack.push_matrix4x4(floats);
        return 1;
    }
    case script_data_unit: {
        // Slot in the low half, generation in the high half: slot 5 of generation 2 gives
        // 0x00020005. The unit is not resolved here.
        u16 slot, generation;
        std::memcpy(&slot, value, 2);
        std::memcpy(&generation, value + 2, 2);
        stack.push_unit_reference(static_cast<u32>(generation) << 16 | slot);
        return 1;
    }
    case script_data_pointer: {
        void* pointer;
        std::memcpy(&pointer, value, sizeof pointer);
        lua_pushlightuserdata(state, pointer);
        return 1;
    }
    case script_data_script_reference: {
        // Coroutines have their own lua_State but share one registry, so environments are
        // compared, not state pointers. In another environment the number would name an unrelated
        // registry entry.
        ScriptDataReference reference;
        std::memcpy(&reference, value, sizeof reference);
        // A reference lives in the registry of the state that stored it.
        if (!reference.state || environment_of(reference.state) != environment_of(state))
            return 0;
        lua_rawgeti(state, LUA_REGISTRYINDEX, reference.reference);
        return 1;
    }
    default:
        return 0;
    }
}

}  // namespace

int script_set_data(lua_State* state, ScriptDataStore& store, int first_key, const char* function) {
    const int value_index = lua_gettop(state);
    if (value_index <= first_key) {
        log_message("Script", "%s: a key and a value are expected", function);
        return 0;
    }
    u32 key;
    // The last key is checked before walk runs, so a bad one cannot leave new branches behind.
    if (!read_key(state, value_index - 1, function, key))
        return 0;
    bool bad_key = false;
    const u32 link = walk(state, store, first_key, value_index - 1, true, function, bad_key);
    if (bad_key)
        return 0;

    u32 previous = 0;
    const u32 existing = store.find_child(link, key, &previous);
    if (existing != no_link) {
        // References are released before anything is written over them, and a branch goes with its
        // whole subtree. Storing the same table again works, as the argument on the stack keeps it
        // alive until luaL_ref takes it anew.
        const i32 type = store.type_of(existing);
        if (type == script_data_script_reference || type == script_data_branch) {
            release_node_references(store, existing);
            store.remove(link, key);
        }
    }

    const int type = lua_type(state, value_index);
    switch (type) {
    case LUA_TNIL:
        store.remove(link, key);
        return 0;
    case LUA_TBOOLEAN: {
        const u8 flag = lua_toboolean(state, value_index) ? 1 : 0;
        store.set(link, key, script_data_bool, 1, &flag);
        return 0;
    }
    case LUA_TNUMBER: {
        // Numbers narrow to f32: 16777217 is read back as 16777216.
        const f32 number = static_cast<f32>(lua_tonumber(state, value_index));
        store.set(link, key, script_data_number, sizeof number, &number);
        return 0;
    }
    case LUA_TSTRING: {
        size_t length = 0;
        const char* text = lua_tolstring(state, value_index, &length);
        // The limit keeps length + 1 inside u32: the longest accepted text, 0xFFFFFEFF bytes,
        // gives 0xFFFFFF00.
        if (length >= 0xFFFFFF00u) {
            log_message("Script", "%s: the text is too long to store", function);
            return 0;
        }
        // Lua keeps a zero after the text, so length + 1 bytes include the terminator.
        store.set(link, key, script_data_string, static_cast<u32>(length) + 1, text);
        return 0;
    }
    case LUA_TLIGHTUSERDATA:
    case LUA_TUSERDATA: {
        const void* pointer = lua_touserdata(state, value_index);
        // Tested ahead of the tag, because a unit reference is light userdata as well and would
        // otherwise be handled as a temporary or a bare pointer.
        if (type == LUA_TLIGHTUSERDATA && UnitReference::is_reference(pointer)) {
            const u16 unit[2] = {static_cast<u16>(UnitReference::slot(pointer)),
                                 static_cast<u16>(UnitReference::generation(pointer))};
            store.set(link, key, script_data_unit, sizeof unit, unit);
            return 0;
        }
        f32 floats[16];
        switch (temporary_tag(state, value_index)) {
        case Vector3Temporary::type_tag:
            std::memcpy(floats, static_cast<const u8*>(pointer) + 4, 12);
            store.set(link, key, script_data_vector3, 12, floats);
            return 0;
        case QuaternionTemporary::type_tag:
            std::memcpy(floats, static_cast<const u8*>(pointer) + 4, 16);
            store.set(link, key, script_data_quaternion, 16, floats);
            return 0;
        case Matrix4x4Temporary::type_tag:
            std::memcpy(floats, static_cast<const u8*>(pointer) + 4, 64);
            store.set(link, key, script_data_matrix, 64, floats);
            return 0;
        default:
            store.set(link, key, script_data_pointer, sizeof pointer, &pointer);
            return 0;
        }
    }
    case LUA_TFUNCTION:
    case LUA_TTABLE: {
        // luaL_ref pops what it stores, so it gets a copy and the argument stays at value_index.
        // The state is kept with the number because releasing needs both.
        lua_pushvalue(state, value_index);
        const ScriptDataReference reference{state, luaL_ref(state, LUA_REGISTRYINDEX), 0};
        store.set(link, key, script_data_script_reference, sizeof reference, &reference);
        return 0;
    }
    default:
        return 0;
    }
}

namespace {

// The node under the key path first_key..top (no_link when it is missing);
// false (logged) when the path is not one.
bool find_path(lua_State* state, ScriptDataStore& store, int first_key, const char* function, bool may_create,
               u32& node) {
    const int last = lua_gettop(state);
    if (last < first_key) {
        log_message("Script", "%s: a key is expected", function);
        return false;
    }
    u32 key;
    if (!read_key(state, last, function, key))
        return false;
    bool bad_key = false;
    const u32 link = walk(state, store, first_key, last, may_create, function, bad_key);
    if (bad_key)
        return false;
    u32 previous = 0;
    node = link == no_link ? no_link : store.find_child(link, key, &previous);
    return true;
}

}  // namespace

int script_get_data(lua_State* state, ScriptDataStore& store, int first_key, const char* function,
                    bool may_create) {
    u32 node;
    if (!find_path(state, store, first_key, function, may_create, node))
        return 0;
    // A good path gives exactly one result, nil when there is no value to push; a bad path gives
    // none.
    if (node == no_link || store.type_of(node) == script_data_branch || push_node_value(state, store, node) == 0)
        lua_pushnil(state);
    return 1;
}

int script_has_data(lua_State* state, ScriptDataStore& store, int first_key, const char* function) {
    u32 node;
    if (!find_path(state, store, first_key, function, false, node))
        return 0;
    // A branch counts as data here, although script_get_data answers nil for it.
    lua_pushboolean(state, node != no_link);
    return 1;
}

}  // namespace torven
