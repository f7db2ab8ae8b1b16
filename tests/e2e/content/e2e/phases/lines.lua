-- Line objects: two made in the world (one drawn over everything), filled
-- with lines and every shape near the origin, sent to be drawn each frame,
-- emptied, and destroyed; a later one has a handle of its own.

local Check = require("e2e/check")

local Phase = { name = "lines", frames = 10 }

-- Every kind of line the module draws, small and around the origin.
local function fill(lines)
    local white = Color(255, 255, 255)
    LineObject.add_line(lines, white, Vector3(-0.5, 0, 0), Vector3(0.5, 0, 0))
    LineObject.add_circle(lines, Color(255, 0, 0), Vector3(0, 0, 0), 0.3, Vector3(0, 0, 1))
    LineObject.add_sphere(lines, Color(0, 255, 0), Vector3(0.4, 0, 0.2), 0.1)
    LineObject.add_half_sphere(lines, Color(0, 0, 255), Vector3(-0.4, 0, 0.2), 0.1, Vector3(0, 0, 1), 8, 2)
    LineObject.add_box(lines, Color(255, 255, 0), Matrix4x4.identity(), Vector3(0.1, 0.1, 0.1))
    LineObject.add_capsule(lines, Color(0, 255, 255), Vector3(0, 0, 0.3), Vector3(0, 0, 0.5), 0.05)
    LineObject.add_axes(lines, Matrix4x4.from_translation(Vector3(0, 0, -0.3)), 0.2)
end

function Phase.start(game)
    local world = game.world
    local lines = World.create_line_object(world)
    local overlay = World.create_line_object(world, true)
    Check.that(lines ~= nil and overlay ~= nil, "World.create_line_object makes line objects")
    Check.that(lines ~= overlay, "two line objects are two objects")
    game.lines = { lines = lines, overlay = overlay }
end

function Phase.step(game, frame)
    local world = game.world
    local lines = game.lines
    if frame == 1 then
        fill(lines.lines)
        LineObject.add_line(lines.overlay, Color(255, 0, 255), Vector3(0, -0.2, 0), Vector3(0, 0.2, 0))
    elseif frame == 3 then
        -- Emptied and filled again: what was drawn before is gone.
        LineObject.reset(lines.lines)
        fill(lines.lines)
    elseif frame == 5 then
        LineObject.reset(lines.lines)
        LineObject.reset(lines.overlay)
        World.destroy_line_object(world, lines.overlay)
        World.destroy_line_object(world, lines.lines)
        -- A new line object never takes a destroyed one's handle, so a stale
        -- handle cannot draw into it.
        local fresh = World.create_line_object(world)
        Check.that(fresh ~= nil and fresh ~= lines.lines and fresh ~= lines.overlay,
            "a line object made after the others were destroyed has a handle of its own")
        World.destroy_line_object(world, fresh)
        game.lines = nil
        return true
    end
    LineObject.dispatch(world, lines.lines)
    LineObject.dispatch(world, lines.overlay)
    return false
end

return Phase
