-- A screen gui in the top left corner that shows the frame rate, averaged
-- over every 120 frames, in the gui font ("fps --" until the first average).

local FrameRateText = {}
FrameRateText.__index = FrameRateText

local SIZE = 16
local MARGIN = 8
local FRAMES = 120
local COLOR = { 255, 255, 160 }

function FrameRateText.new(world)
    local _, height = Gui.resolution()
    local gui = World.create_screen_gui(world, "material", "sample/gui")
    local self = setmetatable({ world = world, gui = gui, height = height, frames = 0, seconds = 0 }, FrameRateText)
    self.id = Gui.text(gui, "fps --", "sample/gui_font", SIZE, "glyphs", self:position(), Color(unpack(COLOR)))
    return self
end

function FrameRateText:position()
    return Vector2(MARGIN, self.height - MARGIN - SIZE, 1)
end

-- Counts one frame of dt seconds; the text changes every FRAMES frames.
function FrameRateText:update(dt)
    self.frames = self.frames + 1
    self.seconds = self.seconds + dt
    if self.frames == FRAMES then
        local rate = self.seconds > 0 and math.floor(self.frames / self.seconds + 0.5) or 0
        Gui.update_text(self.gui, self.id, string.format("fps %d", rate), "sample/gui_font", SIZE, "glyphs",
                        self:position(), Color(unpack(COLOR)))
        self.frames, self.seconds = 0, 0
    end
end

function FrameRateText:destroy()
    World.destroy_gui(self.world, self.gui)
end

return FrameRateText
