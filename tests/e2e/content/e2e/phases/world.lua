-- The world and one unit holding one of everything: its nodes and their
-- poses, camera, light, mesh materials, script data, mover, joint, simple
-- animation, visibility group and the world's unit lookups, then its
-- destruction.

local Check = require("e2e/check")
local Callbacks = require("e2e/world/callbacks")

local RIG = "e2e/world/rig"
local LOOK = "e2e/world/look"
local SPAWN = { 0, 10, 0 }
local STEP = 1 / 60

local Phase = { name = "world", frames = 50 }

local rig
local units_before
local nodes = {}
local bob_z

local function near3(v, x, y, z, tolerance, message)
    Callbacks.near3(Check, v, x, y, z, tolerance, message)
end

local function listed(units, unit)
    for _, u in ipairs(units) do
        if u == unit then
            return true
        end
    end
    return false
end

-- Nodes, components and data, read as the unit was spawned.
local function check_parts(game)
    Check.that(Unit.num_scene_graph_items(rig) == 5, "the rig has 5 nodes")
    for i, name in ipairs({ "root", "arm", "hand", "slab", "bob" }) do
        nodes[name] = Unit.node(rig, name)
        Check.that(nodes[name] == i - 1, "node " .. name .. " is number " .. (i - 1) .. " (got " .. tostring(nodes[name]) .. ")")
    end
    Check.that(Unit.scene_graph_parent(rig, nodes.hand) == nodes.arm, "the hand's parent is the arm")
    near3(Unit.world_position(rig, nodes.hand), 1, 10, 0.5, 1e-4, "the hand is at (1, 10, 0.5) in the world")
    near3(Unit.local_position(rig, nodes.hand), 0, 0, 0.5, 1e-4, "the hand is 0.5 above the arm")

    local camera = Unit.camera(rig, "eye")
    Check.that(camera ~= nil, "the rig has the camera eye")
    Check.near(Camera.near_range(camera), 0.2, 1e-5, "the camera's near range is 0.2")
    Check.near(Camera.far_range(camera), 50, 1e-4, "the camera's far range is 50")
    Check.near(Camera.vertical_fov(camera), 0.7, 1e-5, "the camera's vertical field of view is 0.7")
    Check.that(Camera.projection_type(camera) == Camera.PERSPECTIVE, "the camera is a perspective one")
    Camera.set_near_range(camera, 0.3)
    Check.near(Camera.near_range(camera), 0.3, 1e-5, "the camera's near range reads back as set")
    near3(Camera.world_position(camera), 1, 10, 0.5, 1e-4, "the camera sits on the hand")

    Check.that(Unit.num_lights(rig) == 1, "the rig has one light")
    local light = Unit.light(rig, "lamp")
    Check.that(light ~= nil, "the rig has the light lamp")
    near3(Light.color(light), 1, 0.5, 0.25, 1e-5, "the lamp's colour is (1, 0.5, 0.25)")
    Check.near(Light.falloff_end(light), 6, 1e-5, "the lamp's falloff ends at 6")
    Light.set_color(light, Vector3(0.2, 0.4, 0.6))
    near3(Light.color(light), 0.2, 0.4, 0.6, 1e-5, "the lamp's colour reads back as set")
    Light.set_falloff_end(light, 9)
    Check.near(Light.falloff_end(light), 9, 1e-5, "the lamp's falloff end reads back as set")

    local mesh = Unit.mesh(rig, "body")
    Check.that(mesh ~= nil, "the rig has the mesh body")
    local paint, trim = Mesh.material(mesh, "paint"), Mesh.material(mesh, "trim")
    Check.that(paint ~= nil and trim ~= nil, "the body has the materials paint and trim")
    Check.that(paint ~= trim, "paint and trim are two materials")
    Check.that(Mesh.material(mesh, "chrome") == nil, "the body has no material chrome")
    Material.set_scalar(paint, "gloss", 0.9)
    Material.set_vector3(trim, "tint", Vector3(0.5, 1, 0.5))

    Check.that(Unit.get_data(rig, "label") == "rig", "the rig's data label is the text \"rig\"")
    Check.that(Unit.get_data(rig, "weight") == 2.5, "the rig's data weight is the number 2.5")
    Check.that(Unit.get_data(rig, "armed") == true, "the rig's data armed is true")
    Check.that(Unit.has_data(rig, "label") == true and Unit.has_data(rig, "colour") == false,
        "the rig has the data label and not colour")
    Unit.set_data(rig, "colour", "blue")
    Check.that(Unit.get_data(rig, "colour") == "blue", "data set on the rig reads back")

    Check.that(Actor.is_static(Unit.actor(rig, "slab")) == true, "the slab is a static actor")
    Check.that(Actor.is_dynamic(Unit.actor(rig, "bob")) == true, "the bob is a dynamic actor")
    Check.that(tostring(Unit.actor(rig, "bob")) == "[Actor 'bob']",
        "tostring names the actor (got " .. tostring(Unit.actor(rig, "bob")) .. ")")
    near3(Mover.position(Unit.mover(rig)), SPAWN[1], SPAWN[2], SPAWN[3], 1e-3, "the mover stands on the rig's origin")
end

-- The mover lands on the slab when moved down and flies when moved across.
local function check_mover()
    local mover = Unit.mover(rig)
    Mover.move(mover, Vector3(0, 0, -0.5))
    local sides, up, down = Mover.collision(mover)
    Check.that(Mover.standing(mover) == true, string.format(
        "the mover stands on the slab after moving down (foot at z %.3f, collided sides %s, up %s, down %s)",
        Mover.position(mover).z, tostring(sides), tostring(up), tostring(down)))
    Check.that(Mover.standing_frames(mover) == 1, "the mover has stood one frame")
    Check.that(down == true, "the mover's move down collided below")
    Check.near(Mover.position(mover).z, 0, 0.15, "the slab held the mover up")
    Mover.move(mover, Vector3(1, 0, 0))
    Check.that(Mover.standing(mover) == false, "a move across is not standing")
    Check.that(Mover.flying_frames(mover) == 1 and Mover.standing_frames(mover) == 0,
        "a move across counts one flying frame")
    Check.near(Mover.position(mover).x, SPAWN[1] + 1, 0.05, "the mover moved 1 along x")
end

function Phase.start(game)
    Callbacks.install(game.results)
    units_before = World.num_units(game.world)
    rig = World.spawn_unit(game.world, RIG, Vector3(SPAWN[1], SPAWN[2], SPAWN[3]), Quaternion.identity(), LOOK)
    Check.that(rig ~= nil, "the unit " .. RIG .. " spawned")
    Check.that(Unit.alive(rig), "the spawned rig is alive")
    Check.that(Unit.is_a(rig, RIG) == true and Unit.is_a(rig, "e2e/world/post") == false,
        "the rig is a " .. RIG .. " and not a post")
    Check.that(World.num_units(game.world) == units_before + 1, "the world has one unit more")
    Check.that(listed(World.units(game.world), rig), "World.units lists the rig")
    Check.that(tostring(rig) == "[Unit '" .. RIG .. "']", "tostring names the rig's resource (got " .. tostring(rig) .. ")")
    check_parts(game)
    check_mover()
    Unit.set_visibility(rig, "lamp", false)
    Unit.set_visibility(rig, "lamp", true)
    Unit.play_simple_animation(rig, 0, 1, false, 1, "wave")
    bob_z = Unit.world_position(rig, nodes.bob).z
    Check.near(bob_z, -1.5, 1e-4, "the bob starts 1.5 below the rig")
end

function Phase.step(game, frame)
    if frame == 13 then
        -- The simple animation has run 12 steps of its one second.
        Check.near(Unit.local_position(rig, nodes.hand).x, 0.5 * 12 * STEP, 0.02,
            "the wave animation slid the hand along x")
    elseif frame == 21 then
        local z = Unit.world_position(rig, nodes.bob).z
        Check.near(z, bob_z, 0.1, "the tether held the bob for a third of a second")
        Unit.destroy_joint(rig, "tether")
        bob_z = z
    elseif frame == 41 then
        local z = Unit.world_position(rig, nodes.bob).z
        Check.that(z < bob_z - 0.3, string.format("the bob fell once untethered (%.3f from %.3f)", z, bob_z))
        Unit.set_local_position(rig, nodes.root, Vector3(3, 10, 0))
    elseif frame == 42 then
        local hand = Unit.local_position(rig, nodes.hand)
        near3(Unit.world_position(rig, nodes.arm), 4, 10, 0, 1e-4, "the arm followed the root")
        near3(Unit.world_position(rig, nodes.hand), 4 + hand.x, 10, 0.5, 1e-4, "the hand followed the root")
        near3(Camera.world_position(Unit.camera(rig, "eye")), 4 + hand.x, 10, 0.5, 1e-4,
            "the camera followed the hand")
        World.destroy_unit(game.world, rig)
        Check.that(not Unit.alive(rig), "the destroyed rig is gone")
        Check.that(tostring(rig) == "[Unit (deleted)]", "tostring of the destroyed rig says so")
        Check.that(World.num_units(game.world) == units_before, "the world is back to its units")
        Check.that(not listed(World.units(game.world), rig), "World.units no longer lists the rig")
        rig = nil
        return true
    end
    return false
end

return Phase
