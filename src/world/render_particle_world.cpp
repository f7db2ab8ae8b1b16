/*
 * Turns a frame's messages into changes to a set of running effects, then steps and draws that
 * set. Creates, material tables, links and resource replacements act as soon as apply_message
 * reads them, while destroys, stops and moves are only collected for the next update. That update
 * settles the collected requests before it steps the survivors, on the job pool if there is one.
 * An effect that leaves live_ goes through retire, which parks its memory in a list that a later
 * update frees.
 */
#include "world/render_particle_world.h"

#include <algorithm>
#include <cstring>

#include "foundation/core/log.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/kernel_split.h"
#include "render/render_material.h"
#include "render/render_scene_graph.h"
#include "render/render_world.h"
#include "render/render_world_objects.h"
#include "world/billboard_renderer.h"
#include "world/particle_effect.h"
#include "world/particle_world.h"

namespace torven {

namespace {

// Removes item i by moving the last item into its place.
template <class T>
void swap_remove(Array<T>& list, u32 i) {
    // The order of the list is lost: removing item 1 of A B C D leaves A D C. A loop that calls
    // this must look at index i again, since another item now sits there.
    list[i] = list[list.size() - 1];
    list.pop_back();
}


}  // namespace

// Ranges of effects may run at the same time on several threads, so updating one effect must not
// touch another, and feedback has to go through the block's lock.
void particle_world_job_kernel(KernelData* data) {
    auto** effects = static_cast<ParticleEffect**>(data->streams[0].pointer);
    const f32 dt = *static_cast<const f32*>(data->streams[1].pointer);
    for (u32 i = 0; i < data->item_count; ++i)
        effects[i]->update(dt);
}

RenderParticleWorld::RenderParticleWorld(JobSystem* jobs, ParticleFeedbackBlock* feedback,
                                         ShaderManager* shader_manager)
    : allocator_("render_particle_world", default_allocator()),
      live_(allocator_),
      retired_(allocator_),
      destroy_set_(allocator_),
      stop_set_(allocator_),
      move_map_(allocator_),
      jobs_(jobs),
      links_(allocator_),
      destroyed_graphs_(allocator_),
      feedback_(feedback),
      shader_manager_(shader_manager),
      material_map_(allocator_),
      superseded_tables_(allocator_),
      replaced_(allocator_) {
    // The function is set once; run_job rewrites the streams and the count before each run.
    job_.set_update_function(&particle_world_job_kernel);
}

RenderParticleWorld::~RenderParticleWorld() {
    // Effects hold pointers to their material table and were set up with the feedback block, so
    // they are destroyed before both.
    for (ParticleEffect* effect : live_)
        ParticleEffect::destroy(allocator_, effect);
    for (ParticleEffect* effect : retired_)
        ParticleEffect::destroy(allocator_, effect);
    for (ParticleEffect* effect : replaced_)
        ParticleEffect::destroy(allocator_, effect);
    live_.free();
    retired_.free();
    replaced_.free();
    destroy_set_.free();
    stop_set_.free();
    move_map_.free();
    links_.free();
    destroyed_graphs_.free();
    for (auto& entry : material_map_)
        allocator_.delete_object(entry.value);
    material_map_.clear();
    for (RenderParticleMaterialTable* table : superseded_tables_)
        allocator_.delete_object(table);
    superseded_tables_.free();
    delete_particle_feedback_block(feedback_);
}

void RenderParticleWorld::release_gpu_resources(RenderResourceContext* context) {
    // Retired and replaced effects are not visited, because retire released their GPU resources
    // when they left live_.
    for (ParticleEffect* effect : live_)
        effect->release_gpu_resources(context);
}

ParticleEffect* RenderParticleWorld::find_live(u32 id) const {
    for (ParticleEffect* effect : live_)
        if (effect->id == id)
            return effect;
    return nullptr;
}

bool RenderParticleWorld::holds(const Array<u32>& ids, u32 id) {
    for (u32 held : ids)
        if (held == id)
            return true;
    return false;
}

// Returns false for an unknown kind or a payload that cannot be read, and then nothing has
// changed.
bool RenderParticleWorld::apply_message(u32 kind, const void* payload, u32 payload_size,
                                        RenderResourceContext* context) {
    switch (kind) {
    case particle_message_create: {
        ParticleCreateMessage created;
        if (!read_payload(payload, payload_size, created))
            return false;
        create_effect(created, context);
        return true;
    }
    case particle_message_replace_resource: {
        ParticleReplaceMessage replaced;
        if (!read_payload(payload, payload_size, replaced))
            return false;
        replace_resource(replaced.old_resource.get(), replaced.new_resource.get(), replaced.new_size, context);
        return true;
    }
    case particle_message_destroy:
    case particle_message_stop_spawning: {
        ParticleIdMessage named;
        if (!read_payload(payload, payload_size, named))
            return false;
        // Both kinds share one payload layout and only note the id here. The effect is looked up
        // in update, so a destroy also reaches an effect created by a later message of the same
        // frame.
        Array<u32>& set = kind == particle_message_destroy ? destroy_set_ : stop_set_;
        if (!holds(set, named.id))
            set.push_back(named.id);
        return true;
    }
    case particle_message_move: {
        ParticleMoveMessage move;
        if (!read_payload(payload, payload_size, move))
            return false;
        // One entry is kept per id and the last pose wins: two moves of effect 7 in a frame leave
        // one entry with the second pose.
        for (MovedEffect& moved : move_map_) {
            if (moved.id == move.id) {
                moved.pose = move.pose;
                return true;
            }
        }
        move_map_.push_back(MovedEffect{move.id, move.pose});
        return true;
    }
    case particle_message_link: {
        ParticleLinkMessage link;
        if (!read_payload(payload, payload_size, link))
            return false;
        add_link(link);
        return true;
    }
    case particle_message_material_table: {
        ParticleMaterialTableHeader header;
        if (!read_payload(payload, payload_size, header))
            return false;
        // Needs payload_size to be at least the header's 20 bytes, or the unsigned subtraction
        // would wrap.
        set_material_table(header, static_cast<const u8*>(payload) + particle_material_table_header_size,
                           payload_size - particle_material_table_header_size);
        return true;
    }
    default:
        return false;
    }
}

// The table is looked up only now, so its message must be applied before the create. Without one
// the effect is made with a null table, and a later table message does not reach it.
void RenderParticleWorld::create_effect(const ParticleCreateMessage& created, RenderResourceContext* context) {
    const void* material_resource = created.material_resource.get();
    const RenderParticleMaterialTable* table = nullptr;
    if (material_resource) {
        const u32 i = material_map_.find_index(material_resource);
        if (i != material_map_.size())
            table = material_map_[i].value;
    }
    ParticleEffectSetup setup{created.resource.get(),
                              created.resource_size,
                              created.pose,
                              created.id,
                              context,
                              table,
                              shader_manager_,
                              feedback_};
    // When creation fails nothing is listed, and later messages for this id find no effect.
    if (ParticleEffect* effect = ParticleEffect::create(allocator_, setup))
        live_.push_back(effect);
}

void RenderParticleWorld::set_material_table(const ParticleMaterialTableHeader& header, const u8* entries,
                                             u32 entry_bytes) {
    const u32 n = header.count;
    // Compares whole entries: 20 bytes hold two entries of 8, so a count of 3 is refused before
    // anything is allocated, while a count of 2 passes and the last 4 bytes are ignored.
    if (n > entry_bytes / sizeof(ParticleMaterialTableEntry))
        return;
    auto* table = allocator_.make_new<RenderParticleMaterialTable>(allocator_);
    table->entries.reserve(n);
    for (u32 i = 0; i < n; ++i) {
        ParticleMaterialTableEntry entry;
        // Copied out because a byte pointer into the payload promises no alignment for the entry.
        std::memcpy(&entry, entries + i * sizeof entry, sizeof entry);
        // A handle that is unknown or names another type of object keeps its key in the table with
        // a null material.
        RenderObject* object = render_world ? render_world->object(entry.material) : nullptr;
        auto* material = object && object->type_id == render_object_type_material ? static_cast<RenderMaterial*>(object)
                                                                                  : nullptr;
        table->entries.push_back(RenderParticleMaterialEntry{entry.key, material});
    }
    std::sort(table->entries.begin(), table->entries.end(),
              [](const RenderParticleMaterialEntry& a, const RenderParticleMaterialEntry& b) { return a.key < b.key; });
    const void* material_resource = header.material_resource.get();
    const u32 existing = material_map_.find_index(material_resource);
    // Running effects may still point to the old table, so it is set aside and not deleted. Only
    // the value changes, so the map's key order holds without a sort.
    if (existing != material_map_.size()) {
        superseded_tables_.push_back(material_map_[existing].value);
        material_map_[existing].value = table;
        return;
    }
    material_map_.insert(material_resource, table);
    material_map_.sort();
}

// An effect follows one link: a new link replaces the one it had, in its
// place, so that a graph destroyed later cannot bring an older link back.
void RenderParticleWorld::add_link(const ParticleLinkMessage& link) {
    // The handle becomes a pointer here, which follow_links uses in each update until
    // scene_graph_destroyed reports the graph. A link to an unknown graph is dropped and leaves
    // the effect's earlier link in place.
    RenderObject* object = render_world ? render_world->object(link.graph) : nullptr;
    if (!object || object->type_id != render_object_type_scene_graph)
        return;
    const ParticleLink made{link.id, link.node, static_cast<RenderSceneGraph*>(object), link.offset, link.mode};
    for (ParticleLink& existing : links_) {
        if (existing.effect_id == link.id) {
            existing = made;
            return;
        }
    }
    links_.push_back(made);
}

// Only records the pointer; the links that name it end in the next follow_links.
void RenderParticleWorld::scene_graph_destroyed(RenderSceneGraph* graph) {
    for (RenderSceneGraph* known : destroyed_graphs_)
        if (known == graph)
            return;
    // Only graphs that a link names matter; the pointer is compared, never
    // followed.
    for (const ParticleLink& link : links_) {
        if (link.graph == graph) {
            destroyed_graphs_.push_back(graph);
            return;
        }
    }
}

void RenderParticleWorld::replace_resource(const void* old_resource, const void* new_resource, u32 new_size,
                                           RenderResourceContext* context) {
    TempAllocator temp;
    // Rebuilt effects wait here until the loop is done. If they went straight into live_ and the
    // new resource had the old one's address, the loop would meet them again and never end.
    Array<ParticleEffect*> rebuilt(temp);
    for (u32 i = 0; i < live_.size();) {
        ParticleEffect* effect = live_[i];
        if (effect->resource != old_resource) {
            ++i;
            continue;
        }
        swap_remove(live_, i);
        // An effect with a pending destroy is not rebuilt, as the coming update would retire it
        // anyway. A rebuilt one keeps its id, so its link and this frame's stops and moves still
        // find it.
        if (!holds(destroy_set_, effect->id) && new_resource) {
            ParticleEffectSetup setup{new_resource,         new_size, effect->pose,   effect->id,
                                      context,              effect->material_table, shader_manager_, feedback_};
            if (ParticleEffect* fresh = ParticleEffect::create(allocator_, setup))
                rebuilt.push_back(fresh);
        }
        // Goes to replaced_ because the coming update starts by freeing retired_, which would be
        // one update too early.
        retire(effect, context, replaced_);
    }
    for (ParticleEffect* fresh : rebuilt)
        live_.push_back(fresh);
}

// The caller must already have taken the effect out of live_, or it would be stepped and drawn
// after its resources were released.
void RenderParticleWorld::retire(ParticleEffect* effect, RenderResourceContext* context,
                                 Array<ParticleEffect*>& list) {
    effect->release_gpu_resources(context);
    effect->unlist_grids();
    list.push_back(effect);
}

// Runs in two passes: the first drops links whose effect or graph is gone, the second poses
// effects from the links that remain. The sorted index of ids spares a scan of live_ for each
// lookup.
void RenderParticleWorld::follow_links() {
    TempAllocator temp;
    struct ById {
        u32 id;
        ParticleEffect* effect;
    };
    Array<ById> by_id(temp);
    by_id.reserve(live_.size());
    for (ParticleEffect* effect : live_)
        by_id.push_back(ById{effect->id, effect});
    std::sort(by_id.begin(), by_id.end(), [](const ById& a, const ById& b) { return a.id < b.id; });
    auto find = [&](u32 id) -> ParticleEffect* {
        const ById* at = std::lower_bound(by_id.begin(), by_id.end(), id,
                                          [](const ById& entry, u32 wanted) { return entry.id < wanted; });
        // lower_bound finds the first id not below the wanted one: among 2, 5 and 9, a search for
        // 6 lands on 9, so the id must be compared as well.
        return at != by_id.end() && at->id == id ? at->effect : nullptr;
    };

    // Ended links are dropped in one pass that keeps the others' order.
    u32 kept = 0;
    for (u32 i = 0; i < links_.size(); ++i) {
        const ParticleLink link = links_[i];
        ParticleEffect* effect = find(link.effect_id);
        // Skipping without advancing kept drops the link, so a link does not wait for an effect
        // that is created in a later frame.
        if (!effect)
            continue;
        bool graph_gone = false;
        for (RenderSceneGraph* gone : destroyed_graphs_)
            graph_gone = graph_gone || gone == link.graph;
        // The link is dropped whatever its mode, so the second pass never follows a pointer to a
        // destroyed graph.
        if (graph_gone) {
            if (link.mode == particle_link_destroy) {
                // The retire loop of the same update reads this set, so the effect ends now and
                // not a frame later.
                if (!holds(destroy_set_, link.effect_id))
                    destroy_set_.push_back(link.effect_id);
            } else if (link.mode == particle_link_stop) {
                // Set directly and not through stop_set_, which would also make update ignore a
                // move sent for this effect in the same frame.
                effect->spawning = 0;
            }
            continue;
        }
        links_[kept++] = link;
    }
    links_.resize(kept);
    // Cleared only after all links were compared, since several links may name one graph.
    destroyed_graphs_.resize(0);
    for (const ParticleLink& link : links_) {
        ParticleEffect* effect = find(link.effect_id);
        // A node index past the end gives the identity, which places the effect at the link's
        // offset alone.
        const Matrix4x4& node = link.node < link.graph->matrices.size() ? link.graph->matrices[link.node]
                                                                        : matrix4x4_identity();
        if (effect)
            effect->set_pose(matrix_product(link.offset, node));
    }
}

void RenderParticleWorld::update(f32 dt, RenderResourceContext* context) {
    // Comes before the moves, so a move of a linked effect overrides the link for this update
    // only; the next one poses it from the link again.
    follow_links();

    // Must come before the loop below, which refills retired_ with effects whose memory has to
    // last until the next update.
    for (ParticleEffect* effect : retired_)
        ParticleEffect::destroy(allocator_, effect);
    retired_.resize(0);

    for (u32 i = 0; i < live_.size();) {
        ParticleEffect* effect = live_[i];
        if (!effect->is_finished() && !holds(destroy_set_, effect->id)) {
            // A stopped effect skips its move of this frame, but moves in later frames reach it
            // again.
            if (holds(stop_set_, effect->id)) {
                effect->spawning = 0;
            } else {
                for (const MovedEffect& moved : move_map_)
                    if (moved.id == effect->id)
                        effect->set_pose(moved.pose);
            }
            ++i;
            continue;
        }
        // i is not advanced, because the former last effect now sits at this index and still has
        // to be checked.
        swap_remove(live_, i);
        retire(effect, context, retired_);
    }
    // An effect replaced in frame 10 joins retired_ here, after that frame's freeing, and is
    // destroyed by the update of frame 11.
    for (ParticleEffect* effect : replaced_)
        retired_.push_back(effect);
    replaced_.resize(0);
    destroy_set_.resize(0);
    stop_set_.resize(0);
    move_map_.resize(0);

    // Stepping comes last, when live_ no longer changes: retired effects are not stepped, and an
    // effect created this frame gets its first step now.
    run_job(dt);
}

void RenderParticleWorld::run_job(f32 dt) {
    if (live_.empty())
        return;
    if (!jobs_) {
        for (ParticleEffect* effect : live_)
            effect->update(dt);
        return;
    }
    // The stream takes an address, so the step needs a variable that outlives the job.
    f32 step = dt;
    KernelDescriptorWriter streams(&job_);
    streams.set_stream(0, {live_.data(), sizeof(ParticleEffect*)}, 0);
    // A stride of 0 gives every item the same time step, while stream 0 advances by one pointer
    // per item.
    streams.set_stream(1, {&step, 0}, 3);
    job_.set_count(live_.size());
    KernelSplit split(&job_);
    // Waiting here is required: the job reads step and split from this stack frame and the
    // pointers stored in live_.
    jobs_->wait(jobs_->run_kernel(job_, &split));
}

void RenderParticleWorld::render(RenderContext& context, const RenderCamera& camera, RenderDevice& device,
                                 const RenderResourceSet& global_resources) {
    // Draws in the order of live_, which removals shuffle, so it is not the order of creation.
    for (ParticleEffect* effect : live_)
        effect->render(context, camera, device, global_resources);
}

}  // namespace torven
