-- A phase run as named stages, one after another: each stage is a function
-- step(game, n), n counting the stage's own steps from 1, that returns the
-- next stage's name when it is over, "done" when the phase is.

local Stages = {}

function Stages.new(steps, first)
    return { steps = steps, name = first, first_frame = 1 }
end

-- The phase's step: true once the last stage said "done".
function Stages.step(run, game, frame)
    local next_stage = run.steps[run.name](game, frame - run.first_frame + 1)
    if next_stage == "done" then
        return true
    end
    if next_stage then
        run.name, run.first_frame = next_stage, frame + 1
    end
    return false
end

return Stages
