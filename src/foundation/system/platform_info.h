#pragma once
// Facts about the machine that the application sizes itself by.
//
// The processor count is the number of processors this process may run on,
// asked of the system on the first call and cached (0 until then). Any thread.
//
//   u32 workers = PlatformInfo::processor_count() > 2 ? PlatformInfo::processor_count() - 2 : 0;

#include "foundation/core/types.h"

namespace torven {

struct PlatformInfo {
    static u32 processor_count();
};

}  // namespace torven
