-- A flock of 200 agents that walk across the yard to a goal in front of the
-- camera, steered and kept apart by the flock and shown through a
-- FlockVisualizer (one "sample/agent" unit per agent). The flock advances by
-- the fixed step it is given, so frame n of every run shows the same crowd.

local FlockDemo = {}
FlockDemo.__index = FlockDemo

local COLUMNS, ROWS, SPACING = 20, 10, 0.4
local RADIUS, SPEED = 0.15, 1.0

function FlockDemo.new(world)
    local flock = Flock()
    local visualizer = FlockVisualizer(flock, world, 0)
    for row = 0, ROWS - 1 do
        for column = 0, COLUMNS - 1 do
            local x, y = -3.8 + column * SPACING, 7.2 + row * SPACING
            local agent = Flock.add_agent(flock, Vector3(x, y, 0), RADIUS, SPEED)
            Flock.go_to(flock, agent, Vector3(0.6 * x, y - 6, 0))
            FlockVisualizer.add_unit(visualizer, "sample/agent", "sample/lit")
        end
    end
    return setmetatable({ flock = flock, visualizer = visualizer }, FlockDemo)
end

-- camera_position and target: Vector3 values, the view the nearest agents
-- are ranked by.
function FlockDemo:update(step, camera_position, target)
    Flock.update(self.flock, step)
    FlockVisualizer.set_camera(self.visualizer, camera_position, target - camera_position)
    FlockVisualizer.visualize(self.visualizer, step)
end

function FlockDemo:shutdown()
    FlockVisualizer.clear_units(self.visualizer)
end

return FlockDemo
