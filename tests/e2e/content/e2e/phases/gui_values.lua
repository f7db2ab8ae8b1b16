-- The 2D value globals the gui calls take: Vector2 (a position or size and
-- its layer), Color (alpha, red, green, blue, as given) and Rotation2D (a pose
-- in the gui plane, where the gui point (x, y) is the point (x, 0, y)).
--
-- Worked by hand: Rotation2D(p, a, c) moves a gui point by p and turns it by
-- a about c: v -> (v + P - C) R + C with P = (p.x, 0, p.y), C = (c.x, 0,
-- c.y), C = P without a pivot, and R the turn by a about y, which takes x to
-- (cos a, 0, -sin a) and z to (sin a, 0, cos a). For a = pi / 2: x -> -z,
-- z -> x.

local Check = require("e2e/check")

local Phase = { name = "gui_values", frames = 5 }

local TOLERANCE = 1e-5

local function check_vector(v, x, y, z, message)
    Check.that(v ~= nil, message .. " gives a value")
    Check.near(v.x, x, TOLERANCE, message .. ", x")
    Check.near(v.y, y, TOLERANCE, message .. ", y")
    Check.near(v.z, z, TOLERANCE, message .. ", z")
end

local function check_color(c, a, r, g, b, message)
    Check.that(c ~= nil, message .. " gives a value")
    local got = { Quaternion.to_elements(c) }
    local expected = { a, r, g, b }
    for i, name in ipairs({ "alpha", "red", "green", "blue" }) do
        Check.near(got[i], expected[i], TOLERANCE, message .. " holds its " .. name .. " as given")
    end
end

-- Where the pose m takes the point (x, y, z).
local function moved(m, x, y, z)
    Check.that(m ~= nil, "Rotation2D gives a pose")
    return Matrix4x4.transform(m, Vector3(x, y, z))
end

function Phase.step(game, frame)
    check_vector(Vector2(1, 2), 1, 2, 0, "Vector2(1, 2)")
    check_vector(Vector2(1, 2, 5), 1, 2, 5, "Vector2(1, 2, 5)")

    check_color(Color(255, 0, 0), 255, 255, 0, 0, "Color(255, 0, 0)")
    check_color(Color(128, 10, 20, 30), 128, 10, 20, 30, "Color(128, 10, 20, 30)")
    check_color(Color(1.9, 300, -1, 0), 1.9, 300, -1, 0, "Color(1.9, 300, -1, 0)")

    local shift = Rotation2D(Vector2(10, 0), 0)
    check_vector(moved(shift, 1, 0, 2), 11, 0, 2, "Rotation2D(Vector2(10, 0), 0) of the point (1, 0, 2)")
    local turn = Rotation2D(Vector2(3, 4), math.pi / 2)
    check_vector(moved(turn, 0, 0, 0), 3, 0, 4, "Rotation2D(Vector2(3, 4), pi / 2) of the gui origin")
    check_vector(moved(turn, 1, 0, 0), 3, 0, 3, "Rotation2D(Vector2(3, 4), pi / 2) of the point (1, 0, 0)")
    check_vector(moved(turn, 0, 0, 1), 4, 0, 4, "Rotation2D(Vector2(3, 4), pi / 2) of the point (0, 0, 1)")
    local pivot = Rotation2D(Vector2(0, 0), math.pi / 2, Vector2(5, 0))
    check_vector(moved(pivot, 5, 0, 0), 5, 0, 0, "Rotation2D about the pivot (5, 0) of the pivot")
    check_vector(moved(pivot, 0, 0, 0), 5, 0, 5, "Rotation2D about the pivot (5, 0) of the gui origin")
    return true
end

return Phase
