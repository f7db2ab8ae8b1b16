// The Localizer module: texts by key from loaded "strings" resources.
//
// A "strings" block: u32 n, n entries {u32 key, u32 text offset} sorted by
// key (unsigned), then zero-terminated UTF-8 texts; a key is the Id32 of the
// key text and an offset counts from the block's start. A localizer is the
// block itself as a light userdata (null when the resource is not loaded).
// The state remembers which name each localizer it handed out came from, so
// lookup reads a block only while that name still holds exactly it, and
// checks every count and offset against the block's size: a stale, foreign or
// malformed localizer gives nil instead of a read outside the block.

#include <cstring>

#include "application/resources/register_resource_types.h"
#include "application/resources/resource_manager.h"
#include "script/lua_environment.h"
#include "script/utility_script_api.h"

namespace torven {

namespace {

// Registry fields of a state with the Localizer module: the resource manager
// (light userdata), and the table {block -> 8-byte name id} of the
// localizers handed out.
constexpr const char* resources_key = "Localizer.resources";
constexpr const char* blocks_key = "Localizer.blocks";

Id64 strings_type() {
    static const Id64 type = resource_type_id("strings");
    return type;
}

ResourceManager* localizer_resources(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, resources_key);
    auto* resources = static_cast<ResourceManager*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    if (!resources || !resources->is_registered(strings_type()))
        return nullptr;
    return resources;
}

// Pushes the table of handed-out localizers.
void push_blocks(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, blocks_key);
    if (lua_istable(L, -1))
        return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, blocks_key);
}

// Localizer(name) through the module's __call: (module, name).
int script_localizer_call(lua_State* L) {
    ResourceManager* resources = localizer_resources(L);
    const Id64 name = LuaStack(L).to_id64(2);
    const void* block = resources ? resources->get_raw(strings_type(), name).data : nullptr;
    if (block) {
        push_blocks(L);
        lua_pushlightuserdata(L, const_cast<void*>(block));
        const u64 id = name.to_u64();
        lua_pushlstring(L, reinterpret_cast<const char*>(&id), sizeof id);
        lua_rawset(L, -3);
        lua_pop(L, 1);
    }
    lua_pushlightuserdata(L, const_cast<void*>(block));
    return 1;
}

// The text of key in the block of size bytes, or null when the key is absent
// or the block does not hold a whole entry table and a terminated text there.
const char* find_text(const u8* block, u32 size, Id32 key) {
    u32 count;
    if (size < sizeof count)
        return nullptr;
    std::memcpy(&count, block, sizeof count);
    if (count > (size - sizeof count) / 8)
        return nullptr;
    u32 low = 0, high = count;
    while (low < high) {
        const u32 mid = low + (high - low) / 2;
        u32 entry[2];
        std::memcpy(entry, block + 4 + 8 * mid, sizeof entry);
        if (entry[0] < key) {
            low = mid + 1;
        } else if (entry[0] > key) {
            high = mid;
        } else {
            const u32 offset = entry[1];
            if (offset >= size || !std::memchr(block + offset, 0, size - offset))
                return nullptr;
            return reinterpret_cast<const char*>(block + offset);
        }
    }
    return nullptr;
}

// Localizer.lookup(localizer, key): the text, or nil.
int script_localizer_lookup(lua_State* L) {
    const void* block = lua_type(L, 1) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, 1) : nullptr;
    ResourceManager* resources = localizer_resources(L);
    if (!block || !resources || !lua_isstring(L, 2)) {
        lua_pushnil(L);
        return 1;
    }
    push_blocks(L);
    lua_pushlightuserdata(L, const_cast<void*>(block));
    lua_rawget(L, -2);
    size_t id_size = 0;
    const char* id_bytes = lua_tolstring(L, -1, &id_size);
    u64 id = 0;
    if (id_bytes && id_size == sizeof id)
        std::memcpy(&id, id_bytes, sizeof id);
    lua_pop(L, 2);

    const ResourceManager::RawBlock loaded = resources->get_raw(strings_type(), Id64(id));
    const char* text = nullptr;
    if (id != 0 && loaded.data == block)
        text = find_text(static_cast<const u8*>(loaded.data), loaded.size, LuaStack(L).to_id32(2));
    if (text)
        lua_pushstring(L, text);
    else
        lua_pushnil(L);
    return 1;
}

}  // namespace

void register_localizer_script_api(LuaEnvironment& environment, ResourceManager* resources) {
    lua_State* L = environment.state();
    lua_pushlightuserdata(L, resources);
    lua_setfield(L, LUA_REGISTRYINDEX, resources_key);
    environment.add_module_metamethod("Localizer", "__call", &script_localizer_call);
    environment.add_module_function("Localizer", "lookup", &script_localizer_lookup, nullptr);
}

}  // namespace torven
