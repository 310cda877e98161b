#pragma once
// A texture without pixels of its own: the device points its identifier at the back buffer's colour
// surface, so that a back buffer rendered at a lower resolution is sampled like any texture when it is
// blitted to the display. The screen manager makes the one instance at graphics start-up.
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Textures/Texture.h"

class LowerResBlitTexture : public Texture
{
    ORVIX_DECLARE_OBJECT(LowerResBlitTexture, Texture)
    ~LowerResBlitTexture() override;

    void ReleaseBeforeDestroy() override;
    void ApplySettings() override {}
    void UnloadFromGfxDevice(bool) override {}
    void UploadToGfxDevice() override {}
    int32_t GetDataWidth() const override { return m_DataWidth; }
    int32_t GetDataHeight() const override { return m_DataHeight; }
    int32_t GetDimension() const override { return 2; }
    bool ExtractImage(ImageReference&, int32_t, int32_t) const override { return false; }

    // The size of what the device bound to it last (the back buffer's), texel size with it; a device whose
    // render targets are stored top row first samples them with a negative vertical texel size.
    void SetDataSize(int32_t width, int32_t height, bool flipVertical = false);

private:
    int32_t m_DataWidth = 0;
    int32_t m_DataHeight = 0;
};

// The screen manager's blit texture (made on first use); null without a screen manager.
LowerResBlitTexture* GetLowerResBlitTexture();
