#pragma once
// What the network game tells a synchroniser: object events as they happen,
// a step before object updates go out, and the objects whose interpolated
// fields moved after the connection has been read. Called by the network
// game on the main thread.

#include "foundation/core/types.h"

namespace torven {

class ISynchronizer {
public:
    virtual ~ISynchronizer() = default;
    // event: 0 created, 1 destroyed, 2 migrated to this peer, 3 migrated away.
    virtual void on_game_object_event(u32 object_id, u32 event) = 0;
    virtual void update(float dt) = 0;
    virtual void apply_changes(float dt, const u32 ids[], u32 count) = 0;
};

}  // namespace torven
