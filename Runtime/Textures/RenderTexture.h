#pragma once
// Textures the GPU draws into: a colour surface, an optional resolve surface for multisampling and a
// depth surface, made on the device from a descriptor that is frozen while the surfaces exist. Every
// render texture is in one list (device loss releases them all); every surface of a created one is in
// the device's surface map, so the device's active target maps back to its texture. Main thread only.
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Textures/Texture.h"

class ShaderPropertySheet;

// The flag bits of a render texture's descriptor.
enum RenderTextureFlags : uint32_t
{
    kRTFlagMipMap = 0x1,
    kRTFlagAutoGenerateMips = 0x2,
    kRTFlagSRGB = 0x4,
    kRTFlagEyeTexture = 0x8,
    kRTFlagRandomWrite = 0x10,
    kRTFlagCreatedOnDemand = 0x20,
    kRTFlagDepthSurfaceOption = 0x40,
    kRTFlagFlipOrientation = 0x80,
    kRTFlagNoResolvedColorSurface = 0x100,
    kRTFlagDepthCarriesMainTexture = 0x200,
    kRTFlagsDefault = 0x82,
};

enum RenderTextureMemoryless : uint32_t
{
    kRTMemorylessColor = 1,
    kRTMemorylessDepth = 2,
    kRTMemorylessMSAA = 4,
};

enum DepthBufferFormat : int32_t
{
    kDepthFormatNone = 0,
    kDepthFormat16 = 1,
    kDepthFormat24Stencil = 2,
};

// The descriptor a render texture is made from; the managed API passes the same record.
struct RenderTextureDesc
{
    int32_t width = 256;
    int32_t height = 256;
    int32_t antiAliasing = 1;
    int32_t volumeDepth = 1;
    int32_t colorFormat = 0;
    int32_t depthFormat = kDepthFormat24Stencil;
    int32_t dimension = 2;
    int32_t shadowSamplingMode = kShadowSamplingLeaveUnchanged;
    int32_t vrUsage = 0;
    uint32_t flags = kRTFlagsDefault;
    uint32_t memoryless = 0;
};
static_assert(sizeof(RenderTextureDesc) == 44, "the descriptor is eleven 32-bit fields");

class RenderTexture : public Texture
{
    ORVIX_DECLARE_OBJECT(RenderTexture, Texture)
    ~RenderTexture() override;

    // Frees the surface map should the device outlive the class.
    static void ClassCleanup();

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    void ReleaseBeforeDestroy() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    int64_t GetRuntimeMemorySize() const override;

    void ApplySettings() override;
    int32_t GetShadowSamplingMode() const override { return m_ShadowSamplingMode; }
    bool IsDepthTexture() const override { return IsDepthColorFormat(); }
    bool IsColorMemoryless() const { return (m_Memoryless & kRTMemorylessColor) != 0; }
    // Colour kept only in tile memory cannot be sampled; stereo targets bind with their VR usage.
    bool RefusesBinding() const override { return IsColorMemoryless(); }
    int32_t GetBindValue() const override { return m_VRUsage; }
    int32_t GetDataWidth() const override { return m_Width; }
    int32_t GetDataHeight() const override { return m_Height; }
    int32_t GetImageCount() const override;
    int32_t GetDimension() const override { return m_Dimension; }
    int32_t GetVRUsage() const { return m_VRUsage; }
    void UnloadFromGfxDevice(bool) override {}
    void UploadToGfxDevice() override {}
    bool ExtractImage(ImageReference&, int32_t, int32_t) const override { return false; }

    // Descriptor setters: refused (and logged) once the surfaces exist.
    void SetWidth(int32_t width);
    void SetHeight(int32_t height);
    void SetDimension(int32_t dimension);
    void SetVolumeDepth(int32_t depth);
    void SetAntiAliasing(int32_t samples);
    void SetMipMapGeneration(bool generate);
    void SetSRGBReadWrite(bool sRGB);
    void SetEyeTexture(bool eye);
    void SetVRUsage(int32_t usage);
    void SetAllocateWithVRDevice(bool value);
    void SetColorFormat(int32_t format);
    void SetDepthFormat(int32_t format);
    void SetUseMipMap(bool mipMap);
    void SetShadowSamplingMode(int32_t mode);
    void SetDesc(const RenderTextureDesc& desc);
    void SetFlags(uint32_t flags) { m_Flags = flags; }
    void SetMemoryless(uint32_t bits) { m_Memoryless = bits; }
    RenderTextureDesc GetDesc() const;

    int32_t GetWidth() const { return m_Width; }
    int32_t GetHeight() const { return m_Height; }
    int32_t GetVolumeDepth() const { return m_VolumeDepth; }
    int32_t GetAntiAliasing() const { return m_AntiAliasing; }
    int32_t GetColorFormat() const { return m_ColorFormat; }
    int32_t GetDepthFormat() const { return m_DepthFormat; }
    uint32_t GetFlags() const { return m_Flags; }
    uint32_t GetMemoryless() const { return m_Memoryless; }
    TextureID GetDepthTextureID() const { return m_DepthTexID; }
    bool DepthHasTexture() const { return m_DepthHasTexture; }

    bool Create() { return CreateSurfaces(nullptr, nullptr); }
    // External surfaces are adopted instead of made (one whose flags carry 0x40 counts as none).
    bool CreateSurfaces(RenderSurfaceHandle externalColor, RenderSurfaceHandle externalDepth);
    // Leaves the back buffer active when this was the active target.
    void Release();
    bool IsCreated() const { return m_ColorSurface != nullptr || m_DepthSurface != nullptr; }
    void DiscardContents();
    void ResolveAntiAliasedSurface();
    void ResolveInto(RenderTexture& other);
    bool IsFlipped() const;
    // Only on devices whose texture origin is at the bottom: shaders read the orientation from the sign.
    void SetTexelHeightSign(bool upright);
    bool NeedsSRGBConversion() const;
    void UpdateTexelSizeAndMipCount(bool mipMaps);
    // Clamps a rectangle (in/out) to the texture.
    void ClampRect(int32_t& x, int32_t& y, int32_t& width, int32_t& height) const;
    void CopyActiveTarget(int32_t x, int32_t y, int32_t width, int32_t height);
    // The texture as a sheet property (name is a ShaderPropertyName) with its size companions.
    void SetProperty(int32_t name, ShaderPropertySheet& sheet) const;

    RenderSurfaceHandle GetColorSurface() const { return m_ColorSurface; }
    RenderSurfaceHandle GetResolveSurface() const { return m_ResolveSurface; }
    RenderSurfaceHandle GetDepthSurface() const { return m_DepthSurface; }
    // Resolve surface when there is one, else the colour surface: what samplers read.
    RenderSurfaceHandle GetSampledColorSurface() const { return m_ResolveSurface ? m_ResolveSurface : m_ColorSurface; }

    // List of all render textures.
    RenderTexture* GetNextInList() const { return m_Next; }

    // Set by a renderer that draws the six faces of a cube target in one go; not part of the descriptor.
    void SetAllCubeFaces(bool all) { m_AllCubeFaces = all; }
    bool GetAllCubeFaces() const { return m_AllCubeFaces; }

private:
    bool IsDepthColorFormat() const;
    bool IsNativeDepthTexture() const;
    void DestroySurfaces();
    void LinkAtFront();
    void Unlink();
    bool RefuseWhenCreated(const char* message) const;

    int32_t m_Width = 256;
    int32_t m_Height = 256;
    int32_t m_AntiAliasing = 1;
    int32_t m_VolumeDepth = 1;
    int32_t m_ColorFormat = 0;
    int32_t m_DepthFormat = kDepthFormat24Stencil;
    int32_t m_Dimension = 2;
    int32_t m_ShadowSamplingMode = kShadowSamplingLeaveUnchanged;
    int32_t m_VRUsage = 0;
    uint32_t m_Flags = kRTFlagsDefault;
    uint32_t m_Memoryless = 0;
    TextureID m_DepthTexID = 0;
    RenderSurfaceHandle m_ColorSurface = nullptr;
    RenderSurfaceHandle m_ResolveSurface = nullptr;
    RenderSurfaceHandle m_DepthSurface = nullptr;
    int64_t m_RegisteredMemory = 0;
    RenderTexture* m_Prev = nullptr;
    RenderTexture* m_Next = nullptr;
    bool m_InList = false;
    bool m_DepthHasTexture = false;
    bool m_AllocateWithVRDevice = false;
    bool m_AllCubeFaces = false;
};

template<class TransferFunction>
void RenderTexture::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    if constexpr (TransferIsRemapping<TransferFunction>())
        return;
    else
    {
        // Formats are stored after the flags are known, so a read sets them together.
        int32_t colorFormat = m_ColorFormat;
        int32_t depthFormat = m_DepthFormat;
        bool mipMap = (m_Flags & kRTFlagMipMap) != 0;
        bool generateMips = (m_Flags & kRTFlagAutoGenerateMips) != 0;
        bool sRGB = (m_Flags & kRTFlagSRGB) != 0;
        transfer.Transfer(m_Width, "m_Width");
        transfer.Transfer(m_Height, "m_Height");
        transfer.Transfer(m_AntiAliasing, "m_AntiAliasing");
        transfer.Transfer(depthFormat, "m_DepthFormat");
        transfer.Transfer(colorFormat, "m_ColorFormat");
        transfer.Transfer(mipMap, "m_MipMap");
        transfer.Transfer(generateMips, "m_GenerateMips");
        transfer.Transfer(sRGB, "m_SRGB");
        if constexpr (TransferFunction::IsReading())
        {
            const auto set = [this](uint32_t bit, bool on) { m_Flags = on ? (m_Flags | bit) : (m_Flags & ~bit); };
            set(kRTFlagMipMap, mipMap);
            set(kRTFlagAutoGenerateMips, generateMips);
            set(kRTFlagSRGB, sRGB);
            m_ColorFormat = colorFormat;
            m_DepthFormat = depthFormat;
        }
        transfer.Align();
        transfer.Transfer(m_TextureSettings, "m_TextureSettings");
        transfer.Transfer(m_Dimension, "m_Dimension");
        transfer.Transfer(m_VolumeDepth, "m_VolumeDepth");
    }
}

// The owner of the device's active colour surface at the index (or, without one, of the active depth
// surface); null for the back buffer.
RenderTexture* RenderTextureGetActive(int32_t index);
RenderTexture* FindRenderTextureBySurface(RenderSurfaceHandle surface);
RenderTexture* GetFirstRenderTexture();
// Device loss and shutdown: the back buffer becomes active and every render texture is released.
void ReleaseAllRenderTextures();
// Whether a render texture with these flags is stored upside down on this device: the orientation flag
// 0x80 on a device whose texture origin is not at the top.
bool RenderTextureFlagsAreFlipped(uint32_t flags);
// Bytes a render texture of this descriptor takes on the device (without anti-aliasing).
int64_t EstimateRenderTextureMemory(int32_t width, int32_t height, int32_t volumeDepth, int32_t colorFormat, int32_t depthFormat, int32_t dimension,
    bool mipMaps);
// What created render textures take on the device, in bytes.
int64_t GetRenderTextureMemoryTotal();
// The device's defaults that Default and DefaultHDR stand for.
int32_t GetDefaultRenderTextureFormat();
int32_t GetDefaultHDRRenderTextureFormat();
// Tells the device to discard contents: of the texture's surfaces, or of the back buffer for null.
void DiscardContents(RenderTexture* texture, bool color, bool depth);
void DiscardContentsIfCreated(RenderTexture* texture, bool color, bool depth);
void CopyActiveTargetToSurface(RenderSurfaceHandle color, RenderSurfaceHandle depth, int32_t x, int32_t y, int32_t width, int32_t height);
// Creates the texture when needed and grabs the region of the active target (clamped to the texture) into
// it, counted as one grab.
inline void CopyActiveTargetToRenderTexture(RenderTexture& texture, int32_t x, int32_t y, int32_t width, int32_t height)
{
    texture.CopyActiveTarget(x, y, width, height);
}
inline void SetRenderTextureProperty(const RenderTexture& texture, int32_t name, ShaderPropertySheet& sheet) { texture.SetProperty(name, sheet); }
// Device grabs of the active target counted so far.
int32_t GetRenderTextureGrabCount();

// What render textures need of the cameras, which sit above them; installed by the cameras module.
struct RenderTextureCameraOps
{
    // The current camera's pixel size; false without a current camera.
    bool (*currentCameraPixelSize)(int32_t& width, int32_t& height);
    // The viewport a target switch takes from the current camera, rounded to whole pixels; false without
    // a current camera (every current camera lends its rectangle). Its pixel rectangle, or (pixelRect
    // false) its normalized rectangle for the texture scaled by the target size.
    bool (*currentCameraViewport)(const RenderTexture* texture, bool pixelRect, int32_t targetWidth, int32_t targetHeight, RectInt& viewport);
    // The screen's size in pixels.
    void (*screenSize)(int32_t& width, int32_t& height);
    // Cameras drop their references to the texture as target: when its surfaces go, and (the second)
    // when the texture itself is destroyed.
    void (*releaseTarget)(const RenderTexture& texture);
    void (*targetDestroyed)(const RenderTexture& texture);
    // An eye's part of a target drawn in single-pass stereo, normalized: the current camera's rectangle
    // (cameraRect) or the whole target, as the VR device maps it for the eye; false without a device.
    bool (*stereoEyeViewport)(int32_t eye, bool cameraRect, Rectf& viewport);
};
void SetRenderTextureCameraOps(const RenderTextureCameraOps* ops);
const RenderTextureCameraOps* GetRenderTextureCameraOps();
