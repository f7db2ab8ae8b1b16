-- The sample game: counts its frames and prints them once a second. It runs
-- until its window closes (headless: until the process is asked to stop).

local FrameCounter = require("sample/frame_counter")

local counter

function init()
    counter = FrameCounter.new()
    print("sample: started")
end

function update(dt)
    if counter:tick(dt) then
        print(string.format("sample: frame %d after %d s", counter.frames, counter.whole_seconds))
    end
end

function render()
end

function shutdown()
    print(string.format("sample: %d frames in %.1f s", counter.frames, counter.seconds))
end
