#pragma once
// One game world: its units, their render-side reflection, its line objects,
// its data store and the subsystems (physics, animation, sound, particles,
// gui) that pose and serve its units.
//
// The world never touches render objects: every frame it writes its units'
// changed world matrices into the current state reflection frame of its
// RenderWorldProxy, one matrix block per reflection job. A world lives on the
// main thread; update runs its jobs on the pool and waits for them. Only
// set_unit_moving and set_unit_physics_active may be called from other
// threads (under the world's lock).
//
//   World world(&resources, &jobs, &proxy, WorldSubsystems{&physics_sdk}, nullptr);
//   Unit* unit = world.spawn_unit(Id64(String("units/box")), &pose);
//   world.update(1 / 60.0f);

#include "foundation/containers/murmur_hash.h"
#include "foundation/core/array.h"
#include "foundation/core/critical_section.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/threads/kernel_descriptor.h"
#include "render/shading_environment.h"
#include "sound/sound_world.h"
#include "world/line_object_drawer.h"
#include "world/gui.h"
#include "world/line_object.h"
#include "world/script_data_store.h"
#include "world/world_subsystems.h"

namespace torven {

class JobSystem;
class Level;
struct LevelResource;
class LuaEnvironment;
class RenderWorldProxy;
class TextureImage;
class ViewportTemplate;
struct GameViewport;
class ResourceManager;
class ResourceNames;
class Unit;
struct UnitResource;

struct WorldTimedEvent {
    f32 fire_time;
    u32 unit_handle;
    u32 flow_input;
};

// Physics event kinds the world routes.
constexpr u32 physics_event_actor_woke = 0x4f266880u;
constexpr u32 physics_event_contact = 0x9e1f9efdu;
constexpr u32 physics_event_trigger = 0x7dc7cfbau;
constexpr u32 physics_event_mover_hit_actor = 0x96723fa7u;
constexpr u32 physics_event_mover_hit_mover = 0x76d70f80u;

struct FlowOutput {
    f32 delay;
    u32 flow_input;
};

// The subsystems a world is built with. A world given no physics SDK has a
// physics world without actors; one given no animation or services makes its
// own.
struct WorldSubsystems {
    PhysicsSDK* physics_sdk = nullptr;
    WorldAnimation* animation = nullptr;
    WorldServices* services = nullptr;
    // The application's audio system handle and its sound.disabled setting;
    // a disabled world's sound world has no device (play returns 0).
    void* audio_system = nullptr;
    bool sound_disabled = false;
};

// The reflection kernel: streams 0 and 1 are the moving and physics-active
// mask arrays (stride 0), stream 2 the units, stream 3 the per-job blocks.
void world_reflection_kernel(KernelData* data);

class World {
public:
    World(ResourceManager* resources, JobSystem* jobs, RenderWorldProxy* proxy, const WorldSubsystems& subsystems,
          LuaEnvironment* script_environment);
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // The unit resource and, when it can be had already, the material
    // resource of material_name. A unit resource that is not loaded is a
    // fatal error (there is nothing to spawn).
    Unit* spawn_unit(const Id64& unit_name, const Id64& material_name, const Matrix4x4* pose);
    Unit* spawn_unit(const Id64& unit_name, const Matrix4x4* pose) { return spawn_unit(unit_name, unit_name, pose); }
    Unit* spawn_unit(const UnitResource* resource, const void* material_resource, const Matrix4x4* pose);
    // Unlinks the unit's linked children first, then removes it from every
    // list and destroys it.
    void destroy_unit(Unit* unit);
    // Any thread.
    void set_unit_moving(Unit* unit, int frames = 1);
    // Any thread.
    void set_unit_physics_active(Unit* unit);
    // Refused (false, nothing changes) when parent is child or linked below
    // it: a cycle of links would have no root to update the units from.
    bool link_unit(Unit* child, Unit* parent, i32 parent_node);
    void unlink_unit(Unit* unit);
    // Reflects one unit at once: one new block, one proxy frame.
    void update_unit(Unit* unit);

    // True while the world is inside a call that may run scripts: an
    // update, a level load or a flow run (a unit's spawn event included).
    // The level and the world itself must not be replaced, freed or stepped
    // under such a call, so load_level, the updates below and the
    // application's release_world refuse then; the script may do each once
    // the outer call has returned.
    bool busy() const { return busy_depth_ > 0; }
    // Marks the world busy for its lifetime (calls nest).
    class BusyScope {
    public:
        explicit BusyScope(World& world) : world_(world) { ++world_.busy_depth_; }
        ~BusyScope() { --world_.busy_depth_; }
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        World& world_;
    };

    // The animation step, then the scene step. Each refuses (logged, nothing
    // stepped) while the world is busy: a step nested in a callback of the
    // running one would advance the world's time twice in one frame and
    // change the lists the outer step walks.
    void update(f32 dt) {
        if (!can_step())
            return;
        update_animations(dt);
        update_scene(dt);
    }
    void update_animations(f32 dt);
    void update_scene(f32 dt);
    void schedule_flow_outputs(u32 unit_handle, const FlowOutput* outputs, u32 count);

    // Replaces the world's level by one of resource and spawns its content;
    // the level owns script_reference (-2 for none). Refused while the world
    // is busy: null (logged), the current level stays and script_reference
    // is released.
    Level* load_level(const LevelResource* resource, i32 script_reference);
    // The same with the "level" resource of name. One that is not loaded is
    // refused the same way, its line naming it by text when given (as the
    // caller wrote it), else as the resource names know it.
    Level* load_level(const Id64& name, i32 script_reference, const char* text = nullptr);
    Level* level() const { return level_; }
    bool has_unit_resource(const Id64& name) const;
    // The "material" resource of name when it is loaded, else null.
    const void* material_resource(const Id64& name) const;
    // The "shading_environment" resource of name when it is loaded, else null.
    const ShadingEnvironmentResource* shading_environment_resource(const Id64& name) const;

    LineObject* create_line_object(bool disable_depth_test);
    // Destroys the line object; its memory stays the world's until the world
    // goes (see retire).
    void destroy_line_object(LineObject* line_object);
    void dispatch_line_object(LineObject* line_object);
    // Whether line_object is one that create_line_object made and
    // destroy_line_object has not destroyed.
    bool holds_line_object(const LineObject* line_object) const;
    void clear_permanent_lines() { permanent_lines_->reset(); }
    LineObject* debug_lines() const { return debug_lines_; }
    LineObject* permanent_lines() const { return permanent_lines_; }
    LineObject* screen_lines() const { return screen_lines_; }

    void reload_unit_resource(const UnitResource* old_resource, const UnitResource* new_resource);
    void reload_shading_environment(const void* old_resource, const void* new_resource);
    // Before the "material" resource is freed: the units spawned with it and
    // the particle world let go of it (Unit::forget_material_resource,
    // ParticleWorld::forget_material_resource).
    void forget_material_resource(const void* material_resource);
    // Before the other resources that outlive their handing out are freed,
    // what this world made of them goes; each returns how much went (for the
    // log). The units made from a "unit" resource are destroyed;
    u32 destroy_units_of(const UnitResource* resource);
    // of a "level" resource, the units of its prototype are destroyed and
    // the level made from it is unloaded (true when there was one);
    bool unload_level_of(const LevelResource* resource);
    // the shading environments bound to a "shading_environment" resource are
    // destroyed;
    u32 destroy_shading_environments_of(const void* resource);
    // the materials of units, shading environments, particle effects and
    // guis that bound a texture have none in its place
    // (Material::forget_texture);
    u32 forget_texture(const TextureImage* texture);
    // the units' animation state machines made from a "state_machine"
    // resource are stopped (as Unit::disable_animation_state_machine stops
    // them);
    u32 stop_state_machines_of(const void* resource);
    // and the blended animations that play an "animation" block stop.
    u32 stop_animations_of(const void* block) { return animation_->stop_animation(block); }

    // Shading environments made here must be destroyed here before the
    // world goes; the world frees only its list of them. Bound to the
    // "shading_environment" resource of name (none when it is not loaded),
    // with its render object and its materials' in the current frame.
    ShadingEnvironment* create_shading_environment(const Id64& name);
    // A zero name leaves the binding as it is; another rebinds, replacing the
    // render objects.
    void set_shading_environment(ShadingEnvironment* environment, const Id64& name);
    void destroy_shading_environment(ShadingEnvironment* environment);
    const Array<ShadingEnvironment*>& shading_environments() const { return shading_environments_; }

    // A viewport from the template, with its render object. Viewports left
    // at the world's end are destroyed with it.
    GameViewport* create_viewport(const ViewportTemplate* from);
    void destroy_viewport(GameViewport* viewport);
    const Array<GameViewport*>& viewports() const { return viewports_; }

    const Array<Unit*>& units() const { return units_; }
    const Array<Unit*>& moving_units() const { return moving_; }
    const Array<Unit*>& physics_active_units() const { return physics_active_; }
    const Array<Unit*>& linked_units() const { return linked_; }
    u32 frame_counter() const { return frame_counter_; }
    f32 time() const { return time_; }
    f32 delta_time() const { return delta_time_; }
    RenderWorldProxy* proxy() const { return proxy_; }
    ResourceManager* resources() const { return resources_; }
    // The loader's names of resources, for messages; null without them.
    const ResourceNames* resource_names() const;
    PhysicsWorld* physics_world() const { return physics_world_; }
    WorldAnimation& animation() const { return *animation_; }
    ScriptDataStore& data() { return data_; }
    TraceAllocator& allocator() { return allocator_; }
    SoundWorld* sound_world() { return sound_world_; }
    // Gui and particles (over the world's own gui and particle worlds when
    // the world was given none).
    WorldServices& services() const { return *services_; }
    GuiWorld& gui_world() { return gui_world_; }
    ParticleWorld* particle_world() const { return particle_world_; }
    LuaEnvironment* script_environment() const { return script_environment_; }
    i32 level_script_reference() const { return level_script_reference_; }
    void set_level_script_reference(i32 reference) { level_script_reference_ = reference; }
    // Forgets the script environment (and the level's) once its state is
    // closed: nothing is called or released in it afterwards.
    void detach_script_environment();
    // Releases the registry references of the store's script values (type
    // 105) before the store goes: the world's own store when the world goes,
    // a unit's when the unit is destroyed, by whatever path. Nothing is
    // released once the scripts are closed (or when the world has none).
    void release_script_references(ScriptDataStore& store);
    const Array<WorldTimedEvent>& timed_events() const { return timed_events_; }
    // The pose of the camera the world was last drawn through.
    const Matrix4x4& debug_camera_pose() const { return debug_camera_pose_; }
    void set_debug_camera_pose(const Matrix4x4& pose) { debug_camera_pose_ = pose; }
    // True the first time key (a flow's call of a script function that is
    // missing: the caller's hash of what it names) is asked, false after, so
    // that the line naming it comes once, not at every trigger.
    bool first_missing_script_call(u64 key);

private:
    // Whether the world may be stepped: false (logged) while it is busy.
    bool can_step() const;
    // Appends unit to list, recording its index in *index, unless it is in it.
    void append_locked(Array<Unit*>& list, Unit* unit, i32 Unit::*index);
    static void swap_remove(Array<Unit*>& list, Unit* unit, i32 Unit::*index);
    void update_scene_graphs(const Array<Unit*>& list, Array<u8>& masks);
    void update_linked_units(Array<u8>& moving_masks, Array<u8>& physics_masks);
    // The reflection job, then the proxy's end of a step of dt seconds.
    void reflect(const Array<u8>& moving_masks, const Array<u8>& physics_masks, f32 dt);
    void retire_units();
    void retire_list(Array<Unit*>& list, u32& cursor, u32 activity_bit, i32 Unit::*index);
    void draw_builtin_lines();
    void deliver_physics_events();
    void deliver_animation_events();
    // Height-grid requests are answered by raycasts in the physics world;
    // debug lines go to the permanent line object.
    void process_particle_feedback();
    // Hands the record to the flow of the unit owning the actor behind
    // actor_handle, when that actor has an input for which.
    void physics_event_to_unit(u32 actor_handle, u32 which, const u8* record);
    void fire_timed_events();
    void push_timed_event(const WorldTimedEvent& event);
    // Releases a level's script reference that no level took.
    void drop_script_reference(i32 script_reference);
    // Destroys a replaced or unloaded level or a destroyed line object but
    // keeps its memory until the world goes: scripts hold these objects'
    // addresses as their handles, so no later level or line object may take
    // one, and a stale handle is refused instead of naming a new object. One
    // block is kept per level gone or line object destroyed.
    template <class T>
    void retire(T* object) {
        object->~T();
        retired_blocks_.push_back(object);
    }

    TraceAllocator allocator_;
    LuaEnvironment* script_environment_;
    i32 level_script_reference_ = -2;
    ResourceManager* resources_;
    JobSystem* jobs_;
    RenderWorldProxy* proxy_;
    KernelDescriptor scene_graph_job_{"scene_graph_update_job", 0};
    CriticalSection list_lock_;
    Array<Unit*> moving_;
    u32 moving_retire_cursor_ = 0;
    Array<Unit*> physics_active_;
    u32 physics_retire_cursor_ = 0;
    Array<Unit*> linked_;
    Array<Unit*> units_;
    KernelDescriptor reflection_job_{"world_reflection_job", 0};
    LineObjectDrawer* drawer_a_ = nullptr;
    LineObjectDrawer* drawer_b_ = nullptr;
    LineObjectDrawer* drawer_c_ = nullptr;
    LineObject* debug_lines_ = nullptr;
    LineObject* permanent_lines_ = nullptr;
    LineObject* screen_lines_ = nullptr;
    struct LineObjectEntry {
        LineObject* line_object;
        LineObjectDrawer* drawer;
    };
    Array<LineObjectEntry> line_object_map_;
    WorldAnimation* own_animation_;  // the world's own animation when given none
    WorldAnimation* animation_;
    f32 delta_time_ = 0;
    f32 time_ = 0;
    PhysicsSDK no_physics_sdk_;  // makes a physics world without actors
    PhysicsSDK* physics_sdk_;
    PhysicsWorld* physics_world_ = nullptr;
    u32 frame_counter_ = 1;
    GuiWorld gui_world_;
    GuiWorldServices own_services_{&gui_world_};
    WorldServices* services_;
    ParticleWorld* particle_world_ = nullptr;
    SoundWorld* sound_world_ = nullptr;
    Array<ShadingEnvironment*> shading_environments_;
    Array<GameViewport*> viewports_;
    Matrix4x4 debug_camera_pose_;
    ScriptDataStore data_;
    Array<WorldTimedEvent> timed_events_;
    // A delay was dropped for want of room (flow_max_timed_events); logged once.
    bool timed_events_full_ = false;
    Level* level_ = nullptr;
    Array<void*> retired_blocks_;
    Array<u64> missing_script_calls_;
    u32 busy_depth_ = 0;
};

}  // namespace torven
