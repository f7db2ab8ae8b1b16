-- The first phase: the world the boot script made is there and steps.

local Check = require("e2e/check")

local Phase = { name = "start", frames = 5 }

function Phase.start(game)
    Check.that(game.world ~= nil, "the boot script made a world")
end

-- Returns true once the phase is done.
function Phase.step(game, frame)
    return frame >= 2
end

return Phase
