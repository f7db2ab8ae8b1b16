-- Boot script of a LAN peer: the role named by "-@1" (host, client, lobby,
-- browse or snippet) runs on the lobby port named by "-@2" and quits once its
-- part is done.

local Check = require("lan/check")

local role = Check.macro(1)
local port = tonumber(Check.macro(2))
Check.that(role == "host" or role == "client" or role == "lobby" or role == "browse" or role == "snippet",
           "-@1 names the role")
Check.that(port ~= nil, "-@2 names the lobby port")
local Peer = require("lan/" .. role)

local peer
local seconds = 0

function init()
    peer = Peer.new(port)
end

function update(dt)
    seconds = seconds + dt
    Check.that(seconds < 40, role .. " finished in time (stuck at: " .. peer:waiting_for() .. ")")
    if peer:update(dt) then
        Application.quit()
    end
end

function render() end

function shutdown()
    peer:shutdown()
    print(role .. ": done")
end
