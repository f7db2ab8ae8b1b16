/*
 * Turns requests to create, move, link, stop and destroy particle effects into messages for a
 * render-side object, written into the streams of the current frame. Effects are known here only
 * by id; what is kept is the list of resource blocks they were made from and one table of material
 * copies per material resource. Messages need a render handle, so create_render_object has to come
 * first, and requests made without one write nothing. Data comes back through a locked feedback
 * block, which take_feedback empties. WorldServices forwards to the same calls when a particle
 * world is attached.
 */
#include "world/particle_world.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "application/resources/resource_manager.h"
#include "foundation/containers/string.h"
#include "foundation/core/log.h"
#include "foundation/io/resource_names.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/temp_allocator.h"
#include "render/material.h"
#include "render/render_material.h"
#include "render/render_world_proxy.h"
#include "render/state_reflection_fold.h"
#include "render/state_reflection_frame.h"
#include "world/particle_resource.h"
#include "world/render_particle_world.h"
#include "world/scene_graph.h"
#include "world/unit.h"
#include "world/world_subsystems.h"

namespace torven {

namespace {

// The id is built on the first call and kept for the rest of the run, so later lookups construct
// no string.
const Id64& particles_type() {
    static const Id64 id(String("particles"));
    return id;
}
const Id64& material_type() {
    static const Id64 id(String("material"));
    return id;
}

// One line for each billboard of the effect whose material key the effect's
// material resource (the one of its own name) does not hold: it draws with
// the renderer's own billboard material instead.
void report_missing_billboard_materials(const Id64& name, const ResourceManager::RawBlock& block,
                                        const MaterialResource* material, const ResourceNames* names) {
    ParticleResourceView view;
    // Opening the view checks the block, and the system and visualiser queries below depend on
    // that; a block that does not open is passed over without a line.
    if (!view.open(block.data, block.size))
        return;
    char effect[resource_description_size];
    char materials[resource_description_size];
    describe_resource(names, particles_type(), name, effect);
    describe_resource(names, material_type(), name, materials);
    for (u32 s = 0; s < view.system_count(); ++s) {
        ParticleSystemView system;
        view.system(s, system);
        // billboard counts only visualisers that have a description, so it can lag behind v: if
        // visualiser 0 has none, visualiser 1 is logged as billboard 0.
        for (u32 v = 0, billboard = 0; v < system.visualiser_count; ++v) {
            ParticleVisualiserView entry;
            if (!view.visualiser(system, v, entry) || !entry.description)
                continue;
            const u32 key = entry.description->material_key;
            // Key 0 names no material and is not reported. Without a material resource every other
            // key counts as missing.
            if (key != 0 && !(material && material->find(key))) {
                const char* known = names ? names->find_id32(key) : nullptr;
                char key_text[resource_description_size];
                if (known)
                    std::snprintf(key_text, sizeof key_text, "\"%s\"", known);
                else
                    std::snprintf(key_text, sizeof key_text, "%u", key);
                log_message("Particles", "%s: billboard %u of system %u draws with the material %s, %s %s, %s: it "
                            "draws with the renderer's own billboard material",
                            effect, billboard, s, key_text,
                            material ? "which its material resource," : "but the material resource of its name,",
                            materials, material ? "does not hold" : "is not loaded");
            }
            ++billboard;
        }
    }
}

// Goes through memcpy because feedback records follow each other without padding, so a payload of
// odd size leaves the next header unaligned.
void put_u32(u8* at, u32 value) { std::memcpy(at, &value, 4); }

}  // namespace

// The block gets a trace allocator of its own instead of the particle world's, so it can outlive
// the ParticleWorld once the render object has it. The allocator is passed to the block, and
// delete_particle_feedback_block finds it again through block->owner.
ParticleFeedbackBlock* new_particle_feedback_block() {
    TraceAllocator* allocator = new_trace_allocator(default_allocator(), "particle_world_render_owned");
    return allocator->make_new<ParticleFeedbackBlock>(*allocator);
}

// Takes the steps of new_particle_feedback_block in reverse. The owner is read before the block
// goes, both arrays return their memory while their allocator still exists, and the allocator
// itself is deleted last. Null is accepted.
void delete_particle_feedback_block(ParticleFeedbackBlock* block) {
    if (!block)
        return;
    auto* allocator = static_cast<TraceAllocator*>(block->owner);
    block->bytes.free();
    block->live_grids.free();
    allocator->delete_object(block);
    default_allocator().delete_object(allocator);
}

// Appends {u32 size, u32 type, payload}, where size leaves out the 8 header bytes: a 12-byte
// payload grows the block by 20. The lock is the one take_feedback holds, so a reader sees whole
// records only. With size 0 the payload pointer is not touched and may be null.
void append_particle_feedback(ParticleFeedbackBlock& block, u32 type, const void* payload, u32 size) {
    ScopedLock lock(&block.lock);
    const u32 at = block.bytes.size();
    block.bytes.resize(at + 8 + size);
    put_u32(block.bytes.data() + at, size);
    put_u32(block.bytes.data() + at + 4, type);
    if (size)
        std::memcpy(block.bytes.data() + at + 8, payload, size);
}

// The key is a grid's address, and it is turned back into a pointer only after it is found in
// live_grids; a grid no longer listed is left alone and gives false. The lock stays held while
// fill runs, so code that takes a key off the list under this lock cannot do so halfway through a
// fill.
bool fill_listed_height_grid(ParticleFeedbackBlock& block, u64 key, PhysicsWorld* physics, f32 z,
                             HeightGridFill fill) {
    ScopedLock lock(&block.lock);
    for (u64 listed : block.live_grids) {
        if (listed != key)
            continue;
        fill(reinterpret_cast<void*>(static_cast<uintptr_t>(key)), physics, z);
        return true;
    }
    return false;
}

namespace {

// What each message does to the effect it names: a creation starts it (its
// lifetime the resource's duration), a destruction ends it, a link makes it
// follow a scene graph (and end with it in mode destroy); a move sets its
// next pose and a stop its spawning, so the last of each stays. Resource
// replacements and material tables stay as they are.
bool read_particle_message(u32 kind, const void* payload, u32 payload_size, FoldedMessage& folded) {
    // The key decides which messages replace each other. Moves, stops and destroys add the effect
    // id, so two moves of effect 7 share {move, 7} and the later one stays, while a move of effect
    // 8 is separate.
    folded.key[0] = kind;
    switch (kind) {
    case particle_message_create: {
        ParticleCreateMessage created;
        if (!read_payload(payload, payload_size, created))
            return false;
        folded.part_role = FoldedMessage::creates_part;
        folded.part = created.id;
        // The block is loaded while a frame naming it waits to be applied
        // (ParticleWorld::end_effects_of), and its duration is its first word.
        f32 duration = -1.0f;
        // The duration is read straight from the resource block, so the block must still be loaded
        // when frames are folded. A null or too short block keeps -1.
        if (created.resource.get() && created.resource_size >= sizeof duration)
            std::memcpy(&duration, created.resource.get(), sizeof duration);
        // Negative values and NaN both fail the comparison and become -1, the same value as an
        // unreadable duration.
        folded.lifetime = duration >= 0.0f ? duration : -1.0f;
        return true;
    }
    case particle_message_link: {
        ParticleLinkMessage link;
        if (!read_payload(payload, payload_size, link))
            return false;
        folded.part_role = FoldedMessage::follows_graph;
        folded.part = link.id;
        folded.graph = link.graph;
        folded.ends_with_graph = link.mode == particle_link_destroy;
        return true;
    }
    case particle_message_move: {
        ParticleMoveMessage move;
        if (!read_payload(payload, payload_size, move))
            return false;
        folded.effect = FoldedMessage::replaced;
        folded.part_role = FoldedMessage::names_part;
        folded.key[1] = folded.part = move.id;
        return true;
    }
    case particle_message_stop_spawning:
    case particle_message_destroy: {
        ParticleIdMessage named;
        if (!read_payload(payload, payload_size, named))
            return false;
        folded.effect = FoldedMessage::replaced;
        // Both messages carry just an id, but only a destruction ends the effect's part; a stopped
        // effect is merely named and goes on existing.
        folded.part_role = kind == particle_message_destroy ? FoldedMessage::ends_part : FoldedMessage::names_part;
        folded.key[1] = folded.part = named.id;
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

FoldRules particle_fold_rules() { return FoldRules{&read_particle_message, false}; }

// The map and both lists draw on allocator, so it has to be constructed before them. The feedback
// block exists from the start, before any render object, which lets take_feedback work at once.
// The proxy may be null; the fold rules are then not declared.
ParticleWorld::ParticleWorld(ResourceManager* resource_manager, JobSystem* job_system, RenderWorldProxy* world_proxy)
    : allocator("particle_world", default_allocator()),
      resources(resource_manager),
      jobs(job_system),
      proxy(world_proxy),
      feedback(new_particle_feedback_block()),
      material_map(allocator),
      effect_resources(allocator),
      forgotten_material_tables(allocator) {
    if (proxy)
        proxy->fold_rules().declare(render_object_type_particle_world, particle_fold_rules());
}

// Tables still in the map and tables set aside by forget_material_resource are both owned here and
// destroyed here. The containers are emptied by hand while allocator is still alive. The feedback
// block is deleted only if create_render_object never passed it on; after that it is no longer
// this object's to free.
ParticleWorld::~ParticleWorld() {
    for (auto& entry : material_map)
        destroy_material_table(entry.value);
    material_map.clear();
    for (ParticleMaterialTable* table : forgotten_material_tables)
        destroy_material_table(table);
    forgotten_material_tables.free();
    effect_resources.free();
    if (!feedback_handed_over)
        delete_particle_feedback_block(feedback);
}

// A material's render object goes first, because its handle is kept in the owner field of the
// Material that is deleted next.
void ParticleWorld::destroy_material_table(ParticleMaterialTable* table) {
    for (ParticleMaterialEntry& material : table->entries) {
        if (proxy)
            proxy->destroy_object(material.material->owner);
        allocator.delete_object(material.material);
    }
    table->entries.free();
    allocator.delete_object(table);
}

// Returns where the payload goes, or null when there is no render handle or no current frame; the
// request is then dropped. Stream 0 is the frame's first stream, 1 its late stream, and any other
// value its block 0.
u8* ParticleWorld::write_message(u32 stream, u32 kind, u32 size) {
    if (owner.render_handle == no_render_handle || !owner.frame_slot || !*owner.frame_slot)
        return nullptr;
    StateReflectionFrame& frame = **owner.frame_slot;
    CommandStream& target = stream == 0 ? frame.first_stream : stream == 1 ? frame.late_stream : frame.block(0);
    return static_cast<u8*>(target.write_message(kind, size));
}

// Takes the record by value so that it can fill in the head, which is why callers pass {} there.
// The message size comes from the record's type, so Layout must be exactly the layout that the
// reader of that kind expects.
template <class Layout>
bool ParticleWorld::write_record(u32 stream, u32 kind, Layout record) {
    u8* payload = write_message(stream, kind, sizeof record);
    if (!payload)
        return false;
    record.head = MessageHead{render_object_type_particle_world, owner.render_handle};
    write_payload(payload, record);
    return true;
}

// Builds the material table of a resource once; later effects with the same resource find it in
// the map and return early, find_index giving size() for a missing key. The materials are copied,
// so the table does not depend on the resource's own Material objects. Creating the render
// materials comes before the message, which carries their render handles.
void ParticleWorld::ensure_material_table(const MaterialResource* material) {
    if (material_map.find_index(material) != material_map.size())
        return;
    auto* table = allocator.make_new<ParticleMaterialTable>(allocator);
    table->entries.reserve(material->entries.size());
    for (const MaterialEntry* entry : material->entries) {
        auto* copy = allocator.make_new<Material>(allocator);
        copy->copy_from(entry->material);
        table->entries.push_back(ParticleMaterialEntry{entry->name, copy});
    }
    // The resource keeps its entries sorted by name; sorting again costs
    // nothing and keeps the binary search of the render side sound.
    std::sort(table->entries.begin(), table->entries.end(),
              [](const ParticleMaterialEntry& a, const ParticleMaterialEntry& b) { return a.key < b.key; });
    if (proxy)
        for (ParticleMaterialEntry& entry : table->entries)
            create_render_material(*proxy, *entry.material);
    material_map.insert(material, table);
    material_map.sort();

    const u32 n = table->entries.size();
    // One message holds the header followed directly by n entries, so its size has to be worked
    // out before anything is written.
    u8* payload = write_message(0, particle_message_material_table,
                                particle_material_table_header_size + n * sizeof(ParticleMaterialTableEntry));
    if (!payload)
        return;
    // The resource's address identifies the table, and create messages carry the same pointer.
    // Both go to stream 0, and create_particles calls this function before it writes the creation,
    // so the table precedes the first effect that uses it.
    write_payload(payload, ParticleMaterialTableHeader{{render_object_type_particle_world, owner.render_handle},
                                                       PayloadPointer::of(material), n});
    for (u32 i = 0; i < n; ++i)
        write_payload(payload + particle_material_table_header_size + i * sizeof(ParticleMaterialTableEntry),
                      ParticleMaterialTableEntry{table->entries[i].key,
                                                 table->entries[i].material->owner.render_handle});
}

// Returns the new effect's id, or 0 when the particle resource is not available. A material
// resource of the same name is optional; without it the message carries a null material. A null
// pose means identity.
u32 ParticleWorld::create_particles(const Id64& name, const Matrix4x4* pose) {
    if (!resources || !resources->can_get(particles_type(), name))
        return 0;
    const ResourceManager::RawBlock block = resources->get_raw(particles_type(), name);
    const void* resource = block.data;
    if (!resource)
        return 0;
    const MaterialResource* material = nullptr;
    if (resources->can_get(material_type(), name)) {
        material = static_cast<const MaterialResource*>(resources->get(material_type(), name));
        if (material)
            ensure_material_table(material);
    }
    // Incremented only after the resource was found, so failed calls use up no id, and before use,
    // so a counter starting at 0 gives 1 first and leaves 0 to mean no effect.
    const u32 id = ++effect_counter;
    const ParticleCreateMessage created{{},
                                       PayloadPointer::of(resource),
                                       PayloadPointer::of(material),
                                       pose ? *pose : matrix4x4_identity(),
                                       id,
                                       block.size};
    // The block is noted only when a creation was really written, and once however many effects
    // use it. The note is what end_effects_of looks for, and it also limits the missing material
    // report to the first effect of each block.
    if (write_record(0, particle_message_create, created) &&
        std::find(effect_resources.begin(), effect_resources.end(), resource) == effect_resources.end()) {
        effect_resources.push_back(resource);
        report_missing_billboard_materials(name, block, material, resources->names());
    }
    return id;
}

// Destruction goes to the late stream, whereas creations, moves and stops go to the first.
void ParticleWorld::destroy_particles(u32 id) { write_record(1, particle_message_destroy, ParticleIdMessage{{}, id}); }

void ParticleWorld::stop_spawning(u32 id) { write_record(0, particle_message_stop_spawning, ParticleIdMessage{{}, id}); }

void ParticleWorld::move_particles(u32 id, const Matrix4x4* pose) {
    write_record(0, particle_message_move, ParticleMoveMessage{{}, id, pose ? *pose : matrix4x4_identity()});
}

void ParticleWorld::link_particles(u32 id, SceneGraph* graph, u32 node, const Matrix4x4* offset, u32 mode) {
    // The message names the graph by its render handle, so a graph without a render object cannot
    // be linked and the call does nothing. A null offset means identity.
    if (!graph || graph->owner.render_handle == no_render_handle)
        return;
    write_record(2, particle_message_link,
                 ParticleLinkMessage{{}, id, node, graph->owner.render_handle,
                                     offset ? *offset : matrix4x4_identity(), mode});
}

// Tells the render side to swap one resource block for another and keeps effect_resources in step.
// The message is written even if the old block was never noted. A null new_resource takes the old
// block off the list without adding one.
void ParticleWorld::reload_effect_resource(const void* old_resource, const void* new_resource, u32 new_size) {
    write_record(1, particle_message_replace_resource,
                 ParticleReplaceMessage{{}, PayloadPointer::of(old_resource), PayloadPointer::of(new_resource),
                                        new_size});
    // The effects of the old block now read the new one.
    const void** noted = std::find(effect_resources.begin(), effect_resources.end(), old_resource);
    if (noted == effect_resources.end())
        return;
    *noted = effect_resources[effect_resources.size() - 1];
    // The last element has filled the gap, so order is not kept: replacing A by D in A, B, C
    // leaves C, B, D. The search below avoids noting a block twice.
    effect_resources.pop_back();
    if (new_resource &&
        std::find(effect_resources.begin(), effect_resources.end(), new_resource) == effect_resources.end())
        effect_resources.push_back(new_resource);
}

// Replaces the block by null, and returns false without a message when no effect was noted for it.
// After true, frames already written may still name the block, and read_particle_message reads its
// first word, so it has to stay loaded until those are applied.
bool ParticleWorld::end_effects_of(const void* resource) {
    if (!resource ||
        std::find(effect_resources.begin(), effect_resources.end(), resource) == effect_resources.end())
        return false;
    reload_effect_resource(resource, nullptr, 0);
    return true;
}

// Takes the resource out of the map but keeps its table until the destructor, since the render
// side has been given the handles of its materials. Dropping the key matters because it is an
// address: a later resource at the same place must get a table of its own instead of finding this
// one.
void ParticleWorld::forget_material_resource(const MaterialResource* material) {
    const u32 index = material_map.find_index(material);
    if (index == material_map.size())
        return;
    forgotten_material_tables.push_back(material_map[index].value);
    // The map is rebuilt without the entry, in the same order: it holds one
    // entry per material resource that effects were made with.
    TempAllocator scratch;
    Array<SortedMap<const MaterialResource*, ParticleMaterialTable*>::Entry> kept(scratch);
    for (u32 i = 0; i < material_map.size(); ++i)
        if (i != index)
            kept.push_back(material_map[i]);
    // Clearing drops only the map's entries; the tables they point to live on through kept.
    material_map.clear();
    for (const auto& entry : kept)
        material_map.insert(entry.key, entry.value);
}

// Returns how many material copies gave up the texture, not how many tables held it. Tables set
// aside earlier are searched too, because their materials still exist and could still point to the
// texture.
u32 ParticleWorld::forget_texture(const TextureImage* texture) {
    u32 count = 0;
    auto forget_in = [&count, texture](ParticleMaterialTable* table) {
        for (ParticleMaterialEntry& entry : table->entries)
            count += entry.material->forget_texture(texture) ? 1 : 0;
    };
    for (auto& entry : material_map)
        forget_in(entry.value);
    for (ParticleMaterialTable* table : forgotten_material_tables)
        forget_in(table);
    return count;
}

// Does nothing without a proxy or a current frame, or when a render handle is already there, so
// repeated calls make one object. The object comes from the frame's render object allocator and
// shares the feedback block; the flag set at the end stops the destructor from freeing the block
// as well.
void ParticleWorld::create_render_object() {
    if (!proxy || !proxy->frame() || owner.render_handle != no_render_handle)
        return;
    Allocator& objects = *proxy->frame()->render_object_allocator;
    ParticleFeedbackBlock* block = feedback;
    proxy->create_made_object(owner, objects.make_new<RenderParticleWorld>(jobs, block, proxy->shader_manager()));
    feedback_handed_over = true;
}

// Replaces the contents of out instead of appending to them. Copying and emptying happen under one
// lock, so a record appended from another thread is either in this copy or kept for the next call.
void ParticleWorld::take_feedback(Array<u8>& out) {
    ScopedLock lock(&feedback->lock);
    out.resize(feedback->bytes.size());
    if (out.size())
        std::memcpy(out.data(), feedback->bytes.data(), out.size());
    feedback->bytes.resize(0);
}

}  // namespace torven

// The world's services reach its particle world once it is attached.

namespace torven {

// Gives 0 without a particle world, the same answer as for an effect that could not be created.
u32 WorldServices::create_particles(const Id64& effect, const Matrix4x4& pose) {
    return particle_world ? particle_world->create_particles(effect, &pose) : 0;
}

void WorldServices::link_particles(u32 id, Unit& unit, i32 node, const Matrix4x4& offset) {
    // The sign is tested before the cast, since a node of -1 would otherwise become 4294967295.
    // This overload uses mode destroy, so the effect ends together with the unit's scene graph.
    if (particle_world && node >= 0)
        particle_world->link_particles(id, &unit.scene_graph, static_cast<u32>(node), &offset, particle_link_destroy);
}

void WorldServices::link_particles(u32 id, Unit& unit, i32 node, const Matrix4x4& offset, u32 mode) {
    // The same node check applies here, but the caller chooses what happens to the effect when the
    // graph goes.
    if (particle_world && node >= 0)
        particle_world->link_particles(id, &unit.scene_graph, static_cast<u32>(node), &offset, mode);
}

void WorldServices::move_particles(u32 id, const Matrix4x4& pose) {
    // Without a particle world the request is ignored, as in the two functions below, so callers
    // need not test for one.
    if (particle_world)
        particle_world->move_particles(id, &pose);
}

void WorldServices::stop_spawning_particles(u32 id) {
    if (particle_world)
        particle_world->stop_spawning(id);
}

void WorldServices::destroy_particles(u32 id) {
    if (particle_world)
        particle_world->destroy_particles(id);
}

}  // namespace torven
