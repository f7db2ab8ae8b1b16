-- Keyboard and mouse steering of the sample's camera, on top of its
-- scripted path: W and S move along the view, A and D to the side, Q and E
-- down and up; moving the mouse with its right button held turns the view.
-- Space plays a click. Until a key or the mouse is used the path's pose
-- passes through untouched, so an untouched run shows the path's views.

local CameraControl = {}
CameraControl.__index = CameraControl

local SPEED = 4           -- units per second
local TURN = 0.003        -- radians per mouse count
local MAX_PITCH = 1.4     -- radians above or below the path's view

-- Index of a named button (nil when the device has none of that name).
local function buttons(device, names)
    local found = {}
    for key, name in pairs(names) do
        found[key] = device.button_index(name)
    end
    return found
end

local function held(device, index)
    return index ~= nil and device.button(index) > 0
end

-- world: where the click plays; click: the name of its sound.
function CameraControl.new(world, click)
    return setmetatable({
        world = world, click = click,
        offset = { 0, 0, 0 }, yaw = 0, pitch = 0, touched = false,
        keys = buttons(Keyboard, { forward = "w", back = "s", left = "a", right = "d", down = "q", up = "e",
                                   click = "space" }),
        turn_button = Mouse.button_index("right"),
        motion_axis = Mouse.axis_index("mouse"),
    }, CameraControl)
end

-- +1, -1 or 0 from a pair of held keys.
local function axis(keys, plus, minus)
    return (held(Keyboard, keys[plus]) and 1 or 0) - (held(Keyboard, keys[minus]) and 1 or 0)
end

-- The path's position and rotation after dt seconds of input, as the new
-- position and rotation.
function CameraControl:update(dt, position, rotation)
    local keys = self.keys
    if keys.click and Keyboard.pressed(keys.click) then
        World.play_sound(self.world, self.click)
    end
    if self.motion_axis and held(Mouse, self.turn_button) then
        local motion = Mouse.axis(self.motion_axis)
        if motion.x ~= 0 or motion.y ~= 0 then
            self.yaw = self.yaw - motion.x * TURN
            self.pitch = math.max(-MAX_PITCH, math.min(MAX_PITCH, self.pitch - motion.y * TURN))
            self.touched = true
        end
    end
    if self.touched then
        -- The turned view: the path's heading and elevation plus the offsets.
        local f = Quaternion.forward(rotation)
        local heading = math.atan2(f.y, f.x) + self.yaw
        local elevation = math.max(-MAX_PITCH, math.min(MAX_PITCH, math.asin(math.max(-1, math.min(1, f.z))) + self.pitch))
        rotation = Quaternion.look(Vector3(math.cos(elevation) * math.cos(heading),
                                           math.cos(elevation) * math.sin(heading), math.sin(elevation)),
                                   Vector3(0, 0, 1))
    end
    local forward, side, up = axis(keys, "forward", "back"), axis(keys, "right", "left"), axis(keys, "up", "down")
    if forward ~= 0 or side ~= 0 or up ~= 0 then
        local f, r = Quaternion.forward(rotation), Quaternion.right(rotation)
        local step = SPEED * dt
        local o = self.offset
        o[1] = o[1] + (f.x * forward + r.x * side) * step
        o[2] = o[2] + (f.y * forward + r.y * side) * step
        o[3] = o[3] + (f.z * forward + r.z * side + up) * step
        self.touched = true
    end
    if not self.touched then
        return position, rotation
    end
    local o = self.offset
    return Vector3(position.x + o[1], position.y + o[2], position.z + o[3]), rotation
end

return CameraControl
