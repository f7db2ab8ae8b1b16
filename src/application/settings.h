#pragma once
// The settings file's keys as the engine takes them, read at one place, once,
// when the settings are loaded.
//
// read_settings reads every key start-up and the subsystems use (whether the
// file gives it or not) through one ConfigReader, and then names each key
// the file holds that no read asked for. A key of the wrong kind is named
// once and reads as absent, so its default applies; those start-up cannot do
// without end it instead: "network" (read_network_settings) here, and, where
// they are used, a missing or empty "render_config" and "boot_script".
// "boot_package" is read per file by the loader (it tells the settings
// file's package from the editor overlay's). Main thread, during start-up.
//
//   ConfigReader reader(merged_tree, "Settings", "settings.ini");
//   Settings settings;
//   if (!read_settings(reader, options, settings, error)) fatal_error("%s", error);

#include "application/network_settings.h"
#include "foundation/config/config_reader.h"
#include "render/render_settings.h"

namespace torven {

struct CommandLineOptions;

// Each text views the settings, which outlive the record; null: not given.
struct Settings {
    const char* boot_script = nullptr;
    const char* render_config = nullptr;
    bool sound_disabled = false;
    const char* user_settings = nullptr;  // the user settings file, "%APPDATA%" not yet replaced
    const char* save_dir = nullptr;       // likewise
    const char* crash_report = nullptr;
    const char* window_name = "Application";
    u32 performance_counter_affinity_mask = 1;
    const char* keyboard = "windows";  // win32.input
    const char* mouse = "windows";
    NetworkSettings network;  // with the command line's overrides
    RendererSettings renderer;
};

// Reads settings (the merged settings' root) into out; options give the
// network overrides. False, with the reason in error, when a key start-up
// cannot do without has the wrong form.
bool read_settings(ConfigReader& settings, const CommandLineOptions& options, Settings& out, char (&error)[256]);

}  // namespace torven
