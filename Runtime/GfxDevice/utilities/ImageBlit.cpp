/*
 * Copies, converts, scales, clears and flips images a row at a time. PixelFormatRemap is the
 * centre: it sorts a request into a plain copy, a half or float path, a format conversion or
 * integer scaling, and BlitImageRect reduces to it after clipping. Work between two formats goes
 * through temporary rows or images in an intermediate format, often ARGB32. Without scaling, only
 * the overlap of the two sizes is processed, from the first row and column. An unsupported pair of
 * formats is reported before the destination is written.
 */
#include "Runtime/GfxDevice/utilities/ImageBlit.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/utilities/PixelFormat.h"

namespace
{
// Positions are 16.16 fixed point in 32 bits, so sizes scaled by 65536 must fit.
constexpr int32_t kMaxScaledSize = 32768;

uint32_t BytesPerPixel(int32_t format)
{
    return GetPixelFormatDesc(format).bytesPerPixel;
}

void ReportUnsupportedRemap(int32_t from, int32_t to)
{
    ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, 0, "Remapping between formats %d -> %d is not supported", from, to);
}

struct AxisSteps
{
    uint32_t start;
    int32_t step;
};

// Chooses the sample positions for one axis. Sizes must be at least 1, and below 32768 so that the
// shifted size and the step fit a signed 32-bit value.
AxisSteps ComputeSteps(int32_t s, int32_t d, int32_t mode)
{
    const uint32_t scaled = static_cast<uint32_t>(s) << 16;
    if (mode == kImageScaleNearest)
    {
        // Nearest samples at the middle of each destination pixel's span. From 4 to 2 the step is
        // 2.0 and the start 1.0, which picks source pixels 1 and 3.
        const uint32_t step = scaled / static_cast<uint32_t>(d);
        return {step / 2, static_cast<int32_t>(step)};
    }
    if (d < s)
    {
        // Shrinking with a blend also centres the sample, less half a pixel because a blend lies
        // between two pixel centres. From 4 to 2 it samples at 0.5 and 2.5, the averages of pixels
        // 0-1 and 2-3. The step is at least 1.0 here, so the start cannot fall below 0.
        const uint32_t step = scaled / static_cast<uint32_t>(d);
        return {step / 2 - 32768u, static_cast<int32_t>(step)};
    }
    // Enlarging lines up the end pixels: from 2 to 3 the step is 0.5 and the samples are 0, 0.5
    // and 1. The divisor is held at 1 for a single destination pixel.
    const uint32_t step = (scaled - 65536u) / static_cast<uint32_t>(std::max(d - 1, 1));
    return {0, static_cast<int32_t>(step)};
}

// Requires equal formats, since bytes move unchanged. memmove allows source and destination of a
// row to overlap, and bytes past the common width stay as they are.
void CopyImageRows(const ImageReference& s, const ImageReference& d)
{
    const int32_t rows = std::min(s.height, d.height);
    const size_t bytes = static_cast<size_t>(std::min(s.width, d.width)) * BytesPerPixel(s.format);
    for (int32_t r = 0; r < rows; ++r)
        std::memmove(d.Row(r), s.Row(r), bytes);
}

// Runs one row routine over the overlap of two views.
void RunRowsOverOverlap(const ImageReference& s, const ImageReference& d, PixelRowFunction row)
{
    const int32_t rows = std::min(s.height, d.height);
    PixelRowJob job = {};
    job.count = static_cast<uint64_t>(std::min(s.width, d.width));
    for (int32_t r = 0; r < rows; ++r)
    {
        job.source = s.Row(r);
        job.destination = d.Row(r);
        row(job);
    }
}

// The same walk as RunRowsOverOverlap, with a converter in place of a bare row routine.
void ConvertImageRows(PixelConverter& converter, const ImageReference& s, const ImageReference& d)
{
    const int32_t rows = std::min(s.height, d.height);
    PixelRowJob job = {};
    job.count = static_cast<uint64_t>(std::min(s.width, d.width));
    for (int32_t r = 0; r < rows; ++r)
    {
        job.source = s.Row(r);
        job.destination = d.Row(r);
        RunPixelConverter(converter, job);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Integer scaling

int32_t ChooseWorkingFormat(const ImageReference& s, const ImageReference& d, int32_t mode)
{
    // Equal formats need no conversion on either side, provided a row routine exists for them.
    if (s.format == d.format)
        return s.format;
    // Nearest copies pixels whole, so either format would do; this choice converts the narrower
    // rows. From 1024 to 256 wide, scaling in the source's format leaves 256 pixels a row to
    // convert instead of 1024.
    if (mode == kImageScaleNearest)
        return s.width > d.width ? s.format : d.format;
    // For a blend the order of this list decides: the first entry that is one side's format wins,
    // which leaves at most one side to convert.
    static const int32_t kBilinearPreference[] = {kTexFormatARGB32, kTexFormatABGR32, kTexFormatBGRA32, kTexFormatRGBA32,
        kTexFormatRGB24, kTexFormatBGR24, kTexFormatRGB565, kTexFormatARGB4444, kTexFormatRGBA4444, kTexFormatAlpha8,
        kTexFormatLuminance8};
    for (int32_t format : kBilinearPreference)
        if (format == s.format || format == d.format)
            return format;
    // Neither side is on the list; the caller then works in ARGB32 and converts both.
    return kTexFormatNone;
}

// Owns one temporary block and frees it when the scope ends. It cannot be copied, because two
// owners would free the same block.
class ScaleBuffers
{
public:
    // Zero bytes allocate nothing and Get returns null, which callers read as having no
    // intermediate row.
    explicit ScaleBuffers(size_t bytes) : m_Block(bytes ? static_cast<uint8_t*>(ORVIX_MALLOC(kMemTempJobAlloc, bytes)) : nullptr) {}
    ~ScaleBuffers()
    {
        if (m_Block)
            ORVIX_FREE(kMemTempJobAlloc, m_Block);
    }
    ScaleBuffers(const ScaleBuffers&) = delete;
    ScaleBuffers& operator=(const ScaleBuffers&) = delete;
    uint8_t* Get() const { return m_Block; }

private:
    uint8_t* m_Block;
};

// Two converted source rows kept by row index, so that each source row is converted once per pass.
struct ConvertedRow
{
    uint8_t* pixels;
    // The source row now held in pixels, or -1 while the slot is empty.
    int32_t index;
};

// Makes each destination row from one or two source rows in a working format: convert the source
// rows if needed, scale, then convert the result if needed. From RGB565 to RGBA32 with a blend,
// the working format is RGBA32 when it has a row routine, so two source rows are buffered and the
// scaler writes straight to the destination.
void ScaleIntegerImage(const ImageReference& s, const ImageReference& d, int32_t mode)
{
    int32_t working = ChooseWorkingFormat(s, d, mode);
    PixelRowFunction scaler = working == kTexFormatNone ? nullptr : GetPixelRowFunction(working, working, mode);
    if (scaler == nullptr)
    {
        // ARGB32 takes over when no working format was chosen or the chosen one has no scaling
        // routine.
        working = kTexFormatARGB32;
        scaler = GetPixelRowFunction(working, working, mode);
    }
    const bool convertSource = s.format != working;
    const bool convertDestination = d.format != working;
    // A converter is fetched only for a side that needs one, and the check below ignores the
    // other.
    PixelConverter toWorking, fromWorking;
    if (convertSource)
        toWorking = GetPixelConverter(s.format, working);
    if (convertDestination)
        fromWorking = GetPixelConverter(working, d.format);
    if ((convertSource && !toWorking.IsUsable()) || (convertDestination && !fromWorking.IsUsable()))
    {
        ReportUnsupportedRemap(s.format, d.format);
        return;
    }

    // One row size serves both source and destination rows, so it follows the wider image, plus
    // one spare pixel.
    const size_t rowBytes = (static_cast<size_t>(std::max(s.width, d.width)) + 1) * BytesPerPixel(working);
    // A blend reads two source rows at once and nearest only one. An unconverted source is read in
    // place and needs none.
    const int sourceRows = convertSource ? (mode == kImageScaleBilinear ? 2 : 1) : 0;
    ScaleBuffers buffers(rowBytes * static_cast<size_t>(sourceRows + (convertDestination ? 1 : 0)));
    // With neither side converted there is no block, and an offset from its null pointer is undefined.
    uint8_t* const block = buffers.Get();
    // The index -1 matches no row, so the first use of a slot converts. The destination row, if
    // there is one, follows the source rows in the block.
    ConvertedRow rows[2] = {{block, -1}, {sourceRows == 2 ? block + rowBytes : nullptr, -1}};
    uint8_t* workingDestination = convertDestination ? block + rowBytes * static_cast<size_t>(sourceRows) : nullptr;

    auto convertInto = [&](ConvertedRow& slot, int32_t index) {
        PixelRowJob job = {};
        job.source = s.Row(index);
        job.destination = slot.pixels;
        job.count = static_cast<uint64_t>(s.width);
        RunPixelConverter(toWorking, job);
        slot.index = index;
    };

    // Both axes are computed the same way. The x values stay fixed for the image, while y advances
    // by its step for each row.
    const AxisSteps xs = ComputeSteps(s.width, d.width, mode);
    const AxisSteps ys = ComputeSteps(s.height, d.height, mode);
    PixelRowJob job = {};
    job.count = static_cast<uint64_t>(d.width);
    job.x = xs.start;
    job.xStep = xs.step;
    job.sourceCount = static_cast<uint32_t>(s.width);
    uint32_t y = ys.start;
    for (int32_t i = 0; i < d.height; ++i, y += static_cast<uint32_t>(ys.step))
    {
        const int32_t row0 = static_cast<int32_t>(y >> 16);
        // The bottom row has no successor and is blended with itself, so nothing past the image is
        // read.
        const int32_t row1 = row0 + 1 < s.height ? row0 + 1 : row0;
        // The low 16 bits say how far the sample lies from row0 towards row1.
        job.fraction = y & 0xFFFFu;
        if (!convertSource)
        {
            job.source = s.Row(row0);
            job.source2 = s.Row(row1);
        }
        else
        {
            // Rows are visited from top to bottom, so the lower row of one blend often becomes the
            // upper row of the next. Swapping the slots then reuses it and spares a conversion.
            if (rows[0].index != row0)
            {
                if (sourceRows == 2 && rows[1].index == row0)
                    std::swap(rows[0], rows[1]);
                else
                    convertInto(rows[0], row0);
            }
            job.source = rows[0].pixels;
            // Stands for nearest scaling and for the bottom row; the branch below replaces it when
            // a distinct second row is needed.
            job.source2 = rows[0].pixels;
            if (sourceRows == 2 && row1 != row0)
            {
                if (rows[1].index != row1)
                    convertInto(rows[1], row1);
                job.source2 = rows[1].pixels;
            }
        }
        job.destination = convertDestination ? workingDestination : d.Row(i);
        scaler(job);
        if (convertDestination)
        {
            // The scaled row is converted at once, so a single working row serves the whole image.
            PixelRowJob out = {};
            out.source = workingDestination;
            out.destination = d.Row(i);
            out.count = static_cast<uint64_t>(d.width);
            RunPixelConverter(fromWorking, out);
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Half and float images

template<bool Half>
void FilterFloatRows(const ImageReference& s, const ImageReference& d, int32_t components)
{
    // Blends four neighbours for each component in float arithmetic, with the same sample
    // positions as integer scaling. Both images must have the same format and component count.
    const AxisSteps xs = ComputeSteps(s.width, d.width, kImageScaleBilinear);
    const AxisSteps ys = ComputeSteps(s.height, d.height, kImageScaleBilinear);
    const uint32_t unit = Half ? 2 : 4;
    // Loads and stores go through memcpy, so the row bytes need no particular alignment or type.
    auto load = [](const uint8_t* p) {
        if constexpr (Half)
        {
            uint16_t h;
            std::memcpy(&h, p, 2);
            return HalfToFloat(h);
        }
        else
        {
            float f;
            std::memcpy(&f, p, 4);
            return f;
        }
    };
    auto store = [](uint8_t* p, float v) {
        if constexpr (Half)
        {
            const uint16_t h = FloatToHalf(v);
            std::memcpy(p, &h, 2);
        }
        else
            std::memcpy(p, &v, 4);
    };
    const uint32_t pixelBytes = unit * static_cast<uint32_t>(components);
    const uint32_t last = static_cast<uint32_t>(s.width - 1);
    uint32_t y = ys.start;
    for (int32_t row = 0; row < d.height; ++row, y += static_cast<uint32_t>(ys.step))
    {
        const int32_t row0 = static_cast<int32_t>(y >> 16);
        const int32_t row1 = row0 + 1 < s.height ? row0 + 1 : row0;
        const float fy = static_cast<float>(y & 0xFFFFu) * (1.0f / 65536.0f);
        const uint8_t* r0 = s.Row(row0);
        const uint8_t* r1 = s.Row(row1);
        uint8_t* out = d.Row(row);
        uint32_t x = xs.start;
        for (int32_t n = 0; n < d.width; ++n, x += static_cast<uint32_t>(xs.step))
        {
            const uint32_t i = x >> 16;
            // The last column is its own right neighbour, which keeps the read inside the row.
            const uint32_t j = i < last ? i + 1 : last;
            const float fx = static_cast<float>(x & 0xFFFFu) * (1.0f / 65536.0f);
            for (int32_t c = 0; c < components; ++c)
            {
                const float a = load(r0 + i * pixelBytes + c * unit), b = load(r0 + j * pixelBytes + c * unit);
                const float cc = load(r1 + i * pixelBytes + c * unit), dd = load(r1 + j * pixelBytes + c * unit);
                // Blends along x in both rows, then between the rows. With a = 0, b = 4 and fx =
                // 0.25 the upper row gives 1.
                store(out + n * pixelBytes + c * unit, (1 - fy) * ((1 - fx) * a + fx * b) + fy * ((1 - fx) * cc + fx * dd));
            }
        }
    }
}

void BlitFloatBilinear(const ImageReference& s, const ImageReference& d)
{
    // The filter reads and writes one component type, so unequal formats are refused. Integer
    // images reach it only through a temporary in the other side's float format.
    if (s.format != d.format)
    {
        ErrorString("Bilinear floating-point blitter is not supported for different pixel formats");
        return;
    }
    const bool half = IsHalfFormat(s.format);
    // The component count follows from the pixel size: 8 bytes of halves, or 16 bytes of floats,
    // are 4 components.
    const int32_t components = static_cast<int32_t>(BytesPerPixel(s.format) / (half ? 2 : 4));
    if (half)
        FilterFloatRows<true>(s, d, components);
    else
        FilterFloatRows<false>(s, d, components);
}

// One row routine, or two through an ARGB32 row held here.
class TwoRowRoutine
{
public:
    // An unusable second converter means that one stage is enough. Callers must therefore rule out
    // unsupported formats first, or the first routine would write ARGB32 pixels straight into the
    // destination.
    TwoRowRoutine(PixelRowFunction first, PixelConverter second) : m_First(first), m_Second(std::move(second)) {}
    void Run(const ImageReference& s, const ImageReference& d)
    {
        const int32_t rows = std::min(s.height, d.height);
        const uint32_t count = static_cast<uint32_t>(std::min(s.width, d.width));
        // Room for one ARGB32 row at 4 bytes a pixel, with one pixel spare, or no block for a
        // single stage.
        ScaleBuffers temp(m_Second.IsUsable() ? (static_cast<size_t>(count) + 1) * 4 : 0);
        PixelRowJob job = {};
        job.count = count;
        for (int32_t r = 0; r < rows; ++r)
        {
            job.source = s.Row(r);
            // The presence of the temporary row decides where the first stage writes and whether
            // the second one runs.
            job.destination = temp.Get() ? temp.Get() : d.Row(r);
            m_First(job);
            if (temp.Get())
            {
                PixelRowJob second = job;
                second.source = temp.Get();
                second.destination = d.Row(r);
                RunPixelConverter(m_Second, second);
            }
        }
    }

private:
    PixelRowFunction m_First;
    PixelConverter m_Second;
};

// Integer destination rows from a float-list source (through ARGB32 unless the destination is ARGB32).
void BlitFloatToInteger(const ImageReference& s, const ImageReference& d)
{
    // Left unset for an ARGB32 destination, which makes TwoRowRoutine write in a single stage.
    PixelConverter fromARGB;
    if (d.format != kTexFormatARGB32)
        fromARGB = GetPixelConverter(kTexFormatARGB32, d.format);
    TwoRowRoutine(GetFloatToARGB32RowFunction(s.format), std::move(fromARGB)).Run(s, d);
}

void BlitIntegerToFloat(const ImageReference& s, const ImageReference& d)
{
    // An ARGB32 source needs no intermediate row.
    if (s.format == kTexFormatARGB32)
    {
        RunRowsOverOverlap(s, d, GetARGB32ToFloatRowFunction(d.format));
        return;
    }
    // The integer source goes to ARGB32 first, then to the float format.
    PixelConverter toARGB = GetPixelConverter(s.format, kTexFormatARGB32);
    const PixelRowFunction toFloat = GetARGB32ToFloatRowFunction(d.format);
    const int32_t rows = std::min(s.height, d.height);
    const uint32_t count = static_cast<uint32_t>(std::min(s.width, d.width));
    // Holds one ARGB32 row, which is reused for the whole image.
    ScaleBuffers temp((static_cast<size_t>(count) + 1) * 4);
    PixelRowJob job = {};
    job.count = count;
    for (int32_t r = 0; r < rows; ++r)
    {
        job.source = s.Row(r);
        job.destination = temp.Get();
        RunPixelConverter(toARGB, job);
        PixelRowJob second = job;
        second.source = temp.Get();
        second.destination = d.Row(r);
        toFloat(second);
    }
}

// Looks up the converter just to learn whether one exists, then drops it. fromIt asks for the way
// from ARGB32 to the format, otherwise for the way to ARGB32.
bool CanReachARGB32(int32_t integerFormat, bool fromIt)
{
    if (integerFormat == kTexFormatARGB32)
        return true;
    return fromIt ? GetPixelConverter(kTexFormatARGB32, integerFormat).IsUsable()
                  : GetPixelConverter(integerFormat, kTexFormatARGB32).IsUsable();
}

// Handles pairs with a half or float format on at least one side. Between two such formats it
// filters or converts directly; with an integer side it goes through ARGB32, and scaling adds a
// temporary image.
void BlitImageFloat(const ImageReference& s, const ImageReference& d, bool scale)
{
    const bool sourceFloat = IsHalfOrFloatFormat(s.format);
    const bool destinationFloat = IsHalfOrFloatFormat(d.format);
    if (sourceFloat && destinationFloat)
    {
        if (scale)
            BlitFloatBilinear(s, d);
        else
            RunRowsOverOverlap(s, d, GetFloatToFloatRowFunction(s.format, d.format));
        return;
    }
    // An integer side outside the integer list has no way through ARGB32.
    if (!CanReachARGB32(sourceFloat ? d.format : s.format, sourceFloat))
    {
        ReportUnsupportedRemap(s.format, d.format);
        return;
    }
    // Scaling happens between two images of one half/float format: the destination's size in the source's
    // format, or the source's size in the destination's.
    typedef void (*Step)(const ImageReference&, const ImageReference&);
    const Step convert = sourceFloat ? &BlitFloatToInteger : &BlitIntegerToFloat;
    if (!scale)
    {
        convert(s, d);
        return;
    }
    ImageReference temp;
    if (sourceFloat)
    {
        // A float source is scaled before it is converted, so the blend runs on float values. From
        // 512 to 256 the temporary is 256 wide in the source's format.
        ImageAllocate(temp, d.width, d.height, s.format);
        BlitFloatBilinear(s, temp);
        convert(temp, d);
    }
    else
    {
        // An integer source is converted at its own size first, because the filter works on half
        // and float pixels only.
        ImageAllocate(temp, s.width, s.height, d.format);
        convert(s, temp);
        BlitFloatBilinear(temp, d);
    }
    // Both scaling branches allocate temp and end here, so this one call releases it.
    ImageFreeData(temp);
}

// ---------------------------------------------------------------------------------------------------------

template<int Bytes>
void FillPixels(uint8_t* row, int32_t width, uint32_t value, uint32_t writeMask)
{
    // Replaces only the bits in writeMask and keeps the rest of each pixel. Copying exactly Bytes
    // bytes both ways means a 3-byte pixel never touches its neighbour.
    for (int32_t i = 0; i < width; ++i)
    {
        uint8_t* p = row + i * Bytes;
        uint32_t pixel = 0;
        std::memcpy(&pixel, p, Bytes);
        pixel = (value & writeMask) | (pixel & ~writeMask);
        std::memcpy(p, &pixel, Bytes);
    }
}

// Index of the highest set bit: 0xF800 gives 31 - 16 = 15. The mask must not be 0, for which
// __builtin_clz is undefined; ClearImage skips such channels.
int TopBit(uint32_t mask)
{
    return 31 - __builtin_clz(mask);
}
} // namespace

// The order of the checks matters. The size limit comes before the step arithmetic, the plain copy
// before the converter lookups, and the float test before the integer paths, which do not handle
// half or float pixels.
void PixelFormatRemap(const ImageReference& source, const ImageReference& destination, int32_t mode)
{
    if (!ImageReferenceHasPixels(source) || !ImageReferenceHasPixels(destination))
        return;
    // A size difference leads to scaling only in the two scaling modes. In other modes the images
    // are matched at their first pixel and cropped to the smaller width and height.
    const bool scale = (source.width != destination.width || source.height != destination.height) &&
        (mode == kImageScaleNearest || mode == kImageScaleBilinear);
    // At 32768 the size shifted left by 16 reaches 2^31, and a step could no longer be held as a
    // signed value.
    if (scale && (std::max(source.width, destination.width) >= kMaxScaledSize || std::max(source.height, destination.height) >= kMaxScaledSize))
    {
        ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, 0,
            "Scaling images of %d x %d -> %d x %d pixels is not supported (sizes must stay below %d).", source.width,
            source.height, destination.width, destination.height, kMaxScaledSize);
        return;
    }
    // A plain copy needs no converter, so it works for formats that have none.
    if (!scale && source.format == destination.format)
    {
        CopyImageRows(source, destination);
        return;
    }
    if (IsHalfOrFloatFormat(source.format) || IsHalfOrFloatFormat(destination.format))
    {
        BlitImageFloat(source, destination, scale);
        return;
    }
    if (!scale)
    {
        PixelConverter converter = GetPixelConverter(source.format, destination.format);
        if (!converter.IsUsable())
        {
            ReportUnsupportedRemap(source.format, destination.format);
            return;
        }
        ConvertImageRows(converter, source, destination);
        return;
    }
    ScaleIntegerImage(source, destination, mode);
}

// Places the source with its first pixel at x, y of the destination, where either may be negative,
// and clips it to the destination.
void BlitImageRect(const ImageReference& source, const ImageReference& destination, int32_t x, int32_t y)
{
    if (source.pixels == nullptr || destination.pixels == nullptr)
        return;
    const int32_t left = std::max(0, x), top = std::max(0, y);
    // The sum is made in 64 bits so that a large offset plus the width cannot overflow.
    const int64_t right = std::min<int64_t>(destination.width, static_cast<int64_t>(x) + source.width);
    const int64_t bottom = std::min<int64_t>(destination.height, static_cast<int64_t>(y) + source.height);
    // Images that do not meet give a negative difference, which becomes 0 and ends the call below.
    const int32_t width = static_cast<int32_t>(std::max<int64_t>(0, right - left));
    const int32_t height = static_cast<int32_t>(std::max<int64_t>(0, bottom - top));
    if (width == 0 || height == 0)
        return;
    if (!ImageReferenceHasPixels(source) || !ImageReferenceHasPixels(destination))
        return;
    ImageReference s, d;
    // The views borrow the original pixels and keep the full row size, so stepping by rows still
    // works. With x = -3 the view starts at source column 3 and destination column 0.
    ImageReferenceInit(s, width, height, source.rowBytes, source.format,
        source.Row(top - y) + static_cast<size_t>(left - x) * BytesPerPixel(source.format));
    ImageReferenceInit(d, width, height, destination.rowBytes, destination.format,
        destination.Row(top) + static_cast<size_t>(left) * BytesPerPixel(destination.format));
    // The two views are equal in size, so this ends in a plain copy or a conversion.
    PixelFormatRemap(s, d, kImageScaleNone);
}

// Packs the colour into the image's format once, then writes it to the pixels. The flags choose
// whether colour bits, alpha bits or both change; with neither, the pixels keep their values.
void ClearImage(const ImageReference& image, uint32_t colour, uint32_t flags)
{
    if (IsHalfOrFloatFormat(image.format))
    {
        ErrorString("Clearing float images not supported in player");
        return;
    }
    if (!ImageReferenceHasPixels(image))
        return;
    const PixelFormatDesc& desc = GetPixelFormatDesc(image.format);
    // Colour byte of each channel: R 0, G 1, B 2, A 3.
    static const int kChannelByte[kPixelChannelCount] = {-1, 3, 0, 1, 2};
    uint32_t value = 0;
    for (int c = kPixelChannelA; c < kPixelChannelCount; ++c)
    {
        const uint32_t mask = desc.channels[c].mask;
        if (mask == 0)
            continue;
        // Highest bit of the channel's byte in the colour: 7 for R, 15 for G, 23 for B and 31 for
        // A.
        const int byteTop = kChannelByte[c] * 8 + 7;
        const int maskTop = TopBit(mask);
        // Lines up the top bit of the byte with the top bit of the mask, so a narrow channel keeps
        // the most significant bits. For a red mask 0xF800 the shift is 15 - 7 = 8 to the left,
        // and 0xFF becomes 0xF800 once the mask has cut off the rest.
        const uint32_t lined = maskTop >= byteTop ? colour << (maskTop - byteTop) : colour >> (byteTop - maskTop);
        value |= lined & mask;
    }
    const uint32_t colourMask = desc.channels[kPixelChannelR].mask | desc.channels[kPixelChannelG].mask | desc.channels[kPixelChannelB].mask;
    // Bits outside the chosen channels, padding included, are not in the mask and survive the
    // clear.
    const uint32_t writeMask = ((flags & kClearImageColor) ? colourMask : 0) | ((flags & kClearImageAlpha) ? desc.channels[kPixelChannelA].mask : 0);
    typedef void (*Fill)(uint8_t*, int32_t, uint32_t, uint32_t);
    // Indexed by bytes per pixel. Wider pixels do not fit the 32-bit value and leave the function
    // before the lookup.
    static const Fill kFill[] = {nullptr, &FillPixels<1>, &FillPixels<2>, &FillPixels<3>, &FillPixels<4>};
    if (desc.bytesPerPixel > 4)
        return;
    const Fill fill = kFill[desc.bytesPerPixel];
    for (int32_t r = 0; r < image.height; ++r)
        fill(image.Row(r), image.width, value, writeMask);
}

// Works in place by swapping rows from the outside in.
void FlipImageVertically(const ImageReference& image)
{
    if (!ImageReferenceHasPixels(image))
        return;
    // Whole pixels move with their rows, so swapping the bytes of each row pair is the same for every format.
    const size_t bytes = static_cast<size_t>(image.width) * BytesPerPixel(image.format);
    // Half the height is enough: with 5 rows it swaps 0 with 4 and 1 with 3, and the middle row
    // stays. Going through all rows would swap them back.
    for (int32_t r = 0; r < image.height / 2; ++r)
        std::swap_ranges(image.Row(r), image.Row(r) + bytes, image.Row(image.height - 1 - r));
}
