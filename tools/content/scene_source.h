#pragma once
// Small settings-text descriptions of the resources a scene is made of,
// turned into the sources of their writers: "unit" (nodes, box, sphere and
// cone meshes, skinned boxes, cameras, lights, LOD objects, box actors, a
// mover, joints, visibility groups, a simple animation, script data and
// flow), "level" (placed units, splines, script
// data, a navigation mesh and flow), "camera_animation" (keyed tracks),
// "physics_properties" (materials, templates and collision filters by
// name), "animation" (per-bone keys, events and triggers), "bones" (the
// skeleton's node names) and "state_machine" (layers of named states). The
// forms are in docs/content_formats.md. Names become Id32s (content_id32)
// except resource names (content_id). Every parser refuses, with a reason naming the place,
// a missing or mistyped value, a key it does not know and a name that points
// nowhere, so that a mistake is found when content is built.
//
// Pure; any thread.
//
//   UnitSource unit; std::string why;
//   if (!parse_unit_source("meshes = [{ name = \"body\" box = [1 1 1] material = \"checker\" }]", unit, &why))
//       fail(why);

#include <array>
#include <string>
#include <vector>

#include "content/animation_writer.h"
#include "content/content_value.h"
#include "content/box_geometry.h"
#include "content/level_writer.h"
#include "content/physics_properties_writer.h"
#include "content/unit_resource_writer.h"

namespace torven::content {

//   nodes = [ { name = "root" } { name = "arm" parent = "root" position = [0 0 1] rotation = [0 0 0 1] } ]
//   meshes = [ { name = "body" node = "arm" box = [0.5 0.5 0.5] material = "checker" } ]
//   (or sphere = 0.5 or cone = [radius height] in place of box: mesh_shapes.h)
//   (or materials = ["paint" "trim"]: the faces shared out among them in face order)
//   cameras = [ { name = "eye" node = "root" near = 0.1 far = 100 vertical_fov = 0.9 } ]
//   actors = [ { name = "body" node = "root" template = "falling"
//                shapes = [ { box = [0.5 0.5 0.5] material = "default" template = "solid" } ] } ]
//   bones = true
//   mover = { height = 1.8 radius = 0.4 collision_filter = "default" slope_limit = 0.7 step_offset = 0.3 }
//   joints = [ { name = "tether" actors = ["base" "bob"] type = "distance" anchors = [[0 0 0] [0 0 0]]
//                max_distance = 1 } ]
//   meshes = [ { name = "arm" box = [0.2 0.2 1] material = "skinned_checker" skin = ["lower" "upper"] } ]
//   lods = [ { node = "root" box = [1 1 1] cast_shadows = true
//              steps = [ { meshes = ["near"] upper = 1 lower = 0.5 } { meshes = ["far"] upper = 0.5 } ] } ]
//   visibility_groups = { lamp = ["bulb" "shade"] }                  mesh names
//   simple_animation = { length = 1 bones = [...] groups = { wave = ["arm"] } }   node names
//   data = { label = "crate" weight = 2 open = false }
//   flow = [ { event = "ping" call = "Game.on_ping" arguments = [1 "two" true] }
//            { actor = "body" trigger = "enter" call = "Zone.entered" } ]
// Without nodes the unit has one node "root". The first node is the root;
// a parent names an earlier node. An actor starts at its node's pose in the
// unit; shapes are boxes of half extents around the actor. A joint joins
// one or two actors of the unit ("spherical", "revolute", "fixed" or
// "distance"), anchors in each actor's frame. A simple animation's bone b
// drives the b-th node of a group (bone 0, the animation's root, is not
// posed: map it to the unit's root). A flow entry calls a script function
// ("Table.function" or a global one) with up to five constant arguments
// when the unit's flow gets one of its events (an animation's trigger and a
// state machine's timed event come as events too) or when something enters
// ("enter"), leaves ("leave") or stays in ("stay") the actor's shapes whose
// template is a trigger. A skinned box's bones are nodes of the unit, bound
// where the description places them (skinned_box_geometry); a LOD object's
// steps draw meshes of the unit, which are then drawn through it alone.
bool parse_unit_source(const std::string& text, UnitSource& out, std::string* error);

//   units = [ { unit = "props/crate" material = "props/materials" position = [0 0 1] rotation = [0 0 0 1] } ]
//   splines = { path = [ [0 0 0] [1 0 0] ] }
//   data = { score = 2 stage = { number = 1 } }                    numbers under key paths
//   navigation = { vertices = [[0 0 0] ...] polygons = [ { vertices = [0 1 4 3] neighbours = [1] } ]
//                  boxes = [ [0 0 2 1 -2] [1 0 2 1 1] ] }
//   flow = [ { event = "level_loaded" call = "Game.on_level" arguments = [3] } ]
bool parse_level_source(const std::string& text, LevelSource& out, std::string* error);

//   materials = { default = { static_friction = 0.5 restitution = 0.1 density = 1 } }
//   shape_templates = { solid = { masks = [1 1] } zone = { masks = [1 1] trigger = true } }
//   actor_templates = { falling = { dynamic = true mass = 1 } }
//   collision_filters = { default = { masks = [1 1] } }
bool parse_physics_properties_source(const std::string& text, PhysicsPropertiesSource& out, std::string* error);

//   length = 2
//   bones = [ {} { rotations = [ [0 0 0 0 1] [1 0 0 1 0] ] positions = [ [0 0 0 1] ] } ]
//   events = [ { time = 1 name = "halfway" } ]  triggers = [ { time = 0.5 name = "step" } ]
// Keys are [time x y z] and [time x y z w], times ascending per track.
bool parse_animation_source(const std::string& text, AnimationSource& out, std::string* error);

//   names = ["root" "arm"]
bool parse_bones_source(const std::string& text, std::vector<std::string>& out, std::string* error);

//   names = ["camera"]
//   positions = [ [ [0 0 0 0] [1 4 0 0] ] ]      one track per name at most, keys [time x y z]
//   rotations = [ [ [0 0 0 0 1] ] ]              keys [time x y z w]
//   scalars = [ [ [0 0.8] [1 1.0] ] ]            keys [time value]
// Times ascend from 0 per track.
bool parse_camera_animation_source(const std::string& text, CameraAnimationSource& out, std::string* error);

//   variables = { speed = 1 }
//   layers = [ { default = "walk" states = [
//       { name = "walk" animations = ["anim/walk"] speed = "speed" loop = true
//         transitions = [ { event = "stop" target = "still" blend = 0.2 mode = 0 } ]
//         events = [ { time = 0.5 event = "step" } ] }
//       { name = "mix" type = "blend" animations = ["anim/a" "anim/b"] weights = [ ["speed"] [1 "speed" "-"] ] }
//       { name = "still" type = "empty" } ] } ]
// A speed or weight is a number, a variable's name or a postfix list of
// numbers, variables and the words + - * / neg sin cos match match2 abs; the
// speed is 1 when absent. States are named within their layer; a timed event
// goes to the unit unless to_machine = true.
bool parse_state_machine_source(const std::string& text, StateMachineSource& out, std::string* error);

// The readers above from a settings text already read into root (a source
// folder reads each file once, taking its notes).
bool parse_unit_source(const Value& root, UnitSource& out, std::string* error);
bool parse_level_source(const Value& root, LevelSource& out, std::string* error);
bool parse_physics_properties_source(const Value& root, PhysicsPropertiesSource& out, std::string* error);
bool parse_animation_source(const Value& root, AnimationSource& out, std::string* error);
bool parse_bones_source(const Value& root, std::vector<std::string>& out, std::string* error);
bool parse_camera_animation_source(const Value& root, CameraAnimationSource& out, std::string* error);
bool parse_state_machine_source(const Value& root, StateMachineSource& out, std::string* error);

}  // namespace torven::content
