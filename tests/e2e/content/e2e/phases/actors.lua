-- Physics actors made from script, far from the other phases' units: a
-- static ground and shelf, boxes and spheres spawned to fall on them, one
-- held kinematic in the air and let go, one floating without gravity and
-- pushed. Overlap queries find what stands where the phase put it (and
-- nothing where nothing is); a push gives the velocity of a perfectly
-- inelastic hit, v m / (M + m); the box resting asleep on the shelf falls
-- when the shelf is destroyed.

local Check = require("e2e/check")
local Stages = require("e2e/motion/stages")

local Phase = { name = "actors", frames = 240 }

-- The templates of the game's physics_properties.
local DYNAMIC, STATIC, SHAPE, MATERIAL = "falling", "static", "solid", "default"
-- Every dynamic actor's mass, from the template.
local MASS = 1
local X = 130
-- The ground's top is at z = 0, the shelf's at z = 1.
local GROUND = { X, 0, -0.25 }
local SHELF = { X + 2, 0, 0.9 }
local HALF = 0.25
local BALL_RADIUS = 0.3
-- What the physics grows every shape by.
local SKIN = 0.025
local BOX_START = { X, 0, 2 }
local BALL_START = { X + 1, 0, 2 }
local SITTER_START = { X + 2, 0, 1.6 }
local LIFTED = { X - 2, 0, 3 }
local FLOATER = { X - 4, 0, 4 }

local steps = {}
local run, physics

local function vector(p)
    return Vector3(p[1], p[2], p[3])
end

local function spawned(actor, what)
    Check.that(type(actor) == "userdata", what .. " was spawned (" .. tostring(actor) .. ")")
    return actor
end

local function velocity(actor, what)
    local v = Actor.velocity(actor)
    Check.that(v ~= nil, "Actor.velocity gives the " .. what .. "'s velocity")
    return v
end

local function resting(actor, what)
    return Vector3.length(velocity(actor, what)) < 0.05
end

local function check_velocity(v, expected, tolerance, message)
    Check.that(v ~= nil, message .. " (no value)")
    Check.near(v.x, expected[1], tolerance, message .. ", x")
    Check.near(v.y, expected[2], tolerance, message .. ", y")
    Check.near(v.z, expected[3], tolerance, message .. ", z")
end

function Phase.start(game)
    physics = World.physics_world(game.world)
    Check.that(physics ~= nil, "the world has a physics world")
    local a = {}
    game.actors = { actors = a, overlaps = {} }
    a.ground = spawned(PhysicsWorld.spawn_box(physics, vector(GROUND), Vector3(3, 3, 0.25), STATIC, SHAPE, MATERIAL),
        "the static ground box")
    a.shelf = spawned(PhysicsWorld.spawn_box(physics, vector(SHELF), Vector3(0.5, 0.5, 0.1), STATIC, SHAPE, MATERIAL),
        "the static shelf box")
    a.box = spawned(PhysicsWorld.spawn_box(physics, vector(BOX_START), Vector3(HALF, HALF, HALF), DYNAMIC, SHAPE,
        MATERIAL), "the falling box")
    a.ball = spawned(PhysicsWorld.spawn_sphere(physics, vector(BALL_START), BALL_RADIUS, DYNAMIC, SHAPE, MATERIAL),
        "the falling sphere")
    a.sitter = spawned(PhysicsWorld.spawn_box(physics, vector(SITTER_START), Vector3(HALF, HALF, HALF), DYNAMIC, SHAPE,
        MATERIAL), "the box that falls onto the shelf")
    a.lifted = spawned(PhysicsWorld.spawn_box(physics, vector(LIFTED), Vector3(HALF, HALF, HALF), DYNAMIC, SHAPE,
        MATERIAL), "the box held in the air")
    a.floater = spawned(PhysicsWorld.spawn_sphere(physics, vector(FLOATER), BALL_RADIUS, DYNAMIC, SHAPE, MATERIAL),
        "the floating sphere")
    Check.that(Actor.is_static(a.ground) == true, "spawn_box with the static template makes a static actor")
    Check.that(Actor.is_dynamic(a.box) == true and Actor.is_physical(a.box) == true,
        "spawn_box with the falling template makes a physical actor")
    Check.that(Actor.is_dynamic(a.ball) == true, "spawn_sphere with the falling template makes a dynamic actor")
    Check.that(Actor.unit(a.box) == nil, "a spawned actor has no unit")
    PhysicsWorld.set_kinematic(physics, a.lifted)
    Check.that(Actor.is_kinematic(a.lifted) == true, "PhysicsWorld.set_kinematic makes the box kinematic")
    Check.that(Actor.is_dynamic(a.lifted) == true and Actor.is_physical(a.lifted) == false,
        "a kinematic actor is dynamic and not physical")
    Actor.disable_gravity(a.floater)
    run = Stages.new(steps, "settle")
end

-- Until the box and the sphere rest on the ground and the sitter sleeps on
-- the shelf. The kinematic box stays where it was put, impulse or not.
function steps.settle(game, n)
    local a = game.actors.actors
    if n == 2 then
        Actor.add_impulse(a.lifted, Vector3(0, 0, 5))
    end
    check_velocity(velocity(a.lifted, "kinematic box"), { 0, 0, 0 }, 1e-6, "the kinematic box does not move")
    check_velocity(velocity(a.floater, "floating sphere"), { 0, 0, 0 }, 1e-6,
        "the sphere without gravity floats where it was spawned")
    if n > 20 and resting(a.box, "box") and resting(a.ball, "sphere") and Actor.is_sleeping(a.sitter) then
        return "overlap"
    end
    Check.that(n < 150, "the spawned box and sphere came to rest and the box on the shelf fell asleep")
end

-- Overlap queries: each callback keeps the set of actors found, by name.
-- Positions and sizes are plain tables here (a Vector3 lasts one frame) and
-- become vectors when the query is made.
local QUERIES = {
    { name = "box", expected = "box", args = { "position", { X, 0, HALF }, "size", 0.2 } },
    { name = "sphere", expected = "ball", args = { "position", { X + 1, 0, BALL_RADIUS }, "size", 0.1 } },
    { name = "shelf", expected = "shelf sitter",
      args = { "shape", "aabb", "position", { SHELF[1], 0, 1.2 }, "size", { 0.4, 0.4, 0.3 } } },
    { name = "dynamics", expected = "ball box",
      args = { "shape", "aabb", "position", { X + 0.3, 0, 0.5 }, "size", { 1.3, 1, 0.35 }, "types", "dynamics" } },
    { name = "statics", expected = "ground",
      args = { "shape", "aabb", "position", { X, 0, 0.25 }, "size", { 0.5, 0.5, 0.3 }, "types", "statics" } },
    { name = "kinematic", expected = "lifted", args = { "position", LIFTED, "size", 0.1 } },
    { name = "nothing", expected = "", args = { "position", { X, 0, 5 }, "size", 0.5 } },
}

local function overlap_arguments(q)
    local args = {}
    for i, value in ipairs(q.args) do
        args[i] = type(value) == "table" and vector(value) or value
    end
    return unpack(args)
end

function steps.overlap(game)
    local state = game.actors
    for _, q in ipairs(QUERIES) do
        local ticket = PhysicsWorld.overlap(physics, function(actors)
            local names = {}
            for _, actor in ipairs(actors) do
                local name = "unknown"
                for key, value in pairs(state.actors) do
                    if value == actor then
                        name = key
                    end
                end
                names[#names + 1] = name
            end
            table.sort(names)
            state.overlaps[q.name] = table.concat(names, " ")
        end, overlap_arguments(q))
        Check.that(type(ticket) == "userdata", "PhysicsWorld.overlap gives a ticket for the " .. q.name .. " query")
    end
    return "found"
end

function steps.found(game, n)
    local overlaps = game.actors.overlaps
    for _, q in ipairs(QUERIES) do
        if overlaps[q.name] == nil then
            Check.that(n < 4, "the " .. q.name .. " overlap reported within 3 updates")
            return
        end
    end
    for _, q in ipairs(QUERIES) do
        Check.that(overlaps[q.name] == q.expected, string.format("the %s overlap found {%s} (found {%s})", q.name,
            q.expected, overlaps[q.name]))
    end
    local a = game.actors.actors
    PhysicsWorld.clear_kinematic(physics, a.lifted)
    Check.that(Actor.is_kinematic(a.lifted) == false and Actor.is_physical(a.lifted) == true,
        "PhysicsWorld.clear_kinematic makes the box physical again")
    -- Hit above its centre by a body of its own mass at 1 along y.
    Actor.push_at(a.floater, Vector3(0, 1, 0), MASS, Vector3(FLOATER[1], FLOATER[2], FLOATER[3] + BALL_RADIUS))
    return "pushed_at"
end

-- A sphere of mass M and radius r has the moment of inertia 2/5 M r^2, r
-- being its radius grown by the skin the physics gives every shape; the
-- velocity change c applied at the offset o from its centre spins it at
-- o x c M / (2/5 M r^2) (here 3.55 rad/s, below the largest angular
-- velocity a body takes, 7).
function steps.pushed_at(game)
    local a = game.actors.actors
    local k = MASS / (MASS + MASS)
    check_velocity(velocity(a.floater, "floating sphere"), { 0, k, 0 }, 0.02,
        "Actor.push_at gives the sphere v m / (M + m)")
    local r = BALL_RADIUS + SKIN
    local spin = -BALL_RADIUS * k / (0.4 * r * r)
    check_velocity(Actor.angular_velocity(a.floater), { spin, 0, 0 }, math.abs(spin) * 0.05,
        "Actor.push_at above the centre spins the sphere about x")
    Actor.set_velocity(a.floater, Vector3(0, 0, 0))
    Actor.set_angular_velocity(a.floater, Vector3(0, 0, 0))
    -- Hit by a body three times its mass at 2 along x.
    Actor.push(a.floater, Vector3(2, 0, 0), 3 * MASS)
    return "pushed"
end

function steps.pushed(game)
    local a = game.actors.actors
    check_velocity(velocity(a.floater, "floating sphere"), { 2 * 3 / 4, 0, 0 }, 0.02,
        "Actor.push gives the sphere v m / (M + m)")
    check_velocity(Actor.angular_velocity(a.floater), { 0, 0, 0 }, 0.01, "Actor.push through the centre spins nothing")
    Check.that(velocity(a.lifted, "let go box").z < -0.1, "the box let go by clear_kinematic falls")
    Check.that(Actor.is_sleeping(a.sitter) == true, "the box on the shelf still sleeps")
    PhysicsWorld.destroy(physics, a.shelf)
    a.shelf = nil
    return "unsupported"
end

function steps.unsupported(game, n)
    local a = game.actors.actors
    if velocity(a.sitter, "box from the shelf").z < -0.5 then
        return "done"
    end
    Check.that(n < 20, "the box that slept on the shelf fell once the shelf was destroyed")
end

function Phase.step(game, frame)
    return Stages.step(run, game, frame)
end

function Phase.finish(game)
    for _, actor in pairs(game.actors.actors) do
        PhysicsWorld.destroy(physics, actor)
    end
    game.actors = nil
end

return Phase
