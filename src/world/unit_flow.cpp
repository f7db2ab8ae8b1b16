// A unit's entries into its flow graph. Each builds an instance on the stack
// over the unit's variable block, runs it and hands the delayed outputs to
// the world. The unit may be destroyed by the run itself, so nothing of it
// is touched once the run is over: handle and world are copied first.

#include <algorithm>
#include <cstring>

#include "foundation/memory/temp_allocator.h"
#include "world/flow_graph.h"
#include "world/unit.h"
#include "world/world.h"

namespace torven {

namespace {

template <class Run>
void run_unit_flow(Unit& unit, Run run) {
    const UnitResource* resource = unit.resource();
    if (!resource->has_flow_graph())
        return;
    World* world = unit.world();
    World::BusyScope busy_while_running(*world);
    const u32 handle = unit.handle();
    TempAllocator scratch;
    Array<FlowOutput> delayed(scratch);
    FlowGraphInstance flow(resource->flow_graph.data(), resource->flow_graph.size(), world, &unit,
                           unit.flow_variables.data(), unit.flow_variables.size(), &delayed);
    flow.set_script(world->script_environment(), world->level_script_reference());
    run(flow);
    if (delayed.size() > 0)
        world->schedule_flow_outputs(handle, delayed.data(), delayed.size());
}

}  // namespace

void Unit::fire_spawn_event() {
    run_unit_flow(*this, [this](FlowGraphInstance& flow) {
        flow.set_event_data_for_event(unit_spawn_event, unit_spawn_event_argument, this);
        flow.fire_event(unit_spawn_event);
    });
}

void Unit::flow_event(u32 event_id) {
    run_unit_flow(*this, [event_id](FlowGraphInstance& flow) { flow.fire_event(event_id); });
}

void Unit::run_flow_input(u32 input) {
    run_unit_flow(*this, [input](FlowGraphInstance& flow) { flow.trigger_input(input); });
}

void Unit::physics_flow_event(u32 input, const void* event_record) {
    u32 kind;
    std::memcpy(&kind, static_cast<const u8*>(event_record) + 4, 4);
    if (kind != physics_event_contact && kind != physics_event_trigger &&
        kind != physics_event_mover_hit_actor && kind != physics_event_mover_hit_mover)
        return;
    run_unit_flow(*this, [input, event_record](FlowGraphInstance& flow) {
        flow.set_event_data(input >> 16, 0, event_record);
        flow.trigger_input((input << 16) | (input >> 16));
    });
}

u8* Unit::flow_variable(u32 name_id, u32 size) {
    if (!resource_->has_flow_graph())
        return nullptr;
    FlowGraphInstance flow(resource_->flow_graph.data(), resource_->flow_graph.size(), world_, this,
                           flow_variables.data(), flow_variables.size(), nullptr);
    u8* at = flow.variable(name_id);
    if (!at || static_cast<u32>(flow_variables.data() + flow_variables.size() - at) < size)
        return nullptr;
    return at;
}

}  // namespace torven
