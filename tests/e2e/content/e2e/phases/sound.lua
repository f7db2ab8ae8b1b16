-- Sound: the media "wav" played in the world on the output the game runs on
-- (without a sound card, a device that is pulled with no one listening):
-- a looping 2D sound, a positioned one-shot, one in a mixer group, their
-- parameters changed, the reverb environment set, and the loop stopped.
-- A sound id is 0 or nothing only when the world has no sound device or the
-- sound is refused, so every play is checked for a fresh id.

local Check = require("e2e/check")

local Phase = { name = "sound", frames = 20 }

local BEEP = "e2e/media/beep"
local GROUP = "e2e_effects"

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

function Phase.start(game)
    game.sound = { last_id = 0 }
    local world = game.world
    World.set_listener(world, Matrix4x4.identity())
    World.set_sound_environment(world, "e2e/media/room")

    local sound = game.sound
    sound.loop = play(game, "the looping 2D sound", true)
    sound.positioned = play(game, "the positioned one-shot", false, 25, Vector3(2, 5, 0))
    sound.grouped = play(game, "the one-shot in a mixer group", false, nil, nil, GROUP)

    local refused = World.play_sound(world, "e2e/media/no_such_sound")
    Check.that(refused == nil or refused == 0,
        "a sound that is not loaded plays nothing (got " .. tostring(refused) .. ")")
end

function Phase.step(game, frame)
    local world = game.world
    local sound = game.sound
    if frame == 2 then
        World.set_sound_position(world, sound.positioned, Vector3(-2, 5, 0))
        World.set_sound_range(world, sound.positioned, 10)
        World.set_sound_volume(world, sound.loop, 0.5)
        World.set_mixer_volume(world, GROUP, 0.25)
    elseif frame == 4 then
        World.stop_sound(world, sound.loop)
        -- Stopping twice and stopping an id never handed out are ignored.
        World.stop_sound(world, sound.loop)
        World.stop_sound(world, sound.last_id + 1000)
    elseif frame == 5 then
        -- A new play after a stop gets a new id: ids are never reused.
        sound.again = play(game, "the 2D sound played again after the stop", false)
    end
    -- The one-shots are 50 ms long: by frame 10 of the fixed step every
    -- one of them has run out.
    return frame >= 10
end

return Phase
