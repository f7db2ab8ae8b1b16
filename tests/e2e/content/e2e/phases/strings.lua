-- Strings: the media texts looked up by key through a localizer; a key the
-- texts lack gives nil, which the game answers with the key itself.

local Check = require("e2e/check")

local Phase = { name = "strings", frames = 5 }

-- The text of key, or the key when the texts have none.
local function text(localizer, key)
    return Localizer.lookup(localizer, key) or key
end

function Phase.start(game)
    local localizer = Localizer("e2e/media/texts")
    Check.that(localizer ~= nil, "Localizer gives a localizer for the loaded texts")
    local greeting = Localizer.lookup(localizer, "greeting")
    Check.that(greeting == "hello, world", "'greeting' reads 'hello, world' (got " .. tostring(greeting) .. ")")
    local farewell = Localizer.lookup(localizer, "farewell")
    Check.that(farewell == "goodbye", "'farewell' reads 'goodbye' (got " .. tostring(farewell) .. ")")
    local missing = Localizer.lookup(localizer, "no_such_key")
    Check.that(missing == nil, "a key the texts lack gives nil (got " .. tostring(missing) .. ")")
    Check.that(text(localizer, "no_such_key") == "no_such_key", "a missing text falls back to its key")

    local unloaded = Localizer("e2e/media/no_such_texts")
    Check.that(Localizer.lookup(unloaded, "greeting") == nil, "texts that are not loaded give nil for every key")
end

function Phase.step(game, frame)
    return true
end

return Phase
