/*
 * Runs a game written in Lua. It holds a main environment, whose global functions init, update,
 * render and shutdown are called at the matching points of the game's life, and gives pool threads
 * reduced environments of their own through jobs. Start-up builds the pool environments, registers
 * the modules, runs the boot script and then calls its init. A failure in any of these script
 * calls ends the program with a message. A reload replaces resources in the packages, moves Lua or
 * the worlds over to the new data and releases the old data last.
 */
#include "script/my_game.h"

#include <cstdio>
#include <cstring>

#include "application/application.h"
#include "application/resources/register_resource_types.h"
#include "application/resources/resource_manager.h"
#include "application/resources/resource_package.h"
#include "foundation/config/config_tree.h"
#include "foundation/core/fatal_error.h"
#include "foundation/core/log.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/system/crash_report.h"
#include "foundation/threads/job_system.h"
#include "script/script_application.h"
#include "script/script_modules.h"
#include "script/script_registrars.h"
#include "script/script_thread_environment.h"
#include "world/particle_world.h"
#include "world/world.h"

namespace torven {

namespace {

// The lookup that ScriptSource calls: context is the ResourceManager stored beside it by
// script_source, and size is set from the block found under the type "lua".
const void* find_lua_resource(void* context, Id64 name, u32& size) {
    ResourceManager::RawBlock block = static_cast<ResourceManager*>(context)->get_raw(Id64(String("lua")), name);
    size = block.size;
    return block.data;
}

ScriptSource script_source(Application* application) {
    ScriptSource source;
    // Without a resource manager, find and context keep their defaults, which is why init tests
    // find before calling it.
    if (ResourceManager* resources = application->resource_manager()) {
        source.find = &find_lua_resource;
        source.context = resources;
    }
    return source;
}

bool is_type(const Id64& type, const char* name) { return type == resource_type_id(name); }

// The end of the program after a failure of the boot script, init, update,
// render or shutdown.
[[noreturn]] void fatal_script_error(const char* text) {
    log_message("Lua", "%s", text);
    CrashReport::write(text);
    fatal_error("The application must exit immediately.");
}

// The same for a failed call of the game function name. One the scripts do
// not define fails as a call of nil, whose message names no function and
// whose traceback is empty (no script frame ran): that failure names the
// function and the boot script instead.
[[noreturn]] void fatal_game_function_error(lua_State* L, const char* name, const char* boot_script,
                                            const char* error) {
    lua_pushstring(L, name);
    // A raw read, so a metatable that scripts put on the globals table cannot run code or raise an
    // error while a failure is being reported.
    lua_rawget(L, LUA_GLOBALSINDEX);
    const int type = lua_type(L, -1);
    lua_pop(L, 1);
    // If the global is a function, the failure came from inside it and the text is already useful.
    // The same holds for a text that does not begin with the 15 characters of "attempt to call".
    if (type == LUA_TFUNCTION || std::strncmp(error, "attempt to call", 15) != 0)
        fatal_script_error(error);
    char text[512];
    std::snprintf(text, sizeof text,
                  "attempt to call the global function %s (a %s value): the boot script \"%s\" does not define it; "
                  "a game defines init, update, render and shutdown",
                  name, lua_typename(L, type), boot_script ? boot_script : "");
    fatal_script_error(text);
}

}  // namespace

Game* make_my_game(Application* application) { return application->make_new<MyGame>(application); }

MyGame::MyGame(Application* application) : MyGame(application, script_source(application)) {}

MyGame::MyGame(Application* application, const ScriptSource& scripts)
    : allocator_("mygame", default_allocator()),
      script_allocator_("script", default_allocator()),
      application_(application),
      environment_(scripts),
      jobs_(application->job_system()) {}

// The pool threads' environments go first, then the main environment runs the script's shutdown,
// and the physics script objects are released only after that call, so they are still in place
// while it runs.
MyGame::~MyGame() {
    run_on_all_threads(&shutdown_script_job, "shutdown_script_job");
    ScriptCallResult result = environment_.call_global("shutdown");
    if (result.failed)
        fatal_game_function_error(environment_.state(), "shutdown", application_->setting_values().boot_script,
                                  result.error_text());
    release_physics_script_objects();
    // The recorded application is cleared only if it is this one; a record of another application
    // stays.
    if (script_application() == application_)
        record_script_application(nullptr);
}

void MyGame::run_on_all_threads(void (*function)(JobContext*), const char* name) {
    // Without a job system there are no pool threads to serve, so the call does nothing and the
    // main environment works alone.
    JobSystem* jobs = application_->job_system();
    if (!jobs)
        return;
    // Waits for the jobs to finish. They use this through their data pointer, and callers rely on
    // the work being done when the call returns.
    jobs->wait(jobs->run_on_all_threads(JobDesc{function, this, name, 0}));
}

void MyGame::init_script_job(JobContext* context) {
    auto* game = static_cast<MyGame*>(context->data);
    // The jobs of several threads share the game's allocator and script source, so the
    // environments are built one at a time.
    ScopedLock lock(&game->lock_);
    LuaEnvironment* environment = game->allocator_.make_new<LuaEnvironment>(game->environment_.source());
    if (!environment)
        fatal_error("Out of memory: the Lua environment of a pool thread");
    // Kept for the later jobs on this thread: reload_job and shutdown_script_job find the
    // environment through this variable.
    script_thread_environment = environment;
    register_script_modules_reduced(*environment);
    lua_settop(environment->state(), 0);
}

void MyGame::shutdown_script_job(JobContext* context) {
    auto* game = static_cast<MyGame*>(context->data);
    game->allocator_.delete_object(script_thread_environment);
    script_thread_environment = nullptr;
}

void MyGame::reload_job(JobContext*) {
    if (script_thread_environment)
        script_thread_environment->reload();
}

// Returns only when both the boot script and its init have succeeded; every other path ends in a
// fatal error.
void MyGame::init() {
    run_on_all_threads(&init_script_job, "init_script_job");
    register_script_modules(environment_, application_, &script_allocator_);
    register_game_script_api(environment_, this);
    register_flock_visualizer_script_api(&environment_);

    const char* boot_script = application_->setting_values().boot_script;
    if (!boot_script || boot_script[0] == 0)
        fatal_script_error("The setting boot_script names no script");

    // Nothing but a boot package loads the boot script: without one, that
    // is what the game lacks.
    const ScriptSource& source = environment_.source();
    u32 size = 0;
    // Reports only when both package ids are empty and the script cannot be found. A source
    // without a find function counts as not found. In other cases require below reports a script
    // that fails to load.
    if (application_->boot_package_id() == Id64() && application_->editor_boot_package_id() == Id64() &&
        !(source.find && source.find(source.context, Id64(String(boot_script)), size))) {
        char text[256];
        std::snprintf(text, sizeof text, "lua \"%s\" is not loaded: the settings name no boot_package to load it from",
                      boot_script);
        fatal_script_error(text);
    }

    lua_State* L = environment_.state();
    // The boot script has to run before the call of init, because running it is what defines that
    // global function.
    ScriptCallResult result = environment_.require(boot_script);
    if (!result.failed) {
        lua_settop(L, 0);
        result = environment_.call_global("init");
        if (!result.failed) {
            lua_settop(L, 0);
            return;
        }
        fatal_game_function_error(L, "init", boot_script, result.error_text());
    }
    fatal_script_error(result.error_text());
}

void MyGame::update(f32 dt) {
    lua_State* L = environment_.state();
    // Starts each frame from an empty stack, so values left by earlier calls cannot pile up.
    lua_settop(L, 0);
    environment_.collector().step();
    // The window is opened at the current top before dt is pushed, which makes dt the one value
    // inside it and so the argument of update.
    LuaStack window(L, lua_gettop(L));
    lua_pushnumber(L, dt);
    ScriptCallResult result = environment_.call_global("update", window);
    if (result.failed)
        fatal_game_function_error(L, "update", application_->setting_values().boot_script, result.error_text());
}

void MyGame::render() {
    ScriptCallResult result = environment_.call_global("render");
    if (result.failed)
        fatal_game_function_error(environment_.state(), "render", application_->setting_values().boot_script,
                                  result.error_text());
}

// Each record holds the old resource, while get_raw returns the one now in its place; worlds are
// given both so that they can swap one for the other. The caller passes only units, particles and
// shading environments, so a type that is neither of the first two is a shading environment.
// Worlds without a particle world are skipped for effects.
void MyGame::reload_in_worlds(const Id64& type, const Array<ReloadRecord>& records) {
    const bool units = is_type(type, "unit");
    const bool effects = is_type(type, "particles");
    Array<World*>& worlds = application_->worlds();
    for (const ReloadRecord& record : records) {
        const ResourceManager::RawBlock current = application_->resource_manager()->get_raw(record.type, record.name);
        for (World* world : worlds) {
            if (units)
                world->reload_unit_resource(static_cast<const UnitResource*>(record.old_resource),
                                            static_cast<const UnitResource*>(current.data));
            else if (!effects)
                world->reload_shading_environment(record.old_resource, current.data);
            else if (ParticleWorld* particles = world->particle_world())
                particles->reload_effect_resource(record.old_resource, current.data, current.size);
        }
    }
    // Rebuilt units' and restarted effects' render objects read the old
    // resources on the render thread until the frames that replace them have
    // been applied there.
    if (units || effects)
        application_->apply_world_frames(worlds);
}

void MyGame::reload(const Id64& type, const Id64& name) {
    TempAllocator ta;
    Array<ReloadRecord> records(ta);
    // Puts the new resources in place and notes the old ones in records. The old ones must stay
    // alive until Lua or the worlds have switched over, so they are released at the end of this
    // function.
    reload_resources_in_packages(application_->packages(), type, name, records);
    // With nothing replaced, neither Lua nor the worlds are disturbed.
    if (records.empty())
        return;
    if (is_type(type, "lua")) {
        environment_.reload();
        run_on_all_threads(&reload_job, "reload_job");
    } else if (is_type(type, "unit") || is_type(type, "particles") ||
               is_type(type, "shading_environment")) {
        reload_in_worlds(type, records);
    }
    // Every other type needs nothing here.
    release_reloaded_resources(application_->packages(), records);
}

// Works on the command in place through references: an arg of any other type is made an array, and
// for an empty array element 0 is requested.
void MyGame::console_command(ConfigTree& command) {
    ConfigTree& argument = command[String("arg")];
    if (argument.type != ConfigTree::type_array)
        argument.make_array();
    if (argument.array.empty())
        argument.element(0);
}

}  // namespace torven
