-- Cases of the math script modules (format: script_cases.lua). The test
-- program provides unit_reference(slot, generation), null_pointer() and
-- set_random_state(state).

V, Q, M = Vector3, Quaternion, Matrix4x4
pi = math.pi
h = math.sqrt(0.5)             -- sin and cos of 45 degrees
c22, s22 = math.cos(pi / 8), math.sin(pi / 8)

-- Rotations of 90 degrees about z and x, and a pose built from one.
function qz() return Q(V(0, 0, 1), pi / 2) end
function qx() return Q(V(1, 0, 0), pi / 2) end
function pose() return M.from_quaternion_position(qz(), V(10, 0, 0)) end
function twelve() return M(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12) end
-- Applies change to a fresh value and returns the value.
function changed(value, change) change(value) return value end

local rz = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0}   -- rows 0 to 2 of qz's matrix

local function pose_of(rows, x, y, z)
  local m = {kind = "Matrix4x4"}
  for i = 1, 12 do m[i] = rows[i] end
  m[13], m[14], m[15], m[16] = x, y, z, 1
  return m
end

local identity = mat(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)

-- The previous state for which the next random state is 0xFFFFFFFF, the
-- largest: 1664525 has the inverse 4276115653 modulo 2^32.
local function state_before_largest()
  local a, b = 4276115653, 0xFFFFFFFF - 1013904223   -- a * b mod 2^32, in 16-bit halves
  local a_low, a_high = a % 65536, math.floor(a / 65536)
  local b_low, b_high = b % 65536, math.floor(b / 65536)
  local cross = (a_low * b_high + a_high * b_low) % 65536
  return (a_low * b_low + cross * 65536) % 4294967296
end

return {
  -- Vector3
  {"V(1, 2, 3)", vec(1, 2, 3)},
  {"V(0.1, 0, 0).x ~= 0.1", true},
  {"V(1e40, 0, 0).x", math.huge},
  -- Each call makes a new temporary: equal values, different pointers.
  {"V(1, 2, 3) == V(1, 2, 3)", false},
  {"V.add(V(1, 2, 3), V(4, 5, 6))", vec(5, 7, 9)},
  {"V.subtract(V(1, 2, 3), V(4, 6, 8))", vec(-3, -4, -5)},
  {"V.multiply(V(1, 2, 3), 2)", vec(2, 4, 6)},
  {"V.divide(V(1, 2, 3), 4)", vec(0.25, 0.5, 0.75)},
  {"V.multiply_elements(V(1, 2, 3), V(4, 5, 6))", vec(4, 10, 18)},
  {"V.divide_elements(V(1, 2, 3), V(2, 4, 8))", vec(0.5, 0.5, 0.375)},
  {"V.equal(V(1, 2, 3), V(1, 2, 3))", true},
  {"V.equal(V(1, 2, 3), V(1, 2, 3.0001))", false},
  {"V.to_string(V(1, 2.5, -3))", "(1, 2.5, -3)"},
  {"V.to_string(V(1 / 3, 0, 1e7))", "(0.333333, 0, 1e+07)"},
  {"V.zero()", vec(0, 0, 0)},
  {"V.base(1)", vec(1, 0, 0)},
  {"V.base(2)", vec(0, 1, 0)},
  {"V.base(3)", vec(0, 0, 1)},
  {"V.base(4)", vec(0, 0, 0)},
  {"V.base(0)", vec(0, 0, 0)},
  {"V.right()", vec(1, 0, 0)}, {"V.x_axis()", vec(1, 0, 0)},
  {"V.forward()", vec(0, 1, 0)}, {"V.y_axis()", vec(0, 1, 0)},
  {"V.up()", vec(0, 0, 1)}, {"V.z_axis()", vec(0, 0, 1)},
  {"V.left()", vec(-1, 0, 0)}, {"V.backward()", vec(0, -1, 0)}, {"V.down()", vec(0, 0, -1)},
  {"V.element(V(4, 5, 6), 2)", 5},
  {"V.x(V(4, 5, 6)), V.y(V(4, 5, 6)), V.z(V(4, 5, 6))", 4, 5, 6},
  {"changed(V(1, 2, 3), function(v) V.set_element(v, 3, 9) end)", vec(1, 2, 9)},
  {"changed(V(1, 2, 3), function(v) V.set_x(v, 7) V.set_y(v, 8) V.set_z(v, 9) end)", vec(7, 8, 9)},
  {"V.length(V(3, 4, 12))", 13},
  {"V.normalize(V(0, 3, 4))", vec(0, 0.6, 0.8)},
  {"V.normalize(V(0, 0, 0.00005))", vec(0, 0, 0)},
  {"V.dot(V(1, 2, 3), V(4, 5, 6))", 32},
  {"V.cross(V(1, 0, 0), V(0, 1, 0))", vec(0, 0, 1)},
  {"V.cross(V(1, 2, 3), V(4, 5, 6))", vec(-3, 6, -3)},
  {"V.distance(V(1, 1, 1), V(4, 5, 1))", 5},
  {"V.distance_squared(V(1, 1, 1), V(4, 5, 1))", 25},
  {"V.make_axes(V(1, 0, 0))", vec(0, 1, 0), vec(0, 0, 1)},
  {"V.make_axes(V(0, 0, 1))", vec(0, 1, 0), vec(-1, 0, 0)},
  {"V.make_axes(V(0, 0.6, 0.8))", vec(0, 0.8, -0.6), vec(-1, 0, 0)},
  {"V.lerp(V(0, 0, 0), V(10, 20, 30), 0.25)", vec(2.5, 5, 7.5)},
  {"V.min(V(1, 5, 3), V(4, 2, 6))", vec(1, 2, 3)},
  {"V.max(V(1, 5, 3), V(4, 2, 6))", vec(4, 5, 6)},
  {"V.to_elements(V(7, 8, 9))", 7, 8, 9},

  -- Operators and fields of temporaries
  {"V(1, 2, 3) + V(1, 1, 1)", vec(2, 3, 4)},
  {"V(1, 2, 3) - V(1, 1, 1)", vec(0, 1, 2)},
  {"V(2, 4, 6) / 2", vec(1, 2, 3)},
  {"2 * V(1, 2, 3)", vec(2, 4, 6)},
  {"V(1, 2, 3) * 2", vec(2, 4, 6)},
  {"V.to_string(-V(1, -2, 0))", "(-1, 2, -0)"},
  {"V(4, 5, 6).x, V(4, 5, 6).y, V(4, 5, 6).z", 4, 5, 6},
  {"V(4, 5, 6)[1], V(4, 5, 6)[2], V(4, 5, 6)[3]", 4, 5, 6},
  {"V(4, 5, 6).xylophone", 4},
  {"V(4, 5, 6).w", NIL},
  {"V(4, 5, 6).foo", NIL},
  {"V(4, 5, 6)[4]", NIL},
  {"changed(V(1, 2, 3), function(v) v.y = 7 v[3] = 8 v.w = 9 v.foo = 1 end)", vec(1, 7, 8)},
  {"Q.from_elements(1, 2, 3, 4).z", 3},

  -- Quaternion
  {"Q(V(0, 0, 1), pi)", quat(0, 0, 1, 0)},
  {"Q.axis_angle(V(1, 0, 0), pi / 2)", quat(h, 0, 0, h)},
  {"Q.from_elements(1, 2, 3, 4)", quat(1, 2, 3, 4)},
  {"Q.to_elements(Q.from_elements(1, 2, 3, 4))", 1, 2, 3, 4},
  {"Q.identity()", quat(0, 0, 0, 1)},
  -- The matrix conversion may give either sign; both are the same rotation.
  {"Q.from_matrix4x4(M.from_quaternion(qz()))", quat(0, 0, -h, -h)},
  {"Q.from_matrix4x4(M.identity())", quat(0, 0, 0, -1)},
  {"Q.look(V(3, 0, 0), V(0, 0, 5))", quat(0, 0, h, -h)},
  {"Q.forward(Q.look(V(0, 2, 2), V(0, 0, 1)))", vec(0, h, h)},
  {"Q.up(Q.look(V(0, 2, 2), V(0, 0, 1)))", vec(0, -h, h)},
  {"Q.multiply(qz(), qz())", quat(0, 0, 1, 0)},
  {"Q.multiply(qx(), Q(V(0, 1, 0), pi / 2))", quat(0.5, 0.5, 0.5, 0.5)},
  {"Q.equal(Q.identity(), Q.from_elements(0, 0, 0, 1))", true},
  {"Q.equal(Q.identity(), qz())", false},
  {"Q.normalize(Q.from_elements(0, 0, 3, 4))", quat(0, 0, 0.6, 0.8)},
  {"Q.normalize(Q.from_elements(0, 0, 0, 0))", quat(0, 0, 0, 1)},
  {"Q.inverse(Q.from_elements(0, 0, 3, 4))", quat(0, 0, -0.12, 0.16)},
  {"Q.inverse(Q.from_elements(0, 0, 0, 0))", quat(0, 0, 0, 0)},
  {"Q.conjugate(Q.from_elements(1, 2, 3, 4))", quat(-1, -2, -3, 4)},
  {"Q.dot(Q.from_elements(1, 2, 3, 4), Q.from_elements(5, 6, 7, 8))", 70},
  {"Q.lerp(Q.identity(), qz(), 0.5)", quat(0, 0, s22, c22)},
  {"Q.lerp(Q.identity(), qz(), 0)", quat(0, 0, 0, 1)},
  {"Q.lerp(Q.identity(), qz(), 1)", quat(0, 0, h, h)},
  -- The shorter arc: a and -a blend to -a, never to the identity.
  {"Q.lerp(Q.from_elements(0, 0, 0.6, 0.8), Q.from_elements(0, 0, -0.6, -0.8), 0.5)", quat(0, 0, -0.6, -0.8)},
  {"Q.lerp(Q.from_elements(0, 0, 0.6, 0.8), Q.from_elements(0, 0, -0.8, -0.6), 0)", quat(0, 0, -0.6, -0.8)},
  {"Q.lerp(Q.from_elements(0, 0, 0.6, 0.8), Q.from_elements(0, 0, -0.8, -0.6), 1)", quat(0, 0, -0.8, -0.6)},
  {"Q.norm(Q.from_elements(1, 2, 2, 4))", 5},
  {"Q.matrix4x4(qz())", pose_of(rz, 0, 0, 0)},
  {"Q.decompose(Q(V(0, 0, 1), 1.5))", vec(0, 0, 1), 1.5},
  {"Q.decompose(Q.identity())", vec(0, 0, 0), 0},
  {"Q.angle(Q(V(1, 0, 0), 2))", 2},
  {"Q.rotate(qz(), V(1, 0, 0))", vec(0, 1, 0)},
  {"Q.rotate(qx(), V(0, 1, 0))", vec(0, 0, 1)},
  {"Q.to_string(Q.from_elements(1, 2, 3, 4))", "(1, 2, 3, 4)"},
  {"Q.right(qz()), Q.forward(qz()), Q.up(qz())", vec(0, 1, 0), vec(-1, 0, 0), vec(0, 0, 1)},

  -- Matrix4x4
  {"twelve()", mat(1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1)},
  {"M.from_elements(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12)", mat(1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1)},
  {"M.to_elements(twelve())", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
  {"M.zero()", mat(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)},
  {"M.identity()", identity},
  {"M.from_translation(V(1, 2, 3))", mat(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1)},
  {"M.from_quaternion(qz())", pose_of(rz, 0, 0, 0)},
  {"pose()", pose_of(rz, 10, 0, 0)},
  {"M.from_axes(V(1, 0, 0), V(0, 2, 0), V(0, 0, 3), V(4, 5, 6))", mat(1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 4, 5, 6, 1)},
  -- A x B applies A first: translate, then rotate.
  {"M.multiply(M.from_translation(V(1, 0, 0)), M.from_quaternion(qz()))", pose_of(rz, 0, 1, 0)},
  {"M.inverse(M.from_quaternion_position(qz(), V(1, 2, 3)))",
   mat(0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, -2, 1, -3, 1)},
  {"M.element(twelve(), 2, 3), M.element(twelve(), 4, 4)", 6, 1},
  {"changed(M.identity(), function(m) M.set_element(m, 4, 1, 7) end)", mat(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 0, 0, 1)},
  {"M.axis(twelve(), 2)", vec(4, 5, 6)},
  {"changed(M.identity(), function(m) M.set_axis(m, 1, V(9, 8, 7)) end)", mat(9, 8, 7, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)},
  {"M.translation(twelve())", vec(10, 11, 12)},
  {"changed(M.identity(), function(m) M.set_translation(m, V(1, 2, 3)) end)", mat(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1)},
  {"Q.rotate(M.rotation(pose()), V(1, 0, 0))", vec(0, 1, 0)},
  {"changed(twelve(), function(m) M.set_element(m, 1, 4, 5) M.set_element(m, 4, 4, 9) M.set_rotation(m, qz()) end)",
   pose_of(rz, 10, 11, 12)},
  {"M.x(twelve()), M.y(twelve()), M.z(twelve())", vec(1, 2, 3), vec(4, 5, 6), vec(7, 8, 9)},
  {"M.right(twelve()), M.forward(twelve()), M.up(twelve())", vec(1, 2, 3), vec(4, 5, 6), vec(7, 8, 9)},
  {"changed(M.zero(), function(m) M.set_x(m, V(1, 1, 1)) M.set_y(m, V(2, 2, 2)) M.set_z(m, V(3, 3, 3)) end)",
   mat(1, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 0, 0, 0, 0, 0)},
  {"changed(M.zero(), function(m) M.set_right(m, V(1, 1, 1)) M.set_forward(m, V(2, 2, 2)) M.set_up(m, V(3, 3, 3)) end)",
   mat(1, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 0, 0, 0, 0, 0)},
  {"M.transform(M.from_quaternion_position(qz(), V(1, 2, 3)), V(1, 0, 0))", vec(1, 3, 3)},
  {"M.transform_without_translation(M.from_quaternion_position(qz(), V(1, 2, 3)), V(1, 0, 0))", vec(0, 1, 0)},
  {"(function() local m = M.identity() local c = M.copy(m) M.set_element(m, 1, 1, 5) return c end)()", identity},
  -- Translations blend linearly, rotations along the shorter arc.
  {"M.lerp(M.identity(), pose(), 0.5)", mat(h, h, 0, 0, -h, h, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1)},
  {"M.lerp(M.from_axes(V(2, 0, 0), V(0, 2, 0), V(0, 0, 2), V(0, 0, 0)), M.identity(), 0)", identity},
  {"M.to_string(M.identity())", "x = [1, 0, 0]\ny = [0, 1, 0]\nz = [0, 0, 1]\nt = [0, 0, 0]\n"},
  {"M.equal(M.identity(), M.from_translation(V(0, 0, 0)))", true},
  {"M.equal(M.identity(), M.from_translation(V(0, 0, 1)))", false},

  -- Math: rays against boxes
  {"Math.ray_box_intersection(V(-5, 0, 0), V(1, 0, 0), M.identity(), V(1, 1, 1))", 4},
  {"Math.ray_box_intersection(V(-5, 0, 0), V(2, 0, 0), M.identity(), V(1, 1, 1))", 2},
  {"Math.ray_box_intersection(V(0, 0, 0), V(1, 0, 0), M.identity(), V(1, 1, 1))", 1},
  {"Math.ray_box_intersection(V(0.5, 0, 0), V(-1, 0, 0), M.identity(), V(1, 1, 1))", 1.5},
  {"Math.ray_box_intersection(V(-5, 5, 0), V(1, 0, 0), M.identity(), V(1, 1, 1))", -1},
  {"Math.ray_box_intersection(V(5, 0, 0), V(1, 0, 0), M.identity(), V(1, 1, 1))", -1},
  {"Math.ray_box_intersection(V(-5, 0, 0), V(1, 1, 0), M.identity(), V(1, 1, 1))", -1},
  {"Math.ray_box_intersection(V(0, 0, 0), V(1, 0, 0), pose(), V(1, 2, 3))", 8},
  {"Math.ray_box_intersection(V(0, 0, 0), V(1, 0, 0), pose(), V(3, 1, 1))", 9},
  -- Math: points in boxes (a point on a face is outside)
  {"Math.point_in_box(V(0.5, 0, 0), M.identity(), V(1, 1, 1))", true},
  {"Math.point_in_box(V(1, 0, 0), M.identity(), V(1, 1, 1))", false},
  {"Math.point_in_box(V(0, 0, -1.5), M.identity(), V(1, 1, 1))", false},
  {"Math.point_in_box(V(11.5, 0.5, 0), pose(), V(1, 2, 3))", true},
  {"Math.point_in_box(V(10, 1.5, 0), pose(), V(1, 2, 3))", false},
  -- Math: boxes against planes
  {"Math.box_in_frustum(M.identity(), V(1, 1, 1))", true},
  {"Math.box_in_frustum(M.identity(), V(1, 1, 1), V(1, 0, 0), 2)", true},
  {"Math.box_in_frustum(M.identity(), V(1, 1, 1), V(1, 0, 0), 1)", true},
  {"Math.box_in_frustum(M.identity(), V(1, 1, 1), V(1, 0, 0), 0.5)", false},
  {"Math.box_in_frustum(M.identity(), V(1, 1, 1), V(1, 0, 0), 2, V(0, -1, 0), 0.5)", false},
  {"Math.box_in_frustum(M.identity(), V(1, 1, 1), V(1, 0, 0), 2, V(0, -1, 0))", true},
  {"Math.box_in_frustum(pose(), V(1, 2, 3), V(1, 0, 0), 12)", true},
  {"Math.box_in_frustum(pose(), V(1, 2, 3), V(1, 0, 0), 11.5)", false},
  -- Math: merging boxes in the first box's frame
  {"Math.merge_boxes(M.identity(), V(1, 1, 1), M.from_translation(V(4, 0, 0)), V(1, 1, 1))",
   mat(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 0, 0, 1), vec(3, 1, 1)},
  {"Math.merge_boxes(M.from_translation(V(0, 0, 5)), V(1, 2, 3))",
   mat(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1), vec(1, 2, 3)},
  {"Math.merge_boxes(M.from_quaternion(qz()), V(1, 1, 1), M.identity(), V(2, 1, 1))", pose_of(rz, 0, 0, 0), vec(1, 2, 1)},

  -- Math.random
  {"random bounds", check = function()
    set_random_state(12345)
    for _ = 1, 2000 do
      local r = Math.random()
      assert(r >= 0 and r < 1, "Math.random() gave " .. r)
      local d = Math.random(6)
      assert(d >= 1 and d <= 6 and d == math.floor(d), "Math.random(6) gave " .. d)
      local e = Math.random(3, 5)
      assert(e >= 3 and e <= 5 and e == math.floor(e), "Math.random(3, 5) gave " .. e)
    end
  end},
  {"random covers every value", check = function()
    set_random_state(777)
    local seen = {}
    for _ = 1, 600 do seen[Math.random(6)] = true end
    for k = 1, 6 do assert(seen[k], "Math.random(6) never gave " .. k) end
  end},
  {"random at the largest state stays below its bound", check = function()
    local before = state_before_largest()
    set_random_state(before)
    local r = Math.random()
    assert(r < 1, "Math.random() gave " .. r)
    set_random_state(before)
    assert(Math.random(6) == 6, "Math.random(6) passed 6")
    set_random_state(before)
    assert(Math.random(3, 5) == 5, "Math.random(3, 5) passed 5")
    set_random_state(before)
    assert(Math.random(1000000) == 1000000, "Math.random(1000000) passed its bound")
  end},

  -- Wrong arguments raise errors instead of reading through them
  {"V.add(1, V(1, 2, 3))", error = "Vector3 expected"},
  {"V.length(nil)", error = "Vector3 expected"},
  {"V.length(unit_reference(3, 1))", error = "Vector3 expected"},
  {"V.length(null_pointer())", error = "Vector3 expected"},
  {"unit_reference(3, 1).x", error = "Vector3 expected"},
  {"unit_reference(3, 1) + V(1, 2, 3)", error = "Vector3 expected"},
  {"(function() local u = unit_reference(3, 1) u.y = 5 end)()", error = "Vector3 expected"},
  {"Q.norm(V(1, 2, 3))", error = "Quaternion expected"},
  {"M.transform(Q.identity(), V(1, 2, 3))", error = "Matrix4x4 expected"},
  {"Math.ray_box_intersection(V(0, 0, 0), V(1, 0, 0), V(1, 1, 1), V(1, 1, 1))", error = "Matrix4x4 expected"},
  {"V.element(V(1, 2, 3), 4)", error = "out of range"},
  {"V.element(V(1, 2, 3), 0)", error = "out of range"},
  {"V.set_element(V(1, 2, 3), -1, 0)", error = "out of range"},
  {"M.element(M.identity(), 5, 1)", error = "out of range"},
  {"M.element(M.identity(), 1, 0)", error = "out of range"},
  {"M.set_axis(M.identity(), 5, V(1, 1, 1))", error = "out of range"},
  {"M.axis(M.identity(), 0 / 0)", error = "out of range"},
}
