-- A flock of four agents stepped with the game's fixed time step: two walk
-- head-on towards each other's start and must pass without overlapping, a
-- third follows the first, a fourth holds its place. The flock is destroyed
-- at the end and refuses use afterwards.

local Check = require("e2e/check")

local Phase = { name = "flock", frames = 240 }

local RADIUS = 0.5
local SPEED = 4
-- Places as numbers: a Vector3 made by a script lasts one frame.
local EAST = { x = 3, y = 0 }
local WEST = { x = -3, y = 0 }
local HOLD = { x = 0, y = 8 }

local function vector(p)
    return Vector3(p.x, p.y, 0)
end

local function distance(a, b)
    local dx, dy = a.x - b.x, a.y - b.y
    return math.sqrt(dx * dx + dy * dy)
end

local function position(f, i)
    local p = Flock.agent_position(f, i)
    Check.that(p ~= nil, "agent " .. i .. " has a position")
    return p
end

function Phase.start(game)
    local f = Flock()
    Check.that(type(f) == "userdata", "Flock() makes a flock")
    local walkers = {
        Flock.add_agent(f, vector(WEST), RADIUS, SPEED),
        Flock.add_agent(f, Vector3(3, 0.2, 0), RADIUS, SPEED),
    }
    local follower = Flock.add_agent(f, Vector3(-5, 0, 0), RADIUS, SPEED)
    local holder = Flock.add_agent(f, vector(HOLD), RADIUS, SPEED)
    Check.that(walkers[1] == 0 and walkers[2] == 1 and follower == 2 and holder == 3,
               "agents are numbered from 0 in the order they were added")
    Check.that(Flock.num_agents(f) == 4, "the flock holds four agents")
    Check.near(Flock.agent_radius(f, 2), RADIUS, 1e-6, "an agent keeps its radius")
    Flock.go_to(f, walkers[1], vector(EAST))
    Flock.go_to(f, walkers[2], vector(WEST))
    Flock.follow(f, follower, walkers[1])
    Flock.hold(f, holder)
    game.flock = { f = f, closest = math.huge, fastest = 0 }
end

function Phase.step(game, frame)
    local state = game.flock
    local f = state.f
    Flock.update(f, game.step)
    local a, b = position(f, 0), position(f, 1)
    state.closest = math.min(state.closest, distance(a, b))
    for i = 0, 3 do
        local speed = Flock.agent_speed(f, i)
        Check.that(type(speed) == "number", "agent " .. i .. " has a speed")
        state.fastest = math.max(state.fastest, speed)
    end
    Check.that(Flock.nearby(f, 0, 0) ~= nil, "agent 0 has a nearest neighbour")
    return distance(a, EAST) < 0.5 and distance(b, WEST) < 0.5
end

function Phase.finish(game)
    local state = game.flock
    local f = state.f
    -- Separation pushes overlapping discs apart; avoidance keeps them from
    -- meeting at all, give or take a little.
    Check.that(state.closest > 2 * RADIUS * 0.9,
               string.format("the two walkers passed without overlapping (closest %.3f, radii sum %.3f)",
                             state.closest, 2 * RADIUS))
    Check.that(state.fastest > 0.5 * SPEED and state.fastest <= SPEED * 1.01,
               string.format("agents walk at up to their top speed (fastest %.3f of %.3f)", state.fastest, SPEED))
    Check.that(distance(position(f, 3), HOLD) < 0.05, "the holding agent kept its place")
    local follower = position(f, 2)
    Check.that(follower.x > -3, string.format("the follower went after its leader (at x %.2f)", follower.x))
    Flock.__gc(f)
    Check.that(Flock.num_agents(f) == nil, "a destroyed flock refuses use")
    game.flock = nil
end

return Phase
