-- The sample game: the level "sample/yard" seen through a camera that sways
-- on a scripted path. The crate falls onto the floor, the spinner turns
-- through its animation and a hum plays. Counts frames and prints them once
-- a second. It runs until its window closes (headless: until the process is
-- asked to stop).

local FrameCounter = require("sample/frame_counter")
local CameraPath = require("sample/camera_path")
local UnitOutlines = require("sample/unit_outlines")
local FrameRateText = require("sample/frame_rate_text")
local FlockDemo = require("sample/flock")
local CameraControl = require("sample/camera_control")
local LanPlay = require("sample/lan_play")
local Sparks = require("sample/sparks")

-- The world steps by this much every frame, whatever the frame took, so
-- that frame n of every run shows the same scene.
local STEP = 1 / 60

local counter
local world, shading_environment, viewport
local camera_unit, camera
local path, control
local outlines
local frame_rate
local flock
local lan
local sparks

-- The first unit of the world made from that unit resource.
local function find_unit(name)
    for _, unit in ipairs(World.units(world)) do
        if Unit.is_a(unit, name) then
            return unit
        end
    end
end

function init()
    counter = FrameCounter.new()
    world = Application.new_world()
    World.load_level(world, "sample/yard")
    shading_environment = World.create_shading_environment(world, "sample/outdoor")
    ShadingEnvironment.update(shading_environment)
    viewport = Application.create_viewport(world, "default")
    camera_unit = find_unit("sample/camera")
    camera = Unit.camera(camera_unit, "camera")
    path = CameraPath.new({0, 5, 0.5}, 9, 3, 0.35, 8)
    control = CameraControl.new(world, "sample/click")
    Unit.crossfade_animation(find_unit("sample/spinner"), "sample/spin", 0, 0, true)
    World.play_sound(world, "sample/hum", true)
    outlines = UnitOutlines.new(world)
    frame_rate = FrameRateText.new(world)
    flock = FlockDemo.new(world)
    lan = LanPlay.new(world)
    sparks = Sparks.start(world)
    print("sample: started")
end

function update(dt)
    path:advance(STEP)
    local position, rotation = control:update(STEP, path:pose())
    Unit.set_local_position(camera_unit, 0, position)
    Unit.set_local_rotation(camera_unit, 0, rotation)
    flock:update(STEP, position, Vector3(0, 5, 0.5))
    lan:update(dt)
    World.update(world, STEP)
    outlines:draw()
    frame_rate:update(dt)
    if counter:tick(dt) then
        print(string.format("sample: frame %d after %d s", counter.frames, counter.whole_seconds))
    end
end

function render()
    Application.render_world(world, camera, viewport, shading_environment)
end

function shutdown()
    outlines:shutdown()
    frame_rate:destroy()
    flock:shutdown()
    lan:shutdown()
    Sparks.stop(sparks)
    World.destroy_shading_environment(world, shading_environment)
    Application.destroy_viewport(world, viewport)
    Application.release_world(world)
    print(string.format("sample: %d frames in %.1f s", counter.frames, counter.seconds))
end
