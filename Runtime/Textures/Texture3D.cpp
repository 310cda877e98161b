/*
 * Implements array, volume and cubemap-array textures on a common base that owns one CPU buffer
 * and one device texture ID. Creation validates, allocates and stores; loading checks the stored
 * sizes in AfterRead, and waking then uploads the buffer or finishes a streamed upload queued
 * earlier. A successful Upload ends in FinishUpload, which drops the CPU pixels of textures that
 * are not readable, so a later device upload has to read them from disk again. The slice and face
 * sizes must stay in step with the buffer, because the addressing is computed from them.
 */
#include "Runtime/Textures/Texture3D.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Textures/AsyncUploadManager.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
// Largest side of a Texture3D, applied both when creating one and when accepting a stored one.
constexpr int32_t kMaxVolumeSize = 2048;
// The largest int32_t value. The creating methods refuse more, and Texture3D::Upload passes its
// byte count on in that type.
constexpr uint64_t kMaxTextureBytes = 2147483647ull;

// Passes four integers whatever the format uses; printf ignores surplus ones. The format may
// therefore contain integer conversions only, and at most four.
void ReportObject(const Object& object, const char* format, int32_t a, int32_t b = 0, int32_t c = 0, int32_t d = 0)
{
    char text[160];
    snprintf(text, sizeof(text), format, a, b, c, d);
    ErrorStringObject(text, object.GetInstanceID());
}

// Takes the ID by value, so the caller's m_TexID keeps its number and a later upload can fill the
// same ID again.
void DeleteDeviceTexture(TextureID id)
{
    if (id != 0)
        if (GfxDevice* device = GetGfxDevicePtr())
            device->DeleteTexture(id);
}

// Level 0 of an image into the destination; false without pixels or when the bytes there cannot hold it.
bool ExtractLevelZero(const uint8_t* pixels, uint64_t available, int32_t width, int32_t height, int32_t format, ImageReference& destination,
    int32_t blitMode)
{
    // A compressed format has no plain rows of pixels for the image reference below to describe,
    // so it is refused along with short buffers.
    if (pixels == nullptr || IsCompressedTextureFormat(format) || available < ComputeTextureSize(width, height, format))
        return false;
    ImageReference source;
    ImageReferenceInit(source, width, height, TextureFormatBytesForPixels(width, format), format, const_cast<uint8_t*>(pixels));
    ImageBlit(destination, source, blitMode);
    return true;
}
// The generator fills every level the sides allow; a texture that stores fewer levels has its chain built in
// a scratch block and keeps the levels it has, so the rebuild never writes past them.
void GenerateStoredMips(uint8_t* pixels, uint64_t storedBytes, uint64_t fullBytes, int32_t width, int32_t height, int32_t depth, int32_t format)
{
    // A complete chain can be generated in place, because the generator stops where the stored
    // bytes end.
    if (storedBytes >= fullBytes)
    {
        GenerateMipMaps(pixels, width, height, depth, format);
        return;
    }
    // One extra texel of room behind the chain, like the slack a Texture3D gives its own buffer. A
    // negative texel size counts as none.
    const uint64_t slack = static_cast<uint64_t>(std::max(TextureFormatBytesPerPixel(format), 0));
    uint8_t* scratch = static_cast<uint8_t*>(ORVIX_MALLOC(kMemTempAlloc, fullBytes + slack));
    // Without scratch memory the stored levels stay as they are.
    if (scratch == nullptr)
        return;
    memcpy(scratch, pixels, storedBytes);
    GenerateMipMaps(scratch, width, height, depth, format);
    // Copies back only the stored part. An 8x8 RGBA32 image with two levels stores 256 + 64 = 320
    // bytes of a 340-byte chain; the generator fills all 340 in the scratch block and the last 20
    // are dropped.
    memcpy(pixels, scratch, storedBytes);
    ORVIX_FREE(kMemTempAlloc, scratch);
}
} // namespace

// Adds up the levels, halving depth as well as width and height. A 4x4x4 RGBA32 volume with three
// levels takes 256 + 32 + 4 = 292 bytes. A side of 0 counts as one texel, so an emptied texture
// still gives a nonzero size; callers must test the sides or the buffer separately.
uint64_t VolumeMipChainByteSize(int32_t width, int32_t height, int32_t depth, int32_t format, int32_t levels)
{
    // A stored level count can exceed the bits of a side; past them every side is one texel.
    // Compressed volumes (only ever loaded) store each depth slice of a level as whole blocks.
    auto side = [](int32_t extent, int32_t level) { return level < 31 ? std::max(extent >> level, 1) : 1; };
    uint64_t size = 0;
    int32_t level = 0;
    for (; level < levels && level < 31; ++level)
        size += ComputeTextureSize(side(width, level), side(height, level), format) * static_cast<uint64_t>(side(depth, level));
    // Levels from 31 on are equal in size and are multiplied instead of looped over, so a huge
    // stored count costs no extra time.
    return levels > level ? size + ComputeTextureSize(1, 1, format) * static_cast<uint64_t>(levels - level) : size;
}

int32_t FullVolumeMipCount(int32_t width, int32_t height, int32_t depth) { return CalculateMipMapCount(width, height, depth); }

// ---------------------------------------------------------------------------------------------------------
// The owned buffer

PixelBufferTexture::~PixelBufferTexture()
{
    // Queued while loading but never woken: the ring must not fill a device texture nobody owns.
    CancelAsyncUpload();
    DeleteDeviceTexture(m_TexID);
    FreeData();
}

void PixelBufferTexture::ReleaseBeforeDestroy()
{
    CancelAsyncUpload();
    DeleteDeviceTexture(m_TexID);
    Texture::ReleaseBeforeDestroy();
}

// Request and generation are passed as the pair that queueing produced. The pointer is cleared
// even without a manager, which makes a second call, such as the destructor's after
// ReleaseBeforeDestroy, do nothing.
void PixelBufferTexture::CancelAsyncUpload()
{
    if (m_UploadRequest)
        if (AsyncUploadManager* manager = GetAsyncUploadManagerPtr())
            manager->Cancel(m_UploadRequest, m_UploadGeneration);
    m_UploadRequest = nullptr;
}

// Queues streamed pixels to go straight to the device texture, without a CPU buffer in this
// object. It steps aside when pixels are already held, the sizes were rejected (width 0) or a
// request exists; AwakeWithPixels handles what is left.
void PixelBufferTexture::AwakeFromLoadThreaded()
{
    Super::AwakeFromLoadThreaded();
    m_StreamRefused = false;
    AsyncUploadManager* manager = GetAsyncUploadManagerPtr();
    // Readable textures keep a CPU copy of their pixels: they read them when woken.
    if (!manager || m_StreamData.path.empty() || m_IsReadable || HoldsPixels() || m_Width <= 0 || m_UploadRequest)
        return;
    AsyncUploadRequest* request = manager->AcquireRequest();
    // Must run before the stream is resolved, because it sets the dataSize that the stream is
    // checked against. From here on, each early exit has to give the acquired request back.
    if (!FillAsyncUploadRequest(*request))
    {
        manager->ReturnRequest(request);
        return;
    }
    if (!ResolveTextureStreamData(GetName(), m_StreamData, request->dataSize, request->path))
    {
        manager->ReturnRequest(request);
        // Tells AwakeWithPixels not to resolve the same stream a second time.
        m_StreamRefused = true;
        return;
    }
    request->texture = m_TexID;
    request->mipCount = m_MipCount;
    request->settings = m_TextureSettings;
    request->lightmapFormat = m_LightmapFormat;
    request->colorSpace = GetActiveTextureColorSpace();
    request->shadowSamplingMode = GetShadowSamplingMode();
    request->offset = m_StreamData.offset;
    request->name = GetName();
    m_UploadRequest = request;
    m_UploadGeneration = manager->QueueUploadTexture(request);
    // Set once the upload is queued, not when it has finished.
    m_Uploaded = true;
}

// Returns true when waking needs no Upload call: either a queued request was waited for, or there
// is nothing to send and the error has been logged. False means the pixels, if there are any, are
// in the CPU buffer and the caller must upload them.
bool PixelBufferTexture::FinishAsyncUpload()
{
    if (m_StreamData.path.empty())
        return false;
    if (m_UploadRequest == nullptr)
    {
        // A stream path without a request is normal when AwakeWithPixels has read the stream into
        // the buffer.
        if (HoldsPixels())
            return false;
        RegisterTextureID(m_TexID);
        ErrorStringObject("No texture data available. Please mark the texture readable or don't instantiate it.", GetInstanceID());
        return true;
    }
    RegisterTextureID(m_TexID);
    WaitForTextureUpload(m_UploadRequest, m_UploadGeneration);
    return true;
}

// Fills the device texture again after it was unloaded. Pixels still in memory are sent directly;
// a texture that gave them up in FinishUpload is read from disk again.
void PixelBufferTexture::UploadToGfxDevice()
{
    if (HoldsPixels() || m_IsReadable)
    {
        Upload();
        return;
    }
    // Reloading overwrites the settings with the stored ones, so changes made since loading are
    // saved here and put back afterwards.
    const GLTextureSettings settings = m_TextureSettings;
    if (IsPersistent())
        if (PathNamePersistentManager* manager = GetPathNamePersistentManager())
            manager->ReloadFromDisk(*this);
    m_TextureSettings = settings;
    ApplySettings();
}

void PixelBufferTexture::Reset()
{
    Texture::Reset();
    m_TextureSettings.Reset();
}

// Only the device copy goes; the ID and any CPU pixels stay for UploadToGfxDevice.
void PixelBufferTexture::UnloadFromGfxDevice(bool) { DeleteDeviceTexture(m_TexID); }

// The slack is allocated and filled as well, but callers record only size as the data size.
// Returns null when the allocation fails.
uint8_t* PixelBufferTexture::AllocateFilled(uint64_t size, uint64_t slack, uint8_t fill)
{
    uint8_t* data = static_cast<uint8_t*>(ORVIX_MALLOC_ALIGNED(kMemTexture, size + slack, 32));
    if (data)
        memset(data, fill, size + slack);
    return data;
}

// Leaves sides, format and mip count alone, so the texture still describes itself once its pixels
// are gone.
void PixelBufferTexture::FreeData()
{
    if (m_Data)
        ORVIX_FREE(kMemTexture, m_Data);
    m_Data = nullptr;
    m_DataSize = 0;
}

bool PixelBufferTexture::StoreCreated(uint8_t* data, uint64_t size, int32_t width, int32_t height, int32_t depth, int32_t format, int32_t mipCount)
{
    // Tested before anything is changed: a failed allocation leaves the former texture as it was.
    if (!data)
        return false;
    DeleteDeviceTexture(m_TexID);
    Adopt(data, size);
    m_Width = width;
    m_Height = height;
    m_Depth = depth;
    m_Format = format;
    m_MipCount = mipCount;
    m_Uploaded = false;
    SetTexelSize(1.0f / width, 1.0f / height);
    return true;
}

void PixelBufferTexture::Apply(bool updateMipMaps)
{
    // Mips come first, because Upload may free the CPU pixels they are built from.
    if (updateMipMaps)
        RebuildMipMaps();
    Upload();
}

void PixelBufferTexture::FinishUpload()
{
    RegisterTextureID(m_TexID);
    ApplySettings();
    if (GfxDevice* device = GetGfxDevicePtr())
        device->SetTextureName(m_TexID, GetName());
    m_Uploaded = true;
    // Must follow the device upload that reads m_Data. From then on HoldsPixels decides whether
    // UploadToGfxDevice has to go back to disk.
    if (!m_IsReadable)
        FreeData();
}

// Decides whether a freshly read record is usable and prepares its buffer. The former buffer and
// device texture go first, in either case. The result tells the caller whether to keep its slice
// or face size.
bool PixelBufferTexture::AcceptStoredPixels(bool sane, uint64_t expected, uint32_t blobSize, uint64_t slack, bool keepData)
{
    FreeData();
    DeleteDeviceTexture(m_TexID);
    m_Uploaded = false;
    // A blob of 0 bytes is accepted, as the pixels may be in a stream. Any other size must match
    // exactly: two 4x4 RGBA32 slices need 128 bytes, so a blob of 100 is rejected.
    if (!sane || (blobSize != 0 && blobSize != expected))
    {
        ErrorStringFormat("Texture '%s' stores %llu bytes of pixels where its size and format need %llu; it is left empty.", GetName(),
            static_cast<unsigned long long>(blobSize), static_cast<unsigned long long>(expected));
        // Zero sides mark the texture as empty; the streaming paths test for them before they
        // trust a size.
        m_Width = m_Height = m_Depth = 0;
        m_MipCount = 1;
        return false;
    }
    // With an empty blob this can adopt a block whose data size is 0. A non-null m_Data is thus no
    // proof of pixels, which is why the upload methods compare m_DataSize as well.
    if (blobSize != 0 || m_IsReadable || keepData)
        Adopt(AllocateFilled(blobSize, slack, 0), blobSize);
    SetTexelSize(1.0f / m_Width, 1.0f / m_Height);
    return true;
}

// Last step of loading: reads streamed pixels into the buffer if no upload was queued for them,
// then either waits for the queued upload or sends the buffer. The expected size comes from the
// caller, which knows the layout.
void PixelBufferTexture::AwakeWithPixels(AwakeFromLoadMode mode, uint64_t expected, uint64_t slack)
{
    Texture::AwakeFromLoad(mode);
    // The streamed range is checked before the pixels get their block: a record's sizes alone can claim
    // far more than its stream or file holds.
    CoreString streamPath(kMemTempAlloc);
    if (!m_UploadRequest && !m_StreamRefused && !m_StreamData.path.empty() && m_Width > 0 &&
        ResolveTextureStreamData(GetName(), m_StreamData, expected, streamPath))
    {
        Adopt(AllocateFilled(expected, slack, 0), expected);
        // A failed read frees the block, so that its zero fill is not uploaded as if it were the
        // picture.
        if (!m_Data || !ReadTextureStreamData(GetName(), m_StreamData, m_Data, expected))
            FreeData();
    }
    m_StreamRefused = false;
    // With no mode bit beyond the queue one and no pixels in memory, it returns without waiting
    // for the device.
    if ((mode & ~kAwakeFromLoadQueue) == 0 && !HoldsPixels())
        return;
    if (!FinishAsyncUpload())
        Upload();
}

// ---------------------------------------------------------------------------------------------------------
// Texture2DArray

Texture2DArray::Texture2DArray(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

Texture2DArray::~Texture2DArray() = default;

// Allocates depth slices one after another, each with its own complete set of levels. The checks
// all come before StoreCreated, so a refused call leaves the existing texture alone.
bool Texture2DArray::Create(int32_t width, int32_t height, int32_t depth, int32_t format, bool mipMaps)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!DeviceSupports2DArrays())
    {
        ErrorStringObject("Texture2DArray is not supported on this platform/GPU", GetInstanceID());
        return false;
    }
    if (!IsValidTextureFormat(format))
    {
        ReportObject(*this, "Invalid texture format (%i) for Texture2DArray", format);
        return false;
    }
    if (width < 1 || width > caps.maxTextureSize)
    {
        ReportObject(*this, "Texture2DArray has out of range width (got %i max supported %i)", width, caps.maxTextureSize);
        return false;
    }
    if (height < 1 || height > caps.maxTextureSize)
    {
        ReportObject(*this, "Texture2DArray has out of range height (got %i max supported %i)", height, caps.maxTextureSize);
        return false;
    }
    if (depth < 1 || depth > caps.maxTextureArraySlices)
    {
        ReportObject(*this, "Texture2DArray has out of range depth (got %i max supported %i)", depth, caps.maxTextureArraySlices);
        return false;
    }
    const int32_t mipCount = mipMaps ? CalculateMipMapCount(width, height, 1) : 1;
    const uint64_t sliceSize = CalculateMipChainByteSize(width, height, format, mipCount);
    // Computed in 64 bits, so the limit test sees the true size. Two 16384x16384 RGBA32 slices
    // come to 2147483648 bytes, one more than is allowed.
    const uint64_t total = sliceSize * static_cast<uint64_t>(depth);
    if (total > kMaxTextureBytes)
    {
        ErrorStringObject("Texture2DArray is too large; only support up to 2GB sizes", GetInstanceID());
        return false;
    }
    if (!StoreCreated(AllocateFilled(total, 0, 0xFF), total, width, height, depth, format, mipCount))
        return false;
    // Set only after the new buffer is in place; GetSlice would misplace slices if the two
    // disagreed.
    m_SliceSize = sliceSize;
    return true;
}

uint8_t* Texture2DArray::GetSlice(int32_t slice) const
{
    // Slice numbers are checked against the bytes as well as the depth, because a loaded texture
    // may hold an empty block.
    if (!m_Data || slice < 0 || slice >= m_Depth || m_SliceSize * (slice + 1) > m_DataSize)
        return nullptr;
    return m_Data + m_SliceSize * slice;
}

void Texture2DArray::RebuildMipMaps()
{
    if (m_MipCount == 1 || !m_Data)
        return;
    if (IsCompressedTextureFormat(m_Format))
    {
        ErrorStringObject("Rebuilding mipmaps of compressed 2DArray textures is not supported", GetInstanceID());
        return;
    }
    // Size of a slice with every level its sides allow. GenerateStoredMips compares it with the
    // slice's real size to see whether it needs a scratch block.
    const uint64_t fullChain = CalculateMipChainByteSize(m_Width, m_Height, m_Format, CalculateMipMapCount(m_Width, m_Height, 1));
    for (int32_t slice = 0; slice < m_Depth; ++slice)
        if (uint8_t* pixels = GetSlice(slice))
            GenerateStoredMips(pixels, m_SliceSize, fullChain, m_Width, m_Height, 1, m_Format);
}

void Texture2DArray::Upload()
{
    GfxDevice* device = GetGfxDevicePtr();
    // A buffer shorter than the slices the device reads (pixels that stayed in a resource file) is not sent.
    const uint64_t needed = CalculateMipChainByteSize(m_Width, m_Height, m_Format, m_MipCount) * static_cast<uint64_t>(m_Depth);
    if (!DeviceSupports2DArrays() || !m_Data || m_SliceSize == 0 || m_DataSize < needed)
        return;
    // Slices stored sRGB-encoded sample through the format's sRGB entry under the linear colour space;
    // the device falls back to the linear entry where the format has none.
    const uint32_t flags = GetActiveTextureColorSpace() == 1 ? static_cast<uint32_t>(kUploadTextureSRGB) : 0u;
    if (device)
        device->UploadTexture2DArray(m_TexID, m_Data, m_SliceSize, m_Width, m_Height, m_Depth, m_Format, m_MipCount, flags);
    FinishUpload();
}

bool Texture2DArray::FillAsyncUploadRequest(AsyncUploadRequest& request) const
{
    // A rejected record has slice size 0 and must not be queued; returning false makes the caller
    // hand the request back.
    if (m_SliceSize == 0)
        return false;
    request.dimension = 5;
    request.format = m_Format;
    request.width = m_Width;
    request.height = m_Height;
    request.depth = GetImageCount();
    request.dataSize = StreamedUploadSize(m_SliceSize * static_cast<uint64_t>(m_Depth));
    return true;
}

// Raises the level count to at least 1 before judging the record, and computes a size only from
// values that passed. A rejected record ends with slice size 0, which GetSlice's users, the upload
// and the streaming all meet as an empty texture.
void Texture2DArray::AfterRead(uint32_t blobSize, bool keepData)
{
    m_MipCount = std::max(m_MipCount, 1);
    const bool sane = IsValidTextureFormat(m_Format) && m_Width > 0 && m_Height > 0 && m_Depth > 0 && m_MipCount <= CalculateMipMapCount(m_Width, m_Height, 1);
    const uint64_t slice = sane ? CalculateMipChainByteSize(m_Width, m_Height, m_Format, m_MipCount) : 0;
    m_SliceSize = AcceptStoredPixels(sane, slice * static_cast<uint64_t>(m_Depth), blobSize, 0, keepData) ? slice : 0;
}

void Texture2DArray::AwakeFromLoad(AwakeFromLoadMode mode) { AwakeWithPixels(mode, m_SliceSize * static_cast<uint64_t>(m_Depth), 0); }

// Yields the first slice only. Without pixels GetSlice gives null, and the result is false.
bool Texture2DArray::ExtractImage(ImageReference& destination, int32_t blitMode, int32_t) const
{
    return ExtractLevelZero(GetSlice(0), m_SliceSize, m_Width, m_Height, m_Format, destination, blitMode);
}

// ---------------------------------------------------------------------------------------------------------
// Texture3D

Texture3D::Texture3D(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

Texture3D::~Texture3D() = default;

bool Texture3D::Create(int32_t width, int32_t height, int32_t depth, int32_t format, bool mipMaps)
{
    const int32_t npot = GetGraphicsCaps().npotSupport;
    const bool powerOfTwo = IsPowerOfTwo(width) && IsPowerOfTwo(height) && IsPowerOfTwo(depth);
    // Support level 1 is enough for odd sizes without mips, but mips need level 2. A 64x64x48
    // volume on level 1 is created without mips and refused with them.
    if (!powerOfTwo && (mipMaps ? npot < 2 : npot < 1))
    {
        ReportObject(*this, "NPOT Texture3D is not supported (%dx%dx%d)", width, height, depth);
        return false;
    }
    if (!IsValidTextureFormat(format))
    {
        ReportObject(*this, "Invalid texture format (%d) for Texture3D", format);
        return false;
    }
    if (IsCompressedTextureFormat(format))
    {
        ReportObject(*this, "Texture3D does not support compressed formats (format %d)", format);
        return false;
    }
    if (width < 1 || height < 1 || depth < 1 || width > kMaxVolumeSize || height > kMaxVolumeSize || depth > kMaxVolumeSize)
    {
        ReportObject(*this, "Texture3D has out of range width / height / depth (%dx%dx%d, max allowed %d)", width, height, depth, kMaxVolumeSize);
        return false;
    }
    const int32_t mipCount = mipMaps ? FullVolumeMipCount(width, height, depth) : 1;
    // Sides within the limit can still be too much together: 2048x2048x2048 in RGBA32 needs 32 GiB
    // for level 0 alone.
    const uint64_t size = VolumeMipChainByteSize(width, height, depth, format, mipCount);
    if (size > kMaxTextureBytes)
    {
        ReportObject(*this, "Texture3D (%dx%dx%d) is too large, currently up to 2GB is allowed", width, height, depth);
        return false;
    }
    // Asks for one texel of slack behind the pixels. It is left out of the size, so m_DataSize
    // still equals the mip chain.
    return StoreCreated(AllocateFilled(size, TextureFormatBytesPerPixel(format), 0xCD), size, width, height, depth, format, mipCount);
}

void Texture3D::RebuildMipMaps()
{
    if (m_MipCount == 1 || !m_Data)
        return;
    if (IsCompressedTextureFormat(m_Format))
    {
        ErrorStringObject("Rebuilding mipmaps of compressed textures is not supported", GetInstanceID());
        return;
    }
    // An empty buffer (pixels that stayed in a resource file) has no levels to rebuild.
    const uint64_t stored = VolumeMipChainByteSize(m_Width, m_Height, m_Depth, m_Format, m_MipCount);
    if (stored == 0 || m_DataSize < stored)
        return;
    // Handles the volume as one block rather than slice by slice, since its depth shrinks from
    // level to level too.
    GenerateStoredMips(m_Data, stored, VolumeMipChainByteSize(m_Width, m_Height, m_Depth, m_Format, FullVolumeMipCount(m_Width, m_Height, m_Depth)),
        m_Width, m_Height, m_Depth, m_Format);
}

void Texture3D::Upload()
{
    const uint64_t needed = VolumeMipChainByteSize(m_Width, m_Height, m_Depth, m_Format, m_MipCount);
    // The buffer has to cover every level the device is told about, so an empty or short one
    // leaves the device untouched.
    if (!GetGraphicsCaps().has3DTextures || !m_Data || m_DataSize < needed || needed == 0)
        return;
    if (GfxDevice* device = GetGfxDevicePtr())
        device->UploadTexture3D(m_TexID, m_Data, static_cast<int32_t>(m_DataSize), m_Width, m_Height, m_Depth, m_Format, m_MipCount, 0);
    FinishUpload();
}

// Needs no size test of its own: AwakeFromLoadThreaded has already turned away a texture of width
// 0.
bool Texture3D::FillAsyncUploadRequest(AsyncUploadRequest& request) const
{
    request.dimension = 3;
    request.format = m_Format;
    request.width = m_Width;
    request.height = m_Height;
    request.depth = GetImageCount();
    request.dataSize = StreamedUploadSize(VolumeMipChainByteSize(m_Width, m_Height, m_Depth, m_Format, m_MipCount));
    return true;
}

// The side limit is tested again because stored values have not passed through Create. Compressed
// formats are let through here, although Create refuses them.
void Texture3D::AfterRead(uint32_t blobSize, bool keepData)
{
    m_MipCount = std::max(m_MipCount, 1);
    const bool sane = IsValidTextureFormat(m_Format) && m_Width > 0 && m_Height > 0 && m_Depth > 0 &&
        m_Width <= kMaxVolumeSize && m_Height <= kMaxVolumeSize && m_Depth <= kMaxVolumeSize &&
        m_MipCount <= FullVolumeMipCount(m_Width, m_Height, m_Depth);
    const uint64_t expected = sane ? VolumeMipChainByteSize(m_Width, m_Height, m_Depth, m_Format, m_MipCount) : 0;
    AcceptStoredPixels(sane, expected, blobSize, sane ? TextureFormatBytesPerPixel(m_Format) : 0, keepData);
}

void Texture3D::AwakeFromLoad(AwakeFromLoadMode mode)
{
    // For a rejected record this size is still not 0; the width test in AwakeWithPixels keeps it
    // from being allocated.
    AwakeWithPixels(mode, VolumeMipChainByteSize(m_Width, m_Height, m_Depth, m_Format, m_MipCount), TextureFormatBytesPerPixel(m_Format));
}

bool Texture3D::ExtractImage(ImageReference& destination, int32_t blitMode, int32_t) const
{
    // Level 0 starts with its first depth slice, so the start of the buffer is that slice's image.
    return ExtractLevelZero(m_Data, m_DataSize, m_Width, m_Height, m_Format, destination, blitMode);
}

// ---------------------------------------------------------------------------------------------------------
// CubemapArray

bool DeviceSupportsCubemapArrays() { return (GetGraphicsCaps().shaderFeatureBits & kShaderFeatureCubeArray) != 0; }

CubemapArray::CubemapArray(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

CubemapArray::~CubemapArray()
{
    // Queued while loading but never woken: the ring must not fill a device texture nobody owns.
    if (m_StreamedStart == kStreamedQueued)
        if (AsyncUploadManager* manager = GetAsyncUploadManagerPtr())
            manager->Cancel(m_UploadRequest, m_UploadGeneration);
}

void CubemapArray::ReleaseBeforeDestroy()
{
    if (AsyncUploadManager* manager = GetAsyncUploadManagerPtr())
        manager->Cancel(m_UploadRequest, m_UploadGeneration);
    m_UploadRequest = nullptr;
    Super::ReleaseBeforeDestroy();
}

// Creates square faces: height is only checked for range, and width serves for both sides. The
// depth stored is the number of cubes, so code that needs faces multiplies it by 6.
bool CubemapArray::InitTexture(int32_t width, int32_t height, int32_t cubemapCount, int32_t format, bool mipChain)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!DeviceSupportsCubemapArrays())
    {
        ErrorStringObject("TextureCubeArray is not supported on this platform/GPU", GetInstanceID());
        return false;
    }
    if (!IsValidTextureFormat(format))
    {
        ReportObject(*this, "Invalid texture format (%i) for TextureCubeArray", format);
        return false;
    }
    if (width < 1 || width > caps.maxTextureSize)
    {
        ReportObject(*this, "TextureCubeArray has out of range width (got %i max supported %i)", width, caps.maxTextureSize);
        return false;
    }
    if (height < 1 || height > caps.maxTextureSize)
    {
        ReportObject(*this, "TextureCubeArray has out of range height (got %i max supported %i)", height, caps.maxTextureSize);
        return false;
    }
    // The device counts each face as a slice. With a limit of 2048, 341 cubes (2046 faces) pass
    // and 342 (2052 faces) do not. The product is widened so that a huge count cannot wrap round
    // to a small one.
    if (cubemapCount < 1 || static_cast<int64_t>(cubemapCount) * 6 > caps.maxTextureArraySlices)
    {
        ReportObject(*this, "TextureCubeArray has out of range cubemap count (got %i max supported %i)", cubemapCount, caps.maxTextureArraySlices / 6);
        return false;
    }
    const int32_t mipCount = mipChain ? CalculateMipMapCount(width, width, 1) : 1;
    const uint64_t faceSize = CalculateMipChainByteSize(width, width, format, mipCount);
    const uint64_t total = faceSize * static_cast<uint64_t>(cubemapCount) * 6;
    if (total > kMaxTextureBytes)
    {
        ErrorStringObject("TextureCubeArray is too large; only support up to 2GB sizes", GetInstanceID());
        return false;
    }
    if (!StoreCreated(AllocateFilled(total, 0, 0xFF), total, width, width, cubemapCount, format, mipCount))
        return false;
    m_FaceSize = faceSize;
    return true;
}

// Faces lie cube after cube, six to a cube: face 3 of cube 2 has index 15 and starts 15 face sizes
// into the buffer. Null is returned for numbers out of range and for a buffer too short to hold
// that face.
uint8_t* CubemapArray::GetFace(int32_t cube, int32_t face) const
{
    if (!m_Data || cube < 0 || cube >= m_Depth || face < 0 || face >= 6)
        return nullptr;
    const uint64_t index = static_cast<uint64_t>(cube) * 6 + static_cast<uint64_t>(face);
    if (m_FaceSize * (index + 1) > m_DataSize)
        return nullptr;
    return m_Data + m_FaceSize * index;
}

void CubemapArray::RebuildMipMaps()
{
    if (m_MipCount == 1 || !m_Data)
        return;
    if (IsCompressedTextureFormat(m_Format))
    {
        ErrorStringObject("Rebuilding mipmaps of compressed CubemapArray textures is not supported", GetInstanceID());
        return;
    }
    const uint64_t fullChain = CalculateMipChainByteSize(m_Width, m_Width, m_Format, CalculateMipMapCount(m_Width, m_Width, 1));
    // Each face has its own chain and is filtered by itself as a flat image.
    for (int32_t cube = 0; cube < m_Depth; ++cube)
        for (int32_t face = 0; face < 6; ++face)
            if (uint8_t* pixels = GetFace(cube, face))
                GenerateStoredMips(pixels, m_FaceSize, fullChain, m_Width, m_Width, 1, m_Format);
}

void CubemapArray::Upload()
{
    const uint64_t needed = CalculateMipChainByteSize(m_Width, m_Width, m_Format, m_MipCount) * static_cast<uint64_t>(m_Depth) * 6;
    if (!DeviceSupportsCubemapArrays() || !m_Data || m_FaceSize == 0 || m_DataSize < needed)
        return;
    if (GfxDevice* device = GetGfxDevicePtr())
        device->UploadTextureCubeArray(m_TexID, m_Data, m_FaceSize, m_Width, m_Depth, m_Format, m_MipCount,
            GetActiveTextureColorSpace() == 1 ? kUploadTextureSRGB : 0u);
    FinishUpload();
}

void CubemapArray::UnloadFromGfxDevice(bool force)
{
    // A texture marked to keep its device copy survives an ordinary unload; UploadToGfxDevice
    // tests the same flag and sends nothing.
    if (!m_KeepsGPUTexture || force)
        Super::UnloadFromGfxDevice(force);
}

void CubemapArray::UploadToGfxDevice()
{
    if (m_KeepsGPUTexture)
        return;
    PathNamePersistentManager* manager = GetPathNamePersistentManager();
    // Reading from disk is possible only for a persistent object with a manager present. Otherwise
    // Upload is called, which returns quietly if there are no pixels.
    if (m_Data || m_IsReadable || !IsPersistent() || !manager)
    {
        Upload();
        return;
    }
    // The pixels were let go after their upload: the stored object has them, and its reading uploads
    // them. Sampling set since it was loaded stays.
    const GLTextureSettings settings = m_TextureSettings;
    manager->ReloadFromDisk(*this);
    m_TextureSettings = settings;
    ApplySettings();
}

void CubemapArray::AfterRead(uint32_t blobSize, bool /*keepData*/)
{
    m_MipCount = std::max(m_MipCount, 1);
    const bool sane = IsValidTextureFormat(m_Format) && m_Width > 0 && m_Depth > 0 && m_MipCount <= CalculateMipMapCount(m_Width, m_Width, 1);
    const uint64_t face = sane ? CalculateMipChainByteSize(m_Width, m_Width, m_Format, m_MipCount) : 0;
    // Passes false for keepData whatever the caller asked, so an empty blob gets a block only on a
    // readable texture.
    m_FaceSize = AcceptStoredPixels(sane, face * static_cast<uint64_t>(m_Depth) * 6, blobSize, 0, false) ? face : 0;
}

// Tries to send the stream directly to the device, and its result steers AwakeFromLoad. Declined
// means the ordinary CPU path should be taken; unresolved means the stream cannot be used and the
// texture stays without pixels; queued means a request is under way.
CubemapArray::StreamedStart CubemapArray::StartStreamedUpload()
{
    AsyncUploadManager* manager = GetAsyncUploadManagerPtr();
    if (!manager || m_IsReadable || m_FaceSize == 0 || m_Depth <= 0)
        return kStreamedDeclined;
    const int32_t elements = m_Depth * 6;
    // Crunched pixels are stored smaller than their decoded chain: the stream's own size counts.
    const bool crunched = m_Format == 28 || m_Format == 29;
    const uint64_t expected = crunched ? m_StreamData.size : CalculateMipChainByteSize(m_Width, m_Width, m_Format, m_MipCount) * elements;
    AsyncUploadRequest* request = manager->AcquireRequest();
    // Fills in the request's path as it checks the range. On failure the request goes back before
    // anything in this object has changed.
    if (!ResolveTextureStreamData(GetName(), m_StreamData, expected, request->path))
    {
        manager->ReturnRequest(request);
        return kStreamedUnresolved;
    }
    request->texture = m_TexID;
    request->name = GetName();
    request->imageCount = 1;
    request->dimension = 6;
    request->mipCount = m_MipCount;
    request->settings = m_TextureSettings;
    request->lightmapFormat = m_LightmapFormat;
    request->colorSpace = GetActiveTextureColorSpace();
    request->format = m_Format;
    request->offset = m_StreamData.offset;
    request->faceSize = m_FaceSize;
    request->width = request->height = m_Width;
    request->depth = m_Depth;
    request->dataSize = expected;
    m_Uploaded = true;
    m_UploadRequest = request;
    m_UploadGeneration = manager->QueueUploadTexture(request);
    return kStreamedQueued;
}

void CubemapArray::AwakeFromLoadThreaded()
{
    Super::AwakeFromLoadThreaded();
    if (!m_StreamData.path.empty())
        m_StreamedStart = StartStreamedUpload();
}

bool CubemapArray::HasPendingAsyncUpload() const { return m_UploadRequest && !AsyncUploadManager::IsRequestDone(m_UploadRequest, m_UploadGeneration); }

// Returns nothing where the base method returns a bool, so it hides that method instead of
// overriding it. AwakeWithPixels still calls the base one.
void CubemapArray::FinishAsyncUpload()
{
    WaitForTextureUpload(m_UploadRequest, m_UploadGeneration);
}

void CubemapArray::AwakeFromLoad(AwakeFromLoadMode mode)
{
    // A texture woken without post-load preparation (a copy) starts its upload here.
    StreamedStart started = m_StreamedStart;
    if (started == kStreamedNotStarted && !m_StreamData.path.empty())
        started = StartStreamedUpload();
    // Cleared on each wake-up, so that the next one decides afresh and the destructor no longer
    // takes the upload for an unclaimed one.
    m_StreamedStart = kStreamedNotStarted;
    if (started == kStreamedQueued || started == kStreamedUnresolved)
    {
        Texture::AwakeFromLoad(mode);
        // The stream was already tried and refused; going on to AwakeWithPixels would only resolve
        // it again.
        if (started == kStreamedUnresolved)
            return;
        RegisterTextureID(m_TexID);
        // A mode with just the queue bit, or no bits, leaves the upload running, and
        // HasPendingAsyncUpload can be asked about it. Any other bit waits until the pixels have
        // arrived.
        if ((mode & ~kAwakeFromLoadQueue) != 0)
            FinishAsyncUpload();
        return;
    }
    // Reached without a stream or after a declined start; pixels then pass through the CPU buffer.
    AwakeWithPixels(mode, m_FaceSize * static_cast<uint64_t>(m_Depth) * 6, 0);
}

bool CubemapArray::ExtractImage(ImageReference& destination, int32_t blitMode, int32_t) const
{
    // Represents the whole array by the first face of its first cube.
    return ExtractLevelZero(GetFace(0, 0), m_FaceSize, m_Width, m_Width, m_Format, destination, blitMode);
}

ORVIX_IMPLEMENT_CLASS(Texture2DArray, false)
ORVIX_REGISTER_OBJECT_TRANSFER(Texture2DArray)
ORVIX_IMPLEMENT_CLASS(Texture3D, false)
ORVIX_REGISTER_OBJECT_TRANSFER(Texture3D)
ORVIX_IMPLEMENT_CLASS(CubemapArray, false)
ORVIX_REGISTER_OBJECT_TRANSFER(CubemapArray)
