#pragma once
// What the network game tells a synchroniser: object events as they happen,
// own objects that leave the game undestroyed, a step before object updates
// go out, and the objects whose interpolated fields moved after the
// connection has been read. Called by the network game on the main thread.

#include "foundation/core/types.h"

namespace torven {

class ISynchronizer {
public:
    virtual ~ISynchronizer() = default;
    // event: 0 created, 1 destroyed, 2 migrated to this peer, 3 migrated away.
    virtual void on_game_object_event(u32 object_id, u32 event) = 0;
    // This peer's own object leaves the game without being destroyed (the
    // player was removed or the game reset): whatever stood for it stays, no
    // longer tied to its id.
    virtual void forget_game_object(u32 object_id) = 0;
    virtual void update(float dt) = 0;
    virtual void apply_changes(float dt, const u32 ids[], u32 count) = 0;
};

}  // namespace torven
