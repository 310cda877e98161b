#pragma once
// The engine's value types as managed code holds them: byte for byte the native structs.
#include <cstdint>

#include "Host/ManagedRuntime/ManagedRuntime.h"

namespace OrvixEngine
{
struct Vector2
{
    float x, y;
};
struct Vector2Int
{
    int32_t m_X, m_Y;
};
struct Vector3
{
    float x, y, z;
};
struct Vector3Int
{
    int32_t m_X, m_Y, m_Z;
};
struct Vector4
{
    float x, y, z, w;
};
struct Quaternion
{
    float x, y, z, w;
};
struct Color
{
    float r, g, b, a;
};
struct Color32
{
    uint8_t r, g, b, a;
};
struct Rect
{
    float m_XMin, m_YMin, m_Width, m_Height;
};
struct RectInt
{
    int32_t m_XMin, m_YMin, m_Width, m_Height;
};
struct Bounds
{
    Vector3 m_Center, m_Extents;
};
struct BoundsInt
{
    Vector3Int m_Position, m_Size;
};
// Column-major: element (row r, column c) is m[r + 4c].
struct Matrix4x4
{
    float m00, m10, m20, m30, m01, m11, m21, m31, m02, m12, m22, m32, m03, m13, m23, m33;
};
struct LayerMask
{
    int32_t m_Mask;
};
struct PropertyName
{
    int32_t id;
};
static_assert(sizeof(Matrix4x4) == 64 && sizeof(Bounds) == 24 && sizeof(Color32) == 4, "native layouts");
} // namespace OrvixEngine

MR_DECLARE_VALUE_TYPE(OrvixEngine::Vector2)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Vector2Int)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Vector3)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Vector3Int)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Vector4)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Quaternion)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Color)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Color32)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Rect)
MR_DECLARE_VALUE_TYPE(OrvixEngine::RectInt)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Bounds)
MR_DECLARE_VALUE_TYPE(OrvixEngine::BoundsInt)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Matrix4x4)
MR_DECLARE_VALUE_TYPE(OrvixEngine::LayerMask)
MR_DECLARE_VALUE_TYPE(OrvixEngine::PropertyName)
