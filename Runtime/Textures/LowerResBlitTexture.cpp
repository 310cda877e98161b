/*
 * Stands in for a surface the device owns: SetDataSize records that surface's dimensions and texel
 * size, and teardown withdraws the identifier's registration.
 */
#include "Runtime/Textures/LowerResBlitTexture.h"

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Platform/Services/ScreenManager.h"

LowerResBlitTexture::LowerResBlitTexture(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
LowerResBlitTexture::~LowerResBlitTexture() = default;

void LowerResBlitTexture::ReleaseBeforeDestroy()
{
    // The device's alias of the back buffer goes; the native texture stays the back buffer's.
    if (GfxDevice* device = GetGfxDevicePtr())
        device->UnregisterNativeTexture(m_TexID);
    Super::ReleaseBeforeDestroy();
}

void LowerResBlitTexture::SetDataSize(int32_t width, int32_t height, bool flipVertical)
{
    m_DataWidth = width;
    m_DataHeight = height;
    // A width or height of zero or less gives a texel size of 1 instead of dividing by zero; 1280
    // x 720 flipped gives 1/1280 and -1/720.
    const float texelHeight = height > 0 ? 1.0f / static_cast<float>(height) : 1.0f;
    SetTexelSize(width > 0 ? 1.0f / static_cast<float>(width) : 1.0f, flipVertical ? -texelHeight : texelHeight);
}

LowerResBlitTexture* GetLowerResBlitTexture()
{
    ScreenManager* screen = GetScreenManagerPtr();
    Object* object = screen ? screen->GetLowerResBlitTexture() : nullptr;
    // The screen manager hands back a plain Object, so its type is checked before the downcast; a
    // mismatch gives null.
    return object && object->Is<LowerResBlitTexture>() ? static_cast<LowerResBlitTexture*>(object) : nullptr;
}

ORVIX_IMPLEMENT_CLASS(LowerResBlitTexture, false)
