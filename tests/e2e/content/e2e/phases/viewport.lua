-- Viewport.set_rect: the scene's viewport drawn into the right half of the
-- back buffer only, then into the whole of it again. The in-process harness
-- compares the frame drawn into the half with its reference.

local Check = require("e2e/check")

local Phase = { name = "viewport", frames = 5 }

function Phase.step(game, frame)
    if frame == 1 then
        local result = select("#", Viewport.set_rect(game.viewport, 0.5, 0, 0.5, 1))
        Check.that(result == 0, "Viewport.set_rect gives nothing back (" .. result .. " values)")
    elseif frame == 3 then
        Viewport.set_rect(game.viewport, 0, 0, 1, 1)
    end
    return frame >= 4
end

return Phase
