-- Runs tables of script cases and returns what failed, one line each.
--
-- A value case is {expression, expected...}: the expression (Lua source,
-- evaluated as "return " .. expression) must give as many results as there
-- are expected values, each matching its expected value:
--   vec(x, y, z), quat(x, y, z, w), mat(16 elements row by row): a temporary
--     of that kind whose components are within 1e-5 (relative above 1);
--   a number: a number within the same tolerance;
--   NIL: nil; anything else: an equal value.
-- An error case is {expression, error = pattern}: the expression must raise
-- an error whose text contains the pattern (plain text).
-- A check case is {name, check = function}: the function must not raise.

local runner = {}

NIL = setmetatable({}, {__tostring = function() return "nil" end})

function vec(x, y, z) return {kind = "Vector3", x, y, z} end
function quat(x, y, z, w) return {kind = "Quaternion", x, y, z, w} end
function mat(...) return {kind = "Matrix4x4", ...} end

local function close(actual, expected)
  if type(actual) ~= "number" then return false end
  if expected ~= expected then return actual ~= actual end
  if expected == math.huge or expected == -math.huge then return actual == expected end
  return math.abs(actual - expected) <= 1e-5 * math.max(1, math.abs(expected))
end

-- The components of a temporary, and its kind from its text.
local function components(value)
  local kind = tostring(value):match("^(%w+)%(")
  if kind == "Vector3" then return kind, {value.x, value.y, value.z} end
  if kind == "Quaternion" then return kind, {Quaternion.to_elements(value)} end
  if kind == "Matrix4x4" then
    local elements = {}
    for i = 1, 4 do
      for j = 1, 4 do elements[#elements + 1] = Matrix4x4.element(value, i, j) end
    end
    return kind, elements
  end
  return nil, {}
end

local function describe(value)
  if type(value) == "table" and value.kind then
    local parts = {}
    for i = 1, #value do parts[i] = tostring(value[i]) end
    return value.kind .. "{" .. table.concat(parts, ", ") .. "}"
  end
  if type(value) == "userdata" then
    local kind, elements = components(value)
    if kind then
      local parts = {}
      for i = 1, #elements do parts[i] = string.format("%.9g", elements[i]) end
      return kind .. "{" .. table.concat(parts, ", ") .. "}"
    end
  end
  if type(value) == "number" then return string.format("%.9g", value) end
  if type(value) == "string" then return string.format("%q", value) end
  return tostring(value)
end

local function matches(actual, expected)
  if expected == NIL then return actual == nil end
  if type(expected) == "number" then return close(actual, expected) end
  if type(expected) == "table" and expected.kind then
    if type(actual) ~= "userdata" then return false end
    local kind, elements = components(actual)
    if kind ~= expected.kind or #elements ~= #expected then return false end
    for i = 1, #expected do
      if not close(elements[i], expected[i]) then return false end
    end
    return true
  end
  return actual == expected
end

local function run_case(case)
  if case.check then
    local ok, message = pcall(case.check)
    return ok or (case[1] .. ": " .. tostring(message))
  end
  local expression = case[1]
  local chunk, compile_error = loadstring("return " .. expression, "=" .. expression)
  if not chunk then return expression .. ": does not compile: " .. compile_error end
  local results = {pcall(chunk)}
  local ok = table.remove(results, 1)
  if case.error then
    if ok then return expression .. ": expected an error containing '" .. case.error .. "'" end
    if not tostring(results[1]):find(case.error, 1, true) then
      return expression .. ": error '" .. tostring(results[1]) .. "' lacks '" .. case.error .. "'"
    end
    return true
  end
  if not ok then return expression .. ": raised " .. tostring(results[1]) end
  local expected_count = #case - 1
  local count = table.maxn(results)
  if count < expected_count then count = expected_count end
  for i = 1, count do
    local expected = case[i + 1]
    if i > expected_count or not matches(results[i], expected) then
      local parts = {}
      for k = 1, count do parts[k] = describe(results[k]) end
      local wanted = {}
      for k = 2, #case do wanted[k - 1] = describe(case[k]) end
      return expression .. ": got " .. table.concat(parts, ", ") .. "; expected " .. table.concat(wanted, ", ")
    end
  end
  return true
end

-- Runs every case; returns the failures as lines and the number of cases.
function runner.run(cases)
  local failures = {}
  for _, case in ipairs(cases) do
    local result = run_case(case)
    if result ~= true then failures[#failures + 1] = result end
  end
  return table.concat(failures, "\n"), #cases
end

return runner
