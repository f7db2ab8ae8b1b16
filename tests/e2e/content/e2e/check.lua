-- Checks of the end-to-end game. A failed check raises an error naming the
-- phase that was running; the boot script does not catch it, so it takes
-- the fatal path: the crash report is written and the process exits nonzero.

local Check = {}

-- The phase now running, named in every failure.
Check.phase = "init"

function Check.fail(message)
    error("phase " .. Check.phase .. ": check failed: " .. message, 0)
end

function Check.that(condition, message)
    if not condition then
        Check.fail(message)
    end
end

-- Two numbers within tolerance of each other.
function Check.near(a, b, tolerance, message)
    if type(a) ~= "number" or type(b) ~= "number" or math.abs(a - b) > tolerance then
        Check.fail(string.format("%s (%s against %s)", message, tostring(a), tostring(b)))
    end
end

-- The value after "-@<n>" on the command line, or nil.
function Check.macro(n)
    local args = { Application.argv() }
    for i = 1, #args - 1 do
        if args[i] == "-@" .. n then
            return args[i + 1]
        end
    end
end

-- Calls f(...) and raises any error it raises, named with the phase, so a
-- script module that fails where a phase uses it is reported as that
-- phase's failure.
function Check.run(f, ...)
    local results = { pcall(f, ...) }
    if not results[1] then
        local message = tostring(results[2])
        if not string.find(message, "phase " .. Check.phase .. ":", 1, true) then
            message = "phase " .. Check.phase .. ": " .. message
        end
        error(message, 0)
    end
    return unpack(results, 2)
end

return Check
