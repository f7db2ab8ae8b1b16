// The unit handle table belongs to the world subsystem, which is not built
// yet: until it is, no unit exists, so no reference resolves and no unit has
// a handle to give. The world subsystem replaces this file.

#include "foundation/core/fatal_error.h"
#include "script/unit_reference.h"

namespace torven {

Unit* UnitReference::resolve(const void*) { return nullptr; }

u32 unit_handle(const Unit&) { fatal_error("There are no units to take a handle of"); }

}  // namespace torven
