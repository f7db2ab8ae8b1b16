// The NVAPI stand-in: every call fails and leaves its outputs cleared, so
// stereo stays off.

#include <gtest/gtest.h>

#include "nvapi/nvapi.h"

namespace {

// Calls the NVAPI functions one after another and checks that none returns NVAPI_OK. Each output
// variable is set to a non-zero value before its call, so finding zero afterwards proves that the
// call cleared it.
TEST(NvapiTest, EveryCallFailsAndClearsItsOutput) {
    EXPECT_NE(NvAPI_Initialize(), NVAPI_OK);
    NvU8 flag = 1;
    EXPECT_NE(NvAPI_Stereo_IsEnabled(&flag), NVAPI_OK);
    EXPECT_EQ(flag, 0);
    // Any non-null address would do as a starting value; the test never reads through it.
    StereoHandle handle = &flag;
    EXPECT_NE(NvAPI_Stereo_CreateHandleFromIUnknown(nullptr, &handle), NVAPI_OK);
    EXPECT_EQ(handle, nullptr);
    flag = 1;
    EXPECT_NE(NvAPI_Stereo_IsActivated(nullptr, &flag), NVAPI_OK);
    EXPECT_EQ(flag, 0);
    float value = 1.0f;
    EXPECT_NE(NvAPI_Stereo_GetEyeSeparation(nullptr, &value), NVAPI_OK);
    EXPECT_EQ(value, 0.0f);
    value = 1.0f;
    EXPECT_NE(NvAPI_Stereo_GetSeparation(nullptr, &value), NVAPI_OK);
    EXPECT_EQ(value, 0.0f);
    value = 1.0f;
    EXPECT_NE(NvAPI_Stereo_GetConvergence(nullptr, &value), NVAPI_OK);
    EXPECT_EQ(value, 0.0f);
    EXPECT_NE(NvAPI_Stereo_DestroyHandle(nullptr), NVAPI_OK);
}

}  // namespace
