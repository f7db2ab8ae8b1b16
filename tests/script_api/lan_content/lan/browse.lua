-- A browser: refreshes until it finds the lobby named "discovery", then joins
-- it and stays until the lobby has marked it "welcomed". With "-@3 nothing"
-- it expects to find nothing in one refresh.

local Check = require("lan/check")

local Browse = {}
Browse.__index = Browse

function Browse.new(port)
    local self = setmetatable({ port = port, expect = Check.macro(3) or "find", frames_after = 0 }, Browse)
    self.client = Network.init_lan_client("lan/game")
    self.browser = LanClient.lobby_browser(self.client)
    LanLobbyBrowser.refresh(self.browser, port)
    return self
end

-- True when the browser is done.
function Browse:update(dt)
    Network.update(dt, {})
    if self.lobby then
        if LanLobby.state(self.lobby) == LanLobby.JOINED and LanLobby.get_data(self.lobby, "welcomed") == "yes" then
            self.frames_after = self.frames_after + 1
        end
        return self.frames_after > 30
    end
    local found = LanLobbyBrowser.num_lobbies(self.browser) > 0 and LanLobbyBrowser.lobby(self.browser, 0)
    if found and found.name == "discovery" then
        Check.that(self.expect == "find", "no lobby was to be found")
        print("browse: found " .. found.address .. " named " .. found.name)
        self.lobby = Network.join_lan_lobby(found.address)
    elseif not found and not LanLobbyBrowser.is_refreshing(self.browser) then
        if self.expect == "nothing" then
            print("browse: found nothing")
            return true
        end
        -- The lobby may not be open yet: ask again.
        LanLobbyBrowser.refresh(self.browser, self.port)
    end
    return false
end

function Browse:waiting_for()
    return self.lobby and "the join" or "a lobby"
end

function Browse:shutdown()
    Network.shutdown_lan_client(self.client)
end

return Browse
