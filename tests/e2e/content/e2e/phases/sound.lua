-- Sound: the media "wav" (a 50 ms tone) played in the world on the output
-- the game runs on (without a sound card, a null output that mixes in real
-- time): a looping 2D sound made quieter and stopped, one in a mixer group
-- turned down, a positioned one moved from the listener's right to its left
-- and then put out of range, a one-shot that runs out, and the reverb of a
-- room ringing on after a sound stops.
--
-- One stage a frame: each makes its calls, and under the in-process harness
-- the next one first checks the level each channel mixed after them
-- (e2e/harness): a playing sound is heard, a quieter volume gives a
-- proportionally lower level, a stopped or finished sound is silent and
-- removed. The mix is read without reverb ("dry") until the last stages. A
-- sound id is 0 or nothing only when the world has no sound device or the
-- sound is refused, so every play is checked for a fresh id.

local Check = require("e2e/check")
local Harness = require("e2e/harness")

local Phase = { name = "sound", frames = 20 }

local BEEP = "e2e/media/beep"
local GROUP = "e2e_effects"
-- A root-mean-square level above this is heard; one below SILENT is not.
local AUDIBLE = 0.01
local SILENT = 1e-5
-- Levels that should be in a ratio agree within this fraction.
local RATIO_TOLERANCE = 0.03
-- Where the positioned sound plays, right and left of the listener (at the
-- origin, looking along y), about 5.4 away, and its range.
local RIGHT = { 2, 5, 0 }
local LEFT = { -2, 5, 0 }
local RANGE = 25
local SHORT_RANGE = 4

-- Plays and checks that the world handed out a new sound id.
local function play(game, what, ...)
    local id = World.play_sound(game.world, BEEP, ...)
    Check.that(type(id) == "number" and id > 0,
        what .. " plays with a sound id above 0 (got " .. tostring(id) .. "): the world has a sound device")
    Check.that(id > game.sound.last_id,
        string.format("%s gets an id above the last one handed out (%d after %d)", what, id, game.sound.last_id))
    game.sound.last_id = id
    return id
end

local function heard(mix, what)
    Check.that(mix.left > AUDIBLE and mix.right > AUDIBLE,
        string.format("%s is heard (levels %.5f, %.5f)", what, mix.left, mix.right))
end

local function silent(mix, what, voices)
    Check.that(mix.left < SILENT and mix.right < SILENT,
        string.format("%s is silent (levels %.6f, %.6f)", what, mix.left, mix.right))
    Check.that(mix.voices == voices,
        string.format("%s leaves %d sounds in the world (%d)", what, voices, mix.voices))
end

local function in_ratio(level, full, ratio, what)
    Check.near(level / full, ratio, ratio * RATIO_TOLERANCE,
        string.format("%s gives %g of the full level (%.5f of %.5f)", what, ratio, level, full))
end

-- The stages in order: check(mix, sound) checks what the stage before did,
-- act(game, sound) makes this stage's calls.
local STAGES = {
    -- A looping 2D sound at full volume.
    {
        act = function(game, sound)
            sound.loop = play(game, "the looping 2D sound", true)
        end,
    },
    {
        check = function(mix, sound)
            heard(mix, "the looping 2D sound")
            Check.near(mix.right, mix.left, mix.left * 1e-3, "the 2D sound plays as loud on both channels")
            Check.that(mix.voices == 1, "the world holds the one sound playing (" .. mix.voices .. ")")
            sound.full = mix.left
        end,
        act = function(game, sound)
            World.set_sound_volume(game.world, sound.loop, 0.5)
        end,
    },
    {
        check = function(mix, sound)
            in_ratio(mix.left, sound.full, 0.5, "World.set_sound_volume of 0.5")
        end,
        act = function(game, sound)
            World.stop_sound(game.world, sound.loop)
            -- Stopping twice and stopping an id never handed out are ignored.
            World.stop_sound(game.world, sound.loop)
            World.stop_sound(game.world, sound.last_id + 1000)
        end,
    },
    -- A new play after a stop gets a new id: ids are never reused.
    {
        check = function(mix)
            silent(mix, "the stopped sound", 0)
        end,
        act = function(game, sound)
            sound.grouped = play(game, "the looping sound in a mixer group", true, nil, nil, GROUP)
            World.set_mixer_volume(game.world, GROUP, 0.25)
        end,
    },
    {
        check = function(mix, sound)
            in_ratio(mix.left, sound.full, 0.25, "World.set_mixer_volume of 0.25 on the sound's group")
        end,
        act = function(game, sound)
            World.stop_sound(game.world, sound.grouped)
            sound.positioned = play(game, "the positioned loop", true, RANGE, Vector3(RIGHT[1], RIGHT[2], RIGHT[3]))
        end,
    },
    {
        check = function(mix)
            heard(mix, "the positioned loop")
            Check.that(mix.right > 1.5 * mix.left, string.format(
                "a sound on the listener's right is louder on the right (%.5f, %.5f)", mix.left, mix.right))
        end,
        act = function(game, sound)
            World.set_sound_position(game.world, sound.positioned, Vector3(LEFT[1], LEFT[2], LEFT[3]))
        end,
    },
    {
        check = function(mix)
            Check.that(mix.left > 1.5 * mix.right, string.format(
                "World.set_sound_position to the listener's left makes it louder on the left (%.5f, %.5f)",
                mix.left, mix.right))
        end,
        act = function(game, sound)
            World.set_sound_range(game.world, sound.positioned, SHORT_RANGE)
        end,
    },
    {
        check = function(mix)
            silent(mix, "World.set_sound_range to less than the distance: the positioned loop", 1)
        end,
        act = function(game, sound)
            World.stop_sound(game.world, sound.positioned)
            sound.shot = play(game, "the 2D one-shot", false)
        end,
    },
    -- The harness reads 100 ms of the mix: the one-shot plays to its end.
    {
        check = function(mix)
            heard(mix, "the one-shot")
        end,
    },
    -- The room's reverb goes on after the sound that fed it has stopped.
    {
        check = function(mix)
            silent(mix, "the one-shot after its end", 0)
        end,
        act = function(game, sound)
            World.set_sound_environment(game.world, "e2e/media/room")
            sound.tail = play(game, "the loop in the room", true)
        end,
    },
    {
        check = function(mix)
            heard(mix, "the loop in the room")
        end,
        act = function(game, sound)
            World.stop_sound(game.world, sound.tail)
        end,
    },
    {
        check = function(mix)
            Check.that(mix.voices == 0,
                "every sound of the phase has ended and been removed (" .. mix.voices .. " left)")
            Check.that(mix.left > AUDIBLE * 0.1,
                string.format("the room's reverb rings on after the sound stopped (level %.6f)", mix.left))
        end,
    },
}

function Phase.start(game)
    game.sound = { last_id = 0 }
    local world = game.world
    World.set_listener(world, Matrix4x4.identity())
    World.set_sound_environment(world, "e2e/media/dry")
    local refused = World.play_sound(world, "e2e/media/no_such_sound")
    Check.that(refused == nil or refused == 0,
        "a sound that is not loaded plays nothing (got " .. tostring(refused) .. ")")
end

function Phase.step(game, frame)
    local stage = STAGES[frame]
    local mix = frame > 1 and Harness.mixed() or nil
    if mix then
        stage.check(mix, game.sound)
    end
    if stage.act then
        stage.act(game, game.sound)
    end
    Harness.ask_mix(game.world)
    return frame == #STAGES
end

function Phase.finish(game)
    game.sound = nil
end

return Phase
