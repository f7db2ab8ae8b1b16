// Arbitrary text as a scene description: the first byte picks the unit,
// level, physics properties, animation, bones, camera animation or state
// machine parser, the rest is the text; a description that parses is
// written out by its writer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "content/scene_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    using namespace torven::content;
    if (size == 0 || size > 1u << 16)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string why;
    switch (data[0] % 7) {
    case 0: {
        UnitSource unit;
        if (parse_unit_source(text, unit, &why))
            write_unit_resource(unit);
        break;
    }
    case 1: {
        LevelSource level;
        if (parse_level_source(text, level, &why))
            write_level(level);
        break;
    }
    case 2: {
        PhysicsPropertiesSource properties;
        if (parse_physics_properties_source(text, properties, &why))
            write_physics_properties(properties);
        break;
    }
    case 3: {
        AnimationSource animation;
        if (parse_animation_source(text, animation, &why))
            write_animation(animation);
        break;
    }
    case 4: {
        std::vector<std::string> names;
        if (parse_bones_source(text, names, &why))
            write_bones(names);
        break;
    }
    case 5: {
        CameraAnimationSource camera;
        if (parse_camera_animation_source(text, camera, &why))
            write_camera_animation(camera);
        break;
    }
    default: {
        StateMachineSource machine;
        if (parse_state_machine_source(text, machine, &why))
            write_state_machine(machine);
        break;
    }
    }
    return 0;
}
