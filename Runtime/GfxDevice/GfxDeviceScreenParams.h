#pragma once
// The screen constants every shader reads ("_ScreenParams") for a target of width x height pixels:
// (w, h, 1 + 1/w, 1 + 1/h), in the device's built-in values.
#include "Runtime/GfxDevice/GfxDevice.h"

enum : int32_t
{
    kBuiltinVectorScreenParams = 39,
};

inline void GfxDeviceSetScreenParams(GfxDevice& device, float width, float height)
{
    device.SetBuiltinVector(kBuiltinVectorScreenParams,
        Vector4fPacked{width, height, width != 0.0f ? 1.0f + 1.0f / width : 1.0f, height != 0.0f ? 1.0f + 1.0f / height : 1.0f});
}
