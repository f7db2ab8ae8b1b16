-- What the in-process harness (the frames test) tells the game about what it
-- sees from outside: the window as the window system has it, and the levels
-- the sound output mixed. vantor alone runs the game without the harness;
-- then Harness.present() is false and the phases leave out these checks.
--
-- The harness answers after every update, so what a phase asks for in one
-- step it reads in the next.

local Check = require("e2e/check")

local Harness = {}

-- The harness's table, or nil.
local function shared()
    return rawget(_G, "E2eHarness")
end

function Harness.present()
    return shared() ~= nil
end

-- The game window after the last update: title, focus, cursor (a cursor of
-- its own is set), cursor_shown and cursor_clipped; nil without the harness.
function Harness.window()
    local h = shared()
    if not h then
        return nil
    end
    Check.that(type(h.window) == "table", "the harness reported the window")
    return h.window
end

-- Asks the harness to take the keyboard focus off the window after this
-- update, as a user would.
function Harness.drop_focus()
    local h = shared()
    if h then
        h.drop_focus = true
    end
end

-- Asks the harness to read what the world's sound output mixes next, after
-- this update (the world's sounds play on through what it reads).
function Harness.ask_mix(world)
    local h = shared()
    if h then
        h.mixed = nil
        h.mix_world = world
    end
end

-- The mix asked for in the previous step: {left, right, voices}, the
-- root-mean-square level of each channel and the number of sounds the world
-- holds; nil without the harness.
function Harness.mixed()
    local h = shared()
    if not h then
        return nil
    end
    Check.that(type(h.mixed) == "table", "the harness read the mix asked for: " .. tostring(h.mixed))
    local mixed = h.mixed
    h.mixed = nil
    return mixed
end

return Harness
