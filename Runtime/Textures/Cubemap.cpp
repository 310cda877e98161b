/*
 * Checks, uploads and rebuilds mips for textures whose pixel record holds six square faces.
 * InitTexture refuses bad sizes before the base class allocates with an image count of six, and
 * both UploadTexture and RebuildMipMap check the record again before touching pixels. Those two
 * unshare the record first, and the upload may drop it at the end, so a cube that is not readable
 * has no pixels left for a later rebuild.
 */
#include "Runtime/Textures/Cubemap.h"

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Textures/AsyncUploadManager.h"
#include "Runtime/Textures/Image.h"

Cubemap::Cubemap(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) { m_SourceTextures.resize(6); }

Cubemap::~Cubemap() = default;

bool Cubemap::InitTexture(int32_t width, int32_t height, int32_t format, uint32_t flags, int32_t, int32_t mipCount, intptr_t nativeTexture)
{
    // A 100x100 cube is refused at support level 0, refused at level 1 only when mips are wanted,
    // and passes at higher levels. A mipCount of 1 cancels the mip flag here.
    const int32_t npot = GetGraphicsCaps().npotSupport;
    const bool wantsMips = (flags & kTexture2DMipMaps) != 0 && mipCount != 1;
    if ((!IsPowerOfTwo(width) || !IsPowerOfTwo(height)) && (npot == 0 || (npot == 1 && wantsMips)))
    {
        ErrorStringObject("NPOT Cubemaps are not supported", GetInstanceID());
        return false;
    }
    if (width != height)
    {
        ErrorStringObject("Cubemap faces must be square", GetInstanceID());
        return false;
    }
    return Super::InitTexture(width, height, format, flags, 6, mipCount, nativeTexture);
}

void Cubemap::UploadTexture(bool)
{
    TextureImageData* data = GetTextureData();
    // Faces the record does not hold are never read: the upload stops here.
    if (m_GLWidth != m_GLHeight || data == nullptr || data->GetImageCount() != 6 || !data->HasPixels())
    {
        ErrorStringObject("GetGPUWidth() != GetGPUHeight() || GetImageCount() != 6", GetInstanceID());
        return;
    }
    // Unsharing may replace the record, so the pointer taken for the checks must be fetched again.
    UnshareTextureData();
    data = GetTextureData();
    GfxDevice* device = GetGfxDevicePtr();
    if (device)
    {
        // The extra reference keeps the record alive while the device reads its pixels.
        data->AddRef();
        const uint64_t faceSize = data->GetImageSize();
        // The device takes the sRGB variant of the format from the flag.
        const uint32_t flags = 1u | (GetActiveTextureColorSpace() == 1 ? kUploadTextureSRGB : 0u);
        device->UploadTextureCube(m_TexID, data->GetData(), static_cast<int32_t>(faceSize * 6), static_cast<int32_t>(faceSize), m_GLWidth,
            data->GetFormat(), data->GetMipCount(), flags);
        data->Release();
    }
    RegisterTextureID(m_TexID);
    // The modes must be set before ApplySettings, which would otherwise apply the old ones.
    m_TextureSettings.m_WrapU = m_TextureSettings.m_WrapV = m_TextureSettings.m_WrapW = 1;
    ApplySettings();
    m_Uploaded = true;
    if (device)
        device->SetTextureName(m_TexID, GetName());
    if (!IsReadable())
        DropTextureData();
}

void Cubemap::FillAsyncUploadRequest(AsyncUploadRequest& request)
{
    TextureImageData* data = GetTextureData();
    request.format = m_TextureFormat;
    // The total covers the whole record: six faces of 1000 bytes give 6000, while faceSize stays
    // 1000.
    request.dataSize = data->GetImageSize() * static_cast<uint64_t>(data->GetImageCount());
    request.faceSize = data->GetImageSize();
    request.imageCount = 1;
    request.width = m_Width;
    request.height = m_Height;
    m_TextureSettings.m_WrapU = m_TextureSettings.m_WrapV = m_TextureSettings.m_WrapW = 1;
    m_Uploaded = true;
}

void Cubemap::RebuildMipMap()
{
    if (!HasMipMap())
        return;
    if (IsCompressedTextureFormat(m_TextureFormat))
    {
        ErrorStringObject("Rebuilding mipmaps of compressed textures is not supported", GetInstanceID());
        return;
    }
    TextureImageData* data = GetTextureData();
    if (data == nullptr || data->GetImageCount() != 6 || !data->HasPixels())
    {
        ErrorStringObject("Cubemap must have 6 faces", GetInstanceID());
        return;
    }
    UnshareTextureData();
    data = GetTextureData();
    // Each face has its own mip chain, so the chains are rebuilt one face at a time.
    for (int32_t face = 0; face < 6; ++face)
        RebuildImageMips(face);
}

ORVIX_IMPLEMENT_CLASS(Cubemap, false)
ORVIX_REGISTER_OBJECT_TRANSFER(Cubemap)
