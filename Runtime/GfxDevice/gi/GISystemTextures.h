#pragma once
// How each kind of GI system texture is made: its name, format, stored colour space, usage mode and
// filtering. The texture layer makes the texture; this is the table it follows.
#include <cstdint>

#include "Runtime/Foundation/Strings/CoreString.h"

struct GISystemTextureDesc
{
    const char* suffix;  // after "Orvix GI (WxH)"
    int32_t format;      // texture format
    int32_t storedColor; // the stored colour-space flag passed to the texture
    int32_t usageMode;   // 2: RGBM-encoded
    bool pointFilter;
};
// Kinds 0-7 and 9-12; kind 8, 13 and above are reported and take the defaults (RGBA32, 1, 0, bilinear).
// Kind 3 is shared-exponent RGB where the device samples it, else RGBM.
GISystemTextureDesc GetGISystemTextureDesc(int32_t kind, bool sharedExponentFormat);
// "Orvix GI (%dx%d)" and the kind's suffix.
CoreString MakeGISystemTextureName(int32_t width, int32_t height, const GISystemTextureDesc& desc);
