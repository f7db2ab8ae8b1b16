// The SaveSystem script module: one script value saved or loaded per save
// name, on the save system's thread, with progress polled by token. The
// module exists only when the application has a save system (the setting
// "save_dir"). Main state, main thread only.
//
// A save token is a 4-byte userdata without a metatable. A save name is
// checked by the save system: any character outside lower-case letters,
// digits, '_' and '-' (separators, "..", absolute paths, upper case) makes
// the token's progress {done = true, error = "NOVALITH_SAVEDATA_INVALID_FILENAME"}
// and nothing is written. Nothing here raises a script error.

#include <cstring>

#include "application/save/save_system.h"
#include "application/save/script_value_payload.h"
#include "foundation/core/log.h"
#include "script/lua_environment.h"
#include "script/script_registrars.h"
#include "script/script_vector3_binding.h"

namespace torven {

namespace {

// A name that is not a string, is empty or holds a zero byte is handed on
// as one the save system refuses, so that it fails like any other bad name
// instead of being cut short or taken as the bare extension.
constexpr const char* refused_name = "/";

String save_name(lua_State* L, int index, Allocator& allocator) {
    size_t length = 0;
    const char* text = lua_type(L, index) == LUA_TSTRING ? lua_tolstring(L, index, &length) : nullptr;
    if (!text || length == 0 || std::strlen(text) != length)
        text = refused_name;
    return String(text, allocator);
}

int push_token(lua_State* L, u32 token) {
    auto* box = static_cast<u32*>(lua_newuserdata(L, sizeof(u32)));
    *box = token;
    return 1;
}

// The token of a SaveToken at index; 0 (no token) for any other value.
u32 read_token(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TUSERDATA || lua_objlen(L, index) != sizeof(u32))
        return 0;
    if (lua_getmetatable(L, index)) {
        lua_pop(L, 1);
        return 0;
    }
    u32 token;
    std::memcpy(&token, lua_touserdata(L, index), sizeof token);
    return token;
}

// auto_save(name, value): the value as a script value payload. A value the
// stream cannot write whole (nesting past its depth) is logged and gives
// no token.
// Quaternion and Matrix4x4 values have no tag in the stream: they are left
// out as they always were, and one line per save names them.
int save_auto_save(lua_State* L) {
    save::SaveSystem* saves = save::SaveSystem::instance();
    if (!saves)
        return 0;
    ScriptVector3Binding vectors;
    SharedBlob payload;
    u32 size = 0;
    // The payload is released on the save thread as well: it comes from the
    // save system's thread-safe allocator.
    LuaValueOmissions left_out;
    if (!write_script_value_payload(L, 2, saves->allocator(), vectors, payload, size, &left_out)) {
        log_message("Script", "SaveSystem.auto_save: the value cannot be saved");
        return 0;
    }
    if (left_out.count > 0)
        log_message("Script",
                    "SaveSystem.auto_save: left out %s: a save holds no Quaternion or Matrix4x4 values "
                    "(save them as Vector3 values or tables of numbers)",
                    left_out.text);
    return push_token(L, saves->auto_save(save_name(L, 1, saves->allocator()), payload, size));
}

int save_auto_load(lua_State* L) {
    save::SaveSystem* saves = save::SaveSystem::instance();
    if (!saves)
        return 0;
    return push_token(L, saves->auto_load(save_name(L, 1, saves->allocator())));
}

// progress(token): {done, error, progress} and, for a load done without
// error, data (nil when the payload does not decode within its size); nil
// for a token the save system does not know.
int save_progress(lua_State* L) {
    save::SaveSystem* saves = save::SaveSystem::instance();
    const u32 token = read_token(L, 1);
    save::ProgressInformation* record = saves && token ? saves->translate(token) : nullptr;
    if (!record) {
        lua_pushnil(L);
        return 1;
    }
    lua_createtable(L, 0, 4);
    lua_pushboolean(L, record->done);
    lua_setfield(L, -2, "done");
    if (record->error) {
        lua_pushstring(L, record->error);
        lua_setfield(L, -2, "error");
    }
    lua_pushnumber(L, record->progress);
    lua_setfield(L, -2, "progress");
    if (record->kind == save::ProgressInformation::kind_load && record->done && !record->error) {
        auto* load = static_cast<save::LoadProgressInformation*>(record);
        ScriptVector3Binding vectors;
        if (read_script_value_payload(L, load->data.data(), load->size, vectors))
            lua_setfield(L, -2, "data");
    }
    return 1;
}

int save_close(lua_State* L) {
    save::SaveSystem* saves = save::SaveSystem::instance();
    const u32 token = read_token(L, 1);
    if (saves && token)
        saves->close(token);
    return 0;
}

}  // namespace

void register_save_script_api(LuaEnvironment& environment, Application*, Allocator*) {
    if (!save::SaveSystem::instance())
        return;
    environment.add_module_function("SaveSystem", "auto_save", &save_auto_save, nullptr);
    environment.add_module_function("SaveSystem", "auto_load", &save_auto_load, nullptr);
    environment.add_module_function("SaveSystem", "progress", &save_progress, nullptr);
    environment.add_module_function("SaveSystem", "close", &save_close, nullptr);
}

}  // namespace torven
