#pragma once
// Cube textures: a two-dimensional texture whose record holds six square faces (the device's face order),
// each a full mip chain, uploaded as one cube. Wrap modes are clamp after every upload.
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Textures/Texture2D.h"

class Cubemap : public Texture2D
{
    ORVIX_DECLARE_OBJECT(Cubemap, Texture2D)
    ~Cubemap() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.Transfer(m_SourceTextures, "m_SourceTextures");
        transfer.Align();
    }

    int32_t GetImageCount() const override { return 6; }
    int32_t GetDimension() const override { return 4; }
    // Refuses faces that are not square, and sizes that are not powers of two where the device needs them.
    bool InitTexture(int32_t width, int32_t height, int32_t format, uint32_t flags, int32_t imageCount, int32_t mipCount,
        intptr_t nativeTexture = 0) override;
    void UploadTexture(bool unused = false) override;
    void RebuildMipMap() override;

    dynamic_array<PPtr<Texture2D>>& GetSourceTextures() { return m_SourceTextures; }

protected:
    void FillAsyncUploadRequest(struct AsyncUploadRequest& request) override;

private:
    dynamic_array<PPtr<Texture2D>> m_SourceTextures{kMemTexture};
};
