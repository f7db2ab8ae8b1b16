/*
 * Answers each stereo call with a fixed failure code and keeps no state, so the calls may come in
 * any order.
 */
#include "nvapi/nvapi.h"

NvAPI_Status NvAPI_Initialize() { return NVAPI_LIBRARY_NOT_FOUND; }

NvAPI_Status NvAPI_Stereo_IsEnabled(NvU8* enabled) {
    // A null pointer is skipped and gives the same status.
    if (enabled)
        *enabled = 0;
    return NVAPI_API_NOT_INITIALIZED;
}

NvAPI_Status NvAPI_Stereo_CreateHandleFromIUnknown(IUnknown*, StereoHandle* handle) {
    if (handle)
        *handle = nullptr;
    return NVAPI_API_NOT_INITIALIZED;
}

NvAPI_Status NvAPI_Stereo_DestroyHandle(StereoHandle) { return NVAPI_API_NOT_INITIALIZED; }

NvAPI_Status NvAPI_Stereo_IsActivated(StereoHandle, NvU8* activated) {
    if (activated)
        *activated = 0;
    return NVAPI_API_NOT_INITIALIZED;
}

namespace {
// Shared by the three float getters, so a caller that ignores the status reads 0 and not an
// uninitialised value.
NvAPI_Status no_value(float* out) {
    if (out)
        *out = 0.0f;
    return NVAPI_API_NOT_INITIALIZED;
}
}  // namespace

NvAPI_Status NvAPI_Stereo_GetEyeSeparation(StereoHandle, float* separation) { return no_value(separation); }
NvAPI_Status NvAPI_Stereo_GetSeparation(StereoHandle, float* percentage) { return no_value(percentage); }
NvAPI_Status NvAPI_Stereo_GetConvergence(StereoHandle, float* convergence) { return no_value(convergence); }
