-- The camera's scripted path: it sways to and fro on an arc around a point
-- of interest, a little above it, always looking at it. The path is a
-- function of its own clock, which the game advances by a fixed step, so a
-- given frame always shows the same view.

local CameraPath = {}
CameraPath.__index = CameraPath

-- target: {x, y, z} looked at; radius and height place the arc around it;
-- sway is the arc's half angle (radians), period its duration (seconds).
function CameraPath.new(target, radius, height, sway, period)
    return setmetatable({ target = target, radius = radius, height = height, sway = sway, period = period,
                          time = 0 }, CameraPath)
end

function CameraPath:advance(dt)
    self.time = self.time + dt
end

-- The position as x, y, z: on the side of the target facing -y at time 0.
function CameraPath:position()
    local angle = self.sway * math.sin(2 * math.pi * self.time / self.period)
    local t = self.target
    return t[1] + self.radius * math.sin(angle), t[2] - self.radius * math.cos(angle), t[3] + self.height
end

-- The position and the rotation that looks from it at the target, z up.
function CameraPath:pose()
    local x, y, z = self:position()
    local t = self.target
    local position = Vector3(x, y, z)
    local rotation = Quaternion.look(Vector3(t[1] - x, t[2] - y, t[3] - z), Vector3(0, 0, 1))
    return position, rotation
end

return CameraPath
