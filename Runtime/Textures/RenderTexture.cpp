/*
 * Turns a render texture's description (size, formats, samples, flags) into device surfaces and
 * takes them down again. Nearly all setters refuse changes while surfaces exist, so a caller
 * releases, changes the description and creates again. CreateSurfaces checks the request against
 * the device, lowers what it can and registers the surfaces in a map that leads from a bound
 * surface back to its texture. The textures also form a linked list, which is how
 * ReleaseAllRenderTextures reaches them. The list head, memory total, grab count and camera hooks
 * are plain globals without locking.
 */
#include "Runtime/Textures/RenderTexture.h"

#include <algorithm>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RenderSurfaceToTextureMap.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Textures/RenderTexturePool.h"

namespace
{
// Bytes per pixel of each colour format and of each depth format, for memory estimates.
constexpr int32_t kColorFormatBytes[kRTFormatCount] = {4, 4, 8, 4, 2, 2, 2, 4, 4, 8, 8, 16, 8, 4, 4, 2, 1, 16, 8, 4, 4, 4, 4, 4, 8, 2, 8, 4};
// Indexed directly by the depth format, which EstimateRenderTextureMemory first clamps to 0..2. A
// new depth format needs an entry here and a wider clamp there.
constexpr int32_t kDepthFormatBytes[3] = {0, 2, 4};

// Head of a list whose links live in the textures themselves, so an object must be unlinked before
// it dies.
RenderTexture* g_FirstRenderTexture = nullptr;
// Sum of m_RegisteredMemory over the textures that currently have surfaces.
int64_t g_RenderTextureMemory = 0;
int32_t g_GrabCount = 0;
// Only the pointer is kept, so the struct must outlive its use. Both the struct and each single
// hook may be null and are tested before a call.
const RenderTextureCameraOps* g_CameraOps = nullptr;

// Where textures keep their first row at the bottom, a draw into one already lands the way it is sampled;
// elsewhere the draw is turned upside down so every render texture reads the same way.
bool UsesGLTextureOrigin() { return GetGraphicsCaps().usesGLTextureOrigin != 0; }

bool SupportsRandomWrite() { return (GetGraphicsCaps().shaderFeatureBits & kShaderFeatureRandomWrite) != 0; }

bool IsFormatRandomWritable(int32_t renderFormat)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    // Several device formats can map to the same render format; one writable match is enough.
    for (int32_t f = 1; f < kGfxFormatCount; ++f)
        if (static_cast<int32_t>(GetTextureFormatDescription(static_cast<GfxFormat>(f)).renderTextureFormat) == renderFormat &&
            caps.IsFormatRandomWritable(f))
            return true;
    return false;
}

// Sample counts the device renders (the powers of two up to its maximum) that surfaces of both formats
// take: the colour format's sRGB or linear mask and the depth format's mask.
bool SupportsSampleCount(int32_t samples, int32_t colorFormat, int32_t depthFormat, bool sRGB)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!caps.hasMSAA || !IsPowerOfTwo(samples) || samples > std::max(caps.gles.maxSamples, 1))
        return false;
    // These range checks protect the indexing of the sample-count tables below.
    if (colorFormat < 0 || colorFormat >= kRenderTextureFormatSupportCount || depthFormat < 0 || depthFormat > kDepthFormat24Stencil)
        return false;
    // The masks hold one bit per sample count, numbered by the count itself: 4 samples test bit 4,
    // which has the value 16. A count of 32 tests bit 32, so the shift has to be done in 64 bits.
    const uint64_t bit = 1ull << samples;
    const uint64_t colorMask = sRGB ? caps.sampleCountsSRGB[colorFormat] : caps.sampleCountsLinear[colorFormat];
    return (colorMask & bit) && (caps.sampleCountsDepth[depthFormat] & bit);
}

int32_t ResolveRenderFormat(int32_t format)
{
    // Placeholder formats become real ones here. Other values pass through without a range check,
    // so code that indexes a table with the result must check the range itself.
    if (format == kRTFormatDefault)
        return GetDefaultRenderTextureFormat();
    if (format == kRTFormatDefaultHDR)
        return GetDefaultHDRRenderTextureFormat();
    return format;
}

void RegisterSurface(RenderSurfaceHandle surface, RenderTexture* texture) { RenderSurfaceToTextureMapInsert(surface, texture); }
void UnregisterSurface(RenderSurfaceHandle surface) { RenderSurfaceToTextureMapErase(surface); }
} // namespace

RenderTexture::RenderTexture(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode)
{
    // This ID is for the depth surface when it can be sampled next to the colour. It is made once
    // and kept across Release and Create; without a device it is not assigned here, and the
    // destructor skips an ID of 0.
    if (GfxDevice* device = GetGfxDevicePtr())
        m_DepthTexID = device->CreateTextureID();
}

RenderTexture::~RenderTexture()
{
    if (m_DepthTexID != 0)
        if (GfxDevice* device = GetGfxDevicePtr())
            device->FreeTextureID(m_DepthTexID);
}

void RenderTexture::ClassCleanup()
{
    DestroyRenderSurfaceToTextureMap();
    g_FirstRenderTexture = nullptr;
}

void RenderTexture::LinkAtFront()
{
    // Unlinking first makes a second call harmless: a texture that is awakened twice moves to the
    // front instead of being inserted twice, which would tie the list into a loop.
    Unlink();
    m_Next = g_FirstRenderTexture;
    if (m_Next)
        m_Next->m_Prev = this;
    g_FirstRenderTexture = this;
    m_InList = true;
}

void RenderTexture::Unlink()
{
    // The flag is needed because a texture alone in the list has two null links, just like one
    // outside it. Without this test, unlinking an unlisted texture would take the else branch
    // below and set the list head to null, losing the other textures.
    if (!m_InList)
        return;
    if (m_Prev)
        m_Prev->m_Next = m_Next;
    else
        g_FirstRenderTexture = m_Next;
    if (m_Next)
        m_Next->m_Prev = m_Prev;
    m_Prev = m_Next = nullptr;
    m_InList = false;
}

void RenderTexture::ReleaseBeforeDestroy()
{
    // Surfaces go first, while the texture is still in the list and known to the hooks.
    // DestroySurfaces returns early for a texture without surfaces, so releaseTarget is called
    // again here to cover that case; the hook can therefore see the same texture twice.
    Release();
    if (g_CameraOps && g_CameraOps->releaseTarget)
        g_CameraOps->releaseTarget(*this);
    if (g_CameraOps && g_CameraOps->targetDestroyed)
        g_CameraOps->targetDestroyed(*this);
    Unlink();
    UnregisterTextureID(m_DepthTexID);
    // Destroyed by someone else while the pool held it: an idle entry would hand out nothing, an in-use
    // record would count it forever.
    if (TemporaryRenderTexturePool* pool = GetTemporaryRenderTexturePoolPtr())
        pool->Forget(GetInstanceID());
    Super::ReleaseBeforeDestroy();
}

void RenderTexture::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Loaded values are brought into range before anything is derived from them: a width of 0
    // becomes 1 and a sample count of 64 becomes 32.
    m_Width = std::max(m_Width, 1);
    m_Height = std::max(m_Height, 1);
    m_VolumeDepth = std::max(m_VolumeDepth, 1);
    m_AntiAliasing = std::clamp(m_AntiAliasing, 1, 32);
    // Depth and shadow map formats carry no mip chain and use wrap mode 1 on all three axes,
    // whatever was stored.
    if (IsDepthColorFormat())
    {
        m_Flags &= ~kRTFlagMipMap;
        m_TextureSettings.m_WrapU = m_TextureSettings.m_WrapV = m_TextureSettings.m_WrapW = 1;
    }
    // Cube faces are square, so the width wins: 256 by 128 becomes 256 by 256.
    if (m_Dimension == 4)
        m_Height = m_Width;
    LinkAtFront();
    // Comes last because it reads the size and the mip flag corrected above.
    UpdateTexelSizeAndMipCount((m_Flags & kRTFlagMipMap) != 0);
}

int32_t RenderTexture::GetImageCount() const
{
    // For volumes, 2D arrays and cube arrays the volume depth is already the number of images, so
    // a cube array is not multiplied by 6 here. A single cube map has 6 whatever its volume depth.
    if (m_Dimension == 3 || m_Dimension == 5 || m_Dimension == 6)
        return m_VolumeDepth;
    return m_Dimension == 4 ? 6 : 1;
}

int64_t RenderTexture::GetRuntimeMemorySize() const
{
    // The estimate is for one sample per pixel, so colour and depth together are multiplied by the
    // requested sample count.
    return EstimateRenderTextureMemory(m_Width, m_Height, m_VolumeDepth, m_ColorFormat, m_DepthFormat, m_Dimension, (m_Flags & kRTFlagMipMap) != 0) *
        m_AntiAliasing;
}

bool RenderTexture::IsDepthColorFormat() const { return m_ColorFormat == kRTFormatDepth || m_ColorFormat == kRTFormatShadowmap; }

bool RenderTexture::IsNativeDepthTexture() const
{
    // True when the depth surface itself is what shaders sample. If the device lacks the matching
    // feature, CreateSurfaces handles these formats as ordinary colour formats.
    // EstimateRenderTextureMemory makes the same test and must stay in step with it.
    const GraphicsCaps& caps = GetGraphicsCaps();
    return (m_ColorFormat == kRTFormatShadowmap && caps.hasShadowSamplers) || (m_ColorFormat == kRTFormatDepth && caps.hasDepthTextures);
}

// ---------------------------------------------------------------------------------------------------------
// Descriptor

bool RenderTexture::RefuseWhenCreated(const char* message) const
{
    // True tells the calling setter to stop; the error has then been logged.
    if (!IsCreated())
        return false;
    ErrorStringObject(message, GetInstanceID());
    return true;
}

void RenderTexture::SetWidth(int32_t width)
{
    // The check runs even when the width is unchanged, so setting the same width on a created
    // texture logs an error, while SetVolumeDepth and others let an equal value pass. The value is
    // stored without a range check; CreateSurfaces refuses sizes below 1.
    if (RefuseWhenCreated("Setting width of already created render texture is not supported!"))
        return;
    m_Width = width;
    UpdateTexelSizeAndMipCount((m_Flags & kRTFlagMipMap) != 0);
}

void RenderTexture::SetHeight(int32_t height)
{
    if (RefuseWhenCreated("Setting height of already created render texture is not supported!"))
        return;
    m_Height = height;
    UpdateTexelSizeAndMipCount((m_Flags & kRTFlagMipMap) != 0);
}

void RenderTexture::SetDimension(int32_t dimension)
{
    // The numbers used throughout: 2 is 2D, 3 volume, 4 cube, 5 2D array and 6 cube array.
    if (dimension < 2 || dimension > 6)
    {
        char text[128];
        snprintf(text, sizeof(text), "Setting unsupported RenderTexture dimension %d (only 2D, Cube, 3D, 2DArray, CubeArray are supported)", dimension);
        ErrorStringObject(text, GetInstanceID());
        return;
    }
    // Equality is tested first, so repeating the current value on a created texture stays silent.
    if (dimension == m_Dimension || RefuseWhenCreated("Setting dimension of already created render texture is not supported!"))
        return;
    m_Dimension = dimension;
}

void RenderTexture::SetVolumeDepth(int32_t depth)
{
    if (depth == m_VolumeDepth || RefuseWhenCreated("Setting volume depth of already created render texture is not supported!"))
        return;
    m_VolumeDepth = depth;
}

void RenderTexture::SetAntiAliasing(int32_t samples)
{
    if (samples < 1)
    {
        ErrorStringObject("Invalid antiAliasing value (must be at least 1)", GetInstanceID());
        return;
    }
    if (samples == m_AntiAliasing || RefuseWhenCreated("Setting anti-aliasing of already created render texture is not supported!"))
        return;
    m_AntiAliasing = samples;
}

namespace
{
// A flag change the texture refuses while created; the same value is always accepted.
bool ChangeFlag(RenderTexture& texture, uint32_t& flags, uint32_t bit, bool on, const char* message)
{
    if (((flags & bit) != 0) == on)
        return true;
    if (texture.IsCreated())
    {
        ErrorStringObject(message, texture.GetInstanceID());
        return false;
    }
    flags = on ? (flags | bit) : (flags & ~bit);
    return true;
}
} // namespace

void RenderTexture::SetMipMapGeneration(bool generate)
{
    ChangeFlag(*this, m_Flags, kRTFlagAutoGenerateMips, generate, "Setting mipmap generation of already created render texture is not supported!");
}

void RenderTexture::SetSRGBReadWrite(bool sRGB)
{
    ChangeFlag(*this, m_Flags, kRTFlagSRGB, sRGB, "Setting sRGB mode of already created render texture is not supported!");
}

void RenderTexture::SetEyeTexture(bool eye)
{
    ChangeFlag(*this, m_Flags, kRTFlagEyeTexture, eye, "Setting eye texture of already created render texture is not supported!");
}

void RenderTexture::SetVRUsage(int32_t usage)
{
    if (usage == m_VRUsage || RefuseWhenCreated("Setting XR usage of already created render texture is not supported!"))
        return;
    m_VRUsage = usage;
}

void RenderTexture::SetAllocateWithVRDevice(bool value)
{
    if (value == m_AllocateWithVRDevice || RefuseWhenCreated("Setting allocate with VR device of already created render texture is not supported!"))
        return;
    m_AllocateWithVRDevice = value;
}

void RenderTexture::SetColorFormat(int32_t format)
{
    // The plain default is replaced by the real format now. The HDR default is stored as it is and
    // resolved by ResolveRenderFormat when it is needed.
    if (format == kRTFormatDefault)
        format = GetDefaultRenderTextureFormat();
    if (format < 0 || format >= kRTFormatCount)
    {
        ErrorString("Invalid RenderTextureFormat!");
        return;
    }
    if (RefuseWhenCreated("Setting color format of already created render texture is not supported!"))
        return;
    m_ColorFormat = format;
    // Anisotropic filtering is turned off for depth formats and eye textures. The eye flag is read
    // from m_Flags, so it has to be set before the colour format.
    if (IsDepthColorFormat() || (m_Flags & kRTFlagEyeTexture))
        m_TextureSettings.m_Aniso = 0;
}

void RenderTexture::SetDepthFormat(int32_t format)
{
    if (format < 0 || format > kDepthFormat24Stencil)
    {
        ErrorString("Invalid DepthBufferFormat!");
        return;
    }
    if (format == m_DepthFormat || RefuseWhenCreated("Setting depth format of already created render texture is not supported!"))
        return;
    m_DepthFormat = format;
}

void RenderTexture::SetUseMipMap(bool mipMap)
{
    if (RefuseWhenCreated("Setting mipmap mode of already created render texture is not supported!"))
        return;
    const GraphicsCaps& caps = GetGraphicsCaps();
    // A request the device cannot meet is dropped without a message, and the flag then reads as
    // off.
    const bool kept = mipMap && caps.hasMipMappedRenderTextures && !(m_Dimension == 3 && caps.noMipMapped3DRenderTextures);
    m_Flags = kept ? (m_Flags | kRTFlagMipMap) : (m_Flags & ~kRTFlagMipMap);
    UpdateTexelSizeAndMipCount(kept);
}

void RenderTexture::SetShadowSamplingMode(int32_t mode)
{
    // Unlike the other setters this one works on a created texture, since it only changes how the
    // texture is sampled; ApplySettings passes the new mode to the device. For formats other than
    // shadow map the call does nothing.
    if (mode == m_ShadowSamplingMode || m_ColorFormat != kRTFormatShadowmap)
        return;
    m_ShadowSamplingMode = mode;
    ApplySettings();
}

void RenderTexture::SetDesc(const RenderTextureDesc& desc)
{
    // One check up front covers the whole descriptor, so the setters below don't each log a
    // refusal.
    if (RefuseWhenCreated("Setting render texture desc of already created render texture is not supported!"))
        return;
    // The flags go in first because SetColorFormat reads the eye flag, and SetUseMipMap may
    // afterwards clear the mip bit again. The shadow mode has to follow the colour format, which
    // decides whether it is accepted. A setter that rejects its value logs and keeps the old one
    // while the rest still applies: antiAliasing 0 leaves the earlier count.
    m_Flags = desc.flags;
    m_Memoryless = desc.memoryless;
    m_VRUsage = desc.vrUsage;
    SetWidth(desc.width);
    SetHeight(desc.height);
    SetColorFormat(desc.colorFormat);
    SetDepthFormat(desc.depthFormat);
    SetUseMipMap((desc.flags & kRTFlagMipMap) != 0);
    SetVolumeDepth(desc.volumeDepth);
    SetAntiAliasing(desc.antiAliasing);
    SetShadowSamplingMode(desc.shadowSamplingMode);
    SetDimension(desc.dimension);
}

RenderTextureDesc RenderTexture::GetDesc() const
{
    // Reports the current state, not the original request: CreateSurfaces may have halved the
    // size, cleared memoryless bits or picked a depth format.
    RenderTextureDesc desc;
    desc.width = m_Width;
    desc.height = m_Height;
    desc.antiAliasing = m_AntiAliasing;
    desc.volumeDepth = m_VolumeDepth;
    desc.colorFormat = m_ColorFormat;
    desc.depthFormat = m_DepthFormat;
    desc.dimension = m_Dimension;
    desc.shadowSamplingMode = m_ShadowSamplingMode;
    desc.vrUsage = m_VRUsage;
    desc.flags = m_Flags;
    desc.memoryless = m_Memoryless;
    return desc;
}

// ---------------------------------------------------------------------------------------------------------
// Surfaces

bool RenderTexture::CreateSurfaces(RenderSurfaceHandle externalColor, RenderSurfaceHandle externalDepth)
{
    if (IsCreated())
        return true;
    // Clears leftovers of an earlier attempt, such as a resolve surface, before the handles are
    // overwritten.
    DestroySurfaces();
    GfxDevice* device = GetGfxDevicePtr();
    const GraphicsCaps& caps = GetGraphicsCaps();
    const int32_t id = GetInstanceID();
    const auto fail = [id](const char* message) {
        ErrorStringObject(message, id);
        return false;
    };
    if (device == nullptr)
        return fail("RenderTexture.Create failed");
    if (m_Width < 1 || m_Height < 1)
        return fail("RenderTexture.Create failed: width & height must be larger than 0");
    const bool powerOfTwo = IsPowerOfTwo(m_Width) && IsPowerOfTwo(m_Height);
    if (m_Dimension == 4 && (!powerOfTwo || m_Width != m_Height))
        return fail("RenderTexture.Create failed: cube maps must be power of two and width must match height");
    if (!device->IsRenderTargetSizeSupported(m_Width, m_Height))
    {
        // Only power-of-two sizes are shrunk to fit; other sizes fail at once.
        if (!powerOfTwo)
            return fail("RenderTexture.Create failed: requested size is too large.");
        if (device->m_MaxRenderTextureSize < 4)
        {
            char text[96];
            snprintf(text, sizeof(text), "RenderTexture.Create failed: maxRenderTextureSize(%d) is too small", device->m_MaxRenderTextureSize);
            return fail(text);
        }
        // Both sides are halved together, each stopping at 4. If sizes up to 4096 are supported,
        // 16384 by 8 becomes 8192 by 4 and then 4096 by 4. The smaller size is stored in the
        // texture.
        while (!device->IsRenderTargetSizeSupported(m_Width, m_Height) && (m_Width > 4 || m_Height > 4))
        {
            m_Width = std::max(m_Width / 2, 4);
            m_Height = std::max(m_Height / 2, 4);
        }
    }
    // The range is tested before the support table is indexed. The short-circuit order matters.
    if (m_ColorFormat < 0 || m_ColorFormat >= kRTFormatCount || !caps.renderTextureFormatSupport[ResolveRenderFormat(m_ColorFormat)])
    {
        char text[80];
        snprintf(text, sizeof(text), "RenderTexture.Create failed: format unsupported - %d.", m_ColorFormat);
        return fail(text);
    }
    const bool randomWrite = (m_Flags & kRTFlagRandomWrite) != 0;
    // The format is only checked where the device has random writes at all; without them the flag
    // does not make creation fail here.
    if (randomWrite && SupportsRandomWrite() && !IsFormatRandomWritable(ResolveRenderFormat(m_ColorFormat)))
    {
        char text[96];
        snprintf(text, sizeof(text), "RenderTexture.Create failed: format unsupported for random writes - %d.", m_ColorFormat);
        return fail(text);
    }
    if (!powerOfTwo && caps.npotSupport == 0)
        return fail("RenderTexture.Create failed: non-power-of-two sizes not supported.");
    const bool has2DArrays = DeviceSupports2DArrays();
    switch (m_Dimension)
    {
    case 4:
        if (!caps.hasRenderToCubemap || IsDepthColorFormat())
            return fail("RenderTexture.Create failed: cubemap not supported.");
        break;
    case 6:
        if (!(caps.shaderFeatureBits & kShaderFeatureCubeArray))
            return fail("RenderTexture.Create failed: CubeArray textures are not supported.");
        break;
    case 5:
        if (!has2DArrays)
            return fail("RenderTexture.Create failed: 2DArray textures are not supported.");
        break;
    case 3:
        // A volume needs either device support for rendering into 3D textures or the random write
        // flag, since it can then be filled without being a render target.
        if (!caps.has3DTextures || !(caps.hasRenderTo3D || randomWrite))
            return fail("RenderTexture.Create failed: volume texture not supported.");
        break;
    default: break;
    }
    if (randomWrite && (m_Memoryless & kRTMemorylessColor))
    {
        WarningStringObject("RenderTexture.Create: enableRandomWrite and RenderTextureMemoryless.Color are not compatible, excluding "
                            "RenderTextureMemoryles.Color.",
            id);
        m_Memoryless &= ~kRTMemorylessColor;
    }
    // Memoryless colour is dropped when more than one sample is requested, and the memoryless MSAA
    // bit survives only with at least 2 requested samples and device support. Both tests use the
    // requested count, as the granted one is not known yet.
    if ((m_Memoryless & kRTMemorylessColor) && m_AntiAliasing > 1)
        m_Memoryless &= ~kRTMemorylessColor;
    if (m_AntiAliasing < 2 || !caps.hasMemorylessMSAA)
        m_Memoryless &= ~kRTMemorylessMSAA;
    const bool depthTexture = IsNativeDepthTexture();
    // Here the depth surface is the texture shaders read, so it cannot go without a format. The
    // change is stored and shows up in GetDesc.
    if (depthTexture && m_DepthFormat == kDepthFormatNone)
    {
        WarningStringObject("RenderTexture.Create: Depth|ShadowMap RenderTexture requested without a depth buffer. Changing to a 16 bit depth buffer.", id);
        m_DepthFormat = kDepthFormat16;
    }
    // Non-power-of-two sizes get mips only at npotSupport 2. The result stays local, so the flag
    // in m_Flags still records the request.
    bool mipMaps = (m_Flags & kRTFlagMipMap) != 0 && caps.hasMipMappedRenderTextures && !(m_Dimension == 3 && caps.noMipMapped3DRenderTextures) &&
                   (powerOfTwo || caps.npotSupport == 2);
    const int32_t format = ResolveRenderFormat(m_ColorFormat);

    // Samples: the largest count at most the request that the device renders.
    int32_t samples = 1;
    bool multisampled = false, directSampling = false;
    if (caps.hasMSAA && (m_Dimension == 2 || (m_Dimension == 5 && caps.hasMSAATextureArrays)))
    {
        int32_t n = std::clamp(m_AntiAliasing, 1, 32);
        const bool sRGB = NeedsSRGBConversion();
        // Counts down until the device accepts a count. A request of 6 tries 6 and 5, which are
        // not powers of two, then 4; if nothing down to 2 fits, the surfaces are single-sampled.
        while (n >= 2 && !SupportsSampleCount(n, format, m_DepthFormat, sRGB))
            --n;
        if (n >= 2)
        {
            samples = n;
            multisampled = true;
            // Multisampled surfaces are made without mip levels.
            mipMaps = false;
            directSampling = m_Dimension == 2 ? caps.hasMSAASampling != 0 : caps.hasMSAAArraySampling != 0;
        }
    }
    // Shaders read a multisampled surface the device cannot sample through a resolved copy.
    const bool needsResolve = multisampled && !directSampling;

    TextureID colorID = 0, resolveID = 0, depthID = 0;
    m_DepthHasTexture = false;
    // m_TexID is the ID that SetProperty binds, so it must go to whichever surface shaders read:
    // the depth surface for native depth formats, the resolve surface when one is needed,
    // otherwise the colour surface. A multisampled native depth surface gets it only when the flag
    // asks for that.
    if (depthTexture)
        depthID = !multisampled || (m_Flags & kRTFlagDepthCarriesMainTexture) ? m_TexID : 0;
    else
    {
        (needsResolve ? resolveID : colorID) = m_TexID;
        // Depth next to colour becomes a texture of its own when the device can sample depth.
        // Multisampled depth qualifies only for 2D arrays that can be sampled directly and have a
        // VR usage set.
        if (m_DepthFormat != kDepthFormatNone && caps.hasDepthTextures &&
            ((m_Dimension == 2 && !multisampled) || (m_Dimension == 5 && (!multisampled || (directSampling && m_VRUsage != 0)))))
        {
            depthID = m_DepthTexID;
            m_DepthHasTexture = true;
        }
    }

    const bool sRGB = NeedsSRGBConversion();
    uint32_t colorFlags = 0;
    if (m_Flags & kRTFlagAutoGenerateMips)
        colorFlags |= 0x80;
    if (mipMaps)
        colorFlags |= 0x2;
    if (sRGB)
        colorFlags |= 0x4;
    if (randomWrite)
        colorFlags |= 0x10;
    if (m_Memoryless & (kRTMemorylessColor | kRTMemorylessMSAA))
        colorFlags |= 0x2000;
    if (depthTexture || (!multisampled && colorID == 0))
        colorFlags |= 0x40;
    if (m_AllocateWithVRDevice)
        colorFlags |= 0x400;
    if (m_VRUsage != 0)
        colorFlags |= 0x200;
    // An external colour surface is adopted only when its 0x40 bit is clear; otherwise a new one
    // is made. An adopted surface takes over this texture's ID.
    if (externalColor && !(externalColor->flags & 0x40))
    {
        m_ColorSurface = externalColor;
        m_ColorSurface->textureID = colorID;
    }
    else
        m_ColorSurface = device->CreateRenderColorSurface(colorID, m_Width, m_Height, samples, m_VolumeDepth, m_Dimension, format, colorFlags);
    // The resolve surface matches the colour surface but has one sample, carries m_TexID and is
    // never given the 0x40 bit.
    if (needsResolve && !(m_Flags & kRTFlagNoResolvedColorSurface))
        m_ResolveSurface = device->CreateRenderColorSurface(m_TexID, m_Width, m_Height, 1, m_VolumeDepth, m_Dimension, format, colorFlags & ~0x40u);

    uint32_t depthFlags = 0;
    if (m_ColorFormat == kRTFormatShadowmap)
    {
        depthFlags |= 0x8;
        // A shadow map starts with depth comparison each time its surfaces are made, replacing the
        // mode set before.
        m_ShadowSamplingMode = kShadowSamplingCompareDepths;
    }
    if (m_Flags & kRTFlagDepthSurfaceOption)
        depthFlags |= 0x20;
    if (m_Memoryless & kRTMemorylessDepth)
        depthFlags |= 0x2000;
    if (m_DepthFormat == kDepthFormatNone)
        depthFlags |= 0x1000;
    if (m_DepthFormat == kDepthFormatNone && depthID == 0)
        depthFlags |= 0x40;
    if (m_VRUsage != 0)
        depthFlags |= 0x200;
    if (externalDepth)
        m_DepthSurface = externalDepth;
    else
        m_DepthSurface = device->CreateRenderDepthSurface(depthID, m_Width, m_Height, samples, m_VolumeDepth, m_Dimension, m_DepthFormat, depthFlags);

    // Both surfaces are required, even for a depth-only or colour-only request, and nothing is
    // counted or registered until both exist.
    if (m_ColorSurface && m_DepthSurface)
    {
        // The counted amount is remembered so that DestroySurfaces subtracts exactly the same
        // number.
        m_RegisteredMemory = GetRuntimeMemorySize();
        g_RenderTextureMemory += m_RegisteredMemory;
        device->GetFrameStats().renderTextureBytes += static_cast<uint64_t>(m_RegisteredMemory);
        RegisterTextureID(m_TexID);
        if (m_DepthHasTexture)
            RegisterTextureID(m_DepthTexID);
        device->SetRenderSurfaceName(m_ColorSurface, GetName());
        device->SetRenderSurfaceName(m_DepthSurface, GetName());
        RegisterSurface(m_ColorSurface, this);
        RegisterSurface(m_ResolveSurface, this);
        RegisterSurface(m_DepthSurface, this);
        // A texture that never went through AwakeFromLoad joins the list here, so
        // ReleaseAllRenderTextures finds it.
        if (!m_InList)
            LinkAtFront();
        SetColorSpaceNoApply(sRGB ? 1 : 0);
        // Uses the mip decision actually made above rather than the flag, and the size after any
        // halving. ApplySettings follows because it depends on the mip state and on
        // m_DepthHasTexture.
        UpdateTexelSizeAndMipCount(mipMaps);
        ApplySettings();
        return true;
    }
    fail("RenderTexture.Create failed");
    DestroySurfaces();
    return false;
}

void RenderTexture::DestroySurfaces()
{
    if (!IsCreated() && m_ResolveSurface == nullptr)
        return;
    // The map entries go before the surfaces do, so a lookup cannot lead from a destroyed surface
    // to this texture.
    UnregisterSurface(m_ColorSurface);
    UnregisterSurface(m_ResolveSurface);
    UnregisterSurface(m_DepthSurface);
    g_RenderTextureMemory -= m_RegisteredMemory;
    GfxDevice* device = GetGfxDevicePtr();
    if (device)
        device->GetFrameStats().renderTextureBytes -= static_cast<uint64_t>(m_RegisteredMemory);
    // Set to zero so that a repeated call does not subtract the amount twice.
    m_RegisteredMemory = 0;
    if (g_CameraOps && g_CameraOps->releaseTarget)
        g_CameraOps->releaseTarget(*this);
    // The loop runs over pointers to the members, so the handles themselves are reset, even when
    // there is no device left. Surfaces passed in as external ones are destroyed here as well:
    // CreateSurfaces takes them over.
    for (RenderSurfaceHandle* surface : {&m_ColorSurface, &m_ResolveSurface, &m_DepthSurface})
    {
        if (device && *surface)
            device->DestroyRenderSurface(*surface);
        *surface = nullptr;
    }
}

void RenderTexture::Release()
{
    if (IsCreated() && RenderTextureGetActive(0) == this)
    {
        ErrorStringObject("Releasing render texture that is set to be RenderTexture.active!", GetInstanceID());
        // The device is moved to the back buffer while the surfaces still exist. The switch may
        // also resolve this texture on its way out, which needs them too.
        RenderTextureSetActive(nullptr, 0, -1, 0, 0);
    }
    DestroySurfaces();
}

void RenderTexture::DiscardContents()
{
    if (IsCreated())
        ::DiscardContents(this, true, true);
}

void RenderTexture::ResolveAntiAliasedSurface()
{
    // Without a resolve surface there is nothing to do, as with single-sampled textures and those
    // the device samples directly.
    if (m_ResolveSurface)
        if (GfxDevice* device = GetGfxDevicePtr())
            device->ResolveColorSurface(m_ColorSurface, m_ResolveSurface);
}

void RenderTexture::ResolveInto(RenderTexture& other)
{
    // The destination is the other texture's colour surface, not its resolve surface.
    if (other.m_ColorSurface && m_ColorSurface)
        if (GfxDevice* device = GetGfxDevicePtr())
            device->ResolveColorSurface(m_ColorSurface, other.m_ColorSurface);
}

bool RenderTextureFlagsAreFlipped(uint32_t flags) { return (flags & kRTFlagFlipOrientation) && !UsesGLTextureOrigin(); }

bool RenderTexture::IsFlipped() const { return RenderTextureFlagsAreFlipped(m_Flags); }

void RenderTexture::SetTexelHeightSign(bool upright)
{
    if (UsesGLTextureOrigin())
        return;
    // The sign is set from the magnitude, so repeated calls don't toggle it. For a height of 256
    // the value is 0.00390625 when upright and -0.00390625 otherwise.
    const float magnitude = m_TexelSizeY < 0.0f ? -m_TexelSizeY : m_TexelSizeY;
    m_TexelSizeY = upright ? magnitude : -magnitude;
}

bool RenderTexture::NeedsSRGBConversion() const
{
    // The flag alone is not enough: the active colour space must be 1 and the resolved format must
    // differ from the default HDR format.
    return (m_Flags & kRTFlagSRGB) && GetActiveColorSpace() == 1 && ResolveRenderFormat(m_ColorFormat) != GetDefaultHDRRenderTextureFormat();
}

void RenderTexture::UpdateTexelSizeAndMipCount(bool mipMaps)
{
    // A texture with a zero side keeps a mip count of 1 and its old texel size, which avoids a
    // division by zero. At 512 by 256 the texel size is 0.001953125 by 0.00390625.
    m_MipCount = 1;
    if (m_Width == 0 || m_Height == 0)
        return;
    SetTexelSize(1.0f / static_cast<float>(m_Width), 1.0f / static_cast<float>(m_Height));
    if (mipMaps)
        m_MipCount = CalculateMipMapCount(m_Width, m_Height, 1);
}

void RenderTexture::ApplySettings()
{
    if (IsDepthColorFormat() || m_DepthHasTexture || (m_Flags & kRTFlagEyeTexture))
        m_TextureSettings.m_Aniso = 0;
    m_TextureSettings.CheckConsistency();
    // A format the device cannot filter samples point-filtered; the stored filter stays for other devices.
    GLTextureSettings settings = m_TextureSettings;
    settings.m_FilterMode = RenderTextureFormatFilterLimit(m_ColorFormat, settings.m_FilterMode);
    const bool nonPowerOfTwo = !IsPowerOfTwo(m_Width) || !IsPowerOfTwo(m_Height);
    const int32_t colorSpace = GetActiveTextureColorSpace();
    ApplyTextureSettingsToDevice(settings, m_TexID, m_Dimension, HasMipMap(), colorSpace, m_ShadowSamplingMode, nonPowerOfTwo);
    // The separate depth texture has its own ID and needs the same settings applied to it.
    if (m_DepthHasTexture)
        ApplyTextureSettingsToDevice(settings, m_DepthTexID, m_Dimension, HasMipMap(), colorSpace, m_ShadowSamplingMode, nonPowerOfTwo);
}

void RenderTexture::ClampRect(int32_t& x, int32_t& y, int32_t& width, int32_t& height) const
{
    // A negative origin is moved to 0 and the size shrinks by the same amount, keeping the far
    // edge in place: x -10 with width 100 becomes x 0 with width 90.
    if (x < 0)
    {
        width += x;
        x = 0;
    }
    if (y < 0)
    {
        height += y;
        y = 0;
    }
    width = std::min(width, m_Width);
    height = std::min(height, m_Height);
}

void RenderTexture::CopyActiveTarget(int32_t x, int32_t y, int32_t width, int32_t height)
{
    Create();
    // The copy goes to the resolve surface when there is one, because that is the surface shaders
    // read.
    RenderSurfaceHandle target = m_AntiAliasing > 1 && m_ResolveSurface ? m_ResolveSurface : m_ColorSurface;
    if (!target)
        return;
    ClampRect(x, y, width, height);
    if (GfxDevice* device = GetGfxDevicePtr())
        device->GrabIntoRenderTexture(target, m_DepthSurface, x, y, width, height);
    ++g_GrabCount;
}

void RenderTexture::SetProperty(int32_t name, ShaderPropertySheet& sheet) const
{
    float texelX, texelY;
    GetTexelSize(texelX, texelY);
    sheet.SetTextureIdWithSize(MakeTextureNameRecord(name), m_TexID, m_Width, m_Height, texelX, texelY);
}

// ---------------------------------------------------------------------------------------------------------
// Process-wide

RenderTexture* FindRenderTextureBySurface(RenderSurfaceHandle surface)
{
    return RenderSurfaceToTextureMapFind(surface);
}

RenderTexture* RenderTextureGetActive(int32_t index)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (!device)
        return nullptr;
    RenderSurfaceHandle color = device->GetActiveRenderColorSurface(index);
    // A back buffer in this slot means no texture is active. If the colour surface has no owner,
    // the depth surface may still identify one; it is shared by all slots, so the index plays no
    // part there.
    if (color && color->backBuffer)
        return nullptr;
    if (RenderTexture* texture = FindRenderTextureBySurface(color))
        return texture;
    RenderSurfaceHandle depth = device->GetActiveRenderDepthSurface();
    return depth && !depth->backBuffer ? FindRenderTextureBySurface(depth) : nullptr;
}

RenderTexture* GetFirstRenderTexture() { return g_FirstRenderTexture; }

void ReleaseAllRenderTextures()
{
    // Switching to the back buffer first keeps Release from logging an error for the active
    // texture. Release does not unlink, so the walk can continue from the texture just released.
    RenderTextureSetActive(nullptr, 0, -1, 0, 0);
    for (RenderTexture* texture = g_FirstRenderTexture; texture; texture = texture->GetNextInList())
        texture->Release();
}

int64_t EstimateRenderTextureMemory(int32_t width, int32_t height, int32_t volumeDepth, int32_t colorFormat, int32_t depthFormat, int32_t dimension,
    bool mipMaps)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    // Widened before multiplying, so large sizes don't overflow 32 bits.
    const int64_t pixels = static_cast<int64_t>(width) * height;
    const int32_t format = colorFormat == kRTFormatDefault ? GetDefaultRenderTextureFormat() : colorFormat;
    const bool nativeDepth = (format == kRTFormatShadowmap && caps.hasShadowSamplers) || (format == kRTFormatDepth && caps.hasDepthTextures);
    // A native depth texture counts no colour bytes, as its pixels are in the depth surface.
    // Formats outside the table count as 0 too.
    int64_t color = nativeDepth || format < 0 || format >= kRTFormatCount ? 0 : pixels * kColorFormatBytes[format];
    if (dimension == 3 || dimension == 5 || dimension == 6)
        color *= volumeDepth;
    else if (dimension == 4)
        color *= 6;
    // A full mip chain adds 1/4 + 1/16 + ..., about a third. At 1024 by 1024 with 4 bytes per
    // pixel, 4194304 bytes become 5592405; a 4-byte depth format then adds 4194304 for a total of
    // 9786709.
    if (mipMaps && caps.hasMipMappedRenderTextures)
        color += color / 3;
    return color + pixels * kDepthFormatBytes[std::clamp(depthFormat, 0, 2)];
}

int64_t GetRenderTextureMemoryTotal() { return g_RenderTextureMemory; }

int32_t GetDefaultRenderTextureFormat() { return GetGraphicsCaps().gles.defaultRenderTextureFormat; }

int32_t GetDefaultHDRRenderTextureFormat()
{
    // Half-float RGBA when the device can render to it, otherwise the plain default, so the result
    // may equal GetDefaultRenderTextureFormat.
    return GetGraphicsCaps().renderTextureFormatSupport[kRTFormatRGBA16SFloat] ? kRTFormatRGBA16SFloat : GetDefaultRenderTextureFormat();
}

void DiscardContents(RenderTexture* texture, bool color, bool depth)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (!device)
        return;
    // A null texture stands for the back buffer, which has no resolve surface.
    RenderSurfaceHandle colorSurface = texture ? texture->GetColorSurface() : device->GetBackBufferColorSurface();
    RenderSurfaceHandle resolveSurface = texture ? texture->GetResolveSurface() : nullptr;
    RenderSurfaceHandle depthSurface = texture ? texture->GetDepthSurface() : device->GetBackBufferDepthSurface();
    if (color)
    {
        if (colorSurface)
            device->DiscardContents(colorSurface);
        if (resolveSurface)
            device->DiscardContents(resolveSurface);
    }
    if (depth && depthSurface)
        device->DiscardContents(depthSurface);
}

void DiscardContentsIfCreated(RenderTexture* texture, bool color, bool depth)
{
    // Here null means do nothing, whereas DiscardContents would take it as the back buffer.
    if (texture && texture->IsCreated())
        DiscardContents(texture, color, depth);
}

void CopyActiveTargetToSurface(RenderSurfaceHandle color, RenderSurfaceHandle depth, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!color)
        return;
    if (GfxDevice* device = GetGfxDevicePtr())
        device->GrabIntoRenderTexture(color, depth, x, y, width, height);
    ++g_GrabCount;
}

int32_t GetRenderTextureGrabCount() { return g_GrabCount; }

void SetRenderTextureCameraOps(const RenderTextureCameraOps* ops) { g_CameraOps = ops; }
const RenderTextureCameraOps* GetRenderTextureCameraOps() { return g_CameraOps; }

ORVIX_IMPLEMENT_CLASS_WITH(RenderTexture, nullptr, nullptr, &RenderTexture::ClassCleanup, false)
ORVIX_REGISTER_OBJECT_TRANSFER(RenderTexture)
