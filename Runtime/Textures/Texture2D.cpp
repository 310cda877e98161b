/*
 * Holds the pixels of a two-dimensional texture in a reference-counted record and gets them onto
 * the device. A layout is set either by InitTexture, for textures made at run time, or by
 * AcceptStoredLayout, for stored ones; pixels kept in a resource file then go through the
 * asynchronous upload ring or are read here, and the others go through UploadTexture directly. An
 * image the device cannot take as stored is uploaded scaled to the device size, often with a
 * padded second texture beside it. The record may be shared, so code that writes pixels calls
 * UnshareTextureData first. Textures that are not readable lose their record once uploaded.
 */
#include "Runtime/Textures/Texture2D.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/utilities/ImageBlit.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Objects/Files/StreamedResource.h"
#include "Runtime/Serialization/Files/FileUtilities.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Textures/AsyncUploadManager.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/TextureDecompression.h"

namespace
{
// Largest side, in pixels, that InitTexture and AcceptStoredLayout accept; 16384 itself passes.
constexpr int32_t kMaxTextureEdge = 16384;

// Bytes of the levels of one image.
uint64_t ChainBytes(int32_t width, int32_t height, int32_t format, int32_t mips) { return CalculateMipChainByteSize(width, height, format, mips); }

// One spare pixel after the last image of an uncompressed record, 4 bytes for RGBA32. GetLevel
// never hands it out as a level, but InitTexture counts it against its size limit.
size_t SlackBytes(int32_t format) { return IsCompressedTextureFormat(format) ? 0 : static_cast<size_t>(TextureFormatBytesPerPixel(format)); }

void ReportTextureError(const Object* texture, const char* message) { ErrorStringObject(message, texture->GetInstanceID()); }
} // namespace

// The accepted numbers have gaps: 0, 28, 29, 37 to 40 and everything above 63 are refused, as are
// negative values.
bool IsValidTextureFormat(int32_t format) { return (format >= 1 && format <= 27) || (format >= 30 && format <= 36) || (format >= 41 && format <= 63); }

// Reverses the byte order of each pixel in place, for the 16-bit and 32-bit formats listed; other
// formats are left untouched. A trailing partial pixel stays as it is: with 5 bytes of a two-byte
// format, bytes 0 to 3 are swapped in pairs and byte 4 is not.
void SwapPixelBytes(uint8_t* bytes, size_t size, int32_t format)
{
    if (format == 2 || format == 7 || format == 13)
        for (size_t i = 0; i + 2 <= size; i += 2)
            std::swap(bytes[i], bytes[i + 1]);
    else if (format == 6)
        for (size_t i = 0; i + 4 <= size; i += 4)
        {
            // The outer pair and then the inner pair: bytes A B C D become D C B A.
            std::swap(bytes[i], bytes[i + 3]);
            std::swap(bytes[i + 1], bytes[i + 2]);
        }
}

// ---------------------------------------------------------------------------------------------------------
// TextureImageData

TextureImageData::TextureImageData(MemoryLabel label, int32_t width, int32_t height, int32_t format, uint64_t imageSize, int32_t imageCount,
    int32_t mipCount, bool allocate, bool fill)
    : m_Label(label), m_Bytes(label), m_Width(width), m_Height(height), m_Format(format), m_ImageSize(imageSize), m_ImageCount(imageCount),
      m_MipCount(mipCount)
{
    // A record without pixels still carries the layout, which a streamed upload needs; its byte
    // array stays empty, so GetLevel answers null for it.
    if (!allocate)
        return;
    // The product is formed in 64 bits before the cast, so several large images do not wrap in
    // 32-bit arithmetic.
    m_Bytes.resize_uninitialized(static_cast<size_t>(imageSize * static_cast<uint64_t>(imageCount)) + SlackBytes(format));
    // Gives pixels nobody has written yet a fixed pattern instead of leftover memory. Callers that
    // overwrite the whole record pass false and save the pass over it.
    if (fill)
        std::memset(m_Bytes.data(), 0xCD, m_Bytes.size());
}

// The record is built in memory taken from its label, so it must go back through Release, which
// pairs with this allocation, and never through delete.
TextureImageData* TextureImageData::Create(MemoryLabel label, int32_t width, int32_t height, int32_t format, uint64_t imageSize, int32_t imageCount,
    int32_t mipCount, bool allocate, bool fill)
{
    void* memory = ORVIX_MALLOC(label, sizeof(TextureImageData));
    return new (memory) TextureImageData(label, width, height, format, imageSize, imageCount, mipCount, allocate, fill);
}

// Makes a separate record with the same layout and its own pixels, and the caller owns the
// reference. The new record is created without an allocation because the assignment below sizes
// the array; copying a record that holds only a layout gives another one without pixels.
TextureImageData* TextureImageData::Copy() const
{
    TextureImageData* copy = Create(m_Label, m_Width, m_Height, m_Format, m_ImageSize, m_ImageCount, m_MipCount, false, false);
    copy->m_Bytes = m_Bytes;
    return copy;
}

void TextureImageData::Release()
{
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // The acquire-release order makes writes by holders that released earlier visible before the
    // record is destroyed.
    if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // Copied out first because the label is a member and is gone once the destructor has run.
    const MemoryLabel label = m_Label;
    this->~TextureImageData();
    ORVIX_FREE(label, this);
}

// Images lie one after another, each with its full chain from the largest level down. For 4x4
// RGBA32 with 3 levels the levels take 64, 16 and 4 bytes, so an image is 84 bytes and level 2 of
// image 1 starts at 84 + 64 + 16 = 164. Null for an index out of range or a record without pixels.
uint8_t* TextureImageData::GetLevel(int32_t image, int32_t mip)
{
    if (m_Bytes.empty() || image < 0 || image >= m_ImageCount || mip < 0 || mip >= m_MipCount)
        return nullptr;
    return m_Bytes.data() + static_cast<size_t>(m_ImageSize) * image + ChainBytes(m_Width, m_Height, m_Format, mip);
}

// ---------------------------------------------------------------------------------------------------------
// Texture2D

Texture2D::Texture2D(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode)
{
    // Reserves the identifier of the padded copy up front. Whether a device texture exists under
    // it is a separate matter, tracked by m_HasPaddedCopy.
    if (GfxDevice* device = GetGfxDevicePtr())
        m_SecondTexID = device->CreateTextureID();
}

Texture2D::~Texture2D()
{
    // Queued while loading but never woken: the ring must not fill a device texture nobody owns.
    if (m_StreamedStart == kStreamedQueued)
        if (AsyncUploadManager* manager = GetAsyncUploadManagerPtr())
            manager->Cancel(m_UploadRequest, m_UploadGeneration);
    DropTextureData();
    DeleteGfxTexture();
}

// Pixels of a texture that lives under the texture cache label are allocated under that label too;
// all other records count as kMemTexture.
MemoryLabel Texture2D::RecordLabel() const { return GetMemoryLabel() == kMemTextureCache ? MemoryLabel(kMemTextureCache) : MemoryLabel(kMemTexture); }

// Gives up this texture's reference only: a record that another holder shares stays alive.
// Afterwards the texture has no layout record either, so methods that read m_TexData must test it
// for null.
void Texture2D::DropTextureData()
{
    if (m_TexData)
        m_TexData->Release();
    m_TexData = nullptr;
}

// Deletes the device textures but leaves both identifiers reserved, so that a later upload can
// fill the same ones again. Each flag is cleared with its texture, which keeps a repeated call
// from deleting it twice.
void Texture2D::DeleteGfxTexture()
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    // InitTexture sets this flag whenever it registers a native texture under the identifier, so
    // the registration is withdrawn here.
    if ((m_InitFlags & kTexture2DNoCPUData) && m_TexID != 0)
        device->UnregisterNativeTexture(m_TexID);
    if (m_Uploaded)
    {
        device->DeleteTexture(m_TexID);
        m_Uploaded = false;
    }
    if (m_HasPaddedCopy)
    {
        device->DeleteTexture(m_SecondTexID);
        m_HasPaddedCopy = false;
    }
}

void Texture2D::ReleaseBeforeDestroy()
{
    // The upload is cancelled before the device textures go, since the ring would otherwise still
    // be writing to an identifier that is being deleted and freed.
    if (AsyncUploadManager* manager = GetAsyncUploadManagerPtr())
        manager->Cancel(m_UploadRequest, m_UploadGeneration);
    m_UploadRequest = nullptr;
    DeleteGfxTexture();
    UnregisterTextureID(m_SecondTexID);
    // Freed only after its device texture is deleted and its entry in the identifier map is
    // removed; once freed, the number no longer belongs to this texture, hence the zero below.
    if (m_SecondTexID != 0)
        if (GfxDevice* device = GetGfxDevicePtr())
            device->FreeTextureID(m_SecondTexID);
    m_SecondTexID = 0;
    Super::ReleaseBeforeDestroy();
}

void Texture2D::Reset()
{
    Super::Reset();
    m_TextureSettings.Reset();
}

// Adds the CPU pixels to the base size. A shared record is counted in full by each texture that
// holds it, so sums over textures can exceed the memory really used.
int64_t Texture2D::GetRuntimeMemorySize() const
{
    return Super::GetRuntimeMemorySize() + (m_TexData ? static_cast<int64_t>(m_TexData->GetDataSize()) : 0);
}

// Starts the upload of streamed pixels early. The outcome waits in m_StreamedStart until
// AwakeFromLoad acts on it, or until the destructor cancels the request if that call never comes.
void Texture2D::AwakeFromLoadThreaded()
{
    Super::AwakeFromLoadThreaded();
    if (!m_StreamData.path.empty() && m_TexData)
        m_StreamedStart = StartStreamedUpload();
}

// Finishes loading by one of three routes: a streamed upload that was queued is adopted, one that
// was declined has its pixels read here and uploaded directly, and pixels already in the record
// are uploaded directly.
void Texture2D::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // With this bit set only the base class part runs; nothing is uploaded and m_StreamedStart
    // keeps its value.
    if (mode & 0x20)
        return;
    if (!m_StreamData.path.empty() && m_TexData)
    {
        // A texture woken without post-load preparation (a copy) starts its upload here.
        const StreamedStart started = m_StreamedStart != kStreamedNotStarted ? m_StreamedStart : StartStreamedUpload();
        // Cleared before any of the returns below, so that a later wake starts a new upload and
        // the destructor does not cancel one that was already adopted.
        m_StreamedStart = kStreamedNotStarted;
        if (started == kStreamedQueued)
        {
            AdoptStreamedUpload();
            // Loading integrates a texture only once its upload is done; a texture woken any other way
            // (read again after a device reset, a copy) is not live before its pixels are on the device,
            // nor can the ring's settings land after the caller's.
            FinishAsyncUpload();
            return;
        }
        // The stored range failed the same checks a direct read would make, so reading it here is
        // not tried; the texture stays without pixels.
        if (started == kStreamedUnresolved)
        {
            DropTextureData();
            return;
        }
        if (m_Width == 0 || m_Height == 0)
        {
            // Nothing was queued and there is no layout to read into: a copy of a texture whose CPU copy went
            // with its upload stores no size.
            RegisterTextureID(m_TexID);
            ReportTextureError(this, "No texture data available. Please mark the texture readable or don't instantiate it.");
            DropTextureData();
            return;
        }
        if (!ReadStreamedPixels())
            return;
    }
    // Reached by pixels stored with the object and by those ReadStreamedPixels has just read.
    if (m_TexData)
        UploadTexture();
}

// Reads all images of the chain from the resource file into the record in one block. On failure
// the record is dropped and false is returned, so the caller must not go on to upload.
bool Texture2D::ReadStreamedPixels()
{
    const uint64_t expected = m_TexData->GetImageSize() * static_cast<uint64_t>(m_TexData->GetImageCount());
    uint8_t* destination = nullptr;
    // When the stored size differs from the layout's, the destination stays null and the call
    // below is still made, because that call reports the mismatch with the texture's name.
    if (expected != 0 && m_StreamData.size == expected)
    {
        if (!m_TexData->HasPixels())
        {
            // The replacement is created before the old record is dropped, since its image size
            // and counts are read from the old one.
            TextureImageData* allocated = TextureImageData::Create(RecordLabel(), m_Width, m_Height, m_TextureFormat, m_TexData->GetImageSize(),
                m_TexData->GetImageCount(), m_TexData->GetMipCount(), true, false);
            DropTextureData();
            m_TexData = allocated;
        }
        // The read overwrites the pixels, which another texture may be sharing.
        UnshareTextureData();
        destination = m_TexData->GetData();
    }
    if (!ReadTextureStreamData(GetName(), m_StreamData, destination, expected))
    {
        DropTextureData();
        return false;
    }
    return true;
}

// With a padded copy the answer follows the image, not the device texture: a 100x50 image gives
// 0.01 and 0.02 whatever size it was padded to.
void Texture2D::GetTexelSize(float& x, float& y) const
{
    if (m_HasPaddedCopy && m_Width > 0 && m_Height > 0)
    {
        x = 1.0f / m_Width;
        y = 1.0f / m_Height;
        return;
    }
    Super::GetTexelSize(x, y);
}

// Support level 0 allows no such texture and level 2 allows all of them. Level 1 allows only
// textures without mip levels, and not compressed ones where the device wants powers of two for
// those.
bool Texture2D::IsNonPowerOfTwoAllowed() const
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (caps.npotSupport == 0)
        return false;
    if (caps.npotSupport == 1 && caps.compressedTexturesNeedPowerOfTwo && IsCompressedTextureFormat(m_TextureFormat))
        return false;
    return caps.npotSupport == 2 || !HasMipMap();
}

// Tells whether the pixels can be had again after the device loses them: from the record, or from
// the serialized file. A texture that Apply made unreadable has given up its record and is not
// restored from disk.
bool Texture2D::CanReloadToGfxDevice() const
{
    if (m_MadeUnreadable)
        return false;
    return m_TexData != nullptr || m_IsReadable || TextureIsOnDisk(*this);
}

// A texture made unreadable is kept unless forced, because UploadToGfxDevice would not bring it
// back.
void Texture2D::UnloadFromGfxDevice(bool force)
{
    if (m_MadeUnreadable && !force)
        return;
    DeleteGfxTexture();
}

void Texture2D::UploadToGfxDevice()
{
    if (m_MadeUnreadable)
        return;
    if (m_TexData == nullptr && !m_IsReadable)
    {
        // The CPU copy went after the first upload: the stored object has the pixels. The sampler settings
        // are the ones scripts gave it since, not the stored ones.
        if (IsPersistent())
            if (PathNamePersistentManager* manager = GetPathNamePersistentManager())
            {
                // Saved across the reload, which overwrites the member with the stored values.
                const GLTextureSettings settings = m_TextureSettings;
                manager->ReloadFromDisk(*this);
                m_TextureSettings = settings;
            }
        // Still needed after a successful reload: whatever was uploaded during it used the stored
        // settings, and these are the restored ones.
        ApplySettings();
        return;
    }
    UploadTexture();
}

// Works on a copy, so the filter limit of the format reaches the device while m_TextureSettings
// keeps the mode that was asked for. The padded copy gets the same settings, since it may be the
// texture that is bound.
void Texture2D::ApplySettings()
{
    GLTextureSettings settings = m_TextureSettings;
    settings.m_FilterMode = TextureFormatFilterLimit(m_TextureFormat, settings.m_FilterMode);
    ApplyTextureSettingsToDevice(settings, m_TexID, GetDimension() == 0 ? 2 : GetDimension(), HasMipMap(), GetActiveTextureColorSpace(),
        GetShadowSamplingMode(), !m_PowerOfTwo);
    if (m_HasPaddedCopy)
        ApplyTextureSettingsToDevice(settings, m_SecondTexID, 2, HasMipMap(), GetActiveTextureColorSpace(), GetShadowSamplingMode(), !m_PowerOfTwo);
}

uint64_t Texture2D::ExpectedImageSize(int32_t mipCount) const { return ChainBytes(m_Width, m_Height, m_TextureFormat, mipCount); }

// Gives the texture a new layout, with a fresh record unless the flags say there is no CPU data.
// Every check comes before the first change, so a false return leaves the old texture as it was.
// Nothing is uploaded here.
bool Texture2D::InitTexture(int32_t width, int32_t height, int32_t format, uint32_t flags, int32_t imageCount, int32_t mipCount, intptr_t nativeTexture)
{
    if (width < 0 || height < 0 || width > kMaxTextureEdge || height > kMaxTextureEdge)
    {
        ReportTextureError(this, "Texture has out of range width / height");
        return false;
    }
    if (!IsValidTextureFormat(format))
    {
        ReportTextureError(this, "TextureFormat is invalid!");
        return false;
    }
    // Only formats 15 to 22 are tested against the device here; other valid formats go on without
    // this test.
    if (format >= 15 && format <= 22 && !GetGraphicsCaps().IsFormatSampleable(GetGfxFormatOfTextureFormat(format, false)))
    {
        ErrorStringObject(FormatString("TextureFormat %d is not supported on this platform", format).c_str(), GetInstanceID());
        return false;
    }
    const bool mips = (flags & kTexture2DMipMaps) != 0;
    const int32_t glWidth = GetGLSize(width, mips, format), glHeight = GetGLSize(height, mips, format);
    const int32_t fullCount = FullMipCountOfSize(glWidth, glHeight);
    int32_t levels = 1;
    // An explicit count from 1 to the full count is taken, -1 asks for the full chain, and
    // anything else falls back to one level. For a device size of 256x64 the full count is 9, so 4
    // gives 4, -1 gives 9, and 0 or 12 gives 1.
    if (mips)
        levels = mipCount > 0 && mipCount <= fullCount ? mipCount : (mipCount == -1 ? fullCount : 1);
    const uint64_t imageSize = ChainBytes(width, height, format, levels);
    // All images and the spare pixel together must fit a signed 32-bit size, which also makes the
    // cast to m_CompleteImageSize below exact. This refusal, unlike those above, reports nothing.
    if (imageCount < 1 || imageSize * static_cast<uint64_t>(imageCount) + SlackBytes(format) > 0x7FFFFFFFu)
        return false;
    if (nativeTexture)
    {
        if (GfxDevice* device = GetGfxDevicePtr())
            device->RegisterNativeTexture(m_TexID, nativeTexture, 2);
        // The pixels belong to the native texture, so no record is allocated, and DeleteGfxTexture
        // knows from the flag to unregister it.
        flags |= kTexture2DNoCPUData;
    }
    DropTextureData();
    if ((flags & kTexture2DKeepDeviceTexture) == 0)
        DeleteGfxTexture();
    m_InitFlags = flags;
    m_TextureDimension = 2;
    m_Width = width;
    m_Height = height;
    m_TextureFormat = format;
    m_CompleteImageSize = static_cast<int32_t>(imageSize);
    m_ImageCount = imageCount;
    m_GLWidth = glWidth;
    m_GLHeight = glHeight;
    m_MipCount = levels;
    if ((flags & kTexture2DNoCPUData) == 0)
        m_TexData = TextureImageData::Create(RecordLabel(), width, height, format, imageSize, imageCount, levels, true, (flags & kTexture2DDontFill) == 0);
    // A side of zero gets a texel size of 1 instead of a division by zero.
    SetTexelSize(glWidth > 0 ? 1.0f / glWidth : 1.0f, glHeight > 0 ? 1.0f / glHeight : 1.0f);
    // Taken from the image size, not the device size, because UploadsAsStored asks whether the
    // image can go up without resizing.
    m_PowerOfTwo = IsPowerOfTwo(width) && IsPowerOfTwo(height);
    return true;
}

// Takes over a layout read from a file. The old record and device textures go in either case; on
// false the texture is left empty with no record, so the caller must not read pixels into it. A
// blobSize of 0 means that no pixels follow, as with streamed ones.
bool Texture2D::AcceptStoredLayout(int32_t width, int32_t height, int32_t format, int32_t imageSize, int32_t imageCount, int32_t mipCount,
    uint32_t blobSize, bool keepData)
{
    UnshareTextureData();
    DeleteGfxTexture();
    DropTextureData();
    // Stored sizes come from files that may be damaged or downloaded: the record is sized from them only
    // when they agree with each other and with the bytes that follow.
    const bool sizesValid = width >= 0 && height >= 0 && width <= kMaxTextureEdge && height <= kMaxTextureEdge && imageCount >= 0 &&
                            imageCount <= 6 && mipCount >= 1 && mipCount <= 15 && (width == 0 || height == 0 || IsValidTextureFormat(format));
    // The chain size is computed only from values that passed the range checks. An image without a
    // side expects 0 bytes, and its stored image size must then be 0 as well.
    const uint64_t expected = sizesValid && width > 0 && height > 0 ? ChainBytes(width, height, format, mipCount) : 0;
    // A negative image size counts as 0. For 4x4 RGBA32 with 3 levels the image size must be 84,
    // and with six images the blob must be either 0 or 504 bytes.
    const bool consistent = sizesValid && static_cast<uint64_t>(std::max(imageSize, 0)) == expected &&
                            (blobSize == 0 || static_cast<uint64_t>(blobSize) == expected * static_cast<uint64_t>(imageCount));
    if (!consistent)
    {
        ErrorStringFormat("Texture '%s' has stored data that does not match its size and format (%dx%d, format %d, %d mip levels, %d images "
                          "of %d bytes, %u bytes of pixels); it is left empty.",
            GetName(), width, height, format, mipCount, imageCount, imageSize, blobSize);
        // Size, counts and format are reset together, so that later calls see an empty texture in
        // a valid format and not a mixture of rejected values.
        m_Width = m_Height = m_CompleteImageSize = m_ImageCount = 0;
        m_GLWidth = m_GLHeight = 0;
        m_MipCount = 1;
        m_TextureFormat = kTexFormatARGB32;
        return false;
    }
    m_Width = width;
    m_Height = height;
    m_TextureFormat = format;
    m_CompleteImageSize = imageSize;
    m_ImageCount = imageCount;
    m_GLWidth = GetGLSize(width, mipCount > 1, format);
    m_GLHeight = GetGLSize(height, mipCount > 1, format);
    m_MipCount = mipCount;
    // Streamed pixels of an unreadable texture get a layout without memory, since the ring uploads
    // them without a CPU copy. If the ring declines, ReadStreamedPixels allocates the memory then.
    const bool allocate = blobSize != 0 || m_IsReadable || keepData;
    m_TexData = TextureImageData::Create(RecordLabel(), width, height, format, static_cast<uint64_t>(imageSize), imageCount, mipCount, allocate && expected > 0,
        false);
    SetTexelSize(m_GLWidth > 0 ? 1.0f / m_GLWidth : 1.0f, m_GLHeight > 0 ? 1.0f / m_GLHeight : 1.0f);
    m_PowerOfTwo = IsPowerOfTwo(width) && IsPowerOfTwo(height);
    return true;
}

// Gives this texture a record of its own before a write; other holders keep the old pixels. It
// must run before any pointer into the record is taken, because the record may be replaced.
void Texture2D::UnshareTextureData()
{
    if (m_TexData == nullptr || m_TexData->GetRefCount() == 1)
        return;
    TextureImageData* copy = m_TexData->Copy();
    m_TexData->Release();
    m_TexData = copy;
}

// On success the image points straight into the record, so it is valid only until the record is
// dropped or replaced. Writes reach the device with the next upload. Compressed formats are
// refused, as their pixels cannot be addressed one by one.
bool Texture2D::GetWritableImage(int32_t face, int32_t mip, ImageReference& out)
{
    if (m_TexData == nullptr)
        return false;
    UnshareTextureData();
    if (IsCompressedTextureFormat(m_TextureFormat) || !m_TexData->HasPixels())
        return false;
    uint8_t* level = m_TexData->GetLevel(face, mip);
    if (level == nullptr)
        return false;
    // Each level halves the sides, rounding down but never below 1: level 2 of 8x2 is 2x1.
    const int32_t w = std::max(m_Width >> mip, 1), h = std::max(m_Height >> mip, 1);
    ImageReferenceInit(out, w, h, TextureFormatBytesForPixels(w, m_TextureFormat), m_TextureFormat, level);
    return out.pixels != nullptr;
}

bool Texture2D::ExtractImage(ImageReference& destination, int32_t blitMode, int32_t face) const
{
    return ExtractImage(destination, blitMode, false, face);
}

namespace
{
// Only mode 0 extends edges. The smaller of the two sizes marks the part the copy covered: 100x50
// into 128x64 passes 100 and 50, and the rest is filled from the edge pixels.
void BlitExtracted(ImageReference& destination, const ImageReference& source, int32_t blitMode)
{
    ImageBlit(destination, source, blitMode);
    if (blitMode == 0)
        ImageExtendEdges(destination, std::min(source.width, destination.width), std::min(source.height, destination.height));
}
} // namespace

// Copies or scales one level into the destination, decoding compressed pixels first. False means
// that nothing was written: there is no record, the level does not exist, or the decoder failed.
bool Texture2D::ExtractImage(ImageReference& destination, int32_t blitMode, bool chooseLevelBySize, int32_t face) const
{
    if (m_TexData == nullptr)
    {
        ReportTextureError(this, "Texture is not accessible.");
        return false;
    }
    TextureImageData& data = *m_TexData;
    int32_t mip = 0;
    // The choice is limited to the levels the record holds, so a very small destination gets the
    // smallest one available.
    if (chooseLevelBySize)
        mip = std::min(ChooseMipLevelForSize(m_Width, m_Height, destination.width, destination.height), std::max(data.GetMipCount() - 1, 0));
    const uint8_t* level = data.GetLevel(face, mip);
    if (level == nullptr)
        return false;
    const int32_t width = std::max(m_Width >> mip, 1), height = std::max(m_Height >> mip, 1);
    if (IsCompressedTextureFormat(m_TextureFormat))
    {
        // The decoder writes whole blocks: its image is the level rounded up to them. BC6H keeps its
        // range in half floats where the device samples them.
        const int32_t decodedFormat =
            m_TextureFormat == kTexFormatBC6H && GetGraphicsCaps().textureFormatSupport[kTexFormatRGBAHalf] ? kTexFormatRGBAHalf : kTexFormatRGBA32;
        // Rounds each side up to a multiple of 4: a 10x6 level decodes into 12x8.
        Image decoded((width + 3) & ~3, (height + 3) & ~3, decodedFormat);
        // Bytes from this level to the end of the record, the most the decoder may read.
        const size_t available = data.GetDataSize() - static_cast<size_t>(level - data.GetData());
        if (!ImageHasData(decoded) ||
            !DecompressNativeTextureFormat(m_TextureFormat, decodedFormat, width, height, level, available, decoded.width, decoded.height, decoded.pixels))
            return false;
        // The crop back to the true size keeps the filler of partial blocks out of the scaled
        // result.
        BlitExtracted(destination, ImageSubImage(decoded, 0, 0, width, height), blitMode);
        return true;
    }
    ImageReference source;
    ImageReferenceInit(source, width, height, TextureFormatBytesForPixels(width, m_TextureFormat), m_TextureFormat, const_cast<uint8_t*>(level));
    if (source.pixels == nullptr)
        return false;
    BlitExtracted(destination, source, blitMode);
    return true;
}

// True when the image needs no resized copy. Both sides must be whole blocks, and they must be
// powers of two unless the device takes others: with 4x4 blocks a 2x2 image fails, although both
// sides are powers of two.
bool Texture2D::UploadsAsStored() const
{
    const int32_t block = GetTextureFormatBlockSize(m_TextureFormat);
    return m_Width % block == 0 && m_Height % block == 0 && (m_PowerOfTwo || IsNonPowerOfTwoAllowed());
}

// Queued means that the ring owns the upload, declined that the caller should read the pixels
// itself, and unresolved that the stored range cannot be read at all. Needs a record, at least a
// layout, in m_TexData.
Texture2D::StreamedStart Texture2D::StartStreamedUpload()
{
    AsyncUploadManager* manager = GetAsyncUploadManagerPtr();
    // The ring makes device textures only: readable textures, and cube maps that need a resized copy, read
    // their pixels here. A cube map's six faces travel as one block.
    const int32_t images = GetDimension() == 4 ? 6 : 1;
    if (!manager || m_IsReadable || m_ImageCount != images || m_TexData->GetImageCount() != images || (images != 1 && !UploadsAsStored()) ||
        m_Width == 0 || m_Height == 0)
        return kStreamedDeclined;
    const uint64_t expected = m_TexData->GetImageSize() * static_cast<uint64_t>(images);
    AsyncUploadRequest* request = manager->AcquireRequest();
    if (!ResolveTextureStreamData(GetName(), m_StreamData, expected, request->path))
    {
        // The request was never queued, so it goes straight back to the manager.
        manager->ReturnRequest(request);
        return kStreamedUnresolved;
    }
    if (m_TextureDimension == 1)
        m_TextureDimension = 2;
    request->texture = m_TexID;
    request->dimension = GetDimension();
    request->mipCount = m_TexData->GetMipCount();
    FillAsyncUploadRequest(*request);
    // The request carries its own copy of the settings, so later changes on the texture do not
    // reach an upload already under way.
    request->settings = m_TextureSettings;
    request->lightmapFormat = m_LightmapFormat;
    request->colorSpace = GetActiveTextureColorSpace();
    request->shadowSamplingMode = GetShadowSamplingMode();
    request->offset = m_StreamData.offset;
    request->name = GetName();
    m_UploadRequest = request;
    // Requests are acquired and returned, so the pointer alone does not name an upload;
    // cancelling, polling and waiting all pass the generation along with it.
    m_UploadGeneration = manager->QueueUploadTexture(request);
    return kStreamedQueued;
}

void Texture2D::FillAsyncUploadRequest(AsyncUploadRequest& request)
{
    request.format = m_TextureFormat;
    request.width = m_Width;
    request.height = m_Height;
    request.dataSize = m_TexData->GetImageSize();
    if (UploadsAsStored())
        return;
    // The ring makes the scaled and the padded copies the direct upload would make.
    request.needsConversion = true;
    // From here the data size is the stored image and width and height are the device target,
    // which replaces the values set above.
    request.dataWidth = m_Width;
    request.dataHeight = m_Height;
    request.width = m_GLWidth;
    request.height = m_GLHeight;
    request.convertedFormat = IsCompressedTextureFormat(m_TextureFormat) ? kTexFormatRGBA32 : m_TextureFormat;
    request.convertedMipCount = std::min(m_MipCount, FullMipCountOfSize(m_GLWidth, m_GLHeight));
    // A second texture is made only when the sizes differ. An image converted merely because of
    // its blocks, with a device size equal to its own, gets none. AdoptStreamedUpload repeats this
    // condition and has to agree with it.
    request.hasSecondTexture = (m_Width != m_GLWidth || m_Height != m_GLHeight) && m_LightmapFormat != 6;
    request.secondTexture = m_SecondTexID;
}

// Brings the members to the state a finished upload leaves, although the ring may still be
// working; AwakeFromLoad waits right afterwards. The sides are not zero here, because
// StartStreamedUpload declines such textures.
void Texture2D::AdoptStreamedUpload()
{
    // With lightmap format 6 the padded image is the main texture, so its texel size follows the
    // device size.
    if (m_LightmapFormat == 6 && !UploadsAsStored())
        SetTexelSize(1.0f / m_GLWidth, 1.0f / m_GLHeight);
    else
        SetTexelSize(1.0f / m_Width, 1.0f / m_Height);
    RegisterTextureID(m_TexID);
    if ((m_Width != m_GLWidth || m_Height != m_GLHeight) && m_LightmapFormat != 6 && !UploadsAsStored())
    {
        m_HasPaddedCopy = true;
        RegisterTextureID(m_SecondTexID);
    }
    // Set so that DeleteGfxTexture also removes a texture the ring made.
    m_Uploaded = true;
    DropTextureData();
}

// Keeps the present layout but drops the pixels and the device textures, and points the texture at
// bytes in a resource file. Nothing is read until the texture is woken.
void Texture2D::SetStreamedPixels(const StreamingInfo& info)
{
    AcceptStoredLayout(m_Width, m_Height, m_TextureFormat, m_CompleteImageSize, m_ImageCount, m_MipCount, 0, false);
    m_StreamData = info;
}

bool Texture2D::HasPendingAsyncUpload() const { return m_UploadRequest && !AsyncUploadManager::IsRequestDone(m_UploadRequest, m_UploadGeneration); }

void Texture2D::FinishAsyncUpload()
{
    WaitForTextureUpload(m_UploadRequest, m_UploadGeneration);
}

// Produces the image for the texture's own identifier and the one for the padded copy. The caller
// receives one reference to each and must release both, even when they are the same record.
void Texture2D::PrepareUploadImages(TextureImageData*& main, TextureImageData*& second)
{
    if (UploadsAsStored())
    {
        // Two references, because main and second both name this record and are released
        // separately.
        m_TexData->AddRef();
        m_TexData->AddRef();
        main = second = m_TexData;
        SetTexelSize(1.0f / m_Width, 1.0f / m_Height);
        return;
    }
    const bool compressed = IsCompressedTextureFormat(m_TextureFormat);
    const int32_t mips = std::min(m_MipCount, FullMipCountOfSize(m_GLWidth, m_GLHeight));
    TextureImageData* resized = nullptr;
    if (m_LightmapFormat != 6)
    {
        // A scaled copy at the device size, each level scaled from the source level nearest its size;
        // compressed sources are decoded to RGBA32 first.
        const int32_t format = compressed ? kTexFormatRGBA32 : m_TextureFormat;
        resized = TextureImageData::Create(kMemTexture, m_GLWidth, m_GLHeight, format, ChainBytes(m_GLWidth, m_GLHeight, format, mips), m_ImageCount,
            mips, true, false);
        for (int32_t face = 0; face < m_ImageCount; ++face)
            for (int32_t mip = 0; mip < mips; ++mip)
            {
                const int32_t w = std::max(m_GLWidth >> mip, 1), h = std::max(m_GLHeight >> mip, 1);
                ImageReference level;
                ImageReferenceInit(level, w, h, TextureFormatBytesForPixels(w, format), format, resized->GetLevel(face, mip));
                ExtractImage(level, kImageScaleBilinear, true, face);
            }
    }
    // An unscaled copy padded to the device size.
    TextureImageData* padded = TextureImageData::Create(kMemTexture, m_GLWidth, m_GLHeight, m_TextureFormat,
        ChainBytes(m_GLWidth, m_GLHeight, m_TextureFormat, mips), m_ImageCount, mips, true, false);
    for (int32_t face = 0; face < m_ImageCount; ++face)
        for (int32_t mip = 0; mip < mips; ++mip)
        {
            const int32_t sw = std::max(m_Width >> mip, 1), sh = std::max(m_Height >> mip, 1);
            const int32_t dw = std::max(m_GLWidth >> mip, 1), dh = std::max(m_GLHeight >> mip, 1);
            const uint8_t* source = mip < m_MipCount ? m_TexData->GetLevel(face, mip) : nullptr;
            uint8_t* target = padded->GetLevel(face, mip);
            if (source == nullptr || target == nullptr)
                continue;
            if (compressed)
                CopyBlockRows(m_TextureFormat, source, sw, sh, target, dw, dh, true);
            else
            {
                ImageReference from, to;
                ImageReferenceInit(from, sw, sh, TextureFormatBytesForPixels(sw, m_TextureFormat), m_TextureFormat, const_cast<uint8_t*>(source));
                ImageReferenceInit(to, dw, dh, TextureFormatBytesForPixels(dw, m_TextureFormat), m_TextureFormat, target);
                ImageBlitAt(to, 0, 0, from);
                // The padded record was allocated without a fill, so the area outside the image
                // must be written; repeating the edge also keeps filtering at the border from
                // mixing in foreign colours.
                ImageExtendEdges(to, std::min(sw, dw), std::min(sh, dh));
            }
        }
    // Format 6 is never scaled: the padded image becomes the main texture, and the record itself
    // stands in as second, which UploadTexture releases without uploading.
    if (m_LightmapFormat == 6)
    {
        main = padded;
        m_TexData->AddRef();
        second = m_TexData;
    }
    else
    {
        main = resized;
        second = padded;
    }
}

// Where the chain must be complete this can exceed the levels the record holds, and UploadImage
// makes the missing ones.
int32_t Texture2D::UploadMipCount(const TextureImageData& image) const
{
    // OpenGL without immutable storage samples a texture only when its chain is complete.
    const GfxDevice* device = GetGfxDevicePtr();
    const int32_t renderer = device ? device->GetRenderer() : 0;
    const bool openGL = renderer == kGfxRendererOpenGLES2 || renderer == kGfxRendererOpenGLES3 || renderer == kGfxRendererOpenGLES31;
    if (!openGL || GetGraphicsCaps().gles.hasTextureStorage)
        return image.GetMipCount();
    // Counted from the device size: 8x8 with mip levels needs 4, even if the record holds only 2.
    return HasMipMap() ? FullMipCountOfSize(m_GLWidth, m_GLHeight) : 1;
}

void Texture2D::UploadImage(TextureID id, TextureImageData& image, uint32_t uploadFlags)
{
    const uint8_t* pixels = image.GetData();
    size_t size = static_cast<size_t>(image.GetImageSize());
    const int32_t width = image.GetWidth(), height = image.GetHeight(), format = image.GetFormat();
    int32_t mips = std::max(UploadMipCount(image), 1);
    dynamic_array<uint8_t> chain(kMemTempAlloc);
    if (mips > image.GetMipCount())
    {
        if (IsCompressedTextureFormat(format))
            mips = image.GetMipCount(); // blocks cannot be rescaled here: the device gets the levels held
        else
        {
            // The levels the record lacks, each scaled from the one above it.
            chain.resize_uninitialized(static_cast<size_t>(ChainBytes(width, height, format, mips)));
            // The held levels keep their offsets, since the longer chain has the same layout from
            // the start.
            std::memcpy(chain.data(), pixels, size);
            // Ascending order matters, as each level is made from the one before. With 2 of 4
            // levels of 8x8 held, the 2x2 level comes from the 4x4 one and the 1x1 level from
            // that.
            for (int32_t mip = image.GetMipCount(); mip < mips; ++mip)
            {
                ImageReference from, to;
                const int32_t sw = std::max(width >> (mip - 1), 1), sh = std::max(height >> (mip - 1), 1);
                const int32_t dw = std::max(width >> mip, 1), dh = std::max(height >> mip, 1);
                ImageReferenceInit(from, sw, sh, TextureFormatBytesForPixels(sw, format), format, chain.data() + ChainBytes(width, height, format, mip - 1));
                ImageReferenceInit(to, dw, dh, TextureFormatBytesForPixels(dw, format), format, chain.data() + ChainBytes(width, height, format, mip));
                PixelFormatRemap(from, to, kImageScaleBilinear);
            }
            pixels = chain.data();
            size = chain.size();
        }
    }
    UploadTexture2DData(id, pixels, size, width, height, mips, format, uploadFlags, m_LightmapFormat, GetActiveTextureColorSpace(), GetMasterTextureLimit());
    RegisterTextureID(id);
    GLTextureSettings settings = m_TextureSettings;
    settings.m_FilterMode = TextureFormatFilterLimit(image.GetFormat(), settings.m_FilterMode);
    ApplyTextureSettingsToDevice(settings, id, 2, image.GetMipCount() > 1, GetActiveTextureColorSpace(), GetShadowSamplingMode(),
        !IsPowerOfTwo(image.GetWidth()) || !IsPowerOfTwo(image.GetHeight()));
}

// Uploads the record directly and finishes with the identifiers registered and the settings
// applied. A missing record is reported, while an image without a side or without pixels is passed
// over quietly.
void Texture2D::UploadTexture(bool)
{
    if (m_TexData == nullptr)
    {
        ReportTextureError(this, "No texture data available to upload");
        return;
    }
    if (m_Width == 0 || m_Height == 0 || !m_TexData->HasPixels())
        return;
    TextureImageData* main = nullptr;
    TextureImageData* second = nullptr;
    PrepareUploadImages(main, second);
    if (m_TextureDimension == 1)
        m_TextureDimension = 2;
    // The uploaded image decides the device size here, so the texel size matches what is really
    // sampled.
    if (m_LightmapFormat == 6)
    {
        m_GLWidth = main->GetWidth();
        m_GLHeight = main->GetHeight();
        SetTexelSize(1.0f / m_GLWidth, 1.0f / m_GLHeight);
    }
    UploadImage(m_TexID, *main, m_IsReadable ? 3u : 1u);
    m_Uploaded = true;
    main->Release();
    if ((m_Width != m_GLWidth || m_Height != m_GLHeight) && m_LightmapFormat != 6)
    {
        m_HasPaddedCopy = true;
        UploadImage(m_SecondTexID, *second, 1u);
    }
    second->Release();
    if (GfxDevice* device = GetGfxDevicePtr())
        device->SetTextureName(m_TexID, GetName());
    // The point where an unreadable texture loses its CPU copy. Apply relies on it: clearing
    // m_IsReadable before the upload is what frees the pixels.
    if (!m_IsReadable)
        DropTextureData();
}

// Recomputes the lower levels of every image from level 0, in the CPU record only; an upload has
// to follow. Does nothing for a texture that neither asked for mip levels nor has more than one.
void Texture2D::RebuildMipMap()
{
    if ((m_InitFlags & kTexture2DMipMaps) == 0 && !HasMipMap())
        return;
    if (IsCompressedTextureFormat(m_TextureFormat))
    {
        ReportTextureError(this, "Rebuilding mipmaps of compressed textures is not supported");
        return;
    }
    if (m_TexData == nullptr || !m_TexData->HasPixels())
        return;
    // The levels are rewritten in place, so a shared record must be copied first.
    UnshareTextureData();
    for (int32_t image = 0; image < m_TexData->GetImageCount(); ++image)
        RebuildImageMips(image);
}

// A 16x16 image has 5 possible levels; if its record holds 3, the loop below makes only 8x8 and
// 4x4, and the full generator, which would write past the record, is not used.
void Texture2D::RebuildImageMips(int32_t image)
{
    // The chain generator fills every level of the data size and refuses a texture without a side; a record
    // that holds fewer levels (an explicit mip count) gets only those.
    if (m_Width == 0 || m_Height == 0 || m_TexData->GetMipCount() >= CalculateMipMapCount(m_Width, m_Height, 1))
    {
        GenerateMipMaps(m_TexData->GetLevel(image, 0), m_Width, m_Height, 1, m_TextureFormat);
        return;
    }
    // Each level reads the one above it, so the loop has to run from large to small.
    for (int32_t mip = 1; mip < m_TexData->GetMipCount(); ++mip)
    {
        ImageReference from, to;
        const int32_t sw = std::max(m_Width >> (mip - 1), 1), sh = std::max(m_Height >> (mip - 1), 1);
        const int32_t dw = std::max(m_Width >> mip, 1), dh = std::max(m_Height >> mip, 1);
        ImageReferenceInit(from, sw, sh, TextureFormatBytesForPixels(sw, m_TextureFormat), m_TextureFormat, m_TexData->GetLevel(image, mip - 1));
        ImageReferenceInit(to, dw, dh, TextureFormatBytesForPixels(dw, m_TextureFormat), m_TextureFormat, m_TexData->GetLevel(image, mip));
        PixelFormatRemap(from, to, kImageScaleBilinear);
    }
}

void Texture2D::UpdateImageData()
{
    RebuildMipMap();
    UploadTexture();
}

void Texture2D::Apply(bool updateMipMaps, bool makeNoLongerReadable)
{
    // Both flags must change before the upload: UploadTexture reads m_IsReadable to decide whether
    // to keep the record, and m_MadeUnreadable stops later reloads from expecting pixels.
    if (makeNoLongerReadable)
    {
        m_IsReadable = false;
        m_MadeUnreadable = true;
    }
    // Compressed textures skip the rebuild even when it was asked for, since RebuildMipMap would
    // only report an error for them.
    if (IsCompressedTextureFormat(m_TextureFormat) || !updateMipMaps)
        UpdateImageDataNoMips();
    else
        UpdateImageData();
}

ORVIX_IMPLEMENT_CLASS(Texture2D, false)
ORVIX_REGISTER_OBJECT_TRANSFER(Texture2D)
