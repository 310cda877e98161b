/*
 * Holds what textures have in common: their device identifier and sampler settings, the global
 * limits on mip levels and anisotropy, the checks on streamed pixels, the upload of 2D mip chains
 * and the binding to shader property sheets. A texture takes its identifier when constructed and
 * gives it back in ReleaseBeforeDestroy. Settings changed through the setters go through
 * ApplySettings, which combines them with the device capabilities and the global limits. Uploads
 * drop leading levels first and then send the rest as it is, decoded or converted. The global
 * state, the identifier map and the callbacks have no locking here.
 */
#include "Runtime/Textures/Texture.h"

#include <algorithm>
#include <map>
#include <vector>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceRenderTargets.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/Core/PersistentManager.h"
#include "Runtime/Objects/Files/StreamedResource.h"
#include "Runtime/Serialization/Files/FileUtilities.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/TextureDecodeValues.h"
#include "Runtime/Textures/TextureDecompression.h"

namespace
{
// The defaults match mode 1 of SetAnisotropicFilteringMode, which also sets the limits to 1 and
// 16.
struct GlobalTextureState
{
    int32_t masterTextureLimit = 0;
    int32_t anisotropicFilteringMode = 1;
    int32_t userMinAniso = 1;
    int32_t userMaxAniso = 16;
};
GlobalTextureState g_TextureState;
// A mode other than 0 and 1 lifts textures to at least this level.
constexpr int32_t kForcedMinAniso = 9;
constexpr int32_t kForcedMaxAniso = 16;

// Identifier onto texture; not owning. Created and destroyed with the class.
std::map<TextureID, Texture*>* g_TextureIDMap = nullptr;

// Rounds up: 5 gives 8, 8 stays 8, and zero or less gives 1. The stop at 1 << 30 keeps the shift
// from overflowing, so larger values also return 1 << 30.
int32_t NextPowerOfTwo(int32_t v)
{
    int32_t p = 1;
    while (p < v && p < (1 << 30))
        p <<= 1;
    return p;
}

// The query is for Texture itself, which is why callers may cast the results to Texture.
void CollectTextures(dynamic_array<Object*>& out) { CollectObjectsOfType(Texture::GetTypeStatic(), out, true); }
} // namespace

// ---------------------------------------------------------------------------------------------------------
// Settings

void GLTextureSettings::CheckConsistency()
{
    // Out-of-range values move to the nearest valid one, so a stored wrap of 9 becomes 3.
    // Anisotropy is left alone here because it is limited when the settings are applied.
    m_FilterMode = std::clamp(m_FilterMode, 0, 2);
    m_WrapU = std::clamp(m_WrapU, 0, 3);
    m_WrapV = std::clamp(m_WrapV, 0, 3);
    m_WrapW = std::clamp(m_WrapW, 0, 3);
}

void ApplyTextureSettingsToDevice(const GLTextureSettings& settings, TextureID texture, int32_t dimension, bool hasMipMaps, int32_t colorSpace,
    int32_t shadowSamplingMode, bool nonPowerOfTwo)
{
    // Without a device nothing is sent, and the values stay in the settings.
    if (GfxDevice* device = GetGfxDevicePtr())
        ApplyTextureSettingsToDevice(*device, settings, texture, dimension, hasMipMaps, colorSpace, shadowSamplingMode, nonPowerOfTwo);
}

void ApplyTextureSettingsToDevice(GfxDevice& device, const GLTextureSettings& settings, TextureID texture, int32_t dimension, bool hasMipMaps,
    int32_t colorSpace, int32_t shadowSamplingMode, bool nonPowerOfTwo)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    // Clamped again because the setters store what they are given without a check.
    int32_t wraps[3] = {std::clamp(settings.m_WrapU, 0, 3), std::clamp(settings.m_WrapV, 0, 3), std::clamp(settings.m_WrapW, 0, 3)};
    // Partial support for sizes that are not powers of two does not cover the other wrap modes.
    // This comes before the mirror-once check, so such a texture gives no warning.
    if (dimension == 2 && nonPowerOfTwo && caps.npotSupport < 2)
        wraps[0] = wraps[1] = wraps[2] = 1;
    if (!caps.hasMirrorOnce && (wraps[0] == 3 || wraps[1] == 3 || wraps[2] == 3))
    {
        WarningString("Using mirror once texture wrap mode which is not supported by the platform. Using mirror wrap mode instead, check "
                      "SystemInfo.supportsTextureWrapMirrorOnce before using.\n");
        for (int32_t& wrap : wraps)
            if (wrap == 3)
                wrap = 2;
    }
    int32_t filter = settings.m_FilterMode;
    // Filter 2 blends between mip levels, so without them it falls back to 1.
    if (filter == 2 && !hasMipMaps)
        filter = 1;
    int32_t aniso = settings.m_Aniso;
    // A level of 0 opts out of anisotropy, and so does filter mode 0; neither is lifted by the
    // global minimum. Otherwise, with limits of 9 and 16, a level of 4 becomes 9.
    if (aniso == 0 || settings.m_FilterMode == 0)
        aniso = 1;
    else if (aniso < g_TextureState.userMinAniso)
        aniso = g_TextureState.userMinAniso;
    else if (aniso > g_TextureState.userMaxAniso)
        aniso = g_TextureState.userMaxAniso;

    GfxTextureSamplingSettings record = {};
    record.dimension = dimension;
    record.filterMode = filter;
    record.wrapU = wraps[0];
    record.wrapV = wraps[1];
    record.wrapW = wraps[2];
    record.anisoLevel = aniso;
    record.mipBias = settings.m_MipBias;
    record.mipCount = hasMipMaps ? 2 : 1; // the device reads it as a has-mip-maps flag
    record.reserved = colorSpace;
    record.compareMode = shadowSamplingMode;
    device.SetTextureParams(texture, record);
}

// Returns the filter mode to use for a format: 0 when it is a float format the device cannot
// filter linearly, otherwise the mode passed in.
int32_t TextureFormatFilterLimit(int32_t format, int32_t filterMode)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (IsHalfFloatTextureFormat(format) && !caps.hasHalfFloatLinear)
        return 0;
    if (IsFloatTextureFormat(format) && !caps.hasFloatLinear)
        return 0;
    return filterMode;
}

int32_t RenderTextureFormatFilterLimit(int32_t format, int32_t filterMode)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    // These are render texture format numbers, sorted by hand. A new float or depth format must be
    // added to its group, or its filter mode passes through unlimited.
    const bool halfFloat = format == 2 || format == 13 || format == 15;
    const bool fullFloat = format == 11 || format == 12 || format == 14;
    const bool depth = format == 1;
    if ((halfFloat && !caps.hasHalfFloatLinear) || (fullFloat && !caps.hasFloatLinear) || (depth && !caps.hasDepthLinear))
        return 0;
    return filterMode;
}

// ---------------------------------------------------------------------------------------------------------
// Texture

Texture::Texture(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode)
{
    // With no device there is no identifier to take; ReleaseBeforeDestroy and SetName test for 0
    // before they use it.
    if (GfxDevice* device = GetGfxDevicePtr())
        m_TexID = device->CreateTextureID();
}

// The identifier has already gone back to the device in ReleaseBeforeDestroy, so nothing is
// released here.
Texture::~Texture() = default;

void Texture::ClassInitialize() { g_TextureIDMap = new std::map<TextureID, Texture*>(); }

void Texture::ClassCleanup()
{
    delete g_TextureIDMap;
    // Reset to null so that a texture released after the cleanup finds no map and does nothing.
    g_TextureIDMap = nullptr;
}

// The last texture to register an identifier wins; 0 is not stored.
void Texture::RegisterTextureID(TextureID id)
{
    if (g_TextureIDMap && id != 0)
        (*g_TextureIDMap)[id] = this;
}

void Texture::UnregisterTextureID(TextureID id)
{
    if (!g_TextureIDMap)
        return;
    auto found = g_TextureIDMap->find(id);
    // Another texture may have registered the same identifier since; its entry must stay.
    if (found != g_TextureIDMap->end() && found->second == this)
        g_TextureIDMap->erase(found);
}

void Texture::ReleaseBeforeDestroy()
{
    // Taken out of the map first, so that a lookup cannot return a texture whose release has
    // begun.
    UnregisterTextureID(m_TexID);
    if (m_TexID != 0)
        if (GfxDevice* device = GetGfxDevicePtr())
        {
            // A global still naming the identifier would bind whatever texture gets it next.
            if (ShaderPropertySheet* globals = GetGfxGlobalShaderProperties())
                globals->ClearTextureId(static_cast<int32_t>(m_TexID));
            device->FreeTextureID(m_TexID);
        }
    // Zero marks the identifier as given back, so a second call does not free it twice.
    m_TexID = 0;
    Super::ReleaseBeforeDestroy();
}

void Texture::CheckConsistency()
{
    Super::CheckConsistency();
    m_TextureSettings.CheckConsistency();
}

void Texture::Reset()
{
    Super::Reset();
    m_LightmapFormat = 0;
    m_ColorSpace = 0;
}

void Texture::SetName(const char* name)
{
    // The comparison needs the old name, so the device is told before the base class stores the
    // new one. An unchanged name costs no device call.
    if (m_TexID != 0 && std::strcmp(name, GetName()) != 0)
        if (GfxDevice* device = GetGfxDevicePtr())
            device->SetTextureName(m_TexID, name);
    Super::SetName(name);
}

// The stored colour space counts only while the active one is 1; otherwise the texture is treated
// as 0, and UploadTexture2DData then adds no sRGB flag for it.
int32_t Texture::GetActiveTextureColorSpace() const { return GetActiveColorSpace() == 1 ? m_ColorSpace : 0; }

void Texture::ApplySettings()
{
    // Taken from the device-side size, since that is what decides whether the wrap modes are
    // restricted.
    const bool nonPowerOfTwo = !IsPowerOfTwo(GetGLWidth()) || !IsPowerOfTwo(GetGLHeight());
    ApplyTextureSettingsToDevice(m_TextureSettings, GetTextureID(), GetDimension(), HasMipMap(), GetActiveTextureColorSpace(), GetShadowSamplingMode(),
        nonPowerOfTwo);
}

void Texture::SetFilterMode(int32_t mode)
{
    if (m_TextureSettings.m_FilterMode == mode)
        return;
    m_TextureSettings.m_FilterMode = mode;
    ApplySettings();
}

void Texture::SetWrapMode(int32_t mode)
{
    // All three axes must already match: with U and V at 1 and W at 0, a call with 1 still has
    // work to do.
    if (m_TextureSettings.m_WrapU == mode && m_TextureSettings.m_WrapV == mode && m_TextureSettings.m_WrapW == mode)
        return;
    m_TextureSettings.m_WrapU = m_TextureSettings.m_WrapV = m_TextureSettings.m_WrapW = mode;
    ApplySettings();
}

void Texture::SetAnisoLevel(int32_t level)
{
    if (m_TextureSettings.m_Aniso == level)
        return;
    m_TextureSettings.m_Aniso = level;
    ApplySettings();
}

void Texture::SetLightmapFormat(int32_t format)
{
    if (m_LightmapFormat == format)
        return;
    // Shaders see the new format through the HDR decode values, which AssignTextureObject computes
    // when the texture is next bound.
    m_LightmapFormat = format;
    ApplySettings();
}

void Texture::SetStoredColorSpace(int32_t colorSpace)
{
    if (m_ColorSpace == colorSpace)
        return;
    m_ColorSpace = colorSpace;
    // The value sent is the one GetActiveTextureColorSpace returns, so the device is told of the
    // change only while the active colour space is 1.
    ApplySettings();
}

// The result is not owned by the caller and is null for an unknown identifier or while the map
// does not exist.
Texture* FindTextureByID(TextureID id)
{
    if (!g_TextureIDMap)
        return nullptr;
    auto found = g_TextureIDMap->find(id);
    return found == g_TextureIDMap->end() ? nullptr : found->second;
}

bool TextureIsOnDisk(const Texture& texture)
{
    return texture.IsPersistent() && PersistentManagerIsObjectAvailable(texture.GetInstanceID());
}

bool DeviceSupports2DArrays()
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    // Either sign of support is enough.
    return (caps.shaderFeatureBits & kShaderFeature2DArray) != 0 || caps.has3DAndArrayTextures;
}

// Checks a stream in order of cost: its size, then its path, then the file. Each failure logs the
// texture's name and returns false. On success path holds the resolved file name, ready to open.
bool ResolveTextureStreamData(const char* name, const StreamingInfo& info, uint64_t expected, CoreString& path)
{
    // The size must match exactly. It sizes the later read into a buffer of the expected length,
    // so a larger value would write past the end.
    if (info.size != expected || expected == 0)
    {
        ErrorStringFormat("Texture '%s' streams %u bytes of pixels where its size and format need %llu; it is left empty.", name, info.size,
            static_cast<unsigned long long>(expected));
        return false;
    }
    PathNamePersistentManager* manager = GetPathNamePersistentManager();
    if (manager == nullptr || !StreamedResourceResolvePath(manager->GetDataFolder(), info.path, path))
    {
        ErrorStringFormat("Texture '%s' streams its pixels from '%s', which is not a file of the data folder; it is left empty.", name, info.path.c_str());
        return false;
    }
    File file;
    const bool opened = file.Open(path, kFileOpenRead);
    // The offset is widened before the sum: 0xFFFFFFF0 + 16 gives 4294967296 and fails the check,
    // where 32 bits would wrap to 0 and pass.
    if (!opened || file.Size() < static_cast<uint64_t>(info.offset) + info.size)
    {
        ErrorStringFormat("Texture '%s' streams bytes %u to %llu of '%s', which the file does not hold; it is left empty.", name, info.offset,
            static_cast<unsigned long long>(info.offset) + info.size, info.path.c_str());
        file.Close();
        return false;
    }
    file.Close();
    return true;
}

// The destination must have room for the expected number of bytes. When the result is false its
// contents must not be used.
bool ReadTextureStreamData(const char* name, const StreamingInfo& info, uint8_t* destination, uint64_t expected)
{
    CoreString path(kMemTempAlloc);
    if (!ResolveTextureStreamData(name, info, expected, path))
        return false;
    File file;
    if (!file.Open(path, kFileOpenRead))
        return false;
    // The resolve step has made info.size equal to the expected size; a short read counts as a
    // failure.
    const bool read = file.ReadAt(info.offset, destination, info.size) == info.size;
    file.Close();
    if (!read)
        ErrorStringFormat("Texture '%s' could not read its pixels from '%s'; it is left empty.", name, info.path.c_str());
    return read;
}

// Ties the identifier map to the life of the class: created at initialization and deleted at
// cleanup.
ORVIX_IMPLEMENT_CLASS_WITH(Texture, &Texture::ClassInitialize, nullptr, &Texture::ClassCleanup, false)

// ---------------------------------------------------------------------------------------------------------
// Global state

int32_t GetMasterTextureLimit() { return g_TextureState.masterTextureLimit; }

namespace
{
void (*s_TexturesReloaded)() = nullptr;
const Type* s_ProceduralTextureType = nullptr;
void (*s_ReloadProceduralMaterials)(bool unload, bool reload) = nullptr;

// With no procedural type set this is false, and all textures are reloaded in the ordinary way.
bool ReloadsWithItsMaterial(const Texture& texture) { return s_ProceduralTextureType && texture.GetType()->IsDerivedFrom(s_ProceduralTextureType); }

// Procedural materials, then whatever derived values from texture sizes.
void NotifyTexturesReloaded(bool unload, bool reload)
{
    // Both hooks are optional. Materials go first because their textures are left out of the
    // reload loops, and the second callback should find them already rebuilt.
    if (s_ReloadProceduralMaterials)
        s_ReloadProceduralMaterials(unload, reload);
    if (s_TexturesReloaded)
        s_TexturesReloaded();
}
} // namespace

void SetTexturesReloadedCallback(void (*callback)()) { s_TexturesReloaded = callback; }

// Textures of this type, or of one derived from it, are then skipped by the reload loops and left
// to the callback. The two values are set together for that reason.
void SetProceduralTextureReload(const Type* textureType, void (*reloadMaterials)(bool unload, bool reload))
{
    s_ProceduralTextureType = textureType;
    s_ReloadProceduralMaterials = reloadMaterials;
}

void SetMasterTextureLimit(int32_t limit, bool reload)
{
    if (g_TextureState.masterTextureLimit == limit)
        return;
    g_TextureState.masterTextureLimit = limit;
    // Without a reload only the number changes; textures already on the device keep their levels.
    if (!reload)
        return;
    dynamic_array<Object*> textures(kMemTempAlloc);
    CollectTextures(textures);
    for (Object* object : textures)
    {
        Texture* texture = static_cast<Texture*>(object);
        // Textures that cannot be sent again must not be unloaded, or they would lose their pixels
        // on the device.
        if (ReloadsWithItsMaterial(*texture) || !texture->CanReloadToGfxDevice())
            continue;
        texture->UnloadFromGfxDevice(false);
        texture->UploadToGfxDevice();
    }
    NotifyTexturesReloaded(true, true);
}

int32_t GetAnisotropicFilteringMode() { return g_TextureState.anisotropicFilteringMode; }

void SetAnisotropicFilteringMode(int32_t mode, bool force)
{
    // An unchanged mode is skipped unless forced, which sets the limits and applies all settings
    // again.
    if (mode == g_TextureState.anisotropicFilteringMode && !force)
        return;
    g_TextureState.anisotropicFilteringMode = mode;
    // Mode 0 caps textures at 1, mode 1 lets each use its own level up to 16, and other modes
    // raise them to between 9 and 16.
    if (mode == 0)
        SetGlobalAnisoLimits(1, 1);
    else if (mode == 1)
        SetGlobalAnisoLimits(1, kForcedMaxAniso);
    else
        SetGlobalAnisoLimits(kForcedMinAniso, kForcedMaxAniso);
    dynamic_array<Object*> textures(kMemTempAlloc);
    CollectTextures(textures);
    // ApplySettings reads the global limits, so this loop has to come after they are set.
    for (Object* object : textures)
        static_cast<Texture*>(object)->ApplySettings();
}

// Only stores the limits. Textures pick them up when their settings are next applied, so a caller
// that wants the change at once must do that itself. Values out of range are logged but still
// stored.
void SetGlobalAnisoLimits(int32_t minimum, int32_t maximum)
{
    g_TextureState.userMinAniso = minimum;
    g_TextureState.userMaxAniso = maximum;
    if (minimum < 1)
        ErrorString("gUserMinAniso < 1");
    if (maximum > 16)
        ErrorString("gUserMaxAniso > 16");
}

void GetGlobalAnisoLimits(int32_t& minimum, int32_t& maximum)
{
    minimum = g_TextureState.userMinAniso;
    maximum = g_TextureState.userMaxAniso;
}

// Unload and reload are independent: unload alone frees the device copies, reload alone uploads
// over them. The procedural materials are told the same two choices afterwards.
void ReloadAllTextures(bool unload, bool reload, bool force)
{
    dynamic_array<Object*> textures(kMemTempAlloc);
    CollectTextures(textures);
    for (Object* object : textures)
    {
        Texture* texture = static_cast<Texture*>(object);
        if (ReloadsWithItsMaterial(*texture))
            continue;
        if (unload)
            texture->UnloadFromGfxDevice(force);
        if (reload)
            texture->UploadToGfxDevice();
    }
    NotifyTexturesReloaded(unload, reload);
}

// ---------------------------------------------------------------------------------------------------------
// Sizes and uploads

int32_t GetGLSize(int32_t size, bool hasMipMaps, int32_t format)
{
    const int32_t block = GetTextureFormatBlockSize(format);
    // Rounds up to whole blocks: with blocks of 4, a size of 10 becomes (10 + 3) / 4 * 4 = 12.
    size = (size + block - 1) / block * block;
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (IsCompressedTextureFormat(format) && caps.npotSupport < 2 && caps.compressedTexturesNeedPowerOfTwo)
        size = NextPowerOfTwo(size);
    // Mip maps need full support, level 2, while a single level makes do with 1. At support 1 a
    // size of 100 stays 100 without mip maps and becomes 128 with them.
    const bool allowed = hasMipMaps ? caps.npotSupport == 2 : caps.npotSupport >= 1;
    return allowed ? size : NextPowerOfTwo(size);
}

int32_t FullMipCountOfSize(int32_t width, int32_t height) { return CalculateMipMapCount(width, height, 1); }

// Counts the halvings from source to target on each axis and takes the larger. From 1024 x 512 to
// 256 x 256 they are 10 - 8 = 2 and 9 - 8 = 1, so level 2. A larger target gives 0. The result is
// not limited to the levels a texture has.
int32_t ChooseMipLevelForSize(int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight)
{
    auto exponent = [](int32_t n) {
        int32_t e = 0;
        // The exponent is rounded up, so 1000 counts as 1024; the limit of 30 keeps the shift in
        // range.
        while ((1 << e) < n && e < 30)
            ++e;
        return e;
    };
    return std::max({exponent(sourceWidth) - exponent(targetWidth), exponent(sourceHeight) - exponent(targetHeight), 0});
}

namespace
{
// The format the device samples for an uncompressed one it cannot: the first of the description's
// fallbacks it can, or the format itself when none is (the device then gets what it was given).
int32_t UploadableTextureFormat(int32_t format)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    GfxFormat gfx = GetGfxFormatOfTextureFormat(format, false);
    // Compressed formats are returned unchanged; UploadTexture2DData deals with them before it
    // asks here.
    if (gfx == kGfxFormatNone || IsCompressedFormat(gfx) || caps.IsFormatSampleable(gfx))
        return format;
    // The step limit ends the search even if the fallbacks form a circle.
    for (int32_t step = 0; step < 8 && gfx != kGfxFormatNone; ++step)
    {
        gfx = static_cast<GfxFormat>(GetTextureFormatDescription(gfx).fallbackFormat);
        const int32_t fallback = static_cast<int32_t>(GetTextureFormatOfGfxFormat(gfx));
        // A fallback must also have a texture format number, since that is what the upload passes
        // on.
        if (gfx != kGfxFormatNone && caps.IsFormatSampleable(gfx) && fallback != 0 && !IsCompressedTextureFormat(fallback))
            return fallback;
    }
    return format;
}

// Whole levels of a chain in another format: compressed ones decoded, uncompressed ones converted row by row.
bool ConvertChain(const uint8_t* data, size_t dataSize, int32_t width, int32_t height, int32_t mips, int32_t format, int32_t destinationFormat,
    std::vector<uint8_t>& out)
{
    // When the function fails, out may hold the levels done so far and must not be used.
    out.clear();
    const bool compressed = IsCompressedTextureFormat(format);
    size_t offset = 0;
    for (int32_t level = 0; level < mips; ++level)
    {
        // Sides stop at 1: a chain from 8 x 2 goes on with 4 x 1, 2 x 1 and 1 x 1.
        const int32_t w = std::max(width >> level, 1), h = std::max(height >> level, 1);
        const size_t levelSize = static_cast<size_t>(ComputeTextureSize(w, h, format));
        // Tested before the level is read, so data shorter than the chain ends in a failure and
        // not in a read past its end.
        if (offset + levelSize > dataSize)
            return false;
        // Kept as an index because the resize below can move the storage.
        const size_t start = out.size();
        out.resize(start + static_cast<size_t>(ComputeTextureSize(w, h, destinationFormat)));
        const bool ok = compressed
            ? DecompressNativeTextureFormat(format, destinationFormat, w, h, data + offset, dataSize - offset, w, h, out.data() + start)
            : ConvertGfxFormatRowsPacked(GetGfxFormatOfTextureFormat(format, false), data + offset, GetGfxFormatOfTextureFormat(destinationFormat, false),
                  out.data() + start, w, h, 1);
        if (!ok)
            return false;
        offset += levelSize;
    }
    return true;
}
} // namespace

bool UploadTexture2DData(TextureID texture, const uint8_t* data, size_t dataSize, int32_t width, int32_t height, int32_t mipCount, int32_t format,
    uint32_t uploadFlags, int32_t lightmapFormat, int32_t colorSpace, int32_t masterTextureLimit)
{
    GfxDevice* device = GetGfxDevicePtr();
    return device != nullptr &&
        UploadTexture2DData(
            *device, texture, data, dataSize, width, height, mipCount, format, uploadFlags, lightmapFormat, colorSpace, masterTextureLimit);
}

// Sends a mip chain to the device after dropping leading levels. The result is true when something
// was uploaded, which includes the placeholder, and false when the data is too short or cannot be
// decoded or converted.
bool UploadTexture2DData(GfxDevice& device, TextureID texture, const uint8_t* data, size_t dataSize, int32_t width, int32_t height, int32_t mipCount,
    int32_t format, uint32_t uploadFlags, int32_t lightmapFormat, int32_t colorSpace, int32_t masterTextureLimit)
{
    if (colorSpace == 1)
        uploadFlags |= kUploadTextureSRGB;
    // At least one level has to remain, whatever the limit.
    int32_t skip = std::min(masterTextureLimit, mipCount - 1);
    // The limit gives way before a side gets down to 7 or less: for 64 x 64 with a limit of 4,
    // level 4 would be 4 x 4, so the skip drops to 3 and 8 x 8 remains.
    while (skip > 0 && ((width >> skip) <= 7 || (height >> skip) <= 7))
        --skip;
    size_t skipped = 0;
    auto skipLevel = [&]() {
        // The byte size must be added before the sides are halved, as it belongs to the level
        // being left behind.
        skipped += static_cast<size_t>(ComputeTextureSize(width, height, format));
        width = std::max(width / 2, 1);
        height = std::max(height / 2, 1);
    };
    for (int32_t i = 0; i < skip; ++i)
        skipLevel();
    const int32_t maxSize = GetGraphicsCaps().maxTextureSize;
    // Levels the device cannot hold go too, without the lower bound used above. The skip count is
    // raised here, unlike in the loop before, whose levels it already includes; the number of
    // levels to upload depends on it.
    while (skip < mipCount - 1 && (width > maxSize || height > maxSize))
    {
        skipLevel();
        ++skip;
    }
    // Must come before the subtraction below, which is unsigned and would wrap to a huge size.
    if (skipped > dataSize)
        return false;
    // No level fits, so the texture gets a single pixel in place of its own image. If that pixel
    // cannot be converted to a format the device samples, it is sent as it is.
    if (width > maxSize || height > maxSize)
    {
        static const uint8_t kPlaceholder[4] = {0xFF, 0x80, 0x80, 0xFF};
        const int32_t uploadable = UploadableTextureFormat(kTexFormatARGB32);
        std::vector<uint8_t> converted;
        if (uploadable != kTexFormatARGB32 && ConvertChain(kPlaceholder, sizeof(kPlaceholder), 1, 1, 1, kTexFormatARGB32, uploadable, converted))
            device.UploadTexture2D(texture, 2, converted.data(), static_cast<int32_t>(converted.size()), 1, 1, uploadable, 1, uploadFlags, lightmapFormat);
        else
            device.UploadTexture2D(texture, 2, kPlaceholder, 4, 1, 1, kTexFormatARGB32, 1, uploadFlags, lightmapFormat);
        return true;
    }
    const uint8_t* levels = data + skipped;
    const size_t remaining = dataSize - skipped;
    const int32_t mips = mipCount - skip;
    // Decoding comes before the fallback search because that search returns compressed formats
    // untouched.
    if (TextureFormatNeedsDecompression(format))
    {
        std::vector<uint8_t> decoded;
        WarnTextureFormatDecompressed(format);
        if (!ConvertChain(levels, remaining, width, height, mips, format, kTexFormatRGBA32, decoded))
        {
            ErrorStringFormat("Texture %d of format %d could not be decompressed; it is left empty.", texture, format);
            return false;
        }
        device.UploadTexture2D(texture, 2, decoded.data(), static_cast<int32_t>(decoded.size()), width, height, kTexFormatRGBA32, mips, uploadFlags,
            lightmapFormat);
        return true;
    }
    // The whole remaining chain is converted, so the device receives one format for all levels.
    if (const int32_t uploadable = UploadableTextureFormat(format); uploadable != format)
    {
        std::vector<uint8_t> converted;
        if (!ConvertChain(levels, remaining, width, height, mips, format, uploadable, converted))
        {
            ErrorStringFormat("Texture %d of format %d could not be converted to format %d; it is left empty.", texture, format, uploadable);
            return false;
        }
        device.UploadTexture2D(texture, 2, converted.data(), static_cast<int32_t>(converted.size()), width, height, uploadable, mips, uploadFlags,
            lightmapFormat);
        return true;
    }
    // The device takes the size as a signed 32-bit number, so a larger remainder is capped before
    // the cast.
    device.UploadTexture2D(texture, 2, levels, static_cast<int32_t>(std::min<size_t>(remaining, INT32_MAX)), width, height, format, mips, uploadFlags,
        lightmapFormat);
    return true;
}

namespace
{
void AssignTextureObject(ShaderPropertySheet& sheet, int32_t name, const Texture* texture, bool alternate)
{
    const TextureNameRecord record = MakeTextureNameRecord(name);
    // The property is still written, with no texture, so that an earlier binding under the same
    // name does not stay in use.
    if (texture == nullptr || texture->RefusesBinding())
    {
        sheet.SetTextureFromValues(record, nullptr);
        return;
    }
    TextureValueRecord values;
    // The alternate form pairs the texture's own identifier with its data size; the normal one
    // pairs the main identifier with the device-side size. Identifier and size must be chosen
    // together.
    values.textureID = static_cast<int32_t>(alternate ? texture->GetTextureID() : texture->GetMainTextureID());
    values.dimension = texture->GetDimension();
    values.bindValue = texture->GetBindValue();
    float texelX = 1.0f, texelY = 1.0f;
    texture->GetStoredTexelSize(texelX, texelY);
    const int32_t width = alternate ? texture->GetDataWidth() : texture->GetGLWidth();
    const int32_t height = alternate ? texture->GetDataHeight() : texture->GetGLHeight();
    // Texel size in x and y, the full size in z and w.
    values.texelSize = Vector4f(texelX, texelY, static_cast<float>(width), static_cast<float>(height));
    // Depends on the active colour space, so the values are right only for the moment of binding;
    // after a change of colour space the texture has to be assigned again.
    values.hdr = GetTextureHDRDecodeValues(texture->GetLightmapFormat(), texture->GetActiveTextureColorSpace() != 0);
    sheet.SetTextureBinding(record, values);
}
} // namespace

void PropertySheetSetTexture(ShaderPropertySheet& sheet, int32_t name, const Texture* texture) { AssignTextureObject(sheet, name, texture, false); }

void PropertySheetSetTextureAlt(ShaderPropertySheet& sheet, int32_t name, const Texture* texture) { AssignTextureObject(sheet, name, texture, true); }

void PropertySheetSetTextureWithScaleOffset(ShaderPropertySheet& sheet, int32_t name, const Texture* texture, const Vector2f& scale, const Vector2f& offset)
{
    AssignTextureObject(sheet, name, texture, false);
    // Scale and offset are stored even when the texture is null or refuses binding.
    sheet.SetTextureScaleOffset(MakeTextureNameRecord(name), scale, offset);
}

void PropertySheetSetTextureAltWithScaleOffset(ShaderPropertySheet& sheet, int32_t name, const Texture* texture, const Vector2f& scale, const Vector2f& offset)
{
    AssignTextureObject(sheet, name, texture, true);
    sheet.SetTextureScaleOffset(MakeTextureNameRecord(name), scale, offset);
}
