-- Particles: the media effect started in the world, stepped, moved, told
-- to stop spawning, and destroyed; a second one is destroyed while it still
-- spawns. Effect ids count up from 1 and are never reused; a name that is
-- not loaded gives 0.

local Check = require("e2e/check")

local Phase = { name = "particles", frames = 20 }

local PUFF = "e2e/media/puff"

local function create(game, what, position)
    local id = World.create_particles(game.world, PUFF, position)
    Check.that(type(id) == "number" and id > game.particles.last_id,
        string.format("%s gets an effect id above the last one (got %s after %d)", what, tostring(id),
            game.particles.last_id))
    game.particles.last_id = id
    return id
end

function Phase.start(game)
    game.particles = { last_id = 0 }
    local particles = game.particles
    particles.puff = create(game, "the puff", Vector3(0, 0, 1.2))
    particles.second = create(game, "the second puff", Vector3(0.3, 0, 1.2))
    local missing = World.create_particles(game.world, "e2e/media/no_such_effect", Vector3(0, 0, 0))
    Check.that(missing == nil, "an effect that is not loaded gets no id (got " .. tostring(missing) .. ")")
end

function Phase.step(game, frame)
    local world = game.world
    local particles = game.particles
    if frame == 3 then
        World.move_particles(world, particles.puff, Vector3(0, 0, 1.4))
        World.destroy_particles(world, particles.second)
    elseif frame == 5 then
        World.stop_spawning_particles(world, particles.puff)
        -- Ids of effects gone or never made are ignored.
        World.stop_spawning_particles(world, particles.second)
        World.move_particles(world, particles.last_id + 1000, Vector3(0, 0, 0))
    elseif frame == 8 then
        World.destroy_particles(world, particles.puff)
        -- After both are gone the next effect still gets a new id.
        local again = create(game, "a puff made after the others are destroyed", Vector3(0, 0, 0))
        World.destroy_particles(world, again)
        game.particles = nil
        return true
    end
    return false
end

return Phase
