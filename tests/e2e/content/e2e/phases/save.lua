-- The save system: a table saved and loaded back the same; loading a name
-- never saved, a save file that is broken (the test leaves one named
-- "e2e_broken" in the save folder) and a name with a character saves refuse
-- each fail with their error.

local Check = require("e2e/check")
local Values = require("e2e/play/values")

local Phase = { name = "save", frames = 240 }

-- The table saved; made each time it is used, since a Vector3 made by a
-- script lasts one frame.
local function saved()
    return {
        level = 3,
        score = 1234.5,
        name = "e2e player",
        alive = true,
        inventory = { "sword", "shield", "potion" },
        position = Vector3(1, -2, 3.5),
        flags = { door_open = false, visited = { 1, 2, 4 } },
    }
end

-- The loads started once the save is done, with the error each must give
-- (nil: loads the saved table).
local LOADS = {
    { name = "e2e_play" },
    { name = "e2e_never_saved", error = "NOVALITH_SAVEDATA_ERROR_MISSING" },
    { name = "e2e_broken", error = "NOVALITH_SAVEDATA_BROKEN" },
    { name = "E2E/../play", error = "NOVALITH_SAVEDATA_INVALID_FILENAME" },
}

local function token(value, what)
    Check.that(type(value) == "userdata", what .. " gives a token")
    return value
end

-- The token's progress once done, else nil; the token is closed when done.
local function finished(t, what)
    local progress = SaveSystem.progress(t)
    Check.that(type(progress) == "table", "the progress of " .. what .. " is a table")
    Check.that(type(progress.done) == "boolean", "the progress of " .. what .. " says whether it is done")
    if not progress.done then
        return nil
    end
    SaveSystem.close(t)
    Check.that(SaveSystem.progress(t) == nil, "a closed token of " .. what .. " has no progress")
    return progress
end

function Phase.start(game)
    Check.that(SaveSystem ~= nil, "the game has a save system (the settings name a save folder)")
    game.save = { saving = token(SaveSystem.auto_save("e2e_play", saved()), "saving a table") }
end

function Phase.step(game, frame)
    local state = game.save
    if state.saving then
        local progress = finished(state.saving, "the save")
        if not progress then
            return false
        end
        Check.that(progress.error == nil, "the save succeeds (" .. tostring(progress.error) .. ")")
        state.saving = nil
        state.loads = {}
        for i, load in ipairs(LOADS) do
            state.loads[i] = token(SaveSystem.auto_load(load.name), "loading " .. load.name)
        end
        return false
    end
    for i, load in ipairs(LOADS) do
        local t = state.loads[i]
        if t then
            local progress = finished(t, "loading " .. load.name)
            if progress then
                state.loads[i] = false
                if load.error then
                    Check.that(progress.error == load.error,
                               string.format("loading %s fails with %s (%s)", load.name, load.error,
                                             tostring(progress.error)))
                    Check.that(progress.data == nil, "a failed load of " .. load.name .. " gives no data")
                else
                    Check.that(progress.error == nil, "loading the save succeeds (" .. tostring(progress.error) .. ")")
                    local same, where = Values.same(saved(), progress.data, "saved")
                    Check.that(same, "the loaded table is the saved one (differs at " .. tostring(where) .. ")")
                end
            end
        end
    end
    for i = 1, #LOADS do
        if state.loads[i] then
            return false
        end
    end
    return true
end

function Phase.finish(game)
    game.save = nil
end

return Phase
