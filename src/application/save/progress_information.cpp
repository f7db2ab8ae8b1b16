/*
 * Defines the error texts once, as string constants, so a record can point at one without owning
 * it.
 */
#include "application/save/progress_information.h"

namespace save {

const char* const error_invalid_filename = "NOVALITH_SAVEDATA_INVALID_FILENAME";
const char* const error_missing = "NOVALITH_SAVEDATA_ERROR_MISSING";
const char* const error_broken = "NOVALITH_SAVEDATA_BROKEN";
const char* const error_io = "NOVALITH_SAVEDATA_IO_ERROR";

}  // namespace save
