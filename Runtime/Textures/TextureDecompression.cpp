/*
 * Decides whether a compressed texture has to be decoded on the CPU, and decodes it with the
 * routine its format calls for. DecompressNativeTextureFormat checks the arguments and the source
 * size before it hands over to the BC6H, PVRTC, ASTC or ETC code. ConvertGfxFormatRows goes
 * through it for compressed sources and blits other formats slice by slice. The ASTC contexts are
 * the only state kept between calls, shared by all threads behind locks. The remaining functions
 * are lookups over raw format numbers.
 */
#include "Runtime/Textures/TextureDecompression.h"

#include <astcenc.h>

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Textures/BC6HDecompression.h"
#include "Runtime/Textures/ETCDecompression.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/PVRTCDecompression.h"

namespace
{
// One decompress-only LDR context per block edge, made on first use; a context decodes one image at a
// time, so each is used under its own lock.
struct ASTCDecoders
{
    // Guards the lookup and creation of entries in contexts. useMutex[i] is held while contexts[i]
    // decodes, so images with different block edges can decode at the same time.
    Mutex createMutex;
    Mutex useMutex[6];
    astcenc_context* contexts[6] = {};

    // Runs at static destruction, when no decode may still be in progress. Slots whose block edge
    // was not used are null and skipped.
    ~ASTCDecoders()
    {
        for (astcenc_context*& context : contexts)
            if (context)
                astcenc_context_free(context);
    }
};

ASTCDecoders& GetASTCDecoders()
{
    // A function-local static is built on the first call, and the language makes that first call
    // safe against other threads.
    static ASTCDecoders s_Decoders;
    return s_Decoders;
}

// Turns a block edge into its slot in useMutex and contexts: 4 gives 0, 8 gives 3, 12 gives 5. An
// edge outside the table gives -1, which is not a slot.
int32_t ASTCEdgeIndex(int32_t edge)
{
    static const int32_t kEdges[6] = {4, 5, 6, 8, 10, 12};
    for (int32_t i = 0; i < 6; ++i)
        if (kEdges[i] == edge)
            return i;
    return -1;
}

void ReportASTCError(int32_t line)
{
    ConsolePrint("ASTCenc: Internal error: File=%s Line=%d\n", __FILE__, line);
}

// The lock covers both the null test and the creation, so two threads cannot allocate a context
// for the same slot. A failed creation leaves the slot null, returns null and is tried again on
// the next call.
astcenc_context* ASTCContext(int32_t index, int32_t edge)
{
    ASTCDecoders& decoders = GetASTCDecoders();
    Mutex::AutoLock lock(decoders.createMutex);
    if (decoders.contexts[index] == nullptr)
    {
        astcenc_config config;
        const unsigned blockEdge = static_cast<unsigned>(edge);
        // The || keeps the allocation from running on a config that failed to initialise. The
        // context is made for one thread, which matches the thread index 0 passed to
        // astcenc_decompress_image.
        if (astcenc_config_init(ASTCENC_PRF_LDR, blockEdge, blockEdge, 1, ASTCENC_PRE_FASTEST, ASTCENC_FLG_DECOMPRESS_ONLY, &config) != ASTCENC_SUCCESS ||
            astcenc_context_alloc(&config, 1, &decoders.contexts[index]) != ASTCENC_SUCCESS)
        {
            // Clears whatever a failed allocation left behind, so the slot is neither handed out
            // nor freed later.
            decoders.contexts[index] = nullptr;
            ReportASTCError(__LINE__);
        }
    }
    return decoders.contexts[index];
}

// Decodes the full image into a tightly packed temporary buffer and then copies the part that
// fits, because astcenc_image has no field for a row stride such as rowLength. The destination is
// untouched when the context or the decode fails.
bool DecompressASTC(int32_t edge, int32_t width, int32_t height, const uint8_t* source, size_t sourceSize, int32_t rowLength, int32_t rowCount,
    uint8_t* destination)
{
    const int32_t index = ASTCEdgeIndex(edge);
    astcenc_context* context = ASTCContext(index, edge);
    if (context == nullptr)
        return false;
    // Four bytes per RGBA pixel: 100 x 50 needs 20000 bytes. The casts come first so that the
    // product is not computed in 32-bit signed arithmetic.
    const size_t pixelBytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    uint8_t* pixels = static_cast<uint8_t*>(ORVIX_MALLOC_ALIGNED(kMemTempAlloc, pixelBytes, 16));
    void* slices[1] = {pixels};
    astcenc_image image;
    image.dim_x = static_cast<unsigned>(width);
    image.dim_y = static_cast<unsigned>(height);
    image.dim_z = 1;
    image.data_type = ASTCENC_TYPE_U8;
    image.data = slices;
    const astcenc_swizzle identity = {ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
    astcenc_error result;
    {
        ASTCDecoders& decoders = GetASTCDecoders();
        Mutex::AutoLock lock(decoders.useMutex[index]);
        result = astcenc_decompress_image(context, source, sourceSize, &image, &identity, 0);
        // Makes the context ready for its next image. It has to happen before the lock is
        // released, or another thread could start decoding on the old state.
        astcenc_decompress_reset(context);
    }
    if (result != ASTCENC_SUCCESS)
        ReportASTCError(__LINE__);
    else
    {
        // Crops to the smaller of image and destination: width 10 with rowLength 8 copies 32 bytes
        // per row. With a longer rowLength, the pixels past the image width keep their old
        // contents.
        const size_t rowBytes = static_cast<size_t>(std::min(width, rowLength)) * 4;
        for (int32_t y = 0; y < std::min(height, rowCount); ++y)
            std::memcpy(destination + static_cast<size_t>(y) * static_cast<size_t>(rowLength) * 4, pixels + static_cast<size_t>(y) * width * 4,
                rowBytes);
    }
    ORVIX_FREE(kMemTempAlloc, pixels);
    return result == ASTCENC_SUCCESS;
}

// The ETC kernels write whole blocks: they decode into a scratch surface of whole blocks when the
// destination is narrower or shorter than that.
void DecompressETC(int32_t format, int32_t width, int32_t height, const uint8_t* source, int32_t rowLength, int32_t rowCount, uint8_t* destination)
{
    // kTexFormatETC shares the ETC2 RGB kernel, since ETC2 decoders also read ETC1 blocks.
    auto kernel = format == kTexFormatETC2RGBA1 ? DecompressETC2RGBA1Surface : format == kTexFormatETC2RGBA8 ? DecompressETC2RGBA8Surface
                                                                                                             : DecompressETC2RGBSurface;
    if (rowLength >= width && rowCount >= height)
    {
        kernel(destination, source, width, height, rowLength, rowCount);
        return;
    }
    // Rounds both sides up to a multiple of 4: a 5 x 3 image gets an 8 x 4 scratch surface of 128
    // bytes.
    const int32_t scratchWidth = (width + 3) & ~3, scratchHeight = (height + 3) & ~3;
    const size_t scratchBytes = static_cast<size_t>(scratchWidth) * scratchHeight * 4;
    uint8_t* scratch = static_cast<uint8_t*>(ORVIX_MALLOC_ALIGNED(kMemTempAlloc, scratchBytes, 16));
    kernel(scratch, source, width, height, scratchWidth, scratchHeight);
    // Source rows step by scratchWidth and destination rows by rowLength. Only the overlap of the
    // two surfaces is copied, which drops the padding pixels of the last blocks.
    const size_t rowBytes = static_cast<size_t>(std::min(width, rowLength)) * 4;
    for (int32_t y = 0; y < std::min(height, rowCount); ++y)
        std::memcpy(destination + static_cast<size_t>(y) * rowLength * 4, scratch + static_cast<size_t>(y) * scratchWidth * 4, rowBytes);
    ORVIX_FREE(kMemTempAlloc, scratch);
}

// The name is only used in the console warning. Null, for a number outside these ranges, makes
// WarnTextureFormatDecompressed print the number instead.
const char* DecompressionFamily(int32_t format)
{
    if (format >= 10 && format <= 12) return "DXT";
    if (format >= 30 && format <= 33) return "PVRTC";
    if (format == 34) return "ETC";
    if (format == 35 || format == 36) return "ATC";
    if (format >= 41 && format <= 44) return "EAC";
    if (format >= 45 && format <= 47) return "ETC2";
    if (format >= 48 && format <= 59) return "ASTC";
    if (format == 24 || format == 25) return "BC6H/BC7";
    if (format == 26 || format == 27) return "BC4/BC5";
    if (format == 28 || format == 29) return "Crunch";
    return nullptr;
}
} // namespace

bool TextureFormatNeedsDecompression(int32_t format)
{
    // Uncompressed formats answer false without a look at the device's table.
    if (!IsCompressedTextureFormat(format))
        return false;
    return !GetGraphicsCaps().IsFormatSampleable(GetGfxFormatOfTextureFormat(format, false));
}

void WarnTextureFormatDecompressed(int32_t format)
{
    if (const char* family = DecompressionFamily(format))
        ConsolePrint("WARNING: %s texture format is not supported, decompressing texture\n", family);
    else
        ConsolePrint("WARNING: Compressed texture format (%d) is not supported, decompressing texture\n", format);
}

size_t DecompressionSourceSize(int32_t format, int32_t width, int32_t height)
{
    // An empty image gives 0, the same answer as an unhandled format, so
    // DecompressNativeTextureFormat refuses both with one test.
    if (width <= 0 || height <= 0)
        return 0;
    if (IsPVRTCTextureFormat(format))
        return PVRTCSourceSize(format <= kTexFormatPVRTC2RGBA, width, height);
    // Eight bytes per 4 x 4 block, with partial blocks counted whole: 5 x 5 pixels take 2 x 2
    // blocks, or 32 bytes.
    if (format == kTexFormatETC || format == kTexFormatETC2RGB || format == kTexFormatETC2RGBA1)
        return static_cast<size_t>((width + 3) / 4) * static_cast<size_t>((height + 3) / 4) * 8;
    // These blocks are 16 bytes, because alpha has 8 bytes of its own beside the colour: 5 x 5
    // pixels take 64 bytes.
    if (format == kTexFormatETC2RGBA8)
        return static_cast<size_t>((width + 3) / 4) * static_cast<size_t>((height + 3) / 4) * 16;
    if (IsASTCTextureFormat(format))
        return static_cast<size_t>(ComputeTextureSize(width, height, format));
    return 0;
}

bool DecompressNativeTextureFormat(int32_t sourceFormat, int32_t destinationFormat, int32_t width, int32_t height, const uint8_t* source,
    size_t sourceSize, int32_t destinationRowLength, int32_t destinationRowCount, uint8_t* destination)
{
    // Handled ahead of the size lookup, with its own count of 16 bytes per 4 x 4 block: 10 x 6
    // pixels are 3 x 2 blocks, so 96 bytes. The destination holds 16-bit components, so its
    // pointer must be suitably aligned for uint16_t.
    if (sourceFormat == kTexFormatBC6H)
    {
        // Half-float texels have no 8-bit form here: only a half-float destination takes them.
        const size_t blocks = width > 0 && height > 0 ? static_cast<size_t>((width + 3) / 4) * static_cast<size_t>((height + 3) / 4) : 0;
        if (destinationFormat != kTexFormatRGBAHalf || blocks == 0 || source == nullptr || destination == nullptr || sourceSize < blocks * 16 ||
            destinationRowLength <= 0 || destinationRowCount <= 0)
            return false;
        DecompressBC6H(source, false, width, height, destinationRowLength, destinationRowCount, reinterpret_cast<uint16_t*>(destination));
        return true;
    }
    const size_t needed = DecompressionSourceSize(sourceFormat, width, height);
    // All refusals happen before a decoder runs, so the destination is still unwritten when this
    // returns false.
    if (needed == 0 || source == nullptr || destination == nullptr || sourceSize < needed || destinationRowLength <= 0 || destinationRowCount <= 0)
        return false;
    if (IsPVRTCTextureFormat(sourceFormat))
    {
        // The comparison depends on the order of the format numbers and has to agree with the one
        // in DecompressionSourceSize, otherwise the size check and the decoder would assume
        // different layouts.
        DecompressPVRTC(source, sourceSize, sourceFormat <= kTexFormatPVRTC2RGBA, width, height, destinationRowLength, destinationRowCount, destination);
        return true;
    }
    // Passes needed rather than sourceSize, so bytes after this image are not offered to the
    // decoder.
    if (IsASTCTextureFormat(sourceFormat))
        return DecompressASTC(ASTCBlockEdge(sourceFormat), width, height, source, needed, destinationRowLength, destinationRowCount, destination);
    // Only the four ETC formats that DecompressionSourceSize knows can get this far; other formats
    // had a size of 0 or returned above.
    DecompressETC(sourceFormat, width, height, source, destinationRowLength, destinationRowCount, destination);
    return true;
}

// Formats outside the listed ranges give 1, including PVRTC (30 to 33) and ASTC (48 to 59), so 1
// does not mean that a format is uncompressed.
int32_t GetTextureFormatBlockSize(int32_t format)
{
    return (format >= 10 && format <= 12) || (format >= 24 && format <= 29) || (format >= 34 && format <= 36) || (format >= 41 && format <= 47) ? 4 : 1;
}

int32_t GetTextureFormatMinimumSize(int32_t format)
{
    if (format == 30 || format == 31)
        return 16;
    if (format == 32 || format == 33 || format == 60 || format == 61)
        return 8;
    if ((format >= 34 && format <= 36) || (format >= 41 && format <= 47) || (format >= 10 && format <= 12) || (format >= 24 && format <= 27))
        return 4;
    return 1;
}

bool IsReadPixelsFormatSupported(int32_t format, int32_t renderer)
{
    switch (format)
    {
    case 3: case 4: case 5: case 6: case 17: case 20:
        return true;
    // Format 1 is the only one whose answer depends on the renderer.
    case 1:
        return renderer == kGfxRendererOpenGLES2 || renderer == kGfxRendererOpenGLES3 || renderer == kGfxRendererMetal;
    default:
        return false;
    }
}

bool IsHalfFloatTextureFormat(int32_t format) { return format >= 15 && format <= 17; }
bool IsFloatTextureFormat(int32_t format) { return format == 6 || (format >= 18 && format <= 20) || format == 23; }
// Covers the half-float and float sets above plus 22 and 24, so a format can be HDR while both of
// those queries say false.
bool IsHDRTextureFormat(int32_t format) { return format == 6 || (format >= 15 && format <= 20) || (format >= 22 && format <= 24); }

// An unlisted number counts as having no alpha, so a new format with alpha has to be added here.
bool TextureFormatHasAlpha(int32_t format)
{
    switch (format)
    {
    case 1: case 2: case 4: case 5: case 6: case 9: case 11: case 12: case 13: case 14: case 17: case 20: case 25: case 31: case 33: case 36:
    case 46: case 47: case 54: case 55: case 56: case 57: case 58: case 59: case 61:
        return true;
    default:
        return false;
    }
}

bool IsDepthRenderTextureFormat(int32_t format) { return format == kRTFormatDepth || format == kRTFormatShadowmap; }

// These are render-texture format numbers, a separate numbering from the texture formats above.
bool IsFloatRenderTextureFormat(int32_t format)
{
    return format == 2 || (format >= 11 && format <= 15) || format == 22;
}

const PixelFormatDesc& GetPixelFormatDescriptor(int32_t format) { return GetPixelFormatDesc(format); }

namespace
{
// Multiplies before dividing so that block formats do not lose the fraction: 8-byte blocks 4
// pixels wide make 32 bytes for width 16. A format described with block width 0 gives 0 instead of
// a division by zero.
int32_t GfxFormatRowBytes(GfxFormat format, int32_t width)
{
    const TextureFormatDesc& desc = GetTextureFormatDescription(format);
    return desc.blockWidth != 0 ? width * desc.blockBytes / desc.blockWidth : 0;
}
} // namespace

bool ConvertGfxFormatRows(GfxFormat sourceFormat, const uint8_t* source, GfxFormat destinationFormat, uint8_t* destination, uint32_t destinationRowBytes,
    int32_t width, int32_t height, int32_t slices)
{
    if (source == nullptr || destination == nullptr || width <= 0 || height <= 0 || slices <= 0)
        return false;
    const int32_t sourceTextureFormat = static_cast<int32_t>(GetTextureFormatOfGfxFormat(sourceFormat));
    const int32_t destinationTextureFormat = static_cast<int32_t>(GetTextureFormatOfGfxFormat(destinationFormat));
    if (IsCompressedFormat(sourceFormat))
    {
        // No source size is passed in, so the caller must supply at least this many bytes.
        const size_t sourceSize = DecompressionSourceSize(sourceTextureFormat, width, height);
        // The decoder wants the row length in pixels, hence the division by four bytes per RGBA32
        // pixel: 256 row bytes are 64 pixels.
        if (sourceSize == 0 || !DecompressNativeTextureFormat(sourceTextureFormat, destinationTextureFormat, width, height, source, sourceSize,
                                   static_cast<int32_t>(destinationRowBytes / 4), height, destination))
        {
            ErrorStringFormat("Pixels of graphics format %d cannot be decoded to format %d.", static_cast<int32_t>(sourceFormat),
                static_cast<int32_t>(destinationFormat));
            return false;
        }
        return true;
    }
    const uint64_t sourceSlice = ComputeGfxFormatImageSize(width, height, sourceFormat);
    const uint64_t destinationSlice = ComputeGfxFormatImageSize(width, height, destinationFormat);
    for (int32_t slice = 0; slice < slices; ++slice)
    {
        ImageReference from, to;
        // The const_cast is there because the reference takes a mutable pointer; from is only the
        // source side of the blit.
        ImageReferenceInit(from, width, height, GfxFormatRowBytes(sourceFormat, width), sourceTextureFormat, const_cast<uint8_t*>(source));
        ImageReferenceInit(to, width, height, static_cast<int32_t>(destinationRowBytes), destinationTextureFormat, destination);
        if (!ImageReferenceHasPixels(from) || !ImageReferenceHasPixels(to))
        {
            ErrorStringFormat("Pixels of graphics format %d cannot be converted to format %d.", static_cast<int32_t>(sourceFormat),
                static_cast<int32_t>(destinationFormat));
            return false;
        }
        ImageBlit(to, from, 0);
        // Each pointer advances by its own format's image size: for 4 x 4 pixels, a one-byte
        // format moves 16 bytes and a four-byte format 64.
        source += sourceSlice;
        destination += destinationSlice;
    }
    return true;
}

bool ConvertGfxFormatRowsPacked(GfxFormat sourceFormat, const uint8_t* source, GfxFormat destinationFormat, uint8_t* destination, int32_t width,
    int32_t height, int32_t slices)
{
    return ConvertGfxFormatRows(sourceFormat, source, destinationFormat, destination, static_cast<uint32_t>(GfxFormatRowBytes(destinationFormat, width)),
        width, height, slices);
}
