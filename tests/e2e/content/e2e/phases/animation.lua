-- Animation: a unit whose bone "slider" the animations move. A crossfaded
-- animation poses the bone as its keys say after a number of fixed steps; a
-- second one crossfades in over half a second; then the state machine takes
-- over: its "speed" variable scales the playback, its timed event and the
-- animation's trigger reach script through the unit's flow, and an event
-- makes it change state.

local Check = require("e2e/check")
local Calls = require("e2e/motion/calls")
local Stages = require("e2e/motion/stages")

local Phase = { name = "animation", frames = 200 }

local ORIGIN = Vector3(200, 0, 0)
local STEP_TOLERANCE = 0.06

local unit, slider, run, marks
local steps = {}

local function slider_position()
    local p = Unit.local_position(unit, slider)
    Check.that(p ~= nil, "Unit.local_position gives the slider's position")
    return p
end


function Phase.start(game)
    Calls.results = game.results
    game.results.animation_step, game.results.animation_tick = 0, 0
    unit = World.spawn_unit(game.world, "e2e/motion/arm", ORIGIN)
    Check.that(unit ~= nil, "the animated unit spawned")
    slider = Unit.node(unit, "slider")
    Check.that(type(slider) == "number" and slider >= 1, "the unit has the node slider (" .. tostring(slider) .. ")")
    local id = Unit.crossfade_animation(unit, "e2e/motion/slide", 0, 0, true)
    Check.that(type(id) == "number", "crossfade_animation gives an animation id (" .. tostring(id) .. ")")
    marks = {}
    run = Stages.new(steps, "slide")
end


-- Thirty steps into "slide" the slider is half a unit along x, at height 1;
-- then "lift" crossfades in over half a second.
function steps.slide(game, n)
    if n < 31 then
        return
    end
    local p = slider_position()
    Check.near(p.x, 0.5, STEP_TOLERANCE, "the slider moved half a unit in half a second of slide")
    Check.near(p.z, 1, 0.01, "the slider stays at height 1 in slide")
    Check.that(not Unit.is_crossfading_animation(unit), "nothing crossfades while slide plays alone")
    local id = Unit.crossfade_animation(unit, "e2e/motion/lift", 0, 0.5, true)
    Check.that(type(id) == "number", "crossfade_animation gives an id for lift (" .. tostring(id) .. ")")
    return "crossfade"
end

-- While the crossfade runs the slider is between the two poses; once done it
-- follows lift alone: x back at 0, rising.
function steps.crossfade(game, n)
    local fading = Unit.is_crossfading_animation(unit)
    Check.that(type(fading) == "boolean", "is_crossfading_animation answers true or false")
    if n == 3 then
        Check.that(fading, "lift is crossfading in a few steps after it started")
        local p = slider_position()
        Check.that(p.x > 0.05 and p.x < 0.6, "early in the crossfade the slider is between slide and lift (x " .. p.x .. ")")
    end
    if fading then
        Check.that(n < 45, "the half-second crossfade ended within 45 steps")
        return
    end
    Check.that(n > 20, "the crossfade took about half a second, not " .. n .. " steps")
    local p = slider_position()
    Check.near(p.x, 0, 0.01, "after the crossfade lift alone poses the slider at x 0")
    Check.that(p.z > 1.2, "after the crossfade lift raises the slider (height " .. p.z .. ")")
    Unit.set_animation_state_machine(unit, "e2e/motion/arm")
    local variable = Unit.animation_find_variable(unit, "speed")
    Check.that(type(variable) == "number" and variable >= 0, "the state machine has the variable speed (" .. tostring(variable) .. ")")
    Check.near(Unit.animation_get_variable(unit, variable), 1, 1e-6, "speed starts at its default 1")
    Check.that(Unit.animation_find_variable(unit, "no such variable") == -1, "a variable the machine lacks is -1")
    marks.variable = variable
    return "machine"
end

-- The machine plays slide at speed 1, then at speed 3: the slider covers
-- three times the distance in as many steps.
function steps.machine(game, n)
    if n == 3 then
        marks.x1 = slider_position().x
    elseif n == 13 then
        marks.x2 = slider_position().x
        Unit.animation_set_variable(unit, marks.variable, 3)
        Check.near(Unit.animation_get_variable(unit, marks.variable), 3, 1e-6, "speed reads back as set")
    elseif n == 24 then
        local slow = marks.x2 - marks.x1
        local fast = slider_position().x - marks.x2
        Check.near(slow, 10 / 60, 0.03, "at speed 1 the machine's slide moves the slider 1/6 in 10 steps")
        Check.near(fast, 30 / 60, 0.06, "at speed 3 it moves three times as far in as many steps")
        Check.that(game.results.animation_tick >= 1,
            "the state's timed event tick reached script through the unit's flow (" .. game.results.animation_tick .. ")")
        Check.that(game.results.animation_step >= 1,
            "the animation's trigger step reached script through the unit's flow (" .. game.results.animation_step .. ")")
        Unit.animation_event(unit, "lift")
        return "lift"
    end
end

-- The event moved the machine to lift: x back at 0, the slider rising.
function steps.lift(game, n)
    if n == 2 then
        marks.z = slider_position().z
    elseif n == 6 then
        local p = slider_position()
        Check.near(p.x, 0, 0.01, "the event lift moved the machine to lift: x 0")
        Check.that(p.z > marks.z, "in lift the slider rises (" .. marks.z .. " then " .. p.z .. ")")
        return "done"
    end
end

function Phase.step(game, frame)
    return Stages.step(run, game, frame)
end

function Phase.finish(game)
    World.destroy_unit(game.world, unit)
    Calls.results = nil
end

return Phase
