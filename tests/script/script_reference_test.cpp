// The script reference (docs/script_reference.md) against the game layer as a
// game starts it: every function of every registered module, every callable
// module and every global function the engine adds must have an entry, and
// every entry must name one of them.
//
// An entry is a line "### Module.function(arguments)" or "### Name(arguments)"
// (a callable module or a global function). A section headed by several
// modules ("## Keyboard, Mouse, Pad1") holds the functions all of them have,
// and its entries ("### Controller.pressed(id)") stand for each of them.
// Headings of another form ("### function update(dt)") are not entries.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "game_fixture.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

// The globals of the script language's own base library: not part of the
// engine's interface unless the reference has an entry for one the engine
// replaces.
const std::set<std::string> base_library = {
    "assert", "collectgarbage", "dofile", "error", "gcinfo", "getfenv", "getmetatable", "ipairs",
    "load", "loadfile", "loadstring", "module", "newproxy", "next", "pairs", "pcall", "print",
    "rawequal", "rawget", "rawset", "require", "select", "setfenv", "setmetatable", "tonumber",
    "tostring", "type", "unpack", "xpcall"};

bool is_module_table(lua_State* L, const char* key) {
    lua_getfield(L, -1, "_name");
    const bool named = lua_type(L, -1) == LUA_TSTRING && std::string(lua_tostring(L, -1)) == key;
    lua_pop(L, 1);
    return named;
}

// "Module.function" for each function of each module table (the names that
// begin with an underscore are metamethods and fields, not functions to
// call), "Module" for each module whose metatable has __call, and the name of
// each C function among the globals.
struct Registered {
    std::set<std::string> required;   // must have an entry
    std::set<std::string> permitted;  // may have one (replaced base functions)
};

Registered registered_functions(lua_State* L) {
    Registered result;
    lua_pushnil(L);
    while (lua_next(L, LUA_REGISTRYINDEX)) {
        if (lua_type(L, -2) == LUA_TSTRING && lua_istable(L, -1) && is_module_table(L, lua_tostring(L, -2))) {
            const std::string module = lua_tostring(L, -2);
            lua_pushnil(L);
            while (lua_next(L, -2)) {
                if (lua_type(L, -2) == LUA_TSTRING && lua_isfunction(L, -1) && lua_tostring(L, -2)[0] != '_')
                    result.required.insert(module + "." + lua_tostring(L, -2));
                lua_pop(L, 1);
            }
            if (lua_getmetatable(L, -1)) {
                lua_getfield(L, -1, "__call");
                if (lua_isfunction(L, -1))
                    result.required.insert(module);
                lua_pop(L, 2);
            }
        }
        lua_pop(L, 1);
    }
    lua_pushnil(L);
    while (lua_next(L, LUA_GLOBALSINDEX)) {
        if (lua_type(L, -2) == LUA_TSTRING && lua_iscfunction(L, -1)) {
            const std::string name = lua_tostring(L, -2);
            (base_library.count(name) ? result.permitted : result.required).insert(name);
        }
        lua_pop(L, 1);
    }
    return result;
}

// The names the reference's entries stand for, each with the line of its entry.
std::multimap<std::string, int> reference_entries(const std::string& text) {
    static const std::regex section(R"(^## (.*)$)");
    static const std::regex module_list(R"(^[A-Z][A-Za-z0-9]*(, [A-Z][A-Za-z0-9]*)+$)");
    static const std::regex entry(R"(^### ([A-Za-z_][A-Za-z0-9_]*)(?:\.([A-Za-z_][A-Za-z0-9_]*))?\()");
    std::multimap<std::string, int> entries;
    std::vector<std::string> shared_modules;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        std::smatch match;
        if (std::regex_match(line, match, section)) {
            shared_modules.clear();
            const std::string heading = match[1];
            if (std::regex_match(heading, module_list)) {
                std::istringstream names(heading);
                std::string name;
                while (std::getline(names >> std::ws, name, ','))
                    shared_modules.push_back(name);
            }
        } else if (std::regex_search(line, match, entry)) {
            if (!match[2].matched)
                entries.emplace(match[1], number);
            else if (shared_modules.empty())
                entries.emplace(match[1].str() + "." + match[2].str(), number);
            else
                for (const std::string& module : shared_modules)
                    entries.emplace(module + "." + match[2].str(), number);
        }
    }
    return entries;
}

class ScriptReferenceTest : public test::GameFixture {
protected:
    // The game layer as the game starts it, with a save folder so that the
    // save system's module is registered too.
    void start_game() {
        write_content("function init() end function update() end function render() end function shutdown() end");
        data.write_file("settings.ini", "boot_script = \"main\"\nrender_config = \"core/rc\"\nwin32 = {\n    save_dir = \"" +
                                            std::string(data / "saves") + "\"\n}\n");
        start();
    }
};

TEST_F(ScriptReferenceTest, EveryRegisteredFunctionHasAnEntryAndEveryEntryNamesOne) {
    start_game();
    const Registered functions = registered_functions(game().environment().state());
    ASSERT_TRUE(functions.required.count("SaveSystem.auto_save")) << "the save system's module is missing";

    const std::string text = test::read_text(VANTOR_SCRIPT_REFERENCE);
    ASSERT_FALSE(text.empty()) << "cannot read " << VANTOR_SCRIPT_REFERENCE;
    const std::multimap<std::string, int> entries = reference_entries(text);

    for (const std::string& name : functions.required)
        EXPECT_TRUE(entries.count(name)) << "docs/script_reference.md has no entry for " << name;
    for (const auto& [name, line] : entries) {
        EXPECT_TRUE(functions.required.count(name) || functions.permitted.count(name))
            << "docs/script_reference.md line " << line << ": " << name << " is no registered function";
        EXPECT_EQ(entries.count(name), 1u) << "docs/script_reference.md line " << line << ": " << name
                                           << " has more than one entry";
    }
}

TEST(ScriptReferenceEntries, SectionsOfSeveralModulesStandForEach) {
    const std::multimap<std::string, int> entries = reference_entries(
        "# Title\n## Unit\n### Unit.alive(unit)\n### function update(dt)\ntext\n"
        "## Keyboard, Mouse\n### Controller.pressed(id)\n## Vector3\n### Vector3(x, y, z)\n#### not an entry\n");
    std::vector<std::pair<std::string, int>> listed(entries.begin(), entries.end());
    const std::vector<std::pair<std::string, int>> expected = {
        {"Keyboard.pressed", 7}, {"Mouse.pressed", 7}, {"Unit.alive", 3}, {"Vector3", 9}};
    EXPECT_EQ(listed, expected);
}

}  // namespace
}  // namespace torven
