-- A spray of sparks in front of the camera that bounce on the floor.

local Sparks = {}

local POSITION = Vector3(0.9, 3.6, 0.4)

-- Starts the sparks in world; returns what stop takes.
function Sparks.start(world)
    return { world = world, id = World.create_particles(world, "sample/sparks", POSITION, nil) }
end

function Sparks.stop(sparks)
    World.destroy_particles(sparks.world, sparks.id)
end

return Sparks
