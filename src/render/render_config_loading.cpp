// Filling the render settings and caps stores from the render configuration,
// the settings file and the user settings, and applying the user's display
// choice.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "application/resources/register_resource_types.h"
#include "application/resources/resource_manager.h"
#include "application/resources/resource_names.h"
#include "application/window.h"
#include "d3d11/dxgi.h"
#include "foundation/config/config_tree.h"
#include "foundation/config/value_blob.h"
#include "foundation/core/log.h"
#include "foundation/memory/temp_allocator.h"
#include "render/d3d11/render_resource_context.h"
#include "render/render_config.h"
#include "render/render_config_checks.h"
#include "render/render_interface.h"
#include "render/render_settings.h"
#include "render/render_target_dependencies.h"
#include "render/resource_generator.h"
#include "render/shader_library_loader.h"
#include "render/shader_manager.h"

namespace torven {

namespace {

constexpr i32 default_width = 1280;
constexpr i32 default_height = 720;
// The debug layer configuration and viewport template every load adds.
constexpr const char* debug_config_name = "zeltech_debug";

ConfigView renderer_settings(const ConfigView* settings) {
    return settings ? settings->get("win32").get("renderer") : ConfigView();
}

ConfigTree& entry(ConfigTree& tree, const char* key) { return tree[String(key)]; }

// A user setting as an int: a float truncated toward zero, an int as it is,
// anything else 0.
i32 user_int(const ConfigTree& value) {
    if (value.type == ConfigTree::type_int)
        return value.int_value;
    if (value.type == ConfigTree::type_float && std::isfinite(value.float_value) &&
        std::fabs(value.float_value) < 2147483648.0f)
        return static_cast<i32>(value.float_value);
    return 0;
}

i32 view_int(const ConfigView& value, i32 fallback) {
    return value.type() == ConfigView::type_int ? value.to_int() : fallback;
}

bool sorted_contains(const Array<u32>& sorted, u32 id) {
    return std::binary_search(sorted.begin(), sorted.end(), id);
}

// Calls visit with the name of every group in "shader_libraries".
template <class Visit>
void for_each_shader_library_group(const ConfigView& root, Visit visit) {
    const ConfigView groups = root.get("shader_libraries");
    if (groups.type() != ConfigView::type_array)
        return;
    for (u32 i = 0; i < groups.size(); ++i) {
        const ConfigView group = groups.at(static_cast<int>(i));
        if (group.type() == ConfigView::type_string)
            visit(group.to_string());
    }
}

}  // namespace

void RenderInterface::post_setting_values(bool settings, const ConfigView& values) {
    if (values.type() != ConfigView::type_object)
        return;
    const u32 count = values.size();
    for (u32 i = 0; i < count; ++i) {
        const char* key = nullptr;
        ConfigView value = values.entry_at(static_cast<int>(i), &key);
        u64 word = value.value();
        if (value.type() == ConfigView::type_string)
            word = reinterpret_cast<uintptr_t>(value.to_string());
        // View types 1 to 4 are the settings text types; arrays and objects
        // are passed on as types that change nothing.
        set_render_setting_value(settings, key, value.type() <= ConfigView::type_string ? value.type() : 0, word);
    }
}

bool RenderInterface::load_render_config(Id64 name, bool reload) {
    wait_until_idle();
    const Id64 type = resource_type_id("render_config");
    ResourceManager* resources = services_.resource_manager;
    const void* blob = resources ? resources->get(type, name) : nullptr;
    char config_name[resource_description_size];
    describe_resource(resources ? resources->names() : nullptr, type, name, config_name);
    bool loaded = blob != nullptr;
    if (!blob)
        log_message("RenderInterface", "%s is not loaded", config_name);
    config_root_ = blob ? ValueBlob::root(blob) : ConfigView();
    config_name_ = name;
    const ConfigView renderer = renderer_settings(services_.settings);

    merge_render_settings(config_root_.get("render_settings"));
    post_setting_values(true, renderer.get("render_settings"));
    wait_until_idle();
    if (services_.user_settings) {
        save_user_settings(*services_.user_settings);
        ConfigTree& user = entry(*services_.user_settings, "render_settings");
        if (user.type == ConfigTree::type_object) {
            for (auto& setting : user.object) {
                auto it = render_settings().object.find(setting.key);
                if (it != render_settings().object.end())
                    it->value = setting.value;
            }
        }
    }

    merge_render_caps(config_root_.get("win_caps"));
    device_->write_caps(render_caps());
    post_setting_values(false, renderer.get("win_caps"));
    wait_until_idle();

    set_texture_channels(config_root_.get("texture_channels"));

    // Without layer configurations nothing is drawn at all.
    check_description_keys("RenderConfig", config_name, config_root_, render_config_key_rules);
    const ConfigView layer_config_object = config_root_.get("layer_configs");
    const bool layers_readable = layer_config_object.is_nil() || layer_config_object.type() == ConfigView::type_object;
    loaded = loaded && layers_readable;

    char cycle[256];
    const bool cyclic = find_depends_on_cycle(config_root_.get("global_resources"), cycle, sizeof cycle);
    if (cyclic) {
        log_message("RenderInterface", "%s refused: its render targets depend on each other in a cycle: %s",
                    config_name, cycle);
        loaded = false;
    }

    RenderResourceContext* releases = device_->new_resource_context();
    RenderResourceContext* creations = device_->new_resource_context();
    global_resources_->release_gpu_resources(releases);
    global_resources_->remove_owned();
    // The cycle's line names its members: they are not named again as
    // depending on targets that are not there yet.
    global_resources_->parse_resource_list(config_root_.get("global_resources"), services_.resource_manager, nullptr,
                                           !cyclic);
    global_resources_->create_gpu_resources(creations);

    layer_configs_->parse(config_root_.get("layer_configs"));
    TempAllocator scratch;
    Array<LayerRecord> debug_layers(scratch);
    LayerRecord transparent;
    std::memset(&transparent, 0, sizeof transparent);
    transparent.name = name_id("transparent");
    transparent.sort = sort_back_front;
    transparent.render_targets[0] = name_id("back_buffer");
    debug_layers.push_back(transparent);
    layer_configs_->add(name_id(debug_config_name), debug_layers);

    // Libraries stay registered across a reload, but the layers may have
    // been renumbered: their passes are bound to the new ones.
    bool libraries_whole = true;
    if (reload)
        shader_library_loader_->rebind_passes(*layer_configs_);
    else {
        shader_manager_->set_libraries_missing(false);
        shader_manager_->set_names(resources ? resources->names() : nullptr);
        for_each_shader_library_group(config_root_, [this, &libraries_whole](const char* group) {
            libraries_whole = shader_library_loader_->load_group(group, *layer_configs_) && libraries_whole;
        });
    }
    loaded = loaded && libraries_whole;

    resource_generator::BuildParameters generators{resource_generators_, shader_manager_, creations,
                                                   services_.resource_manager, device_, services_.job_system,
                                                   global_resources_};
    resource_generators_->build(config_root_.get("resource_generators"), generators);
    report_layer_mistakes(config_root_.get("layer_configs"), *global_resources_,
                          config_root_.get("resource_generators"));
    // With a library missing its own line says why layers are not drawn; a
    // configuration without libraries draws nothing at all (set-ups that
    // draw nothing, such as tests, load it as it is).
    const ConfigView libraries = config_root_.get("shader_libraries");
    const bool names_libraries = libraries.type() == ConfigView::type_array && libraries.size() > 0;
    if (names_libraries && libraries_whole && layers_readable &&
        !report_undrawn_layers(config_root_.get("layer_configs")))
        loaded = false;

    read_viewport_templates(config_root_.get("viewports"));

    wait_until_idle();
    execute_resource_contexts(1, &releases);
    wait_for_resource_context(releases);
    execute_resource_contexts(1, &creations);
    wait_for_resource_context(creations);
    wait_until_idle();
    return loaded;
}

void RenderInterface::read_viewport_templates(const ConfigView& viewports) {
    release_viewport_templates();
    if (viewports.type() == ConfigView::type_object) {
        const u32 count = viewports.size();
        for (u32 i = 0; i < count; ++i) {
            const char* key = nullptr;
            const ConfigView entry = viewports.entry_at(static_cast<int>(i), &key);
            auto* made = allocator_.make_new<ViewportTemplate>(allocator_);
            made->read(entry);
            report_unknown_viewport_names(key ? key : "", entry);
            viewport_templates_.push_back(TemplateEntry{name_id(key ? key : ""), made});
        }
    }
    auto* debug = allocator_.make_new<ViewportTemplate>(allocator_, ViewportRect{}, name_id(debug_config_name),
                                                        name_id("back_buffer"), 0);
    viewport_templates_.push_back(TemplateEntry{name_id(debug_config_name), debug});
    std::sort(viewport_templates_.begin(), viewport_templates_.end(),
              [](const TemplateEntry& a, const TemplateEntry& b) { return a.name < b.name; });
}

void RenderInterface::report_unknown_viewport_names(const char* name, const ConfigView& entry) const {
    char subject[160];
    std::snprintf(subject, sizeof subject, "viewport \"%s\"", name);
    check_description_keys("RenderConfig", subject, entry, viewport_key_rules);
    // "layer_configs" that is no object has said so already.
    const ConfigView configs = config_root_.get("layer_configs");
    const ConfigView layer_config = entry.get("layer_config");
    const char* layer_text = layer_config.type() == ConfigView::type_string ? layer_config.to_string() : "";
    if ((configs.is_nil() || configs.type() == ConfigView::type_object) && !layer_configs_->find(name_id(layer_text)))
        log_message("RenderConfig", "%s names the unknown layer configuration \"%s\"", subject, layer_text);
    const ConfigView output = entry.get("output_rt");
    if (output.type() == ConfigView::type_string && !global_resources_->contains(name_id(output.to_string())))
        log_message("RenderConfig", "%s names the unknown render target \"%s\"", subject, output.to_string());
}

bool RenderInterface::report_undrawn_layers(const ConfigView& layer_configs) const {
    if (layer_configs.type() != ConfigView::type_object)
        return true;
    const ResourceNames* names = services_.resource_manager ? services_.resource_manager->names() : nullptr;
    TempAllocator scratch;
    // Every layer that a pass of a registered template names.
    Array<u32> named(scratch);
    auto for_each_template = [this](auto visit) {
        for (const ShaderLibraryLoader::LoadedGroup& group : shader_library_loader_->groups())
            for (u64 id : group.group->libraries)
                if (const ShaderLibrary* library = shader_library_loader_->library(id))
                    for (const ShaderTemplateRecord& record : library->templates)
                        visit(record);
    };
    for_each_template([&named](const ShaderTemplateRecord& record) {
        for (u32 p = 0; p < record.pass_count; ++p)
            if (record.pass_layers[p] != 0)
                named.push_back(record.pass_layers[p]);
    });
    std::sort(named.begin(), named.end());
    bool drawn = true;
    for (u32 i = 0; i < layer_configs.size(); ++i) {
        const char* key = nullptr;
        const ConfigView layers = layer_configs.entry_at(static_cast<int>(i), &key);
        for_each_chosen_description(layers, [&](const ConfigView& description) {
            const ConfigView name = description.get("name");
            const char* text = name.type() == ConfigView::type_string ? name.to_string() : "";
            if (sorted_contains(named, name_id(text)))
                return;
            log_message("RenderConfig",
                        "layer \"%s\" of layer configuration \"%s\" is named by no shader pass: nothing draws in it",
                        text, key ? key : "");
            drawn = false;
        });
    }
    if (!drawn)
        return false;
    // A template draws only in the layers its passes name; layer 0 is none
    // in particular (the pass draws under the caller's key alone).
    Array<u32> layers(scratch);
    collect_layer_names(layer_configs, layers);
    for (u32 c = 0; c < layer_configs_->size(); ++c)
        for (const LayerRecord& layer : layer_configs_->at(c).layers)
            layers.push_back(layer.name);
    std::sort(layers.begin(), layers.end());
    for_each_template([&](const ShaderTemplateRecord& record) {
        u32 missing = 0;
        for (u32 p = 0; p < record.pass_count; ++p) {
            const u32 layer = record.pass_layers[p];
            if (layer == 0 || sorted_contains(layers, layer))
                return;
            missing = missing ? missing : layer;
        }
        if (!missing)
            return;
        char template_text[resource_description_size], layer_text[resource_description_size];
        log_message("RenderConfig", "shader template %s draws in no layer: no layer configuration has its layer %s",
                    describe_name(names, record.name, template_text), describe_name(names, missing, layer_text));
        drawn = false;
    });
    return drawn;
}

void RenderInterface::release_viewport_templates() {
    for (const TemplateEntry& entry : viewport_templates_)
        allocator_.delete_object(entry.viewport_template);
    viewport_templates_.resize(0);
}

const ViewportTemplate* RenderInterface::find_viewport_template(u32 name) const {
    const TemplateEntry* end = viewport_templates_.data() + viewport_templates_.size();
    const TemplateEntry* it = std::lower_bound(viewport_templates_.data(), end, name,
                                               [](const TemplateEntry& e, u32 n) { return e.name < n; });
    return it != end && it->name == name ? it->viewport_template : nullptr;
}

void RenderInterface::unload_render_config() {
    wait_until_idle();
    RenderResourceContext* releases = device_->new_resource_context();
    global_resources_->release_gpu_resources(releases);
    global_resources_->remove_owned();
    resource_generators_->release_all(releases);
    execute_resource_contexts(1, &releases);
    wait_for_resource_context(releases);
    release_viewport_templates();
    for_each_shader_library_group(config_root_,
                                  [this](const char* group) { shader_library_loader_->unload_group(group); });
    layer_configs_->clear();
    shader_manager_->set_libraries_missing(false);
    config_root_ = ConfigView();
}

void RenderInterface::save_user_settings(ConfigTree& user) {
    const ConfigView renderer = renderer_settings(services_.settings);

    ConfigTree& aspect_ratio = entry(user, "aspect_ratio");
    if (aspect_ratio.type == ConfigTree::type_nil) {
        const ConfigView value = renderer.get("aspect_ratio");
        const bool number = value.type() == ConfigView::type_float || value.type() == ConfigView::type_int;
        aspect_ratio.type = ConfigTree::type_float;
        aspect_ratio.float_value = number ? value.to_float() : -1.0f;
    }
    for (const char* key : {"adapter_index", "fullscreen_output"}) {
        ConfigTree& value = entry(user, key);
        if (value.type == ConfigTree::type_nil) {
            value.type = ConfigTree::type_int;
            value.int_value = view_int(renderer.get(key), 0);
        }
    }
    ConfigTree& fullscreen = entry(user, "fullscreen");
    if (fullscreen.type == ConfigTree::type_nil) {
        fullscreen.type = ConfigTree::type_bool;
        fullscreen.bool_value = renderer.get("fullscreen").to_bool();
    }
    ConfigTree& resolution = entry(user, "screen_resolution");
    if (resolution.type != ConfigTree::type_array) {
        const ConfigView configured = renderer.get("screen_resolution");
        resolution.make_array();
        const i32 sizes[2] = {view_int(configured.at(0), default_width), view_int(configured.at(1), default_height)};
        for (u32 i = 0; i < 2; ++i) {
            ConfigTree& size = resolution.element(i);
            size.type = ConfigTree::type_int;
            size.int_value = sizes[i];
        }
    }
    ConfigTree& settings = entry(user, "render_settings");
    if (settings.type != ConfigTree::type_object)
        settings.make_object();
    if (render_settings().type == ConfigTree::type_object) {
        for (const auto& setting : render_settings().object) {
            if (!settings.object.contains(setting.key))
                settings[setting.key] = setting.value;
        }
    }
}

void RenderInterface::apply_user_settings(ConfigTree& user) {
    wait_until_idle();
    const ConfigView config_name = services_.settings ? services_.settings->get("render_config") : ConfigView();
    load_render_config(Id64(String(config_name.to_string())), true);
    wait_until_idle();
    const ConfigView renderer = renderer_settings(services_.settings);

    auto present = [&user](const char* key) -> ConfigTree* {
        if (user.type != ConfigTree::type_object)
            return nullptr;
        auto it = user.object.find(String(key));
        return it == user.object.end() || it->value.type == ConfigTree::type_nil ? nullptr : &it->value;
    };
    const ConfigTree* output_setting = present("fullscreen_output");
    const i32 output_index = output_setting ? user_int(*output_setting) : view_int(renderer.get("fullscreen_output"), 0);
    const ConfigTree* fullscreen_setting = present("fullscreen");
    const bool fullscreen = fullscreen_setting && fullscreen_setting->type == ConfigTree::type_bool
                                ? fullscreen_setting->bool_value
                                : renderer.get("fullscreen").to_bool();
    i32 width, height;
    if (ConfigTree* resolution = present("screen_resolution")) {
        resolution->element(1);  // an array of at least two elements
        width = user_int(resolution->array[0]);
        height = user_int(resolution->array[1]);
    } else {
        const ConfigView configured = renderer.get("screen_resolution");
        width = view_int(configured.at(0), default_width);
        height = view_int(configured.at(1), default_height);
    }

    if (windows_.empty())
        return;
    Window* window = windows_[0];
    if (fullscreen) {
        auto command = make_render_command<ResizeTargetCommand>(render_command_resize_target);
        command.window = window;
        command.width = static_cast<u32>(width);
        command.height = static_cast<u32>(height);
        post_command(command.header);
    } else {
        // The window, and its swap chain, take the size as it is (a full
        // screen target takes the output's nearest mode instead).
        char why[160];
        if (screen_size_refusal(width, height, why)) {
            log_message("RenderInterface", "screen_resolution %d x %d is refused: %s; the window keeps %d x %d",
                        width, height, why, window->width(), window->height());
            width = window->width();
            height = window->height();
        }
        // Centred on the chosen output; on the desktop when there is no such output.
        IDXGIOutput* output = device_->output(static_cast<u32>(output_index));
        DXGI_OUTPUT_DESC description{};
        const bool described = output && output->GetDesc(&description) >= 0;
        if (output)
            output->Release();
        window->resize_centered(width, height, described ? &description.DesktopCoordinates : nullptr);
        window->update();
    }
    auto command = make_render_command<SetFullscreenCommand>(render_command_set_fullscreen);
    command.fullscreen = fullscreen ? 1 : 0;
    command.output_index = output_index;
    command.window = window;
    post_command(command.header);
    wait_for_fence(insert_fence());
    window->update();
}

}  // namespace torven
