// Outside text as the value of a render setting (the script's and the
// settings file's set_render_setting): applied to a value of every type, it
// must end without reading past the text, and a bool, int or float keeps its
// type.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/config/config_tree.h"
#include "foundation/memory/memory.h"
#include "render/render_settings.h"

using namespace torven;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    memory_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // ends at its first zero byte
    const ConfigTree::Type types[] = {ConfigTree::type_nil, ConfigTree::type_bool, ConfigTree::type_int,
                                      ConfigTree::type_float, ConfigTree::type_string, ConfigTree::type_array};
    for (ConfigTree::Type type : types) {
        ConfigTree value(default_allocator());
        value.type = type;
        assign_render_variable_text(value, text.c_str());
        if (value.type != type)
            std::abort();
    }
    return 0;
}
