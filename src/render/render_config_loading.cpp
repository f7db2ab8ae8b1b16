// Filling the render settings and caps stores from the render configuration,
// the settings file and the user settings, and applying the user's display
// choice.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "application/resources/register_resource_types.h"
#include "application/resources/resource_manager.h"
#include "application/window.h"
#include "d3d11/dxgi.h"
#include "foundation/config/config_tree.h"
#include "foundation/config/value_blob.h"
#include "foundation/core/log.h"
#include "foundation/io/resource_names.h"
#include "foundation/memory/temp_allocator.h"
#include "render/d3d11/render_resource_context.h"
#include "render/render_config.h"
#include "render/render_interface.h"
#include "render/render_settings.h"
#include "render/render_target_dependencies.h"
#include "render/resource_generator.h"
#include "render/shader_library_loader.h"
#include "render/shader_manager.h"

namespace torven {

namespace {

// The debug layer configuration and viewport template every load adds.
constexpr const char* debug_config_name = "zeltech_debug";

// Returns a reference into tree, so save_user_settings can test a member's type and fill it in
// place. It uses each reference up before its next call here, which may add a member to the same
// object.
ConfigTree& entry(ConfigTree& tree, const char* key) { return tree[String(key)]; }

// Needs ids in ascending order; report_undrawn_layers sorts both of its lists before the first
// lookup. On an unsorted list the binary search could miss an id that is there. Duplicates do no
// harm.
bool sorted_contains(const Array<u32>& sorted, u32 id) {
    return std::binary_search(sorted.begin(), sorted.end(), id);
}

// Calls visit with the name of every group in "shader_libraries" (an array).
template <class Visit>
void for_each_shader_library_group(const ConfigView& groups, Visit visit) {
    // Loading and unloading both walk the list through here, so they visit the same groups in the
    // same order. A missing or wrongly typed list visits nothing, and an element that is no text
    // is passed over.
    if (groups.type() != ConfigView::type_array)
        return;
    for (u32 i = 0; i < groups.size(); ++i) {
        const ConfigView group = groups.at(static_cast<int>(i));
        if (group.type() == ConfigView::type_string)
            visit(group.to_string());
    }
}

// Calls visit with every "shader" a generator's modifiers name (those of
// branches and loops and of deferred shading's light types too).
template <class Visit>
void for_each_modifier_shader(const ConfigView& modifiers, Visit& visit, u32 depth = 0) {
    // The type test also ends the recursion: a modifier without a nested list hands on a value
    // that is no array. The depth limit lets the top level, 0, and sixteen nested levels through,
    // and cuts off whatever lies deeper.
    if (modifiers.type() != ConfigView::type_array || depth > 16)
        return;
    for (u32 m = 0; m < modifiers.size(); ++m) {
        const ConfigView modifier = modifiers.at(static_cast<int>(m));
        if (modifier.type() != ConfigView::type_object)
            continue;
        if (modifier.get("shader").type() == ConfigView::type_string)
            visit(modifier.get("shader").to_string());
        const ConfigView types = modifier.get("light_types");
        // The type test sits in the loop condition, so a modifier without light types runs no
        // round and goes on to its nested lists.
        for (u32 t = 0; types.type() == ConfigView::type_array && t < types.size(); ++t)
            if (types.at(static_cast<int>(t)).get("shader").type() == ConfigView::type_string)
                visit(types.at(static_cast<int>(t)).get("shader").to_string());
        // One level may hold several of these lists, and they are walked in this order after the
        // modifier's own shader. visit goes down by reference, so state that a visitor keeps, such
        // as a flag to stop after the first report, holds across all levels.
        for (const char* list : {"pass_modifiers", "fail_modifiers", "modifiers"})
            for_each_modifier_shader(modifier.get(list), visit, depth + 1);
    }
}

// Names each layer whose resource generator reads a target (a resource its
// shaders sample) that only a later layer of the same configuration draws:
// the generator then reads what that layer drew the frame before, or
// nothing. One line per layer.
void report_layers_before_their_sources(const ConfigView& layer_configs, const ConfigView& generators,
                                        const ShaderLibraryLoader& loader) {
    if (layer_configs.type() != ConfigView::type_object || generators.type() != ConfigView::type_object)
        return;
    // A layer's texts as the configuration spells them. The pointers are not copies, so an entry
    // is of use only while the configuration's values are. A missing or wrongly typed text is
    // stored as "", which lists no name and runs no generator.
    struct Layer {
        const char* name;
        const char* generator;
        const char* targets;
        const char* depth;
    };
    // Tells whether layer draws into target, looking first in its render targets and, only when
    // that fails, in its depth target. match returns false once the name is found, with the answer
    // carried out in found. text and length are set on a hit alone; the name may sit inside a
    // longer list, hence the length and the "%.*s" of the message.
    const auto writes = [](const Layer& layer, u32 target, const char** text, u32* length) {
        bool found = false;
        const auto match = [&](u32 id, const char* name, u32 size) {
            if (id != target)
                return true;
            found = true;
            *text = name;
            *length = size;
            return false;
        };
        for_each_listed_name(layer.targets, match);
        if (!found)
            for_each_listed_name(layer.depth, match);
        return found;
    };
    TempAllocator scratch;
    for (u32 c = 0; c < layer_configs.size(); ++c) {
        const char* config = nullptr;
        const ConfigView layers = layer_configs.entry_at(static_cast<int>(c), &config);
        // The index in this array is the order in which the layers run, and the search below rests
        // on it: what is at or before i has drawn by the time layer i reads.
        Array<Layer> order(scratch);
        for_each_chosen_description(layers, nullptr, [&order](const ConfigView& description) {
            // Layers past the limit are ignored, and named once by it.
            if (order.size() == max_layers)
                return;
            const auto text = [&description](const char* key) {
                const ConfigView value = description.get(key);
                return value.type() == ConfigView::type_string ? value.to_string() : "";
            };
            order.push_back(Layer{text("name"), text("resource_generator"), text("render_targets"),
                                  text("depth_stencil_target")});
        });
        for (u32 i = 0; i < order.size(); ++i) {
            if (!*order[i].generator)
                continue;
            // Shared by every shader the layer's generator names, at whatever nesting depth, which
            // keeps the report to one line per layer. The inner loops test it too, so the search
            // stops soon after the line.
            bool reported = false;
            auto check = [&](const char* shader) {
                if (reported)
                    return;
                // Template records hold the id of a name, not its text, so the modifier's shader
                // is compared by id with every template of every loaded group.
                const u32 shader_id = name_id(shader);
                for (const ShaderLibraryLoader::LoadedGroup& group : loader.groups())
                    for (u64 id : group.group->libraries) {
                        const ShaderLibrary* library = loader.library(id);
                        for (u32 t = 0; library && !reported && t < library->templates.size(); ++t) {
                            const ShaderTemplateRecord& record = library->templates[t];
                            if (record.name != shader_id)
                                continue;
                            for (u32 r = 0; !reported && r < record.resource_count; ++r) {
                                ShaderResourceEntry resource;
                                std::memcpy(&resource, &record.resources[r], sizeof resource);
                                if (resource.kind != shader_resource_texture &&
                                    resource.kind != shader_resource_render_target)
                                    continue;
                                const char* text = nullptr;
                                u32 length = 0;
                                bool earlier = false;
                                // The layer itself counts as earlier (j <= i), so reading a target
                                // it also draws is not reported. Take layers 0 drawing A, 1
                                // reading A and B, 2 drawing B. For i = 1, A is found at j = 0 and
                                // nothing is said; B is not found at 0 or 1, the next loop finds
                                // it at j = 2, and the line names layer 2. A resource that no
                                // layer draws passes without a line.
                                for (u32 j = 0; j <= i && !earlier; ++j)
                                    earlier = writes(order[j], resource.name, &text, &length);
                                for (u32 j = i + 1; !earlier && !reported && j < order.size(); ++j)
                                    if (writes(order[j], resource.name, &text, &length)) {
                                        log_message("RenderConfig",
                                                    "layer \"%s\" of layer configuration \"%s\" runs before layer "
                                                    "\"%s\", which draws \"%.*s\" that its resource generator "
                                                    "reads: it reads what that layer drew the frame before",
                                                    order[i].name, config ? config : "", order[j].name,
                                                    static_cast<int>(length), text);
                                        reported = true;
                                    }
                            }
                        }
                    }
            };
            // A generator name that has no description leads to a value that is no array, so
            // nothing is visited and the layer is passed over here.
            for_each_modifier_shader(generators.get(order[i].generator).get("modifiers"), check);
        }
    }
}

}  // namespace

// Hands out a copy, so a caller may hold on to it while it changes the stores. Without a settings
// object the defaults of RendererSettings stand in.
RendererSettings RenderInterface::file_settings() const {
    return services_.settings ? *services_.settings : RendererSettings{};
}

// Sends each member of values to the render settings (settings true) or to the caps (false)
// through set_render_setting_value. Only render settings are checked against a declared kind. For
// that check the configuration's own settings must be merged first, which is why
// load_render_config calls merge_render_settings before this.
void RenderInterface::post_setting_values(bool settings, const ConfigValue& values, const char* config_name) {
    // A number's 32 bits, as a render variable's word holds them.
    const auto bits_of = [](auto number) {
        u32 bits = 0;
        std::memcpy(&bits, &number, sizeof bits);
        return static_cast<u64>(bits);
    };
    values.for_each_member([&](const char* key, const ConfigValue& value) {
        // A render setting keeps the kind the configuration declares: a
        // value of another kind would make every condition on it fail.
        const ConfigTree* declared = settings ? declared_render_setting(key) : nullptr;
        // Stays null for caps, for a key that is not declared and for a declared kind outside
        // these four; a null here means the value is passed on unchecked.
        const char* wanted = !declared                                 ? nullptr
                             : declared->type == ConfigTree::type_bool ? "true or false"
                             : declared->type == ConfigTree::type_int || declared->type == ConfigTree::type_float
                                 ? "a number"
                             : declared->type == ConfigTree::type_string ? "a text"
                                                                         : nullptr;
        // Whole numbers and fractions stand in for each other: a setting declared as 0.5 accepts
        // 2. The type posted below is that of the value, not that of the declaration. A flag or a
        // text must match exactly, so 1 is not taken for true.
        const bool fits = !wanted || (declared->type == ConfigTree::type_bool && value.type() == ConfigValue::flag) ||
                          (declared->type == ConfigTree::type_string && value.type() == ConfigValue::text) ||
                          ((declared->type == ConfigTree::type_int || declared->type == ConfigTree::type_float) &&
                           (value.type() == ConfigValue::whole || value.type() == ConfigValue::fraction));
        if (!fits) {
            char shown[value_description_size];
            log_message("RenderConfig",
                        "the settings file's win32.renderer.render_settings: \"%s\" takes %s, as %s declares it, not "
                        "%s; it is ignored",
                        key, wanted, config_name, describe_value(value, shown));
            return;
        }
        // Arrays and objects are passed on as a type that changes nothing.
        u32 type = 0;
        u64 word = 0;
        switch (value.type()) {
        case ConfigValue::flag:
            type = render_variable_bool;
            word = value.to_flag() ? 1 : 0;
            break;
        case ConfigValue::whole:
            type = render_variable_int;
            word = bits_of(value.to_whole());
            break;
        case ConfigValue::fraction:
            type = render_variable_float;
            word = bits_of(value.to_number());
            break;
        case ConfigValue::text:
            type = render_variable_string;
            // The word is the address of the text, not a copy, so the text has to last until the
            // value has been used. load_render_config holds its copy of the file settings for its
            // whole run and calls wait_until_idle right after each call.
            word = reinterpret_cast<uintptr_t>(value.to_text());
            break;
        default:
            break;
        }
        set_render_setting_value(settings, key, type, word);
    });
}

// Loads the configuration called name, or applies it anew when reload is set, in which case the
// registered shader libraries stay and only their passes are bound again. A failure is noted in
// loaded and does not end the run: the later steps still work, on empty sections if need be. The
// result is false for a missing resource, a wrong kind of "layer_configs" or "shader_libraries", a
// cycle among render targets, a group that fails to load, or a template that draws in no layer.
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
    // Both members outlive this call: unload_render_config and the viewport checks read
    // config_root_, and apply_user_settings loads again by config_name_. A missing resource leaves
    // an empty view, from which every section below reads as absent.
    config_root_ = blob ? ValueBlob::root(blob) : ConfigView();
    config_name_ = name;
    const RendererSettings file = file_settings();
    // The configuration's sections, each read once here.
    ConfigReader top(config_root_, "RenderConfig", config_name);
    const ConfigView config_settings = top.object("render_settings").view();
    const ConfigView config_caps = top.object("win_caps").view();
    const ConfigView texture_channel_names = top.array("texture_channels").view();
    // Materials and gui text bind their textures by channel: with none,
    // every such slot stays empty (text draws as solid blocks).
    if (texture_channel_names.type() == ConfigView::type_array && texture_channel_names.size() == 0)
        top.report("texture_channels",
                   "%s: \"%s\" is empty: no texture is bound by channel, so materials and gui text draw without "
                   "their textures");
    const ConfigView global_resources = top.array("global_resources").view();
    // False only for a key that is there with the wrong kind of value. A configuration that leaves
    // the key out is therefore not counted as a failed load on that ground.
    const auto absent_or = [&top](const char* key, ConfigValue::Type type) {
        const ConfigValue value = top.value(key);
        return value.is_nil() || value.type() == type;
    };
    // Without layer configurations nothing is drawn at all.
    const bool layers_readable = absent_or("layer_configs", ConfigValue::object);
    const ConfigView layer_configs = top.object("layer_configs").view();
    const bool libraries_readable = absent_or("shader_libraries", ConfigValue::array);
    const ConfigView libraries = top.array("shader_libraries").view();
    const ConfigView generator_descriptions = top.object("resource_generators").view();
    const ConfigView viewports = top.object("viewports").view();
    top.report_unknown_keys();
    loaded = loaded && layers_readable && libraries_readable;
    // A configuration with nothing to draw with says so once; the templates
    // its generators miss are not named one by one.
    const bool empty = blob && config_root_.type() == ConfigView::type_object && config_root_.size() == 0;
    const bool no_library = libraries.type() == ConfigView::type_array && libraries.size() == 0;
    if (empty)
        log_message("RenderConfig", "%s is empty: nothing is drawn", config_name);
    else if (no_library)
        log_message("RenderConfig", "%s names no shader library: nothing is drawn", config_name);

    // Render settings are layered from weakest to strongest: the configuration's values, then the
    // settings file's, then the user's. Changing the order of these steps changes which one wins.
    merge_render_settings(config_settings);
    post_setting_values(true, file.render_settings, config_name);
    // The file's values must have arrived before the store is read and written directly below.
    // Otherwise save_user_settings could copy values that are out of date, and a late one could
    // overwrite the user's choice.
    wait_until_idle();
    if (services_.user_settings) {
        // Fills the keys the user has not set with the current values, so the merged settings read
        // next hold a full set. A value the user already has is left alone.
        save_user_settings(*services_.user_settings);
        const RendererSettings chosen = with_user_settings(file, *services_.user_settings, nullptr, "");
        if (const ConfigTree* user = chosen.user_render_settings.tree()) {
            for (const auto& setting : user->object) {
                auto it = render_settings().object.find(setting.key);
                // A user setting is applied only when the store already has that key. One left
                // over from another configuration is ignored and adds nothing to the store.
                if (it != render_settings().object.end())
                    assign_user_render_setting(it->value, setting.value);
            }
        }
    }

    // The caps are built up in turn from the configuration, the device and the settings file. The
    // file's values are posted last, so they can override what the device wrote. The user settings
    // have no part in caps.
    merge_render_caps(config_caps);
    device_->write_caps(render_caps());
    post_setting_values(false, file.win_caps, config_name);
    wait_until_idle();

    set_texture_channels(texture_channel_names);

    char cycle[256];
    const bool cyclic = find_depends_on_cycle(global_resources, cycle, sizeof cycle);
    if (cyclic) {
        log_message("RenderInterface", "%s refused: its render targets depend on each other in a cycle: %s",
                    config_name, cycle);
        loaded = false;
    }

    // Releases and creations are recorded in separate contexts, because both are filled here while
    // the old resources must go before the new ones come. The old resources have to be recorded
    // for release before remove_owned drops them and the new list is parsed into the same store.
    RenderResourceContext* releases = device_->new_resource_context();
    RenderResourceContext* creations = device_->new_resource_context();
    global_resources_->release_gpu_resources(releases);
    global_resources_->remove_owned();
    // The cycle's line names its members: they are not named again as
    // depending on targets that are not there yet.
    global_resources_->parse_resource_list(global_resources, services_.resource_manager, nullptr, !cyclic);
    global_resources_->create_gpu_resources(creations);

    // Must come before the libraries are loaded or bound again, since both take the parsed layers
    // to bind their passes to.
    layer_configs_->parse(layer_configs, global_resources_, generator_descriptions);
    TempAllocator scratch;
    Array<LayerRecord> debug_layers(scratch);
    // Zeroing the whole record leaves every field not set below at 0, including the other render
    // target slots. The debug configuration thus has a single layer, sorted back to front, that
    // draws into the back buffer. The viewport template of the same name, added in
    // read_viewport_templates, goes with it.
    LayerRecord transparent;
    std::memset(&transparent, 0, sizeof transparent);
    transparent.name = name_id("transparent");
    transparent.sort = sort_back_front;
    transparent.render_targets[0] = name_id("back_buffer");
    debug_layers.push_back(transparent);
    layer_configs_->add(name_id(debug_config_name), debug_layers);

    // Libraries stay registered across a reload, but the layers may have
    // been renumbered: their passes are bound to the new ones.
    // Unreadable "shader_libraries" stand for libraries that are missing:
    // its line says why nothing draws, not one line per template.
    bool libraries_whole = libraries_readable;
    if (reload) {
        shader_library_loader_->rebind_passes(*layer_configs_);
    } else {
        // The shader manager is told about missing libraries and given the names before the first
        // group is loaded and before any generator is built, so that lookups made from then on
        // already know of them.
        shader_manager_->set_libraries_missing(!libraries_readable || no_library || empty);
        shader_manager_->set_names(resources ? resources->names() : nullptr);
        for_each_shader_library_group(libraries, [this, &libraries_whole](const char* group) {
            // load_group stands to the left of && on purpose: every group is loaded even after one
            // has failed. With the operands swapped, the first failure would skip all the groups
            // after it.
            libraries_whole = shader_library_loader_->load_group(group, *layer_configs_) && libraries_whole;
        });
    }
    loaded = loaded && libraries_whole;

    // Built after the global resources and the libraries, both of which it is given. It records
    // into the same creations context, so what the generators create is executed together with the
    // global resources at the end.
    resource_generator::BuildParameters generators{resource_generators_, shader_manager_, creations,
                                                   services_.resource_manager, device_, services_.job_system,
                                                   global_resources_, "", nullptr};
    resource_generators_->build(generator_descriptions, generators);
    // With a library missing its own line says why layers are not drawn; a
    // configuration without libraries draws nothing at all (set-ups that
    // draw nothing, such as tests, load it as it is).
    const bool names_libraries = libraries.type() == ConfigView::type_array && libraries.size() > 0;
    // The cheap conditions come first, so report_undrawn_layers runs, and logs, only when every
    // library was loaded and the layers could be read. Its false makes the load fail, whereas the
    // check on the order of layers below only logs.
    if (names_libraries && libraries_whole && layers_readable && !report_undrawn_layers(layer_configs))
        loaded = false;
    if (names_libraries && libraries_whole && layers_readable)
        report_layers_before_their_sources(layer_configs, generator_descriptions, *shader_library_loader_);

    read_viewport_templates(viewports);
    // Has to follow read_viewport_templates, which releases the blank template along with the
    // others. While it exists, find_viewport_template returns it for every name it does not know.
    if (empty)
        blank_viewport_template_ = allocator_.make_new<ViewportTemplate>(allocator_, ViewportRect{}, 0, 0, 0);

    wait_until_idle();
    // The releases are executed and waited for before the creations start, so the old resources
    // and their replacements need not exist side by side.
    execute_resource_contexts(1, &releases);
    wait_for_resource_context(releases);
    execute_resource_contexts(1, &creations);
    wait_for_resource_context(creations);
    wait_until_idle();
    return loaded;
}

// Replaces all templates: the old ones are deleted first, so no pointer from
// find_viewport_template may be kept across this call. Without a readable "viewports" object only
// the debug template is made.
void RenderInterface::read_viewport_templates(const ConfigView& viewports) {
    release_viewport_templates();
    if (viewports.type() == ConfigView::type_object) {
        const u32 count = viewports.size();
        for (u32 i = 0; i < count; ++i) {
            const char* key = nullptr;
            const ConfigView entry = viewports.entry_at(static_cast<int>(i), &key);
            char subject[160];
            std::snprintf(subject, sizeof subject, "viewport \"%s\"", key ? key : "");
            ConfigReader reader(entry, "RenderConfig", subject);
            auto* made = allocator_.make_new<ViewportTemplate>(allocator_);
            // The template is read before its names are checked; the check goes through the same
            // reader, so its lines carry the same subject.
            made->read(reader, global_resources_);
            report_unknown_viewport_names(reader);
            viewport_templates_.push_back(TemplateEntry{name_id(key ? key : ""), made});
        }
    }
    auto* debug = allocator_.make_new<ViewportTemplate>(allocator_, ViewportRect{}, name_id(debug_config_name),
                                                        name_id("back_buffer"), 0);
    viewport_templates_.push_back(TemplateEntry{name_id(debug_config_name), debug});
    // find_viewport_template searches by halves, so the list must be in ascending order of name
    // id. Anything added after this sort would break the lookup.
    std::sort(viewport_templates_.begin(), viewport_templates_.end(),
              [](const TemplateEntry& a, const TemplateEntry& b) { return a.name < b.name; });
}

// Checks one viewport's "layer_config" and "output_rt" against what has been parsed, so the layer
// configurations and global resources must be in place. It only logs. The output checks go from
// the gravest on, and each one that logs returns, so a viewport gets at most one line about its
// output's name.
void RenderInterface::report_unknown_viewport_names(ConfigReader& entry) const {
    entry.report_unknown_keys();
    // "layer_configs" that is no object has said so already, and a missing
    // "layer_config" too.
    const ConfigView configs = config_root_.get("layer_configs");
    const char* layer_text = entry.text("layer_config", "");
    const LayerConfig* layers = *layer_text ? layer_configs_->find(name_id(layer_text)) : nullptr;
    if ((configs.is_nil() || configs.type() == ConfigView::type_object) && *layer_text && !layers)
        log_message("RenderConfig", "%s names the unknown layer configuration \"%s\"", entry.subject(), layer_text);
    // One that is no array has said so already.
    if (layers && layers->layers.empty() &&
        configs.get(layer_text).type() == ConfigView::type_array)
        entry.report("layer_config", "%s: \"%s\" names \"%s\", a layer configuration without layers: the viewport "
                     "draws nothing",
                     layer_text);
    const char* output = entry.text("output_rt", nullptr);
    if (output && !global_resources_->contains(name_id(output))) {
        log_message("RenderConfig", "%s names the unknown render target \"%s\"", entry.subject(), output);
        return;
    }
    // The viewport draws only into a target, and its layers draw where they
    // say: "output_rt" sizes the camera's view alone.
    const RenderResource* resource = output ? global_resources_->find(name_id(output)) : nullptr;
    // A range test on the kind: it relies on the render target kinds lying together in the
    // enumeration, from render_target up to back_buffer. A new target kind has to be placed
    // between these two.
    if (resource && (resource->type < render_resource_kind_render_target ||
                     resource->type > render_resource_kind_back_buffer)) {
        entry.report("output_rt", "%s: \"%s\" names \"%s\", which is no render target: the viewport draws nothing",
                     output);
        return;
    }
    // The back buffer is where a frame ends, whatever the layers draw.
    if (!resource || resource->type == render_resource_kind_back_buffer || !layers || layers->layers.empty())
        return;
    const u32 target = name_id(output);
    // One layer with the target in one slot is enough to end the check without a line.
    for (const LayerRecord& layer : layers->layers)
        for (u32 slot : layer.render_targets)
            if (slot == target)
                return;
    entry.report("output_rt",
                 "%s: \"%s\" names \"%s\", which no layer of layer configuration \"%s\" draws into: it only sizes "
                 "the camera's view",
                 output, layer_text);
}

// Compares the layers that shader passes name with the layers that exist, in both directions. It
// returns false only when some template has no layer to draw in; layers that no pass names are
// logged but do not by themselves fail the load. It needs the libraries loaded and the layer
// configurations parsed.
bool RenderInterface::report_undrawn_layers(const ConfigView& layer_configs) const {
    if (layer_configs.type() != ConfigView::type_object)
        return true;
    const ResourceNames* names = services_.resource_manager ? services_.resource_manager->names() : nullptr;
    TempAllocator scratch;
    // Every layer that a pass of a registered template names.
    Array<u32> named(scratch);
    // Walks every template of every loaded group and skips an id whose library is not found. A
    // return inside a visitor ends only the visit of that one record.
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
    // The layers no pass names: those that run a resource generator draw
    // with it; the others draw nothing.
    struct Unnamed {
        const char* config;
        const char* layer;
        bool runs_generator;
    };
    Array<Unnamed> unnamed(scratch);
    for (u32 i = 0; i < layer_configs.size(); ++i) {
        const char* key = nullptr;
        const ConfigView layers = layer_configs.entry_at(static_cast<int>(i), &key);
        // Counts the chosen layers so that this walk stops at the same limit as the layers in use;
        // a layer past it is not also reported as undrawn.
        u32 kept = 0;
        for_each_chosen_description(layers, nullptr, [&](const ConfigView& description) {
            // Layers past the limit are ignored, and named once by it.
            if (kept == max_layers)
                return;
            ++kept;
            const char* text = description.get("name").to_string();
            if (!sorted_contains(named, name_id(text)))
                unnamed.push_back(Unnamed{key ? key : "", text, *description.get("resource_generator").to_string() != 0});
        });
    }
    // A template draws only in the layers its passes name; layer 0 is none
    // in particular (the pass draws under the caller's key alone).
    Array<u32> layers(scratch);
    collect_layer_names(layer_configs, layers);
    // Adds the parsed layers to the names from the configuration's text. They include the debug
    // configuration's "transparent" layer, which that text need not contain; without them a
    // template that draws only there would count as drawing nowhere.
    for (u32 c = 0; c < layer_configs_->size(); ++c)
        for (const LayerRecord& layer : layer_configs_->at(c).layers)
            layers.push_back(layer.name);
    std::sort(layers.begin(), layers.end());
    struct Orphan {
        u32 shader_template;
        u32 missing_layer;
    };
    Array<Orphan> orphans(scratch);
    // One usable pass clears the whole template, whatever the others name. With passes in X and Y
    // where only Y exists, the visitor returns at Y. With neither there, the template is kept with
    // X, the first one missing. A template without passes leaves missing at 0 and is not listed.
    for_each_template([&](const ShaderTemplateRecord& record) {
        u32 missing = 0;
        for (u32 p = 0; p < record.pass_count; ++p) {
            const u32 layer = record.pass_layers[p];
            if (layer == 0 || sorted_contains(layers, layer))
                return;
            missing = missing ? missing : layer;
        }
        if (missing)
            orphans.push_back(Orphan{record.name, missing});
    });

    // Logs the unnamed layers of one sort, with or without a generator, and tells whether there
    // were any. The caller uses that answer to choose what to say next.
    const auto name_layers = [&unnamed](bool with_generator) {
        bool any = false;
        for (const Unnamed& layer : unnamed)
            if (layer.runs_generator == with_generator) {
                log_message("RenderConfig",
                            "layer \"%s\" of layer configuration \"%s\" is named by no shader pass: nothing draws "
                            "in it",
                            layer.layer, layer.config);
                any = true;
            }
        return any;
    };
    // Templates that draw nowhere leave the frame without them: start-up
    // ends. A layer no pass names is most likely the layer renamed, and
    // says so alone (one that runs no generator first).
    if (orphans.empty()) {
        name_layers(false);
        return true;
    }
    // The short circuit picks a single explanation. If layers without a generator were named,
    // nothing more is said; if not, those with a generator are; only when there are neither does
    // each template get its own line. The result is false in all three cases.
    if (!name_layers(false) && !name_layers(true)) {
        for (const Orphan& orphan : orphans) {
            // Two buffers, because both names are needed at once in a single call.
            char template_text[resource_description_size], layer_text[resource_description_size];
            log_message("RenderConfig", "shader template %s draws in no layer: no layer configuration has its layer %s",
                        describe_name(names, orphan.shader_template, template_text),
                        describe_name(names, orphan.missing_layer, layer_text));
        }
    }
    return false;
}

// Leaves an empty list and a null blank template. Clearing the pointer matters, since loading and
// unloading both come through here and a second call must not delete the same template again.
void RenderInterface::release_viewport_templates() {
    for (const TemplateEntry& entry : viewport_templates_)
        allocator_.delete_object(entry.viewport_template);
    viewport_templates_.resize(0);
    if (blank_viewport_template_)
        allocator_.delete_object(blank_viewport_template_);
    blank_viewport_template_ = nullptr;
}

// Needs the order that read_viewport_templates sets up. A name that is not found yields the blank
// template, which is null unless the loaded configuration was empty, so callers must expect null.
// The pointer lasts until the templates are next released.
const ViewportTemplate* RenderInterface::find_viewport_template(u32 name) const {
    const TemplateEntry* end = viewport_templates_.data() + viewport_templates_.size();
    const TemplateEntry* it = std::lower_bound(viewport_templates_.data(), end, name,
                                               [](const TemplateEntry& e, u32 n) { return e.name < n; });
    return it != end && it->name == name ? it->viewport_template : blank_viewport_template_;
}

// Undoes a load. The GPU resources of the global resources and generators are recorded for
// release, executed and waited for before the templates, libraries and layers go.
void RenderInterface::unload_render_config() {
    wait_until_idle();
    RenderResourceContext* releases = device_->new_resource_context();
    global_resources_->release_gpu_resources(releases);
    global_resources_->remove_owned();
    resource_generators_->release_all(releases);
    execute_resource_contexts(1, &releases);
    wait_for_resource_context(releases);
    release_viewport_templates();
    // The names of the groups come from the configuration itself, so config_root_ may be cleared
    // only after this walk, as the last step.
    for_each_shader_library_group(config_root_.get("shader_libraries"),
                                  [this](const char* group) { shader_library_loader_->unload_group(group); });
    layer_configs_->clear();
    shader_manager_->set_libraries_missing(false);
    config_root_ = ConfigView();
}

// Completes user with whatever it lacks: display values from the settings file, render settings
// from the current store. A member that is there is kept, so running it again changes nothing
// already chosen. An absent "aspect_ratio", for instance, takes the file's value, while one the
// user has set stays.
void RenderInterface::save_user_settings(ConfigTree& user) {
    const RendererSettings file = file_settings();
    ConfigTree& aspect_ratio = entry(user, "aspect_ratio");
    if (aspect_ratio.type == ConfigTree::type_nil) {
        aspect_ratio.type = ConfigTree::type_float;
        aspect_ratio.float_value = file.aspect_ratio;
    }
    const struct {
        const char* key;
        i32 value;
    } wholes[] = {{"adapter_index", file.adapter_index}, {"fullscreen_output", file.fullscreen_output}};
    for (const auto& whole : wholes) {
        ConfigTree& value = entry(user, whole.key);
        if (value.type == ConfigTree::type_nil) {
            value.type = ConfigTree::type_int;
            value.int_value = whole.value;
        }
    }
    ConfigTree& fullscreen = entry(user, "fullscreen");
    if (fullscreen.type == ConfigTree::type_nil) {
        fullscreen.type = ConfigTree::type_bool;
        fullscreen.bool_value = file.fullscreen;
    }
    ConfigTree& resolution = entry(user, "screen_resolution");
    // Stricter than the nil tests above: anything that is no array is replaced by the file's two
    // sizes, width first. An array is kept as it is, whatever its length.
    if (resolution.type != ConfigTree::type_array) {
        resolution.make_array();
        for (u32 i = 0; i < 2; ++i) {
            ConfigTree& size = resolution.element(i);
            size.type = ConfigTree::type_int;
            size.int_value = file.screen_resolution[i];
        }
    }
    ConfigTree& settings = entry(user, "render_settings");
    if (settings.type != ConfigTree::type_object)
        settings.make_object();
    if (render_settings().type == ConfigTree::type_object) {
        for (const auto& setting : render_settings().object) {
            // Adds only keys the user lacks. Keys that the store does not have stay in user
            // untouched.
            if (!settings.object.contains(setting.key))
                settings[setting.key] = setting.value;
        }
    }
}

// Loads the configuration again so that the render settings take effect, then applies the display
// choice to the first window. The reload takes its render settings from services_.user_settings,
// while the size, output and fullscreen flag are read from user.
void RenderInterface::apply_user_settings(ConfigTree& user) {
    wait_until_idle();
    load_render_config(config_name_, true);
    wait_until_idle();
    const RendererSettings chosen = with_user_settings(file_settings(), user, nullptr, "");
    const i32 output_index = chosen.fullscreen_output;
    const bool fullscreen = chosen.fullscreen;
    i32 width = chosen.screen_resolution[0];
    i32 height = chosen.screen_resolution[1];

    // Without a window the render settings have still been applied; only the display part is left
    // out.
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
        // A refused size is replaced by the window's present one, so the code below runs on
        // unchanged: the window is still centred, only its size stays.
        if (screen_size_refusal(width, height, why)) {
            log_message("RenderInterface", "screen_resolution %d x %d is refused: %s; the window keeps %d x %d",
                        width, height, why, window->width(), window->height());
            width = window->width();
            height = window->height();
        }
        // Centred on the chosen output; on the desktop when there is no such output.
        IDXGIOutput* output = device_->output(static_cast<u32>(output_index));
        DXGI_OUTPUT_DESC description{};
        // A negative HRESULT means failure. description is a copy, so its rectangle stays valid
        // after the output is released, and the Release gives back the reference obtained above
        // whether or not GetDesc succeeded.
        const bool described = output && output->GetDesc(&description) >= 0;
        if (output)
            output->Release();
        window->resize_centered(width, height, described ? &description.DesktopCoordinates : nullptr);
        window->update();
    }
    // Posted in both cases, after the size has been dealt with, so that leaving full screen is
    // carried out too.
    auto command = make_render_command<SetFullscreenCommand>(render_command_set_fullscreen);
    command.fullscreen = fullscreen ? 1 : 0;
    command.output_index = output_index;
    command.window = window;
    post_command(command.header);
    // The commands hold a bare pointer to the window, and the switch happens when they are
    // executed. Waiting for the fence makes sure they are done before the window is updated and
    // before the caller goes on.
    wait_for_fence(insert_fence());
    window->update();
}

}  // namespace torven
