#include "render/render_config.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "application/resources/register_resource_types.h"
#include "application/resources/resource_manager.h"
#include "foundation/config/config_tree.h"
#include "foundation/containers/murmur_hash.h"
#include "foundation/core/log.h"
#include "render/d3d11/render_context.h"
#include "render/d3d11/render_device.h"
#include "render/d3d11/render_resource_context.h"
#include "render/render_config_checks.h"
#include "render/render_settings.h"
#include "render/render_world_proxy.h"
#include "render/state_reflection_fold.h"
#include "render/texture_image.h"

namespace torven {

namespace {

constexpr u32 render_target_slots = 8;

const char* string_or(const ConfigView& value, const char* fallback) {
    const char* text = value.type() == ConfigView::type_string ? value.to_string() : nullptr;
    return text ? text : fallback;
}

i32 int_or(const ConfigView& value, i32 fallback) {
    return value.type() == ConfigView::type_int ? value.to_int() : fallback;
}

f32 number_or(const ConfigView& value, f32 fallback) {
    if (value.type() == ConfigView::type_float)
        return value.to_float();
    if (value.type() == ConfigView::type_int)
        return static_cast<f32>(value.to_int());
    return fallback;
}

bool is_text(const ConfigView& value, const char* text) {
    return value.type() == ConfigView::type_string && value.to_string() && std::strcmp(value.to_string(), text) == 0;
}

// Rounds size up to a multiple of align (truncating division, as the
// configurations expect); an alignment below 1 leaves the size.
i32 aligned(i32 size, i32 align) {
    if (align < 1)
        return size;
    return static_cast<i32>((static_cast<i64>(size) - 1) / align + 1) * align;
}

i32 setting_int(const ConfigTree& value) {
    if (value.type == ConfigTree::type_int)
        return value.int_value;
    if (value.type == ConfigTree::type_float && std::isfinite(value.float_value) &&
        std::fabs(value.float_value) < 2147483648.0f)
        return static_cast<i32>(value.float_value);
    return 0;
}

bool is_target_kind(u32 kind) { return kind <= render_resource_kind_back_buffer; }

// Why the device refuses a described texture or plain render target (the
// sizes of dependent targets are known only to the device), or null. A
// dependent target without a source (its line names the source) has no size
// at all: the device is not asked for it.
bool has_no_source(const RenderResource* resource) {
    return resource && resource->type == render_resource_kind_dependent_render_target &&
           !static_cast<const DependentRenderTarget*>(resource)->depends_on;
}

const char* device_refusal(const RenderResource* resource) {
    if (has_no_source(resource))
        return "it depends on no resource";
    if (resource && resource->type == render_resource_kind_render_target)
        return render_target_refusal(static_cast<const RenderTarget*>(resource)->description());
    if (resource && resource->type == render_resource_kind_texture)
        return texture_refusal(static_cast<const TextureImage*>(resource)->description());
    return nullptr;
}

}  // namespace

u32 name_id(const char* text) {
    return static_cast<u32>(murmur_hash_64(text, static_cast<u32>(std::strlen(text)), 0) >> 32);
}

namespace {

// The format of a configuration's format name; -1 for unknown names.
i32 named_format(const char* name) {
    static constexpr struct {
        const char* name;
        i32 format;
    } formats[] = {{"R8G8B8A8", 0},      {"R32F", 1},          {"DEPTH_STENCIL", 3},
                   {"R32G32B32A32F", 9}, {"SHADOW_MAP", 10},   {"HDR_ACCUMULATION", 11},
                   {"BUFFER_32F", 12},   {"R16F", 13},         {"UNKNOWN", 15}};
    for (const auto& entry : formats)
        if (std::strcmp(entry.name, name) == 0)
            return entry.format;
    return -1;
}

}  // namespace

u32 texture_format_from_name(const char* name) {
    const i32 format = named_format(name);
    return format < 0 ? 0 : static_cast<u32>(format);
}

bool is_texture_format_name(const char* name) { return named_format(name) >= 0; }

bool static_branch_condition(const ConfigView& branch) {
    const ConfigView platform = branch.get("platform");
    if (platform.type() == ConfigView::type_string && !is_text(platform, "win"))
        return false;
    const ConfigView settings = branch.get("render_settings");
    if (settings.type() == ConfigView::type_object && !ConfigTree::matches(render_settings(), settings))
        return false;
    const ConfigView caps = branch.get("render_caps");
    return caps.type() != ConfigView::type_object || ConfigTree::matches(render_caps(), caps);
}

bool is_static_branch(const ConfigView& description) { return is_text(description.get("type"), "static_branch"); }

// Resource sets.

RenderResourceSet::RenderResourceSet(Allocator& parent)
    : TraceAllocator("RenderResourceSet", parent), entries_(*this) {}

RenderResourceSet::~RenderResourceSet() { entries_.free(); }

void RenderResourceSet::insert(const Entry& entry) {
    entries_.push_back(entry);
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
}

void RenderResourceSet::add(u32 name, RenderResource* resource) { insert(Entry{name, resource, 0, 0}); }

bool RenderResourceSet::contains(u32 name) const {
    const Entry* end = entries_.data() + entries_.size();
    const Entry* it = std::lower_bound(entries_.data(), end, name, [](const Entry& e, u32 n) { return e.name < n; });
    return it != end && it->name == name;
}

RenderResource* RenderResourceSet::find(u32 name) const {
    const Entry* end = entries_.data() + entries_.size();
    const Entry* it = std::lower_bound(entries_.data(), end, name, [](const Entry& e, u32 n) { return e.name < n; });
    return it != end && it->name == name ? it->resource : nullptr;
}

void RenderResourceSet::parse_resource_list(const ConfigView& descriptions, ResourceManager* resources,
                                            const RenderResourceSet* parent, bool name_dangling_sources) {
    if (descriptions.type() != ConfigView::type_array)
        return;
    name_dangling_sources_ = name_dangling_sources;
    const u32 count = descriptions.size();
    for (u32 i = 0; i < count; ++i)
        read_description(descriptions.at(static_cast<int>(i)), resources, parent, 0);
    name_dangling_sources_ = true;
}

void RenderResourceSet::parse_resources(const ConfigView& description, ResourceManager* resources,
                                        const RenderResourceSet* parent) {
    read_description(description, resources, parent, 0);
}

void RenderResourceSet::read_description(const ConfigView& description, ResourceManager* resources,
                                         const RenderResourceSet* parent, u32 depth) {
    if (description.type() != ConfigView::type_object)
        return;
    const ConfigView type = description.get("type");
    if (is_text(type, "static_branch")) {
        if (depth >= max_static_branch_depth)
            return;
        check_description_keys("RenderConfig", "a static branch of the resources", description,
                               static_branch_key_rules);
        const ConfigView chosen = description.get(static_branch_condition(description) ? "pass" : "fail");
        if (chosen.type() != ConfigView::type_array)
            return;
        const u32 count = chosen.size();
        for (u32 i = 0; i < count; ++i)
            read_description(chosen.at(static_cast<int>(i)), resources, parent, depth + 1);
        return;
    }
    // Every entry made from a description is owned, so a reload replaces
    // it, an entry without a resource included.
    const char* name = string_or(description.get("name"), "");
    Entry entry{name_id(name), nullptr, 1, 0};
    const bool target = is_text(type, "render_target");
    const char* kind = target ? "render target" : "texture";
    // One line per mistake: a description whose keys were named as wrong
    // says nothing more (its size or format follow from the wrong key).
    bool reported = false;
    char subject[160];
    std::snprintf(subject, sizeof subject, "%s \"%s\"", kind, name);
    if (target || is_text(type, "texture")) {
        reported = !check_description_keys("RenderConfig", subject, description,
                                           target ? render_target_key_rules : texture_key_rules);
        if (!reported && description.get("name").is_nil()) {
            log_message("RenderConfig", "a %s has no \"name\"", kind);
            reported = true;
        }
    } else {
        char shown[96];
        if (type.type() == ConfigView::type_string)
            log_message("RenderConfig", "resource \"%s\" has the unknown type \"%s\"", name, type.to_string());
        else
            log_message("RenderConfig", "resource \"%s\" has %s where its \"type\" belongs", name,
                        type.is_nil() ? "nothing" : describe_value(type, shown, sizeof shown));
        reported = true;
    }
    if (target)
        entry.resource = make_render_target(description, parent);
    else if (is_text(type, "texture"))
        entry.resource = make_texture(description, resources, entry.shared);
    const char* format = string_or(description.get("format"), nullptr);
    if (!reported && entry.resource && !entry.shared && format && !is_texture_format_name(format))
        log_message("RenderConfig", "%s \"%s\" has the unknown format \"%s\": it is made R8G8B8A8", kind, name,
                    format);
    if (!reported && name_dangling_sources_ && entry.resource &&
        entry.resource->type == render_resource_kind_dependent_render_target &&
        !static_cast<DependentRenderTarget*>(entry.resource)->depends_on)
        log_message("RenderConfig", "render target \"%s\" depends on \"%s\", which is not a resource of the "
                    "configuration", name, string_or(description.get("depends_on"), ""));
    // A description the device would refuse is named here, and its GPU
    // resource is never asked for (create_gpu_resources).
    const bool dependent = entry.resource && entry.resource->type == render_resource_kind_dependent_render_target;
    if (const char* refused = entry.shared || reported || dependent ? nullptr : device_refusal(entry.resource)) {
        const TextureDescription d = entry.resource->type == render_resource_kind_texture
                                         ? static_cast<const TextureImage*>(entry.resource)->description()
                                         : static_cast<const RenderTarget*>(entry.resource)->description();
        log_message("RenderConfig", "%s \"%s\" (%d x %d, format %u) is refused: %s", kind, name,
                    static_cast<i32>(d.width), static_cast<i32>(d.height), d.format, refused);
    }
    insert(entry);
}

RenderResource* RenderResourceSet::make_texture(const ConfigView& description, ResourceManager* resources,
                                                u8& shared) {
    const char* resource = string_or(description.get("resource"), "");
    if (*resource) {
        shared = 1;
        void* loaded = resources ? resources->get(resource_type_id("texture"), Id64(String(resource))) : nullptr;
        return loaded ? static_cast<TextureImage*>(loaded) : nullptr;
    }
    auto* image = make_new<TextureImage>(*this);
    const bool cube = is_text(description.get("image_type"), "image_cube");
    image->format = texture_format_from_name(string_or(description.get("format"), "UNKNOWN"));
    image->image_type = cube ? 2 : 0;
    image->width = static_cast<u32>(int_or(description.get("width"), -1));
    image->height = static_cast<u32>(int_or(description.get("height"), -1));
    image->faces = cube ? 6 : 1;
    image->mip_levels = static_cast<u32>(int_or(description.get("mip_levels"), 1));
    return image;
}

RenderResource* RenderResourceSet::make_render_target(const ConfigView& description, const RenderResourceSet* parent) {
    RenderTarget* target;
    const ConfigView depends_on = description.get("depends_on");
    if (!depends_on.is_nil()) {
        auto* dependent = make_new<DependentRenderTarget>();
        const u32 source = name_id(string_or(depends_on, ""));
        dependent->depends_on = find(source);
        if (!dependent->depends_on && parent)
            dependent->depends_on = parent->find(source);
        dependent->w_scale = number_or(description.get("w_scale"), 1.0f);
        dependent->h_scale = number_or(description.get("h_scale"), 1.0f);
        dependent->width_align = static_cast<u32>(std::max(int_or(description.get("width_align"), 1), 1));
        dependent->height_align = static_cast<u32>(std::max(int_or(description.get("height_align"), 1), 1));
        target = dependent;
    } else {
        target = make_new<RenderTarget>(render_resource_kind_render_target);
        i32 width = int_or(description.get("width"), -1);
        i32 height = int_or(description.get("height"), -1);
        if (!description.get("width_align").is_nil())
            width = aligned(width, int_or(description.get("width_align"), 1));
        if (!description.get("height_align").is_nil())
            height = aligned(height, int_or(description.get("height_align"), 1));
        const ConfigView setting_name = description.get("size_from_render_setting");
        if (setting_name.type() == ConfigView::type_string && setting_name.to_string() &&
            render_settings().type == ConfigTree::type_object) {
            auto it = render_settings().object.find(String(setting_name.to_string()));
            if (it != render_settings().object.end()) {
                const ConfigTree& size = it->value;
                const bool pair = size.type == ConfigTree::type_array && size.array.size() >= 2;
                width = pair ? setting_int(size.array[0]) : 0;
                height = pair ? setting_int(size.array[1]) : 0;
            }
        }
        target->width = static_cast<u32>(width);
        target->height = static_cast<u32>(height);
    }
    const bool cube = is_text(description.get("image_type"), "image_cube");
    target->mip_levels = static_cast<u32>(int_or(description.get("mip_levels"), 1));
    target->image_type = cube ? 2 : 0;
    target->faces = cube ? 6 : 1;
    target->format = texture_format_from_name(string_or(description.get("format"), "UNKNOWN"));
    const ConfigView clearing = description.get("hint_needs_clearing");
    target->hint_needs_clearing = clearing.type() == ConfigView::type_bool && clearing.to_bool() ? 1 : 0;
    return target;
}

void RenderResourceSet::create_gpu_resources(RenderResourceContext* context) {
    for (const Entry& entry : entries_)
        if (entry.owned && !entry.shared && entry.resource && !device_refusal(entry.resource))
            context->create(*entry.resource);
}

void RenderResourceSet::release_gpu_resources(RenderResourceContext* context) {
    // Render targets are per-swap-chain templates without a handle of their
    // own; other kinds are released only once created.
    for (const Entry& entry : entries_)
        if (entry.owned && !entry.shared && entry.resource && !has_no_source(entry.resource) &&
            (entry.resource->handle != invalid_render_resource_handle ||
             entry.resource->type == render_resource_kind_render_target ||
             entry.resource->type == render_resource_kind_dependent_render_target))
            context->release(*entry.resource);
}

void RenderResourceSet::remove_owned() {
    u32 kept = 0;
    for (u32 i = 0; i < entries_.size(); ++i) {
        Entry& entry = entries_[i];
        if (!entry.owned) {
            entries_[kept++] = entry;
            continue;
        }
        if (entry.shared || !entry.resource)
            continue;
        if (is_target_kind(entry.resource->type))
            delete_object(static_cast<Texture*>(entry.resource));
        else
            deallocate(entry.resource);
    }
    entries_.resize(kept);
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
}

void RenderResourceSet::copy_owned_from(const RenderResourceSet& source) {
    const u32 first = entries_.size();
    for (const Entry& entry : source.entries_) {
        if (!entry.owned)
            continue;
        Entry copy = entry;
        if (!entry.shared && entry.resource) {
            RenderResource* made = nullptr;
            switch (entry.resource->type) {
            case render_resource_kind_texture: {
                // Described textures hold no surfaces: the copy takes the
                // description only, on this set's memory.
                const auto* from = static_cast<const TextureImage*>(entry.resource);
                auto* image = make_new<TextureImage>(*this);
                image->format = from->format;
                image->image_type = from->image_type;
                image->width = from->width;
                image->height = from->height;
                image->faces = from->faces;
                image->mip_levels = from->mip_levels;
                made = image;
                break;
            }
            case render_resource_kind_render_target:
                made = make_new<RenderTarget>(*static_cast<const RenderTarget*>(entry.resource));
                break;
            case render_resource_kind_dependent_render_target:
                made = make_new<DependentRenderTarget>(*static_cast<const DependentRenderTarget*>(entry.resource));
                break;
            default:
                break;
            }
            if (made)
                made->handle = invalid_render_resource_handle;
            copy.resource = made;
        }
        entries_.push_back(copy);
    }
    // Dependent targets sized from an entry of source now follow its copy.
    for (u32 i = first; i < entries_.size(); ++i) {
        RenderResource* made = entries_[i].resource;
        if (!made || made->type != render_resource_kind_dependent_render_target || entries_[i].shared)
            continue;
        auto* dependent = static_cast<DependentRenderTarget*>(made);
        for (u32 k = 0; k < source.entries_.size(); ++k) {
            const Entry& from = source.entries_[k];
            if (from.resource && from.resource == dependent->depends_on) {
                for (u32 j = first; j < entries_.size(); ++j)
                    if (entries_[j].name == from.name && entries_[j].owned)
                        dependent->depends_on = entries_[j].resource;
                break;
            }
        }
    }
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
}

// Layer configurations.

namespace {

u32 sort_mode(const char* name) {
    if (std::strcmp(name, "BACK_FRONT") == 0)
        return sort_back_front;
    if (std::strcmp(name, "NOTHING") == 0)
        return sort_nothing;
    return sort_front_back;
}

}  // namespace

void read_layer_array(const ConfigView& descriptions, Array<LayerRecord>& out) {
    for_each_chosen_description(
        descriptions,
        [&out](const ConfigView& description) {
            LayerRecord layer;
            std::memset(&layer, 0, sizeof layer);
            layer.name = name_id(string_or(description.get("name"), ""));
            layer.resource_generator = name_id(string_or(description.get("resource_generator"), ""));
            layer.depth_stencil_target = name_id(string_or(description.get("depth_stencil_target"), ""));
            // Names past the eighth have no slot and are ignored.
            u32 slot = 0;
            for_each_listed_name(string_or(description.get("render_targets"), ""), [&](u32 name, const char*, u32) {
                layer.render_targets[slot++] = name;
                return slot < render_target_slots;
            });
            // A layer without a sort mode sorts front to back.
            layer.sort = sort_mode(string_or(description.get("sort"), ""));
            layer.max_resolve_count = int_or(description.get("max_resolve_count"), -1);
            layer.key = static_cast<u64>(out.size() + 1) << layer_key_shift;
            out.push_back(layer);
        });
}

namespace {

bool is_sort_name(const char* name) {
    return std::strcmp(name, "FRONT_BACK") == 0 || std::strcmp(name, "BACK_FRONT") == 0 ||
           std::strcmp(name, "NOTHING") == 0;
}

// Calls visit(layer) for every layer of a configuration's array, a static
// branch's chosen array read in its place; branch(branch) for each branch.
template <class Layer, class Branch>
void for_each_layer_description(const ConfigView& descriptions, Layer layer, Branch branch, u32 depth = 0) {
    if (descriptions.type() != ConfigView::type_array || depth > max_static_branch_depth)
        return;
    for (u32 i = 0; i < descriptions.size(); ++i) {
        const ConfigView description = descriptions.at(static_cast<int>(i));
        if (description.type() != ConfigView::type_object)
            continue;
        if (is_static_branch(description)) {
            branch(description);
            for_each_layer_description(description.get(static_branch_condition(description) ? "pass" : "fail"),
                                       layer, branch, depth + 1);
        } else {
            layer(description);
        }
    }
}

}  // namespace

void report_layer_mistakes(const ConfigView& layer_configs, const RenderResourceSet& resources,
                           const ConfigView& generators) {
    if (layer_configs.type() != ConfigView::type_object)
        return;
    const u32 count = layer_configs.size();
    for (u32 i = 0; i < count; ++i) {
        const char* key = nullptr;
        const ConfigView layers = layer_configs.entry_at(static_cast<int>(i), &key);
        const char* config = key ? key : "";
        if (layers.type() != ConfigView::type_array) {
            char shown[96];
            log_message("RenderConfig", "layer configuration \"%s\" is %s where an array of layers belongs", config,
                        describe_value(layers, shown, sizeof shown));
            continue;
        }
        char branch_subject[160];
        std::snprintf(branch_subject, sizeof branch_subject, "a static branch of layer configuration \"%s\"", config);
        auto branch = [&](const ConfigView& description) {
            check_description_keys("RenderConfig", branch_subject, description, static_branch_key_rules);
        };
        auto layer_of = [&](const ConfigView& description) {
            const char* layer = string_or(description.get("name"), "");
            char subject[192];
            std::snprintf(subject, sizeof subject, "layer \"%s\" of layer configuration \"%s\"", layer, config);
            check_description_keys("RenderConfig", subject, description, layer_key_rules);
            const char* sort = string_or(description.get("sort"), "");
            if (*sort && !is_sort_name(sort))
                log_message("RenderConfig", "%s has the unknown sort \"%s\": it sorts front to back", subject, sort);
            const char* generator = string_or(description.get("resource_generator"), "");
            if (*generator && (generators.type() != ConfigView::type_object || generators.get(generator).is_nil()))
                log_message("RenderConfig", "%s names the unknown resource generator \"%s\"", subject, generator);
            auto check = [&](u32 name, const char* text, u32 length) {
                if (!resources.contains(name))
                    log_message("RenderConfig", "%s names the unknown render target \"%.*s\"", subject,
                                static_cast<int>(length), text);
                return true;
            };
            for_each_listed_name(string_or(description.get("render_targets"), ""), check);
            for_each_listed_name(string_or(description.get("depth_stencil_target"), ""), check);
        };
        for_each_layer_description(layers, layer_of, branch);
    }
}

namespace {

void collect_layer_names(const ConfigView& descriptions, Array<u32>& out, u32 depth) {
    if (descriptions.type() != ConfigView::type_array || depth > max_static_branch_depth)
        return;
    for (u32 i = 0; i < descriptions.size(); ++i) {
        const ConfigView description = descriptions.at(static_cast<int>(i));
        if (is_static_branch(description)) {
            collect_layer_names(description.get("pass"), out, depth + 1);
            collect_layer_names(description.get("fail"), out, depth + 1);
        } else if (description.type() == ConfigView::type_object) {
            out.push_back(name_id(string_or(description.get("name"), "")));
        }
    }
}

}  // namespace

void collect_layer_names(const ConfigView& layer_configs, Array<u32>& out) {
    if (layer_configs.type() != ConfigView::type_object)
        return;
    for (u32 i = 0; i < layer_configs.size(); ++i)
        collect_layer_names(layer_configs.entry_at(static_cast<int>(i), nullptr), out, 0);
}

LayerConfigTable::LayerConfigTable(Allocator& allocator) : allocator_(&allocator), entries_(allocator) {}

LayerConfigTable::~LayerConfigTable() {
    clear();
    entries_.free();
}

void LayerConfigTable::clear() {
    for (LayerConfig* entry : entries_)
        allocator_->delete_object(entry);
    entries_.resize(0);
}

void LayerConfigTable::sort_and_number() {
    std::sort(entries_.begin(), entries_.end(), [](const LayerConfig* a, const LayerConfig* b) { return a->name < b->name; });
    for (u32 i = 0; i < entries_.size(); ++i)
        entries_[i]->index = i;
}

void LayerConfigTable::parse(const ConfigView& layer_configs) {
    clear();
    if (layer_configs.type() == ConfigView::type_object) {
        const u32 count = layer_configs.size();
        for (u32 i = 0; i < count; ++i) {
            const char* key = nullptr;
            const ConfigView layers = layer_configs.entry_at(static_cast<int>(i), &key);
            auto* entry = allocator_->make_new<LayerConfig>(*allocator_);
            entry->name = name_id(key ? key : "");
            read_layer_array(layers, entry->layers);
            entries_.push_back(entry);
        }
    }
    sort_and_number();
}

void LayerConfigTable::add(u32 name, const Array<LayerRecord>& layers) {
    auto* entry = allocator_->make_new<LayerConfig>(*allocator_);
    entry->name = name;
    entry->layers = layers;
    entries_.push_back(entry);
    sort_and_number();
}

const LayerConfig* LayerConfigTable::find(u32 name) const {
    LayerConfig* const* end = entries_.data() + entries_.size();
    LayerConfig* const* it =
        std::lower_bound(entries_.data(), end, name, [](const LayerConfig* e, u32 n) { return e->name < n; });
    return it != end && (*it)->name == name ? *it : nullptr;
}

// Viewports.

ViewportTemplate::ViewportTemplate(Allocator& parent)
    : allocator("ViewportTemplate", parent), resources(allocator) {}

ViewportTemplate::ViewportTemplate(Allocator& parent, const ViewportRect& from, u32 layer, u32 target, u32 destination)
    : allocator("ViewportTemplate", parent),
      rect(from),
      layer_config(layer),
      output_rt(target),
      output_dst(destination),
      resources(allocator) {}

ViewportTemplate::~ViewportTemplate() { release(); }

void ViewportTemplate::read(const ConfigView& entry) {
    resources.parse_resource_list(entry.get("resources"), nullptr, nullptr);
    layer_config = name_id(string_or(entry.get("layer_config"), ""));
    output_rt = name_id(string_or(entry.get("output_rt"), ""));
    output_dst = name_id(string_or(entry.get("output_dst"), ""));
}

void ViewportTemplate::release() { resources.remove_owned(); }

GameViewport::GameViewport(const ViewportTemplate& from)
    : rect(from.rect),
      layer_config(from.layer_config),
      output_rt(from.output_rt),
      output_dst(from.output_dst),
      viewport_template(&from) {}

void GameViewport::set_rect(f32 x, f32 y, f32 width, f32 height) {
    rect = ViewportRect{x, y, width, height};
    if (void* payload = RenderWorldProxy::write_state(owner, render_object_type_viewport, viewport_rect_message_size))
        std::memcpy(static_cast<u8*>(payload) + 8, &rect, sizeof rect);
}

RenderViewport::RenderViewport(const GameViewport& viewport, Allocator& allocator)
    : RenderObject(render_object_type_viewport),
      rect(viewport.rect),
      layer_config(viewport.layer_config),
      output_rt(viewport.output_rt),
      output_dst(viewport.output_dst),
      resources(allocator),
      variable_overrides(allocator) {
    if (viewport.viewport_template)
        resources.copy_owned_from(viewport.viewport_template->resources);
}

RenderViewport::~RenderViewport() { resources.remove_owned(); }

void RenderViewport::create_gpu_resources(RenderResourceContext* context) {
    if (context)
        resources.create_gpu_resources(context);
}

void RenderViewport::release_gpu_resources(RenderResourceContext* context) {
    if (context)
        resources.release_gpu_resources(context);
}

void RenderViewport::update_state(u32 kind, const void* payload) {
    if (kind == 0)
        std::memcpy(&rect, static_cast<const u8*>(payload) + 8, sizeof rect);
}

namespace {

bool read_viewport_message(u32 kind, const void*, u32 payload_size, FoldedMessage& folded) {
    folded.effect = FoldedMessage::replaced;
    return kind == 0 && payload_size >= viewport_rect_message_size;
}

}  // namespace

FoldRules viewport_fold_rules() {
    // A render viewport makes its targets when its creation is applied:
    // unseen, it frees memory only.
    return FoldRules{&read_viewport_message, true};
}

void create_render_viewport(RenderWorldProxy& proxy, GameViewport& viewport) {
    if (viewport.owner.render_handle != no_render_handle || !proxy.frame())
        return;
    Allocator& allocator = *proxy.frame()->render_object_allocator;
    proxy.create_made_object(viewport.owner, allocator.make_new<RenderViewport>(viewport, allocator));
}

// The layer pass builder.

namespace {

RenderTarget* device_target(RenderDevice& device, const RenderResourceSet& resources, u32 name) {
    RenderResource* resource = device.find_render_target(resources.find(name), -1);
    return resource && is_target_kind(resource->type) && resource->type != render_resource_kind_texture
               ? static_cast<RenderTarget*>(static_cast<Texture*>(resource))
               : nullptr;
}

}  // namespace

void record_layer_passes(RenderContext& context, RenderDevice& device, const RenderResourceSet& resources,
                         const Array<LayerRecord>& layers, const RenderViewport& viewport) {
    for (const LayerRecord& layer : layers) {
        context.begin_sort_group(layer.key);
        const Viewport rect = viewport.device_viewport();
        context.set_viewports(1, &rect);
        bool unbinding = false;
        for (u32 slot = 0; slot < render_target_slots; ++slot) {
            unbinding = unbinding || layer.render_targets[slot] == 0;
            RenderTarget* target = unbinding ? nullptr : device_target(device, resources, layer.render_targets[slot]);
            append_message(context.stream, render_message_set_render_target, SetRenderTargetMessage{slot, target, 0});
        }
        RenderTarget* depth =
            layer.depth_stencil_target ? device_target(device, resources, layer.depth_stencil_target) : nullptr;
        append_message(context.stream, render_message_set_depth_stencil_target, SetDepthStencilTargetMessage{depth, 0});
        append_message(context.stream, render_message_set_copy_count, SetCopyCountMessage{layer.max_resolve_count});
        context.end_sort_group();
    }
}

}  // namespace torven
