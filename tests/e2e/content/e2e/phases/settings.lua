-- User settings: values set from script read back the same and are saved to
-- the user settings file under the configuration folder (the test reads the
-- file after the game: the "e2e_play" member with these values).

local Check = require("e2e/check")
local Values = require("e2e/play/values")

local Phase = { name = "settings", frames = 5 }

-- The path of keys under "e2e_play" and the value set there; read back as
-- Lua sees settings values (a sequence of numbers becomes an array).
local SETTINGS = {
    { { "volume" }, 0.25 },
    { { "player" }, "e2e tester" },
    { { "subtitles" }, true },
    { { "keys", "jump" }, "space" },
    { { "resolution" }, { 1280, 720 } },
    { { "slots", 2, "name" }, "second" },
}

local function path_text(path)
    local parts = {}
    for i, key in ipairs(path) do
        parts[i] = tostring(key)
    end
    return "e2e_play." .. table.concat(parts, ".")
end

function Phase.start(game)
    Check.that(Application.win32_user_setting("e2e_play", "never_set") == nil,
               "a user setting never set reads nil")
    for _, entry in ipairs(SETTINGS) do
        local args = { "e2e_play", unpack(entry[1]) }
        args[#args + 1] = entry[2]
        Application.set_win32_user_setting(unpack(args))
    end
end

function Phase.step(game, frame)
    for _, entry in ipairs(SETTINGS) do
        local value = Application.win32_user_setting("e2e_play", unpack(entry[1]))
        local same = Values.same(entry[2], value)
        Check.that(same, string.format("the user setting %s reads back what was set (%s)", path_text(entry[1]),
                                       tostring(value)))
    end
    local slots = Application.win32_user_setting("e2e_play", "slots")
    Check.that(type(slots) == "table" and slots[1] == nil and type(slots[2]) == "table" and slots[2].name == "second",
               "setting slots[2].name makes an array of two with an object second")
    Application.save_win32_user_settings()
    return true
end

return Phase
