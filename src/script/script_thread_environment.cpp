/*
 * Gives each thread its own script environment pointer, initially null.
 */
#include "script/script_thread_environment.h"

namespace torven {

thread_local LuaEnvironment* script_thread_environment = nullptr;

}  // namespace torven
