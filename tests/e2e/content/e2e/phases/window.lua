-- Window: every function of the module on the headless window. Each getter
-- gives what its setter stored; every setter, set_focus, set_title and
-- minimize give nothing back. Under the in-process harness the window system
-- shows the effects (e2e/harness): the title, the cursor shown and clipped
-- once the next frame's message pump applies the flags, and the keyboard
-- focus taken back after the harness took it away.

local Check = require("e2e/check")
local Harness = require("e2e/harness")

local Phase = { name = "window", frames = 10 }

local TITLE = "vantor end-to-end: the window phase"

-- Calls Window.<name>(...) and checks that it gives nothing back.
local function set(name, ...)
    local count = select("#", Window[name](...))
    Check.that(count == 0, "Window." .. name .. " gives nothing back (" .. count .. " values)")
end

local function check_flag(name, expected, what)
    local value = Window[name]()
    Check.that(value == expected, string.format("Window.%s is %s %s (%s)", name, tostring(expected), what,
        tostring(value)))
end

function Phase.step(game, frame)
    local window = Harness.window()
    if frame == 1 then
        check_flag("mouse_focus", true, "at first")
        check_flag("show_cursor", false, "at first")
        check_flag("clip_cursor", false, "at first")
        set("set_mouse_focus", false)
        check_flag("mouse_focus", false, "after Window.set_mouse_focus(false)")
        set("set_mouse_focus", true)
        check_flag("mouse_focus", true, "after Window.set_mouse_focus(true)")
        set("set_show_cursor", true)
        check_flag("show_cursor", true, "after Window.set_show_cursor(true)")
        set("set_clip_cursor", true)
        check_flag("clip_cursor", true, "after Window.set_clip_cursor(true)")
        set("set_title", TITLE)
        -- Headless, a minimised window stays as it was.
        set("minimize")
        if window then
            Check.that(window.focus and not window.cursor_shown,
                "the focused window hid the cursor while Window.show_cursor was false")
        end
    elseif frame == 3 then
        -- The flags set in frame 1 took effect in the message pump of frame 2.
        if window then
            Check.that(window.title == TITLE, "Window.set_title gave the window its title ('" .. window.title .. "')")
            Check.that(window.cursor_shown, "the window shows the cursor after Window.set_show_cursor(true)")
            Check.that(window.cursor_clipped, "the window clips the cursor after Window.set_clip_cursor(true)")
        end
        set("set_show_cursor", false)
        check_flag("show_cursor", false, "after Window.set_show_cursor(false)")
        set("set_clip_cursor", false)
        check_flag("clip_cursor", false, "after Window.set_clip_cursor(false)")
        Harness.drop_focus()
    elseif frame == 4 then
        if window then
            Check.that(not window.focus, "the harness took the keyboard focus off the window")
        end
        set("set_focus")
    elseif frame == 6 then
        if window then
            Check.that(window.focus, "Window.set_focus gave the window the keyboard focus back")
            Check.that(not window.cursor_shown, "the window hides the cursor again after Window.set_show_cursor(false)")
        end
        return true
    end
    return false
end

return Phase
