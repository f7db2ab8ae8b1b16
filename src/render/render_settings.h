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
// int is read as base 10 (stopping at the first other character, saturating
// at the 32-bit range), a float as a C decimal or hex number, a string is
// copied; values of other types are left alone. False for a bool given any
// text but "true" and "false" ("1", "yes", "TRUE"), which it reads as false:
// the caller says so, as such a text is a mistake.
bool assign_render_variable_text(ConfigTree& target, const char* text);

}  // namespace torven
