-- The script functions that the world phases' flow graphs call (the global
-- table E2eWorld). An error inside them would only be logged, so they only
-- record what they were given in game.results; the phases check the record.

local Callbacks = {}

-- Makes E2eWorld record into results: results.unit_flow and
-- results.level_flow are lists of the argument lists of each call.
function Callbacks.install(results)
    results.unit_flow = results.unit_flow or {}
    results.level_flow = results.level_flow or {}
    E2eWorld = {
        unit_flow = function(...)
            table.insert(results.unit_flow, { ... })
        end,
        level_flow = function(...)
            table.insert(results.level_flow, { ... })
        end,
    }
end

-- The position v (a Vector3) within tolerance of (x, y, z).
function Callbacks.near3(Check, v, x, y, z, tolerance, message)
    Check.that(v ~= nil, message .. " (got nothing)")
    Check.near(v.x, x, tolerance, message .. ", x")
    Check.near(v.y, y, tolerance, message .. ", y")
    Check.near(v.z, z, tolerance, message .. ", z")
end

return Callbacks
