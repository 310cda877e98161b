#pragma once
// Two-dimensional textures: the pixels on the CPU in a shared, reference-counted record that an upload
// may hold while a writer takes a private copy; creation with size and format checks; uploads with mip
// skipping and, on devices that want power-of-two sizes, resized and padded copies; mip rebuilding; the
// stored form. Main thread; the device may hold records on the render thread.
#include <atomic>
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Textures/Texture.h"

// All images one after the other, each a full mip chain (or one level), plus one pixel of slack for
// uncompressed formats.
class TextureImageData
{
public:
    // allocate: give the record its bytes; fill: set them to 0xCD.
    TextureImageData(MemoryLabel label, int32_t width, int32_t height, int32_t format, uint64_t imageSize, int32_t imageCount, int32_t mipCount,
        bool allocate, bool fill);
    TextureImageData(const TextureImageData&) = delete;
    TextureImageData& operator=(const TextureImageData&) = delete;

    static TextureImageData* Create(MemoryLabel label, int32_t width, int32_t height, int32_t format, uint64_t imageSize, int32_t imageCount,
        int32_t mipCount, bool allocate, bool fill);
    TextureImageData* Copy() const;

    void AddRef() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
    // The holder that drops the count to zero frees the record.
    void Release();
    int32_t GetRefCount() const { return m_RefCount.load(std::memory_order_acquire); }

    uint8_t* GetData() { return m_Bytes.data(); }
    const uint8_t* GetData() const { return m_Bytes.data(); }
    size_t GetDataSize() const { return m_Bytes.size(); }
    bool HasPixels() const { return !m_Bytes.empty(); }
    // Level `mip` of image `image`; null without pixels.
    uint8_t* GetLevel(int32_t image, int32_t mip);
    int32_t GetWidth() const { return m_Width; }
    int32_t GetHeight() const { return m_Height; }
    int32_t GetFormat() const { return m_Format; }
    uint64_t GetImageSize() const { return m_ImageSize; }
    int32_t GetImageCount() const { return m_ImageCount; }
    int32_t GetMipCount() const { return m_MipCount; }

private:
    ~TextureImageData() = default;

    MemoryLabel m_Label;
    std::atomic<int32_t> m_RefCount{1};
    dynamic_array<uint8_t> m_Bytes;
    int32_t m_Width, m_Height, m_Format;
    uint64_t m_ImageSize;
    int32_t m_ImageCount;
    int32_t m_MipCount;
};

enum Texture2DFlags : uint32_t
{
    kTexture2DMipMaps = 1 << 0,
    kTexture2DDontFill = 1 << 2,
    kTexture2DKeepDeviceTexture = 1 << 3,
    kTexture2DNoCPUData = 1 << 4,
};

class Texture2D : public Texture
{
    ORVIX_DECLARE_OBJECT(Texture2D, Texture)
    ~Texture2D() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    void ReleaseBeforeDestroy() override;
    // Streamed pixels are queued on the upload ring here, on the thread that loads the texture, so that
    // loading can wait for them before the texture goes live.
    void AwakeFromLoadThreaded() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Reset() override;
    // The CPU copy of the pixels, while the texture keeps one.
    int64_t GetRuntimeMemorySize() const override;

    void ApplySettings() override;
    TextureID GetTextureID() const override { return m_HasPaddedCopy ? m_SecondTexID : m_TexID; }
    int32_t GetGLWidth() const override { return m_GLWidth; }
    int32_t GetGLHeight() const override { return m_GLHeight; }
    void GetTexelSize(float& x, float& y) const override;
    bool IsNonPowerOfTwoAllowed() const override;
    bool CanReloadToGfxDevice() const override;
    int32_t GetDataWidth() const override { return m_Width; }
    int32_t GetDataHeight() const override { return m_Height; }
    int32_t GetImageCount() const override { return m_ImageCount; }
    int32_t GetDimension() const override { return m_TextureDimension; }
    bool IsReadable() const override { return m_IsReadable; }
    void UnloadFromGfxDevice(bool force) override;
    void UploadToGfxDevice() override;
    // Level 0 of the face into the destination's size and format (blit mode of Image.h); compressed
    // pixels are decoded first.
    bool ExtractImage(ImageReference& destination, int32_t blitMode, int32_t face) const override;
    // chooseLevelBySize: the level nearest the destination's size instead of level 0. Blit mode 0 repeats
    // the last copied column and row over the rest of the destination.
    bool ExtractImage(ImageReference& destination, int32_t blitMode, bool chooseLevelBySize, int32_t face) const;

    virtual void UploadTexture(bool unused = false);
    virtual int32_t GetTextureFormat() const { return m_TextureFormat; }
    // flags: Texture2DFlags; mipCount -1 for the full chain of the device size.
    virtual bool InitTexture(int32_t width, int32_t height, int32_t format, uint32_t flags, int32_t imageCount, int32_t mipCount,
        intptr_t nativeTexture = 0);
    virtual void UpdateImageData();
    virtual void UpdateImageDataNoMips() { UploadTexture(); }
    virtual void RebuildMipMap();

    // Updates mips (unless compressed) and uploads; the second flag frees the CPU copy for good.
    void Apply(bool updateMipMaps, bool makeNoLongerReadable);
    // A writable view of a face's level; false without pixels and for compressed formats.
    bool GetWritableImage(int32_t face, int32_t mip, ImageReference& out);
    // Copy on write: the texture's record becomes private before any write.
    void UnshareTextureData();

    TextureImageData* GetTextureData() const { return m_TexData; }
    uint64_t GetImageSize() const { return m_TexData ? m_TexData->GetImageSize() : 0; }
    int32_t GetMipCount() const { return m_MipCount; }
    bool IsUploaded() const { return m_Uploaded; }
    bool HasPaddedCopy() const { return m_HasPaddedCopy; }
    void SetReadable(bool readable) { m_IsReadable = readable; }
    // The CPU copy goes for good after the next upload; the texture is never reloaded.
    void MakeUnreadable()
    {
        m_IsReadable = false;
        m_MadeUnreadable = true;
    }
    uint32_t GetInitFlags() const { return m_InitFlags; }
    // Blocks until pixels queued on the upload ring are on the device.
    void FinishAsyncUpload();
    bool HasPendingAsyncUpload() const;
    // The last request queued on the upload ring (null when none is held) and the generation it had.
    struct AsyncUploadRequest* GetUploadRequest() const { return m_UploadRequest; }
    uint32_t GetUploadGeneration() const { return m_UploadGeneration; }
    // Content building: the pixels now lie in a resource file at the range given; the record keeps only
    // their layout, and the texture stores where they are.
    void SetStreamedPixels(const StreamingInfo& info);

protected:
    // Level bytes of the stored layout for this texture's sizes.
    uint64_t ExpectedImageSize(int32_t mipCount) const;
    void DeleteGfxTexture();
    void DropTextureData();
    void PrepareUploadImages(TextureImageData*& main, TextureImageData*& second);
    void UploadImage(TextureID id, TextureImageData& image, uint32_t uploadFlags);
    // Levels the device is given for a prepared image.
    int32_t UploadMipCount(const TextureImageData& image) const;
    // Pixels that lie in a resource file of the data folder, read into the record; false (reported by
    // name) when the file is outside the folder, the range past its end, or the size not the record's.
    bool ReadStreamedPixels();
    enum StreamedStart : uint8_t
    {
        kStreamedNotStarted,
        kStreamedQueued,
        kStreamedUnresolved, // the range or file is wrong (reported): the texture stays empty
        kStreamedDeclined,   // this texture cannot go through the ring: its pixels are read on waking
    };
    // Hands streamed pixels to the upload ring. Touches only the texture and the ring, so it may run on
    // the loading thread.
    StreamedStart StartStreamedUpload();
    // What the texture's own class adds to a request: sizes, format, path and offset; the path is set
    // already.
    virtual void FillAsyncUploadRequest(struct AsyncUploadRequest& request);
    // Main thread: the texture counts as uploaded under its identifier and lets its CPU copy go.
    void AdoptStreamedUpload();
    // Whether the stored pixels go to the device as they are (no resized or padded copy).
    bool UploadsAsStored() const;
    // Levels 1 and up of one image from its level 0, for the levels the record holds.
    void RebuildImageMips(int32_t image);
    // After a read: sizes from the stored fields, a record of the stored sizes when the stored fields
    // agree with each other; false (reported) when they do not.
    bool AcceptStoredLayout(int32_t width, int32_t height, int32_t format, int32_t imageSize, int32_t imageCount, int32_t mipCount, uint32_t blobSize,
        bool keepData);
    MemoryLabel RecordLabel() const;

    TextureImageData* m_TexData = nullptr;
    int32_t m_TextureDimension = 0;
    int32_t m_Width = 0, m_Height = 0;
    int32_t m_TextureFormat = -1;
    int32_t m_CompleteImageSize = 0;
    int32_t m_ImageCount = 0;
    int32_t m_GLWidth = 0, m_GLHeight = 0;
    uint32_t m_InitFlags = 0;
    bool m_PowerOfTwo = true;
    bool m_Uploaded = false;
    bool m_HasPaddedCopy = false;
    bool m_IsReadable = true;
    bool m_MadeUnreadable = false;
    TextureID m_SecondTexID = 0;
    struct AsyncUploadRequest* m_UploadRequest = nullptr;
    uint32_t m_UploadGeneration = 0;
    // What post-load preparation did with the streamed pixels, until waking takes it over.
    StreamedStart m_StreamedStart = kStreamedNotStarted;
};

// Valid stored texture formats: 1-27, 30-36, 41-63.
bool IsValidTextureFormat(int32_t format);
// Pixel bytes read from a file of the other byte order: 16-bit units of the 16-bit packed formats, 32-bit
// units of ARGBFloat.
void SwapPixelBytes(uint8_t* bytes, size_t size, int32_t format);

template<class TransferFunction>
void Texture2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    if constexpr (TransferIsRemapping<TransferFunction>())
        return;
    else
    {
        // Transfers work on a record of the texture's own; an upload in flight keeps the one it holds.
        UnshareTextureData();
        int32_t width = m_TexData ? m_TexData->GetWidth() : 0;
        int32_t height = m_TexData ? m_TexData->GetHeight() : 0;
        int32_t imageSize = m_TexData ? static_cast<int32_t>(m_TexData->GetImageSize()) : 0;
        int32_t format = m_TexData ? m_TexData->GetFormat() : 0;
        int32_t mipCount = m_TexData ? m_TexData->GetMipCount() : 1;
        int32_t imageCount = m_TexData ? m_TexData->GetImageCount() : 0;
        transfer.Transfer(width, "m_Width");
        transfer.Transfer(height, "m_Height");
        transfer.Transfer(imageSize, "m_CompleteImageSize");
        transfer.Transfer(format, "m_TextureFormat");
        bool convertedMips = false;
        if constexpr (TransferFunction::IsConvertingRead())
            if (transfer.IsOldVersion(1))
            {
                bool mipMap = false;
                transfer.Transfer(mipMap, "m_MipMap");
                mipCount = mipMap ? FullMipCountOfSize(GetGLSize(width, true, format), GetGLSize(height, true, format)) : 1;
                convertedMips = true;
            }
        if (!convertedMips)
            transfer.Transfer(mipCount, "m_MipCount");
        transfer.Transfer(m_IsReadable, "m_IsReadable");
        transfer.Align();
        transfer.Transfer(imageCount, "m_ImageCount");
        transfer.Transfer(m_TextureDimension, "m_TextureDimension");
        transfer.Transfer(m_TextureSettings, "m_TextureSettings");
        transfer.Transfer(m_LightmapFormat, "m_LightmapFormat");
        transfer.Transfer(m_ColorSpace, "m_ColorSpace");

        uint32_t blobSize = m_TexData ? static_cast<uint32_t>(m_TexData->GetImageSize() * m_TexData->GetImageCount()) : 0;
        if (m_TexData && !m_TexData->HasPixels())
            blobSize = 0;
        transfer.TransferTypeless(&blobSize, "image data");
        if constexpr (TransferFunction::IsReading())
        {
            const bool keepData = (transfer.GetFlags() & kKeepTextureData) != 0;
            const bool accepted = AcceptStoredLayout(width, height, format, imageSize, imageCount, mipCount, blobSize, keepData);
            uint8_t* into = accepted && m_TexData && m_TexData->HasPixels() && blobSize != 0 ? m_TexData->GetData() : nullptr;
            transfer.TransferTypelessData(blobSize, into);
            if constexpr (TransferFunction::IsConvertingRead())
                if (into && (transfer.GetFlags() & kSwapEndianess))
                    SwapPixelBytes(into, blobSize, format);
        }
        else
            transfer.TransferTypelessData(blobSize, m_TexData && blobSize ? m_TexData->GetData() : nullptr);
        transfer.Transfer(m_StreamData, "m_StreamData");
    }
}
