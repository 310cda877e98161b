#pragma once
// The abstract base of every sampleable image asset: the device texture identifier, the sampler
// settings and their application to the device, colour-space and lightmap tags, texel size and mip
// count, the reference to pixels stored outside the object, and the process-wide texture state that
// quality settings change (master texture limit, anisotropy limits). Main thread unless noted.
#include <cstdint>

#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Objects/GameObjects/NamedObject.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"

struct ImageReference;

// Zero and negative extents are not powers of two.
inline bool IsPowerOfTwo(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

// Bytes of an object stored outside it, in a resource file next to the serialized file.
struct StreamingInfo
{
    ORVIX_DECLARE_SERIALIZE(StreamingInfo)
    static constexpr bool kReadsAnyStoredType = true;
    uint32_t offset = 0;
    uint32_t size = 0;
    CoreString path{kMemString};

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(offset, "offset");
        transfer.Transfer(size, "size");
        transfer.Transfer(path, "path");
    }
};

struct GLTextureSettings
{
    ORVIX_DECLARE_SERIALIZE(GLTextureSettings)
    int32_t m_FilterMode = 1; // 0 point, 1 bilinear, 2 trilinear
    int32_t m_Aniso = 1;
    float m_MipBias = 0.0f;
    int32_t m_WrapU = 0; // 0 repeat, 1 clamp, 2 mirror, 3 mirror once
    int32_t m_WrapV = 0;
    int32_t m_WrapW = 0;

    void Reset() { *this = GLTextureSettings(); }
    void CheckConsistency();

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(m_FilterMode, "m_FilterMode");
        transfer.Transfer(m_Aniso, "m_Aniso");
        transfer.Transfer(m_MipBias, "m_MipBias");
        if constexpr (TransferFunction::IsConvertingRead())
        {
            if (transfer.IsOldVersion(1))
            {
                // One wrap mode for all three axes; absent, the current U serves.
                int32_t wrap = m_WrapU;
                transfer.Transfer(wrap, "m_WrapMode");
                m_WrapU = m_WrapV = m_WrapW = wrap;
                return;
            }
        }
        transfer.Transfer(m_WrapU, "m_WrapU");
        transfer.Transfer(m_WrapV, "m_WrapV");
        transfer.Transfer(m_WrapW, "m_WrapW");
    }
};

// Shadow sampling modes forwarded in the device's sampler record.
enum : int32_t
{
    kShadowSamplingCompareDepths = 0,
    kShadowSamplingNone = 1,
    kShadowSamplingLeaveUnchanged = 2,
};

// The device half of ApplySettings, onto the current device; the asynchronous upload manager names the
// device it runs on.
void ApplyTextureSettingsToDevice(const GLTextureSettings& settings, TextureID texture, int32_t dimension, bool hasMipMaps, int32_t colorSpace,
    int32_t shadowSamplingMode, bool nonPowerOfTwo);
void ApplyTextureSettingsToDevice(GfxDevice& device, const GLTextureSettings& settings, TextureID texture, int32_t dimension, bool hasMipMaps,
    int32_t colorSpace, int32_t shadowSamplingMode, bool nonPowerOfTwo);
// Filter 0 for a texture format this device cannot filter.
int32_t TextureFormatFilterLimit(int32_t format, int32_t filterMode);
// The same for a render-texture format.
int32_t RenderTextureFormatFilterLimit(int32_t format, int32_t filterMode);

class Texture : public NamedObject
{
    ORVIX_DECLARE_OBJECT(Texture, NamedObject)
    ~Texture() override;

    static void ClassInitialize();
    static void ClassCleanup();

    void ReleaseBeforeDestroy() override;
    void CheckConsistency() override;
    void Reset() override;
    void SetName(const char* name) override;
    // Pixels and sampler settings refer to no other object.
    bool IsWithoutReferenceScan() const override { return true; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { Super::Transfer(transfer); }

    virtual void ApplySettings();
    // The identifier a texture binds with where it keeps a second device texture (a padded copy); the
    // texture's own identifier is GetMainTextureID.
    virtual TextureID GetTextureID() const { return m_TexID; }
    TextureID GetMainTextureID() const { return m_TexID; }
    virtual int32_t GetGLWidth() const { return GetDataWidth(); }
    virtual int32_t GetGLHeight() const { return GetDataHeight(); }
    virtual void GetTexelSize(float& x, float& y) const { GetStoredTexelSize(x, y); }
    // The texel size of the uploaded device textures (the scaled and the padded copy share it), which a
    // sheet binding reports whatever GetTexelSize answers for a padded image.
    void GetStoredTexelSize(float& x, float& y) const
    {
        x = m_TexelSizeX;
        y = m_TexelSizeY;
    }
    virtual bool HasMipMap() const { return m_MipCount > 1; }
    virtual int32_t CountMipmaps() const { return m_MipCount; }
    virtual int32_t GetShadowSamplingMode() const { return kShadowSamplingLeaveUnchanged; }
    virtual bool IsDepthTexture() const { return false; }
    virtual bool IsNonPowerOfTwoAllowed() const { return false; }
    virtual bool CanReloadToGfxDevice() const { return true; }
    // What a sheet binds with the texture's identifier, and whether it binds as none instead.
    virtual int32_t GetBindValue() const { return 0; }
    virtual bool RefusesBinding() const { return false; }
    // Every concrete class provides the size, dimension, device and image operations; the type
    // registry never makes a plain Texture, so these bodies only keep the class constructible.
    virtual int32_t GetDataWidth() const { return 0; }
    virtual int32_t GetDataHeight() const { return 0; }
    virtual int32_t GetImageCount() const { return 1; }
    virtual int32_t GetDimension() const { return 2; }
    virtual bool IsReadable() const { return true; }
    virtual void UnloadFromGfxDevice(bool /*force*/) {}
    virtual void UploadToGfxDevice() {}
    virtual bool ExtractImage(ImageReference& /*destination*/, int32_t /*blitMode*/, int32_t /*face*/) const { return false; }

    const GLTextureSettings& GetSettings() const { return m_TextureSettings; }
    GLTextureSettings& GetSettingsForWriting() { return m_TextureSettings; }
    int32_t GetLightmapFormat() const { return m_LightmapFormat; }
    int32_t GetStoredColorSpace() const { return m_ColorSpace; }
    // The stored colour space under the linear active colour space, else 0.
    int32_t GetActiveTextureColorSpace() const;
    const StreamingInfo& GetStreamData() const { return m_StreamData; }

    void SetFilterMode(int32_t mode);
    void SetWrapMode(int32_t mode);
    void SetAnisoLevel(int32_t level);
    void SetLightmapFormat(int32_t format);
    void SetStoredColorSpace(int32_t colorSpace);
    void SetColorSpaceNoApply(int32_t colorSpace) { m_ColorSpace = colorSpace; }

protected:
    // Registers this texture (or its second identifier) in the identifier map.
    void RegisterTextureID(TextureID id);
    void UnregisterTextureID(TextureID id);
    void SetTexelSize(float x, float y)
    {
        m_TexelSizeX = x;
        m_TexelSizeY = y;
    }

    GLTextureSettings m_TextureSettings;
    TextureID m_TexID = 0;
    int32_t m_LightmapFormat = 0;
    int32_t m_ColorSpace = 0;
    float m_TexelSizeX = 1.0f;
    float m_TexelSizeY = 1.0f;
    int32_t m_MipCount = 1;
    StreamingInfo m_StreamData;
};

Texture* FindTextureByID(TextureID id);
// Whether the texture's serialized file still holds it, so that it can be read from there again.
bool TextureIsOnDisk(const Texture& texture);

// Whether the device makes two-dimensional texture arrays.
bool DeviceSupports2DArrays();
// Reads the pixels a texture keeps in a resource file of the data folder into the destination; false
// (reported with the texture's name) when the size is not the expected one, the file lies outside the
// folder, or the range is past its end.
bool ReadTextureStreamData(const char* name, const StreamingInfo& info, uint8_t* destination, uint64_t expected);
// The checks of ReadTextureStreamData without the read: the file's path when the range may be read.
bool ResolveTextureStreamData(const char* name, const StreamingInfo& info, uint64_t expected, CoreString& path);

int32_t GetMasterTextureLimit();
void SetMasterTextureLimit(int32_t limit, bool reload);
int32_t GetAnisotropicFilteringMode();
void SetAnisotropicFilteringMode(int32_t mode, bool force);
void SetGlobalAnisoLimits(int32_t minimum, int32_t maximum);
void GetGlobalAnisoLimits(int32_t& minimum, int32_t& maximum);
// Unloads and/or reloads every texture on the device (device loss and recreation).
void ReloadAllTextures(bool unload, bool reload, bool force);
// Called after textures were reloaded, so that what derived coordinates from their sizes (sprites)
// computes them again.
void SetTexturesReloadedCallback(void (*callback)());
// Procedural textures are reloaded by their materials, which regenerate what the device lost: the texture
// reloads skip textures of that type and hand the materials the same unload and reload flags.
void SetProceduralTextureReload(const Type* textureType, void (*reloadMaterials)(bool unload, bool reload));

// The size a texture of this format takes on the device.
int32_t GetGLSize(int32_t size, bool hasMipMaps, int32_t format);
// Levels from level 0 to where the larger side is 1.
int32_t FullMipCountOfSize(int32_t width, int32_t height);
int32_t ChooseMipLevelForSize(int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight);

// Uploads a two-dimensional mip chain, skipping the top levels the master texture limit and the device's
// size limit ask for; a compressed format the device cannot sample is decoded to RGBA32 first. False when
// nothing was handed to the device: the chain is shorter than its levels, or its pixels cannot be decoded.
bool UploadTexture2DData(TextureID texture, const uint8_t* data, size_t dataSize, int32_t width, int32_t height, int32_t mipCount, int32_t format,
    uint32_t uploadFlags, int32_t lightmapFormat, int32_t colorSpace, int32_t masterTextureLimit);
bool UploadTexture2DData(GfxDevice& device, TextureID texture, const uint8_t* data, size_t dataSize, int32_t width, int32_t height, int32_t mipCount,
    int32_t format, uint32_t uploadFlags, int32_t lightmapFormat, int32_t colorSpace, int32_t masterTextureLimit);

class ShaderPropertySheet;
// Binds a texture object (null: none) to a sheet's texture property with its own identifier, its real
// dimension and bind value, "_TexelSize" from its stored texel size and full size and "_HDR" from its encoding and
// colour space; "_ST" stays. The alternate form, which GUI drawing uses with its own scale, binds the
// identifier the texture binds with (a padded copy where it has one) and sizes "_TexelSize" by the
// texture's data size. A texture that refuses binding binds as none.
void PropertySheetSetTexture(ShaderPropertySheet& sheet, int32_t name, const Texture* texture);
void PropertySheetSetTextureAlt(ShaderPropertySheet& sheet, int32_t name, const Texture* texture);
// The same, then "_ST" from the scale and offset (snapped as the sheet's scale-offset setter snaps them).
void PropertySheetSetTextureWithScaleOffset(ShaderPropertySheet& sheet, int32_t name, const Texture* texture, const Vector2f& scale, const Vector2f& offset);
void PropertySheetSetTextureAltWithScaleOffset(ShaderPropertySheet& sheet, int32_t name, const Texture* texture, const Vector2f& scale, const Vector2f& offset);
