#pragma once
// The least objects of subsystems that are not built yet, as the application's
// start-up, frame and shutdown call them: networking. They do
// nothing of their own. Each is replaced by its subsystem when that lands;
// the application reaches them only through the calls below.
// Main thread only.

#include "application/window.h"
#include "foundation/config/config_view.h"
#include "foundation/containers/murmur_hash.h"
#include "foundation/containers/string.h"
#include "foundation/core/allocator.h"
#include "foundation/core/types.h"
#include "foundation/math/math_types.h"

namespace torven {

class NetworkManager {
public:
    NetworkManager() = default;
};

}  // namespace torven
