-- Physics: a box falls through a trigger zone and a slab of ghost shapes
-- onto a static floor; a bob on a distance joint swings from a post.
-- Raycasts (closest and all, with the "default" and "ghost" filters) find
-- the box, the floor and the ghost slab where they are; a velocity and an
-- impulse set the box moving again.

local Check = require("e2e/check")
local Calls = require("e2e/motion/calls")
local Stages = require("e2e/motion/stages")

local Phase = { name = "physics", frames = 240 }

-- Far from the other phases' units.
local ORIGIN = { x = 100, y = 0, z = 0 }
local CRATE_START = 4.2
local GHOST_HEIGHT = 1.5
local ZONE_HEIGHT = 3
local PENDULUM = { x = 110, y = 0, z = 3 }
local ROPE = 1.5

local units, actors, run, marks, physics
local steps = {}

local function at(offset_z)
    return Vector3(ORIGIN.x, ORIGIN.y, ORIGIN.z + offset_z)
end

local function spawn(name, position)
    local unit = World.spawn_unit(Phase.world, name, position)
    Check.that(unit ~= nil, "the unit " .. name .. " spawned")
    units[#units + 1] = unit
    return unit
end

local function actor_of(unit, name)
    local actor = Unit.actor(unit, name)
    Check.that(actor ~= nil, "the unit has the actor " .. name)
    return actor
end

local function position(unit, node)
    local p = Unit.world_position(unit, node or 0)
    Check.that(p ~= nil, "Unit.world_position gives a position")
    return p
end

local function distance(a, b)
    return math.sqrt((a.x - b.x) ^ 2 + (a.y - b.y) ^ 2 + (a.z - b.z) ^ 2)
end

-- A hit of a raycast callback as plain numbers: the vectors passed in are
-- temporaries of the callback.
local function hit_record(position, distance, normal, actor)
    return { x = position.x, y = position.y, z = position.z, distance = distance,
             nx = normal.x, ny = normal.y, nz = normal.z, actor = actor }
end


function Phase.start(game)
    Phase.world = game.world
    Calls.results = game.results
    game.results.zone_entered, game.results.zone_left = 0, 0
    physics = World.physics_world(game.world)
    Check.that(physics ~= nil, "the world has a physics world")
    units, actors, marks = {}, {}, {}
    local floor = spawn("e2e/motion/floor", at(0))
    local ghost = spawn("e2e/motion/ghost", at(GHOST_HEIGHT))
    spawn("e2e/motion/zone", at(ZONE_HEIGHT))
    marks.crate = spawn("e2e/motion/crate", at(CRATE_START))
    marks.pendulum = spawn("e2e/motion/pendulum", Vector3(PENDULUM.x, PENDULUM.y, PENDULUM.z))
    actors.floor = actor_of(floor, "slab")
    actors.ghost = actor_of(ghost, "slab")
    actors.crate = actor_of(marks.crate, "body")
    Check.that(Actor.is_static(actors.floor) == true, "the floor's actor is static")
    Check.that(Actor.is_dynamic(actors.crate) == true, "the crate's actor is dynamic")
    Check.that(Actor.is_dynamic(actors.floor) == false, "the floor's actor is not dynamic")
    Check.that(Unit.num_actors(marks.crate) == 1, "the crate has one actor")
    marks.post = Unit.node(marks.pendulum, "post")
    marks.bob = Unit.node(marks.pendulum, "bob")
    Check.that(marks.post ~= nil and marks.post >= 0 and marks.bob ~= nil and marks.bob >= 0,
        "the pendulum has the nodes post and bob")
    marks.lowest_bob = PENDULUM.z
    marks.lowest_crate = CRATE_START
    run = Stages.new(steps, "fall")
end


-- Until the box rests on the floor: the bob keeps its rope's length from
-- the post while it swings down.
function steps.fall(game, n)
    local crate = position(marks.crate)
    marks.lowest_crate = math.min(marks.lowest_crate, crate.z)
    local post, bob = position(marks.pendulum, marks.post), position(marks.pendulum, marks.bob)
    Check.near(distance(post, bob), ROPE, 0.1, "the distance joint keeps the bob its rope's length from the post")
    marks.lowest_bob = math.min(marks.lowest_bob, bob.z)
    local velocity = Actor.velocity(actors.crate)
    Check.that(velocity ~= nil, "Actor.velocity gives the crate's velocity")
    local resting = n > 20 and crate.z < 1 and Vector3.length(velocity) < 0.05
    if not resting then
        Check.that(n < 150, "the crate came to rest on the floor within 150 steps (height " .. crate.z .. ")")
        return
    end
    Check.near(crate.z, ORIGIN.z + 0.25, 0.05, "the crate rests on the floor's top")
    Check.that(game.results.zone_entered >= 1, "the trigger zone saw the crate enter (" .. game.results.zone_entered .. ")")
    Check.that(game.results.zone_left >= 1, "the trigger zone saw the crate leave (" .. game.results.zone_left .. ")")
    Check.that(marks.lowest_bob < PENDULUM.z - 1,
        "the bob swung down on its joint (lowest " .. marks.lowest_bob .. ")")
    return "cast"
end

-- Raycasts down through the ghost slab onto the box and the floor.
function steps.cast(game, n)
    local results = {}
    game.results.raycasts = results
    local from, down = at(10), Vector3(0, 0, -1)
    local closest = PhysicsWorld.make_raycast(physics, function(hit, position, distance, normal, actor)
        results.closest = hit and hit_record(position, distance, normal, actor) or false
    end, "closest", "collision_filter", "default")
    local all = PhysicsWorld.make_raycast(physics, function(hits)
        results.all = {}
        for i, h in ipairs(hits or {}) do
            results.all[i] = hit_record(h[1], h[2], h[3], h[4])
        end
    end, "all", "collision_filter", "default")
    local ghost = PhysicsWorld.make_raycast(physics, function(hit, position, distance, normal, actor)
        results.ghost = hit and hit_record(position, distance, normal, actor) or false
    end, "closest", "collision_filter", "ghost")
    local miss = PhysicsWorld.make_raycast(physics, function(hit)
        results.miss = hit
    end, "any", "collision_filter", "default")
    Check.that(closest and all and ghost and miss, "make_raycast gives a raycast for each mode")
    Raycast.cast(closest, from, down, 20)
    Raycast.cast(all, from, down, 20)
    Raycast.cast(ghost, from, down, 20)
    -- Sideways, level with the ghost slab: nothing solid is there.
    Raycast.cast(miss, Vector3(ORIGIN.x - 5, ORIGIN.y, ORIGIN.z + GHOST_HEIGHT), Vector3(1, 0, 0), 10)
    marks.casts = { closest, all, ghost, miss }
    return "hits"
end

local function check_hit(hit, what, z, actor, actor_name)
    Check.that(type(hit) == "table", what .. " hit something")
    Check.near(hit.z, z, 0.02, what .. " hit at height " .. z)
    Check.near(hit.x, ORIGIN.x, 0.02, what .. " hit below where it started")
    Check.near(hit.distance, 10 - z, 0.02, what .. " hit at distance " .. (10 - z))
    Check.near(hit.nz, 1, 0.01, what .. " hit a face turned up")
    Check.that(hit.actor == actor, what .. " hit the " .. actor_name .. "'s actor")
end

-- The callbacks ran during the update after the casts.
function steps.hits(game, n)
    local results = game.results.raycasts
    if results.closest == nil or results.all == nil or results.ghost == nil or results.miss == nil then
        Check.that(n < 4, "every raycast reported within 3 updates")
        return
    end
    check_hit(results.closest, "the closest default raycast", 0.5, actors.crate, "crate")
    local all = results.all
    Check.that(#all >= 2, "the all raycast hit the crate and the floor (" .. #all .. " hits)")
    check_hit(all[1], "the all raycast's first hit", 0.5, actors.crate, "crate")
    check_hit(all[#all], "the all raycast's last hit", 0, actors.floor, "floor")
    for _, hit in ipairs(all) do
        Check.that(hit.actor ~= actors.ghost, "the default filter does not see the ghost slab")
    end
    check_hit(results.ghost, "the ghost raycast", GHOST_HEIGHT + 0.1, actors.ghost, "ghost slab")
    Check.that(results.miss == false, "a default raycast through the ghost slab alone hits nothing")
    Check.that(marks.lowest_crate < GHOST_HEIGHT, "the crate fell through the ghost slab")
    marks.casts = nil
    -- Thrown up and sideways.
    Actor.wake_up(actors.crate)
    Actor.set_velocity(actors.crate, Vector3(0, 0, 3))
    Actor.add_impulse(actors.crate, Vector3(2, 0, 0))
    marks.thrown_from = position(marks.crate)
    return "thrown"
end

function steps.thrown(game, n)
    if n == 1 then
        local velocity = Actor.velocity(actors.crate)
        Check.that(velocity ~= nil, "Actor.velocity gives the thrown crate's velocity")
        Check.near(velocity.z, 3 - 9.81 / 60, 0.2, "set_velocity threw the crate up at 3")
        Check.near(velocity.x, 2, 0.2, "an impulse of 2 moved the crate of mass 1 sideways at 2")
    elseif n == 10 then
        local p = position(marks.crate)
        Check.that(p.z > marks.thrown_from.z + 0.2, "the thrown crate rose (" .. p.z .. ")")
        Check.that(p.x > marks.thrown_from.x + 0.2, "the thrown crate moved sideways (" .. p.x .. ")")
        return "done"
    end
end

function Phase.step(game, frame)
    return Stages.step(run, game, frame)
end

function Phase.finish(game)
    for _, unit in ipairs(units) do
        World.destroy_unit(game.world, unit)
    end
    units, actors = {}, {}
    Calls.results = nil
end

return Phase
