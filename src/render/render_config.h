#pragma once
// The render configuration's named resources, layer configurations and
// viewports, and the layer pass builder.
//
// RenderResourceSet is a sorted table of named render resources (textures,
// render targets, the back-buffer placeholder) that layers, viewports and
// generators look up by name id (the high word of the name's Id64). A set
// made from descriptions owns the objects it made and frees them on
// remove_owned; entries added with add are only referenced.
//
// LayerConfigTable holds the layer configurations sorted by name id, each
// numbered by its position. ViewportTemplate is one entry of "viewports";
// RenderViewport, a viewport's render object, copies the template's
// resources into objects of its own, so templates may be reloaded while
// viewports live.
//
// Descriptions are outside input: unknown names and types, bad alignments
// and missing keys give entries with defaults or without a resource, never
// a crash. Every record is read through a ConfigReader, which names (under
// "RenderConfig") each key of the wrong kind and each key no reader takes,
// by the configuration's own text. Main thread while the render thread is
// idle, except that the render thread searches the sets and runs
// record_layer_passes.
//
//   RenderResourceSet set(allocator);
//   set.parse_resource_list(config.get("global_resources"), manager, nullptr);
//   set.create_gpu_resources(context);
//   record_layer_passes(context, device, set, config.layers, viewport);

#include <cstring>

#include "foundation/config/config_reader.h"
#include "foundation/config/config_view.h"
#include "foundation/containers/btree_map.h"
#include "foundation/containers/murmur_hash.h"
#include "foundation/core/array.h"
#include "foundation/memory/trace_allocator.h"
#include "render/d3d11/command_messages.h"
#include "render/layer_config.h"
#include "render/render_object.h"
#include "render/resource_generator.h"

namespace torven {

class DependentRenderTarget;
class RenderContext;
class RenderDevice;
class RenderResourceContext;
class RenderWorldProxy;
class ResourceManager;
struct RenderResource;

// The high word of the text's Id64; 0 for the empty text.
u32 name_id(const char* text);
// A configuration's format name as the device's texture format (0 for
// unknown names).
u32 texture_format_from_name(const char* name);
bool is_texture_format_name(const char* name);

// Calls visit(id, text, length) for every name of a blank-separated list, up
// to the first empty one ("a  b" gives a). Stops, false, when visit returns
// false.
template <class Visit>
bool for_each_listed_name(const char* text, Visit visit);

// A branch's "render_settings" condition, read through branch: an object,
// each setting it names one the configuration declares (one it does not
// declare never matches, and is named).
ConfigValue read_render_settings_condition(ConfigReader& branch);
// The render setting of that name in the settings store; null when the
// configuration declares none.
const ConfigTree* declared_render_setting(const char* name);
// How lines show a setting's value: true, the number 8, the text "x", ...
const char* describe_setting(const ConfigTree& value, char (&out)[value_description_size]);
// Reads a static branch's condition through branch and tells whether it
// holds (the branch takes its "pass" array): "platform" (when a text) must
// be "win", then the render settings and caps stores must match the
// branch's "render_settings" and "render_caps" objects. A "render_settings"
// condition on a setting the configuration does not declare, which never
// matches, is named.
bool static_branch_condition(ConfigReader& branch);
// The "platform" of a static branch read through branch when it is not this
// engine's ("win") and the branch has a non-empty pass_key array and no
// non-empty fail arm (fail_arm, as read): what the branch holds is never
// used and nothing stands for it (a g-buffer layer left out leaves the frame
// black), which the caller names. Null otherwise.
const char* platform_arm_never_taken(const ConfigReader& branch, const char* pass_key, const ConfigValue& fail_arm);
// Whether a description is a static branch ("type" = "static_branch").
bool is_static_branch(const ConfigView& description);
// The array a static branch among descriptions or layers stands for
// ("pass" or "fail"), its keys read by a reader about subject (null: no
// line, for walks over descriptions read before).
ConfigView chosen_static_branch_arm(const ConfigView& branch, const char* subject);

// The lists of descriptions that static branches hold nest this deep at
// most below the configuration's own list; deeper ones (only a hostile or
// broken configuration has them) contribute nothing.
constexpr u32 max_static_branch_depth = 64;

// Calls visit(description) for every object of a description array in
// order, the array a static branch chooses read in its place; each branch's
// keys are read about branch_subject (see chosen_static_branch_arm).
template <class Visit>
void for_each_chosen_description(const ConfigView& descriptions, const char* branch_subject, Visit visit);
// The same over both arrays of every static branch.
template <class Visit>
void for_each_description_in_any_arm(const ConfigView& descriptions, Visit visit);

class RenderResourceSet : public TraceAllocator {
public:
    struct Entry {
        u32 name;
        RenderResource* resource;
        u8 owned;
        u8 shared;
    };

    explicit RenderResourceSet(Allocator& parent);
    // The owner calls remove_owned first.
    ~RenderResourceSet() override;

    void add(u32 name, RenderResource* resource);
    // Null when no entry has the name.
    RenderResource* find(u32 name) const;
    // Whether an entry has the name, with a resource or without one (a
    // description of an unknown type enters its name alone).
    bool contains(u32 name) const;
    // Reads every description of the array (static branches chosen). Each
    // is checked as it is read, one line per mistake (system
    // "RenderConfig"): an unknown key or type, a value of the wrong kind, an
    // unknown format or image type, a name declared before (the later
    // description is ignored), a size setting the configuration lacks, and
    // a "depends_on" that names no resource of this set or of parent. A
    // dependent target may name a target declared after it: sources are
    // looked up once the whole list is read. The last line only when
    // name_dangling_sources is set (a cycle, named as a whole, leaves it
    // clear).
    void parse_resource_list(const ConfigView& descriptions, ResourceManager* resources,
                             const RenderResourceSet* parent, bool name_dangling_sources = true);
    // Entries owned and not shared, in table order.
    void create_gpu_resources(RenderResourceContext* context);
    void release_gpu_resources(RenderResourceContext* context);
    // Removes every owned entry, destroying the objects this set made.
    void remove_owned();
    // Adds a copy of every owned object of source that source made (shared
    // entries are added as they are); dependent targets whose source is in
    // source follow it to the copy.
    void copy_owned_from(const RenderResourceSet& source);

    const Array<Entry>& entries() const { return entries_; }

private:
    // A dependent target whose source is looked up once its list is read.
    struct PendingSource {
        DependentRenderTarget* target;
        const char* name;
        const char* depends_on;  // null: of the wrong kind (named already)
        bool reported;           // the description's mistake is named: no more lines
    };

    void insert(const Entry& entry);
    // Reads one description (no static branch) and enters it, its dependent
    // target's source left to pending.
    void read_description(const ConfigView& description, ResourceManager* resources, Array<PendingSource>& pending);

    Array<Entry> entries_;
};

// The format of a render target that is drawn in colour, 0 to 14; -1 for a
// depth target (DEPTH_STENCIL, SHADOW_MAP), a target whose format follows
// another's, and anything that is no render target. For lines that name a
// colour target where a depth target belongs.
i32 colour_target_format(const RenderResource* resource);
// The format of a depth target (DEPTH_STENCIL, SHADOW_MAP); -1 for anything
// else. For lines that name a depth target where colour is drawn.
i32 depth_target_format(const RenderResource* resource);
// Whether the configuration sizes two targets apart (in pixels, or as
// shares of the back buffer; one that follows the back buffer and one of
// fixed pixels are apart): the device then draws at most where both reach.
// Each size is written into its text for a line ("64 x 64", "1 x 1 of the
// back buffer"). False when either size is unknown.
bool target_sizes_differ(const RenderResource* a, const RenderResource* b, char (&a_size)[64], char (&b_size)[64]);

constexpr u32 sort_front_back = 0;
constexpr u32 sort_back_front = 1;
constexpr u32 sort_nothing = 2;
constexpr u32 layer_key_shift = 55;  // the layer number at bit 23 of the high half
// Layers of one layer configuration, numbered from 1: the number fills the
// key's bits 55 to 62, below the sign bit that the dispatch sort reads as
// the key's sign (a layer 256 would draw before layer 1).
constexpr u32 max_layers = 255;

class LayerConfigTable {
public:
    explicit LayerConfigTable(Allocator& allocator);
    ~LayerConfigTable();
    LayerConfigTable(const LayerConfigTable&) = delete;
    LayerConfigTable& operator=(const LayerConfigTable&) = delete;

    // Replaces the table with the configurations of a "layer_configs" object.
    // With resources, each mistake is named (system "RenderConfig") by the
    // configuration's own text: a configuration that is no array, a key no
    // layer has or of the wrong kind, an unknown sort, two layers of one
    // name, render and depth-stencil targets that resources lacks, a target
    // named twice or past the eighth, and resource generators that the
    // "resource_generators" object generators lacks.
    void parse(const ConfigView& layer_configs, const RenderResourceSet* resources = nullptr,
               const ConfigView& generators = ConfigView());
    void add(u32 name, const Array<LayerRecord>& layers);
    // Null when absent.
    const LayerConfig* find(u32 name) const;
    void clear();
    u32 size() const { return entries_.size(); }
    const LayerConfig& at(u32 index) const { return *entries_[index]; }

private:
    void sort_and_number();

    Allocator* allocator_;
    Array<LayerConfig*> entries_;
};

struct ViewportRect {
    f32 x = 0, y = 0, width = 1, height = 1;
};

class ViewportTemplate {
public:
    explicit ViewportTemplate(Allocator& parent);
    ViewportTemplate(Allocator& parent, const ViewportRect& rect, u32 layer_config, u32 output_rt, u32 output_dst);
    ~ViewportTemplate();

    // "resources", "layer_config", "output_rt" and "output_dst" of an entry
    // (its targets' mistakes named as parse_resource_list names them; a
    // missing "layer_config" is named about entry's subject). The
    // resources' depends_on may name global's "back_buffer"; one of the
    // resources named as one of global is named about the entry.
    void read(ConfigReader& entry, const RenderResourceSet* global = nullptr);
    void release();

    TraceAllocator allocator;
    ViewportRect rect;
    u32 layer_config = 0;
    u32 unused = 0;
    u32 output_rt = 0;
    u32 output_dst = 0;
    RenderResourceSet resources;
};

// The game side of a viewport: the template's values, and the rectangle the
// scripts set. (Viewport is the device's rectangle record.)
struct GameViewport {
    RenderObjectOwner owner;
    ViewportRect rect;
    u32 layer_config = 0;
    u32 output_rt = 0;
    u32 output_dst = 0;
    const ViewportTemplate* viewport_template = nullptr;

    explicit GameViewport(const ViewportTemplate& from);
    // Stores the rectangle and sends it to the render viewport.
    void set_rect(f32 x, f32 y, f32 width, f32 height);
};

class RenderViewport final : public RenderObject {
public:
    RenderViewport(const GameViewport& viewport, Allocator& allocator);
    ~RenderViewport() override;

    void create_gpu_resources(RenderResourceContext* context) override;
    void release_gpu_resources(RenderResourceContext* context) override;
    // Kind 0 {9, handle, x, y, width, height}: the new rectangle.
    void update_state(u32 kind, const void* payload) override;

    f32 aspect(f32 target_aspect) const { return rect.width / rect.height * target_aspect; }
    Viewport device_viewport() const { return {rect.x, rect.y, rect.width, rect.height, 0.0f, 1.0f}; }

    ViewportRect rect;
    u32 layer_config;
    u32 unused = 0;
    u32 output_rt;
    u32 output_dst;
    RenderResourceSet resources;
    // The resource generators' per-viewport state: a shader variable's name
    // -> the value that stands for it now (render thread).
    resource_generator::VariableOverrides variable_overrides;
};

// Size of a viewport's rectangle message.
constexpr u32 viewport_rect_message_size = 24;
// How viewport messages fold (state_reflection_fold.h): the last rectangle
// stays.
struct FoldRules;
FoldRules viewport_fold_rules();

// Makes the viewport's render object through the proxy (nothing when it has
// one already).
void create_render_viewport(RenderWorldProxy& proxy, GameViewport& viewport);

// For each layer: a sort group under its key with the viewport, the eight
// render-target slots, the depth-stencil target and the resolve budget.
void record_layer_passes(RenderContext& context, RenderDevice& device, const RenderResourceSet& resources,
                         const Array<LayerRecord>& layers, const RenderViewport& viewport);

// Appends the name id of every layer of layer_configs, the layers of both
// arrays of every static branch included.
void collect_layer_names(const ConfigView& layer_configs, Array<u32>& out);

namespace render_config_detail {

// Calls visit for every object of descriptions, and arms(branch, walk) for
// each static branch, where walk(array) goes on into an array of it.
template <class Arms, class Visit>
void walk_descriptions(const ConfigView& descriptions, Arms& arms, Visit& visit, u32 depth) {
    if (descriptions.type() != ConfigView::type_array || depth > max_static_branch_depth)
        return;
    const u32 count = descriptions.size();
    for (u32 i = 0; i < count; ++i) {
        const ConfigView description = descriptions.at(static_cast<int>(i));
        if (description.type() != ConfigView::type_object)
            continue;
        if (is_static_branch(description))
            arms(description, [&](const ConfigView& arm) { walk_descriptions(arm, arms, visit, depth + 1); });
        else
            visit(description);
    }
}

}  // namespace render_config_detail

template <class Visit>
void for_each_chosen_description(const ConfigView& descriptions, const char* branch_subject, Visit visit) {
    auto arms = [branch_subject](const ConfigView& branch, auto walk) {
        walk(chosen_static_branch_arm(branch, branch_subject));
    };
    render_config_detail::walk_descriptions(descriptions, arms, visit, 0);
}

template <class Visit>
void for_each_description_in_any_arm(const ConfigView& descriptions, Visit visit) {
    auto arms = [](const ConfigView& branch, auto walk) {
        walk(branch.get("pass"));
        walk(branch.get("fail"));
    };
    render_config_detail::walk_descriptions(descriptions, arms, visit, 0);
}

template <class Visit>
bool for_each_listed_name(const char* text, Visit visit) {
    for (const char* part = text ? text : ""; *part;) {
        const char* blank = std::strchr(part, ' ');
        const u32 length = blank ? static_cast<u32>(blank - part) : static_cast<u32>(std::strlen(part));
        if (length == 0)
            break;
        if (!visit(static_cast<u32>(murmur_hash_64(part, length, 0) >> 32), part, length))
            return false;
        if (!blank)
            break;
        part = blank + 1;
    }
    return true;
}

}  // namespace torven
