-- AI: a broadphase of four posts that the phase places (far from the other
-- phases' units), queried after adds, a move and a remove: each query finds
-- exactly the entries whose sphere its sphere reaches, nearest first, and
-- leaves the result table's later entries alone. Then
-- AI.find_intersecting_units pairs the posts that stand closer than twice
-- the radius, swept along x or y.

local Check = require("e2e/check")

local Phase = { name = "ai", frames = 5 }

local POST = "e2e/world/post"
-- Where the posts stand: B is 1 from A along x, C 3 from A, D 6 from A
-- along y.
local PLACES = {
    A = { -100, 0, 0 },
    B = { -99, 0, 0 },
    C = { -97, 0, 0 },
    D = { -100, 6, 0 },
}
-- Every entry's sphere in the broadphase.
local RADIUS = 0.5
-- What a query table holds beyond the hits.
local UNTOUCHED = "untouched"

local function vector(p)
    return Vector3(p[1], p[2], p[3])
end

-- Queries around p and checks the hits against the expected posts, in order.
local function check_query(state, p, radius, expected, what)
    local result = {}
    for i = 1, 5 do
        result[i] = UNTOUCHED
    end
    local n = Broadphase.query(state.broadphase, vector(p), radius, result)
    local names = {}
    for i = 1, math.min(type(n) == "number" and n or 0, 5) do
        names[i] = state.name_of[result[i]] or tostring(result[i])
    end
    local seen = table.concat(names, ", ")
    Check.that(n == #expected, string.format("Broadphase.query %s finds %d posts (%s: %s)", what, #expected,
        tostring(n), seen))
    for i, name in ipairs(expected) do
        Check.that(result[i] == state.units[name],
            string.format("Broadphase.query %s finds post %s at %d, nearest first (%s)", what, name, i, seen))
    end
    for i = #expected + 1, 5 do
        Check.that(result[i] == UNTOUCHED, string.format("Broadphase.query %s leaves entry %d alone", what, i))
    end
end

-- The pairs find_intersecting_units gives for the named posts, as "XY"
-- texts sorted.
local function intersecting(state, names, radius)
    local units = {}
    for i, name in ipairs(names) do
        units[i] = state.units[name]
    end
    local flat = AI.find_intersecting_units(units, radius)
    Check.that(type(flat) == "table", "AI.find_intersecting_units gives a table")
    Check.that(#flat % 2 == 0, "AI.find_intersecting_units gives pairs (" .. #flat .. " entries)")
    local pairs_found = {}
    for k = 1, #flat, 2 do
        local a, b = names[flat[k] + 1], names[flat[k + 1] + 1]
        Check.that(a and b, "AI.find_intersecting_units gives 0-based positions in the table")
        pairs_found[#pairs_found + 1] = a < b and a .. b or b .. a
    end
    table.sort(pairs_found)
    return table.concat(pairs_found, " ")
end

function Phase.start(game)
    local state = { units = {}, name_of = {}, ids = {} }
    game.ai = state
    for name, p in pairs(PLACES) do
        local unit = World.spawn_unit(game.world, POST, vector(p))
        Check.that(unit ~= nil, "the post " .. name .. " spawned")
        state.units[name] = unit
        state.name_of[unit] = name
    end
    state.broadphase = Broadphase(1, 8)
    Check.that(type(state.broadphase) == "userdata", "Broadphase(1, 8) makes a broadphase")
    for _, name in ipairs({ "A", "B", "C", "D" }) do
        local id = Broadphase.add(state.broadphase, state.units[name], vector(PLACES[name]), RADIUS)
        Check.that(type(id) == "number",
            "Broadphase.add gives post " .. name .. " an entry id (" .. tostring(id) .. ")")
        state.ids[name] = id
    end
end

function Phase.step(game, frame)
    local state = game.ai
    local bp = state.broadphase
    -- Reached: a sphere of radius r at distance d from an entry, when
    -- RADIUS + r > d.
    check_query(state, PLACES.A, 0.6, { "A", "B" }, "around A")
    check_query(state, { -97.8, 0, 0 }, 1, { "C", "B" }, "between B and C")
    check_query(state, { -100, 3, 0 }, 0.6, {}, "between A and D")
    Broadphase.move(bp, state.ids.D, Vector3(-100.5, 0.2, 0))
    check_query(state, PLACES.A, 0.6, { "A", "D", "B" }, "around A after D moved next to it")
    Broadphase.remove(bp, state.ids.B)
    check_query(state, PLACES.A, 0.6, { "A", "D" }, "around A after B was removed")
    check_query(state, PLACES.B, 0.2, {}, "where B was removed")

    -- A and B stand 1 apart: a pair for radius 1, none for 0.5 (1 is not
    -- closer than 2 x 0.5).
    local found = intersecting(state, { "A", "C", "B" }, 1)
    Check.that(found == "AB", "AI.find_intersecting_units pairs A and B alone for radius 1 (" .. found .. ")")
    found = intersecting(state, { "A", "C", "B" }, 0.5)
    Check.that(found == "", "AI.find_intersecting_units pairs nothing for radius 0.5 (" .. found .. ")")
    -- Spread along y, swept on y: D stands 6 from A and B along y.
    found = intersecting(state, { "D", "A", "B" }, 3.5)
    Check.that(found == "AB AD BD", "AI.find_intersecting_units pairs all three for radius 3.5 (" .. found .. ")")
    found = intersecting(state, { "D", "A", "B" }, 2.5)
    Check.that(found == "AB", "AI.find_intersecting_units pairs A and B alone for radius 2.5 (" .. found .. ")")
    found = intersecting(state, {}, 1)
    Check.that(found == "", "AI.find_intersecting_units of no units pairs nothing")
    return true
end

function Phase.finish(game)
    local state = game.ai
    Broadphase.__gc(state.broadphase)
    for _, unit in pairs(state.units) do
        World.destroy_unit(game.world, unit)
    end
    game.ai = nil
end

return Phase
