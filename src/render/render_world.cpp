/*
 * Applies the message streams of a reflection frame to the world's render objects and keeps the
 * culling records in step with them. A message names its object by handle; handle_map turns that
 * into an index into objects, and culling records, results and LOD steps hold the same kind of
 * index. update runs the streams through apply_message, which creates, destroys or forwards, and
 * then may compact the object table. update_matrices copies changed node matrices into the culling
 * sets. Destroyed objects leave the table at once, but their memory waits for
 * free_destroyed_objects.
 */
#include "render/render_world.h"

#include <cstring>

#include "foundation/core/log.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/threads/kernel_registry.h"
#include "render/render_line_object_drawer.h"
#include "render/render_gui.h"
#include "render/render_material.h"
#include "render/render_particle_world_base.h"
#include "render/render_scene_graph.h"
#include "render/render_shading_environment.h"
#include "render/render_world_objects.h"
#include "render/render_world_proxy.h"
#include "render/state_reflection_frame.h"

namespace torven {

// Culling sets.

void CullingSet::insert(const CullObject& record, const Source& source) {
    // objects and sources run in parallel, and positions maps an object index back to its place in
    // them. Inserting object 7 into a new set grows positions to 8, marks 0 to 6 not_in_set and
    // puts 0 at 7. The object must not be in the set already, or its earlier record could no
    // longer be found.
    const u32 position = objects.size();
    if (record.object_index >= positions.size()) {
        const u32 old_size = positions.size();
        positions.resize(record.object_index + 1);
        for (u32 i = old_size; i < positions.size(); ++i)
            positions[i] = not_in_set;
    }
    positions[record.object_index] = position;
    objects.push_back(record);
    sources.push_back(source);
}

bool CullingSet::contains(u32 object_index) const {
    return object_index < positions.size() && positions[object_index] != not_in_set;
}

// Fills the gap with the last record, so the order of the set is not kept. With objects 4, 9, 2 in
// places 0, 1, 2, removing 4 moves object 2's record to place 0 and sets its position to 0.
void CullingSet::remove(u32 object_index) {
    if (!contains(object_index))
        return;
    const u32 position = positions[object_index];
    const u32 last = objects.size() - 1;
    objects[position] = objects[last];
    sources[position] = sources[last];
    objects.pop_back();
    sources.pop_back();
    positions[object_index] = not_in_set;
    // When the last record itself was removed, this place is now past the end, and its object must
    // stay marked not_in_set.
    if (position != last)
        positions[objects[position].object_index] = position;
}

// Every record here must belong to a live object: a destroyed one maps to not_in_set, which would
// then index positions out of range. destroy_object sees to this by removing the record before it
// empties the slot.
void CullingSet::renumber(const Array<u32>& new_index, u32 object_count) {
    positions.resize(object_count);
    for (u32& position : positions)
        position = not_in_set;
    for (u32 i = 0; i < objects.size(); ++i) {
        objects[i].object_index = new_index[objects[i].object_index];
        positions[objects[i].object_index] = i;
    }
}

void CullingSet::set_visible(u32 object_index, bool visible) {
    if (!contains(object_index))
        return;
    u32& flags = objects[positions[object_index]].flags;
    flags = visible ? (flags | cull_flag_visible) : (flags & ~cull_flag_visible);
}

void CullingSet::set_bounds(u32 object_index, const f32* box_min, const f32* box_max) {
    if (!contains(object_index))
        return;
    CullObject& record = objects[positions[object_index]];
    std::memcpy(record.box_min, box_min, sizeof record.box_min);
    std::memcpy(record.box_max, box_max, sizeof record.box_max);
}

// Walks runs of neighbouring records that share a graph, so the dirty set is fetched once for each
// run. The inner loop begins on a matching record and therefore advances by at least one. The
// dirty bits are left set, because the other culling sets read them too;
// RenderWorld::update_matrices clears them.
void CullingSet::update_matrices() {
    const u32 count = sources.size();
    u32 i = 0;
    while (i < count) {
        RenderSceneGraph* graph = sources[i].graph;
        if (!graph) {
            ++i;
            continue;
        }
        u8 dirty[dirty_set_bytes];
        std::memcpy(dirty, graph->dirty, sizeof dirty);
        const bool any = dirty[dirty_any_byte] != 0;
        for (; i < count && sources[i].graph == graph; ++i) {
            const u32 node = sources[i].node;
            // Node 13 is bit 5 of byte 1. The range test keeps a node beyond the graph's matrices
            // from being read; its record keeps the matrix it has.
            if (any && node < graph->matrices.size() && (dirty[node / 8] & (1u << (node % 8))))
                std::memcpy(objects[i].world, &graph->matrices[node], sizeof(Matrix4x4));
        }
    }
}

void CullingSet::free() {
    objects.free();
    sources.free();
    positions.free();
}

// Render world.

RenderObject* RenderWorld::ObjectLookup::get(u32 handle) { return world_->object(handle); }
u32 RenderWorld::ObjectLookup::index(u32 handle) { return world_->object_index(handle); }

RenderWorld::RenderWorld(Allocator& allocator, JobSystem* jobs, ShaderManager* shader_manager)
    : RenderObject(render_object_type_render_world),
      objects(allocator),
      handle_map(allocator),
      main_set(allocator),
      shadow_set(allocator),
      unculled(allocator),
      light_set(allocator),
      culling_kernel(kernel_registry().find_or_add("job_corvel", nullptr)),
      job_system(jobs),
      main_results(allocator),
      light_results(allocator),
      contexts(allocator),
      lookup_(this),
      objects_allocator_("RenderWorld", allocator),
      frames_allocator_("state_reflection", objects_allocator_),
      all_frames_(allocator),
      free_frames_(allocator),
      pending_graphs_(allocator),
      destroyed_(allocator),
      shader_manager_(shader_manager) {}

RenderWorld::~RenderWorld() {
    // A world that was never unregistered keeps its drawer to here.
    release_gpu_resources(nullptr);
    // A destroyed object has a null slot here and sits in destroyed_ instead, so the two passes
    // delete nothing twice.
    for (RenderObject* object : objects)
        if (object)
            objects_allocator_.delete_object(object);
    free_destroyed_objects();
    destroyed_.free();
    // all_frames_ lists frames in use and free alike; free_frames_ repeats some of the same
    // pointers, so nothing is deleted through it.
    for (StateReflectionFrame* frame : all_frames_)
        frames_allocator_.delete_object(frame);
    objects.free();
    handle_map.free();
    main_set.free();
    shadow_set.free();
    unculled.free();
    light_set.free();
    main_results.free();
    light_results.free();
    contexts.free();
    all_frames_.free();
    free_frames_.free();
    pending_graphs_.free();
}

// A second call returns at once while the drawer exists. The drawer gets its own resources before
// it is asked for line objects, and release_gpu_resources undoes these steps in reverse.
void RenderWorld::create_gpu_resources(RenderResourceContext* context) {
    if (own_line_drawer_)
        return;
    own_line_drawer_ = objects_allocator_.make_new<RenderLineObjectDrawer>(objects_allocator_, false,
                                                                           line_object_shader_key(), shader_manager_);
    own_line_drawer_->create_gpu_resources(context);
    for (LineObject*& line_object : own_line_objects_)
        line_object = own_line_drawer_->create_line_object();
}

void RenderWorld::release_gpu_resources(RenderResourceContext* context) {
    if (!own_line_drawer_)
        return;
    for (LineObject*& line_object : own_line_objects_) {
        own_line_drawer_->destroy_line_object(line_object);
        line_object = nullptr;
    }
    own_line_drawer_->release_gpu_resources(context);
    objects_allocator_.delete_object(own_line_drawer_);
    own_line_drawer_ = nullptr;
}

// Reuses the frame returned last, or makes one and records it in all_frames_, where it stays for
// the world's life even while it is handed out.
StateReflectionFrame* RenderWorld::take_frame() {
    ScopedLock lock(&frame_lock_);
    if (!free_frames_.empty()) {
        StateReflectionFrame* frame = free_frames_[free_frames_.size() - 1];
        free_frames_.pop_back();
        return frame;
    }
    StateReflectionFrame* frame = frames_allocator_.make_new<StateReflectionFrame>(frames_allocator_, objects_allocator_);
    all_frames_.push_back(frame);
    return frame;
}

void RenderWorld::return_frame(StateReflectionFrame* frame) {
    // Reset comes before the push: once the frame is in free_frames_, another thread may take it.
    // It runs outside the lock, so the caller must be the frame's only user.
    frame->reset();
    ScopedLock lock(&frame_lock_);
    free_frames_.push_back(frame);
}

void RenderWorld::update(StateReflectionFrame& frame, RenderResourceContext* context) {
    // The stages run in a fixed order, so an object created in first_stream can be addressed from
    // the blocks and from late_stream.
    update_state(frame.first_stream, context);
    // The blocks run in order on this thread: they touch only this world's
    // objects, which nothing else uses meanwhile.
    for (u32 i = 0; i < frame.blocks_in_use; ++i)
        update_state(frame.block(i), nullptr);
    update_state(frame.late_stream, context);
    compact_objects();
}

void RenderWorld::compact_objects() {
    const u32 count = objects.size();
    const u32 destroyed = count - live_objects_;
    // Runs only when the empty slots number at least compaction_minimum and at least as many as
    // the live ones: of 300 slots, 100 live leave 200 empty and pass the second test, while 200
    // live leave 100 and do not. Small or mostly full tables are thus spared the full pass below.
    if (destroyed < compaction_minimum || destroyed < live_objects_)
        return;
    TempAllocator scratch;
    Array<u32> new_index(scratch);
    new_index.resize(count);
    u32 kept = 0;
    for (u32 i = 0; i < count; ++i) {
        // Slots holding A, nothing, C give 0, not_in_set, 1. Moving entries down in place works
        // because kept never runs ahead of i.
        new_index[i] = objects[i] ? kept : CullingSet::not_in_set;
        if (objects[i])
            objects[kept++] = objects[i];
    }
    objects.resize(kept);
    const auto renumber = [&new_index, count](u32& index) {
        index = index < count ? new_index[index] : CullingSet::not_in_set;
    };
    // A handle whose object is gone names none from here on.
    for (u32& index : handle_map)
        renumber(index);
    main_set.renumber(new_index, kept);
    shadow_set.renumber(new_index, kept);
    light_set.renumber(new_index, kept);
    // Any other place that stores an object index has to be renumbered here as well. The culling
    // sets do it themselves, since their positions tables are keyed by that index.
    for (Array<CullObject>* list : {&unculled, &main_results, &light_results})
        for (CullObject& record : *list)
            renumber(record.object_index);
    for (RenderObject* object : objects) {
        if (object->type_id != render_object_type_lod_object)
            continue;
        for (RenderLODObject::Step* step : static_cast<RenderLODObject*>(object)->steps)
            for (RenderLODObject::MeshReference& mesh : step->meshes)
                renumber(mesh.mesh);
    }
}

void RenderWorld::step(f32 new_time, f32 new_delta_time) {
    time = new_time;
    delta_time = new_delta_time;
}

void RenderWorld::update_particles(f32 dt, RenderResourceContext* context) {
    if (particle_world)
        particle_world->update(dt, context);
}

void RenderWorld::update_state(CommandStream& stream, RenderResourceContext* context) {
    for (u32 offset = stream.start(); offset < stream.end();) {
        CommandStream::Message message;
        offset = stream.read_message(offset, message);
        apply_message(message, context);
    }
}

// Null for a handle beyond the map, for one marked not_in_set, and for one whose object was
// destroyed. The last works because new objects are appended and an emptied slot is not refilled
// before compaction, so an old index cannot reach a different object.
RenderObject* RenderWorld::object(u32 handle) const {
    return handle < handle_map.size() && handle_map[handle] < objects.size() ? objects[handle_map[handle]] : nullptr;
}

u32 RenderWorld::object_index(u32 handle) const {
    return handle < handle_map.size() ? handle_map[handle] : CullingSet::not_in_set;
}

RenderSceneGraph* RenderWorld::resolve_graph(u32 handle) const {
    RenderObject* graph = object(handle);
    return graph && graph->type_id == render_object_type_scene_graph ? static_cast<RenderSceneGraph*>(graph)
                                                                      : nullptr;
}

// The flag keeps a graph to one entry in pending_graphs_, which is what lets destroy_object stop
// at the first match.
void RenderWorld::mark_graph_pending(RenderSceneGraph* graph) {
    if (graph->matrices_pending)
        return;
    graph->matrices_pending = 1;
    pending_graphs_.push_back(graph);
}

void RenderWorld::update_matrices() {
    // All three sets have to read the dirty bits before they are cleared below. Clearing
    // matrices_pending lets the next change list the graph again.
    main_set.update_matrices();
    shadow_set.update_matrices();
    light_set.update_matrices();
    for (RenderSceneGraph* graph : pending_graphs_) {
        std::memset(graph->dirty, 0, sizeof graph->dirty);
        graph->matrices_pending = 0;
    }
    pending_graphs_.resize(0);
}

CullObject RenderWorld::make_record(RenderSceneGraph* graph, u32 node, const f32* box_min, const f32* box_max,
                                    u32 type, u32 flags) const {
    CullObject record;
    std::memset(&record, 0, sizeof record);
    const Matrix4x4 world =
        graph && node < graph->matrices.size() ? graph->matrices[node] : matrix4x4_identity();
    std::memcpy(record.world, &world, sizeof world);
    std::memcpy(record.box_min, box_min, sizeof record.box_min);
    std::memcpy(record.box_max, box_max, sizeof record.box_max);
    record.type_id = type;
    // The object is not in the table yet: this is the slot create_object's push_back will give it,
    // so records have to be made before that push.
    record.object_index = objects.size();
    record.flags = flags;
    return record;
}

// culling_no_set overrides the other two flags; without it, both sets can take the record.
void RenderWorld::insert_culled(const CullObject& record, CullingSet::Source source, u32 culling_flags) {
    if (culling_flags & culling_no_set)
        return;
    if (culling_flags & culling_main_set)
        main_set.insert(record, source);
    if (culling_flags & culling_shadow_set)
        shadow_set.insert(record, source);
}

// Expects the flags used at insertion. An object that never got in, say for want of a graph, does
// no harm, because CullingSet::remove ignores absent objects.
void RenderWorld::remove_culled(u32 index, u32 culling_flags) {
    if (culling_flags & culling_no_set)
        return;
    if (culling_flags & culling_main_set)
        main_set.remove(index);
    if (culling_flags & culling_shadow_set)
        shadow_set.remove(index);
}

namespace {

// Swaps the record of object index with the last and drops it.
void remove_unculled(Array<CullObject>& list, u32 index) {
    for (u32 i = 0; i < list.size(); ++i) {
        if (list[i].object_index == index) {
            list[i] = list[list.size() - 1];
            list.pop_back();
            return;
        }
    }
}

}  // namespace

void RenderWorld::create_object(const CommandStream::Message& message, RenderResourceContext* context) {
    CreationMessage creation;
    if (!read_payload(message.payload, message.payload_size, creation)) {
        ++refused_messages;
        return;
    }
    auto* created = static_cast<RenderObject*>(creation.object.get());
    const u32 handle = creation.head.handle;
    if (!created || handle == no_render_handle) {
        ++refused_messages;
        return;
    }
    const u32 index = objects.size();
    const f32 zero_box[4] = {};
    switch (created->type_id) {
    case render_object_type_scene_graph:
        mark_graph_pending(static_cast<RenderSceneGraph*>(created));
        break;
    case render_object_type_mesh_object: {
        auto* mesh = static_cast<RenderMeshObject*>(created);
        // The graph has to exist by now, since the handle is looked up as the mesh is created. A
        // mesh whose graph is missing joins no culling set.
        mesh->graph = resolve_graph(mesh->graph_handle);
        mesh->materials.resize(0);
        // A missing material is stored as null, so materials stays parallel to material_handles.
        for (u32 material : mesh->material_handles)
            mesh->materials.push_back(object(material));
        mesh->bind_materials();
        if (mesh->graph && !(mesh->culling_flags & culling_no_set)) {
            f32 box_min[4] = {mesh->description.box_min[0], mesh->description.box_min[1], mesh->description.box_min[2], 0};
            f32 box_max[4] = {mesh->description.box_max[0], mesh->description.box_max[1], mesh->description.box_max[2], 0};
            const u32 flags = (mesh->culling_flags & culling_never_culled) ? 3u : 1u;
            insert_culled(make_record(mesh->graph, mesh->node, box_min, box_max, render_object_type_mesh_object, flags),
                          {mesh->graph, mesh->node}, mesh->culling_flags);
        }
        break;
    }
    case render_object_type_line_object_drawer:
    case render_object_type_gui:
        unculled.push_back(make_record(nullptr, 0, zero_box, zero_box, created->type_id, 3));
        break;
    case render_object_type_camera: {
        auto* camera = static_cast<RenderCamera*>(created);
        camera->graph = resolve_graph(camera->graph_handle);
        break;
    }
    case render_object_type_light: {
        auto* light = static_cast<RenderLight*>(created);
        light->graph = resolve_graph(light->graph_handle);
        if (light->graph)
            light_set.insert(make_record(light->graph, light->node, light->box.min, light->box.max,
                                         render_object_type_light, 1),
                             {light->graph, light->node});
        break;
    }
    case render_object_type_shading_environment:
        static_cast<RenderShadingEnvironment*>(created)->resolve_materials(lookup_);
        break;
    case render_object_type_particle_world:
        particle_world = static_cast<RenderParticleWorldBase*>(created);
        particle_world->render_world = this;
        break;
    case render_object_type_lod_object: {
        auto* lod = static_cast<RenderLODObject*>(created);
        lod->graph = resolve_graph(lod->graph_handle);
        // The references arrive holding handles and are switched to object indices here, so this
        // must run once for each LOD object, after its meshes are created. From then on
        // compact_objects keeps the indices current.
        for (RenderLODObject::Step* step : lod->steps)
            for (RenderLODObject::MeshReference& mesh : step->meshes)
                mesh.mesh = object_index(mesh.mesh);
        if (lod->graph && !(lod->culling_flags & culling_no_set)) {
            const u32 flags = (lod->culling_flags & culling_never_culled) ? 3u : 1u;
            insert_culled(make_record(lod->graph, lod->node, lod->box_min, lod->box_max,
                                      render_object_type_lod_object, flags),
                          {lod->graph, lod->node}, lod->culling_flags);
        }
        break;
    }
    default:
        break;
    }
    objects.push_back(created);
    ++live_objects_;
    created->create_gpu_resources(context);
    // With 10 entries, handle 12 grows the map to 13 and marks 10 and 11 unset before 12 is filled
    // in.
    if (handle >= handle_map.size()) {
        const u32 old_size = handle_map.size();
        handle_map.resize(handle + 1);
        for (u32 i = old_size; i < handle_map.size(); ++i)
            handle_map[i] = CullingSet::not_in_set;
    }
    handle_map[handle] = index;
}

void RenderWorld::destroy_object(const CommandStream::Message& message, RenderResourceContext* context) {
    u32 words[2];
    // apply_message has checked that these 8 bytes are there; the second word is the handle of the
    // object to destroy.
    std::memcpy(words, message.payload, sizeof words);
    const u32 index = object_index(words[1]);
    RenderObject* gone = index < objects.size() ? objects[index] : nullptr;
    if (!gone) {
        ++refused_messages;
        return;
    }
    switch (gone->type_id) {
    case render_object_type_scene_graph: {
        auto* graph = static_cast<RenderSceneGraph*>(gone);
        if (particle_world)
            particle_world->scene_graph_destroyed(graph);
        // pending_graphs_ holds a bare pointer, which update_matrices would otherwise follow after
        // the graph's memory is freed.
        if (graph->matrices_pending) {
            for (u32 i = 0; i < pending_graphs_.size(); ++i) {
                if (pending_graphs_[i] == graph) {
                    pending_graphs_[i] = pending_graphs_[pending_graphs_.size() - 1];
                    pending_graphs_.pop_back();
                    break;
                }
            }
        }
        break;
    }
    case render_object_type_mesh_object:
        remove_culled(index, static_cast<RenderMeshObject*>(gone)->culling_flags);
        break;
    case render_object_type_lod_object:
        remove_culled(index, static_cast<RenderLODObject*>(gone)->culling_flags);
        break;
    case render_object_type_light:
        light_set.remove(index);
        break;
    case render_object_type_particle_world:
        if (gone == particle_world)
            particle_world = nullptr;
        break;
    case render_object_type_line_object_drawer:
    case render_object_type_gui:
        remove_unculled(unculled, index);
        break;
    default:
        break;
    }
    // GPU resources go now, but the object is only queued, and its memory stays until
    // free_destroyed_objects. The slot is emptied, not removed, so indices held elsewhere keep
    // their meaning.
    gone->release_gpu_resources(context);
    destroyed_.push_back(gone);
    objects[index] = nullptr;
    --live_objects_;
}

void RenderWorld::free_destroyed_objects() {
    for (RenderObject* gone : destroyed_)
        objects_allocator_.delete_object(gone);
    destroyed_.resize(0);
}

void RenderWorld::apply_message(const CommandStream::Message& message, RenderResourceContext* context) {
    if (message.payload_size < 8) {
        ++refused_messages;
        return;
    }
    u32 words[2];
    std::memcpy(words, message.payload, sizeof words);
    const u32 type = words[0];
    // The world's own type marks messages about the object table itself. Their handle names the
    // object to make or remove, and at creation it is not in the map yet, so this branch comes
    // before the target lookup.
    if (type == render_object_type_render_world) {
        if (message.kind == creation_message_kind)
            create_object(message, context);
        else if (message.kind == destruction_message_kind)
            destroy_object(message, context);
        return;
    }
    RenderObject* target = object(words[1]);
    // The type must match the object found, because the cases below cast on it alone.
    if (!target || target->type_id != type) {
        ++refused_messages;
        return;
    }
    const u32 index = handle_map[words[1]];
    switch (type) {
    case render_object_type_scene_graph: {
        auto* graph = static_cast<RenderSceneGraph*>(target);
        // A second update before the culling sets consumed the first keeps
        // the earlier nodes marked.
        u8 earlier[dirty_set_bytes];
        const bool keep = graph->matrices_pending != 0;
        if (keep)
            std::memcpy(earlier, graph->dirty, sizeof earlier);
        if (!graph->apply_matrices(message.payload, message.payload_size)) {
            ++refused_messages;
            return;
        }
        // If the first update marked node 3 and this one node 9, the sets must copy both. The
        // whole dirty set is combined, so the byte at dirty_any_byte carries over too.
        if (keep)
            for (u32 i = 0; i < dirty_set_bytes; ++i)
                graph->dirty[i] |= earlier[i];
        mark_graph_pending(graph);
        break;
    }
    case render_object_type_mesh_object:
    case render_object_type_lod_object: {
        if (message.kind != state_message_kind) {
            target->update_state(message.kind, message.payload);
            break;
        }
        // The flags are read at byte 8 and the visible byte at 12, so the size is tested before
        // either.
        if (message.payload_size < visibility_message_size) {
            ++refused_messages;
            return;
        }
        u32 flags;
        std::memcpy(&flags, static_cast<const u8*>(message.payload) + 8, sizeof flags);
        const bool visible = static_cast<const u8*>(message.payload)[12] != 0;
        // A mesh kept out of the culling sets still records its visible state below. A LOD object
        // needs no such test, since set_visible ignores objects that are absent.
        if (!(type == render_object_type_mesh_object && (flags & culling_no_set))) {
            if (flags & culling_main_set)
                main_set.set_visible(index, visible);
            if (flags & culling_shadow_set)
                shadow_set.set_visible(index, visible);
        }
        if (type == render_object_type_mesh_object)
            static_cast<RenderMeshObject*>(target)->visible = visible ? 1 : 0;
        break;
    }
    case render_object_type_light: {
        if (message.kind != state_message_kind)
            break;
        auto* light = static_cast<RenderLight*>(target);
        if (light->apply_state(message.payload, message.payload_size))
            light_set.set_bounds(index, light->box.min, light->box.max);
        break;
    }
    case render_object_type_viewport:
        // update_state is not told the payload's size, so a state message is measured here first.
        if (message.kind == state_message_kind && message.payload_size < 24) {
            ++refused_messages;
            return;
        }
        target->update_state(message.kind, message.payload);
        break;
    case render_object_type_material:
        if (!static_cast<RenderMaterial*>(target)->apply_message(message.kind, message.payload, message.payload_size))
            ++refused_messages;
        break;
    case render_object_type_shading_environment:
        if (!static_cast<RenderShadingEnvironment*>(target)->apply_message(message.kind, message.payload,
                                                                            message.payload_size, lookup_))
            ++refused_messages;
        break;
    case render_object_type_line_object_drawer:
        if (!static_cast<RenderLineObjectDrawer*>(target)->apply_message(message.kind, message.payload,
                                                                         message.payload_size))
            ++refused_messages;
        break;
    case render_object_type_gui:
        if (!static_cast<RenderGui*>(target)->apply_message(message.kind, message.payload, message.payload_size,
                                                             lookup_))
            ++refused_messages;
        break;
    case render_object_type_particle_world:
        if (!static_cast<RenderParticleWorldBase*>(target)->apply_message(message.kind, message.payload,
                                                                          message.payload_size, context))
            ++refused_messages;
        break;
    case render_object_type_camera:
        // As with the viewport, the length has to be settled before update_state, here for every
        // message kind.
        if (message.payload_size < sizeof(CameraStateMessage)) {
            ++refused_messages;
            return;
        }
        target->update_state(message.kind, message.payload);
        break;
    default:
        target->update_state(message.kind, message.payload);
        break;
    }
}

}  // namespace torven
