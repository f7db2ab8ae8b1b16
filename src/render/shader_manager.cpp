/*
 * Keeps three tables sorted by name id, for templates, selectors and shared constant buffers, and
 * answers lookups in them by binary search. Registering a library binds each record's shared
 * buffers, records GPU releases and creations in one resource context, executes it, and then sorts
 * the new templates in. Selectors are resolved to template pointers when they are added, so
 * templates go in first, and destroying a template clears the pointers selectors hold to it.
 * find_template then copies a resolved selector into a shader context. With a null device the GPU
 * work is skipped while the tables are still kept.
 */
#include "render/shader_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/config/config_tree.h"
#include "foundation/config/value_blob.h"
#include "foundation/core/log.h"
#include "foundation/io/resource_names.h"
#include "foundation/memory/temp_allocator.h"
#include "render/d3d11/render_device.h"
#include "render/render_settings.h"
#include "render/shader_context.h"
#include "render/shader_resources.h"

namespace torven {

namespace {

// Needs entries in ascending name order. lower_bound stops at the first name not below the one
// sought, so the equality test tells a hit from a gap: with names 3, 7 and 9, a search for 8 stops
// at 9 and returns null. The pointer goes stale once the array grows, is sorted or loses an entry.
template <class Entry>
Entry* find_sorted(Array<Entry>& entries, u32 name) {
    Entry* end = entries.data() + entries.size();
    Entry* it = std::lower_bound(entries.data(), end, name, [](const Entry& e, u32 n) { return e.name < n; });
    return it != end && it->name == name ? it : nullptr;
}

// Restores the order find_sorted relies on after a push_back. A name occurs once per table, so an
// unstable sort does no harm.
template <class Entry>
void sort_by_name(Array<Entry>& entries) {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
}

// Moves the later entries down one place, which keeps the table sorted without another sort. Only
// the entry goes; the object it points at is the caller's to free.
template <class Entry>
void erase_entry(Array<Entry>& entries, Entry* entry) {
    const u32 index = static_cast<u32>(entry - entries.data());
    for (u32 i = index + 1; i < entries.size(); ++i)
        entries[i - 1] = entries[i];
    entries.pop_back();
}

// An alternative without a condition matches under any render caps, so those listed after it in a
// choice are never reached. The caps are read when the selector is added; a later change of caps
// has no effect until the selector is added again.
bool alternative_matches(const ShaderSelectorAlternative& alternative) {
    if (alternative.condition_size == 0)
        return true;
    return ConfigTree::matches(render_caps(), ValueBlob::root(alternative.condition));
}

}  // namespace

ShaderManager::ShaderManager(RenderDevice* device, Allocator& allocator)
    : TraceAllocator("ShaderManager", allocator),
      device_(device),
      templates_(*this),
      contexts_(*this),
      selectors_(*this),
      shared_buffers_(*this),
      reported_missing_(*this),
      library_names_(*this) {
    // The device keeps a raw pointer to this manager, which the destructor has to take back.
    if (device_)
        device_->set_late_shader_failure(&ShaderManager::report_late_failure, this);
}

// Templates are destroyed before the other tables are freed, because destroy_resources still walks
// the shared buffers, the library names and the selectors.
ShaderManager::~ShaderManager() {
    // Another manager may have put its own callback on the device since; that one must stay.
    if (device_ && device_->late_shader_failure_is(this))
        device_->set_late_shader_failure(nullptr, nullptr);
    RenderResourceContext* context = device_ ? device_->new_resource_context() : nullptr;
    for (TemplateEntry& entry : templates_) {
        if (context)
            context->release(entry.resources->program);
        entry.resources->sync_handle();
    }
    if (context) {
        // All releases run in one go, before the ShaderResources that hold the programs are
        // deleted.
        device_->execute_resource_contexts(1, &context);
        device_->free_resource_context(context);
    }
    for (TemplateEntry& entry : templates_)
        destroy_resources(entry.resources);
    templates_.free();
    // The templates have given their references back by now, so a buffer left here was acquired
    // directly through acquire_shared_buffer. It is freed whatever its count.
    for (SharedEntry& entry : shared_buffers_) {
        deallocate(entry.buffer->data);
        delete_object(entry.buffer);
    }
    shared_buffers_.free();
    for (SelectorEntry& entry : selectors_) {
        entry.passes->free();
        delete_object(entry.passes);
    }
    selectors_.free();
    contexts_.free();
    reported_missing_.free();
    library_names_.free();
}

namespace {

// The driver's message in the library's own line numbering (the content
// tool numbers each stage's lines as the library's source does): its first
// line, "0:612(5): error: ..." given as "line 612: error: ...".
void driver_message(const char* failure, char (&out)[512]) {
    const char* message = std::strstr(failure, " does not compile: ");
    if (!message) {
        std::snprintf(out, sizeof out, "%s", failure);
        return;
    }
    message += std::strlen(" does not compile: ");
    // head counts the text through the marker, which is printed unchanged in front of the
    // shortened message.
    const std::size_t head = static_cast<std::size_t>(message - failure);
    unsigned source = 0, line = 0, column = 0;
    int used = 0;
    const char* rest = message;
    // %n does not count towards the result, hence 3. used stays 0 unless the closing "): " was
    // matched too, so a partial match leaves the message whole. For "0:612(5): error" line is 612
    // and used is 10, which puts rest at "error".
    if (std::sscanf(message, "%u:%u(%u): %n", &source, &line, &column, &used) == 3 && used > 0)
        rest = message + used;
    std::size_t length = std::strcspn(rest, "\n");
    while (length > 0 && rest[length - 1] == ' ')
        --length;
    if (rest != message)
        std::snprintf(out, sizeof out, "%.*sline %u: %.*s", static_cast<int>(head), failure, line,
                      static_cast<int>(length), rest);
    else
        std::snprintf(out, sizeof out, "%.*s%.*s", static_cast<int>(head), failure, static_cast<int>(length), rest);
}

}  // namespace

// Run it after the resource context has executed, since the device looks the failure up by the
// program's handle. No recorded failure means no message.
void ShaderManager::report_failed_program(const ShaderResources& resources, const char* library_name) const {
    const char* failure = device_ ? device_->shader_failure(resources.program.handle) : nullptr;
    if (failure)
        report_failure(resources, library_name, failure);
}

// The device knows only the handle, so the template is found by a linear search, and its library
// through library_names_. A handle that no registered template holds is ignored.
void ShaderManager::report_late_failure(void* user, RenderResourceHandle handle, const char* why) {
    const auto* manager = static_cast<const ShaderManager*>(user);
    for (const TemplateEntry& entry : manager->templates_) {
        if (entry.resources->program.handle != handle)
            continue;
        const char* library_name = nullptr;
        for (const LibraryName& named : manager->library_names_)
            if (named.resources == entry.resources)
                library_name = named.name[0] ? named.name : nullptr;
        manager->report_failure(*entry.resources, library_name, why);
        return;
    }
}

void ShaderManager::report_failure(const ShaderResources& resources, const char* library_name,
                                   const char* failure) const {
    char template_name[128];
    const char* text = names_ ? names_->find_id32(resources.record->name) : nullptr;
    if (text)
        std::snprintf(template_name, sizeof template_name, "%s", text);
    else
        std::snprintf(template_name, sizeof template_name, "#ID[%x]", resources.record->name);
    // "light_omni:SHADOW_MAPPING" is the variation SHADOW_MAPPING of the
    // template light_omni.
    const char* colon = std::strchr(template_name, ':');
    const char* variation = colon ? colon + 1 : "none";
    // variation points into the same array just past the colon, so ending the text at the colon
    // cuts off the template's part and leaves the variation readable.
    if (colon)
        template_name[colon - template_name] = 0;
    char message[512];
    driver_message(failure, message);
    log_message("ShaderManager", "%s%stemplate \"%s\", variation %s%s%s: %s; the template draws nothing",
                library_name ? library_name : "", library_name ? ", " : "", template_name, colon ? "\"" : "",
                variation, colon ? "\"" : "", message);
}

bool ShaderManager::fits_device(const ShaderTemplateRecord& record, const char* library_name) const {
    // No device binds more than the format's ceiling, whatever its driver
    // reports.
    const u32 reported = device_ ? device_->max_constant_buffer_bytes() : 0;
    // A report of 0, which is also what a null device gives, counts as no known limit, and the
    // ceiling alone applies.
    const u32 limit = reported == 0 ? max_constant_buffer_bytes : std::min(reported, max_constant_buffer_bytes);
    u32 buffer = 0;
    for (u32 r = 0; r < record.resource_count; ++r) {
        ShaderResourceEntry resource;
        std::memcpy(&resource, &record.resources[r], sizeof resource);
        if (resource.kind != shader_resource_object_buffer && resource.kind != shader_resource_shared_buffer)
            continue;
        // Only the two buffer kinds advance the index into constant_buffers: a shared buffer, an
        // entry of another kind and an object buffer get 0, none and 1. bind_shared_buffers counts
        // the same way, and the two must stay in step.
        const u32 index = buffer++;
        if (index >= record.constant_buffer_count || record.constant_buffers[index].size <= limit)
            continue;
        char template_name[128];
        const char* text = names_ ? names_->find_id32(record.name) : nullptr;
        if (text)
            std::snprintf(template_name, sizeof template_name, "%s", text);
        else
            std::snprintf(template_name, sizeof template_name, "#ID[%x]", record.name);
        char buffer_name[128];
        const char* buffer_text = names_ ? names_->find_id32(resource.name) : nullptr;
        if (buffer_text)
            std::snprintf(buffer_name, sizeof buffer_name, "\"%s\"", buffer_text);
        else
            std::snprintf(buffer_name, sizeof buffer_name, "#ID[%x]", resource.name);
        log_message("ShaderManager",
                    "%s%stemplate \"%s\": its constant buffer %s takes %u bytes, more than the %u this device's "
                    "shaders read whole; the template draws nothing",
                    library_name ? library_name : "", library_name ? ", " : "", template_name, buffer_name,
                    record.constant_buffers[index].size, limit);
        // The first buffer over the limit settles it, so a template gets one message however many
        // are too large.
        return false;
    }
    return true;
}

// A name that is already registered keeps its ShaderResources object and only changes its record,
// so the pointers that selectors hold survive a reload.
void ShaderManager::add_libraries(const ShaderLibrary& library, const char* library_name) {
    {
        // Names missing before may be found now, or missing again.
        ScopedLock guard(&reported_lock_);
        reported_missing_.resize(0);
    }
    RenderResourceContext* context = device_ ? device_->new_resource_context() : nullptr;
    TempAllocator scratch;
    Array<ShaderResources*> created(scratch);
    Array<ShaderResources*> changed(scratch);
    for (const ShaderTemplateRecord& record : library.templates) {
        ShaderResources* resources = nullptr;
        // templates_ is not touched inside this loop, so its order holds for the search; templates
        // made earlier in the loop are found through created instead.
        if (TemplateEntry* entry = find_sorted(templates_, record.name))
            resources = entry->resources;
        // A name given twice within the library reloads its first template.
        for (ShaderResources* made : created)
            if (made->record->name == record.name)
                resources = made;
        if (!resources) {
            resources = make_new<ShaderResources>(record, *this);
            bind_shared_buffers(*resources, record);
            created.push_back(resources);
        } else {
            if (context)
                context->release(resources->program);
            // Releasing before binding lets the count of a buffer that only this template uses
            // fall to 0, so it is built afresh from the new record.
            release_shared_buffers(*resources);
            bind_shared_buffers(*resources, record);
            resources->set_record(record);
        }
        changed.push_back(resources);
        // A constant buffer larger than the device's stages read whole
        // leaves the template out, as a stage that does not compile does.
        const bool fits = fits_device(record, library_name);
        // A template left out here is still registered below, so selectors can resolve to it.
        if (context && fits)
            context->create(resources->program);
        resources->sync_handle();
    }
    if (context) {
        // Creations take effect here, so the failure reports in the last loop have to come after
        // it.
        device_->execute_resource_contexts(1, &context);
        device_->free_resource_context(context);
    }
    for (ShaderResources* made : created)
        templates_.push_back(TemplateEntry{made->record->name, made});
    // One sort after all the pushes; until then the new templates cannot be found by name.
    sort_by_name(templates_);
    for (ShaderResources* resources : changed) {
        resources->rebuild_bindings();
        report_failed_program(*resources, library_name);
        LibraryName* named = nullptr;
        for (LibraryName& entry : library_names_)
            if (entry.resources == resources)
                named = &entry;
        if (!named) {
            library_names_.push_back(LibraryName{resources, {}});
            // Taken again from the array, since push_back may have moved its elements.
            named = &library_names_.back();
        }
        // Cut to 127 characters if longer. A null library_name leaves the first byte 0, which
        // report_late_failure turns back into null.
        std::snprintf(named->name, sizeof named->name, "%s", library_name ? library_name : "");
    }
}

// Matches by name id alone. Names without an entry, such as the second record of a repeated name,
// are passed over.
void ShaderManager::remove_libraries(const ShaderLibrary& library) {
    RenderResourceContext* context = device_ ? device_->new_resource_context() : nullptr;
    for (const ShaderTemplateRecord& record : library.templates) {
        TemplateEntry* entry = find_sorted(templates_, record.name);
        if (!entry)
            continue;
        // Read before erase_entry, which overwrites the entry with its successor.
        ShaderResources* resources = entry->resources;
        if (context)
            context->release(resources->program);
        erase_entry(templates_, entry);
        destroy_resources(resources);
    }
    if (context) {
        device_->execute_resource_contexts(1, &context);
        device_->free_resource_context(context);
    }
}

// Leaves templates_ alone; the caller drops or frees the entry. Selectors keep their passes with a
// null shader, and registering the template again does not refill them until add_selectors runs.
void ShaderManager::destroy_resources(ShaderResources* resources) {
    release_shared_buffers(*resources);
    for (u32 i = 0; i < library_names_.size(); ++i)
        if (library_names_[i].resources == resources) {
            // library_names_ is searched linearly, so the last element can fill the gap without
            // regard to order.
            library_names_[i] = library_names_.back();
            library_names_.pop_back();
            break;
        }
    // Selectors of other libraries may still name the template.
    for (SelectorEntry& entry : selectors_)
        for (SelectorPass& pass : *entry.passes)
            if (pass.shader == resources)
                pass.shader = nullptr;
    delete_object(resources);
}

// Empties the list without releasing anything, so on a reload release_shared_buffers has to run
// first or the old references would never be given back.
void ShaderManager::bind_shared_buffers(ShaderResources& resources, const ShaderTemplateRecord& record) {
    resources.shared_buffers.resize(0);
    u32 buffer = 0;
    for (u32 r = 0; r < record.resource_count; ++r) {
        ShaderResourceEntry resource;
        std::memcpy(&resource, &record.resources[r], sizeof resource);
        if (resource.kind == shader_resource_object_buffer) {
            ++buffer;
        } else if (resource.kind == shader_resource_shared_buffer) {
            // One reference per entry, matched by one release per entry in release_shared_buffers.
            resources.shared_buffers.push_back(acquire_shared_buffer(resource.name, record.constant_buffers[buffer]));
            ++buffer;
        }
    }
}

void ShaderManager::release_shared_buffers(ShaderResources& resources) {
    for (SharedConstantBuffer* buffer : resources.shared_buffers)
        release_shared_buffer(buffer->name);
    resources.shared_buffers.resize(0);
}

// Slots are only ever appended, so an index once given to a context id stays valid for every
// selector and filled context.
u32 ShaderManager::context_slot(u32 context_id) {
    for (u32 i = 0; i < contexts_.size(); ++i)
        if (contexts_[i] == context_id)
            return i;
    contexts_.push_back(context_id);
    return contexts_.size() - 1;
}

void ShaderManager::add_selectors(const Array<ShaderSelectorRecord>& selectors) {
    for (const ShaderSelectorRecord& selector : selectors) {
        SelectorEntry* entry = find_sorted(selectors_, selector.name);
        if (!entry) {
            // The pass array is allocated apart from the table, so it stays where it is when
            // entries are moved.
            selectors_.push_back(SelectorEntry{selector.name, make_new<Array<SelectorPass>>(*this)});
            sort_by_name(selectors_);
            // The push and the sort have moved entries, so the new one is looked up again.
            entry = find_sorted(selectors_, selector.name);
        }
        Array<SelectorPass>& passes = *entry->passes;
        passes.resize(0);
        // Context ids this selector does not name stay null. With contexts_ holding 10 and 20 and
        // choices for 20 and 30, passes starts with two nulls, 20 fills index 1, and 30 gets the
        // new slot 2 and grows the array to three; index 0 stays null.
        while (passes.size() < contexts_.size())
            passes.push_back(SelectorPass{nullptr, nullptr});
        for (u32 c = 0; c < selector.choice_count; ++c) {
            const ShaderSelectorChoice& choice = selector.choices[c];
            const u32 index = context_slot(choice.context);
            while (passes.size() <= index)
                passes.push_back(SelectorPass{nullptr, nullptr});
            // Should two choices name the same context, the later one replaces the earlier, even
            // when none of its alternatives matches.
            passes[index] = SelectorPass{nullptr, nullptr};
            for (u32 a = 0; a < choice.alternative_count; ++a) {
                const ShaderSelectorAlternative& alternative = choice.alternatives[a];
                if (!alternative_matches(alternative))
                    continue;
                // The first match ends the search even if its template is not registered; the pass
                // is then null rather than falling to the next alternative.
                passes[index].shader = find_template_resources(alternative.template_name);
                break;
            }
        }
    }
}

void ShaderManager::report_missing(u32 selector_name, const char* name, u32 material) {
    // Nothing is recorded here, so the selector can still be logged once the flag is cleared.
    if (libraries_missing_)
        return;
    ScopedLock guard(&reported_lock_);
    // The selector alone is the key: a second material asking for the same one adds no line.
    for (u32 reported : reported_missing_)
        if (reported == selector_name)
            return;
    reported_missing_.push_back(selector_name);
    if (!name && names_)
        name = names_->find_id32(selector_name);
    char shown[64];
    if (name)
        std::snprintf(shown, sizeof shown, "%s", name);
    else
        std::snprintf(shown, sizeof shown, "#ID[%x]", selector_name);
    if (material == 0) {
        log_message("ShaderManager", "Can't find shader template: %s", shown);
        return;
    }
    if (const char* material_text = names_ ? names_->find_id32(material) : nullptr)
        log_message("ShaderManager", "Can't find shader template: %s, the shader of material \"%s\"", shown,
                    material_text);
    else
        log_message("ShaderManager", "Can't find shader template: %s, the shader of material #ID[%x]", shown,
                    material);
}

// Contexts filled earlier hold their own copies of the passes, and contexts_ keeps its slots, so
// neither is affected.
void ShaderManager::remove_selectors(const Array<ShaderSelectorRecord>& selectors) {
    for (const ShaderSelectorRecord& selector : selectors) {
        SelectorEntry* entry = find_sorted(selectors_, selector.name);
        if (!entry)
            continue;
        entry->passes->free();
        delete_object(entry->passes);
        erase_entry(selectors_, entry);
    }
}

bool ShaderManager::find_template(u32 selector_name, ShaderContext& context, const char* name, u32 material) {
    SelectorEntry* entry = find_sorted(selectors_, selector_name);
    if (!entry) {
        report_missing(selector_name, name, material);
        return false;
    }
    TempAllocator scratch;
    // A copy, because the passes are overwritten below while their old blocks are still needed. A
    // context that is not valid has no blocks to carry over.
    Array<ShaderContextPass> old(scratch);
    if (context.valid)
        old = context.passes;
    const Array<SelectorPass>& passes = *entry->passes;
    context.passes.resize(passes.size());
    for (u32 i = 0; i < passes.size(); ++i) {
        ShaderResources* shader = passes[i].shader;
        // Matching by index pairs blocks of the same shader context, since slots never move.
        const VariableBlock* previous = i < old.size() ? old[i].variables : nullptr;
        context.passes[i] = ShaderContextPass{shader, shader ? shader->make_variable_block(previous) : nullptr};
    }
    // Freed only after the new blocks exist, as make_variable_block takes the previous ones as its
    // source. Each goes back to the shader of its own pass.
    for (const ShaderContextPass& pass : old)
        if (pass.shader && pass.variables)
            pass.shader->free_variable_block(pass.variables);
    context.valid = 1;
    return true;
}

// Each call owes one release_shared_buffer. The first record for a name fixes the variables, size
// and offset; later calls only raise the count and do not look at theirs.
SharedConstantBuffer* ShaderManager::acquire_shared_buffer(u32 name, const ConstantBufferRecord& record) {
    if (SharedEntry* entry = find_sorted(shared_buffers_, name)) {
        ++entry->buffer->reference_count;
        return entry->buffer;
    }
    auto* buffer = make_new<SharedConstantBuffer>(*this);
    buffer->reference_count = 1;
    buffer->name = name;
    buffer->variables.resize(record.variable_count);
    if (record.variable_count > 0)
        std::memcpy(buffer->variables.data(), record.variables, record.variable_count * sizeof(ShaderVariableRecord));
    buffer->size = record.size;
    buffer->offset = record.offset;
    // Never empty: the device uploads from the block whatever the size.
    const u32 bytes = std::max<u32>(record.size, 16);
    buffer->data = static_cast<u8*>(allocate(bytes, 16));
    // Variables that have not been written yet read as zero.
    std::memset(buffer->data, 0, bytes);
    // build is given the whole buffer, so it comes after the fields are filled in.
    buffer->bindings.build(*buffer);
    shared_buffers_.push_back(SharedEntry{name, buffer});
    sort_by_name(shared_buffers_);
    return buffer;
}

// An unknown name is ignored. A count of 2 drops to 1 and the buffer stays; a count of 1 drops to
// 0 and it is freed.
void ShaderManager::release_shared_buffer(u32 name) {
    SharedEntry* entry = find_sorted(shared_buffers_, name);
    if (!entry || --entry->buffer->reference_count > 0)
        return;
    SharedConstantBuffer* buffer = entry->buffer;
    erase_entry(shared_buffers_, entry);
    deallocate(buffer->data);
    buffer->variables.free();
    delete_object(buffer);
}

// Each buffer is written once, however many templates bind it.
void ShaderManager::apply_frame_variables(const ShaderFrameInfo& frame) {
    for (SharedEntry& entry : shared_buffers_)
        entry.buffer->bindings.apply(entry.buffer->data, frame);
}

// Does its own search because find_sorted takes a non-const array; it depends on the same
// ascending order.
ShaderResources* ShaderManager::find_template_resources(u32 template_name) const {
    const TemplateEntry* end = templates_.data() + templates_.size();
    const TemplateEntry* it = std::lower_bound(templates_.data(), end, template_name,
                                               [](const TemplateEntry& e, u32 n) { return e.name < n; });
    return it != end && it->name == template_name ? it->resources : nullptr;
}

// Unlike context_slot, this never adds the id.
i32 ShaderManager::context_index(u32 context_id) const {
    for (u32 i = 0; i < contexts_.size(); ++i)
        if (contexts_[i] == context_id)
            return static_cast<i32>(i);
    return -1;
}

const SharedConstantBuffer* ShaderManager::shared_buffer(u32 name) const {
    const SharedEntry* end = shared_buffers_.data() + shared_buffers_.size();
    const SharedEntry* it = std::lower_bound(shared_buffers_.data(), end, name,
                                             [](const SharedEntry& e, u32 n) { return e.name < n; });
    return it != end && it->name == name ? it->buffer : nullptr;
}

// The array belongs to the manager: add_selectors rewrites it in place and remove_selectors frees
// it, so do not keep the pointer across either.
const Array<ShaderManager::SelectorPass>* ShaderManager::selector(u32 name) const {
    const SelectorEntry* end = selectors_.data() + selectors_.size();
    const SelectorEntry* it = std::lower_bound(selectors_.data(), end, name,
                                               [](const SelectorEntry& e, u32 n) { return e.name < n; });
    return it != end && it->name == name ? it->passes : nullptr;
}

}  // namespace torven
