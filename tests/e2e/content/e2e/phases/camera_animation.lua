-- A camera animation sampled around its cut: before it the keys blend,
-- inside the cut's span every track takes its later key, after it they
-- blend again.

local Check = require("e2e/check")

local DOLLY = "e2e/world/dolly"

local Phase = { name = "camera_animation", frames = 3 }

-- Position x, rotation z and w, and scalar at time t of track 0.
local function sample(t)
    local position, rotation, scalar = Application.sample_camera_animation(DOLLY, 0, t)
    Check.that(position ~= nil and rotation ~= nil, "the camera animation " .. DOLLY .. " samples at " .. t)
    local x, y, z, w = Quaternion.to_elements(rotation)
    Check.near(position.z, 1, 1e-5, "the dolly keeps its height at " .. t)
    return position.x, z, w, scalar
end

function Phase.start(game)
    local tracks = Application.camera_animation_bones(DOLLY)
    Check.that(tracks ~= nil and tracks.camera == 0, "the dolly's track camera is track 0")
end

function Phase.step(game, frame)
    -- Between the first two keys (0.5 apart: no cut) everything blends; the
    -- rotation is the normalised blend of identity and a quarter turn.
    local x, z, w, scalar = sample(0.25)
    Check.near(x, 0.25, 1e-4, "the dolly glides halfway to its second key at 0.25 s")
    Check.near(z, 0.0914, 0.003, "the dolly turns an eighth of its way at 0.25 s")
    Check.near(scalar, 0.85, 1e-4, "the scalar blends at 0.25 s")
    x = sample(0.5)
    Check.near(x, 0.5, 1e-4, "at its second key, just before the cut, the dolly is at 0.5")
    -- The keys at 0.5 and 1 s are 19.5 apart: a cut.
    x, z, w, scalar = sample(0.5001)
    Check.near(x, 20, 1e-4, "right after 0.5 s the dolly has cut to 20")
    x, z, w, scalar = sample(0.75)
    Check.near(x, 20, 1e-4, "inside the cut's span the dolly stays at its later key")
    Check.near(z, 0.70710678, 1e-4, "inside the cut's span the rotation takes its later key")
    Check.near(scalar, 1.2, 1e-4, "inside the cut's span the scalar takes its later key")
    x, z, w, scalar = sample(1.5)
    Check.near(x, 20.4, 1e-4, "after the cut the dolly glides on (20.4 at 1.5 s)")
    Check.near(z, 0.5621, 0.003, "after the cut the rotation blends again")
    Check.near(scalar, 1.1, 1e-4, "after the cut the scalar blends again")
    x = sample(5)
    Check.near(x, 20.8, 1e-4, "past the end the dolly holds its last key")
    return true
end

return Phase
