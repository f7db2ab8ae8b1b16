/*
 * Answers the NVAPI stereo calls from one shared FakeStereo record. A test writes the record
 * through fake_stereo, and the next query reads it. Handle creation is refused here, so the state
 * queries succeed only for a non-null handle made elsewhere.
 */
#include "support/fake_nvapi.h"

#include "nvapi/nvapi.h"

namespace torven::test {
FakeStereo& fake_stereo() {
    // Made on first use and kept until the program ends, so values and the query count carry over
    // from one test to the next unless reset.
    static FakeStereo state;
    return state;
}
}  // namespace torven::test

using torven::test::fake_stereo;

namespace {
NvAPI_Status value(StereoHandle handle, float* out, float stored) {
    if (!handle || !out)
        return NVAPI_ERROR;
    *out = stored;
    return NVAPI_OK;
}
}  // namespace

NvAPI_Status NvAPI_Initialize() { return NVAPI_OK; }

NvAPI_Status NvAPI_Stereo_IsEnabled(NvU8* enabled) {
    if (enabled)
        *enabled = 1;
    return NVAPI_OK;
}

NvAPI_Status NvAPI_Stereo_CreateHandleFromIUnknown(IUnknown*, StereoHandle* handle) {
    if (handle)
        *handle = nullptr;
    return NVAPI_ERROR;
}

NvAPI_Status NvAPI_Stereo_DestroyHandle(StereoHandle handle) { return handle ? NVAPI_OK : NVAPI_ERROR; }

NvAPI_Status NvAPI_Stereo_IsActivated(StereoHandle handle, NvU8* activated) {
    // Counted before the argument check, so refused calls are included.
    ++fake_stereo().queries;
    if (!handle || !activated)
        return NVAPI_ERROR;
    *activated = fake_stereo().activated ? 1 : 0;
    return NVAPI_OK;
}

NvAPI_Status NvAPI_Stereo_GetEyeSeparation(StereoHandle handle, float* separation) {
    return value(handle, separation, fake_stereo().eye_separation);
}
NvAPI_Status NvAPI_Stereo_GetSeparation(StereoHandle handle, float* percentage) {
    return value(handle, percentage, fake_stereo().separation);
}
NvAPI_Status NvAPI_Stereo_GetConvergence(StereoHandle handle, float* convergence) {
    return value(handle, convergence, fake_stereo().convergence);
}
