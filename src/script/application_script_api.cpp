// The Application and Window script modules. Of their functions only
// Application.open_url_in_browser, Application.quit and
// Application.set_win32_user_setting exist so far; the others come with the
// script bindings.

#include "application/application.h"
#include "script/lua_environment.h"
#include "script/script_registrars.h"
#include "script/utility_script_api.h"

namespace torven {

namespace {

// The application, recorded by the registrar for every function of both
// modules (main state only).
Application* g_application = nullptr;

// Application.quit(): the frame loop ends after the current frame.
int application_quit(lua_State*) {
    if (g_application)
        g_application->quit();
    return 0;
}

}  // namespace

void register_application_script_api(LuaEnvironment& environment, Application* application, Allocator* allocator) {
    g_application = application;
    environment.add_module_function("Application", "open_url_in_browser", &application_open_url_in_browser, nullptr);
    environment.add_module_function("Application", "quit", &application_quit, nullptr);
    environment.add_module_function("Application", "set_win32_user_setting", &application_set_win32_user_setting,
                                    application ? &application->user_settings() : nullptr);
}

}  // namespace torven
