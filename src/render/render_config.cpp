/*
 * Turns the render configuration into tables of resources, layers and viewports found by 32-bit
 * name id, and records each layer's target bindings from them. Static branches are decided first,
 * from the platform, render settings and render caps; the chosen descriptions are then read key by
 * key, and a mistake is logged and replaced by a default where one exists. A viewport template
 * holds descriptions only: each render viewport copies them to its own memory and makes GPU
 * resources from the copies. Those must be released through a context before the entries are
 * removed, because removal frees memory only.
 */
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
#include "foundation/memory/temp_allocator.h"
#include "render/d3d11/render_context.h"
#include "render/d3d11/render_device.h"
#include "render/d3d11/render_resource_context.h"
#include "render/render_settings.h"
#include "render/render_world_proxy.h"
#include "render/state_reflection_fold.h"
#include "render/texture_image.h"

namespace torven {

namespace {

// Direct3D 11 binds at most eight render targets at once. The loops below index a layer's
// render_targets up to this number, so that array must hold at least as many.
constexpr u32 render_target_slots = 8;
constexpr const char* system_name = "RenderConfig";

bool is_text(const ConfigView& value, const char* text) {
    return value.type() == ConfigView::type_string && value.to_string() && std::strcmp(value.to_string(), text) == 0;
}

// Rounds size up to a multiple of align (truncating division, as the
// configurations expect); an alignment below 1 leaves the size.
i32 aligned(i32 size, i32 align) {
    // With align 32, 100 gives 99 / 32 + 1 = 4 blocks, so 128, while 96 gives 95 / 32 + 1 = 3
    // blocks and stays 96. Truncation toward zero makes 0 and the unset size -1 come out as one
    // block, 32. The subtraction is done in 64 bits so that the lowest i32 does not overflow.
    if (align < 1)
        return size;
    return static_cast<i32>((static_cast<i64>(size) - 1) / align + 1) * align;
}

// A fraction loses its decimals: 1279.9 gives 1279. NaN, infinities and magnitudes from 2147483648
// up give 0, because converting them to i32 is undefined; so does a value that is not a number.
i32 setting_int(const ConfigTree& value) {
    if (value.type == ConfigTree::type_int)
        return value.int_value;
    if (value.type == ConfigTree::type_float && std::isfinite(value.float_value) &&
        std::fabs(value.float_value) < 2147483648.0f)
        return static_cast<i32>(value.float_value);
    return 0;
}

// The image type of an "image_type" name: 0 two-dimensional, 2 cube; false
// for other names.
bool image_type_of(const char* name, u32& out) {
    // On an unknown name out is left as it was, so the caller's initial 0 makes the image
    // two-dimensional.
    if (std::strcmp(name, "image_2d") == 0)
        out = 0;
    else if (std::strcmp(name, "image_cube") == 0)
        out = 2;
    else
        return false;
    return true;
}

// Depends on the order of the kinds: back_buffer must stay the last one that is a Texture, since
// remove_owned casts on the strength of this test.
bool is_target_kind(u32 kind) { return kind <= render_resource_kind_back_buffer; }

// Why the device refuses a described texture or plain render target (the
// sizes of dependent targets are known only to the device), or null. A
// dependent target without a source (its line names the source) has no size
// at all: the device is not asked for it.
bool has_no_source(const RenderResource* resource) {
    // depends_on stays null when parse_resource_list finds no resource of the source's name, or
    // when the source was not given as text.
    return resource && resource->type == render_resource_kind_dependent_render_target &&
           !static_cast<const DependentRenderTarget*>(resource)->depends_on;
}

// Null means either that the description is acceptable or that nothing can be told here, as for a
// null resource or a dependent target with a source. read_description uses it to log the reason
// and create_gpu_resources to skip the resource, so the two agree.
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

// Gives -1 for null, for what is not a plain or dependent target, and for a target whose format is
// a depth one or unknown. Callers therefore test for >= 0, as format 0 is a real colour format.
i32 colour_target_format(const RenderResource* resource) {
    if (!resource || (resource->type != render_resource_kind_render_target &&
                      resource->type != render_resource_kind_dependent_render_target))
        return -1;
    const u32 format = static_cast<const RenderTarget*>(resource)->format;
    if (format == texture_format_depth_stencil || format == texture_format_shadow_map ||
        format == texture_format_unknown)
        return -1;
    return static_cast<i32>(format);
}

// Not the exact opposite of colour_target_format: a target of unknown format gives -1 from both,
// so neither check on a layer names it.
i32 depth_target_format(const RenderResource* resource) {
    if (!resource || (resource->type != render_resource_kind_render_target &&
                      resource->type != render_resource_kind_dependent_render_target))
        return -1;
    const u32 format = static_cast<const RenderTarget*>(resource)->format;
    return format == texture_format_depth_stencil || format == texture_format_shadow_map ? static_cast<i32>(format)
                                                                                          : -1;
}

// Keeps the upper half of the 64-bit hash: 0x1122334455667788 becomes 0x11223344. Names are
// compared by this id alone from here on, so two names with equal ids count as one. The text must
// not be null.
u32 name_id(const char* text) {
    return static_cast<u32>(murmur_hash_64(text, static_cast<u32>(std::strlen(text)), 0) >> 32);
}

namespace {

// The format of a configuration's format name; -1 for unknown names.
i32 named_format(const char* name) {
    // These numbers are stored as a target's format and later compared with the texture_format
    // constants, so the table and the constants must agree.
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

// An unknown name falls back to 0, the number of R8G8B8A8, so the result alone cannot tell a
// mistake from that format; is_texture_format_name can.
u32 texture_format_from_name(const char* name) {
    const i32 format = named_format(name);
    return format < 0 ? 0 : static_cast<u32>(format);
}

bool is_texture_format_name(const char* name) { return named_format(name) >= 0; }

// Writes into the caller's buffer and returns it, so a call can stand directly among the arguments
// of a log line. The buffer must outlive that line, and two values in one line need two buffers.
const char* describe_setting(const ConfigTree& value, char (&out)[value_description_size]) {
    switch (value.type) {
    case ConfigTree::type_bool:
        std::snprintf(out, sizeof out, "%s", value.bool_value ? "true" : "false");
        break;
    case ConfigTree::type_int:
        std::snprintf(out, sizeof out, "the number %d", value.int_value);
        break;
    case ConfigTree::type_float:
        std::snprintf(out, sizeof out, "the number %g", static_cast<double>(value.float_value));
        break;
    case ConfigTree::type_string:
        // At most 48 characters of the text are shown, which keeps a long setting from filling the
        // message.
        std::snprintf(out, sizeof out, "the text \"%.48s\"", value.string.c_str());
        break;
    case ConfigTree::type_array:
        std::snprintf(out, sizeof out, "an array");
        break;
    case ConfigTree::type_object:
        std::snprintf(out, sizeof out, "an object");
        break;
    default:
        std::snprintf(out, sizeof out, "nothing");
        break;
    }
    return out;
}

// Null also when the settings are not an object, in which case every name counts as undeclared.
// The pointer leads into the live settings.
const ConfigTree* declared_render_setting(const char* name) {
    if (render_settings().type != ConfigTree::type_object)
        return nullptr;
    const auto found = render_settings().object.find(String(name));
    return found == render_settings().object.end() ? nullptr : &found->value;
}

namespace {

// Whether a condition's value can ever equal a stored value of the store's
// type (ConfigTree::matches: a flag, whole number or text needs its own
// type, a fraction a number of either kind).
bool comparable(const ConfigValue& condition, const ConfigTree& stored) {
    // A whole condition against a stored fraction is never equal, even 1 against 1.0, while a
    // fraction condition also accepts a stored whole number. Condition types not listed pass, so
    // no line is logged for them.
    switch (condition.type()) {
    case ConfigValue::flag:
        return stored.type == ConfigTree::type_bool;
    case ConfigValue::whole:
        return stored.type == ConfigTree::type_int;
    case ConfigValue::fraction:
        return stored.type == ConfigTree::type_int || stored.type == ConfigTree::type_float;
    case ConfigValue::text:
        return stored.type == ConfigTree::type_string;
    default:
        return true;
    }
}

}  // namespace

// Only names conditions that can never hold and returns them unevaluated; static_branch_condition
// does the matching.
ConfigValue read_render_settings_condition(ConfigReader& branch) {
    const ConfigValue settings = branch.object("render_settings");
    // The configuration declares every render setting there is: a condition
    // on another never holds, nor one that compares a setting with a value
    // of another type.
    settings.for_each_member([&branch](const char* key, const ConfigValue& value) {
        const ConfigTree* declared = declared_render_setting(key);
        if (!declared) {
            branch.report("render_settings",
                          "%s: \"%s\" names \"%s\", which is no render setting of the configuration: the condition "
                          "never holds",
                          key);
        } else if (!comparable(value, *declared)) {
            // Two buffers, because both descriptions appear in the same message.
            char wanted[value_description_size], held[value_description_size];
            branch.report("render_settings",
                          "%s: \"%s\" compares \"%s\" with %s, but the setting holds %s: the condition never holds",
                          key, describe_value(value, wanted), describe_setting(*declared, held));
        }
    });
    return settings;
}

// Passes when the platform, the settings and the caps each hold or are absent. The three are read
// before the first return, so a branch for another platform still has its mistakes named and its
// keys counted as known.
bool static_branch_condition(ConfigReader& branch) {
    const char* platform = branch.text("platform", nullptr);
    const ConfigValue settings = read_render_settings_condition(branch);
    const ConfigValue caps = branch.object("render_caps");
    if (platform && std::strcmp(platform, "win") != 0)
        return false;
    // A branch without conditions passes, whether or not settings exist.
    if (!settings.is_nil() && !ConfigTree::matches(render_settings(), settings.view()))
        return false;
    return caps.is_nil() || ConfigTree::matches(render_caps(), caps.view());
}

// Returns the platform's name only when the branch loses something for good: the platform is a
// text other than "win", the pass arm is a filled array and the fail arm is missing or empty. With
// anything in the fail arm the branch is an ordinary choice and the result is null. The text
// belongs to the configuration.
const char* platform_arm_never_taken(const ConfigReader& branch, const char* pass_key, const ConfigValue& fail_arm) {
    const ConfigValue platform = branch.object_value().get("platform");
    const ConfigValue pass_arm = branch.object_value().get(pass_key);
    if (platform.type() != ConfigValue::text || std::strcmp(platform.to_text(), "win") == 0 ||
        pass_arm.type() != ConfigValue::array || pass_arm.size() == 0 ||
        (fail_arm.type() == ConfigValue::array && fail_arm.size() > 0))
        return nullptr;
    return platform.to_text();
}

bool is_static_branch(const ConfigView& description) { return is_text(description.get("type"), "static_branch"); }

// A null subject gives a reader without a system name, for callers that walk the same branches
// again and want no second line. The result is nil when the chosen arm is missing, for example
// when the condition fails and there is no "fail".
ConfigView chosen_static_branch_arm(const ConfigView& branch, const char* subject) {
    ConfigReader reader(branch, subject ? system_name : nullptr, subject);
    reader.accept("type");
    // The resource form lists "name" for every description.
    reader.text("name", nullptr);
    // The condition is settled first, but both arms are then read whichever one is chosen;
    // otherwise the other arm would count as an unknown key.
    const bool pass = static_branch_condition(reader);
    const ConfigValue pass_array = reader.array("pass");
    const ConfigValue fail_array = reader.array("fail");
    // The branch never takes what it holds, and nothing stands for it.
    if (const char* platform = platform_arm_never_taken(reader, "pass", fail_array))
        reader.report("platform",
                      "%s: \"%s\" names \"%s\", which is not this engine's platform (\"win\"): what \"pass\" holds is "
                      "never used, and no \"fail\" stands for it",
                      platform);
    reader.report_unknown_keys();
    return (pass ? pass_array : fail_array).view();
}

// Resource sets.

RenderResourceSet::RenderResourceSet(Allocator& parent)
    : TraceAllocator("RenderResourceSet", parent), entries_(*this) {}

// The array's memory comes from this set, which is its own allocator, so it is given back while
// the set still stands. Owned resources are not freed here: the holder must call remove_owned
// first.
RenderResourceSet::~RenderResourceSet() { entries_.free(); }

// Sorting after each insertion keeps the order by id that the binary searches in contains and find
// need. Duplicates are not refused here; a caller that minds them asks contains first.
void RenderResourceSet::insert(const Entry& entry) {
    entries_.push_back(entry);
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
}

// The entry is neither owned nor shared: the resource stays the caller's, and the set will not
// create, release or free it.
void RenderResourceSet::add(u32 name, RenderResource* resource) { insert(Entry{name, resource, 0, 0}); }

// True also for a name entered without a resource, where find returns null. Layer checks use this
// one, so a description that already has its own line is not reported again as unknown.
bool RenderResourceSet::contains(u32 name) const {
    const Entry* end = entries_.data() + entries_.size();
    const Entry* it = std::lower_bound(entries_.data(), end, name, [](const Entry& e, u32 n) { return e.name < n; });
    return it != end && it->name == name;
}

// Null has two meanings: the name is absent, or it was entered without a resource.
RenderResource* RenderResourceSet::find(u32 name) const {
    const Entry* end = entries_.data() + entries_.size();
    const Entry* it = std::lower_bound(entries_.data(), end, name, [](const Entry& e, u32 n) { return e.name < n; });
    return it != end && it->name == name ? it->resource : nullptr;
}

// Works in two passes: the first makes an entry for each chosen description and collects the
// dependent targets, the second connects those to their sources by name. resources is used only to
// look up loaded textures and may be null.
void RenderResourceSet::parse_resource_list(const ConfigView& descriptions, ResourceManager* resources,
                                            const RenderResourceSet* parent, bool name_dangling_sources) {
    TempAllocator scratch;
    Array<PendingSource> pending(scratch);
    for_each_chosen_description(descriptions, "a static branch of the resources",
                                [&](const ConfigView& description) { read_description(description, resources, pending); });
    // Every description is in: a target may follow the one it depends on.
    for (const PendingSource& source : pending) {
        // Null when "depends_on" was written but is not a text. The target then stays without a
        // source, and no GPU resource is made for it.
        if (!source.depends_on)
            continue;
        const u32 named = name_id(source.depends_on);
        source.target->depends_on = find(named);
        // The set's own resource wins over the parent's of the same name. A name held here without
        // a resource also falls through to the parent, since find gives null for it.
        if (!source.target->depends_on && parent)
            source.target->depends_on = parent->find(named);
        if (!source.target->depends_on && !source.reported && name_dangling_sources)
            log_message(system_name, "render target \"%s\" depends on \"%s\", which is not a resource of the "
                                     "configuration",
                        source.name, source.depends_on);
    }
}

// Makes one entry from one description: read the keys, name at most one further mistake, build the
// resource, insert it. A mistake seldom stops the work; the resource is made from defaults, so
// that layers naming it still find the name.
void RenderResourceSet::read_description(const ConfigView& description, ResourceManager* resources,
                                         Array<PendingSource>& pending) {
    const ConfigView type = description.get("type");
    const bool target = is_text(type, "render_target");
    const bool texture = is_text(type, "texture");
    const ConfigView name_value = description.get("name");
    const char* name = name_value.type() == ConfigView::type_string ? name_value.to_string() : "";
    const char* kind = target ? "render target" : texture ? "texture" : "resource";
    char subject[160];
    std::snprintf(subject, sizeof subject, "%s \"%s\"", kind, name);
    ConfigReader reader(description, system_name, subject);
    // Read only so that the reader knows the key and can name a wrong type; the text itself was
    // taken above, before the reader and its subject existed.
    reader.text("name", nullptr);
    const char* type_text = reader.text("type", nullptr);
    // Every entry made from a description is owned, so a reload replaces
    // it, an entry without a resource included.
    Entry entry{name_id(name), nullptr, 1, 0};
    if (!target && !texture) {
        // Its name is entered without a resource: what names it says nothing.
        if (type_text)
            log_message(system_name, "resource \"%s\" has the unknown type \"%s\"", name, type_text);
        else if (type.is_nil())
            log_message(system_name, "resource \"%s\" has no \"type\"", name);
        // Returns before report_unknown_keys, since without a known type there is no telling which
        // keys belong.
        insert(entry);
        return;
    }

    // Every key either kind takes is read, whichever of them this one uses.
    const char* resource_name = texture ? reader.text("resource", "") : "";
    // The raw value is kept beside the text because the presence of the key makes a target
    // dependent. If it holds a number, source is null but the target still does not become one of
    // fixed size.
    const ConfigValue depends_on = target ? reader.value("depends_on") : ConfigValue();
    const char* source = target ? reader.text("depends_on", nullptr) : nullptr;
    const f32 w_scale = target ? reader.number("w_scale", 1.0f, ValueKind::positive_number) : 1.0f;
    const f32 h_scale = target ? reader.number("h_scale", 1.0f, ValueKind::positive_number) : 1.0f;
    const ConfigValue width_align = target ? reader.value("width_align") : ConfigValue();
    const ConfigValue height_align = target ? reader.value("height_align") : ConfigValue();
    const i32 width_alignment = target ? reader.whole("width_align", 1) : 1;
    const i32 height_alignment = target ? reader.whole("height_align", 1) : 1;
    // -1 stands for a size that was not given. It is stored in an unsigned field and cast back for
    // the refusal line, so it shows there as -1 and not as 4294967295.
    i32 width = reader.whole("width", -1);
    i32 height = reader.whole("height", -1);
    const char* size_setting = target ? reader.text("size_from_render_setting", nullptr) : nullptr;
    const i32 mip_levels = reader.whole("mip_levels", 1, ValueKind::positive_whole);
    const char* image_type_name = reader.text("image_type", "image_2d");
    // A missing format becomes the known name UNKNOWN, so only a misspelt one is reported further
    // down.
    const char* format_name = reader.text("format", "UNKNOWN");
    const bool needs_clearing = target && reader.flag("hint_needs_clearing", false);
    // Has to follow the last read: a key read after this call would already have been reported as
    // unknown.
    reader.report_unknown_keys();

    // One line per mistake: a description named for a wrong key says
    // nothing more (its size or format follow from the wrong key).
    bool reported = reader.mistakes() > 0;
    if (!reported && name_value.is_nil()) {
        log_message(system_name, "a %s has no \"name\"", kind);
        reported = true;
    }
    // The first declaration stays. The test stands before anything is allocated, so an ignored
    // description leaves nothing to free.
    if (contains(entry.name)) {
        if (!reported)
            log_message(system_name, "%s is declared twice: the later one is ignored", subject);
        return;
    }
    u32 image_type = 0;
    if (!image_type_of(image_type_name, image_type) && !reported) {
        log_message(system_name, "%s has the unknown image_type \"%s\": it is made image_2d", subject,
                    image_type_name);
        reported = true;
    }
    // A texture that names a loaded resource takes its format from there, so the format written
    // here is not checked.
    if (!is_texture_format_name(format_name) && !*resource_name && !reported) {
        log_message(system_name, "%s has the unknown format \"%s\": it is made R8G8B8A8", subject, format_name);
        reported = true;
    }
    const bool cube = image_type == 2;

    // The loaded texture belongs to the resource manager: shared keeps this set from creating,
    // releasing or freeing it. If it is not loaded, or there is no manager, the name is entered
    // with a null resource.
    if (texture && *resource_name) {
        entry.shared = 1;
        void* loaded = resources ? resources->get(resource_type_id("texture"), Id64(String(resource_name))) : nullptr;
        entry.resource = loaded ? static_cast<TextureImage*>(loaded) : nullptr;
        insert(entry);
        return;
    }
    if (texture) {
        // The image gets this set as its allocator, so the set must outlive it; remove_owned
        // deletes it before the set goes.
        auto* image = make_new<TextureImage>(*this);
        image->format = texture_format_from_name(format_name);
        image->image_type = image_type;
        image->width = static_cast<u32>(width);
        image->height = static_cast<u32>(height);
        image->faces = cube ? 6 : 1;
        image->mip_levels = static_cast<u32>(mip_levels);
        entry.resource = image;
    } else {
        RenderTarget* made;
        if (!depends_on.is_nil()) {
            auto* dependent = make_new<DependentRenderTarget>();
            dependent->w_scale = w_scale;
            dependent->h_scale = h_scale;
            // Alignments below 1 are raised to 1 here, so zero or a negative number never reaches
            // the unsigned field. The description's own width and height are not used for a
            // dependent target.
            dependent->width_align = static_cast<u32>(std::max(width_alignment, 1));
            dependent->height_align = static_cast<u32>(std::max(height_alignment, 1));
            // The source may be described later in the list, so only its name is noted. Both texts
            // point into the configuration, which outlives the list because the second pass runs
            // before parse_resource_list returns.
            pending.push_back(PendingSource{dependent, name, source, reported});
            made = dependent;
        } else {
            made = make_new<RenderTarget>(render_resource_kind_render_target);
            if (!width_align.is_nil())
                width = aligned(width, width_alignment);
            if (!height_align.is_nil())
                height = aligned(height, height_alignment);
            // Comes after the alignment and replaces its result, so sizes from a setting are not
            // rounded: width 100 with align 32 is first 128, then a setting [1920 1080] makes the
            // target 1920 x 1080.
            if (size_setting) {
                // When the settings are not an object the search is skipped and the end iterator
                // stands in, so the case reads as an undeclared setting.
                auto it = render_settings().type == ConfigTree::type_object
                              ? render_settings().object.find(String(size_setting))
                              : render_settings().object.end();
                const bool declared = it != render_settings().object.end();
                // Elements after the second are ignored. The two used go through setting_int, so
                // one that is not a number gives 0.
                const bool pair = declared && it->value.type == ConfigTree::type_array && it->value.array.size() >= 2;
                if (pair) {
                    width = setting_int(it->value.array[0]);
                    height = setting_int(it->value.array[1]);
                } else if (!reported) {
                    reader.report("size_from_render_setting",
                                  declared ? "%s: \"%s\" names \"%s\", a render setting that is not [width height]"
                                           : "%s: \"%s\" names \"%s\", which is no render setting of the configuration",
                                  size_setting);
                    reported = true;
                }
            }
            made->width = static_cast<u32>(width);
            made->height = static_cast<u32>(height);
        }
        made->mip_levels = static_cast<u32>(mip_levels);
        made->image_type = image_type;
        made->faces = cube ? 6 : 1;
        made->format = texture_format_from_name(format_name);
        made->hint_needs_clearing = needs_clearing ? 1 : 0;
        entry.resource = made;
    }
    // A description the device would refuse is named here, and its GPU
    // resource is never asked for (create_gpu_resources). The sizes of
    // dependent targets are known only to the device.
    const bool dependent = entry.resource->type == render_resource_kind_dependent_render_target;
    // Silent after an earlier mistake, because the refusal would usually follow from it.
    // create_gpu_resources asks again for itself, so the resource is skipped there even when no
    // line was logged.
    if (const char* refused = reported || dependent ? nullptr : device_refusal(entry.resource)) {
        const TextureDescription d = entry.resource->type == render_resource_kind_texture
                                         ? static_cast<const TextureImage*>(entry.resource)->description()
                                         : static_cast<const RenderTarget*>(entry.resource)->description();
        log_message(system_name, "%s (%d x %d, format %u) is refused: %s", subject, static_cast<i32>(d.width),
                    static_cast<i32>(d.height), d.format, refused);
    }
    insert(entry);
}

// Takes only what this set made: added and shared entries have their GPU resources managed
// elsewhere, and a refused description is passed over while the others are still created.
void RenderResourceSet::create_gpu_resources(RenderResourceContext* context) {
    for (const Entry& entry : entries_)
        if (entry.owned && !entry.shared && entry.resource && !device_refusal(entry.resource))
            context->create(*entry.resource);
}

// Must run before remove_owned, which deletes the objects the context needs here. A dependent
// target without a source is left out because create_gpu_resources skipped it too.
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

// Keeps the entries that were added and drops those that were read or copied. Kept ones move down
// in place: with owned, added, added, the second goes to index 0, the third to 1, and the array
// shrinks to 2. kept never passes i, so no unread entry is overwritten.
void RenderResourceSet::remove_owned() {
    u32 kept = 0;
    for (u32 i = 0; i < entries_.size(); ++i) {
        Entry& entry = entries_[i];
        if (!entry.owned) {
            entries_[kept++] = entry;
            continue;
        }
        // A shared texture loses its entry only; the resource manager still holds it.
        if (entry.shared || !entry.resource)
            continue;
        // Targets and textures are deleted through Texture so that their destructors run. Other
        // kinds only have their memory returned, with no destructor call.
        if (is_target_kind(entry.resource->type))
            delete_object(static_cast<Texture*>(entry.resource));
        else
            deallocate(entry.resource);
    }
    entries_.resize(kept);
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
}

// Makes copies on this set's memory, so that this set does not depend on how long source lives.
// Shared entries keep pointing at the same loaded texture, and entries source does not own are
// left out.
void RenderResourceSet::copy_owned_from(const RenderResourceSet& source) {
    // Marks where the copies begin. The second pass relies on them staying in one run from here to
    // the end, which is why sorting waits until it is done.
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
            // For other kinds the name is copied without a resource, so contains still finds it.
            default:
                break;
            }
            // A copied target brings its original's handle along. It is cleared so that releasing
            // this set cannot release the original's GPU resource.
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
        // A fresh copy still points at the source it had in the other set. That pointer is matched
        // to an entry there, and the entry's name leads to the copy here: if B depends on A, the
        // copy of B ends up on the copy of A.
        auto* dependent = static_cast<DependentRenderTarget*>(made);
        for (u32 k = 0; k < source.entries_.size(); ++k) {
            const Entry& from = source.entries_[k];
            // A source from outside the other set, such as the back buffer offered as a parent,
            // matches no entry and is kept as it is.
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

// The sort mode of a "sort" name; false for other names.
bool sort_mode_of(const char* name, u32& out) {
    // An unknown name leaves out alone, so read_layer sets the default before calling.
    static constexpr struct {
        const char* name;
        u32 mode;
    } modes[] = {{"FRONT_BACK", sort_front_back}, {"BACK_FRONT", sort_back_front}, {"NOTHING", sort_nothing}};
    for (const auto& mode : modes)
        if (std::strcmp(mode.name, name) == 0) {
            out = mode.mode;
            return true;
        }
    return false;
}

// The size the configuration gives a target: in pixels (root null), or as
// a share of a root whose size only the device knows (a back buffer).
// Unknown (known false) for what is not a target or a chain too long.
struct TargetExtent {
    bool known = false;
    const RenderResource* root = nullptr;
    TextureDescription pixels{};  // root null
    f64 width_share = 1;          // root set
    f64 height_share = 1;
};

// Follows depends_on down to a fixed target or the back buffer and applies the scales on the way
// back. Two targets of scale 0.5 in a row on the back buffer give a share of 0.25.
TargetExtent extent_of(const RenderResource* resource, u32 depth = 0) {
    TargetExtent extent;
    // The depth limit ends a ring, such as two targets that depend on each other; its size is then
    // unknown, as is that of a target without a source.
    if (!resource || depth > 16)
        return extent;
    if (resource->type == render_resource_kind_back_buffer) {
        extent.known = true;
        extent.root = resource;
        return extent;
    }
    if (resource->type == render_resource_kind_render_target) {
        extent.known = true;
        extent.pixels = static_cast<const RenderTarget*>(resource)->description();
        return extent;
    }
    if (resource->type != render_resource_kind_dependent_render_target)
        return extent;
    const auto& dependent = *static_cast<const DependentRenderTarget*>(resource);
    extent = extent_of(dependent.depends_on, depth + 1);
    if (!extent.known)
        return extent;
    // Shares multiply the scales only and leave out the alignments, which take effect on pixels
    // that are not known here.
    if (extent.root) {
        extent.width_share *= dependent.w_scale;
        extent.height_share *= dependent.h_scale;
    } else {
        extent.pixels = dependent_target_description(dependent, extent.pixels);
    }
    return extent;
}

// Whether both extents are known and tell of different sizes.
bool extents_differ(const TargetExtent& a, const TargetExtent& b) {
    // Extents with different roots cannot be compared without the window's size, so they do not
    // count as differing here; target_sizes_differ treats that case itself.
    if (!a.known || !b.known || a.root != b.root)
        return false;
    if (!a.root)
        return a.pixels.width != b.pixels.width || a.pixels.height != b.pixels.height;
    // Scales are f32, so equal shares reached by different routes can differ slightly: 0.1 of 0.1
    // and a single 0.01 are about 5e-10 apart, and the tolerance keeps them equal.
    return std::fabs(a.width_share - b.width_share) > 1e-6 || std::fabs(a.height_share - b.height_share) > 1e-6;
}

void describe_extent(const TargetExtent& extent, char (&out)[64]) {
    if (extent.root)
        std::snprintf(out, sizeof out, "%g x %g of the back buffer", extent.width_share, extent.height_share);
    else
        std::snprintf(out, sizeof out, "%u x %u", extent.pixels.width, extent.pixels.height);
}

}  // namespace

// Stricter than extents_differ: a fixed 1920 x 1080 target and one that follows the back buffer
// also count as different. The two size texts are written only when the result is true.
bool target_sizes_differ(const RenderResource* a, const RenderResource* b, char (&a_size)[64], char (&b_size)[64]) {
    const TargetExtent first = extent_of(a);
    const TargetExtent second = extent_of(b);
    // One that follows the back buffer and one of fixed pixels match only
    // in a window of that one size.
    const bool one_follows = first.known && second.known && (first.root == nullptr) != (second.root == nullptr);
    if (!one_follows && !extents_differ(first, second))
        return false;
    describe_extent(first, a_size);
    describe_extent(second, b_size);
    return true;
}

namespace {

// What a layer's names are checked against; null resources: nothing is
// checked and no line is logged.
struct LayerChecks {
    const RenderResourceSet* resources;
    ConfigView generators;
};

// Names a layer whose targets the configuration sizes apart: the device
// draws at most where all of them reach (often nothing). One line, for the
// first target that differs from the first colour target.
void report_target_sizes(const LayerRecord& layer, const char* targets, const char* depth,
                         const RenderResourceSet& resources, const char* subject) {
    // Slots were zeroed before the names were read, so 0 in the first one means there is no colour
    // target to compare with.
    if (layer.render_targets[0] == 0)
        return;
    const TargetExtent first = extent_of(resources.find(layer.render_targets[0]));
    char first_name[96] = "";
    u32 slot = 0;
    bool reported = false;
    // Builds the callback for one list. slot and first_name are shared between both uses, so the
    // colour list has to be walked first: its first name is the one the later colour targets and
    // the depth target are compared with.
    const auto compare = [&](bool is_depth) {
        return [&, is_depth](u32 id, const char* text, u32 length) {
            if (slot++ == 0 && !is_depth) {
                // The names are pieces of one longer text and do not end in a zero, hence the
                // explicit length here and in the messages below.
                std::snprintf(first_name, sizeof first_name, "%.*s", static_cast<int>(length), text);
                return true;
            }
            const TargetExtent other = extent_of(resources.find(id));
            if (reported || !extents_differ(first, other))
                return true;
            char first_size[64], other_size[64];
            describe_extent(first, first_size);
            describe_extent(other, other_size);
            if (is_depth)
                log_message(system_name,
                            "%s: its render target \"%s\" (%s) and its depth_stencil_target \"%.*s\" (%s) differ "
                            "in size: the layer draws at most where both reach",
                            subject, first_name, first_size, static_cast<int>(length), text, other_size);
            else
                log_message(system_name,
                            "%s: its render targets \"%s\" (%s) and \"%.*s\" (%s) differ in size: the layer draws "
                            "at most where both reach",
                            subject, first_name, first_size, static_cast<int>(length), text, other_size);
            reported = true;
            return true;
        };
    };
    for_each_listed_name(targets, compare(false));
    if (layer.depth_stencil_target)
        for_each_listed_name(depth, compare(true));
}

// One layer of configuration config; its mistakes named when checks has
// resources.
LayerRecord read_layer(const ConfigView& description, const char* config, const LayerChecks& checks, u32 number) {
    // Reads the keys, resolves each name to an id, then checks the names against the resources.
    // The record is filled in the same way without checks, except that a colour target named as
    // depth target is dropped only when resources are given.
    const ConfigView name_value = description.get("name");
    char subject[192];
    std::snprintf(subject, sizeof subject, "layer \"%s\" of layer configuration \"%s\"",
                  name_value.type() == ConfigView::type_string ? name_value.to_string() : "", config);
    ConfigReader reader(description, checks.resources ? system_name : nullptr, subject);
    LayerRecord layer;
    // Target slots that no name fills stay 0, which record_layer_passes takes as the end of the
    // list.
    std::memset(&layer, 0, sizeof layer);
    reader.accept("type");
    layer.name = name_id(reader.text("name", ""));
    const char* generator = reader.text("resource_generator", "");
    const char* targets = reader.text("render_targets", "");
    const char* depth = reader.text("depth_stencil_target", "");
    const char* sort = reader.text("sort", "");
    layer.max_resolve_count = reader.whole("max_resolve_count", -1);
    reader.report_unknown_keys();

    layer.resource_generator = name_id(generator);
    layer.depth_stencil_target = name_id(depth);
    // A layer without a sort mode sorts front to back.
    layer.sort = sort_front_back;
    // The lookup stands first because it also stores the mode. Placed after the checks.resources
    // test, it would be skipped in a parse without checks and the written mode lost.
    if (!sort_mode_of(sort, layer.sort) && *sort && checks.resources)
        log_message(system_name, "%s has the unknown sort \"%s\": it sorts front to back", subject, sort);
    if (*generator && checks.resources &&
        (checks.generators.type() != ConfigView::type_object || checks.generators.get(generator).is_nil()))
        log_message(system_name, "%s names the unknown resource generator \"%s\"", subject, generator);
    // A layer with a mistake of its own is not also named for its sizes.
    u32 lines = reader.mistakes();
    // lines counts this layer's mistakes. In the conditions below, ++lines comes last and is never
    // 0, so it only counts and does not affect whether the message is logged. Returning true lets
    // the walk over the names go on.
    const auto known = [&](u32 id, const char* text, u32 length) {
        if (checks.resources && !checks.resources->contains(id) && ++lines)
            log_message(system_name, "%s names the unknown render target \"%.*s\"", subject, static_cast<int>(length),
                        text);
        return true;
    };
    u32 slot = 0;
    for_each_listed_name(targets, [&](u32 id, const char* text, u32 length) {
        // With nine names, the first eight fill slots 0 to 7; the ninth is logged and false ends
        // the walk, so the rest are not looked at.
        if (slot == render_target_slots) {
            // Names past the eighth have no slot.
            if (checks.resources && ++lines)
                log_message(system_name, "%s names more than %u render targets: \"%.*s\" and those after it are "
                                         "ignored",
                            subject, render_target_slots, static_cast<int>(length), text);
            return false;
        }
        // A repeated name takes no slot, so those after it move up: "a b a c" fills slots 0, 1 and
        // 2 with a, b and c.
        for (u32 earlier = 0; earlier < slot; ++earlier)
            if (layer.render_targets[earlier] == id) {
                if (checks.resources && ++lines)
                    log_message(system_name, "%s names the render target \"%.*s\" twice", subject,
                                static_cast<int>(length), text);
                return true;
            }
        // The id is stored even if no resource has it. The slot then binds nothing, but the
        // targets after it keep their numbers, which a shader's outputs are matched to.
        layer.render_targets[slot++] = id;
        const bool found = known(id, text, length);
        // Without resources to check against this is null, so the format and kind tests below are
        // skipped as well.
        const RenderResource* resource = checks.resources ? checks.resources->find(id) : nullptr;
        const i32 depth_format = depth_target_format(resource);
        if (depth_format >= 0 && ++lines)
            log_message(system_name,
                        "%s: \"render_targets\" names \"%.*s\", a depth target (format %d), not a colour one: "
                        "nothing is drawn into it",
                        subject, static_cast<int>(length), text, depth_format);
        // A texture (a resource of type "texture") is only read: the slot
        // binds nothing.
        if (resource && resource->type == render_resource_kind_texture && ++lines)
            log_message(system_name,
                        "%s: \"render_targets\" names \"%.*s\", which is no render target: nothing is drawn into it",
                        subject, static_cast<int>(length), text);
        return found;
    });
    // Written but naming nothing: what the layer's shader passes draw has
    // no target. A layer that runs a generator binds the generator's
    // targets itself, and one with a depth target draws depth alone.
    if (checks.resources && slot == 0 && !*generator && !*depth &&
        description.get("render_targets").type() == ConfigView::type_string && ++lines)
        log_message(system_name, "%s: \"render_targets\" names no target: nothing its shader passes draw is seen",
                    subject);
    for_each_listed_name(depth, known);
    if (*depth && checks.resources) {
        // Zeroing the id makes record_layer_passes bind no depth target, where otherwise it would
        // pass a colour target to the depth slot.
        const i32 format = colour_target_format(checks.resources->find(layer.depth_stencil_target));
        if (format >= 0 && ++lines) {
            log_message(system_name,
                        "%s: \"depth_stencil_target\" names \"%s\", a colour target (format %d), not a "
                        "DEPTH_STENCIL or SHADOW_MAP one; it is ignored",
                        subject, depth, format);
            layer.depth_stencil_target = 0;
        }
    }
    if (checks.resources && lines == 0)
        report_target_sizes(layer, targets, depth, *checks.resources, subject);
    // The number starts at 1 and fills the bits above layer_key_shift, so the key grows with the
    // layer's place in its configuration. The cast comes before the shift, which would otherwise
    // drop high bits in 32-bit arithmetic.
    layer.key = static_cast<u64>(number) << layer_key_shift;
    return layer;
}

}  // namespace

// Looks into both arms of each static branch, whatever the conditions say, so the result covers
// layers that a change of settings could bring in. Ids are appended: out is not cleared and
// repeated names stay.
void collect_layer_names(const ConfigView& layer_configs, Array<u32>& out) {
    const u32 count = layer_configs.type() == ConfigView::type_object ? layer_configs.size() : 0;
    for (u32 i = 0; i < count; ++i)
        for_each_description_in_any_arm(layer_configs.entry_at(static_cast<int>(i), nullptr),
                                        [&out](const ConfigView& layer) { out.push_back(name_id(layer.get("name").to_string())); });
}

LayerConfigTable::LayerConfigTable(Allocator& allocator) : allocator_(&allocator), entries_(allocator) {}

LayerConfigTable::~LayerConfigTable() {
    clear();
    entries_.free();
}

// Deletes the configurations as well as the list, so each pointer that find gave out earlier is
// dead after this, and parse begins with it.
void LayerConfigTable::clear() {
    for (LayerConfig* entry : entries_)
        allocator_->delete_object(entry);
    entries_.resize(0);
}

// An index is a place in name order and not a lasting number: with ids 10 and 30 in the table,
// adding 20 moves 30 from index 1 to 2. Whoever keeps an index must fetch it again after parse or
// add.
void LayerConfigTable::sort_and_number() {
    std::sort(entries_.begin(), entries_.end(), [](const LayerConfig* a, const LayerConfig* b) { return a->name < b->name; });
    for (u32 i = 0; i < entries_.size(); ++i)
        entries_[i]->index = i;
}

// Replaces the whole table. Null resources make the parse silent, with the same limit on layers.
void LayerConfigTable::parse(const ConfigView& layer_configs, const RenderResourceSet* resources,
                             const ConfigView& generators) {
    clear();
    const LayerChecks checks{resources, generators};
    const u32 count = layer_configs.type() == ConfigView::type_object ? layer_configs.size() : 0;
    for (u32 i = 0; i < count; ++i) {
        const char* key = nullptr;
        const ConfigView layers = layer_configs.entry_at(static_cast<int>(i), &key);
        const char* config = key ? key : "";
        if (layers.type() != ConfigView::type_array && resources) {
            char shown[value_description_size];
            log_message(system_name, "layer configuration \"%s\" takes an array of layers, not %s; it is ignored",
                        config, describe_value(layers, shown));
        }
        auto* entry = allocator_->make_new<LayerConfig>(*allocator_);
        entry->name = name_id(config);
        bool layers_past_limit = false;
        char branch_subject[160];
        std::snprintf(branch_subject, sizeof branch_subject, "a static branch of layer configuration \"%s\"", config);
        for_each_chosen_description(layers, resources ? branch_subject : nullptr, [&](const ConfigView& description) {
            // Layers past the last number are refused, once.
            if (entry->layers.size() == max_layers) {
                // The flag limits this to one line, although the callback still runs for each
                // layer past the limit.
                if (resources && !layers_past_limit)
                    log_message(system_name, "layer configuration \"%s\" has more than %u layers: \"%s\" and those "
                                             "after it are ignored",
                                config, max_layers, description.get("name").to_string());
                layers_past_limit = true;
                return;
            }
            // The number counts layers already accepted, after static branches are decided, so an
            // arm that is not taken leaves no gap in the keys.
            const LayerRecord layer = read_layer(description, config, checks, entry->layers.size() + 1);
            // A repeated name is only reported: both layers are kept and drawn under their own
            // numbers.
            for (const LayerRecord& earlier : entry->layers)
                if (earlier.name == layer.name && resources) {
                    log_message(system_name, "layer configuration \"%s\" has two layers named \"%s\"", config,
                                description.get("name").to_string());
                    break;
                }
            entry->layers.push_back(layer);
        });
        entries_.push_back(entry);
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

// Needs the order by id that sort_and_number leaves, and returns a pointer that lasts until the
// next parse or clear.
const LayerConfig* LayerConfigTable::find(u32 name) const {
    LayerConfig* const* end = entries_.data() + entries_.size();
    LayerConfig* const* it =
        std::lower_bound(entries_.data(), end, name, [](const LayerConfig* e, u32 n) { return e->name < n; });
    return it != end && (*it)->name == name ? *it : nullptr;
}

// Viewports.

ViewportTemplate::ViewportTemplate(Allocator& parent)
    : allocator("ViewportTemplate", parent), resources(allocator) {}

// resources is built on the allocator member, so allocator has to stay declared before it in the
// class: members are initialised in order of declaration.
ViewportTemplate::ViewportTemplate(Allocator& parent, const ViewportRect& from, u32 layer, u32 target, u32 destination)
    : allocator("ViewportTemplate", parent),
      rect(from),
      layer_config(layer),
      output_rt(target),
      output_dst(destination),
      resources(allocator) {}

ViewportTemplate::~ViewportTemplate() { release(); }

// Fills the template from its description; the rectangle is not read here. Without global
// resources, no back buffer is offered and names are not compared with global ones.
void ViewportTemplate::read(ConfigReader& entry, const RenderResourceSet* global) {
    const ConfigView own = entry.array("resources").view();
    // A target of the viewport's own may be sized from the back buffer,
    // which the device keeps for as long as it runs. The configuration's
    // own targets are not offered: a reload frees them while a viewport
    // made before may still hold its copies.
    RenderResourceSet back_buffer(allocator);
    // The kind is tested as well as the name, because a configuration may describe a resource of
    // its own called "back_buffer", and that one would be freed by a reload.
    if (RenderResource* resource = global ? global->find(name_id("back_buffer")) : nullptr)
        if (resource->type == render_resource_kind_back_buffer)
            back_buffer.add(name_id("back_buffer"), resource);
    // The temporary parent set may go when this returns: dependent targets keep the back buffer's
    // own address, and the set does not own it. With no resource manager passed, a texture that
    // names a loaded resource is entered without one.
    resources.parse_resource_list(own, nullptr, &back_buffer);
    // Layers and generators name the global resources: one of the
    // viewport's own of a global name stands beside it, unused.
    if (global)
        for_each_chosen_description(own, nullptr, [&](const ConfigView& description) {
            const char* name = description.get("name").to_string();
            if (*name && global->contains(name_id(name)))
                log_message(system_name,
                            "%s: its resource \"%s\" has the name of a global resource, which the layers and "
                            "generators draw with: this one is not used",
                            entry.subject(), name);
        });
    // The raw value tells a missing key from one of the wrong type; only the missing one gets this
    // line.
    const ConfigValue layer = entry.value("layer_config");
    if (layer.is_nil())
        entry.report("layer_config", "%s: \"%s\" is missing: the viewport draws no layer configuration");
    layer_config = name_id(entry.text("layer_config", ""));
    output_rt = name_id(entry.text("output_rt", ""));
    output_dst = name_id(entry.text("output_dst", ""));
}

// Frees the descriptions' memory and needs no context, since GPU resources are made from a render
// viewport's copies. Calling it ahead of the destructor does no harm: the second pass finds no
// owned entry.
void ViewportTemplate::release() { resources.remove_owned(); }

// Keeps the template's address, so the template must live at least until create_render_viewport
// has copied its resources.
GameViewport::GameViewport(const ViewportTemplate& from)
    : rect(from.rect),
      layer_config(from.layer_config),
      output_rt(from.output_rt),
      output_dst(from.output_dst),
      viewport_template(&from) {}

// The game-side rectangle changes in any case; the message is written only when write_state gives
// a payload. The rectangle starts 8 bytes in, and update_state reads it from the same offset, so
// the two must change together.
void GameViewport::set_rect(f32 x, f32 y, f32 width, f32 height) {
    rect = ViewportRect{x, y, width, height};
    if (void* payload = RenderWorldProxy::write_state(owner, render_object_type_viewport, viewport_rect_message_size))
        std::memcpy(static_cast<u8*>(payload) + 8, &rect, sizeof rect);
}

// Copies the template's descriptions into its own set, so a template released later does not take
// this viewport's targets with it. The GPU resources are still to be made with
// create_gpu_resources.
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

// Frees memory only; release_gpu_resources must have run before, while there was a context.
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

// Each message carries the whole rectangle, so a newer one can replace an older one. A payload
// that is too short is refused here, as update_state copies a full rectangle without looking at
// the size.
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

// Does nothing for a viewport that already has a render object, so a repeated call makes no second
// one, or while the proxy has no frame to take the allocator from.
void create_render_viewport(RenderWorldProxy& proxy, GameViewport& viewport) {
    if (viewport.owner.render_handle != no_render_handle || !proxy.frame())
        return;
    Allocator& allocator = *proxy.frame()->render_object_allocator;
    proxy.create_made_object(viewport.owner, allocator.make_new<RenderViewport>(viewport, allocator));
}

// The layer pass builder.

namespace {

// The set holds descriptions, so the device is asked for the real target behind one. A texture
// passes is_target_kind and is therefore excluded by name; it gives null, as an unknown name does.
RenderTarget* device_target(RenderDevice& device, const RenderResourceSet& resources, u32 name) {
    RenderResource* resource = device.find_render_target(resources.find(name), -1);
    return resource && is_target_kind(resource->type) && resource->type != render_resource_kind_texture
               ? static_cast<RenderTarget*>(static_cast<Texture*>(resource))
               : nullptr;
}

}  // namespace

// Writes one sort group per layer under the layer's key: viewport, eight colour slots, depth
// target and copy count. Layers are told apart by key, so what one binds must be stated in full
// and not left to the layer before it.
void record_layer_passes(RenderContext& context, RenderDevice& device, const RenderResourceSet& resources,
                         const Array<LayerRecord>& layers, const RenderViewport& viewport) {
    for (const LayerRecord& layer : layers) {
        context.begin_sort_group(layer.key);
        const Viewport rect = viewport.device_viewport();
        context.set_viewports(1, &rect);
        bool unbinding = false;
        // All eight slots are written, with null for unused ones, so that a target from another
        // layer does not stay bound.
        for (u32 slot = 0; slot < render_target_slots; ++slot) {
            // The first empty slot ends the list for good: with A, B, 0 the slots from 2 to 7 get
            // null. A name the device has no target for empties its own slot only, and later slots
            // are still bound.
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
