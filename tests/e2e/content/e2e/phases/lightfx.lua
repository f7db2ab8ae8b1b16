-- LightFX without its library (none is beside the program): every form of
-- LightFX.set_color_in_cube is taken, raises nothing, gives nothing back and
-- changes nothing the game can see. The colours are only stored.

local Check = require("e2e/check")

local Phase = { name = "lightfx", frames = 5 }

-- The cube table's top layer, middle row lit.
local MIDDLE_ROW = { false, false, false, true, true, true }

local CALLS = {
    { what = "every location at once", args = { 255, 0, 0, 255, 0 } },
    { what = "every location, fading over 2 s", args = { 0, 0, 255, 255, 2 } },
    { what = "the top layer's middle row", args = { 0, 255, 0, 255, 0, MIDDLE_ROW } },
    { what = "an empty cube", args = { 255, 255, 255, 255, 0.5, {} } },
}

-- What the game can see of itself: its world's units and the scene's camera.
local function state(game)
    local camera = Camera.world_position(game.camera)
    return { units = World.num_units(game.world), x = camera.x, y = camera.y, z = camera.z }
end

function Phase.step(game, frame)
    Check.that(type(LightFX) == "table" and type(LightFX.set_color_in_cube) == "function",
        "the LightFX module has set_color_in_cube")
    local before = state(game)
    for _, call in ipairs(CALLS) do
        local results = { pcall(LightFX.set_color_in_cube, unpack(call.args)) }
        Check.that(results[1], "LightFX.set_color_in_cube for " .. call.what .. " raises nothing: " ..
            tostring(results[2]))
        Check.that(#results == 1, "LightFX.set_color_in_cube for " .. call.what .. " gives nothing back (" ..
            (#results - 1) .. " values)")
    end
    local after = state(game)
    for key, value in pairs(before) do
        Check.that(after[key] == value, "LightFX.set_color_in_cube changed nothing in the game (" .. key .. ")")
    end
    return true
end

return Phase
