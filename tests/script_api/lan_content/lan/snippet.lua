-- A listing of docs/script_reference.md run as it stands: "-@3" holds its
-- code, which makes a LAN client in the global `client` and a lobby in the
-- global `lobby`. Done a second after that lobby was first seen JOINED with
-- two members (the other copy may leave by then).

local Check = require("lan/check")

local Snippet = {}
Snippet.__index = Snippet

function Snippet.new(port)
    local code = Check.macro(3)
    Check.that(code ~= nil, "-@3 holds the listing")
    local listing, problem = loadstring(code, "listing")
    Check.that(listing ~= nil, "the listing compiles: " .. tostring(problem))
    listing()
    Check.that(client ~= nil and lobby ~= nil, "the listing made `client` and `lobby`")
    print("snippet: ran")
    -- joined_for: seconds since the lobby was first JOINED with two members.
    return setmetatable({}, Snippet)
end

-- True a second after the lobby was first JOINED with two members.
function Snippet:update(dt)
    Network.update(dt, {})
    Check.that(LanLobby.state(lobby) ~= LanLobby.FAILED, "the lobby did not fail")
    if not self.joined_for and LanLobby.state(lobby) == LanLobby.JOINED and LanLobby.num_members(lobby) == 2 then
        print("snippet: JOINED with 2 members")
        self.joined_for = 0
    end
    self.joined_for = self.joined_for and self.joined_for + dt
    return self.joined_for and self.joined_for > 1
end

function Snippet:waiting_for()
    return string.format("state %d with %d members", LanLobby.state(lobby), LanLobby.num_members(lobby))
end

function Snippet:shutdown()
    Network.shutdown_lan_client(client)
end

return Snippet
