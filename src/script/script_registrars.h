#pragma once
// The registrars of the script modules that the master registrars and the
// game layer call, each entering its module tables into one environment.
// Each belongs to the subsystem whose objects its module wraps. Called on the
// thread that owns the environment.

namespace torven {

class Allocator;
class Application;
class LuaEnvironment;
class MyGame;

// Math: Vector3 (also the light-userdata metatable), Quaternion, Matrix4x4, Math.
void register_math_script_api(LuaEnvironment& environment);

// Application and Window, then World, Level, Unit, Camera, Light, LineObject,
// Viewport, ShadingEnvironment, Material and Mesh.
void register_world_and_render_script_api(LuaEnvironment& environment, Application* application,
                                          Allocator* allocator);
void register_application_script_api(LuaEnvironment& environment, Application* application, Allocator* allocator);
void register_world_script_api(LuaEnvironment& environment, Application* application);
void register_level_script_api(LuaEnvironment& environment);
void register_unit_script_api(LuaEnvironment& environment);
void register_unit_script_api_reduced(LuaEnvironment& environment);
void register_camera_script_api(LuaEnvironment& environment, Application* application);
void register_light_script_api(LuaEnvironment& environment);
void register_line_object_script_api(LuaEnvironment& environment);
void register_material_script_api(LuaEnvironment& environment);
// Viewport.set_rect.
void register_viewport_script_api(LuaEnvironment& environment);
// ShadingEnvironment.material and ShadingEnvironment.update.
void register_shading_environment_script_api(LuaEnvironment& environment, Application* application);
void register_node_functions(LuaEnvironment& environment, const char* module);
// Mesh.material.
void register_mesh_script_api(LuaEnvironment& environment);

// ResourcePackage, Profiler, Script, the global tostring and Localizer; the
// reduced set has Profiler, Script and tostring only.
void register_script_utility_api(LuaEnvironment& environment, Application* application);
void register_script_utility_api_reduced(LuaEnvironment& environment);

void register_physics_script_api(LuaEnvironment& environment, Application* application, Allocator* allocator);
void release_physics_script_objects();
void register_input_script_api(LuaEnvironment& environment, Application* application);
void register_ai_script_api(LuaEnvironment& environment, Application* application, Allocator* allocator);
void register_gui_script_api(LuaEnvironment& environment, Application* application);
void register_network_game_script_api(LuaEnvironment& environment, Application* application);
void register_lan_script_api(LuaEnvironment& environment, Application* application);
void register_dlc_script_api(LuaEnvironment& environment);
// Registers nothing when the application has no save system.
void register_save_script_api(LuaEnvironment& environment, Application* application, Allocator* allocator);
void register_lightfx_script_api(LuaEnvironment& environment);

// The Game module of the main state, and the FlockVisualizer class.
void register_game_script_api(LuaEnvironment& environment, MyGame* game);
void register_flock_visualizer_script_api(LuaEnvironment* environment);

}  // namespace torven
