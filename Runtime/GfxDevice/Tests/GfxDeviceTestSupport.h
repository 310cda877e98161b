#pragma once
// Small helpers the device tests share.
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"

namespace gfxdevicetest
{
// The identifier of a property name, registered when new.
inline ShaderPropertyName Name(const char* text)
{
    ShaderPropertyName id = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(id, text);
    return id;
}

// The identity moved by (x, y, z).
inline Matrix4x4f Translation(float x, float y, float z)
{
    Matrix4x4f m = Matrix4x4f::identity;
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}
} // namespace gfxdevicetest
