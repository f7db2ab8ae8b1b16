-- Gui: a screen gui and a world gui drawn with the media font and gui
-- material, text measured from script (the built-in font advances 6 texels
-- per character at its nominal size 8), primitives updated, moved and
-- destroyed, and a destroyed gui's handle refused; and the media mouse
-- cursor set on the window and taken off.

local Check = require("e2e/check")
local Harness = require("e2e/harness")

local Phase = { name = "gui", frames = 10 }

local FONT = "e2e/media/font"
local MATERIAL = "e2e/media/gui"
local SIZE = 16
-- What one character advances the pen at SIZE.
local ADVANCE = 6 * SIZE / 8

-- The horizontal span of text at size, and its height, from the gui's
-- measurement.
local function measure(gui, text, size)
    local min, max = Gui.text_extents(gui, text, FONT, size)
    Check.that(min ~= nil and max ~= nil, "Gui.text_extents gives a min and a max for '" .. text .. "'")
    local left, right = Vector3.x(min), Vector3.x(max)
    local bottom, top = Vector3.z(min), Vector3.z(max)
    Check.that(right > left and top > bottom and right - left < 1e6,
        string.format("'%s' measures a box of some size (x %s..%s, z %s..%s): the font is loaded",
            text, tostring(left), tostring(right), tostring(bottom), tostring(top)))
    return left, right, top - bottom
end

function Phase.start(game)
    local world = game.world
    local width, height = Gui.resolution()
    Check.that(type(width) == "number" and type(height) == "number" and width > 0 and height > 0,
        "Gui.resolution gives the back buffer's size (got " .. tostring(width) .. " x " .. tostring(height) .. ")")

    local screen = World.create_screen_gui(world, "material", MATERIAL)
    Check.that(screen ~= nil, "World.create_screen_gui makes a gui with the media gui material")
    local missing = World.create_screen_gui(world, "material", "e2e/media/no_such_material")
    Check.that(missing == nil, "a screen gui with a material that is not loaded is not made")
    game.gui = { screen = screen, width = width, height = height }

    -- Measuring: two more characters move the right edge by two advances,
    -- and twice the size doubles the width and the height.
    local left, right, tall = measure(screen, "HH", SIZE)
    Check.that(left >= 0 and left < ADVANCE,
        "measured text starts within one advance of the pen at x = 0 (at " .. left .. ")")
    local _, right4 = measure(screen, "HHHH", SIZE)
    Check.near(right4 - right, 2 * ADVANCE, 1e-3, "two more characters widen the text by two advances")
    local left2, right2, tall2 = measure(screen, "HH", 2 * SIZE)
    Check.near(right2 - left2, 2 * (right - left), 1e-3, "text at twice the size is twice as wide")
    Check.near(tall2, 2 * tall, 1e-3, "text at twice the size is twice as tall")
    Check.that(Gui.has_all_glyphs(screen, "Vantor 0-9!", FONT) == true, "the font has every printable ASCII glyph")
    Check.that(Gui.has_all_glyphs(screen, "\226\152\186", FONT) == false, "the font has no glyph for U+263A")

    -- Text near the middle of the screen, then a rectangle beside it; ids
    -- count up from the gui's first.
    local text = "e2e"
    local _, text_right = measure(screen, text, SIZE)
    local x = math.floor((width - text_right) / 2)
    local y = math.floor((height - SIZE) / 2)
    local text_id = Gui.text(screen, text, FONT, SIZE, "glyphs", Vector2(x, y, 1), Color(255, 255, 255))
    Check.that(type(text_id) == "number", "Gui.text gives the text's id (got " .. tostring(text_id) .. ")")
    local rect_id = Gui.rect(screen, Vector2(x, y - 4, 0), Vector2(text_right, 2), Color(255, 80, 160, 255))
    Check.that(rect_id == text_id + 1,
        "Gui.rect gives the id after the text's (" .. tostring(rect_id) .. " after " .. tostring(text_id) .. ")")
    game.gui.text_id, game.gui.rect_id, game.gui.x, game.gui.y = text_id, rect_id, x, y

    -- A world gui of one by one metres at the origin, with a line of 3D text
    -- drawn against the scene's depth.
    local pose = Matrix4x4.identity()
    local world_gui = World.create_world_gui(world, pose, 1, 1, "material", MATERIAL)
    Check.that(world_gui ~= nil, "World.create_world_gui makes a gui with the media gui material")
    local text_3d = Gui.text_3d(world_gui, "3d", FONT, 0.25, "glyphs_3d", pose, Vector3(-0.2, 0, 0), 1,
        Color(255, 255, 255))
    Check.that(type(text_3d) == "number", "Gui.text_3d gives the text's id (got " .. tostring(text_3d) .. ")")
    game.gui.world = world_gui
    game.gui.text_3d = text_3d

    -- The cursor: a loaded one is taken, an empty name takes it off again.
    Window.set_cursor("e2e/media/pointer")
end

function Phase.step(game, frame)
    local gui = game.gui
    local window = Harness.window()
    if frame == 2 then
        if window then
            Check.that(window.cursor, "Window.set_cursor gave the window the media cursor")
        end
        local id = Gui.update_text(gui.screen, gui.text_id, "E2E", FONT, SIZE, "glyphs", Vector2(gui.x, gui.y, 1),
            Color(255, 255, 160))
        Check.that(id == nil, "Gui.update_text keeps the text's id and gives nothing back")
        Gui.move(gui.screen, 2, 2)
        Gui.move(gui.world, Matrix4x4.from_translation(Vector3(0, 0, 0.1)))
    elseif frame == 3 then
        Gui.destroy_rect(gui.screen, gui.rect_id)
        local again = Gui.rect(gui.screen, Vector2(gui.x, gui.y - 4, 0), Vector2(8, 2), Color(255, 80, 160, 255))
        Check.that(again == gui.rect_id + 1,
            "a destroyed primitive's id is not handed out again (" .. tostring(again) .. ")")
        Gui.destroy_text_3d(gui.world, gui.text_3d)
        Window.set_cursor("")
    elseif frame == 4 then
        if window then
            Check.that(not window.cursor, "Window.set_cursor(\"\") took the cursor off the window")
        end
        World.destroy_gui(game.world, gui.world)
        World.destroy_gui(game.world, gui.screen)
        -- A destroyed gui's handle is refused, also once a new gui exists
        -- (which may take the old one's memory): the new gui's first
        -- primitive still gets the first id.
        local fresh = World.create_screen_gui(game.world, "material", MATERIAL)
        Check.that(fresh ~= nil, "a screen gui is made after the others were destroyed")
        local stale = Gui.rect(gui.screen, Vector2(0, 0, 0), Vector2(8, 8), Color(255, 255, 255))
        Check.that(stale == nil, "Gui.rect refuses a destroyed gui's handle (got " .. tostring(stale) .. ")")
        local extents = select("#", Gui.text_extents(gui.world, "HH", FONT, SIZE))
        Check.that(extents == 0, "Gui.text_extents refuses a destroyed gui's handle (" .. extents .. " values)")
        local first = Gui.rect(fresh, Vector2(0, 0, 0), Vector2(8, 8), Color(255, 255, 255))
        Check.that(first == 0, "the new gui's first primitive gets the id 0 (" .. tostring(first) .. ")")
        World.destroy_gui(game.world, fresh)
        game.gui = nil
        return true
    end
    return false
end

return Phase
