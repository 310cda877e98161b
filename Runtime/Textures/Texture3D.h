#pragma once
// Stacks of equally sized 2D slices (Texture2DArray), volumes (Texture3D) and arrays of cube maps
// (CubemapArray). Unlike 2D textures their
// pixels live in one plain buffer the texture alone owns; the whole buffer goes to the device in one call
// and the CPU copy is freed after upload unless the texture is readable. Main thread.
#include <cstdint>

#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Textures/Texture.h"

struct AsyncUploadRequest;

// What arrays and volumes share: the owned buffer, its sizes and upload bookkeeping. Not a class of its
// own in the object model: the two concrete classes register themselves.
class PixelBufferTexture : public Texture
{
public:
    PixelBufferTexture(MemoryLabel label, ObjectCreationMode mode) : Texture(label, mode) {}
    ~PixelBufferTexture() override;

    void ReleaseBeforeDestroy() override;
    void Reset() override;
    int64_t GetRuntimeMemorySize() const override { return static_cast<int64_t>(m_DataSize); }
    bool CanReloadToGfxDevice() const override { return HoldsPixels() || TextureIsOnDisk(*this); }
    int32_t GetDataWidth() const override { return m_Width; }
    int32_t GetDataHeight() const override { return m_Height; }
    int32_t GetImageCount() const override { return m_Depth; }
    bool IsReadable() const override { return m_IsReadable; }
    void UnloadFromGfxDevice(bool force) override;
    // Without a CPU copy a persistent texture reloads itself, keeping its sampler settings.
    void UploadToGfxDevice() override;
    // Queues streamed pixels with the upload manager (classes that fill a request only).
    void AwakeFromLoadThreaded() override;
    // False when nothing was queued and the pixels, if any, are here; else waits for the queued upload.
    bool FinishAsyncUpload();
    struct AsyncUploadRequest* GetUploadRequest() const { return m_UploadRequest; }
    uint32_t GetUploadGeneration() const { return m_UploadGeneration; }

    // Rebuilds the mips when asked, then uploads.
    void Apply(bool updateMipMaps);
    uint8_t* GetPixelData() const { return m_Data; }
    uint64_t GetDataSize() const { return m_DataSize; }
    bool IsUploaded() const { return m_Uploaded; }
    void SetReadable(bool readable) { m_IsReadable = readable; }
    int32_t GetFormat() const { return m_Format; }

protected:
    // The empty buffer an unreadable texture read with the keep-data option gets holds no pixels: it
    // neither uploads nor stands in for the file a reload reads.
    bool HoldsPixels() const { return m_DataSize != 0 || (m_Data && m_IsReadable); }
    // A fresh buffer of the size (and slack) filled with the byte; null when it cannot be had.
    static uint8_t* AllocateFilled(uint64_t size, uint64_t slack, uint8_t fill);
    void FreeData();
    void Adopt(uint8_t* data, uint64_t size)
    {
        FreeData();
        m_Data = data;
        m_DataSize = size;
    }
    // After a read: the old buffer and device texture go; a record whose blob disagrees with the stored
    // sizes (expected bytes) is refused by name and left empty; else a buffer for the blob, made even for
    // an empty blob when the texture is readable or the reader keeps texture data.
    bool AcceptStoredPixels(bool sane, uint64_t expected, uint32_t blobSize, uint64_t slack, bool keepData);
    // Streamed pixels read into a buffer of the expected size, then the upload unless only queued.
    void AwakeWithPixels(AwakeFromLoadMode mode, uint64_t expected, uint64_t slack);
    virtual void Upload() = 0;
    virtual void RebuildMipMaps() = 0;
    // The class's part of a streamed upload: dimension, format, sizes, depth. False: the pixels are read
    // when the texture wakes instead.
    virtual bool FillAsyncUploadRequest(struct AsyncUploadRequest&) const { return false; }
    // The bytes a streamed upload reads: the stream's own size for the crunched formats.
    uint64_t StreamedUploadSize(uint64_t computed) const { return m_Format == 28 || m_Format == 29 ? m_StreamData.size : computed; }
    // A created buffer (null: the allocation failed, nothing changes) and the sizes it was made for.
    bool StoreCreated(uint8_t* data, uint64_t size, int32_t width, int32_t height, int32_t depth, int32_t format, int32_t mipCount);
    // The device call and the bookkeeping every upload ends with.
    void FinishUpload();
    // What every array and volume stores after its sizes and format: the level count (unless an older
    // form gave it already), the blob size, sampling, the colour space (not volumes), readability, then
    // the pixels.
    template<class TransferFunction, class AfterRead>
    void TransferLevelsAndPixels(TransferFunction& transfer, bool withColorSpace, AfterRead afterRead, bool withMipCount = true)
    {
        uint32_t dataSize = static_cast<uint32_t>(m_DataSize);
        if (withMipCount)
            transfer.Transfer(m_MipCount, "m_MipCount");
        transfer.Transfer(dataSize, "m_DataSize");
        transfer.Transfer(m_TextureSettings, "m_TextureSettings");
        if (withColorSpace)
            transfer.Transfer(m_ColorSpace, "m_ColorSpace");
        transfer.Transfer(m_IsReadable, "m_IsReadable");
        transfer.Align();
        TransferPixels(transfer, afterRead);
    }
    // The pixel blob and the stream information; a read hands the blob's size and the reader's keep-data
    // option to afterRead first.
    template<class TransferFunction, class AfterRead>
    void TransferPixels(TransferFunction& transfer, AfterRead afterRead)
    {
        uint32_t blobSize = m_Data ? static_cast<uint32_t>(m_DataSize) : 0;
        transfer.TransferTypeless(&blobSize, "image data");
        if constexpr (TransferFunction::IsReading())
        {
            afterRead(blobSize, (transfer.GetFlags() & kKeepTextureData) != 0);
            transfer.TransferTypelessData(blobSize, m_DataSize == blobSize ? m_Data : nullptr);
        }
        else
            transfer.TransferTypelessData(blobSize, m_Data);
        transfer.Transfer(m_StreamData, "m_StreamData");
    }

    uint8_t* m_Data = nullptr;
    uint64_t m_DataSize = 0;
    int32_t m_Width = 0, m_Height = 0, m_Depth = 0;
    int32_t m_Format = 5;
    bool m_Uploaded = false;
    bool m_IsReadable = true;

private:
    void CancelAsyncUpload();

    struct AsyncUploadRequest* m_UploadRequest = nullptr;
    uint32_t m_UploadGeneration = 0;
    bool m_StreamRefused = false; // the stream's range was refused when the upload was to be queued
};

class Texture2DArray : public PixelBufferTexture
{
    ORVIX_DECLARE_OBJECT(Texture2DArray, PixelBufferTexture)
    ~Texture2DArray() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    int32_t GetDimension() const override { return 5; }
    bool ExtractImage(ImageReference& destination, int32_t blitMode, int32_t face) const override;

    bool Create(int32_t width, int32_t height, int32_t depth, int32_t format, bool mipMaps);
    uint64_t GetSliceSize() const { return m_SliceSize; }
    // Level 0 of a slice; null without pixels or outside the stack.
    uint8_t* GetSlice(int32_t slice) const;

private:
    void Upload() override;
    void RebuildMipMaps() override;
    bool FillAsyncUploadRequest(AsyncUploadRequest& request) const override;
    void AfterRead(uint32_t blobSize, bool keepData);

    uint64_t m_SliceSize = 0;
};

class Texture3D : public PixelBufferTexture
{
    ORVIX_DECLARE_OBJECT(Texture3D, PixelBufferTexture)
    ~Texture3D() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    int32_t GetDimension() const override { return 3; }
    bool ExtractImage(ImageReference& destination, int32_t blitMode, int32_t face) const override;

    bool Create(int32_t width, int32_t height, int32_t depth, int32_t format, bool mipMaps);
    int32_t GetDepth() const { return m_Depth; }

private:
    void Upload() override;
    void RebuildMipMaps() override;
    bool FillAsyncUploadRequest(AsyncUploadRequest& request) const override;
    void AfterRead(uint32_t blobSize, bool keepData);
};

// Cube maps sampled as one cube-array texture: cube 0 faces 0-5, cube 1 faces 0-5, ..., each face its mip
// chain of width x width levels. Only where the device samples cube arrays.
class CubemapArray : public PixelBufferTexture
{
    ORVIX_DECLARE_OBJECT(CubemapArray, PixelBufferTexture)
    ~CubemapArray() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    void ReleaseBeforeDestroy() override;
    // Streamed pixels of a texture that keeps no CPU copy are queued on the upload ring here, on the
    // thread that loads the texture.
    void AwakeFromLoadThreaded() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    int32_t GetImageCount() const override { return m_Depth * 6; }
    int32_t GetDimension() const override { return 6; }
    bool ExtractImage(ImageReference& destination, int32_t blitMode, int32_t face) const override;
    // Keeps the device texture through unloads and reloads unless forced.
    void UnloadFromGfxDevice(bool force) override;
    void UploadToGfxDevice() override;

    // The height is only checked: the width sizes the square faces.
    bool InitTexture(int32_t width, int32_t height, int32_t cubemapCount, int32_t format, bool mipChain);
    int32_t GetCubemapCount() const { return m_Depth; }
    uint64_t GetFaceSize() const { return m_FaceSize; }
    // Level 0 of face (0-5) of a cube; null without pixels or outside the array.
    uint8_t* GetFace(int32_t cube, int32_t face) const;
    void SetKeepsGPUTexture(bool keep) { m_KeepsGPUTexture = keep; }

    struct AsyncUploadRequest* GetUploadRequest() const { return m_UploadRequest; }
    uint32_t GetUploadGeneration() const { return m_UploadGeneration; }
    bool HasPendingAsyncUpload() const;
    // Blocks until the queued pixels are on the device.
    void FinishAsyncUpload();

private:
    void Upload() override;
    void RebuildMipMaps() override;
    void AfterRead(uint32_t blobSize, bool keepData);
    enum StreamedStart : uint8_t
    {
        kStreamedNotStarted,
        kStreamedQueued,
        kStreamedUnresolved, // the range or file is wrong (reported): the texture stays empty
        kStreamedDeclined,   // a readable texture keeps its pixels: they are read on waking
    };
    StreamedStart StartStreamedUpload();

    uint64_t m_FaceSize = 0;
    bool m_KeepsGPUTexture = false;
    StreamedStart m_StreamedStart = kStreamedNotStarted;
    struct AsyncUploadRequest* m_UploadRequest = nullptr;
    uint32_t m_UploadGeneration = 0;
};

// Whether the device samples cube-map arrays.
bool DeviceSupportsCubemapArrays();

// Bytes of a volume's levels from the largest (each level halves all three sides, never below 1).
uint64_t VolumeMipChainByteSize(int32_t width, int32_t height, int32_t depth, int32_t format, int32_t levels);
// Levels until width, height and depth are all 1.
int32_t FullVolumeMipCount(int32_t width, int32_t height, int32_t depth);

template<class TransferFunction>
void Texture2DArray::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    if constexpr (TransferIsRemapping<TransferFunction>())
        return;
    else
    {
        transfer.Transfer(m_Width, "m_Width");
        transfer.Transfer(m_Height, "m_Height");
        transfer.Transfer(m_Depth, "m_Depth");
        transfer.Transfer(m_Format, "m_Format");
        TransferLevelsAndPixels(transfer, true, [this](uint32_t blobSize, bool keepData) { AfterRead(blobSize, keepData); });
    }
}

template<class TransferFunction>
void Texture3D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    if constexpr (TransferIsRemapping<TransferFunction>())
        return;
    else
    {
        transfer.Transfer(m_Width, "m_Width");
        transfer.Transfer(m_Height, "m_Height");
        transfer.Transfer(m_Depth, "m_Depth");
        transfer.Transfer(m_Format, "m_Format");
        bool storedMipCount = true;
        if constexpr (TransferFunction::IsConvertingRead())
            if (transfer.IsOldVersion(1))
            {
                bool mipMap = false;
                transfer.Transfer(mipMap, "m_MipMap");
                m_MipCount = mipMap ? FullVolumeMipCount(m_Width, m_Height, m_Depth) : 1;
                storedMipCount = false;
            }
        TransferLevelsAndPixels(transfer, false, [this](uint32_t blobSize, bool keepData) { AfterRead(blobSize, keepData); }, storedMipCount);
    }
}

template<class TransferFunction>
void CubemapArray::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    if constexpr (TransferIsRemapping<TransferFunction>())
        return;
    else
    {
        transfer.Transfer(m_Width, "m_Width");
        transfer.Transfer(m_Depth, "m_CubemapCount");
        transfer.Transfer(m_Format, "m_Format");
        if constexpr (TransferFunction::IsReading())
            m_Height = m_Width;
        TransferLevelsAndPixels(transfer, true, [this](uint32_t blobSize, bool keepData) { AfterRead(blobSize, keepData); });
    }
}
