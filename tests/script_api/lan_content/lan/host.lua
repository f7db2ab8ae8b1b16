-- The host: owns the lobby and the game. Every member that names its role is
-- pinged with (13, true); the client becomes a player, and gets a box object
-- and a ball unit through the unit synchroniser. Done once the client and
-- the prober have both sent "done" and no malformed call reached "say".

local Check = require("lan/check")

local Host = {}
Host.__index = Host

function Host.new(port)
    local self = setmetatable({ members = {}, finished = {}, said = 0, frames_after = 0 }, Host)
    self.world = Application.new_world()
    self.client = Network.init_lan_client("lan/game")
    Check.that(self.client ~= nil, "the LAN client starts")
    self.game = Network.create_game()
    Check.that(self.game ~= nil, "the network game is made")
    NetworkGame.make_server(self.game)
    self.sync = NetworkGame.unit_synchronizer(self.game)
    UnitSynchronizer.set_world(self.sync, self.world)
    self.lobby = Network.create_lan_lobby(port, 4)
    Check.that(LanLobby.state(self.lobby) == LanLobby.JOINED, "the lobby is created")
    LanLobby.set_player_data(self.lobby, "role", "host")
    Check.that(LanLobby.get_player_data(self.lobby, "role") == "host", "own member data reads back")
    Check.that(LanLobby.game_server(self.lobby) == nil, "no game server before one is set")
    LanLobby.set_game_server(self.lobby, Network.player_id())
    Check.that(LanLobby.game_server(self.lobby) == Network.player_id(), "the game server reads back")
    Check.that(LanLobby.owner(self.lobby) == Network.player_id(), "the host owns its lobby")
    -- Names the configuration lacks send and write nothing.
    RPC.no_such_call(Network.player_id(), 1)
    Check.that(NetworkGame.game_object_field(self.game, 12345, "height") == nil, "no field of a missing object")
    Check.that(NetworkGame.create_game_object(self.game, "no_such_type") == nil, "an unknown type makes nothing")
    Check.that(UnitSynchronizer.game_object_id_to_unit(self.sync, 999) == nil, "no unit for an unknown object")
    local browser = LanClient.lobby_browser(self.client)
    Check.that(not LanLobbyBrowser.is_refreshing(browser), "the browser is idle until refreshed")
    Check.that(LanLobbyBrowser.num_lobbies(browser) == 0, "the browser lists nothing yet")
    Check.that(LanLobbyBrowser.lobby(browser, 0) == nil, "no lobby past the list")
    print("host: lobby open")
    return self
end

function Host:say(sender, text)
    self.said = self.said + 1
end

function Host:done(sender)
    self.finished[self.members[sender] or "unknown"] = true
end

function Host:welcome(member, role)
    RPC.ping(member, 13, true)
    if role ~= "client" then
        return
    end
    NetworkGame.add_client(self.game, member)
    Check.that(NetworkGame.in_game(self.game, member), "the client is a player")
    Check.that(#NetworkGame.players(self.game) == 2, "two players")
    Check.that(NetworkGame.other_players(self.game)[1] == member, "the other player is the client")
    self.box = NetworkGame.create_game_object(self.game, "box", { label = 9 })
    Check.that(self.box ~= nil, "the box object is made")
    Check.that(NetworkGame.game_object_field(self.game, self.box, "height") == 5, "the box keeps its default height")
    Check.that(NetworkGame.game_object_field(self.game, self.box, "label") == 9, "the box takes the given label")
    Check.that(NetworkGame.game_object_is_type(self.game, self.box, "box"), "the box is a box")
    Check.that(not NetworkGame.game_object_is_type(self.game, self.box, "ball"), "the box is not a ball")
    NetworkGame.set_game_object_field(self.game, self.box, "no_such_field", 1)
    Check.that(NetworkGame.game_object_field(self.game, self.box, "no_such_field") == nil, "no unknown field")
    Check.that(NetworkGame.game_object_field(self.game, self.box, "label") == 9, "an unknown field writes nothing")
    Check.that(UnitSynchronizer.spawn_unit(self.sync, "no_such_type", "lan/ball") == nil, "no unit of an unknown type")
    Check.that(#World.units(self.world) == 0, "nothing spawned for an unknown type")
    self.ball = UnitSynchronizer.spawn_unit(self.sync, "ball", "lan/ball", Vector3(1, 2, 3))
    Check.that(self.ball ~= nil, "the ball unit is spawned")
    local id = UnitSynchronizer.unit_to_game_object_id(self.sync, self.ball)
    Check.that(id ~= nil and UnitSynchronizer.game_object_id_to_unit(self.sync, id) == self.ball, "unit and object pair")
end

function Host:waiting_for()
    return string.format("members %d, client done %s, prober done %s", LanLobby.num_members(self.lobby),
        tostring(self.finished.client), tostring(self.finished.prober))
end

-- True when the host may quit.
function Host:update(dt)
    Network.update(dt, self)
    World.update(self.world, dt)
    for i = 1, LanLobby.num_members(self.lobby) - 1 do
        local member = LanLobby.member(self.lobby, i)
        local role = LanLobby.get_member_data(self.lobby, i, "role")
        if role and not self.members[member] then
            self.members[member] = role
            self:welcome(member, role)
        end
    end
    if self.box then
        NetworkGame.set_game_object_field(self.game, self.box, "height", 4)
    end
    Check.that(self.said == 0, "a call whose string runs past its message never reaches its handler")
    if self.finished.client and self.finished.prober then
        self.frames_after = self.frames_after + 1
    end
    return self.frames_after > 30
end

function Host:shutdown()
    Network.shutdown_lan_client(self.client)
    Check.that(Network.game() == nil, "the game goes with the client")
    Application.release_world(self.world)
end

return Host
