#pragma once
// The native copy of a managed GUIContent: text, tooltip and image, the form drawing and measuring read.
#include <cstdint>

#include "Runtime/Foundation/Strings/UTF16String.h"

struct NativeGUIContent
{
    UTF16String text;
    UTF16String tooltip;
    int32_t image = 0; // instance id of the texture, 0 = none

    void Clear()
    {
        text.Assign(nullptr, 0);
        tooltip.Assign(nullptr, 0);
        image = 0;
    }
};
