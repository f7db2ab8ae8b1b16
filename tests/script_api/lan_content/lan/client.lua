-- The client: joins the lobby and the game, and checks what reaches it: the
-- lobby reaches JOINED, the host's box object is announced, the ping arrives
-- as (13, true), the host's ball unit appears in this world, and after the
-- prober's malformed call and truncated field update it still hears the
-- prober's "done". Then it tells the host it is done.

local Check = require("lan/check")

local Client = {}
Client.__index = Client

function Client.new(port)
    local self = setmetatable({ said = 0, frames_after = 0, joining = 0, port = port }, Client)
    self.world = Application.new_world()
    self.client = Network.init_lan_client("lan/game")
    self.game = Network.create_game()
    Check.that(self.game ~= nil, "the network game is made")
    self.sync = NetworkGame.unit_synchronizer(self.game)
    UnitSynchronizer.set_world(self.sync, self.world)
    self:join()
    Check.that(LanLobby.state(self.lobby) == LanLobby.JOINING, "the lobby is joining")
    return self
end

-- A join request is sent once: when no answer came, leave and ask again.
function Client:join()
    if self.lobby then
        Network.leave_lan_lobby(self.lobby)
        Check.that(LanLobby.state(self.lobby) == nil, "a left lobby's box reads as nothing")
    end
    self.lobby = Network.join_lan_lobby("127.0.0.1:" .. self.port)
    LanLobby.set_player_data(self.lobby, "role", "client")
    self.joining = 0
end

function Client:game_object_created(id, creator)
    Check.that(creator == LanLobby.owner(self.lobby), "the host created the object")
    if NetworkGame.game_object_is_type(self.game, id, "box") then
        self.box = id
    elseif NetworkGame.game_object_is_type(self.game, id, "ball") then
        self.ball = id
    end
end

function Client:ping(sender, number, flag)
    Check.that(sender == LanLobby.owner(self.lobby), "the host pinged")
    self.pinged = number == 13 and flag == true
    self.ping_text = tostring(number) .. " " .. tostring(flag)
end

function Client:say(sender, text)
    self.said = self.said + 1
end

function Client:done(sender)
    self.prober_done = true
end

function Client:waiting_for()
    return string.format("state %s, box %s, ping %s, ball %s, unit %s, prober %s", tostring(LanLobby.state(self.lobby)),
        tostring(self.box), tostring(self.ping_text), tostring(self.ball), tostring(self.unit) .. " moved " .. tostring(self.box_moved),
        tostring(self.prober_done))
end

function Client:update(dt)
    Network.update(dt, self)
    World.update(self.world, dt)
    Check.that(LanLobby.state(self.lobby) ~= LanLobby.FAILED, "the lobby has not failed")
    if LanLobby.state(self.lobby) == LanLobby.JOINING then
        self.joining = self.joining + dt
        if self.joining > 2 then
            self:join()
        end
    end
    Check.that(self.said == 0, "a call whose string runs past its message never reaches its handler")
    if self.ball and not self.unit then
        self.unit = UnitSynchronizer.game_object_id_to_unit(self.sync, self.ball)
        if self.unit then
            Check.that(#World.units(self.world) == 1, "the ball is the one unit of this world")
            Check.that(Unit.is_a(self.unit, "lan/ball"), "the unit is a ball")
        end
    end
    -- The height travels quantised to 16 bits on -100..100.
    if self.box and math.abs(NetworkGame.game_object_field(self.game, self.box, "height") - 4) < 0.01 then
        self.box_moved = true
    end
    local ready = LanLobby.state(self.lobby) == LanLobby.JOINED and self.box and self.box_moved and self.pinged
        and self.unit and self.prober_done
    if ready and not self.sent_done then
        self.sent_done = true
        RPC.done(LanLobby.owner(self.lobby))
    end
    if self.sent_done then
        self.frames_after = self.frames_after + 1
    end
    return self.frames_after > 30
end

function Client:shutdown()
    Network.shutdown_lan_client(self.client)
    Application.release_world(self.world)
end

return Client
