/*
 * Fills one Lua environment with the script math modules by running their registrars in a fixed
 * order.
 */
#include "script/math_script_api.h"

#include "script/script_registrars.h"

namespace torven {

void register_math_script_api(LuaEnvironment& environment) {
    register_vector3_script_api(environment);
    register_quaternion_script_api(environment);
    register_matrix4x4_script_api(environment);
    register_math_functions(environment);
}

}  // namespace torven
