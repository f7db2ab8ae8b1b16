-- Counts frames and the time they took, and says when another whole second
-- has passed since the counter started.

local FrameCounter = {}
FrameCounter.__index = FrameCounter

function FrameCounter.new()
    return setmetatable({ frames = 0, seconds = 0, whole_seconds = 0 }, FrameCounter)
end

-- Adds one frame of dt seconds; true when it completed another second.
function FrameCounter:tick(dt)
    self.frames = self.frames + 1
    self.seconds = self.seconds + dt
    if self.seconds >= self.whole_seconds + 1 then
        self.whole_seconds = math.floor(self.seconds)
        return true
    end
    return false
end

return FrameCounter
