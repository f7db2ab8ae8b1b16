-- A lobby to be found: opens the lobby named "discovery" and is done once a
-- member has joined it. It marks the lobby "welcomed" when it sees the member,
-- so the member stays until then however the two processes are scheduled.

local Check = require("lan/check")

local Lobby = {}
Lobby.__index = Lobby

function Lobby.new(port)
    local self = setmetatable({ frames_after = 0 }, Lobby)
    self.client = Network.init_lan_client("lan/game")
    self.lobby = Network.create_lan_lobby(port, 4)
    Check.that(LanLobby.state(self.lobby) == LanLobby.JOINED, "the lobby is created")
    LanLobby.set_data(self.lobby, "name", "discovery")
    print("lobby: open")
    return self
end

-- True when the lobby may close.
function Lobby:update(dt)
    Network.update(dt, {})
    if self.frames_after == 0 and LanLobby.num_members(self.lobby) >= 2 then
        LanLobby.set_data(self.lobby, "welcomed", "yes")
    end
    if LanLobby.get_data(self.lobby, "welcomed") == "yes" then
        self.frames_after = self.frames_after + 1
    end
    return self.frames_after > 30
end

function Lobby:waiting_for()
    return string.format("members %d", LanLobby.num_members(self.lobby))
end

function Lobby:shutdown()
    Network.shutdown_lan_client(self.client)
end

return Lobby
