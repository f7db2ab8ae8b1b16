-- Outlines every unit of a world that has a size with the debug box of its
-- meshes, redrawn each frame so that the outlines follow moving units. The
-- flock's agents are left out: two hundred boxes would hide the scene.

local UnitOutlines = {}
UnitOutlines.__index = UnitOutlines

-- Alpha, red, green, blue, as Color packs them: a pale yellow.
local OUTLINE = { 255, 255, 230, 80 }

function UnitOutlines.new(world)
    return setmetatable({ world = world, lines = World.create_line_object(world) }, UnitOutlines)
end

-- Call after the world's update, so the boxes are where the units are now.
function UnitOutlines:draw()
    local colour = Quaternion.from_elements(OUTLINE[1], OUTLINE[2], OUTLINE[3], OUTLINE[4])
    LineObject.reset(self.lines)
    for _, unit in ipairs(World.units(self.world)) do
        if not Unit.is_a(unit, "sample/agent") then
            local pose, extents = Unit.box(unit)
            if extents.x > 0 or extents.y > 0 or extents.z > 0 then
                LineObject.add_box(self.lines, colour, pose, extents)
            end
        end
    end
    LineObject.dispatch(self.world, self.lines)
end

function UnitOutlines:shutdown()
    World.destroy_line_object(self.world, self.lines)
end

return UnitOutlines
