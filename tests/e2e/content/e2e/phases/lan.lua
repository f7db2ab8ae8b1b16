-- The LAN game between two copies of the game on loopback. "-@1 host" opens
-- a lobby on the port "-@2" names and "-@1 client" joins it. The host makes
-- a crate with every field set and greets the client; the client checks the
-- crate and the greeting and answers; the host checks the answer and changes
-- the crate's count, which the client sees replicated. Then the client asks
-- to leave, the host removes it from the game, and both close their lobby
-- and LAN client. Every wait is bounded in seconds (the frames run as fast
-- as they can) and fails naming what it waited for. A solo run plays no LAN
-- game.

local Check = require("e2e/check")

-- The frame limit is only a backstop: the waits below bound the phase.
local Phase = { name = "lan", frames = 100000000 }

local CONFIG = "e2e/lan/game"
-- The peer runs every earlier phase first, so its arrival may take long
-- under the sanitizers; each later step is one round trip on loopback.
local ARRIVAL_SECONDS = 120
local STEP_SECONDS = 30
-- A join request is sent once: unanswered, the client asks again.
local REJOIN_SECONDS = 2

-- The crate as the host makes it, and the count the host changes it to.
local CRATE = {
    open = true,
    count = -77,
    weight = 62.5,
    position = { 12.5, -40, 99 },
    rotation = { 0, 0.6, 0, 0.8 },
    kind = "e2e/lan/crate_kind",
}
-- The id of the name "e2e/lan/crate_kind": an id field reads back as hex.
local CRATE_KIND_ID = "a4a9a8b7aeffc8d2"
local UPDATED_COUNT = 42

-- greet(flag, number, amount, offset, turn, text) and answer(name, text, number).
local GREET = {
    flag = true,
    number = -321,
    amount = 3.25,
    offset = { -7.5, 0.25, 33 },
    turn = { 0.28, -0.96, 0, 0 },
    text = "hello from the host",
}
local ANSWER = { name = "e2e/lan/answer", text = "the client is here", number = -12345 }
-- The id of the name "e2e/lan/answer".
local ANSWER_NAME_ID = "170cb8d554e0df6d"

-- Elements of a Vector3 or Quaternion received in a callback (temporaries
-- do not outlive the frame), or the value's type name when it is none.
local function elements(to_elements, value)
    local result = { pcall(to_elements, value) }
    if not result[1] then
        return type(value)
    end
    table.remove(result, 1)
    return result
end

local function describe(values)
    if type(values) ~= "table" then
        return tostring(values)
    end
    local parts = {}
    for i, v in ipairs(values) do
        parts[i] = string.format("%.4f", v)
    end
    return "(" .. table.concat(parts, ", ") .. ")"
end

local function check_elements(got, want, tolerance, message)
    local fits = type(got) == "table" and #got == #want
    for i = 1, #want do
        fits = fits and math.abs(got[i] - want[i]) <= tolerance
    end
    Check.that(fits, string.format("%s (%s against %s)", message, describe(got), describe(want)))
end

-- A rotation travels as its quaternion or the negated one.
local function check_rotation(got, want, tolerance, message)
    if type(got) == "table" and #got == 4 then
        local dot = got[1] * want[1] + got[2] * want[2] + got[3] * want[3] + got[4] * want[4]
        if dot < 0 then
            got = { -got[1], -got[2], -got[3], -got[4] }
        end
    end
    check_elements(got, want, tolerance, message)
end

local function vector3(v)
    return Vector3(v[1], v[2], v[3])
end

local function quaternion(q)
    return Quaternion.from_elements(q[1], q[2], q[3], q[4])
end

-- The crate's fields as the game holds them, checked against CRATE within
-- the given tolerance (0 where the values are the ones written).
local function check_crate(lan, id, tolerance, who)
    local game = lan.game
    local function field(name)
        return NetworkGame.game_object_field(game, id, name)
    end
    Check.that(NetworkGame.game_object_is_type(game, id, "crate"),
        who .. " holds object " .. tostring(id) .. " as a crate")
    Check.that(field("open") == CRATE.open,
        who .. " reads the crate's bool field open as true (" .. tostring(field("open")) .. ")")
    Check.that(field("count") == CRATE.count,
        who .. " reads the crate's int field count as " .. CRATE.count .. " (" .. tostring(field("count")) .. ")")
    Check.near(field("weight"), CRATE.weight, tolerance + 0.002, who .. " reads the crate's float field weight")
    check_elements(elements(Vector3.to_elements, field("position")), CRATE.position, tolerance + 0.0001,
        who .. " reads the crate's vector3 field position")
    check_rotation(elements(Quaternion.to_elements, field("rotation")), CRATE.rotation, tolerance + 0.0001,
        who .. " reads the crate's quaternion field rotation")
    Check.that(field("kind") == CRATE_KIND_ID,
        who .. " reads the crate's id field kind as " .. CRATE_KIND_ID .. " (" .. tostring(field("kind")) .. ")")
end

-- A step that waits for the handler's record under key, then checks it.
local function after_result(key, waiting, check)
    return {
        waiting = waiting,
        seconds = STEP_SECONDS,
        poll = function(lan)
            return lan.results[key] ~= nil
        end,
        act = function(lan)
            check(lan, lan.results[key])
        end,
    }
end

-- What arrives during Network.update, recorded in game.results.lan: an error
-- inside these callbacks is only logged, so the steps check the records.
local Handlers = {}
Handlers.__index = Handlers

function Handlers:game_object_created(id, creator)
    self.results.created = self.results.created or { id = id, creator = creator }
end

function Handlers:greet(sender, flag, number, amount, offset, turn, text)
    self.results.greet = {
        sender = sender,
        flag = flag,
        number = number,
        amount = amount,
        offset = elements(Vector3.to_elements, offset),
        turn = elements(Quaternion.to_elements, turn),
        text = text,
    }
end

function Handlers:answer(sender, name, text, number)
    self.results.answer = { sender = sender, name = name, text = text, number = number }
end

-- --- the host ---

local Host = {}

function Host.start(game, lan)
    Check.that(game.port ~= nil, "-@2 names the lobby port")
    lan.client = Network.init_lan_client(CONFIG)
    Check.that(lan.client ~= nil, "the LAN client starts with " .. CONFIG)
    lan.game = Network.create_game()
    Check.that(lan.game ~= nil, "the network game is made")
    Check.that(Network.game() ~= nil, "Network.game gives the running game")
    NetworkGame.make_server(lan.game)
    Check.that(NetworkGame.in_game(lan.game), "the server is in its game")
    lan.lobby = Network.create_lan_lobby(game.port, 4)
    Check.that(LanLobby.state(lan.lobby) == LanLobby.JOINED,
        "the lobby opens on port " .. game.port .. " (state " .. tostring(LanLobby.state(lan.lobby)) .. ")")
    Check.that(LanLobby.owner(lan.lobby) == Network.player_id(), "the host owns its lobby")
    LanLobby.set_player_data(lan.lobby, "role", "host")
    Check.that(LanLobby.get_player_data(lan.lobby, "role") == "host", "the host's member data reads back")
    LanLobby.set_game_server(lan.lobby, Network.player_id())
    Check.that(LanLobby.game_server(lan.lobby) == Network.player_id(), "the lobby names the host as game server")
    print("e2e: lan lobby open on port " .. game.port)
end

Host.steps = {
    {
        waiting = "the client to join the lobby",
        seconds = ARRIVAL_SECONDS,
        poll = function(lan)
            local members = LanLobby.num_members(lan.lobby)
            Check.that(type(members) == "number", "the lobby counts its members (" .. tostring(members) .. ")")
            for i = 1, members - 1 do
                if LanLobby.get_member_data(lan.lobby, i, "role") == "client" then
                    lan.peer = LanLobby.member(lan.lobby, i)
                end
            end
            return lan.peer ~= nil
        end,
        act = function(lan)
            local game = lan.game
            NetworkGame.add_client(game, lan.peer)
            Check.that(NetworkGame.in_game(game, lan.peer), "the client is a player of the game")
            Check.that(#NetworkGame.players(game) == 2, "the game has two players")
            Check.that(NetworkGame.other_players(game)[1] == lan.peer, "the other player is the client")
            lan.crate = NetworkGame.create_game_object(game, "crate", {
                open = CRATE.open,
                count = CRATE.count,
                weight = CRATE.weight,
                position = vector3(CRATE.position),
                rotation = quaternion(CRATE.rotation),
                kind = CRATE.kind,
            })
            Check.that(lan.crate ~= nil, "the crate object is made")
            check_crate(lan, lan.crate, 0, "the host")
            RPC.greet(lan.peer, GREET.flag, GREET.number, GREET.amount, vector3(GREET.offset), quaternion(GREET.turn),
                GREET.text)
        end,
    },
    after_result("answer", "the client's answer call", function(lan, answer)
        Check.that(answer.sender == lan.peer,
            "the answer comes from the client (" .. tostring(answer.sender) .. ")")
        Check.that(answer.name == ANSWER_NAME_ID,
            "the answer's id argument is " .. ANSWER_NAME_ID .. " (" .. tostring(answer.name) .. ")")
        Check.that(answer.text == ANSWER.text,
            "the answer's string argument is \"" .. ANSWER.text .. "\" (" .. tostring(answer.text) .. ")")
        Check.that(answer.number == ANSWER.number,
            "the answer's int argument is " .. ANSWER.number .. " (" .. tostring(answer.number) .. ")")
        NetworkGame.set_game_object_field(lan.game, lan.crate, "count", UPDATED_COUNT)
        Check.that(NetworkGame.game_object_field(lan.game, lan.crate, "count") == UPDATED_COUNT,
            "the host's crate count reads " .. UPDATED_COUNT .. " once set")
    end),
    {
        waiting = "the client to ask to leave the game",
        seconds = STEP_SECONDS,
        poll = function(lan)
            return NetworkGame.wants_to_leave(lan.game) == lan.peer
        end,
        act = function(lan)
            NetworkGame.remove_client(lan.game, lan.peer)
            Check.that(NetworkGame.in_game(lan.game, lan.peer) == false, "the client is no player once removed")
            Check.that(#NetworkGame.players(lan.game) == 1, "the host is the one player left")
        end,
    },
    {
        waiting = "the client to leave the lobby",
        seconds = STEP_SECONDS,
        poll = function(lan)
            return LanLobby.num_members(lan.lobby) == 1
        end,
    },
}

function Host.finish(lan)
    NetworkGame.shutdown_server(lan.game)
    Network.leave_lan_lobby(lan.lobby)
    Network.shutdown_lan_client(lan.client)
    Check.that(Network.game() == nil, "the network game goes with the LAN client")
end

-- --- the client ---

local Client = {}

local function join(game, lan)
    if lan.lobby then
        Network.leave_lan_lobby(lan.lobby)
    end
    lan.lobby = Network.join_lan_lobby("127.0.0.1:" .. game.port)
    Check.that(lan.lobby ~= nil, "a lobby is made to join 127.0.0.1:" .. game.port)
    Check.that(LanLobby.state(lan.lobby) == LanLobby.JOINING,
        "the lobby is joining (state " .. tostring(LanLobby.state(lan.lobby)) .. ")")
    LanLobby.set_player_data(lan.lobby, "role", "client")
    lan.joined_at = lan.now
end

function Client.start(game, lan)
    Check.that(game.port ~= nil, "-@2 names the lobby port")
    lan.client = Network.init_lan_client(CONFIG)
    Check.that(lan.client ~= nil, "the LAN client starts with " .. CONFIG)
    lan.game = Network.create_game()
    Check.that(lan.game ~= nil, "the network game is made")
    Check.that(Network.game() ~= nil, "Network.game gives the running game")
    Check.that(NetworkGame.in_game(lan.game) == false, "the client is in no game before the host adds it")
    join(game, lan)
end

Client.steps = {
    {
        waiting = "the host's lobby to take this client in and list its members",
        seconds = ARRIVAL_SECONDS,
        poll = function(lan, game)
            local state = LanLobby.state(lan.lobby)
            Check.that(state ~= LanLobby.FAILED, "the lobby join has not failed")
            if state == LanLobby.JOINING and lan.now - lan.joined_at > REJOIN_SECONDS then
                join(game, lan)
            end
            -- The member list follows the join reply.
            return state == LanLobby.JOINED and LanLobby.num_members(lan.lobby) >= 2
        end,
        act = function(lan)
            Check.that(LanLobby.owner(lan.lobby) ~= Network.player_id(), "the host owns the lobby")
            lan.host = LanLobby.owner(lan.lobby)
        end,
    },
    after_result("created", "the host's crate", function(lan, created)
        Check.that(created.creator == lan.host, "the host created the crate (" .. tostring(created.creator) .. ")")
        Check.that(NetworkGame.in_game(lan.game), "the client is in the game once an object reaches it")
        Check.that(#NetworkGame.players(lan.game) == 2, "the client sees two players")
        Check.that(NetworkGame.other_players(lan.game)[1] == lan.host, "the client's other player is the host")
        -- Quantised: floats to 16 bits on their range, quaternion elements to 10.
        check_crate(lan, created.id, 0.005, "the client")
    end),
    after_result("greet", "the host's greet call", function(lan, greet)
        Check.that(greet.sender == lan.host, "greet comes from the host (" .. tostring(greet.sender) .. ")")
        Check.that(greet.flag == GREET.flag, "greet's bool argument is true (" .. tostring(greet.flag) .. ")")
        Check.that(greet.number == GREET.number,
            "greet's int argument is " .. GREET.number .. " (" .. tostring(greet.number) .. ")")
        Check.near(greet.amount, GREET.amount, 0.001, "greet's float argument")
        check_elements(greet.offset, GREET.offset, 0.005, "greet's vector3 argument")
        check_rotation(greet.turn, GREET.turn, 0.005, "greet's quaternion argument")
        Check.that(greet.text == GREET.text,
            "greet's string argument is \"" .. GREET.text .. "\" (" .. tostring(greet.text) .. ")")
        RPC.answer(lan.host, ANSWER.name, ANSWER.text, ANSWER.number)
    end),
    {
        waiting = "the crate's count to change to " .. UPDATED_COUNT,
        seconds = STEP_SECONDS,
        poll = function(lan)
            return NetworkGame.game_object_field(lan.game, lan.results.created.id, "count") == UPDATED_COUNT
        end,
        act = function(lan)
            NetworkGame.leave(lan.game)
        end,
    },
    {
        waiting = "the host to remove this client from the game",
        seconds = STEP_SECONDS,
        poll = function(lan)
            return NetworkGame.in_game(lan.game) == false
        end,
    },
}

function Client.finish(lan)
    Network.leave_lan_lobby(lan.lobby)
    Network.shutdown_lan_client(lan.client)
    Check.that(Network.game() == nil, "the network game goes with the LAN client")
end

-- --- the phase ---

local ROLES = { host = Host, client = Client }

function Phase.start(game)
    local role = ROLES[game.role]
    if not role then
        print("e2e: lan: a " .. game.role .. " run plays no LAN game")
        return
    end
    game.results.lan = {}
    local lan = { role = role, results = game.results.lan, now = Application.time_since_launch() }
    lan.handlers = setmetatable({ results = lan.results }, Handlers)
    lan.step = 1
    lan.since = lan.now
    lan.started = lan.now
    game.lan = lan
    role.start(game, lan)
end

function Phase.step(game, frame)
    local lan = game.lan
    if not lan then
        return true
    end
    local now = Application.time_since_launch()
    Network.update(now - lan.now, lan.handlers)
    lan.now = now
    local step = lan.role.steps[lan.step]
    if step.poll(lan, game) then
        if step.act then
            step.act(lan, game)
        end
        lan.step = lan.step + 1
        lan.since = now
        return lan.step > #lan.role.steps
    end
    Check.that(now - lan.since < step.seconds,
        string.format("%s waited at most %d s for %s", game.role, step.seconds, step.waiting))
    return false
end

function Phase.finish(game)
    local lan = game.lan
    if lan then
        lan.role.finish(lan)
        game.lan = nil
        print(string.format("e2e: lan: the %s left cleanly, %.1f s after it started", game.role,
            Application.time_since_launch() - lan.started))
    end
end

return Phase
