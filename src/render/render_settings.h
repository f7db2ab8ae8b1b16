#pragma once
// The renderer's process-wide value stores: the render settings (what the
// game and the user chose) and the render caps (what the machine can do),
// both objects of named values, plus the texture channel list (the high 32
// bits of the id of each channel name; a channel's slot is its position).
//
// Created together before the render interface and destroyed together after
// it, on the application static allocator. The main thread writes the stores
// only while the render thread is idle; the render thread writes them only
// when it executes a set_render_variable command. No lock.
//
//   create_render_settings();
//   merge_render_settings(config.get("render_settings"));
//   bool on = ConfigTree::matches(render_settings(), branch.get("render_settings"));
//
// Also the renderer's keys of the settings file and of the user settings:
// RendererSettings is what settings.ini's "win32.renderer" gives, read once
// at start-up; with_user_settings lays the user's choices over it, each key
// by one rule, wherever the renderer needs them (start-up, loading the
// render configuration, applying the user settings).

#include "foundation/config/config_reader.h"
#include "foundation/config/config_tree.h"
#include "foundation/config/config_view.h"
#include "foundation/core/array.h"
#include "render/render_command.h"

namespace torven {

void create_render_settings();
void destroy_render_settings();

ConfigTree& render_settings();
ConfigTree& render_caps();
Array<u32>& texture_channels();

void merge_render_settings(const ConfigView& source);
void merge_render_caps(const ConfigView& source);
// Refills the channel list from an array of names; a non-string element
// takes the id of the empty name, anything but an array empties the list.
void set_texture_channels(const ConfigView& names);

// A set_render_variable command's change to a store value. A typed value
// replaces the value with its type (bool, int, float or a copy of the
// string); another type changes nothing.
void assign_render_variable(ConfigTree& target, const RenderVariableValue& value);
// Value text keeps the value's type: a bool is true exactly for "true", an
// int takes a whole number written in digits within the 32-bit range, a
// float a finite C decimal or hex number, a string is copied; values of
// other types are left alone. False for a text the value cannot take, which
// the caller names: a bool given any text but "true" and "false" ("1",
// "yes", "TRUE") reads as false; an int or a float given other text ("eight",
// "1e9" for an int, "2.5x") keeps its value.
bool assign_render_variable_text(ConfigTree& target, const char* text);

// A user's render setting laid over the store's value of its name: a number
// takes the store's number type (whole numbers truncated toward zero), so
// that a setting declared 1.0 stays a fraction when the user file says 2;
// a value of any other type replaces the store's as it is.
void assign_user_render_setting(ConfigTree& target, const ConfigTree& value);

// The renderer's settings; each field as settings.ini gives it, else its
// default. The two objects view the settings, which outlive the renderer.
struct RendererSettings {
    i32 screen_resolution[2] = {1280, 720};  // width, height
    i32 adapter_index = 0;
    i32 fullscreen_output = 0;
    bool fullscreen = false;
    bool vsync = false;
    bool d3d_debug = false;        // never taken from the user settings
    f32 aspect_ratio = -1.0f;      // -1: the back buffer's own width / height
    ConfigValue render_settings;   // an object of render settings, or nil
    ConfigValue win_caps;          // an object of render caps, or nil
    // The user's render settings, which replace those of the same names
    // once the configuration's are in; nil but from with_user_settings.
    ConfigValue user_render_settings;
};

// Reads the section win32.renderer of settings.ini (every key, whether
// given or not, so that the reader knows them).
RendererSettings read_renderer_settings(ConfigReader& renderer);

// settings with the user's choices laid over them: "screen_resolution"
// (numbers, truncated), "adapter_index", "fullscreen_output" (whole
// numbers), "fullscreen", "vsync" (true or false) and "aspect_ratio" (a
// number above 0, or -1), each replacing the field of its name when of its
// kind, and "render_settings" (an object). Reads user without changing it;
// the result views user until it next changes. A user value of another
// kind is named under system (no line when null) about subject, the user
// file.
RendererSettings with_user_settings(const RendererSettings& settings, const ConfigTree& user, const char* system,
                                    const char* subject);

}  // namespace torven
