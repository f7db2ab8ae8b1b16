// The DLC script module: a scan of the content's "dlc" folder on the list's
// own thread, and the entries it found. Without a DLC list a scan finds
// nothing. Main state, main thread only.

#include "application/save/dlc_list.h"
#include "foundation/memory/temp_allocator.h"
#include "script/lua_environment.h"
#include "script/script_registrars.h"

namespace torven {

namespace {

int dlc_scan_for_dlc(lua_State*) {
    if (DlcList* list = DlcList::instance())
        list->scan();
    return 0;
}

int dlc_scan_done(lua_State* L) {
    DlcList* list = DlcList::instance();
    lua_pushboolean(L, !list || list->scan_done());
    return 1;
}

// The last finished scan's entries (during a scan, what it found so far):
// one table {name, package} each, from index 1.
int dlc_scan_result(lua_State* L) {
    TempAllocator scratch;
    Array<DlcEntry> entries(scratch);
    if (DlcList* list = DlcList::instance())
        list->result(entries);
    lua_createtable(L, static_cast<int>(entries.size()), 0);
    for (u32 i = 0; i < entries.size(); ++i) {
        lua_createtable(L, 0, 2);
        lua_pushstring(L, entries[i].name.c_str());
        lua_setfield(L, -2, "name");
        lua_pushstring(L, entries[i].package.c_str());
        lua_setfield(L, -2, "package");
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

}  // namespace

void register_dlc_script_api(LuaEnvironment& environment) {
    environment.add_module_function("DLC", "scan_for_dlc", &dlc_scan_for_dlc, nullptr);
    environment.add_module_function("DLC", "scan_done", &dlc_scan_done, nullptr);
    environment.add_module_function("DLC", "scan_result", &dlc_scan_result, nullptr);
}

}  // namespace torven
