#pragma once
// A two-dimensional texture whose pixels come from one output of a procedural material's graph. It is
// stored like other textures and may carry baked pixels; at run time it takes the generated pixels the
// procedural system hands it. Until pixels exist it shows a one-pixel placeholder. Main thread.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"
#include "Runtime/Shaders/ProceduralLinking.h"
#include "Runtime/Textures/Texture.h"

class ProceduralMaterial;

struct TextureParameters
{
    ORVIX_DECLARE_SERIALIZE(TextureParameters)
    int32_t width = 0;
    int32_t height = 0;
    int32_t mipLevels = 0;
    int32_t textureFormat = 64;

    bool operator==(const TextureParameters& other) const
    {
        return width == other.width && height == other.height && mipLevels == other.mipLevels && textureFormat == other.textureFormat;
    }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(width, "width");
        transfer.Transfer(height, "height");
        transfer.Transfer(mipLevels, "mipLevels");
        transfer.Transfer(textureFormat, "textureFormat");
    }
};

// Output block flags.
enum : uint32_t
{
    kProceduralOutputOnDevice = 0x2,
    kProceduralOutputBindIntoMaterial = 0x4,
    kProceduralOutputClearedWhenCloned = 0x8,
};
// Upload states.
enum : int32_t
{
    kProceduralUploadNone = 0,
    kProceduralUploadPlaceholder = 1,
    kProceduralUploadBaked = 3,
    kProceduralUploadGenerated = 4,
};

class ProceduralTexture : public Texture
{
    ORVIX_DECLARE_OBJECT(ProceduralTexture, Texture)
    ~ProceduralTexture() override;

    void ReleaseBeforeDestroy() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Reset() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    bool HasMipMap() const override { return m_TextureParameters.mipLevels != 1; }
    int32_t CountMipmaps() const override { return m_TextureParameters.mipLevels; }
    int32_t GetDataWidth() const override { return m_TextureParameters.width; }
    int32_t GetDataHeight() const override { return m_TextureParameters.height; }
    int32_t GetDimension() const override { return 2; }
    void UnloadFromGfxDevice(bool force) override;
    void UploadToGfxDevice() override;
    bool ExtractImage(ImageReference& destination, int32_t blitMode, int32_t face) const override;

    // The engine format of the stored Format, and a normal-map usage (3) taken as 4.
    void PrepareAfterLoad();
    // After an upload: the identifier finds this texture, the texel size follows the pixels.
    void RegisterUploaded(float texelX, float texelY)
    {
        RegisterTextureID(GetTextureID());
        SetTexelSize(texelX, texelY);
    }

    PPtr<ProceduralMaterial> m_SubstanceMaterial;
    int32_t m_Owner = 0;
    TextureParameters m_TextureParameters;
    dynamic_array<uint8_t> m_BakedData{kMemTexture};
    dynamic_array<uint8_t> m_SecondData{kMemTexture};
    TextureParameters m_BakedParameters;
    TextureID m_ReplacedTexture = 0;
    ProceduralOutputRecord m_Output = EmptyProceduralOutputRecord();
    bool m_HasGeneratedContent = false;
};

// Engine texture formats: of a stored Format (0-3), and of a kit pixel format (-1: not one the kit makes).
int32_t ProceduralEngineFormatOfFormat(int32_t format);
int32_t ProceduralEngineFormatOfKitFormat(uint32_t kitFormat);

ProceduralTexture* ProceduralTextureCreateFrom(ProceduralTexture& source, ProceduralMaterial* material);
void ProceduralTextureUploadGenerated(ProceduralTexture& texture, const ProceduralGeneratedOutput& output);
void ProceduralTextureUploadBaked(ProceduralTexture& texture);
void ProceduralTextureUploadPlaceholder(ProceduralTexture& texture);
void ProceduralTextureUnload(ProceduralTexture& texture);
// RGBA32 pixels of the readable copy into the destination (its own format and size); false, with a warning,
// unless the output is RAW and the material readable.
bool ProceduralTextureReadPixels32(const ProceduralTexture& texture, const ImageReference& destination);
void FillOutputRecord(ProceduralOutputRecord& record, const ProceduralTexture* texture);
void ApplyOutputRecord(ProceduralTexture& texture, const ProceduralOutputRecord& record);
// Rebinds the owner's texture properties that still name the replaced texture to this one.
void BindIntoMaterial(ProceduralTexture& texture);
