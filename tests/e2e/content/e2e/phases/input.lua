-- Input from the fake controller: the test runs vantor with a script of
-- timed steps (tests/e2e/fake_input.txt) for the input back end. Pad 0 is
-- plugged in from the start; the rest of the script starts when the game
-- rumbles pad 0, and this phase checks pad, keyboard and mouse frame by
-- frame against it, counting from the first frame that sees its first step.

local Check = require("e2e/check")

local Phase = { name = "input", frames = 20 }

-- What the devices read n frames after the script's first step; the steps
-- of tests/e2e/fake_input.txt, from "wait rumble 0" on.
local EXPECTED = {
    [0] = { pad_pressed = { "start" } },
    [1] = { pad_released = { "start" }, pad_pressed = { "a", "right_trigger" }, left = { 1, -1 } },
    [2] = { pad_held = { "a", "right_trigger" }, left = { 1, -1 }, key_pressed = true, mouse_pressed = true,
            motion = { 12, -7 } },
    [3] = { pad_released = { "a", "right_trigger" }, left = { 0, 0 }, key_released = true, mouse_released = true,
            motion = { 0, 0 } },
}
local LAST = 3
-- Frames from the rumble to the first step: the pad sends the vibration
-- after its next read, and the script sees it when the frame after begins.
local MOST_FRAMES_TO_CUE = 3

local function pad_index(name)
    local i = Pad1.button_index(name)
    Check.that(type(i) == "number", "pad 1 names its button " .. name)
    return i
end

local function check_pad_buttons(names, what, test, n)
    for _, name in ipairs(names or {}) do
        Check.that(test(pad_index(name)), string.format("pad 1's %s was %s at script frame %d", name, what, n))
    end
end

local function near_vector(v, x, y, message)
    Check.that(v ~= nil, message .. " (no value)")
    Check.near(v.x, x, 1e-3, message .. ", x")
    Check.near(v.y, y, 1e-3, message .. ", y")
end

function Phase.start(game)
    Check.that(Pad1.active() == true, "pad 1 is plugged in from the start")
    Check.that(Pad1.type() == "xbox_controller", "pad 1 is an Xbox controller (" .. tostring(Pad1.type()) .. ")")
    Check.that(Keyboard.button_index("space") ~= nil, "the keyboard names its space key")
    Check.that(Mouse.button_index("left") ~= nil and Mouse.axis_index("mouse") ~= nil,
               "the mouse names its left button and its motion axis")
    Check.that(not Pad1.any_pressed() and Pad1.button(pad_index("start")) == 0,
               "pad 1 is at rest before the game rumbles it")
    Check.that(Pad1.num_rumble_motors() == 2, "pad 1 has two rumble motors")
    Pad1.set_rumble(Pad1.rumble_motor_index("left"), 1)
    game.input = { cue_frame = 1 }
end

function Phase.step(game, frame)
    local state = game.input
    if not state.first then
        if not Pad1.pressed(pad_index("start")) then
            Check.that(frame - state.cue_frame < MOST_FRAMES_TO_CUE,
                       "the fake input starts within " .. MOST_FRAMES_TO_CUE .. " frames of the rumble")
            return false
        end
        state.first = frame
        Pad1.set_rumble(Pad1.rumble_motor_index("left"), 0)
    end
    local n = frame - state.first
    local expected = EXPECTED[n]
    check_pad_buttons(expected.pad_pressed, "pressed", function(i) return Pad1.pressed(i) == true end, n)
    check_pad_buttons(expected.pad_released, "released",
                      function(i) return Pad1.released(i) == true and Pad1.button(i) == 0 end, n)
    check_pad_buttons(expected.pad_held, "held",
                      function(i) return Pad1.button(i) == 1 and not Pad1.pressed(i) and not Pad1.released(i) end, n)
    if expected.left then
        near_vector(Pad1.axis(Pad1.axis_index("left")), expected.left[1], expected.left[2],
                    "pad 1's left stick at script frame " .. n)
    end
    local space = Keyboard.button_index("space")
    Check.that(Keyboard.pressed(space) == (expected.key_pressed == true),
               "the space key was pressed at script frame 2 only (frame " .. n .. ")")
    Check.that(Keyboard.released(space) == (expected.key_released == true),
               "the space key was released at script frame 3 only (frame " .. n .. ")")
    Check.that(Keyboard.button(space) == ((n == 2) and 1 or 0), "the space key is down at script frame 2 only")
    local left = Mouse.button_index("left")
    Check.that(Mouse.pressed(left) == (expected.mouse_pressed == true),
               "the left mouse button was pressed at script frame 2 only (frame " .. n .. ")")
    Check.that(Mouse.released(left) == (expected.mouse_released == true),
               "the left mouse button was released at script frame 3 only (frame " .. n .. ")")
    if expected.motion then
        near_vector(Mouse.axis(Mouse.axis_index("mouse")), expected.motion[1], expected.motion[2],
                    "the mouse motion at script frame " .. n)
    end
    return n == LAST
end

return Phase
