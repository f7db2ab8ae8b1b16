#pragma once
// The NVAPI calls the render device and the renderer make for stereo 3D,
// standing in for a vendor library that is absent on this platform: every call
// fails, as they do on Windows when the library cannot be loaded, so stereo
// stays off. Outputs are cleared.
//
// Any thread.
//
//   if (NvAPI_Initialize() == NVAPI_OK) ...;  // never here
//   NvU8 on = 1; NvAPI_Stereo_IsEnabled(&on);  // on == 0

#include <cstdint>

struct IUnknown;

using NvU8 = std::uint8_t;
using NvAPI_Status = std::int32_t;
using StereoHandle = void*;

constexpr NvAPI_Status NVAPI_OK = 0;
constexpr NvAPI_Status NVAPI_ERROR = -1;
constexpr NvAPI_Status NVAPI_LIBRARY_NOT_FOUND = -2;
constexpr NvAPI_Status NVAPI_API_NOT_INITIALIZED = -4;

NvAPI_Status NvAPI_Initialize();
NvAPI_Status NvAPI_Stereo_IsEnabled(NvU8* enabled);
NvAPI_Status NvAPI_Stereo_CreateHandleFromIUnknown(IUnknown* device, StereoHandle* handle);
NvAPI_Status NvAPI_Stereo_DestroyHandle(StereoHandle handle);
NvAPI_Status NvAPI_Stereo_IsActivated(StereoHandle handle, NvU8* activated);
NvAPI_Status NvAPI_Stereo_GetEyeSeparation(StereoHandle handle, float* separation);
NvAPI_Status NvAPI_Stereo_GetSeparation(StereoHandle handle, float* percentage);
NvAPI_Status NvAPI_Stereo_GetConvergence(StereoHandle handle, float* convergence);
