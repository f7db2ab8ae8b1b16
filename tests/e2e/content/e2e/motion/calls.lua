-- What the motion units' flow calls: trigger zones and animation events
-- count into E2eMotion.results (the game's results table, set by the phase
-- that spawns the unit); the phase checks the counts on its next step.

E2eMotion = E2eMotion or {}

local function count(key)
    local results = E2eMotion.results
    if results then
        results[key] = (results[key] or 0) + 1
    end
end

function E2eMotion.zone_entered() count("zone_entered") end
function E2eMotion.zone_left() count("zone_left") end
function E2eMotion.step() count("animation_step") end
function E2eMotion.tick() count("animation_tick") end

return E2eMotion
