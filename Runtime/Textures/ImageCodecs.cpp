/*
 * Turns PNG and JPEG bytes into texture pixels, and images into PNG, JPEG or EXR bytes appended to
 * an array. Loading picks a decoder from the first byte, reads the header, prepares the texture
 * for that size and decodes into it, or falls back to a small placeholder image. Each decoder must
 * read its header before decoding and frees its library state after one decode. Files store the
 * top row first and images here the bottom row first, so rows are reversed both ways. Library
 * callbacks find their state through the library's error pointer, and errors come back as a false
 * result.
 */
#include "Runtime/Textures/ImageCodecs.h"

#include <png.h>
#include <setjmp.h>
#include <cstdio>
#include <jpeglib.h>
#include <tinyexr.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Loading/GlobalCallbacks.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/TextureDecompression.h"

// Library errors leave through longjmp: no frame between a library call and the setjmp that catches it
// holds an object with a destructor. Everything such a frame owns is kept in plain structs and freed on
// both paths by the caller after the jump.

size_t ReadMemoryImageSource(void* context, uint8_t* buffer, size_t count)
{
    // Hands out the next bytes and moves the source forward, so it can be read through only once.
    // A count below the one requested means the data has ended.
    MemoryImageSource& source = *static_cast<MemoryImageSource*>(context);
    const size_t n = std::min(count, source.remaining);
    if (n)
        std::memcpy(buffer, source.data, n);
    source.data += n;
    source.remaining -= n;
    return n;
}

// ---------------------------------------------------------------------------------------------------------
// PNG decoding

namespace
{
constexpr uint64_t kDeflateMaxExpansion = 1032;
// The library version the codecs are written against; every 1.6 library accepts it.
constexpr char kPngVersion[] = "1.6.10";

// Registered as libpng's error pointer, which the error and read callbacks both use to get back to
// the decoder. The row table is kept here so that it can still be freed after a jump has abandoned
// the decoding frame.
struct PngReadState
{
    jmp_buf jump;
    ImageDecoder* decoder;
    png_bytep* rows;
};

void PngError(png_structp png, png_const_charp)
{
    // libpng requires that an error handler does not return; the jump lands in whichever function
    // last called setjmp on this state.
    PngReadState* state = static_cast<PngReadState*>(png_get_error_ptr(png));
    longjmp(state->jump, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep data, png_size_t length)
{
    PngReadState* state = static_cast<PngReadState*>(png_get_error_ptr(png));
    // libpng expects exactly the length it asked for, so a short read is raised as an error and
    // ends the decode.
    if (state->decoder->Read(data, length) < length)
        png_error(png, "Read Error");
}
} // namespace

PngDecoder::~PngDecoder() { Free(); }

// The library structs go first because they still point to the state. All pointers are cleared, so
// repeated calls are harmless, and a half-built decoder with no info struct is handled too.
void PngDecoder::Free()
{
    png_structp png = static_cast<png_structp>(m_Library);
    png_infop info = static_cast<png_infop>(m_LibraryInfo);
    if (png)
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (m_State)
        ORVIX_FREE(kMemTempAlloc, m_State);
    m_State = nullptr;
    m_Library = m_LibraryInfo = nullptr;
}

namespace
{
// The state lives outside the decoder's frames so that a jump finds it intact; one per decoder.
PngReadState* PngState(png_structp png) { return static_cast<PngReadState*>(png_get_error_ptr(png)); }

bool PngReadInfo(png_structp png, png_infop info)
{
    PngReadState* state = PngState(png);
    // A jump target is valid only while the function that set it is running, so every phase that
    // calls the library sets its own before the first call that can fail.
    if (setjmp(state->jump))
        return false;
    // The I/O pointer stays null because PngRead finds its state through the error pointer.
    png_set_read_fn(png, nullptr, &PngRead);
    png_read_info(png, info);
    return true;
}

// Sets up libpng to give 4 bytes per pixel whatever the file holds, then reads all rows. The
// transforms must all be requested before png_read_update_info, which fixes the output layout.
bool PngReadImage(png_structp png, png_infop info, uint8_t* destination, int32_t rowBytes, bool flip, int32_t format, uint32_t height, bool strict)
{
    PngReadState* state = PngState(png);
    if (setjmp(state->jump))
        return false;
    const png_byte colourType = png_get_color_type(png, info);
    // Transparency from a tRNS chunk counts as alpha because the expansion below turns it into a
    // real channel; a filler is added only where there is none.
    const bool hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS);
    if (format == kTexFormatBGRA32)
    {
        png_set_bgr(png);
        if (!hasAlpha)
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    else if (format == kTexFormatARGB32)
    {
        // Opaque files get 255 in front of the colours, while files with alpha have theirs moved
        // from last to first, so both arrive as A, R, G, B.
        if (!hasAlpha)
            png_set_filler(png, 0xFF, PNG_FILLER_BEFORE);
        png_set_swap_alpha(png);
    }
    else if (!hasAlpha)
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_strip_16(png);
    png_set_packing(png);
    // Unless checksums are strict, chunks with a wrong CRC are used without complaint, so a
    // slightly damaged file can still decode.
    if (!strict)
        png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    double gamma = 0.0;
    // Applies only when the file states its gamma. libpng corrects when file gamma times screen
    // gamma is clearly different from 1: a file gamma of 0.5 gives 0.5 * 2.0 = 1 and the values
    // stay as they are.
    if (png_get_gAMA(png, info, &gamma))
        png_set_gamma(png, 2.0, gamma);
    // An interlaced file takes 7 passes and any other 1. Later passes fill in pixels of rows
    // already visited, which is why every row's address is kept in a table.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Checked after the transforms are fixed and before a pixel is written; a longer row would run
    // over the next one or past the buffer.
    if (png_get_rowbytes(png, info) > static_cast<size_t>(rowBytes))
        png_error(png, "row too long");
    // With flip the file's top row goes to the last row of the destination: for height 3, rows 0,
    // 1, 2 go to 2, 1, 0.
    for (uint32_t y = 0; y < height; ++y)
        state->rows[y] = destination + static_cast<size_t>(flip ? height - 1 - y : y) * static_cast<size_t>(rowBytes);
    for (int pass = 0; pass < passes; ++pass)
        png_read_rows(png, state->rows, nullptr, height);
    // Reads the chunks after the pixels. An error there still fails the decode, although the
    // destination is already filled.
    png_read_end(png, nullptr);
    return true;
}
} // namespace

void PngDecoder::ReadHeader()
{
    // Drops what an earlier header read left behind, so a decoder can be used again.
    Free();
    PngReadState* state = static_cast<PngReadState*>(ORVIX_MALLOC(kMemTempAlloc, sizeof(PngReadState)));
    state->decoder = this;
    state->rows = nullptr;
    png_structp png = png_create_read_struct(kPngVersion, state, &PngError, &PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    m_Library = png;
    m_LibraryInfo = info;
    m_State = state;
    // The library pointers are stored in the members before this call, so Free can release them on
    // failure.
    if (!png || !info || !PngReadInfo(png, info))
    {
        MarkFailed();
        Free();
        return;
    }
    m_Width = png_get_image_width(png, info);
    m_Height = png_get_image_height(png, info);
    // Filtered rows (a filter byte each, pixels at the stored depth) through deflate, which expands at
    // most 1032-fold.
    const uint64_t bitsPerPixel = static_cast<uint64_t>(png_get_channels(png, info)) * png_get_bit_depth(png, info);
    // The smallest file that could hold such an image, for rejecting false headers cheaply. For
    // 1000x1000 RGBA at 8 bits: 1000 * (1 + 4000) = 4001000 filtered bytes, and divided by 1032
    // that is 3876.
    const uint64_t filtered = static_cast<uint64_t>(m_Height) * (1 + (m_Width * bitsPerPixel + 7) / 8);
    m_MinimumEncodedBytes = filtered / kDeflateMaxExpansion;
    m_Failed = false;
}

// Works once per header read: each path ends in Free, so another decode needs ReadHeader again.
// The destination must hold the full height at rowBytes per row, since only the row length can be
// checked here. A failed decode may leave some rows written.
bool PngDecoder::Decode(uint8_t* destination, int32_t rowBytes, bool flip, int32_t format)
{
    png_structp png = static_cast<png_structp>(m_Library);
    png_infop info = static_cast<png_infop>(m_LibraryInfo);
    if (!png || m_Failed || (format != kTexFormatBGRA32 && format != kTexFormatARGB32 && format != kTexFormatRGBA32) ||
        rowBytes < static_cast<int64_t>(m_Width) * 4)
    {
        MarkFailed();
        Free();
        return false;
    }
    PngReadState* state = static_cast<PngReadState*>(m_State);
    state->rows = static_cast<png_bytep*>(ORVIX_MALLOC(kMemTempAlloc, sizeof(png_bytep) * std::max<uint32_t>(m_Height, 1)));
    const bool ok = PngReadImage(png, info, destination, rowBytes, flip, format, m_Height, m_StrictChecksums);
    // Reached on success and after an error alike, because the jump ends inside PngReadImage,
    // which then returns false.
    ORVIX_FREE(kMemTempAlloc, state->rows);
    state->rows = nullptr;
    // Has to be read before Free destroys the structs.
    if (ok)
        m_ReadBack = static_cast<uint32_t>(png_get_rowbytes(png, info));
    else
        MarkFailed();
    Free();
    return ok;
}

// ---------------------------------------------------------------------------------------------------------
// JPEG decoding

namespace
{
constexpr size_t kJpegChunk = 65536;

// The error manager must stay the first member: libjpeg hands back only its address, and JpegState
// casts that to the whole state.
struct JpegReadState
{
    jpeg_error_mgr error;
    jmp_buf jump;
    jpeg_source_mgr source;
    ImageDecoder* decoder;
    bool atEnd; // the reader has nothing more: fills give only the end marker
    // The two extra bytes leave room for the end marker after the longest short read: 65535 + 2
    // still fits.
    JOCTET buffer[kJpegChunk + 2];
};

JpegReadState* JpegState(j_common_ptr info) { return reinterpret_cast<JpegReadState*>(info->err); }

// libjpeg's default handler ends the process; this one returns control to the reading function
// instead.
void JpegErrorExit(j_common_ptr info) { longjmp(JpegState(info)->jump, 1); }
void JpegOutputMessage(j_common_ptr) {}

void JpegInitSource(j_decompress_ptr) {}
void JpegTermSource(j_decompress_ptr) {}

// Refills the buffer and reports success even at the end of the data. A read of 100 bytes gives
// the library 102, the last two being the marker, and later calls give the marker alone. A file
// cut short can thus finish with the rows it has instead of failing.
boolean JpegFillInput(j_decompress_ptr info)
{
    JpegReadState* state = JpegState(reinterpret_cast<j_common_ptr>(info));
    size_t n = state->atEnd ? 0 : state->decoder->Read(state->buffer, kJpegChunk);
    if (n < kJpegChunk)
    {
        state->atEnd = true;
        // The end of the data: an end-of-image marker lets the library finish what it has.
        state->buffer[n++] = 0xFF;
        state->buffer[n++] = JPEG_EOI;
    }
    state->source.next_input_byte = state->buffer;
    state->source.bytes_in_buffer = n;
    return TRUE;
}

// A skip may be longer than the buffer: skipping 70000 with 1000 left uses those, then a full
// 65536, then 3464 of the next fill. A zero or negative count does nothing.
void JpegSkipInput(j_decompress_ptr info, long count)
{
    JpegReadState* state = JpegState(reinterpret_cast<j_common_ptr>(info));
    while (count > 0)
    {
        if (state->source.bytes_in_buffer == 0)
        {
            // Without this test a false segment length at the end of the data would be worked off
            // two marker bytes at a time.
            if (state->atEnd)
                break; // nothing left to skip past: the next fill hands out the end marker
            JpegFillInput(info);
        }
        const size_t step = std::min(static_cast<size_t>(count), state->source.bytes_in_buffer);
        state->source.next_input_byte += step;
        state->source.bytes_in_buffer -= step;
        count -= static_cast<long>(step);
    }
}

bool JpegStartRead(jpeg_decompress_struct* info)
{
    JpegReadState* state = JpegState(reinterpret_cast<j_common_ptr>(info));
    if (setjmp(state->jump))
        return false;
    // Creating the object can already raise an error, so it comes after setjmp. It also clears the
    // struct except for the error manager, so the source has to be attached afterwards.
    jpeg_create_decompress(info);
    info->src = &state->source;
    return jpeg_read_header(info, TRUE) == JPEG_HEADER_OK && info->image_height >= 1;
}

// Decodes one scanline at a time straight into the destination, letting the library convert to the
// requested channel order.
bool JpegReadImage(jpeg_decompress_struct* info, uint8_t* destination, int32_t rowBytes, bool flip, J_COLOR_SPACE space, uint32_t components)
{
    JpegReadState* state = JpegState(reinterpret_cast<j_common_ptr>(info));
    if (setjmp(state->jump))
        return false;
    info->out_color_space = space;
    jpeg_start_decompress(info);
    // The output width is final only once decompression has started. Returning here leaves it
    // unfinished, which is fine because Decode destroys the object next.
    if (static_cast<int64_t>(info->output_width) * components > rowBytes)
        return false;
    const uint32_t height = info->output_height;
    while (info->output_scanline < height)
    {
        const uint32_t y = info->output_scanline;
        JSAMPROW row = destination + static_cast<size_t>(flip ? height - 1 - y : y) * static_cast<size_t>(rowBytes);
        jpeg_read_scanlines(info, &row, 1);
    }
    jpeg_finish_decompress(info);
    return true;
}
} // namespace

JpegDecoder::~JpegDecoder() { Free(); }

void JpegDecoder::Free()
{
    // The library object points to the error manager inside the state, so it must be destroyed
    // before the state is freed.
    if (m_Library)
    {
        jpeg_decompress_struct* info = static_cast<jpeg_decompress_struct*>(m_Library);
        jpeg_destroy_decompress(info);
        ORVIX_FREE(kMemTempAlloc, info);
    }
    if (m_State)
        ORVIX_FREE(kMemTempAlloc, m_State);
    m_Library = m_LibraryInfo = m_State = nullptr;
}

void JpegDecoder::ReadHeader()
{
    Free();
    JpegReadState* state = static_cast<JpegReadState*>(ORVIX_MALLOC(kMemTempAlloc, sizeof(JpegReadState)));
    // Clears the fields but not the 64 KB buffer, which is written before it is read.
    std::memset(state, 0, offsetof(JpegReadState, buffer));
    state->decoder = this;
    jpeg_decompress_struct* info = static_cast<jpeg_decompress_struct*>(ORVIX_MALLOC(kMemTempAlloc, sizeof(jpeg_decompress_struct)));
    // A zeroed object can be destroyed even if its creation failed, which Free depends on.
    std::memset(info, 0, sizeof(*info));
    // Fills in the default handlers, so the two replacements must be assigned after it.
    info->err = jpeg_std_error(&state->error);
    state->error.error_exit = &JpegErrorExit;
    state->error.output_message = &JpegOutputMessage;
    state->source.init_source = &JpegInitSource;
    state->source.fill_input_buffer = &JpegFillInput;
    state->source.skip_input_data = &JpegSkipInput;
    state->source.resync_to_restart = &jpeg_resync_to_restart;
    state->source.term_source = &JpegTermSource;
    m_State = state;
    m_Library = info;
    // Points into the state and is not a block of its own, so Free only clears it.
    m_LibraryInfo = &state->error;
    if (!JpegStartRead(info))
    {
        MarkFailed();
        Free();
        return;
    }
    // The size also gives the least number of bytes a real file could have: 1920x1080 is 240 * 135
    // = 32400 blocks, so at one bit each at least 4050 bytes.
    m_Width = info->image_width;
    m_Height = info->image_height;
    // Every 8x8 block of the full-resolution component costs at least one bit in the first scan.
    m_MinimumEncodedBytes = ((static_cast<uint64_t>(m_Width) + 7) / 8) * ((static_cast<uint64_t>(m_Height) + 7) / 8) / 8;
    m_Failed = false;
}

bool JpegDecoder::Decode(uint8_t* destination, int32_t rowBytes, bool flip, int32_t format)
{
    // Formats outside the switch leave components at 0, which fails the decode below. For the
    // 4-component layouts libjpeg-turbo writes 255 as alpha, since JPEG has none.
    J_COLOR_SPACE space = JCS_UNKNOWN;
    uint32_t components = 0;
    switch (format)
    {
    case kTexFormatRGB24: space = JCS_RGB; components = 3; break;
    case kTexFormatRGBA32: space = JCS_EXT_RGBA; components = 4; break;
    case kTexFormatARGB32: space = JCS_EXT_ARGB; components = 4; break;
    case kTexFormatBGR24: space = JCS_EXT_BGR; components = 3; break;
    case kTexFormatBGRA32: space = JCS_EXT_BGRA; components = 4; break;
    default: break;
    }
    jpeg_decompress_struct* info = static_cast<jpeg_decompress_struct*>(m_Library);
    const bool ok = info && !m_Failed && components != 0 && JpegReadImage(info, destination, rowBytes, flip, space, components);
    if (!ok)
        MarkFailed();
    // Like the PNG decoder, this one is used up by a decode, successful or not.
    Free();
    return ok;
}

// ---------------------------------------------------------------------------------------------------------
// Encoding

namespace
{
// The image itself when it is in `format`, else a converted copy in `converted`.
const ImageReference* InFormat(const ImageReference& image, int32_t format, Image& converted)
{
    // The result points to one of the two arguments and owns nothing, so the caller must keep
    // `converted` alive for as long as it uses it. Null means that the converted image could not
    // be allocated.
    if (image.format == format)
        return &image;
    converted.Allocate(image.width, image.height, format);
    if (!ImageHasData(converted))
        return nullptr;
    ImageBlit(converted, image, 0);
    return &converted;
}

struct PngWriteState
{
    jmp_buf jump;
    dynamic_array<uint8_t>* out;
    png_bytep* rows;
};

void PngWriteError(png_structp png, png_const_charp) { longjmp(static_cast<PngWriteState*>(png_get_error_ptr(png))->jump, 1); }

void PngWrite(png_structp png, png_bytep data, png_size_t length)
{
    dynamic_array<uint8_t>& out = *static_cast<PngWriteState*>(png_get_error_ptr(png))->out;
    // Grows by at least half, since libpng writes in many small pieces. With 4000 of 4096 bytes
    // used, 200 more would need 4200, but 6144 are reserved.
    if (out.size() + length > out.capacity())
        out.reserve(std::max(out.size() + length, out.capacity() + out.capacity() / 2));
    const size_t start = out.size();
    out.resize_uninitialized(start + length);
    std::memcpy(out.data() + start, data, length);
}

// Memory needs no flushing, but passing null would make libpng fall back to its own flush for
// stdio files.
void PngFlush(png_structp) {}

// Expects RGBA32 or RGB24: any format other than RGBA32 is declared as 3 bytes per pixel, so the
// caller has to convert first.
bool PngWriteImage(png_structp png, png_infop info, const ImageReference& image, PngWriteState& state)
{
    if (setjmp(state.jump))
        return false;
    png_set_write_fn(png, nullptr, &PngWrite, &PngFlush);
    // The lowest compressing level trades a larger file for faster encoding.
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
        image.format == kTexFormatRGBA32 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // PNG starts with the top row, which is the last one in memory.
    for (int32_t y = 0; y < image.height; ++y)
        state.rows[y] = image.Row(image.height - 1 - y);
    png_write_image(png, state.rows);
    png_write_end(png, info);
    return true;
}

// State and row table sit on the heap outside the jumping frame, so they are intact after an error
// and are freed once on either path.
bool PngEncode(const ImageReference& image, dynamic_array<uint8_t>& out)
{
    PngWriteState* state = static_cast<PngWriteState*>(ORVIX_MALLOC(kMemTempAlloc, sizeof(PngWriteState)));
    state->out = &out;
    state->rows = static_cast<png_bytep*>(ORVIX_MALLOC(kMemTempAlloc, sizeof(png_bytep) * static_cast<size_t>(image.height)));
    png_structp png = png_create_write_struct(kPngVersion, state, &PngWriteError, &PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const bool ok = png && info && PngWriteImage(png, info, image, *state);
    if (png)
        png_destroy_write_struct(&png, info ? &info : nullptr);
    ORVIX_FREE(kMemTempAlloc, state->rows);
    ORVIX_FREE(kMemTempAlloc, state);
    return ok;
}
} // namespace

bool EncodeImageToPNG(const ImageReference& image, dynamic_array<uint8_t>& out)
{
    if (!ImageHasData(image))
        return false;
    Image converted;
    // Alpha is written only if the source format has it, which keeps opaque images at 3 bytes per
    // pixel.
    const ImageReference* source = InFormat(image, TextureFormatHasAlpha(image.format) ? kTexFormatRGBA32 : kTexFormatRGB24, converted);
    if (source == nullptr)
        return false;
    out.reserve(out.size() + 4096);
    // The bytes are appended to what the array already holds. On failure it is cut back to this
    // size, so callers never see half a file.
    const size_t before = out.size();
    if (!PngEncode(*source, out))
        out.resize_uninitialized(before);
    return out.size() > before;
}

namespace
{
constexpr size_t kJpegOutputChunk = 65535;

// As with reading, the error manager has to come first because the state is recovered by casting
// its address.
struct JpegWriteState
{
    jpeg_error_mgr error;
    jmp_buf jump;
    jpeg_destination_mgr destination;
    dynamic_array<uint8_t>* out;
    JOCTET* buffer;
};

JpegWriteState* JpegWriteStateOf(j_compress_ptr info) { return reinterpret_cast<JpegWriteState*>(info->err); }

void JpegWriteErrorExit(j_common_ptr info) { longjmp(reinterpret_cast<JpegWriteState*>(info->err)->jump, 1); }

void AppendBytes(dynamic_array<uint8_t>& out, const uint8_t* bytes, size_t count)
{
    const size_t start = out.size();
    out.resize_uninitialized(start + count);
    std::memcpy(out.data() + start, bytes, count);
}

// Called at the start by the library and after each full buffer by JpegEmptyOutput, to offer the
// whole buffer again.
void JpegInitDestination(j_compress_ptr info)
{
    JpegWriteState* state = JpegWriteStateOf(info);
    state->destination.next_output_byte = state->buffer;
    state->destination.free_in_buffer = kJpegOutputChunk;
}

boolean JpegEmptyOutput(j_compress_ptr info)
{
    JpegWriteState* state = JpegWriteStateOf(info);
    // libjpeg calls this when the buffer is full and expects all of it to be written, whatever the
    // free count says at that moment.
    AppendBytes(*state->out, state->buffer, kJpegOutputChunk);
    JpegInitDestination(info);
    return TRUE;
}

void JpegTermDestination(j_compress_ptr info)
{
    JpegWriteState* state = JpegWriteStateOf(info);
    // Only the used part of the last buffer counts: with 65000 bytes free, 65535 - 65000 = 535 are
    // appended.
    AppendBytes(*state->out, state->buffer, kJpegOutputChunk - state->destination.free_in_buffer);
}

bool JpegWriteImage(jpeg_compress_struct* info, const ImageReference& image, int32_t quality)
{
    JpegWriteState* state = JpegWriteStateOf(info);
    if (setjmp(state->jump))
        return false;
    jpeg_create_compress(info);
    // Attached after creation, which clears the struct.
    info->dest = &state->destination;
    info->image_width = static_cast<JDIMENSION>(image.width);
    info->image_height = static_cast<JDIMENSION>(image.height);
    info->input_components = 3;
    info->in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that must be set before this call, and the
    // quality after it. libjpeg holds the quality within 1 to 100 itself.
    jpeg_set_defaults(info);
    jpeg_set_quality(info, quality, FALSE);
    jpeg_start_compress(info, TRUE);
    while (info->next_scanline < info->image_height)
    {
        JSAMPROW row = image.Row(image.height - 1 - static_cast<int32_t>(info->next_scanline));
        jpeg_write_scanlines(info, &row, 1);
    }
    jpeg_finish_compress(info);
    return true;
}
} // namespace

// Alpha is lost, as every source is brought to RGB24 first. The output is appended, and cut back
// to its old size if encoding fails.
bool EncodeImageToJPG(const ImageReference& image, int32_t quality, dynamic_array<uint8_t>& out)
{
    if (!ImageHasData(image))
        return false;
    Image converted;
    const ImageReference* source = InFormat(image, kTexFormatRGB24, converted);
    if (source == nullptr)
        return false;
    JpegWriteState* state = static_cast<JpegWriteState*>(ORVIX_MALLOC(kMemTempAlloc, sizeof(JpegWriteState)));
    std::memset(state, 0, sizeof(*state));
    state->out = &out;
    state->buffer = static_cast<JOCTET*>(ORVIX_MALLOC(kMemMallocFree, kJpegOutputChunk));
    state->destination.init_destination = &JpegInitDestination;
    state->destination.empty_output_buffer = &JpegEmptyOutput;
    state->destination.term_destination = &JpegTermDestination;
    jpeg_compress_struct* info = static_cast<jpeg_compress_struct*>(ORVIX_MALLOC(kMemTempAlloc, sizeof(jpeg_compress_struct)));
    // Zeroed so that the destroy call below also works when creation itself jumped out.
    std::memset(info, 0, sizeof(*info));
    info->err = jpeg_std_error(&state->error);
    state->error.error_exit = &JpegWriteErrorExit;
    state->error.output_message = &JpegOutputMessage;
    const size_t before = out.size();
    if (!JpegWriteImage(info, *source, quality))
        out.resize_uninitialized(before);
    // Destroyed before the state is freed, because the object still refers to the error manager
    // and destination in it.
    jpeg_destroy_compress(info);
    ORVIX_FREE(kMemTempAlloc, info);
    ORVIX_FREE(kMemMallocFree, state->buffer);
    ORVIX_FREE(kMemTempAlloc, state);
    return out.size() > before;
}

// Appends the image as an EXR file. Flag 1 stores 32-bit floats instead of halves; flags 2, 4 and
// 8 choose the compression and are tested in that order, so 2 and 4 together give ZIP.
bool EncodeImageToEXR(const ImageReference& image, uint32_t flags, dynamic_array<uint8_t>& out)
{
    if (!ImageHasData(image))
        return false;
    const bool alpha = TextureFormatHasAlpha(image.format);
    const int32_t channels = alpha ? 4 : 3;
    Image converted;
    const ImageReference* source = InFormat(image, alpha ? kTexFormatRGBAFloat : kTexFormatRGBFloat, converted);
    if (source == nullptr)
        return false;
    const size_t pixels = static_cast<size_t>(source->width) * static_cast<size_t>(source->height);
    // The encoder takes one separate plane per channel, so interleaved pixels are split into a
    // single block with the planes one after another.
    dynamic_array<float> planes(kMemTempAlloc);
    planes.resize_uninitialized(pixels * channels);
    // Planes in stored channel order A, B, G, R (alpha left out without it), rows last to first.
    for (int32_t y = 0; y < source->height; ++y)
    {
        const float* row = reinterpret_cast<const float*>(source->Row(source->height - 1 - y));
        for (int32_t x = 0; x < source->width; ++x)
            for (int32_t c = 0; c < channels; ++c)
            {
                // With alpha, plane 0 takes component 3 (A) and plane 3 takes component 0 (R).
                // Without it, plane 0 takes component 2 (B). The channel names further down must
                // follow the same order.
                const int32_t component = channels - 1 - c; // plane 0 is the last component
                planes[static_cast<size_t>(c) * pixels + static_cast<size_t>(y) * source->width + x] = row[x * channels + component];
            }
    }
    unsigned char* images[4];
    for (int32_t c = 0; c < channels; ++c)
        images[c] = reinterpret_cast<unsigned char*>(planes.data() + static_cast<size_t>(c) * pixels);
    EXRHeader header;
    InitEXRHeader(&header);
    EXRImage exrImage;
    InitEXRImage(&exrImage);
    // Image and header borrow arrays from this stack frame, so neither is passed to the library's
    // freeing functions.
    exrImage.images = images;
    exrImage.width = source->width;
    exrImage.height = source->height;
    exrImage.num_channels = channels;
    EXRChannelInfo infos[4] = {};
    int pixelTypes[4], requested[4];
    static const char* const kNames[4] = {"A", "B", "G", "R"};
    for (int32_t c = 0; c < channels; ++c)
    {
        // Without alpha the names start one further on, at B, to match the planes.
        std::snprintf(infos[c].name, sizeof(infos[c].name), "%s", kNames[alpha ? c : c + 1]);
        // The first type describes the planes in memory, the second what the file stores; the
        // library converts between them.
        pixelTypes[c] = TINYEXR_PIXELTYPE_FLOAT;
        requested[c] = (flags & 1) ? TINYEXR_PIXELTYPE_FLOAT : TINYEXR_PIXELTYPE_HALF;
    }
    header.num_channels = channels;
    header.channels = infos;
    header.pixel_types = pixelTypes;
    header.requested_pixel_types = requested;
    header.compression_type = (flags & 2) ? TINYEXR_COMPRESSIONTYPE_ZIP
                              : (flags & 4) ? TINYEXR_COMPRESSIONTYPE_RLE
                              : (flags & 8) ? TINYEXR_COMPRESSIONTYPE_PIZ
                                            : TINYEXR_COMPRESSIONTYPE_NONE;
    unsigned char* memory = nullptr;
    const char* error = nullptr;
    const size_t size = SaveEXRImageToMemory(&exrImage, &header, &memory, &error);
    // The library allocated the message, so it has to be released even though its text is not
    // used.
    if (error)
        FreeEXRErrorMessage(error);
    if (memory && size)
        AppendBytes(out, memory, size);
    // The library allocates its result with malloc, so it is freed with the matching call and not
    // through the memory manager.
    std::free(memory);
    return size != 0;
}

// The meaning of `option` depends on the kind: quality for JPG, flags for EXR, unused for PNG. A
// kind that is neither PNG nor JPG is encoded as EXR.
bool EncodeTexture(Texture2D& texture, dynamic_array<uint8_t>& out, int32_t kind, uint32_t option)
{
    const TextureImageData* data = texture.GetTextureData();
    // The format of the actual pixel data is preferred, and the texture's own is used only when
    // there is no data. A value of -1 is treated as ARGB32 in the checks below.
    int32_t format = data ? data->GetFormat() : texture.GetTextureFormat();
    if (format == -1)
        format = kTexFormatARGB32;
    if (IsCompressedTextureFormat(format))
    {
        ErrorStringObject("Unsupported texture format - Texture2D::EncodeTo functions do not support compressed texture formats.", texture.GetInstanceID());
        return false;
    }
    ImageReference image;
    if (!texture.GetWritableImage(0, 0, image))
    {
        ErrorString("Unable to retrieve image reference");
        return false;
    }
    bool ok = false;
    const char* name = "PNG";
    if (kind == kImageEncodePNG)
        ok = EncodeImageToPNG(image, out);
    else if (kind == kImageEncodeJPG)
    {
        name = "JPG";
        ok = EncodeImageToJPG(image, static_cast<int32_t>(option), out);
    }
    else
    {
        name = "EXR";
        // EXR is limited to HDR formats. This exit has reported its own reason, so it skips the
        // general message below.
        if (!IsHDRTextureFormat(format))
        {
            ErrorString("Unsupported texture format - Texture2D::EncodeToEXR needs an uncompressed HDR texture format.");
            return false;
        }
        ok = EncodeImageToEXR(image, option, out);
    }
    if (!ok)
        ErrorStringFormat("Failed to encode to %s", name);
    return ok;
}

// ---------------------------------------------------------------------------------------------------------
// Loading into textures

namespace
{
// Stored rows of the placeholder, bottom first: the red columns of each.
const uint8_t kPlaceholderRed[8] = {0x18, 0x18, 0x00, 0x18, 0x30, 0x66, 0x66, 0x3C};

// Gives the texture visible content when its image could not be decoded. False means that even
// this small texture could not be set up or written.
bool MakePlaceholder(Texture2D& texture)
{
    if (!texture.InitTexture(8, 8, kTexFormatRGB24, 0, 1, -1))
        return false;
    ImageReference image;
    if (!texture.GetWritableImage(0, 0, image))
        return false;
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
        {
            uint8_t* pixel = image.Row(y) + x * 3;
            // Bit x of the row's byte decides column x, with bit 0 at the left. A set bit gives
            // pure red and a clear one white.
            const bool red = (kPlaceholderRed[y] >> x) & 1;
            pixel[0] = 0xFF;
            pixel[1] = red ? 0x00 : 0xFF;
            pixel[2] = red ? 0x00 : 0xFF;
        }
    return true;
}

// One codec: header, texture prepared for the image's size, pixels into level 0. A texture that cannot
// take the size, or a header its bytes cannot hold, fails the codec before any pixel is written. With
// compression the texture is prepared as DXT5 and the pixels go to an RGBA32 buffer of their own.
bool DecodeInto(Texture2D& texture, ImageDecoder& decoder, int32_t targetFormat, size_t length, bool compression)
{
    // With sides held to 16384 the sizes fit int32_t, and a 4-byte row is at most 65536 bytes.
    if (decoder.HasFailed() || decoder.GetWidth() == 0 || decoder.GetHeight() == 0 || decoder.GetWidth() > 16384 || decoder.GetHeight() > 16384)
        return false;
    if (decoder.GetMinimumEncodedBytes() > length)
    {
        ErrorStringFormat("Texture '%s': %zu bytes of image data cannot hold the %ux%u image their header claims.", texture.GetName(), length,
            decoder.GetWidth(), decoder.GetHeight());
        return false;
    }
    const int32_t width = static_cast<int32_t>(decoder.GetWidth()), height = static_cast<int32_t>(decoder.GetHeight());
    // A texture that had mip maps, or was set up to have them, keeps them when it is initialised
    // again for the new size.
    const bool mips = (texture.GetInitFlags() & kTexture2DMipMaps) != 0 || texture.HasMipMap();
    if (compression)
        targetFormat = kTexFormatDXT5;
    const TextureImageData* data = texture.GetTextureData();
    // Existing pixels are reused when both size and format match; otherwise the texture is
    // initialised anew, without a fill because the decode overwrites level 0.
    const bool sameSize = data && data->HasPixels() && data->GetWidth() == width && data->GetHeight() == height;
    if (!sameSize || data->GetFormat() != targetFormat)
        if (!texture.InitTexture(width, height, targetFormat, (mips ? static_cast<uint32_t>(kTexture2DMipMaps) : 0u) | kTexture2DDontFill, 1, -1))
            return false;
    if (compression)
    {
        const uint64_t bytes = mips ? CalculateMipChainByteSize(width, height, kTexFormatRGBA32, CalculateMipMapCount(width, height, 1))
                                    : static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
        if (bytes > UINT32_MAX)
            return false;
        // This array has a destructor, but the jumps start and land in frames below Decode, so it
        // is still released normally.
        dynamic_array<uint8_t> rgba(kMemTempAlloc);
        rgba.resize_uninitialized(static_cast<size_t>(bytes));
        return decoder.Decode(rgba.data(), width * 4, true, kTexFormatRGBA32);
    }
    ImageReference image;
    // Checked again because the decoder trusts its destination and writes the header's full width
    // and height.
    if (!texture.GetWritableImage(0, 0, image) || image.width != width || image.height != height)
        return false;
    return decoder.Decode(image.pixels, image.rowBytes, true, targetFormat);
}
} // namespace

bool LoadImageIntoTexture(Texture2D& texture, const uint8_t* bytes, size_t length, bool compress, bool markNonReadable)
{
    texture.UnshareTextureData();
    // A request to compress is dropped when the device cannot sample DXT5, and the load goes on
    // uncompressed.
    const bool compression = compress && GetGraphicsCaps().textureFormatSupport[kTexFormatDXT5] != 0;
    bool decoded = false;
    if (bytes && length)
    {
        // Declared before the decoders because they keep a pointer to it while reading.
        MemoryImageSource source = {bytes, length};
        // The first byte alone picks the codec: JPEG files start with 0xFF and PNG files with
        // 0x89. Any other data, or none, goes on to the placeholder.
        if (bytes[0] == 0xFF)
        {
            JpegDecoder decoder;
            decoder.SetSource(&ReadMemoryImageSource, &source);
            decoded = DecodeInto(texture, decoder, kTexFormatRGB24, length, compression);
        }
        else if (bytes[0] == 0x89)
        {
            PngDecoder decoder;
            decoder.SetSource(&ReadMemoryImageSource, &source);
            decoded = DecodeInto(texture, decoder, kTexFormatARGB32, length, compression);
        }
    }
    // A failed decode is not a failed load: with the placeholder in place the function can still
    // return true. The placeholder is RGB24, so it also passes the format test below when
    // compression was requested.
    if (!decoded && !MakePlaceholder(texture))
        return false;
    // There is no compressor: a texture left in a DXT format fails the load, its decoded pixels unused.
    const int32_t format = texture.GetTextureFormat();
    if (format >= kTexFormatDXT1 && format <= kTexFormatDXT5)
        return false;
    if (markNonReadable)
        texture.MakeUnreadable();
    texture.UpdateImageData();
    return true;
}

namespace
{
void NoImageConversionWork() {}
} // namespace

void RegisterImageConversionModule(GlobalCallbacks& callbacks)
{
    // The module has nothing to do at these points, but each hook still gets a valid function to
    // call.
    callbacks.initialize.Register(&NoImageConversionWork);
    callbacks.perModuleHook.Register(&NoImageConversionWork);
    callbacks.cleanup.Register(&NoImageConversionWork);
}
