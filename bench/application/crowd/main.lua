-- A crowd for the frame benchmark: pillars standing in a grid on the
-- sample's yard (4,000, or as many as the boot script's CROWD_COUNT says),
-- seen from a still camera above one end of it. The world steps by a fixed
-- 1/60 s a frame; the game runs until it is stopped. The benchmark changes
-- the frame between its blocks of frames through crowd_set, crowd_lamps and
-- crowd_draw.

local COUNT = CROWD_COUNT or 4000
local SPACING = 1.0
-- Behind the camera, seen from the lamps' unit: a light there is in no view.
local AWAY = {0, -1000, 1000}

local world, shading_environment, viewport, camera
local drawing = true
local side = math.ceil(math.sqrt(COUNT))
local units = {}
local lamp_lights = {}  -- {unit, light, position's numbers} of each of the lamps' lights

-- Makes the crowd the first n pillars of the grid, spawning or destroying
-- at its end.
function crowd_set(n)
    while #units < n do
        local i = #units
        local x = (i % side - side / 2) * SPACING
        local y = math.floor(i / side) * SPACING + 5
        units[i + 1] = World.spawn_unit(world, "sample/pillar", Vector3(x, y, 0), Quaternion.identity(), "sample/lit")
    end
    while #units > n do
        World.destroy_unit(world, units[#units])
        units[#units] = nil
    end
end

-- Puts the yard's lamps' lights where they hang (on) or out of view (off),
-- where the point-light pass finds nothing to light.
function crowd_lamps(on)
    for _, lamp in ipairs(lamp_lights) do
        local p = on and lamp.position or AWAY
        Light.set_local_position(lamp.light, lamp.unit, Vector3(p[1], p[2], p[3]))
    end
end

-- Draws the world (on) or nothing (off): the frame then only clears and
-- presents, its world still updated.
function crowd_draw(on)
    drawing = on
end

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
        elseif Unit.is_a(unit, "sample/lamps") then
            for i = 0, Unit.num_lights(unit) - 1 do
                local light = Unit.light(unit, i)
                lamp_lights[#lamp_lights + 1] = { unit = unit, light = light,
                                                  position = { Vector3.to_elements(Light.local_position(light)) } }
            end
        end
    end
    camera = Unit.camera(camera_unit, "camera")
    crowd_set(COUNT)
    Unit.set_local_position(camera_unit, 0, Vector3(0, -25, 30))
    Unit.set_local_rotation(camera_unit, 0, Quaternion.look(Vector3(0, 55, -30), Vector3(0, 0, 1)))
    print(string.format("crowd: %d units", COUNT))
end

function update(dt)
    World.update(world, 1 / 60)
end

function render()
    if drawing then
        Application.render_world(world, camera, viewport, shading_environment)
    end
end

function shutdown()
    World.destroy_shading_environment(world, shading_environment)
    Application.destroy_viewport(world, viewport)
    Application.release_world(world)
end
