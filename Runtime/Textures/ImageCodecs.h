#pragma once
// PNG, JPEG and EXR for textures: decoders that read a header and then the whole image into a caller's
// rows, the loader that picks the decoder by the first byte and re-creates the texture at the image's
// size (an 8 x 8 red question mark when nothing decodes), and the encoders over an image or a texture's
// first level. Rows of textures run bottom-up, so encoders write the last row first and the loader puts
// the first decoded row last. Both libraries report errors by jumping back into the operation, which then
// cleans up and fails. Main thread.
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"

struct GlobalCallbacks;
struct ImageReference;
class Texture2D;

// Copies up to `count` bytes into `buffer`; returns how many it copied.
typedef size_t (*ImageReadFunction)(void* context, uint8_t* buffer, size_t count);

class ImageDecoder
{
public:
    virtual ~ImageDecoder() = default;
    // Stores the reader and reads the header.
    void SetSource(ImageReadFunction reader, void* context)
    {
        m_Reader = reader;
        m_ReaderContext = context;
        ReadHeader();
    }
    virtual void ReadHeader() = 0;
    // The whole image into rows of rowBytes; flip puts the first image row last. False (and failed) on
    // any error or an unsupported destination format.
    virtual bool Decode(uint8_t* destination, int32_t rowBytes, bool flip, int32_t format) = 0;

    uint32_t GetWidth() const { return m_Width; }
    uint32_t GetHeight() const { return m_Height; }
    bool HasFailed() const { return m_Failed; }
    // The fewest encoded bytes that can honestly hold an image of the header's size: a header claiming
    // more than its data can expand to is refused before its pixels are allocated.
    uint64_t GetMinimumEncodedBytes() const { return m_MinimumEncodedBytes; }

    // Fails the decoder from a library callback.
    void MarkFailed()
    {
        m_Failed = true;
        m_Width = m_Height = 0;
    }
    size_t Read(uint8_t* buffer, size_t count) { return m_Reader ? m_Reader(m_ReaderContext, buffer, count) : 0; }

protected:
    uint32_t m_Width = 0;
    uint32_t m_Height = 0;
    uint64_t m_MinimumEncodedBytes = 0;
    bool m_Failed = false;
    ImageReadFunction m_Reader = nullptr;
    void* m_ReaderContext = nullptr;
    void* m_Library = nullptr;     // the codec's main structure
    void* m_LibraryInfo = nullptr; // its info or error structure
};

class PngDecoder : public ImageDecoder
{
public:
    ~PngDecoder() override;
    void ReadHeader() override;
    // Destination formats: BGRA32, ARGB32, RGBA32.
    bool Decode(uint8_t* destination, int32_t rowBytes, bool flip, int32_t format) override;

private:
    void Free();
    void* m_State = nullptr; // the jump target and row pointers, outside every jumped frame
    bool m_StrictChecksums = false;
    uint32_t m_ReadBack = 0;
};

class JpegDecoder : public ImageDecoder
{
public:
    ~JpegDecoder() override;
    void ReadHeader() override;
    // Destination formats: RGB24, RGBA32, ARGB32, BGR24, BGRA32.
    bool Decode(uint8_t* destination, int32_t rowBytes, bool flip, int32_t format) override;

private:
    void Free();
    void* m_State = nullptr;
};

// Reads a (pointer, remaining length) pair, advancing it.
struct MemoryImageSource
{
    const uint8_t* data;
    size_t remaining;
};
size_t ReadMemoryImageSource(void* context, uint8_t* buffer, size_t count);

// Append the encoded bytes to `out`; false when nothing was produced.
bool EncodeImageToPNG(const ImageReference& image, dynamic_array<uint8_t>& out);
bool EncodeImageToJPG(const ImageReference& image, int32_t quality, dynamic_array<uint8_t>& out);
// flags: bit 0 store 32-bit floats (else halves); bit 1 ZIP, bit 2 RLE, bit 3 PIZ compression.
bool EncodeImageToEXR(const ImageReference& image, uint32_t flags, dynamic_array<uint8_t>& out);

enum ImageEncodeKind : int32_t
{
    kImageEncodePNG = 0,
    kImageEncodeJPG = 1,
    kImageEncodeEXR = 2,
};
// The texture's level 0; option: JPEG quality or EXR flags.
bool EncodeTexture(Texture2D& texture, dynamic_array<uint8_t>& out, int32_t kind, uint32_t option);
bool LoadImageIntoTexture(Texture2D& texture, const uint8_t* bytes, size_t length, bool compress, bool markNonReadable);

// The image-conversion module's start-up, per-module and clean-up hooks: it has no work of its own at
// either end, but takes its entries in the engine's callback lists like every module.
void RegisterImageConversionModule(GlobalCallbacks& callbacks);
