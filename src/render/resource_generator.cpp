// The generator table, the modifier factory, and the type dispatch of
// execution and release.

#include "render/resource_generator.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/containers/murmur_hash.h"
#include "foundation/core/log.h"
#include "render/d3d11/render_device.h"
#include "render/generators/modifier_shading.h"
#include "render/layer_config.h"
#include "render/render_config.h"

namespace torven {

namespace resource_generator {

// The text is formatted here and passed to log_message as an argument, so a percent sign inside a
// name is not read as a format. It is cut at 255 characters.
void refuse(const char* format, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    log_message("ResourceGenerator", "resource generator: %s", text);
}

// Slots without a name stay 0, which find_resource answers with null. The callback turns down the
// first name that finds all slots full; the names stored before it remain.
bool read_output_names(const char* text, u32 (&slots)[max_outputs]) {
    std::memset(slots, 0, sizeof slots);
    u32 slot = 0;
    return for_each_listed_name(text, [&](u32 name, const char*, u32) {
        if (slot == max_outputs)
            return false;
        slots[slot++] = name;
        return true;
    });
}

void read_name_list(const char* text, Array<u32>& out) {
    for_each_listed_name(text, [&](u32 name, const char*, u32) {
        out.push_back(name);
        return true;
    });
}

// The callback returns true even for an unknown name, so that later ones are logged too; known
// carries the failure. Without a resource table nothing is checked and the answer is true.
bool resource_names_known(const BuildParameters& parameters, const char* names, const char* what) {
    bool known = true;
    for_each_listed_name(names, [&](u32 name, const char* text, u32 length) {
        // A name entered without a resource (a description of an unknown
        // type) has had its line.
        if (parameters.resources && !parameters.resources->contains(name)) {
            log_message("ResourceGenerator",
                        "resource generator \"%s\": %s names \"%.*s\", which is not a resource of the render "
                        "configuration",
                        parameters.generator_label ? parameters.generator_label : "", what,
                        static_cast<int>(length), text);
            known = false;
        }
        return true;
    });
    return known;
}

// Null covers name 0, a record without a resource table and a name the table does not hold. With a
// device, the result of find_render_target replaces the entry found.
RenderResource* find_resource(const ExecutionRecord& record, u32 name) {
    if (name == 0 || !record.resources)
        return nullptr;
    RenderResource* entry = record.resources->find(name);
    return entry && record.device ? record.device->find_render_target(entry, -1) : entry;
}

// The result points into the caller's buffer and lives only as long as that does.
const char* modifier_record_subject(char (&out)[192], const BuildParameters& parameters, const char* record,
                                    const char* type) {
    std::snprintf(out, sizeof out, "resource generator \"%s\": %s of the \"%s\" modifier",
                  parameters.generator_label ? parameters.generator_label : "", record, type);
    return out;
}

namespace {

// A leaf modifier takes the next sequence number; the build refuses it when
// the run could not give it one below the limit.
bool take_sequence(u32& sequence, const char* type) {
    // sequence holds the last number taken, so sequence + 1 is the one asked for. With a limit of
    // 8, a sequence of 6 yields 7 and a sequence of 7 is refused, unchanged.
    if (sequence + 1 >= max_modifier_sequence) {
        refuse("\"%s\" would be modifier %u of its generator; at most %u fit in a layer", type, sequence + 1,
               max_modifier_sequence - 1);
        return false;
    }
    ++sequence;
    return true;
}

}  // namespace

// Appends what it makes to list and returns false when the modifier or a child was refused.
// sequence has to advance just as n does in ResourceGenerator::execute, or the limit tested here
// would differ from the one a run meets.
bool create_modifier(ResourceGenerator& generator, Array<ModifierBase*>& list, const ConfigView& description,
                     const BuildParameters& parameters, u32& sequence) {
    if (description.type() != ConfigView::type_object) {
        refuse("a modifier description is not an object");
        return false;
    }
    const ConfigView type_value = description.get("type");
    const char* type = type_value.type() == ConfigView::type_string ? type_value.to_string() : nullptr;
    if (!type) {
        refuse("a modifier without a \"type\" string");
        return false;
    }
    char subject[192];
    std::snprintf(subject, sizeof subject, "resource generator \"%s\": the \"%s\" modifier", generator.label, type);
    ConfigReader reader(description, "ResourceGenerator", subject);
    reader.accept("type");
    ModifierBase* made = nullptr;
    bool refused = false;
    // The number is taken before the reading, so a leaf that fails to read has still used one up.
    auto leaf = [&](ModifierBase* (*read)(ConfigReader&, const BuildParameters&)) {
        if (!take_sequence(sequence, type)) {
            refused = true;
            return;
        }
        made = read(reader, parameters);
        refused = !made;
    };
    if (std::strcmp(type, "fullscreen_pass") == 0) {
        leaf(&read_fullscreen_pass);
    } else if (std::strcmp(type, "deferred_shading") == 0) {
        leaf(&read_deferred_shading);
    } else if (std::strcmp(type, "cascaded_shadow_mapping") == 0) {
        leaf(&read_cascaded_shadow_mapping);
    } else if (std::strcmp(type, "mesh_renderer") == 0) {
        leaf(&read_mesh_renderer);
    } else if (std::strcmp(type, "dynamic_branch") == 0) {
        made = read_branch(generator, reader, parameters, sequence, refused);
        // If sequence is 3 and two leaf children take 4 and 5, this gives 6 and the next leaf gets
        // 7.
        ++sequence;  // the number after the children, which the branch uses up
    } else if (std::strcmp(type, "loop") == 0) {
        made = read_loop(generator, reader, parameters, sequence, refused);
        ++sequence;
    } else if (std::strcmp(type, "static_branch") == 0) {
        // Decided while building: the static branch makes no modifier and takes no number. The
        // chosen children join the caller's list and counter as if they stood there directly.
        const bool pass = static_branch_condition(reader);
        const ConfigValue pass_list = reader.array("pass_modifiers");
        const ConfigValue fail_list = reader.array("fail_modifiers");
        if (const char* platform = platform_arm_never_taken(reader, "pass_modifiers", fail_list))
            reader.report("platform",
                          "%s: \"%s\" names \"%s\", which is not this engine's platform (\"win\"): what "
                          "\"pass_modifiers\" holds is never used, and no \"fail_modifiers\" stands for it",
                          platform);
        reader.report_unknown_keys();
        const ConfigValue chosen = pass ? pass_list : fail_list;
        // The |= still calls create_modifier after a failure, so a refused child does not keep its
        // siblings from being built.
        for (u32 i = 0; i < chosen.size(); ++i)
            refused |= !create_modifier(generator, list, chosen.at(i).view(), parameters, sequence);
        return !refused;
    } else if (std::strcmp(type, "nv_stereo_params") == 0) {
        // Records under the layer's own key, without a sequence number.
        made = read_stereo_params(reader, parameters);
        refused = !made;
        // Counted all the same, because the loop in execute adds 1 to n after each list entry,
        // this one included.
        ++sequence;
    } else if (std::strcmp(type, "tiled_deferred_shading") == 0) {
        leaf(&read_tiled_deferred_shading);
    } else if (std::strcmp(type, "compute_kernel") == 0) {
        leaf(&read_compute_kernel);
    } else {
        refuse("unknown modifier type \"%s\"", type);
        return false;
    }
    // A refused modifier's line stands for it: its keys are not all read.
    if (made)
        list.push_back(made);
    if (!refused)
        reader.report_unknown_keys();
    // made and refused are separate answers: a branch or loop can be in the list, to be released
    // with it, while the result is false.
    return !refused;
}

// Leaves get a finished key. A branch or loop gets the plain key_high and n by reference, so that
// its children can take numbers in turn; the caller adds the 1 that follows each modifier.
void execute_modifier(ModifierBase& modifier, RenderContext& context, u32 key_low, u32 key_high, u32& n,
                      ExecutionRecord& record) {
    const bool leaf = modifier.type != modifier_dynamic_branch && modifier.type != modifier_loop &&
                      modifier.type != modifier_nv_stereo_params;
    if (leaf && n >= max_modifier_sequence) {
        // Past the layer's key range: recording would land in the next
        // layer or in another shader pass.
        record.sequence_overflow = true;
        return;
    }
    // key_high must have its sequence bits clear, or they would mix with n. If the shift were 4,
    // key_high 0x100 and n 3 would give 0x130.
    const u32 high = key_high | n << sequence_shift;
    switch (modifier.type) {
    case modifier_dynamic_branch:
        execute_branch(modifier, context, key_low, key_high, n, record);
        break;
    case modifier_fullscreen_pass:
        execute_fullscreen_pass(modifier, context, key_low, high, record);
        break;
    case modifier_deferred_shading:
        execute_deferred_shading(modifier, context, key_low, high, record);
        break;
    case modifier_cascaded_shadow_mapping:
        execute_cascaded_shadow_mapping(modifier, context, key_low, high, record);
        break;
    case modifier_mesh_renderer:
        execute_mesh_renderer(modifier, context, key_low, high, record);
        break;
    case modifier_loop:
        execute_loop(modifier, context, key_low, key_high, n, record);
        break;
    case modifier_compute_kernel:
        execute_compute_kernel(modifier, context, key_low, high, record);
        break;
    case modifier_nv_stereo_params:
        execute_stereo_params(modifier, context, key_low, key_high, record);
        break;
    case modifier_tiled_deferred_shading:
        execute_tiled_deferred_shading(modifier, context, key_low, high, record);
        break;
    default:
        break;
    }
}

// Children go before the parent that leads to them. Without a context, the steps that need one are
// skipped and the object is just deleted.
void release_modifier(ResourceGenerator& generator, ModifierBase* modifier, RenderResourceContext* context) {
    if (!modifier)
        return;
    switch (modifier->type) {
    case modifier_dynamic_branch:
    case modifier_loop:
        release_children(generator, *modifier, context);
        break;
    case modifier_fullscreen_pass:
        if (context)
            release_fullscreen_pass(*modifier, *context);
        break;
    case modifier_nv_stereo_params:
        if (context)
            release_stereo_params(*modifier, *context);
        break;
    default:
        break;
    }
    generator.owner->delete_object(modifier);
}

}  // namespace resource_generator

using namespace resource_generator;

ResourceGenerator::ResourceGenerator(ResourceGeneratorTable& table, u32 generator_name)
    : owner(&table), modifiers(table), name(generator_name) {}

// After release_all the list is empty, so nothing is released twice.
ResourceGenerator::~ResourceGenerator() {
    for (ModifierBase* modifier : modifiers)
        release_modifier(*this, modifier, nullptr);
}

void ResourceGenerator::execute(u32 key_low, u32 key_high, ExecutionRecord& record) {
    RenderContext* context = record.device->acquire_render_context();
    context->set_layer(record.layers, record.resources);
    record.contexts->push_back(context);
    // Cleared so that the flag tells of this generator alone; the old value is joined in again at
    // the end. After an overflow in an earlier layer, a generator that fits reports nothing, yet
    // the record still ends with true.
    const bool overflowed_before = record.sequence_overflow;
    record.sequence_overflow = false;
    // Starts at 1 to match the build, where take_sequence turns 0 into 1 for the first leaf.
    u32 n = 1;
    for (ModifierBase* modifier : modifiers) {
        execute_modifier(*modifier, *context, key_low, key_high, n, record);
        ++n;
    }
    if (record.sequence_overflow && !overflow_reported) {
        overflow_reported = true;
        refuse("generator \"%s\" ran past %u modifiers in one layer; the rest recorded nothing", label,
               max_modifier_sequence - 1);
    }
    record.sequence_overflow |= overflowed_before;
}

// The table is the allocator of its own entries; its base is constructed before entries_, so *this
// can already serve them.
ResourceGeneratorTable::ResourceGeneratorTable(Allocator& parent)
    : TraceAllocator("ResourceGenerator", parent), entries_(*this) {}

ResourceGeneratorTable::~ResourceGeneratorTable() {
    release_all(nullptr);
    entries_.free();
}

// The old generators go before the description is looked at, so a nil or malformed one leaves the
// table empty. Refusals further down make the result false but keep the generators read.
bool ResourceGeneratorTable::build(const ConfigView& generators, const BuildParameters& parameters) {
    release_all(parameters.resource_context);
    if (generators.is_nil())
        return true;
    if (generators.type() != ConfigView::type_object) {
        refuse("\"resource_generators\" is not an object");
        return false;
    }
    BuildParameters reading = parameters;
    reading.table = this;
    bool complete = true;
    const u32 count = generators.size();
    for (u32 i = 0; i < count; ++i) {
        const char* key = nullptr;
        const ConfigView value = generators.entry_at(static_cast<int>(i), &key);
        const u32 name = name_id(key ? key : "");
        auto* generator = make_new<ResourceGenerator>(*this, name);
        // label keeps the key's pointer and copies nothing, so that text must outlive the
        // generator: execute can still print it.
        generator->label = key ? key : "";
        reading.generator_label = generator->label;
        char subject[160];
        std::snprintf(subject, sizeof subject, "resource generator \"%s\"", generator->label);
        ConfigReader reader(value, "ResourceGenerator", subject);
        const ConfigValue list = reader.value("modifiers");
        reader.report_unknown_keys();
        if (list.type() != ConfigValue::array) {
            refuse("generator \"%s\" has no \"modifiers\" array", generator->label);
            complete = false;
        }
        u32 sequence = 0;
        // Without a modifiers array the generator is still entered, with an empty list. The &=
        // goes on calling create_modifier after a failure, so later refusals are logged too.
        for (u32 m = 0; m < list.size() && list.type() == ConfigValue::array; ++m)
            complete &= create_modifier(*generator, generator->modifiers, list.at(m).view(), reading, sequence);
        entries_.push_back(Entry{name, generator});
    }
    // find needs this order. Being stable, the sort keeps equal names as they were listed: 9, 4, 4
    // becomes 4, 4, 9, and find(4) returns the 4 listed first.
    std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return complete;
}

void ResourceGeneratorTable::release_all(RenderResourceContext* context) {
    for (Entry& entry : entries_) {
        ResourceGenerator& generator = *entry.generator;
        for (ModifierBase* modifier : generator.modifiers)
            release_modifier(generator, modifier, context);
        // A generator's destructor releases what its list still holds, so the list is emptied
        // before delete_object.
        generator.modifiers.resize(0);
        delete_object(entry.generator);
    }
    entries_.free();
}

ResourceGenerator* ResourceGeneratorTable::find(u32 name) const {
    const Entry* end = entries_.data() + entries_.size();
    const Entry* it =
        std::lower_bound(entries_.data(), end, name, [](const Entry& e, u32 wanted) { return e.name < wanted; });
    // lower_bound stops at the first name not below the wanted one, which may be a larger one, or
    // at the end.
    return it != end && it->name == name ? it->generator : nullptr;
}

void run_resource_generators(const LayerConfig& layers, const ResourceGeneratorTable& table,
                             ExecutionRecord& record) {
    // A generator named by two layers runs twice, each time with its own context and with numbers
    // from 1. A name the table lacks is passed over.
    for (const LayerRecord& layer : layers.layers) {
        if (layer.resource_generator == 0)
            continue;
        ResourceGenerator* generator = table.find(layer.resource_generator);
        if (!generator)
            continue;
        // The key is split in halves: 0x0000000500000007 gives key_low 7 and key_high 5, and the
        // sequence number is joined to the high half.
        generator->execute(static_cast<u32>(layer.key), static_cast<u32>(layer.key >> 32), record);
    }
}

}  // namespace torven
