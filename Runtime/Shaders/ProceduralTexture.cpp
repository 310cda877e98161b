/*
 * Puts a procedural texture's pixels on the graphics device and reads them back. The device copy
 * is a placeholder, the baked pixels or a generated output, and the output record's upload state
 * and on-device flag track which one is there; unloading clears both. Loading starts with the
 * baked pixels or the placeholder, and a generated upload later takes their place. When the owning
 * material is readable, that upload also keeps a copy in m_BakedData for ExtractImage. A clone
 * starts with its own placeholder and takes over its source's slots in the material at its first
 * generated upload.
 */
#include "Runtime/Shaders/ProceduralTexture.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Shaders/ProceduralMaterial.h"
#include "Runtime/Textures/Image.h"

namespace
{
// Swapping with an empty array hands the storage to the local, which releases it on return.
// ProceduralTextureUploadBaked uses clear() instead, because it wants to keep the storage.
void FreeBytes(dynamic_array<uint8_t>& bytes)
{
    dynamic_array<uint8_t> empty(bytes.get_label());
    bytes.swap(empty);
}

constexpr int32_t kEngineFormatRGBA32 = 4;
constexpr int32_t kEngineFormatARGB32 = 5;

// Looks the owner up by instance identifier on each call and may give null, so callers test the
// result. Transfer does not store m_Owner; a texture that was only loaded has none until one is
// assigned.
ProceduralMaterial* FindOwner(const ProceduralTexture& texture)
{
    return dynamic_object_cast<ProceduralMaterial>(PPtrGetObject(texture.m_Owner));
}

// The colour space a texture is uploaded in: its own under a linear player, else gamma.
int32_t UploadColorSpace(const ProceduralTexture& texture) { return GetActiveColorSpace() == 1 ? texture.GetStoredColorSpace() : 0; }

void ApplyProceduralSettings(ProceduralTexture& texture, bool mipMaps, int32_t colorSpace)
{
    // One side is enough to make the texture non-power-of-two: 256x100 counts, 256x128 does not.
    const bool npot = !IsPowerOfTwo(texture.GetDataWidth()) || !IsPowerOfTwo(texture.GetDataHeight());
    ApplyTextureSettingsToDevice(texture.GetSettings(), texture.GetTextureID(), 2, mipMaps, colorSpace, kShadowSamplingLeaveUnchanged, npot);
}

// A stored Format outside 0-3 reads as 0.
void KeepFormatInRange(ProceduralOutputRecord& output)
{
    if (output.format < 0 || output.format > 3)
        output.format = 0;
}
} // namespace

ProceduralTexture::ProceduralTexture(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
ProceduralTexture::~ProceduralTexture() = default;

// The output record is replaced whole, flags included, and no device texture is deleted here.
// ProceduralTextureUnload acts only on the on-device flag, so an uploaded texture has to be
// unloaded before it is reset.
void ProceduralTexture::Reset()
{
    Super::Reset();
    m_SubstanceMaterial = PPtr<ProceduralMaterial>();
    m_Owner = 0;
    m_TextureParameters = TextureParameters();
    m_BakedParameters = TextureParameters();
    FreeBytes(m_BakedData);
    FreeBytes(m_SecondData);
    m_ReplacedTexture = 0;
    m_Output = EmptyProceduralOutputRecord();
    m_HasGeneratedContent = false;
}

// The device copy and both pixel buffers go before the base class releases its part, while the
// texture identifier that the deletion needs is still there.
void ProceduralTexture::ReleaseBeforeDestroy()
{
    ProceduralTextureUnload(*this);
    FreeBytes(m_BakedData);
    FreeBytes(m_SecondData);
    Super::ReleaseBeforeDestroy();
}

void ProceduralTexture::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    m_Output.texture = GetInstanceID();
    // Called for its effect of resolving the material reference; the result is not used. Objects
    // instantiated or created from code skip it.
    if (!(mode & kInstantiateOrCreateFromCodeAwakeFromLoad))
        m_SubstanceMaterial.Get();
    // Baked pixels replace nothing or a placeholder, but not a baked or generated copy already on
    // the device. A baked upload empties m_BakedData and leaves the width set, so waking again
    // after one finds no pixels and keeps the device copy; the placeholder goes up only when the
    // device has nothing.
    if (m_BakedParameters.width != 0)
    {
        if (!m_BakedData.empty())
        {
            if (m_Output.uploadState == kProceduralUploadNone || m_Output.uploadState == kProceduralUploadPlaceholder)
                ProceduralTextureUploadBaked(*this);
        }
        else if (m_Output.uploadState == kProceduralUploadNone)
            ProceduralTextureUploadPlaceholder(*this);
    }
    else if (m_Output.uploadState == kProceduralUploadNone)
        ProceduralTextureUploadPlaceholder(*this);
    PrepareAfterLoad();
}

// The engine format is derived from the stored Format, not stored itself. A lightmap format of 3
// becomes 4 in both the texture and its record, which keeps the two equal; running this again
// changes nothing.
void ProceduralTexture::PrepareAfterLoad()
{
    m_Output.engineFormat = ProceduralEngineFormatOfFormat(m_Output.format);
    if (m_LightmapFormat == 3)
        m_LightmapFormat = 4;
    if (m_Output.usage == 3)
        m_Output.usage = 4;
}

// The baked parameters survive an unload, and UploadToGfxDevice relies on them to know there is
// something to bring back.
void ProceduralTexture::UnloadFromGfxDevice(bool) { ProceduralTextureUnload(*this); }

void ProceduralTexture::UploadToGfxDevice()
{
    if (m_BakedParameters.width == 0)
        return;
    if (m_BakedData.empty())
    {
        // The baked pixels were let go after their upload: the stored object has them.
        if (PathNamePersistentManager* manager = GetPathNamePersistentManager())
            manager->ReloadFromDisk(*this);
        return;
    }
    ProceduralTextureUploadBaked(*this);
}

// An RGBA32 destination is filled directly and blitMode is ignored. Other formats go through an
// RGBA32 scratch image of the baked size, which is then blitted with blitMode. The scratch block
// is freed by its destructor on every return path.
bool ProceduralTexture::ExtractImage(ImageReference& destination, int32_t blitMode, int32_t) const
{
    // The conversion image is the global-illumination label's, like the other read-back scratch images.
    struct Temporary
    {
        ImageReference image = {};
        void* block = nullptr;
        ~Temporary()
        {
            if (block != nullptr)
                FreeWithLabelNoExcept(block, kMemGI);
        }
    } temporary;
    const bool direct = destination.format == kEngineFormatRGBA32;
    if (!direct)
    {
        const int32_t width = m_BakedParameters.width, height = m_BakedParameters.height;
        // With no baked size the row is 0 bytes, no block is allocated and the pixel check below
        // ends the call without a message. A 256x128 texture takes 1024 bytes a row, 131072 in
        // all.
        const int32_t rowBytes = width > 0 && height > 0 ? TextureFormatBytesForPixels(width, kEngineFormatRGBA32) : 0;
        temporary.block = rowBytes > 0 ? ORVIX_MALLOC_ALIGNED(kMemGI, static_cast<size_t>(rowBytes) * static_cast<size_t>(height), 16) : nullptr;
        ImageReferenceInit(temporary.image, width, height, rowBytes, kEngineFormatRGBA32, temporary.block);
    }
    const ImageReference& target = direct ? destination : temporary.image;
    if (!ImageReferenceHasPixels(target))
        return false;
    if (!ProceduralTextureReadPixels32(*this, target))
    {
        ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, GetInstanceID(), "Texture data not accessible.");
        return false;
    }
    if (!direct)
        ImageBlit(destination, temporary.image, blitMode);
    return true;
}

template<class TransferFunction>
void ProceduralTexture::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_SubstanceMaterial, "m_SubstanceMaterial");
    // Remapping transfers only deal with object references, so the plain data below is left out
    // for them. For the others, the order and names of these calls are the stored layout.
    if constexpr (!TransferIsRemapping<TransferFunction>())
    {
        transfer.Transfer(m_Output.outputIdentifier, "m_SubstanceTextureUID");
        transfer.Transfer(m_Output.type, "Type");
        transfer.Transfer(m_Output.alphaSource, "AlphaSource");
        transfer.Transfer(m_Output.alphaSourceIdentifier, "m_AlphaSourceUID");
        transfer.Transfer(m_Output.alphaSourceIsGrayscale, "AlphaSourceIsGrayscale");
        transfer.Transfer(m_Output.alphaSourceIsInverted, "m_AlphaSourceIsInverted");
        transfer.Align();
        transfer.Transfer(m_Output.mipmaps, "m_Mipmaps");
        transfer.Transfer(m_Output.format, "Format");
        transfer.Transfer(m_TextureSettings, "m_TextureSettings");
        transfer.Transfer(m_BakedData, "m_BakedData");
        transfer.Align();
        transfer.Transfer(m_BakedParameters, "m_BakedParameters");
        transfer.Transfer(m_TextureParameters, "m_TextureParameters");
        transfer.Transfer(m_LightmapFormat, "m_LightmapFormat");
        transfer.Transfer(m_ColorSpace, "m_ColorSpace");
        // The record's usage has no stored field of its own; it mirrors the lightmap format just
        // transferred.
        m_Output.usage = m_LightmapFormat;
    }
    KeepFormatInRange(m_Output);
}

ORVIX_IMPLEMENT_CLASS(ProceduralTexture, false)
ORVIX_REGISTER_OBJECT_TRANSFER(ProceduralTexture)

int32_t ProceduralEngineFormatOfFormat(int32_t format)
{
    // Formats 1 and 3 both give 4, so a Format cannot be recovered from its engine format.
    // Anything outside 0-3 gets the entry of format 0.
    static const int32_t kFormats[4] = {33, 4, 32, 4};
    return format >= 0 && format <= 3 ? kFormats[format] : kFormats[0];
}

// Gives -1 for a format without an engine counterpart; ProceduralTextureUploadGenerated reports
// that and carries on as RGBA32.
int32_t ProceduralEngineFormatOfKitFormat(uint32_t kitFormat)
{
    switch (kitFormat)
    {
    case 0: return 4;
    case 1: return 10;
    case 7: return 33;
    case 11: return 34;
    case 17: return 12;
    case 64: return 20;
    case 80: return 19;
    default: return -1;
    }
}

void ProceduralTextureUnload(ProceduralTexture& texture)
{
    // Makes repeated calls harmless, so the uploaders can call this first without checking what is
    // on the device.
    if (!(texture.m_Output.flags & kProceduralOutputOnDevice))
        return;
    if (GfxDevice* device = GetGfxDevicePtr())
        device->DeleteTexture(texture.GetTextureID());
    // Cleared even when there is no device any more. Pixel buffers and parameters are left as they
    // are.
    texture.m_Output.flags &= ~kProceduralOutputOnDevice;
    texture.m_Output.uploadState = kProceduralUploadNone;
}

// Uploads a single pixel, without mips and in colour space 0. The texel size registered comes from
// GetTexelSize, not from the 1x1 upload, and m_TextureParameters stays unchanged.
void ProceduralTextureUploadPlaceholder(ProceduralTexture& texture)
{
    ProceduralTextureUnload(texture);
    static const uint8_t kPixel[4] = {0xff, 0x00, 0x00, 0xff};
    UploadTexture2DData(texture.GetTextureID(), kPixel, sizeof(kPixel), 1, 1, 1, kEngineFormatARGB32, 0, texture.GetLightmapFormat(), 0, 0);
    float texelX = 1.0f, texelY = 1.0f;
    texture.GetTexelSize(texelX, texelY);
    texture.RegisterUploaded(texelX, texelY);
    texture.m_Output.flags |= kProceduralOutputOnDevice;
    texture.m_Output.uploadState = kProceduralUploadPlaceholder;
    ApplyProceduralSettings(texture, false, 0);
}

// Needs pixels in m_BakedData and a baked width other than 0, since the texel size divides by it;
// callers check both. The height is clamped to 1 for the same division.
void ProceduralTextureUploadBaked(ProceduralTexture& texture)
{
    ProceduralTextureUnload(texture);
    const TextureParameters& baked = texture.m_BakedParameters;
    const int32_t colorSpace = UploadColorSpace(texture);
    UploadTexture2DData(texture.GetTextureID(), texture.m_BakedData.data(), texture.m_BakedData.size(), baked.width, baked.height, baked.mipLevels,
        baked.textureFormat, 0, texture.GetLightmapFormat(), colorSpace, GetMasterTextureLimit());
    texture.RegisterUploaded(1.0f / static_cast<float>(baked.width), 1.0f / static_cast<float>(std::max(baked.height, 1)));
    texture.m_Output.flags |= kProceduralOutputOnDevice;
    texture.m_Output.uploadState = kProceduralUploadBaked;
    texture.m_TextureParameters = baked;
    ApplyProceduralSettings(texture, baked.mipLevels != 1, colorSpace);
    // Has to follow the upload, which reads these bytes. With the array empty,
    // ProceduralTextureReadPixels32 returns false until a generated upload fills it again.
    texture.m_BakedData.clear(); // the storage stays for the next readable copy
}

void ProceduralTextureUploadGenerated(ProceduralTexture& texture, const ProceduralGeneratedOutput& output)
{
    const int32_t width = static_cast<int32_t>(output.width), height = static_cast<int32_t>(output.height);
    int32_t mips = static_cast<int32_t>(output.mipCount);
    // A count of 0 asks for the full chain: 256x256 then gets 9 levels, from 256 down to 1.
    if (mips == 0)
        mips = FullMipCountOfSize(width, height);
    int32_t format = ProceduralEngineFormatOfKitFormat(output.pixelFormat);
    if (format < 0)
    {
        ErrorStringFormat("Substance output format %d is not supposed to be generated by the Substance engine", static_cast<int32_t>(output.pixelFormat));
        format = kEngineFormatRGBA32;
    }
    const TextureParameters parameters = {width, height, mips, format};
    // When size, mips and format match the previous generated content, the device texture is kept
    // and uploaded over; otherwise it is deleted first.
    if (!(texture.m_HasGeneratedContent && texture.m_TextureParameters == parameters))
        ProceduralTextureUnload(texture);
    // Never more than the block holds: a short block uploads only its whole levels.
    const uint64_t chain = width > 0 && height > 0 ? CalculateMipChainByteSize(width, height, format, mips) : 0;
    const size_t bytes = static_cast<size_t>(std::min<uint64_t>(chain, output.texels.size()));
    const int32_t colorSpace = UploadColorSpace(texture);
    // Only a complete chain is uploaded. A 4x4 RGBA32 output with 3 levels needs 64 + 16 + 4 = 84
    // bytes; with 80 in the block, bytes is 80, nothing is uploaded and the error is logged. Extra
    // bytes past the chain are ignored.
    if (bytes == chain && chain != 0)
        UploadTexture2DData(texture.GetTextureID(), output.texels.data(), bytes, width, height, mips, format, 0, texture.GetLightmapFormat(), colorSpace,
            GetMasterTextureLimit());
    else if (chain != 0)
        ErrorStringFormat("Substance output of %dx%d has %d bytes, fewer than its %d mip levels need", width, height, static_cast<int32_t>(output.texels.size()),
            mips);
    texture.RegisterUploaded(width > 0 ? 1.0f / static_cast<float>(width) : 1.0f, height > 0 ? 1.0f / static_cast<float>(height) : 1.0f);
    texture.m_Output.flags |= kProceduralOutputOnDevice;
    texture.m_TextureParameters = parameters;
    texture.m_HasGeneratedContent = width != 0;

    ProceduralMaterial* owner = FindOwner(texture);
    if (owner && (format == kEngineFormatRGBA32 || format == kEngineFormatARGB32) && (owner->GetRecord().flags & kProceduralReadable))
    {
        // Only the top level is kept, at four bytes a pixel: 262144 bytes for 256x256, however
        // many mips follow.
        const size_t readable = std::min(static_cast<size_t>(width) * static_cast<size_t>(height) * 4u, output.texels.size());
        texture.m_BakedData.assign(output.texels.data(), output.texels.data() + readable);
        texture.m_BakedParameters = parameters;
    }
    // Binding waits for this point so that the material keeps its previous texture until generated
    // output has arrived for the new one.
    if (texture.m_Output.flags & kProceduralOutputBindIntoMaterial)
        BindIntoMaterial(texture);
    ApplyProceduralSettings(texture, mips != 1, colorSpace);
    texture.m_Output.uploadState = kProceduralUploadGenerated;
}

// Points each of the owner's texture properties that still holds the replaced texture's identifier
// at this texture. The early returns leave the bind flag set, so the next generated upload tries
// again.
void BindIntoMaterial(ProceduralTexture& texture)
{
    ProceduralMaterial* material = dynamic_object_cast<ProceduralMaterial>(PPtrGetObject(texture.m_Owner));
    if (material == nullptr)
        return;
    SharedMaterialData* data = MaterialTryGetSharedData(*material);
    // The property sheet is walked below, so it is filled from the shader's defaults first if it
    // is not valid yet.
    if (data == nullptr || !(data->flags & kSharedMaterialSheetValid))
        MaterialApplyShaderDefaults(*material);
    // The material needs property data of its own before the change, or materials sharing that
    // data would get the new texture too.
    if (!material->EnsureUnique())
        return;
    const ShaderPropertySheet& sheet = material->GetWritableData().properties;
    // Names are collected first because MaterialSetTexture changes the sheet this loop walks. A
    // replaced identifier of 0 matches no property, which keeps unassigned ones from being picked
    // up.
    dynamic_array<ShaderPropertyName> names(kMemTempAlloc);
    for (int32_t i = sheet.GetGroupStart(kShaderPropTexture); i < sheet.GetGroupEnd(kShaderPropTexture); ++i)
        if (texture.m_ReplacedTexture != 0 && static_cast<TextureID>(sheet.GetTexture(i).textureID) == texture.m_ReplacedTexture)
            names.push_back(sheet.GetName(i));
    for (ShaderPropertyName name : names)
        MaterialSetTexture(*material, name, &texture);
    texture.m_Output.flags &= ~kProceduralOutputBindIntoMaterial;
}

// Copies the source's output settings, name, lightmap format and colour space, but no pixels.
// Returns null when the object cannot be produced; a null material leaves the clone without an
// owner.
ProceduralTexture* ProceduralTextureCreateFrom(ProceduralTexture& source, ProceduralMaterial* material)
{
    ProceduralTexture* texture = ObjectProduce<ProceduralTexture>(kMemBaseObject);
    if (texture == nullptr)
        return nullptr;
    texture->Reset();
    // Waking the texture uploads its placeholder, so this must come before the record is saved in
    // keep: its on-device flag describes that upload.
    texture->AwakeFromLoad(kAwakeFromLoadQueue);
    const int32_t owner = material ? material->GetInstanceID() : 0;
    texture->m_SubstanceMaterial = PPtr<ProceduralMaterial>(owner);
    texture->m_Owner = owner;
    const ProceduralOutputRecord keep = texture->m_Output;
    FillOutputRecord(texture->m_Output, &source);
    // The new texture's device copy is its own placeholder.
    texture->m_Output.flags = (texture->m_Output.flags & ~kProceduralOutputOnDevice) | (keep.flags & kProceduralOutputOnDevice);
    // The copied record still names the source texture, so the identifier is set again.
    texture->m_Output.texture = texture->GetInstanceID();
    // This is what BindIntoMaterial later searches the material's properties for.
    texture->m_ReplacedTexture = source.GetTextureID();
    texture->SetName(source.GetName());
    texture->m_Output.flags &= ~(kProceduralOutputBindIntoMaterial | kProceduralOutputClearedWhenCloned);
    texture->m_Output.flags |= kProceduralOutputBindIntoMaterial;
    texture->SetLightmapFormat(source.GetLightmapFormat());
    texture->SetColorSpaceNoApply(source.GetStoredColorSpace());
    return texture;
}

// A null texture gives the empty record. Otherwise usage and present are worked out afresh rather
// than trusted from the stored record; present means generated content with a width other than 0.
void FillOutputRecord(ProceduralOutputRecord& record, const ProceduralTexture* texture)
{
    if (texture == nullptr)
    {
        record = EmptyProceduralOutputRecord();
        return;
    }
    record = texture->m_Output;
    record.usage = texture->GetLightmapFormat();
    record.present = texture->m_HasGeneratedContent && texture->m_TextureParameters.width != 0;
}

void ApplyOutputRecord(ProceduralTexture& texture, const ProceduralOutputRecord& record)
{
    // Upload state and flags describe this texture's own device copy, so they outlive the
    // assignment. Taking them from the record could make ProceduralTextureUnload skip a live
    // device texture or delete one that is not there.
    const int32_t uploadState = texture.m_Output.uploadState;
    const uint32_t flags = texture.m_Output.flags;
    texture.m_Output = record;
    texture.m_Output.uploadState = uploadState;
    texture.m_Output.flags = flags;
    texture.m_Output.present = texture.m_HasGeneratedContent && texture.m_TextureParameters.width != 0;
}

// Reads the copy in m_BakedData, not the device. The Format must be 1, the one the warning calls
// RAW, and an owner, if there is one, must be readable; a texture without an owner skips that
// second check.
bool ProceduralTextureReadPixels32(const ProceduralTexture& texture, const ImageReference& destination)
{
    ProceduralMaterial* owner = FindOwner(texture);
    const char* name = owner ? owner->GetName() : "";
    if (texture.m_Output.format != 1)
    {
        WarningStringFormat("Substance %s should be set to RAW in order to use GetPixels32 on its texture outputs.", name);
        return false;
    }
    if (owner && !(owner->GetRecord().flags & kProceduralReadable))
    {
        WarningStringFormat("The isReadable property of Substance %s should be set to true in order to use GetPixels32 on its texture outputs.", name);
        return false;
    }
    const TextureParameters& baked = texture.m_BakedParameters;
    if (texture.m_BakedData.empty() || (baked.textureFormat != kEngineFormatRGBA32 && baked.textureFormat != kEngineFormatARGB32))
        return false;
    // Negative sizes count as 0 and are rejected below, and the 64-bit product cannot wrap as a
    // 32-bit one could. A 128x128 copy needs 65536 bytes; more is accepted, since only the top
    // level is read.
    const uint64_t needed = static_cast<uint64_t>(std::max(baked.width, 0)) * static_cast<uint64_t>(std::max(baked.height, 0)) * 4u;
    if (needed == 0 || needed > texture.m_BakedData.size())
        return false;
    ImageReference source;
    // The cast is there because an image reference takes a writable pointer; the image is only the
    // source of the blit, which also converts ARGB32 pixels to the destination's format.
    ImageReferenceInit(source, baked.width, baked.height, baked.width * 4, baked.textureFormat, const_cast<uint8_t*>(texture.m_BakedData.data()));
    ImageBlit(destination, source, 0);
    return true;
}
