/*
 * Keeps one unlocked global pointer and asks the application for its game at each report, so a
 * game created or replaced later is still found.
 */
#include "script/script_application.h"

#include "application/application.h"
#include "script/game.h"

namespace torven {

namespace {
Application* g_script_application = nullptr;
}

void record_script_application(Application* application) { g_script_application = application; }

Application* script_application() { return g_script_application; }

void report_script_error() {
    if (!g_script_application)
        return;
    if (Game* game = g_script_application->game())
        game->on_script_error();
}

}  // namespace torven
