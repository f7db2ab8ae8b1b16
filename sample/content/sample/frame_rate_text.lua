-- A screen gui in the top left corner that shows the frame rate, measured
-- over each whole second, in the gui font.

local FrameRateText = {}
FrameRateText.__index = FrameRateText

local SIZE = 16
local MARGIN = 8

function FrameRateText.new(world)
    local _, height = Gui.resolution()
    local gui = World.create_screen_gui(world, "material", "sample/gui")
    local self = setmetatable({ world = world, gui = gui, height = height, frames = 0, seconds = 0 }, FrameRateText)
    self.id = Gui.text(gui, "fps --", "sample/gui_font", SIZE, "glyphs", self:position(), Color(255, 255, 160))
    return self
end

function FrameRateText:position()
    return Vector2(MARGIN, self.height - MARGIN - SIZE, 1)
end

-- Counts one frame of dt seconds; the text changes once a second.
function FrameRateText:update(dt)
    self.frames = self.frames + 1
    self.seconds = self.seconds + dt
    if self.seconds >= 1 then
        local text = string.format("fps %d", math.floor(self.frames / self.seconds + 0.5))
        Gui.update_text(self.gui, self.id, text, "sample/gui_font", SIZE, "glyphs", self:position(), Color(255, 255, 160))
        self.frames, self.seconds = 0, 0
    end
end

function FrameRateText:destroy()
    World.destroy_gui(self.world, self.gui)
end

return FrameRateText
