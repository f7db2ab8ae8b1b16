-- The DLC list: a scan of the content's dlc folder, which holds one
-- description (content/dlc/0e2e0000000000a1.dlc), finds exactly it.

local Check = require("e2e/check")

local Phase = { name = "dlc", frames = 120 }

function Phase.start(game)
    Check.that(DLC.scan_done() == true, "no DLC scan runs before the game starts one")
    DLC.scan_for_dlc()
end

function Phase.step(game, frame)
    local done = DLC.scan_done()
    Check.that(type(done) == "boolean", "DLC.scan_done says whether the scan is done")
    if not done then
        return false
    end
    local list = DLC.scan_result()
    Check.that(type(list) == "table", "the DLC list is a table")
    Check.that(#list == 1, "the DLC list holds the one description of the dlc folder (" .. #list .. ")")
    Check.that(list[1].name == "e2e extra", "the DLC's name is \"e2e extra\" (" .. tostring(list[1].name) .. ")")
    Check.that(list[1].package == "e2e/play/extra",
               "the DLC's package is \"e2e/play/extra\" (" .. tostring(list[1].package) .. ")")
    return true
end

return Phase
