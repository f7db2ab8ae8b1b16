-- Camera conversions for the camera every frame is drawn through (e2e/scene):
-- at E = (0, -9, 5.5), looking at (0, 0, 0.5) with z up, its vertical field of
-- view 0.8, drawn to the 160 x 96 back buffer. Screen points are (x, depth,
-- y) in pixels, y counted up from the bottom edge.
--
-- Worked by hand: the view direction is Y = (0, 9, -5) / sqrt(106) =
-- (0, 0.874157, -0.485643), right is X = (1, 0, 0), up is Z = X x Y =
-- (0, 0.485643, 0.874157); t = tan(0.4) = 0.422793. A point p is l =
-- ((p - E).X, (p - E).Y, (p - E).Z) in the camera, and on the screen
-- ((l.x h / (t l.y) + w) / 2, l.y, (l.z / (t l.y) + 1) h / 2) with w = 160,
-- h = 96. The frustum's nearest plane to a point on the view axis at depth d
-- is the top or bottom one, at d sin(0.4); a point behind the camera is
-- outside the near plane (at 0.1) by its depth + 0.1.

local Check = require("e2e/check")

local Phase = { name = "camera", frames = 5 }

local EYE = { 0, -9, 5.5 }
local AXIS = { 0, 0.8741573, -0.4856429 }
-- World points and their screen points.
local POINTS = {
    { name = "the point looked at", world = { 0, 0, 0.5 }, screen = { 80, 10.295630, 48 } },
    { name = "a point 1 right of it", world = { 1, 0, 0.5 }, screen = { 91.027074, 10.295630, 48 } },
    { name = "the floor's middle", world = { 0, 0, 0 }, screen = { 80, 10.538452, 43.291354 } },
    { name = "the point (2, 3, 1)", world = { 2, 3, 1 }, screen = { 97.913714, 12.675281, 64.964354 } },
}
local TOLERANCE = 1e-3

local function vector(t)
    return Vector3(t[1], t[2], t[3])
end

-- The point d along the view axis from the eye.
local function on_axis(d)
    return Vector3(EYE[1] + d * AXIS[1], EYE[2] + d * AXIS[2], EYE[3] + d * AXIS[3])
end

local function check_vector(v, expected, message)
    Check.that(v ~= nil, message .. " gives a value")
    Check.near(v.x, expected[1], TOLERANCE, message .. ", x")
    Check.near(v.y, expected[2], TOLERANCE, message .. ", y")
    Check.near(v.z, expected[3], TOLERANCE, message .. ", z")
end

local function frustum(camera, point, what)
    local d = Camera.inside_frustum(camera, point)
    Check.that(type(d) == "number", "Camera.inside_frustum of " .. what .. " gives a number (" .. tostring(d) .. ")")
    return d
end

function Phase.step(game, frame)
    local camera = game.camera
    Check.near(Camera.vertical_fov(camera), 0.8, 1e-6, "the scene's camera has the vertical field of view 0.8")
    for _, p in ipairs(POINTS) do
        check_vector(Camera.world_to_screen(camera, vector(p.world)), p.screen, "Camera.world_to_screen of " .. p.name)
        check_vector(Camera.screen_to_world(camera, vector(p.screen)), p.world,
            "Camera.screen_to_world of the screen point of " .. p.name)
    end
    Check.near(frustum(camera, vector(POINTS[1].world), "the point looked at"), 10.295630 * math.sin(0.4), TOLERANCE,
        "the point looked at is inside the frustum by its distance from the top and bottom planes")
    Check.near(frustum(camera, on_axis(-1), "a point behind the camera"), -1.1, TOLERANCE,
        "a point 1 behind the camera is outside the near plane by 1.1")
    Check.that(frustum(camera, on_axis(0.05), "a point before the near plane") < 0,
        "a point 0.05 along the view axis is short of the near plane at 0.1")
    Check.that(frustum(camera, on_axis(0.2), "a point past the near plane") > 0,
        "a point 0.2 along the view axis is inside the frustum")
    Check.that(frustum(camera, Vector3(20, 0, 0.5), "a point far to the right") < 0,
        "a point 20 to the right of the point looked at is outside the frustum")
    return true
end

return Phase
