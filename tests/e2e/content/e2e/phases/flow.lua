-- Flow: events sent from script to a unit's graph and to the level's graph
-- reach the script functions their nodes call, with the nodes' arguments.

local Check = require("e2e/check")
local Callbacks = require("e2e/world/callbacks")

local Phase = { name = "flow", frames = 5 }

local rig
local unit_before, level_before

function Phase.start(game)
    Callbacks.install(game.results)
    Check.that(game.level ~= nil and World.level(game.world) == game.level, "the level phase left its level loaded")
    rig = World.spawn_unit(game.world, "e2e/world/rig", Vector3(0, -10, 0), Quaternion.identity(), "e2e/world/look")
    Check.that(rig ~= nil, "a rig spawned for its flow")
    unit_before, level_before = #game.results.unit_flow, #game.results.level_flow
    Unit.flow_event(rig, "ping")
    Unit.flow_event(rig, "nothing listens")
    Level.trigger_event(game.level, "ring")
end

function Phase.step(game, frame)
    local unit_calls, level_calls = game.results.unit_flow, game.results.level_flow
    Check.that(#unit_calls == unit_before + 1, "the rig's ping reached its script function once (calls: "
        .. (#unit_calls - unit_before) .. ")")
    local call = unit_calls[#unit_calls]
    Check.that(call[1] == 7 and call[2] == "pong" and call[3] == true,
        "the rig's flow passed 7, \"pong\" and true (got " .. tostring(call[1]) .. ", " .. tostring(call[2])
        .. ", " .. tostring(call[3]) .. ")")
    Check.that(#level_calls == level_before + 1, "the level's ring reached its script function once (calls: "
        .. (#level_calls - level_before) .. ")")
    Check.that(level_calls[#level_calls][1] == "court", "the level's flow passed \"court\"")
    return true
end

function Phase.finish(game)
    World.destroy_unit(game.world, rig)
    rig = nil
end

return Phase
