-- LAN play for the sample, on loopback: started with "-@<digit> lan_host"
-- the sample owns a lobby on LOBBY_PORT and the game; with
-- "-@<digit> lan_join" it joins them. The host drops a second crate from the
-- sky, which its physics moves and the client sees pinned to the host's
-- pose; every peer walks its own pillar, the player's unit, in a circle, and
-- sees the others'. Without either macro nothing here runs.

local LanPlay = {}
LanPlay.__index = LanPlay

local LOBBY_PORT = 27400
local CONFIG = "sample/lan"
local TYPE = "synced_unit"

-- "host", "join" or nil, from the command line's macros.
local function mode_from_argv()
    local args = { Application.argv() }
    for i = 1, #args - 1 do
        if string.match(args[i], "^%-@%d$") then
            if args[i + 1] == "lan_host" then
                return "host"
            elseif args[i + 1] == "lan_join" then
                return "join"
            end
        end
    end
end

function LanPlay.new(world)
    local self = setmetatable({ mode = mode_from_argv(), world = world, members = {}, angle = 0 }, LanPlay)
    if not self.mode then
        return self
    end
    self.client = Network.init_lan_client(CONFIG)
    self.game = Network.create_game()
    if not self.game then
        print("sample: no LAN game (see the log)")
        self.mode = nil
        return self
    end
    self.sync = NetworkGame.unit_synchronizer(self.game)
    UnitSynchronizer.set_world(self.sync, world)
    if self.mode == "host" then
        NetworkGame.make_server(self.game)
        self.lobby = Network.create_lan_lobby(LOBBY_PORT, 4)
        UnitSynchronizer.spawn_unit(self.sync, TYPE, "sample/crate", Vector3(-0.5, 5, 8))
    else
        self:join()
    end
    print("sample: LAN " .. self.mode .. ", player " .. Network.player_id())
    return self
end

-- A join request is sent once; without an answer, ask again.
function LanPlay:join()
    if self.lobby then
        Network.leave_lan_lobby(self.lobby)
    end
    self.lobby = Network.join_lan_lobby("127.0.0.1:" .. LOBBY_PORT)
    self.waiting = 0
end

function LanPlay:hello(sender, text)
    print("sample: " .. sender .. " says " .. text)
end

function LanPlay:game_object_created(id, creator)
    print(string.format("sample: object %d from %s", id, creator))
end

function LanPlay:update(dt)
    if not self.mode then
        return
    end
    Network.update(dt, self)
    if LanLobby.state(self.lobby) == LanLobby.JOINING then
        self.waiting = self.waiting + dt
        if self.waiting > 2 then
            self:join()
        end
    end
    if self.mode == "host" then
        for i = 1, LanLobby.num_members(self.lobby) - 1 do
            local member = LanLobby.member(self.lobby, i)
            if not self.members[member] then
                self.members[member] = true
                NetworkGame.add_client(self.game, member)
                RPC.hello(member, "welcome to the yard")
            end
        end
    end
    if not self.player and NetworkGame.in_game(self.game) then
        local x = self.mode == "host" and 2.5 or -2.5
        self.player = UnitSynchronizer.spawn_unit(self.sync, TYPE, "sample/pillar", Vector3(x, 5, 0))
        self.centre = x
    end
    if self.player then
        self.angle = self.angle + dt
        Unit.set_local_position(self.player, 0, Vector3(self.centre + math.cos(self.angle), 5 + math.sin(self.angle), 0))
    end
end

function LanPlay:shutdown()
    if self.client then
        Network.shutdown_lan_client(self.client)
    end
end

return LanPlay
