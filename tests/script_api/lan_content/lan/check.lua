-- Checks for the peer scripts: a failed check raises, which ends the
-- program with a nonzero exit; a peer that takes too long fails the same way.

local Check = {}

function Check.that(condition, message)
    if not condition then
        error("check failed: " .. message, 2)
    end
end

-- The value after "-@<n>" on the command line.
function Check.macro(n)
    local args = { Application.argv() }
    for i = 1, #args - 1 do
        if args[i] == "-@" .. n then
            return args[i + 1]
        end
    end
end

return Check
