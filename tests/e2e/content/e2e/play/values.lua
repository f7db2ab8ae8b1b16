-- Comparing script values: what a save gives back, what the user settings
-- hold.

local Values = {}

-- True when a and b hold the same values (tables compared member by member,
-- vectors by their components); otherwise false and the path where they
-- first differ.
function Values.same(a, b, path)
    path = path or "value"
    if type(a) == "table" and type(b) == "table" then
        for k, v in pairs(a) do
            local same, where = Values.same(v, b[k], path .. "." .. tostring(k))
            if not same then
                return false, where
            end
        end
        for k in pairs(b) do
            if a[k] == nil then
                return false, path .. "." .. tostring(k)
            end
        end
        return true
    end
    if type(a) == "userdata" and type(b) == "userdata" then
        if a.x == b.x and a.y == b.y and a.z == b.z then
            return true
        end
        return false, path
    end
    if a == b then
        return true
    end
    return false, path
end

return Values
