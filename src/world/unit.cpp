/*
 * Builds a unit's live objects from its resource and keeps the render, physics and animation sides
 * of its world informed of them. create_components copies the scene graph, places it at a pose and
 * makes the components from the resource's records; destroy_components takes them down, and reload
 * runs both around a change of resource. The component arrays keep the order of the resource's
 * records, so an index found in one serves for the other. Visibility, camera and light changes are
 * stored in the object first and then written as state messages for the render side.
 */
#include "world/unit.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "animation/animation_resources.h"
#include "application/resources/register_resource_types.h"
#include "application/resources/resource_manager.h"
#include "foundation/containers/string.h"
#include "foundation/core/log.h"
#include "foundation/io/resource_names.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/temp_allocator.h"
#include "render/render_material.h"
#include "render/render_world_proxy.h"
#include "render/state_reflection_frame.h"
#include "world/unit_handle_table.h"
#include "world/world.h"

namespace torven {

Unit::Unit(const UnitResource* resource, const void* material_resource, World* world, const Matrix4x4* pose)
    : allocator("unit", default_allocator()), world_(world), resource_(resource),
      material_resource_(material_resource), node_references(allocator), meshes(allocator),
      lod_objects(allocator), cameras(allocator), lights(allocator), actors(allocator), joints(allocator),
      data(allocator), flow_variables(allocator) {
    // Acquired before the components are made, as make_state_machine passes the handle on to the
    // animation side.
    handle_ = unit_handle_table().acquire(this);
    // A refused image leaves the store empty, and the unit is built all the same.
    data.copy_from(resource->data_block.data(), resource->data_block.size());
    if (resource->has_flow_graph())
        flow_variables = resource->flow_variables;
    create_components(pose ? *pose : matrix4x4_identity());
}

Unit::~Unit() {
    unit_handle_table().release(handle_);
    // Must come while data still holds the reference entries.
    world_->release_script_references(data);
    destroy_components();
    tag = 0;
    flow_variables.free();
    node_references.free();
    meshes.free();
    lod_objects.free();
    cameras.free();
    lights.free();
    actors.free();
    joints.free();
}

// The order matters: render objects need the scene graph's handle, LOD objects need the meshes'
// handles, joints need the actors, and a state machine needs the blender.
void Unit::create_components(const Matrix4x4& pose) {
    RenderWorldProxy& proxy = *world_->proxy();
    scene_graph.copy_from(resource_->scene_graph);
    // Moves each world matrix and the roots' local ones, so a later walk that recomputes world
    // from local arrives at the same placement.
    scene_graph.transform(pose);
    proxy.create_scene_graph(scene_graph.owner, scene_graph.node_count, scene_graph.world);
    // The resource's records are shared, so each is copied with its graph pointer set to this
    // unit's own scene graph.
    for (const UnitNodeReference* record : resource_->node_references)
        node_references.push_back(allocator.make_new<UnitNodeReference>(
            UnitNodeReference{record->first, &scene_graph, record->third}));
    const u32 graph_handle = scene_graph.owner.render_handle;
    for (const UnitMesh* record : resource_->meshes) {
        Mesh* mesh = allocator.make_new<Mesh>(allocator, record);
        // Added even when no render object follows, because LOD steps and visibility groups refer
        // to meshes by their index in the resource.
        meshes.push_back(mesh);
        copy_materials(*mesh);
        // A mesh with neither of the two low flags gets its materials but no render object.
        if (record->culling_flags & 3u) {
            MeshDescription description{graph_handle, record->node, record->culling_flags, {}, {}};
            // Without geometry the box stays at the zeros it was initialised with.
            const f32* bounds = record->geometry ? record->geometry->bounds : nullptr;
            for (int k = 0; k < 3 && bounds; ++k) {
                description.box_min[k] = bounds[k];
                description.box_max[k] = bounds[3 + k];
            }
            // The description only points into these arrays, so they are declared outside the
            // branches that fill them and live until create_mesh_object has been called.
            TempAllocator scratch;
            Array<MeshBatchDescription> batches(scratch);
            Array<BoneSetDescription> bone_sets(scratch);
            if (const UnitSkin* skin = record->skin) {
                // Only bones that have both a node and an inverse bind matrix count: 30 nodes with
                // 28 matrices give 28 bones.
                description.bone_count = std::min(skin->bone_nodes.size(), skin->inverse_bind.size());
                description.bone_nodes = skin->bone_nodes.data();
                description.inverse_bind = skin->inverse_bind.data();
                description.palette_size = description.bone_count;
                for (const Array<u32>& set : skin->bone_sets)
                    bone_sets.push_back(BoneSetDescription{set.data(), set.size()});
            }
            if (const UnitGeometry* geometry = record->geometry) {
                for (const UnitBatch& batch : geometry->batches)
                    batches.push_back(MeshBatchDescription{batch.material_index, batch.first_primitive,
                                                           batch.primitive_count, batch.bone_set});
                description.geometry = &geometry->resources;
                description.batches = batches.data();
                description.batch_count = batches.size();
            }
            description.bone_sets = bone_sets.data();
            description.bone_set_count = bone_sets.size();
            Array<RenderObjectOwner*> owners(scratch);
            // Each material gets its render object before the mesh that is handed the list of
            // their owners.
            for (Material& material : mesh->materials) {
                create_render_material(proxy, material);
                owners.push_back(&material.owner);
            }
            proxy.create_mesh_object(mesh->owner, description, owners.data(), owners.size());
        }
    }
    for (const UnitCamera* record : resource_->cameras) {
        Camera* camera = allocator.make_new<Camera>(Camera{RenderObjectOwner{}, *record, CameraState{}});
        camera->state.near_range = record->near_range;
        camera->state.far_range = record->far_range;
        camera->state.vertical_fov = record->vertical_fov;
        camera->state.projection_type = record->projection;
        cameras.push_back(camera);
        proxy.create_camera(camera->owner, graph_handle, record->node, camera->state);
    }
    for (const UnitLight* record : resource_->lights) {
        Light* light = allocator.make_new<Light>(Light{RenderObjectOwner{}, *record, LightState{}});
        // The bytes from colour to the end of type must match LightState exactly, as the copy
        // below takes them as one block; a field added to only one of the two stops the build
        // here.
        static_assert(offsetof(UnitLight, type) + 4 - offsetof(UnitLight, colour) == sizeof(LightState));
        std::memcpy(&light->state, record->colour, sizeof(LightState));
        lights.push_back(light);
        proxy.create_light(light->owner, graph_handle, record->node, light->state);
    }
    for (const UnitLod* record : resource_->lods) {
        const u32 node = record->bounds[0];
        LODObject* lod = allocator.make_new<LODObject>(LODObject{RenderObjectOwner{}, record, &scene_graph, node});
        lod_objects.push_back(lod);
        TempAllocator scratch;
        Array<LodStepDescription> steps(scratch);
        Array<u32> handles(scratch);
        // The handles of all steps are gathered before any pointer into the array is taken, since
        // a later push_back could move it. An index past the meshes becomes no_render_handle,
        // which keeps the later steps' offsets right.
        for (const UnitLodStep& step : record->steps)
            for (u32 mesh : step.meshes)
                handles.push_back(mesh < meshes.size() ? meshes[mesh]->owner.render_handle : no_render_handle);
        u32 first = 0;
        for (const UnitLodStep& step : record->steps) {
            LodStepDescription description{};
            std::memcpy(&description.upper_size, &step.words[0], 4);
            std::memcpy(&description.lower_size, &step.words[1], 4);
            // Each step sees its own slice: with steps of 2 and 3 meshes, the first starts at
            // handle 0 and the second at handle 2.
            description.mesh_handles = handles.data() + first;
            description.mesh_count = step.meshes.size();
            first += step.meshes.size();
            steps.push_back(description);
        }
        LodDescription description{graph_handle, node, record->final_value, {}, {}, steps.data(), steps.size()};
        // The first bounds word is the node index; words 1 to 3 are the box minimum and words 4 to
        // 6 the maximum, copied as raw bits instead of being converted from integers.
        std::memcpy(description.box_min, &record->bounds[1], 12);
        std::memcpy(description.box_max, &record->bounds[4], 12);
        proxy.create_lod_object(lod->owner, description);
    }
    create_physics(pose);
    // copy_from leaves the dirty set alone, so marks made before a reload are used up here. No
    // mask is wanted, as nothing is sent from this call.
    scene_graph.update_world_transforms(nullptr);
    if (resource_->bones) {
        const void* bones =
            world_->resources() ? world_->resources()->get(Id64(String("bones")), resource_->name) : nullptr;
        blender = world_->animation().create_blender(*this, scene_graph, bones);
        // A text of one byte or none counts as naming no state machine.
        if (resource_->state_machine.size() > 1)
            state_machine = make_state_machine(Id64(String(resource_->state_machine.data())));
    }
}

// Fills one material slot for each name in the geometry, in the same order, because batches refer
// to materials by index. Without a material resource or geometry the mesh keeps no materials.
void Unit::copy_materials(Mesh& mesh) {
    const auto* source = static_cast<const MaterialResource*>(material_resource_);
    const UnitGeometry* geometry = mesh.record->geometry;
    if (!source || !geometry)
        return;
    mesh.materials.resize(geometry->material_names.size());
    for (u32 i = 0; i < mesh.materials.size(); ++i) {
        const UnitText& text = geometry->material_names[i];
        const u32 name = Id64(String(text.size() > 0 ? text.data() : "")).id32();
        if (const MaterialEntry* entry = source->find(name)) {
            mesh.materials[i].copy_from(entry->material);
            continue;
        }
        // Drawn with no shader: its batches draw nothing.
        mesh.materials[i].name = name;
        const ResourceNames* names = world_->resources() ? world_->resources()->names() : nullptr;
        char unit[resource_description_size];
        describe_resource(names, resource_type_id("unit"), resource_->name, unit);
        // Without a name table, or when it lacks the id, the message shows the id in hexadecimal
        // instead.
        const char* mesh_name = names ? names->find_id32(mesh.record->name_id) : nullptr;
        if (mesh_name)
            log_message("World", "%s: mesh \"%s\" names the material \"%s\", which its material resource does not hold",
                        unit, mesh_name, text.size() > 0 ? text.data() : "");
        else
            log_message("World", "%s: mesh %08x names the material \"%s\", which its material resource does not hold",
                        unit, mesh.record->name_id, text.size() > 0 ? text.data() : "");
    }
}

// Returns null when the unit has no blender or the resource is not loaded, so callers can store
// the result as it is. Missing animations are only logged and do not stop the machine from being
// created.
void* Unit::make_state_machine(const Id64& name) {
    if (!blender)
        return nullptr;
    const ResourceManager* resources = world_->resources();
    const void* machine = resources ? resources->get(resource_type_id("state_machine"), name) : nullptr;
    const ResourceNames* names = resources ? resources->names() : nullptr;
    char unit[resource_description_size];
    char described[resource_description_size];
    describe_resource(names, resource_type_id("unit"), resource_->name, unit);
    describe_resource(names, resource_type_id("state_machine"), name, described);
    if (!machine) {
        log_message("World", "%s: its %s is not loaded: the unit runs no state machine", unit, described);
        return nullptr;
    }
    // A state whose animation is missing plays nothing; say so by name.
    for (const StateMachineLayer& layer : static_cast<const StateMachineResource*>(machine)->layers)
        for (const StateMachineState& state : layer.states)
            for (const Id64& animation : state.animations) {
                // resources cannot be null here, since machine was obtained through it.
                if (resources->can_get(resource_type_id("animation"), animation))
                    continue;
                char missing[resource_description_size];
                char state_name[resource_description_size];
                describe_resource(names, resource_type_id("animation"), animation, missing);
                log_message("World",
                            "%s: its %s plays the %s in state %s, which is not loaded: the state plays nothing", unit,
                            described, missing, describe_name(names, state.name, state_name));
            }
    return world_->animation().create_state_machine(handle_, blender, machine);
}

// Does nothing while a state machine exists, so one chosen through set_animation_state_machine is
// not replaced by the resource's own.
void Unit::enable_animation_state_machine() {
    if (!state_machine && resource_->state_machine.size() > 1)
        state_machine = make_state_machine(Id64(String(resource_->state_machine.data())));
}

// The old machine goes first, so a name that cannot be loaded leaves the unit with none and
// returns null.
void* Unit::set_animation_state_machine(const Id64& name) {
    disable_animation_state_machine();
    state_machine = make_state_machine(name);
    return state_machine;
}

void Unit::disable_animation_state_machine() {
    if (!state_machine)
        return;
    world_->animation().destroy_state_machine(state_machine);
    state_machine = nullptr;
    // Reached only after a state machine was destroyed; make_state_machine yields none without a
    // blender, so there is one to stop.
    world_->animation().stop_blender(blender);
}

// Fills one slot for each record and leaves null where a record is disabled, so that slot i always
// belongs to record i. The slots are overwritten without destroying what they held, so no actors,
// joints or mover may be live on entry.
void Unit::create_physics(const Matrix4x4& pose) {
    PhysicsWorld& physics = *world_->physics_world();
    actors.resize(resource_->actors.size());
    for (u32 i = 0; i < resource_->actors.size(); ++i) {
        const UnitActor& record = *resource_->actors[i];
        // With row vectors the left factor applies first: the actor's own pose, then the unit's.
        actors[i] = record.enabled ? physics.create_actor(*this, record, multiply(record.pose, pose)) : nullptr;
    }
    // Joints follow the actors because make_joint looks its two sides up in the filled actor
    // slots.
    joints.resize(resource_->joints.size());
    for (u32 i = 0; i < resource_->joints.size(); ++i)
        joints[i] = resource_->joints[i].enabled ? make_joint(resource_->joints[i], pose) : nullptr;
    // Only the first mover record is used, placed at the pose's translation, which is row 3 of the
    // matrix.
    if (resource_->movers.size() > 0)
        mover = physics.create_mover(*this, resource_->movers[0], Vector3{pose.m[3][0], pose.m[3][1], pose.m[3][2]});
    // A pair is skipped when either actor was not created.
    for (const UnitActorPair& pair : resource_->ignored_actor_pairs)
        if (actors[pair.a] && actors[pair.b])
            physics.ignore_collision(actors[pair.a], actors[pair.b]);
}

Joint* Unit::make_joint(const UnitJoint& record, const Matrix4x4& pose) {
    Actor* sides[2] = {nullptr, nullptr};
    for (u32 side = 0; side < 2; ++side) {
        // A zero word names no actor, and that side stays null in the call to create_joint.
        if (record.words[side] == 0)
            continue;
        const i32 index = find_actor(record.words[side]);
        // A side naming an actor this unit does not have cannot be joined.
        if (index < 0 || !actors[static_cast<u32>(index)])
            return nullptr;
        sides[side] = actors[static_cast<u32>(index)];
    }
    return world_->physics_world()->create_joint(*this, record, sides[0], sides[1], pose);
}

// Works from resource_ as well as from the component arrays, so it must run while the resource the
// components were built from is still set. The arrays are emptied but not freed, ready for
// create_components to fill again.
void Unit::destroy_components() {
    RenderWorldProxy& proxy = *world_->proxy();
    proxy.destroy_object(scene_graph.owner);
    for (UnitNodeReference* reference : node_references)
        allocator.delete_object(reference);
    node_references.resize(0);
    for (Mesh* mesh : meshes) {
        for (Material& material : mesh->materials)
            proxy.destroy_object(material.owner);
        proxy.destroy_object(mesh->owner);
        allocator.delete_object(mesh);
    }
    meshes.resize(0);
    for (Camera* camera : cameras) {
        proxy.destroy_object(camera->owner);
        allocator.delete_object(camera);
    }
    cameras.resize(0);
    for (Light* light : lights) {
        proxy.destroy_object(light->owner);
        allocator.delete_object(light);
    }
    lights.resize(0);
    for (LODObject* lod : lod_objects) {
        proxy.destroy_object(lod->owner);
        allocator.delete_object(lod);
    }
    lod_objects.resize(0);
    // Must run before the two arrays are emptied, as it finds the actors and joints to destroy
    // through them.
    disable_physics();
    actors.resize(0);
    joints.resize(0);
    if (resource_->has_simple_animation())
        world_->animation().stop_simple_animations(scene_graph);
    if (blender)
        world_->animation().destroy_blender(blender);
    blender = nullptr;
    if (state_machine)
        world_->animation().destroy_state_machine(state_machine);
    state_machine = nullptr;
}

// Rebuilds the components from another resource at the place where the root node is now. data and
// flow_variables are filled by the constructor alone, so their current values carry over.
void Unit::reload(const UnitResource* resource) {
    // Read first, because create_components replaces the scene graph that holds it.
    const Matrix4x4 pose = scene_graph.node_count ? scene_graph.world[0] : matrix4x4_identity();
    const bool was_physics_off = physics_off();
    const bool was_state_machine_off = !state_machine;
    destroy_components();
    resource_ = resource;
    create_components(pose);
    // create_components turns physics and the state machine on wherever the resource asks for
    // them, so the earlier off state is put back afterwards. A unit that had neither before
    // therefore ends with neither, even if the new resource brings them.
    if (was_physics_off)
        disable_physics();
    if (was_state_machine_off)
        disable_animation_state_machine();
}

// A unit that has no actors or mover at all also counts as off; joints are not looked at.
bool Unit::physics_off() const {
    if (mover)
        return false;
    for (const Actor* actor : actors)
        if (actor)
            return false;
    return true;
}

// Starts from the parent's flags, which in turn include those of its own parent, so a child counts
// as moving or physical whenever a unit above it does.
u32 Unit::activity_flags() const {
    u32 flags = parent_unit ? parent_unit->activity_flags() : 0;
    // The end frame is included: with moving_until_frame at 10, the unit still counts as moving in
    // frame 10. A blender alone is enough, whether or not it plays anything.
    if (moving_until_frame >= world_->frame_counter() || blender ||
        (resource_->has_simple_animation() && world_->animation().is_playing(scene_graph)))
        flags |= unit_activity_moving;
    for (const Actor* actor : actors) {
        if (actor && world_->physics_world()->is_awake_dynamic(actor)) {
            flags |= unit_activity_physics;
            break;
        }
    }
    return flags;
}

namespace {

// Returns the first match or -1. The list must hold pointers, as name is given the pointed-to
// element; the resource's joints are stored by value, so find_joint has a loop of its own.
template <class List, class Name>
i32 find_by_name(const List& list, u32 name_id, Name name) {
    for (u32 i = 0; i < list.size(); ++i)
        if (name(*list[i]) == name_id)
            return static_cast<i32>(i);
    return -1;
}

}  // namespace

i32 Unit::find_mesh(u32 id) const {
    return find_by_name(meshes, id, [](const Mesh& m) { return m.record->name_id; });
}
i32 Unit::find_camera(u32 id) const {
    return find_by_name(cameras, id, [](const Camera& c) { return c.record.name_id; });
}
i32 Unit::find_light(u32 id) const {
    return find_by_name(lights, id, [](const Light& l) { return l.record.name_id; });
}
// Searches the resource's records, not the live actors, so a disabled or destroyed actor is still
// found; its slot in actors may then be null.
i32 Unit::find_actor(u32 id) const {
    return find_by_name(resource_->actors, id, [](const UnitActor& a) { return a.name_id; });
}
i32 Unit::find_joint(u32 id) const {
    for (u32 i = 0; i < resource_->joints.size(); ++i)
        if (resource_->joints[i].name_id == id)
            return static_cast<i32>(i);
    return -1;
}

// Also makes actors whose record is disabled. An actor that already exists is returned unchanged,
// and an index out of range gives null.
Actor* Unit::create_actor(i32 index) {
    if (index < 0 || static_cast<u32>(index) >= actors.size())
        return nullptr;
    if (actors[static_cast<u32>(index)])
        return actors[static_cast<u32>(index)];
    const UnitActor& record = *resource_->actors[static_cast<u32>(index)];
    const i32 node = scene_graph.find_node(record.node_name_id);
    // Placed from the current world matrix of the record's node, whereas create_physics starts
    // from the whole unit's pose; an unknown node name falls back to identity.
    const Matrix4x4 at = node >= 0 ? scene_graph.world[node] : matrix4x4_identity();
    actors[static_cast<u32>(index)] = world_->physics_world()->create_actor(*this, record, multiply(record.pose, at));
    return actors[static_cast<u32>(index)];
}

void Unit::destroy_actor(i32 index) {
    if (index < 0 || static_cast<u32>(index) >= actors.size() || !actors[static_cast<u32>(index)])
        return;
    world_->physics_world()->destroy_actor(actors[static_cast<u32>(index)]);
    actors[static_cast<u32>(index)] = nullptr;
}

i32 Unit::actor_flow_input(const Actor* actor, u32 which) const {
    // The null test keeps a null actor from matching an empty slot. which is used as an index
    // unchecked, so it must be within flow_inputs.
    for (u32 i = 0; i < actors.size(); ++i)
        if (actors[i] == actor && actor)
            return resource_->actors[i]->flow_inputs[which];
    return -1;
}

// Starts again from the resource's enabled flags, so actors added earlier through create_actor for
// disabled records do not come back. Physics must be off beforehand, as the slots are simply
// refilled.
void Unit::enable_physics() {
    create_physics(scene_graph.node_count ? scene_graph.world[0] : matrix4x4_identity());
}

// Sets the slots to null but keeps their number, so create_actor can still fill one by index.
// Calling it again does nothing more.
void Unit::disable_physics() {
    PhysicsWorld& physics = *world_->physics_world();
    for (Actor*& actor : actors) {
        if (actor)
            physics.destroy_actor(actor);
        actor = nullptr;
    }
    for (Joint*& joint : joints) {
        if (joint)
            physics.destroy_joint(joint);
        joint = nullptr;
    }
    if (mover)
        physics.destroy_mover(mover);
    mover = nullptr;
}

namespace {

// The mesh's visibility state message (kind 0, {type, handle, culling flags,
// u8 visible}) into block 0, for meshes and LOD objects with render objects.
void write_visibility(const RenderObjectOwner& owner, u32 type, u32 culling_flags, u8 visible) {
    u8* payload = static_cast<u8*>(RenderWorldProxy::write_state(owner, type, visibility_message_size));
    if (!payload)
        return;
    // The first 8 bytes hold the type and handle; the flags take bytes 8 to 11 and the visible
    // byte is number 12.
    std::memcpy(payload + 8, &culling_flags, sizeof culling_flags);
    payload[12] = visible;
}

void set_mesh_visible(Mesh& mesh, bool visible) {
    // Kept in the mesh even when no message can be written.
    mesh.visible = visible;
    write_visibility(mesh.owner, render_object_type_mesh_object, mesh.record->culling_flags, visible);
}

}  // namespace

void Camera::set_orthographic_view(f32 left, f32 right, f32 bottom, f32 top) {
    state.left = left;
    state.right = right;
    state.bottom = bottom;
    state.top = top;
    write_state();
}

// Sends the whole state, not only what changed, so several fields can be set before one call.
void Camera::write_state() {
    if (void* payload = RenderWorldProxy::write_state(owner, render_object_type_camera, sizeof(CameraStateMessage)))
        write_payload(payload, CameraStateMessage{{render_object_type_camera, owner.render_handle}, state});
}

void Light::set_state(const LightState& next) {
    state = next;
    if (void* payload = RenderWorldProxy::write_state(owner, render_object_type_light, sizeof(LightStateMessage)))
        write_payload(payload, LightStateMessage{{render_object_type_light, owner.render_handle}, state});
}

// Returns false for an unknown group. Only the group's meshes change; LOD objects are switched by
// set_unit_visibility.
bool Unit::set_visibility(u32 group_name_id, bool visible) {
    const UnitIndexGroup* group = find_index_group(resource_->visibility_groups, group_name_id);
    if (!group)
        return false;
    for (u32 mesh : group->indices)
        set_mesh_visible(*meshes[mesh], visible);
    return true;
}

void Unit::set_unit_visibility(bool visible) {
    for (Mesh* mesh : meshes)
        set_mesh_visible(*mesh, visible);
    for (LODObject* lod : lod_objects) {
        lod->visible = visible;
        // For a LOD object, final_value travels in the word that carries a mesh's culling flags.
        write_visibility(lod->owner, render_object_type_lod_object, lod->record->final_value, visible);
    }
}

// Gives a box aligned to the root node's axes: pose is the root's world matrix, and min and max
// are measured in its space.
Oobb Unit::box() const {
    Oobb box;
    box.pose = scene_graph.node_count ? scene_graph.world[0] : matrix4x4_identity();
    const f32 big = 3.4028235e38f;
    // Starting inside out lets the first corner set both ends; a unit without meshes returns the
    // box in this state.
    box.min = Vector3{big, big, big};
    box.max = Vector3{-big, -big, -big};
    Matrix4x4 inverse;
    matrix4x4_inverse(inverse, box.pose);
    for (const Mesh* mesh : meshes) {
        const f32* b = mesh->record->geometry->bounds;
        // Takes a point from the mesh node's space to world space and from there into the root's
        // space.
        const Matrix4x4 to_box = multiply(scene_graph.world[mesh->record->node], inverse);
        for (u32 i = 0; i < 8; ++i) {
            // The bits of i choose the maximum or minimum on each axis: i = 5 is binary 101, so x
            // and z take their maxima b[3] and b[5], and y its minimum b[1].
            const f32 c[3] = {(i & 1) ? b[3] : b[0], (i & 2) ? b[4] : b[1], (i & 4) ? b[5] : b[2]};
            f32 p[3];
            for (int k = 0; k < 3; ++k)
                p[k] = c[0] * to_box.m[0][k] + c[1] * to_box.m[1][k] + c[2] * to_box.m[2][k] + to_box.m[3][k];
            box.min = Vector3{std::min(box.min.x, p[0]), std::min(box.min.y, p[1]), std::min(box.min.z, p[2])};
            box.max = Vector3{std::max(box.max.x, p[0]), std::max(box.max.y, p[1]), std::max(box.max.z, p[2])};
        }
    }
    return box;
}

}  // namespace torven
