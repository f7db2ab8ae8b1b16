-- The scene every frame is drawn from: a checkered floor around the origin
-- (the middle of the play area, z up), lit by a sun through the deferred
-- lighting, and a camera at a fixed pose looking at the middle from the -y
-- side and above. Phases place what they draw near the origin.

local Check = require("e2e/check")

local Scene = {}

-- Where the camera stands and the point it looks at.
local EYE = { 0, -9, 5.5 }
local TARGET = { 0, 0, 0.5 }

-- Sets game.camera, game.viewport and game.shading_environment (which the
-- boot script renders the world through) and keeps the units it spawned.
function Scene.start(game)
    local world = game.world
    local floor = World.spawn_unit(world, "e2e/scene/floor", Vector3(0, 0, 0), Quaternion.identity(),
                                   "e2e/scene/lit")
    Check.that(floor ~= nil, "the scene spawned its floor")
    local direction = Vector3(TARGET[1] - EYE[1], TARGET[2] - EYE[2], TARGET[3] - EYE[3])
    local rotation = Quaternion.look(direction, Vector3(0, 0, 1))
    Check.that(rotation ~= nil, "Quaternion.look gave the camera's rotation")
    local camera_unit = World.spawn_unit(world, "e2e/scene/camera", Vector3(EYE[1], EYE[2], EYE[3]), rotation)
    Check.that(camera_unit ~= nil, "the scene spawned its camera unit")
    local forward = Quaternion.forward(Unit.world_rotation(camera_unit, 0))
    local length = Vector3.length(direction)
    Check.near(Vector3.dot(forward, direction) / length, 1, 0.001, "the camera looks at the middle of the play area")
    local camera = Unit.camera(camera_unit, "camera")
    Check.that(camera ~= nil, "the camera unit has the camera \"camera\"")
    local viewport = Application.create_viewport(world, "default")
    Check.that(viewport ~= nil, "the render configuration has the viewport template \"default\"")
    local environment = World.create_shading_environment(world, "e2e/scene/outdoor")
    Check.that(environment ~= nil, "the shading environment e2e/scene/outdoor was made")
    ShadingEnvironment.update(environment)
    game.scene = { floor = floor, camera_unit = camera_unit }
    game.camera = camera
    game.viewport = viewport
    game.shading_environment = environment
end

-- Releases what start made, before the world goes.
function Scene.stop(game)
    local scene = game.scene
    if not scene then
        return
    end
    World.destroy_shading_environment(game.world, game.shading_environment)
    Application.destroy_viewport(game.world, game.viewport)
    World.destroy_unit(game.world, scene.camera_unit)
    World.destroy_unit(game.world, scene.floor)
    game.camera, game.viewport, game.shading_environment, game.scene = nil, nil, nil, nil
end

return Scene
