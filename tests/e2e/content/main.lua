-- The end-to-end game: every subsystem driven from script, one phase after
-- another, each phase a module of e2e/phases/ that runs for a few frames.
-- The world steps by a fixed time every frame, whatever the frame took, so
-- frame n is the same on every run. A failed check takes the fatal path
-- (the crash report names the phase); after the last phase the game quits.
--
--   vantor -data-dir <content> -@1 host|client|solo -@2 <lobby port>

local Check = require("e2e/check")
local Scene = require("e2e/scene")

-- The phases, in the order they run.
local PHASES = {
    "start",

    -- the world, its level and units, flow, camera animation, the camera and
    -- the viewport
    "world",
    "level",
    "flow",
    "camera_animation",
    "camera",
    "viewport",

    -- animation and physics
    "animation",
    "physics",
    "actors",

    -- sound, gui values and guis, line objects, particles
    "sound",
    "gui_values",
    "gui",
    "lines",
    "particles",
    "strings",

    -- input, flock and broadphase, save and load, downloadable content, user settings
    "input",
    "flock",
    "ai",
    "save",
    "dlc",
    "settings",

    -- the window and the lights of LightFX devices
    "window",
    "lightfx",

    -- the LAN game
    "lan",
}

local STEP = 1 / 60
-- The frames a phase may take unless it says otherwise.
local DEFAULT_FRAMES = 60

local game
local phases = {}
local index = 1
local frame = 0

function init()
    local role = Check.macro(1) or "solo"
    Check.that(role == "host" or role == "client" or role == "solo", "-@1 names the part: host, client or solo")
    game = {
        role = role,
        port = tonumber(Check.macro(2) or ""),
        step = STEP,
        -- What engine callbacks saw, checked by the phase's next step: an
        -- error inside a callback is only logged.
        results = {},
    }
    for i, name in ipairs(PHASES) do
        phases[i] = require("e2e/phases/" .. name)
    end
    game.world = Application.new_world()
    Scene.start(game)
    print("e2e: " .. role .. " started")
end

function update(dt)
    local phase = phases[index]
    if not phase then
        return
    end
    Check.phase = phase.name
    if frame == 0 then
        print("e2e: phase " .. phase.name)
        if phase.start then
            Check.run(phase.start, game)
        end
    end
    frame = frame + 1
    local done = Check.run(phase.step, game, frame)
    if not done then
        local limit = phase.frames or DEFAULT_FRAMES
        Check.that(frame < limit, "finished within " .. limit .. " frames")
    end
    World.update(game.world, STEP)
    if done then
        if phase.finish then
            Check.run(phase.finish, game)
        end
        index = index + 1
        frame = 0
        if not phases[index] then
            Check.phase = "end"
            print("e2e: all phases passed")
            Application.quit()
        end
    end
end

function render()
    local phase = phases[index]
    if phase and phase.render then
        Check.phase = phase.name
        Check.run(phase.render, game)
    end
    if game.camera then
        Application.render_world(game.world, game.camera, game.viewport, game.shading_environment)
    end
end

function shutdown()
    Check.phase = "shutdown"
    for i = #phases, 1, -1 do
        if phases[i].shutdown then
            Check.run(phases[i].shutdown, game)
        end
    end
    Scene.stop(game)
    Application.release_world(game.world)
    print("e2e: " .. game.role .. " done")
end
