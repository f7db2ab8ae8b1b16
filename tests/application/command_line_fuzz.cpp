// Outside bytes as the command line and the settings that decide the window.
// The input is cut at its zero bytes: the first field is the settings file's
// text (read whole, as start-up reads it), the second the user settings
// file's text, every later field one argument after the program's path (so
// -rect, -window, -@N and their values all come from the input). Parsing must end without reading past the
// arguments, and the window made from the result, headless, must have a size
// and a position inside the bounds the window keeps.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "application/application.h"
#include "application/window.h"
#include "foundation/config/value_text_reader.h"
#include "foundation/core/log.h"
#include "foundation/memory/memory.h"

using namespace torven;

namespace {

void quiet(const char*, const char*) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    memory_init();
    set_log_sink(&quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16))
        return 0;
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            fields.emplace_back();
        else
            fields.back().push_back(static_cast<char>(data[i]));
    }
    fields.resize(fields.size() < 2 ? 2 : fields.size());

    Allocator& allocator = default_allocator();
    Array<String> arguments(allocator);
    arguments.push_back(String("/opt/game/vantor", allocator));
    for (size_t i = 2; i < fields.size(); ++i)
        arguments.push_back(String(fields[i].c_str(), allocator));
    CommandLineOptions options(arguments, allocator);
    (void)options.content_root();
    if (options.window != 0)
        (void)::win32::window_from_native(static_cast<std::uintptr_t>(options.window));

    ConfigTree settings_tree(allocator);
    ValueTextReader::parse(fields[0].data(), fields[0].data() + fields[0].size(), settings_tree);
    ConfigReader reader(settings_tree, "Settings", "settings.ini");
    Settings settings;
    char error[256];
    read_settings(reader, options, settings, error);
    ConfigTree user(allocator);
    user.make_object();
    ValueTextReader::parse(fields[1].data(), fields[1].data() + fields[1].size(), user);
    const RendererSettings chosen = with_user_settings(settings.renderer, user, "Settings", "user.ini");

    const i32 width = options.rect_width != -1 ? options.rect_width : chosen.screen_resolution[0];
    const i32 height = options.rect_height != -1 ? options.rect_height : chosen.screen_resolution[1];
    ::win32::init_window_system(::win32::Backend::headless);
    ::win32::headless::set_desktop_size(1920, 1080);
    {
        Window window;
        if (window.create("fuzz", options.rect_x, options.rect_y, width, height)) {
            if (window.width() < 1 || window.width() > 16384 || window.height() < 1 || window.height() > 16384 ||
                window.x() < -32768 || window.x() > 32767 || window.y() < -32768 || window.y() > 32767)
                __builtin_trap();
            window.update();
        }
    }
    ::win32::shutdown_window_system();
    arguments.free();
    return 0;
}
