#pragma once
// The types that the known keys of the settings and of the user settings
// take, and the check that names every known key given a value of another
// type.
//
// Every reader treats a key of the wrong type as missing: the default
// applies (for a user setting, the settings value). The check makes that
// heard once, at start-up: one log line per such key, naming the key, what
// it takes and what it was given. Keys the start-up cannot do without are
// refused where they are read, ending start-up with a message: render_config,
// boot_script, boot_package and the network object. Main thread.
//
//   check_setting_types(merged_tree);        // in load_settings
//   check_user_setting_types(user_settings);  // once the user file is read

#include "foundation/config/config_tree.h"

namespace torven {

// Log each known key of settings (the merged settings, before they become
// the read-only blob, whose arrays hold one type) or of user_settings (the
// user settings tree) that holds a value of a type it does not take, or an
// array element of another type; a nil value is a key not given. Return how
// many they logged.
u32 check_setting_types(const ConfigTree& settings);
u32 check_user_setting_types(const ConfigTree& user_settings);

// A value as a settings file writes it, for messages: a scalar as its text
// (a string quoted, cut at 48 bytes), "an array" or "an object".
const char* describe_setting_value(const ConfigTree& value, char (&text)[64]);

}  // namespace torven
