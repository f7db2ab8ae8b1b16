-- Cases of the utility script modules in a state with the math and reduced
-- utility modules (format: script_cases.lua). The test program provides
-- unit_reference(slot, generation), null_pointer(), engine_object(kind) (a
-- light userdata of an actor with id 0x2a, a gui, or an object of another
-- kind) and package_value() (a ResourcePackage value).

V, Q, M = Vector3, Quaternion, Matrix4x4

-- A full userdata whose metatable has the given _name field (none for nil).
function named_userdata(name)
  local value = newproxy(true)
  getmetatable(value)._name = name
  return value
end

-- The counts after making n temporaries, setting the counts back and making
-- one more; the first temporary must survive.
function temporaries_released(n)
  local v, q, m = Script.temp_count()
  local kept = V(1, 2, 3)
  for i = 1, n do local _ = V(i, i, i) Q.identity() M.identity() end
  Script.set_temp_count(v + 1, q, m)
  local after = V(7, 8, 9)
  local v2, q2, m2 = Script.temp_count()
  return kept, v2 - v, q2 - q, m2 - m, after
end

return {
  -- tostring of plain values: numbers in single precision, six digits
  {"tostring(1)", "1"},
  {"tostring(0.1)", "0.1"},
  {"tostring(-2.5)", "-2.5"},
  {"tostring(123456789)", "1.23457e+08"},
  {"tostring(2 ^ 40)", "1.09951e+12"},
  {"tostring(1 / 0)", "inf"},
  {"tostring(-0)", "-0"},
  {"tostring('text')", "text"},
  {"tostring('a\\0b')", "a\0b"},
  {"tostring(true)", "true"},
  {"tostring(false)", "false"},
  {"tostring(nil)", "nil"},
  {"tostring()", "nil"},
  {"tostring({})", "table"},
  {"tostring(print)", "function"},
  {"tostring(function() end)", "function"},
  {"tostring(coroutine.create(function() end))", "[Unknown]"},
  -- full userdata: the _name of the metatable
  {"tostring(package_value())", "[ResourcePackage]"},
  {"tostring(named_userdata('Thing'))", "[Thing]"},
  {"tostring(named_userdata(5))", "[]"},
  {"tostring(newproxy(false))", "[]"},
  -- light userdata
  {"tostring(null_pointer())", "[NULL]"},
  {"tostring(unit_reference(3, 1))", "[Unit (deleted)]"},
  {"tostring(unit_reference(20000, 0))", "[Unit (deleted)]"},
  {"tostring(V(1, 2, 3))", "Vector3(1, 2, 3)"},
  {"tostring(V(0.5, -1e-7, 1e9))", "Vector3(0.5, -1e-07, 1e+09)"},
  {"tostring(Q.from_elements(1, 2, 3, 4))", "Quaternion(1, 2, 3, 4)"},
  {"tostring(M(1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3))",
   "Matrix4x4(    1, 0, 0,\n    0, 1, 0,\n    0, 0, 1,\n    1, 2, 3\n)"},
  -- an actor's or gui's first word alone names nothing: only live ones are
  -- named (the physics and world script tests), and nothing else is read
  {"tostring(engine_object('actor')):match('^%[Unknown C object 0x%x+%]$') ~= nil", true},
  {"tostring(engine_object('gui')):match('^%[Unknown C object 0x%x+%]$') ~= nil", true},
  {"tostring(engine_object('other')):match('^%[Unknown C object 0x%x+%]$') ~= nil", true},

  -- Script: the counts of the three pools, and releasing temporaries
  {"select('#', Script.temp_count())", 3},
  {"temporaries_released(100)", vec(1, 2, 3), 2, 0, 0, vec(7, 8, 9)},
  {"(function() Script.set_temp_count(0, 0, 0) return Script.temp_count() end)()", 0, 0, 0},
  {"Script.set_temp_count(-1, 0, 0)", error = "outside 0 to 50000"},
  {"Script.set_temp_count(0, 50001, 0)", error = "outside 0 to 50000"},
  {"Script.set_temp_count(0, 0, 1e12)", error = "outside 0 to 50000"},
  {"Script.set_temp_count(0 / 0, 0, 0)", error = "outside 0 to 50000"},

  -- Profiler: accepts anything, does nothing
  {"select('#', Profiler.start('frame', 1, {}))", 0},
  {"select('#', Profiler.stop())", 0},

  -- ResourcePackage: only package values, only while their package lives
  {"ResourcePackage.load(package_value())", error = "released"},
  {"package_value():has_loaded()", error = "released"},
  {"ResourcePackage.flush(V(1, 2, 3))", error = "ResourcePackage expected"},
  {"ResourcePackage.unload(named_userdata('ResourcePackage'))", error = "ResourcePackage expected"},
}
