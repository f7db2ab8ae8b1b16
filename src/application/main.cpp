// The program entry: memory start-up, the command line, the application's
// run, and memory shutdown.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "application/application.h"
#include "application/command_line.h"
#include "foundation/containers/random.h"
#include "foundation/memory/memory.h"
#include "script/my_game.h"

namespace torven {
namespace {

// True while a debugger (any tracer) is attached to this process.
bool debugger_present() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return false;
    char line[256];
    bool traced = false;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            traced = std::atoi(line + 10) != 0;
            break;
        }
    }
    std::fclose(f);
    return traced;
}

// The system timer resolution: the kernel's timers are already fine-grained
// here, so there is nothing to set or restore.
void set_timer_resolution(u32 /*milliseconds*/) {}
void restore_timer_resolution(u32 /*milliseconds*/) {}

void trace_to_stderr(const char* step) { std::fprintf(stderr, "[Application] %s\n", step); }

int run_main() {
    Array<String> arguments(default_allocator());
    get_command_line_arguments(arguments);
    CommandLineOptions* options = default_allocator().make_new<CommandLineOptions>(arguments, default_allocator());

    if (options->hold) {
        while (!debugger_present())
            usleep(100 * 1000);
    }
    set_random_state(random_seed());
    set_timer_resolution(1);

    const char* trace = std::getenv("VANTOR_TRACE_STEPS");
    if (trace && *trace && *trace != '0')
        Application::set_step_trace(&trace_to_stderr);

    Allocator& statics = application_static_allocator();
    Application* application = statics.make_new<Application>(options, &make_my_game);
    application->run();
    statics.delete_object(application);

    restore_timer_resolution(1);
    default_allocator().delete_object(options);
    return 0;
}

}  // namespace
}  // namespace torven

int main() {
    torven::memory_init();
    int result = torven::run_main();
    torven::memory_shutdown();
    return result;
}
