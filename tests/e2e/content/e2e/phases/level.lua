-- A level: its units, its track spline, its script data, its navigation
-- mesh (asked through a flock that walks it) and its one flow node, which
-- calls back into script when the level says it is loaded; then the level
-- loaded again, its first handle refused.

local Check = require("e2e/check")
local Callbacks = require("e2e/world/callbacks")

local COURT = "e2e/world/court"
local POST = "e2e/world/post"

local Phase = { name = "level", frames = 5 }

local calls_before

local function near3(v, x, y, z, tolerance, message)
    Callbacks.near3(Check, v, x, y, z, tolerance, message)
end

local function check_units(game, units_before)
    Check.that(World.num_units(game.world) == units_before + 2, "the level added its two units to the world")
    local found = {}
    for _, unit in ipairs(World.units(game.world)) do
        if Unit.is_a(unit, POST) then
            table.insert(found, Unit.world_position(unit, 0).y)
        end
    end
    table.sort(found)
    Check.that(#found == 2, "the level placed two posts (found " .. #found .. ")")
    Check.near(found[1], -2, 1e-4, "a post stands at y = -2")
    Check.near(found[2], 2, 1e-4, "a post stands at y = 2")
end

local function check_spline(level)
    local track = Level.spline(level, "track")
    Check.that(type(track) == "table" and #track == 3, "the track spline has 3 points")
    near3(track[1], 0, 0, 0, 1e-5, "the track starts at the origin")
    near3(track[2], 2, 0, 0, 1e-5, "the track's second point is (2, 0, 0)")
    near3(track[3], 2, 2, 1, 1e-5, "the track ends at (2, 2, 1)")
    local none = Level.spline(level, "nowhere")
    Check.that(type(none) == "table" and #none == 0, "a spline the level lacks has no points")
end

local function check_data(level)
    Check.that(Level.get_data(level, "score") == 3, "the level's data score is 3")
    Check.that(Level.get_data(level, "stage", "number") == 2, "the level's data stage.number is 2")
    Check.that(Level.has_data(level, "score") == true and Level.has_data(level, "lives") == false,
        "the level has the data score and not lives")
end

-- Two agents dropped above the mesh come to rest on it: one on the flat
-- square at z = 0, one on the ramp, whose plane is z = x - 1.
local function check_navigation(level)
    local mesh = Level.navigation_mesh(level)
    Check.that(mesh ~= nil, "the level has a navigation mesh")
    local flock = Flock()
    Flock.set_navigation_mesh(flock, mesh)
    local flat = Flock.add_agent(flock, Vector3(0.5, 0.5, 2), 0.1, 1)
    local ramp = Flock.add_agent(flock, Vector3(1.25, 0.5, 1), 0.1, 1)
    Check.that(flat == 0 and ramp == 1, "the flock numbered its agents 0 and 1")
    Flock.update(flock, 1 / 60)
    local a, b = Flock.agent_position(flock, flat), Flock.agent_position(flock, ramp)
    near3(a, 0.5, 0.5, 0, 1e-3, "the agent over the square came down onto it")
    Check.that(b.x > 1 and b.x < 2, "the agent over the ramp stayed on it (x " .. b.x .. ")")
    Check.near(b.z, b.x - 1, 1e-3, "the agent over the ramp lies on its plane")
    Check.that(b.z > 0.3, "the ramp lifted its agent (z " .. b.z .. ")")
end

function Phase.start(game)
    Callbacks.install(game.results)
    local units_before = World.num_units(game.world)
    local level = World.load_level(game.world, COURT)
    Check.that(level ~= nil, "the level " .. COURT .. " loaded")
    Check.that(World.level(game.world) == level, "the world's level is the one loaded")
    game.level = level
    check_units(game, units_before)
    check_spline(level)
    check_data(level)
    check_navigation(level)
    calls_before = #game.results.level_flow
    Level.trigger_level_loaded(level)
end

function Phase.step(game, frame)
    local calls = game.results.level_flow
    Check.that(#calls == calls_before + 1, "the level's flow node called back once when it was loaded (calls: "
        .. (#calls - calls_before) .. ")")
    local call = calls[#calls]
    Check.that(call[1] == "court" and call[2] == 11, "the level's flow node passed \"court\" and 11 (got "
        .. tostring(call[1]) .. ", " .. tostring(call[2]) .. ")")
    -- Loaded again, the level replaces the one loaded: the old handle is
    -- refused (it never names the new level) and the new one answers.
    local old = game.level
    local level = World.load_level(game.world, COURT)
    Check.that(level ~= nil and level ~= old, "loading the level again gives a new level handle")
    Check.that(World.level(game.world) == level, "the world's level is the one loaded last")
    local values = select("#", Level.get_data(old, "score"))
    Check.that(values == 0, "Level.get_data refuses the replaced level's handle (" .. values .. " values)")
    values = select("#", Level.spline(old, "track"))
    Check.that(values == 0, "Level.spline refuses the replaced level's handle (" .. values .. " values)")
    check_data(level)
    check_spline(level)
    game.level = level
    return true
end

return Phase
