#pragma once
// The records text generation writes and the canvas renderers and managed lists take unchanged.
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Math/Vector4.h"

struct UIVertex
{
    Vector3f position;
    Vector3f normal{0.0f, 0.0f, -1.0f};
    ColorRGBA32 color{255, 255, 255, 255};
    Vector2f uv0, uv1, uv2, uv3;
    Vector4f tangent{1.0f, 0.0f, 0.0f, -1.0f};
};

struct UICharInfo
{
    Vector2f cursorPos;
    float charWidth = 0.0f;
};

struct UILineInfo
{
    int32_t startCharIdx = 0;
    int32_t height = 0;
    float topY = 0.0f;
    float leading = 0.0f;
};

// The managed value types share these layouts byte for byte.
static_assert(sizeof(UIVertex) == 76 && offsetof(UIVertex, color) == 24 && offsetof(UIVertex, uv0) == 28 && offsetof(UIVertex, tangent) == 60,
    "UIVertex is position, normal, colour, four uvs, tangent");
static_assert(sizeof(UICharInfo) == 12, "UICharInfo is cursor x, y and advance");
static_assert(sizeof(UILineInfo) == 16, "UILineInfo is start, height, top and leading");
