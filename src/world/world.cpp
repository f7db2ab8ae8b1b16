/*
 * Owns what lives in one game world: units, the level, viewports, shading environments, line
 * objects and the animation, physics, particle and sound parts behind them. Spawning puts a unit
 * in the main list, and the moving, physics-active and linked lists each keep a unit's slot in the
 * unit itself, so removal needs no search. Loading a level is refused while the world is busy, and
 * a replaced level is retired instead of deleted at once. The later methods serve resource reloads
 * and unloads: they rebuild, destroy or detach whatever still points at the resource that is going
 * away.
 */
#include "world/world.h"

#include <cstdio>
#include <cstring>

#include "animation/world_animation.h"
#include "application/resources/resource_manager.h"
#include "foundation/containers/string.h"
#include "foundation/core/fatal_error.h"
#include "foundation/core/log.h"
#include "foundation/io/resource_names.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/temp_allocator.h"
#include "render/render_config.h"
#include "render/render_world_proxy.h"
#include "script/lua_environment.h"
#include "world/level.h"
#include "world/particle_world.h"
#include "world/unit.h"
#include "world/unit_handle_table.h"

namespace torven {

namespace {

// Whether some mesh of the unit names a material, which a material resource
// must hold for the mesh to draw.
bool names_materials(const UnitResource& resource) {
    for (const UnitMesh* mesh : resource.meshes)
        if (mesh->geometry && mesh->geometry->material_names.size() > 0)
            return true;
    return false;
}

// Built on the first call and kept, so later lookups do not construct the id from its string
// again; the other type ids work the same way.
const Id64& unit_type() {
    static const Id64 id(String("unit"));
    return id;
}
const Id64& material_type() {
    static const Id64 id(String("material"));
    return id;
}
const Id64& level_type() {
    static const Id64 id(String("level"));
    return id;
}
const Id64& shading_environment_type() {
    static const Id64 id(String("shading_environment"));
    return id;
}

// Fills the gap with the last entry, so the order is not kept: removing A from A, B, C leaves C,
// B. It only compares addresses and returns false for an item not in the list, which lets the
// destroy methods ignore pointers the world does not hold.
template <class T>
bool swap_remove_pointer(Array<T*>& list, T* item) {
    for (u32 i = 0; i < list.size(); ++i) {
        if (list[i] != item)
            continue;
        list[i] = list[list.size() - 1];
        list.pop_back();
        return true;
    }
    return false;
}

}  // namespace

// proxy must not be null, while the optional subsystems fall back to the world's own. Members are
// initialised in declaration order, so allocator_ must be declared before the members that
// allocate from it, and own_animation_ before animation_, which reads it. Keeping own_animation_
// separate tells the destructor whether the animation world is its to delete.
World::World(ResourceManager* resources, JobSystem* jobs, RenderWorldProxy* proxy,
             const WorldSubsystems& subsystems, LuaEnvironment* script_environment)
    : allocator_("world", default_allocator()), script_environment_(script_environment), resources_(resources),
      jobs_(jobs), proxy_(proxy), moving_(allocator_), physics_active_(allocator_), linked_(allocator_),
      units_(allocator_), line_object_map_(allocator_),
      own_animation_(subsystems.animation ? nullptr : make_world_animation(allocator_, *jobs, resources)),
      animation_(subsystems.animation ? subsystems.animation : own_animation_),
      physics_sdk_(subsystems.physics_sdk ? subsystems.physics_sdk : &no_physics_sdk_),
      gui_world_(proxy, resources),
      services_(subsystems.services ? subsystems.services : &own_services_),
      shading_environments_(allocator_), viewports_(allocator_), debug_camera_pose_(matrix4x4_identity()),
      data_(allocator_), timed_events_(allocator_), retired_blocks_(allocator_),
      missing_script_calls_(allocator_) {
    scene_graph_job_.set_update_function(&scene_graph_update_kernel);
    // The fold rules for both object types are declared before the first drawer of this world is
    // created below.
    proxy_->fold_rules().declare(render_object_type_line_object_drawer, line_object_fold_rules());
    proxy_->fold_rules().declare(render_object_type_viewport, viewport_fold_rules());
    const u32 no_depth_test = line_object_no_depth_test_shader_key();
    drawer_a_ = allocator_.make_new<LineObjectDrawer>(allocator_, false, 0u);
    debug_lines_ = drawer_a_->create_line_object();
    permanent_lines_ = drawer_a_->create_line_object();
    proxy_->create_line_object_drawer(drawer_a_->owner, false, drawer_a_->shader_name_key);
    // This drawer gets no line object of its own; it serves create_line_object when the depth test
    // is disabled.
    drawer_b_ = allocator_.make_new<LineObjectDrawer>(allocator_, false, no_depth_test);
    proxy_->create_line_object_drawer(drawer_b_->owner, false, no_depth_test);
    drawer_c_ = allocator_.make_new<LineObjectDrawer>(allocator_, true, no_depth_test);
    screen_lines_ = drawer_c_->create_line_object();
    proxy_->create_line_object_drawer(drawer_c_->owner, true, no_depth_test);
    reflection_job_.set_update_function(&world_reflection_kernel);
    // Takes the debug lines, so drawer A and its line objects must exist by now; the destructor
    // takes them down in the opposite order.
    physics_world_ = physics_sdk_->create_world(allocator_, debug_lines_);
    particle_world_ = allocator_.make_new<ParticleWorld>(resources_, jobs_, proxy_);
    particle_world_->create_render_object();
    // Filled in even when the caller supplied services, in which case services_ points elsewhere
    // and this entry is not used through it.
    own_services_.particle_world = particle_world_;
    sound_world_ = allocator_.make_new<SoundWorld>(subsystems.audio_system, this, subsystems.sound_disabled, nullptr,
                                                   &unit_handle_table());
}

World::~World() {
    // Comes first, while the script environment may still be attached and the world's data still
    // holds its references.
    release_script_references(data_);
    if (level_)
        allocator_.delete_object(level_);
    level_ = nullptr;
    // Each call removes one entry from the list, so taking the last one until the list is empty
    // ends and moves nothing.
    while (!viewports_.empty())
        destroy_viewport(viewports_[viewports_.size() - 1]);
    viewports_.free();
    // Shading environments a game leaves in the world go with it.
    while (!shading_environments_.empty())
        destroy_shading_environment(shading_environments_[shading_environments_.size() - 1]);
    shading_environments_.free();
    // The units are deleted directly, without destroy_unit's unlinking, since the whole set goes.
    // They go before the sound, particle, physics and animation parts, so those still exist while
    // a unit's destructor runs.
    for (Unit* unit : units_)
        allocator_.delete_object(unit);
    units_.resize(0);
    allocator_.delete_object(sound_world_);
    proxy_->destroy_object(particle_world_->owner);
    allocator_.delete_object(particle_world_);
    physics_sdk_->destroy_world(allocator_, physics_world_);
    if (own_animation_)
        allocator_.delete_object(own_animation_);
    // Line objects are handed back while their drawer still exists, and the physics world that was
    // given debug_lines_ is already gone.
    drawer_a_->destroy_line_object(debug_lines_);
    drawer_a_->destroy_line_object(permanent_lines_);
    proxy_->destroy_object(drawer_a_->owner);
    allocator_.delete_object(drawer_a_);
    proxy_->destroy_object(drawer_b_->owner);
    allocator_.delete_object(drawer_b_);
    drawer_c_->destroy_line_object(screen_lines_);
    proxy_->destroy_object(drawer_c_->owner);
    allocator_.delete_object(drawer_c_);
    // Retired blocks are returned as raw memory, with no destructor run here.
    for (void* block : retired_blocks_)
        allocator_.deallocate(block);
    retired_blocks_.free();
    missing_script_calls_.free();
}

// From here on the methods that release script references do nothing. -2 is Lua's LUA_NOREF, the
// value for no reference.
void World::detach_script_environment() {
    script_environment_ = nullptr;
    level_script_reference_ = -2;
    if (level_)
        level_->detach_script_environment();
}

// Frees the registry slots behind the script references in a store, each through the state it was
// made with. Nothing marks a value as released, so a store must be passed only once, when it is
// about to go. Without a script environment nothing is done.
void World::release_script_references(ScriptDataStore& store) {
    if (!script_environment_)
        return;
    TempAllocator scratch;
    Array<void*> values(scratch);
    store.collect_values_of_type(ScriptDataStore::root_link, script_data_script_reference, values);
    for (const void* value : values) {
        ScriptDataReference reference;
        // Copied out rather than read in place, so the value's alignment inside the store does not
        // matter.
        std::memcpy(&reference, value, sizeof reference);
        if (reference.state)
            luaL_unref(reference.state, LUA_REGISTRYINDEX, reference.reference);
    }
}

// A missing unit resource is fatal, but a missing material is not: the unit is still spawned with
// a null material, and a message is logged only if one of its meshes names materials.
Unit* World::spawn_unit(const Id64& unit_name, const Id64& material_name, const Matrix4x4* pose) {
    const UnitResource* resource =
        resources_ ? static_cast<const UnitResource*>(resources_->get(unit_type(), unit_name)) : nullptr;
    if (!resource)
        fatal_error("Spawning unit %08x%08x, which is not loaded", unit_name.high, unit_name.low);
    const void* material =
        resources_->can_get(material_type(), material_name) ? resources_->get(material_type(), material_name) : nullptr;
    if (!material && names_materials(*resource)) {
        // Its meshes would draw nothing without a word.
        char unit[resource_description_size];
        // Both descriptions are used in the same log call, so each needs its own buffer.
        char missing[resource_description_size];
        log_message("World", "%s: its material resource, %s, is not loaded: its meshes draw nothing",
                    describe_resource(resources_->names(), unit_type(), unit_name, unit),
                    describe_resource(resources_->names(), material_type(), material_name, missing));
    }
    return spawn_unit(resource, material, pose);
}

// The keys said are few (one per misspelt name in the content); past the
// bound each call is said again rather than the list grow without end.
bool World::first_missing_script_call(u64 key) {
    constexpr u32 most_kept = 1024;
    for (u64 said : missing_script_calls_)
        if (said == key)
            return false;
    if (missing_script_calls_.size() < most_kept)
        missing_script_calls_.push_back(key);
    return true;
}

const ResourceNames* World::resource_names() const { return resources_ ? resources_->names() : nullptr; }

bool World::has_unit_resource(const Id64& name) const {
    return resources_ && resources_->can_get(unit_type(), name);
}

const void* World::material_resource(const Id64& name) const {
    return resources_ && resources_->can_get(material_type(), name) ? resources_->get(material_type(), name)
                                                                     : nullptr;
}

// load_level takes charge of the reference it is given, so each of its refusals ends here and the
// caller must not release it again. Negative values, Lua's LUA_NOREF (-2) and LUA_REFNIL (-1),
// hold no slot.
void World::drop_script_reference(i32 script_reference) {
    if (script_environment_ && script_reference >= 0)
        luaL_unref(script_environment_->state(), LUA_REGISTRYINDEX, script_reference);
}

Level* World::load_level(const LevelResource* resource, i32 script_reference) {
    if (busy()) {
        // The running call may still be spawning or running the current
        // level, which would then spawn its remaining records into the new
        // one or read itself after it was freed.
        log_message("World", "A level cannot be loaded while the world is updating, spawning or running flow");
        drop_script_reference(script_reference);
        return nullptr;
    }
    // Entered only after the busy test, which it would otherwise trip itself. It lasts through the
    // spawning, so flow that asks for another level meanwhile is refused.
    BusyScope busy_while_spawning(*this);
    // The old level is retired instead of deleted, so its memory outlives this call.
    if (level_)
        retire(level_);
    level_ = allocator_.make_new<Level>(this, resource, script_environment_, script_reference);
    // Unit graphs call their callbacks on the level's script object too.
    level_script_reference_ = script_reference;
    // Spawning comes last because spawn events can run unit flow, which needs level_ and the
    // script reference to be in place.
    level_->spawn();
    return level_;
}

Level* World::load_level(const Id64& name, i32 script_reference, const char* text) {
    if (!resources_ || !resources_->can_get(level_type(), name)) {
        // Refused rather than loading nothing: the world keeps its level.
        char described[resource_description_size];
        // The caller's own text, when given, makes a clearer message than a description built from
        // the name's id.
        if (text)
            std::snprintf(described, sizeof described, "\"%s\"", text);
        else
            describe_name(resources_ ? resources_->names() : nullptr, name, described);
        log_message("World", "Loading level %s, which is not loaded", described);
        drop_script_reference(script_reference);
        return nullptr;
    }
    const auto* resource = static_cast<const LevelResource*>(resources_->get(level_type(), name));
    // Every unit the level places takes a handle of the game's: a level that
    // cannot have them all is refused rather than ending the game halfway.
    const u32 free_handles = UnitHandleTable::slot_count - static_cast<u32>(unit_handle_table().live_count());
    // The current level is still in place, so handles held by its units count as taken. With 10
    // handles free, a level of 10 units passes and one of 11 is refused.
    if (level_unit_count(*resource) > free_handles) {
        char described[resource_description_size];
        log_message("World", "%s cannot be loaded: it places %u units and %u of the game's %u unit handles are free",
                    describe_resource(resources_->names(), level_type(), name, described), level_unit_count(*resource),
                    free_handles, UnitHandleTable::slot_count);
        drop_script_reference(script_reference);
        return nullptr;
    }
    return load_level(resource, script_reference);
}

// The result can be null although the unit was made, so callers must check it. The handle is taken
// before the event because the pointer may dangle afterwards.
Unit* World::spawn_unit(const UnitResource* resource, const void* material_resource, const Matrix4x4* pose) {
    Unit* unit = allocator_.make_new<Unit>(resource, material_resource, this, pose);
    units_.push_back(unit);
    if (unit->activity_flags() & unit_activity_moving)
        set_unit_moving(unit, 1);
    // The spawn event runs once the unit is in the world's lists, before the
    // caller has it; its flow may destroy it, which leaves null.
    const u32 handle = unit->handle();
    unit->fire_spawn_event();
    return unit_handle_table().resolve(handle);
}

// Constant-time removal through the slot kept in the unit; -1 means not in the list. Removing A
// from A, B, C moves C to slot 0, sets C's index to 0 and A's to -1.
void World::swap_remove(Array<Unit*>& list, Unit* unit, i32 Unit::*index) {
    const i32 at = unit->*index;
    if (at < 0)
        return;
    Unit* last = list[list.size() - 1];
    list[static_cast<u32>(at)] = last;
    last->*index = at;
    list.pop_back();
    // Must come last: when the unit is itself the last entry, the line that updates last has just
    // written the old slot into it.
    unit->*index = -1;
}

// The walk over linked_ goes backwards because unlinking moves the last entry into the gap, and
// that entry has already been checked. Only direct children are unlinked; units linked to those
// children stay linked to them.
void World::destroy_unit(Unit* unit) {
    // Children linked to this unit would keep its freed graph as their
    // external parent: they are unlinked first and keep their world pose.
    for (u32 i = linked_.size(); i-- > 0;)
        if (i < linked_.size() && linked_[i]->parent_unit == unit)
            unlink_unit(linked_[i]);
    // Each list must let go of the unit before it is deleted. The three indexed removals do
    // nothing for a unit that is not in that list.
    units_.remove_first(unit);
    swap_remove(moving_, unit, &Unit::moving_index);
    swap_remove(physics_active_, unit, &Unit::physics_active_index);
    swap_remove(linked_, unit, &Unit::linked_index);
    allocator_.delete_object(unit);
}

void World::append_locked(Array<Unit*>& list, Unit* unit, i32 Unit::*index) {
    // The membership test runs under the lock too: two threads setting one
    // unit must not append it twice.
    if (unit->*index != -1)
        return;
    // The caller must hold list_lock_. The index is taken before the push, when the size is the
    // slot the unit will get.
    unit->*index = static_cast<i32>(list.size());
    list.push_back(unit);
}

void World::set_unit_moving(Unit* unit, int frames) {
    ScopedLock lock(&list_lock_);
    // Updated even for a unit already in the list, and the latest call wins: at frame 100, asking
    // for 5 frames gives 105, and a following request for 1 gives 101.
    unit->moving_until_frame = frame_counter_ + static_cast<u32>(frames);
    append_locked(moving_, unit, &Unit::moving_index);
}

void World::set_unit_physics_active(Unit* unit) {
    ScopedLock lock(&list_lock_);
    append_locked(physics_active_, unit, &Unit::physics_active_index);
}

// Climbs from the parent to the top and refuses if it meets the child, which also covers linking a
// unit to itself; a refusal changes nothing. parent must not be null.
bool World::link_unit(Unit* child, Unit* parent, i32 parent_node) {
    for (const Unit* above = parent; above; above = above->parent_unit)
        if (above == child)
            return false;
    // A unit that is already linked keeps its slot and only changes parent, so it is never listed
    // twice.
    if (child->linked_index == -1) {
        child->linked_index = static_cast<i32>(linked_.size());
        linked_.push_back(child);
    }
    const Matrix4x4 identity = matrix4x4_identity();
    // The child's own root pose is dropped: it now sits exactly on the parent node until a new
    // local pose is set.
    child->scene_graph.set_local_pose(0, &identity);
    child->scene_graph.set_external_parent(&parent->scene_graph, parent_node);
    child->scene_graph.parents[0] = scene_graph_external_root;
    child->parent_unit = parent;
    // Picks up the parent's pose now instead of at the next update.
    child->scene_graph.refresh_external_parent();
    return true;
}

void World::unlink_unit(Unit* unit) {
    swap_remove(linked_, unit, &Unit::linked_index);
    SceneGraph& graph = unit->scene_graph;
    graph.parents[0] = scene_graph_root;
    graph.set_external_parent(nullptr, -1);
    // Without a parent the local root pose is the world pose, so copying the last computed one
    // keeps the unit in place: a child at identity under a node at x = 5 ends with a local pose at
    // x = 5.
    graph.set_local_pose(0, &graph.world[0]);
    unit->parent_unit = nullptr;
}

// Updates one unit at once and passes its matrices to the renderer. The external parent is
// refreshed first so that the root follows it, and the mask filled by the transform update tells
// the write which nodes to handle. end_frame must follow the write into the reserved block.
void World::update_unit(Unit* unit) {
    SceneGraph& graph = unit->scene_graph;
    graph.refresh_external_parent();
    u8 mask[dirty_set_bytes];
    graph.update_world_transforms(mask);
    StateReflectionFrame& frame = *proxy_->frame();
    graph.write_matrix_update(frame.block(frame.reserve_blocks(1)), mask);
    proxy_->end_frame();
}

LineObject* World::create_line_object(bool disable_depth_test) {
    LineObjectDrawer* drawer = disable_depth_test ? drawer_b_ : drawer_a_;
    LineObject* line_object = drawer->create_line_object();
    // Remembers the drawer, because later calls bring only the line object. The world's debug,
    // permanent and screen lines are not entered here, so the methods below do not act on them.
    line_object_map_.push_back(LineObjectEntry{line_object, drawer});
    return line_object;
}

void World::destroy_line_object(LineObject* line_object) {
    for (u32 i = 0; i < line_object_map_.size(); ++i) {
        if (line_object_map_[i].line_object != line_object)
            continue;
        // When the drawer reports true, the world takes over the line object and retires it
        // instead of freeing it at once.
        if (line_object_map_[i].drawer->release_line_object(line_object))
            retire(line_object);
        line_object_map_[i] = line_object_map_[line_object_map_.size() - 1];
        line_object_map_.pop_back();
        return;
    }
}

bool World::holds_line_object(const LineObject* line_object) const {
    for (const LineObjectEntry& entry : line_object_map_)
        if (entry.line_object == line_object)
            return true;
    return false;
}

void World::dispatch_line_object(LineObject* line_object) {
    // The pointer is compared before use, so a line object the world does not list is ignored
    // without being touched.
    for (const LineObjectEntry& entry : line_object_map_)
        if (entry.line_object == line_object)
            return entry.drawer->dispatch(line_object);
}

const ShadingEnvironmentResource* World::shading_environment_resource(const Id64& name) const {
    if (name == Id64() || !resources_ || !resources_->can_get(shading_environment_type(), name))
        return nullptr;
    return static_cast<const ShadingEnvironmentResource*>(resources_->get(shading_environment_type(), name));
}

// Always makes an environment: a name that is not loaded gives it a null resource but is still
// passed on with it.
ShadingEnvironment* World::create_shading_environment(const Id64& name) {
    ShadingEnvironment* environment = allocator_.make_new<ShadingEnvironment>(allocator_);
    environment->set_resource(shading_environment_resource(name), *proxy_, resources_, name);
    shading_environments_.push_back(environment);
    return environment;
}

void World::set_shading_environment(ShadingEnvironment* environment, const Id64& name) {
    // A default name leaves the current resource in place, whereas a name that is not loaded
    // replaces it with null.
    if (name == Id64())
        return;
    environment->set_resource(shading_environment_resource(name), *proxy_, resources_, name);
}

void World::destroy_shading_environment(ShadingEnvironment* environment) {
    if (!swap_remove_pointer(shading_environments_, environment))
        return;
    // The render objects need the environment to find them, so they go before it is deleted.
    environment->destroy_render_objects(*proxy_);
    allocator_.delete_object(environment);
}

GameViewport* World::create_viewport(const ViewportTemplate* from) {
    if (!from)
        return nullptr;
    GameViewport* viewport = allocator_.make_new<GameViewport>(*from);
    create_render_viewport(*proxy_, *viewport);
    viewports_.push_back(viewport);
    return viewport;
}

void World::destroy_viewport(GameViewport* viewport) {
    if (!swap_remove_pointer(viewports_, viewport))
        return;
    proxy_->destroy_object(viewport->owner);
    allocator_.delete_object(viewport);
}

void World::reload_shading_environment(const void* old_resource, const void* new_resource) {
    // The environment's own name is passed back in, so only the resource behind it changes.
    for (ShadingEnvironment* environment : shading_environments_)
        if (environment->resource() == old_resource)
            environment->set_resource(static_cast<const ShadingEnvironmentResource*>(new_resource), *proxy_,
                                      resources_, environment->name());
}

void World::reload_unit_resource(const UnitResource* old_resource, const UnitResource* new_resource) {
    if (!old_resource)
        return;
    // A reload that failed leaves nothing to rebuild on: the units of the old
    // resource go with it.
    if (!new_resource) {
        if (const u32 units = destroy_units_of(old_resource))
            log_message("World", "%u units destroyed: their unit resource failed to reload", units);
        return;
    }
    for (Unit* unit : units_)
        if (unit->resource() == old_resource)
            unit->reload(new_resource);
}

u32 World::destroy_units_of(const UnitResource* resource) {
    u32 count = 0;
    // Destroying a unit removes it from the list in place: the walk goes
    // backwards over what is left.
    for (u32 i = units_.size(); i-- > 0;) {
        // The bound is tested again in case destroying one unit has shortened the list by more
        // than one entry.
        if (i >= units_.size() || units_[i]->resource() != resource)
            continue;
        destroy_unit(units_[i]);
        ++count;
    }
    return count;
}

// Units of the level's prototype are destroyed even when this is not the loaded level, because
// they point at a resource that goes with it. The result only says whether the current level was
// removed.
bool World::unload_level_of(const LevelResource* resource) {
    if (resource->prototype)
        destroy_units_of(resource->prototype);
    if (!level_ || level_->resource() != resource)
        return false;
    retire(level_);
    level_ = nullptr;
    level_script_reference_ = -2;
    return true;
}

u32 World::destroy_shading_environments_of(const void* resource) {
    u32 count = 0;
    // Going backwards fits the swap removal: with three entries, destroying number 1 moves number
    // 2 into its place, and number 2 has already been checked.
    for (u32 i = shading_environments_.size(); i-- > 0;) {
        if (shading_environments_[i]->resource() != resource)
            continue;
        destroy_shading_environment(shading_environments_[i]);
        ++count;
    }
    return count;
}

// Makes everything the world draws with drop the texture: unit meshes, shading environments,
// particles and GUIs. The result adds up what each of them reports.
u32 World::forget_texture(const TextureImage* texture) {
    u32 count = 0;
    for (Unit* unit : units_)
        for (Mesh* mesh : unit->meshes)
            for (Material& material : mesh->materials)
                count += material.forget_texture(texture) ? 1 : 0;
    for (ShadingEnvironment* environment : shading_environments_)
        for (ShadingEnvironment::MaterialSlot& slot : environment->materials)
            count += slot.material.forget_texture(texture) ? 1 : 0;
    if (particle_world_)
        count += particle_world_->forget_texture(texture);
    return count + gui_world_.forget_texture(texture);
}

// Units keep existing and only lose their state machine. The resource is looked up through
// animation_, since the unit itself holds just the machine.
u32 World::stop_state_machines_of(const void* resource) {
    u32 count = 0;
    for (Unit* unit : units_) {
        if (!unit->state_machine || animation_->state_machine_resource(unit->state_machine) != resource)
            continue;
        unit->disable_animation_state_machine();
        ++count;
    }
    return count;
}

// Units are matched by the resource they were spawned with, while the particle world is told in
// any case and does its own matching.
void World::forget_material_resource(const void* material_resource) {
    for (Unit* unit : units_)
        if (unit->material_resource() == material_resource)
            unit->forget_material_resource();
    if (particle_world_)
        particle_world_->forget_material_resource(static_cast<const MaterialResource*>(material_resource));
}

}  // namespace torven
