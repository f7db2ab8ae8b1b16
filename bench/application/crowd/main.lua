-- A crowd for the frame benchmark: pillars standing in a grid on the
-- sample's yard (4,000, or as many as the settings' "crowd_count" says, none
-- included), seen from a still camera above one end of it. The world steps by
-- a fixed 1/60 s a frame; the game runs until it is stopped.

local COUNT = CROWD_COUNT or 4000
local SPACING = 1.0

local world, shading_environment, viewport, camera

function init()
    world = Application.new_world()
    World.load_level(world, "sample/yard")
    shading_environment = World.create_shading_environment(world, "sample/outdoor")
    ShadingEnvironment.update(shading_environment)
    viewport = Application.create_viewport(world, "default")
    local camera_unit
    for _, unit in ipairs(World.units(world)) do
        if Unit.is_a(unit, "sample/camera") then
            camera_unit = unit
        end
    end
    camera = Unit.camera(camera_unit, "camera")
    local side = math.ceil(math.sqrt(COUNT))
    for i = 0, COUNT - 1 do
        local x = (i % side - side / 2) * SPACING
        local y = math.floor(i / side) * SPACING + 5
        World.spawn_unit(world, "sample/pillar", Vector3(x, y, 0), Quaternion.identity(), "sample/lit")
    end
    Unit.set_local_position(camera_unit, 0, Vector3(0, -25, 30))
    Unit.set_local_rotation(camera_unit, 0, Quaternion.look(Vector3(0, 55, -30), Vector3(0, 0, 1)))
    print(string.format("crowd: %d units", COUNT))
end

function update(dt)
    World.update(world, 1 / 60)
end

function render()
    Application.render_world(world, camera, viewport, shading_environment)
end

function shutdown()
    World.destroy_shading_environment(world, shading_environment)
    Application.destroy_viewport(world, viewport)
    Application.release_world(world)
end
