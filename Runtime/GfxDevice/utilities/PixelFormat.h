#pragma once
// Uncompressed texture formats as the CPU sees them, and the row routines that convert or scale a run of
// pixels between them. Image code looks a routine up once and calls it for every row.
#include <cstdint>

#include "Runtime/GfxDevice/utilities/TextureFormat.h"

struct PixelChannelDesc
{
    uint32_t bits;
    uint32_t shift;
    uint32_t mask;
};

enum PixelChannel
{
    kPixelChannelLuminance = 0,
    kPixelChannelA = 1,
    kPixelChannelR = 2,
    kPixelChannelG = 3,
    kPixelChannelB = 4,
    kPixelChannelCount = 5,
};

struct PixelFormatDesc
{
    uint8_t isInteger;
    uint8_t isFloat;
    uint8_t isHalf;
    uint32_t bytesPerPixel;
    // Luminance, A, R, G, B. Integer formats: the channel's place in the little-endian pixel word. Half and
    // float formats: bits 1, shift = component index, mask = 1 << index.
    PixelChannelDesc channels[kPixelChannelCount];
};

// Formats without an entry of their own (Luminance8 included) answer the RGBA32 entry.
const PixelFormatDesc& GetPixelFormatDesc(int32_t format);
// True when the format has an entry of its own: the formats image views may hold pixels of.
bool IsDescribedPixelFormat(int32_t format);
bool IsHalfFormat(int32_t format);
bool IsFloatFormat(int32_t format);
inline bool IsHalfOrFloatFormat(int32_t format)
{
    return IsHalfFormat(format) || IsFloatFormat(format);
}

// The ordered lists that index the routine tables; -1 when the format is not in the list.
constexpr int kIntegerPixelFormatCount = 13;
constexpr int kFloatPixelFormatCount = 8;
int GetIntegerPixelFormatIndex(int32_t format);
int GetFloatPixelFormatIndex(int32_t format);

struct PixelRowJob
{
    void* destination;
    const void* source;
    const void* source2; // bilinear scalers: the next source row
    uint64_t count;
    uint32_t x;  // 16.16, scalers only
    int32_t xStep; // 16.16, scalers only
    union
    {
        uint32_t fraction; // integer bilinear scalers: 0..65535
        float fractionFloat; // half/float bilinear: 0..1
    };
    // Scalers: pixels in the source row, so that the right neighbour is held at the row's last pixel
    // without reading past it.
    uint32_t sourceCount;
};

typedef void (*PixelRowFunction)(const PixelRowJob& job);

enum PixelRowKind
{
    kPixelRowConvert = 0,
    kPixelRowNearest = 1,
    kPixelRowBilinear = 2,
};

PixelRowFunction GetPixelRowFunction(int32_t formatA, int32_t formatB, int32_t kind);

// Half/float rows: ARGB32 to a float-list format, back, and between two float-list formats.
PixelRowFunction GetARGB32ToFloatRowFunction(int32_t destinationFormat);
PixelRowFunction GetFloatToARGB32RowFunction(int32_t sourceFormat);
PixelRowFunction GetFloatToFloatRowFunction(int32_t sourceFormat, int32_t destinationFormat);

struct PixelConverter
{
    bool twoStep = false;
    PixelRowFunction first = nullptr;
    PixelRowFunction second = nullptr;
    uint8_t* tempRow = nullptr;
    uint32_t tempCapacity = 0;
    uint32_t tempBytesPerPixel = 0;

    PixelConverter() = default;
    PixelConverter(const PixelConverter&) = delete;
    PixelConverter& operator=(const PixelConverter&) = delete;
    PixelConverter(PixelConverter&& other) noexcept;
    PixelConverter& operator=(PixelConverter&& other) noexcept;
    ~PixelConverter();

    // Both steps of a two-step converter present, or the one direct routine.
    bool IsUsable() const { return twoStep ? (first != nullptr && second != nullptr) : first != nullptr; }
};

// The direct routine when there is one, else source -> ARGB32 -> destination (either step may be missing).
PixelConverter GetPixelConverter(int32_t sourceFormat, int32_t destinationFormat);
void RunPixelConverter(PixelConverter& converter, const PixelRowJob& job);
void PixelConverterReserveTemp(PixelConverter& converter, uint32_t count);

// Weights of grey: {trunc(v*0.299), trunc(v*0.587), trunc(v*0.114), 0} per byte value.
struct LuminanceEntry
{
    uint8_t r, g, b, unused;
};
const LuminanceEntry* GetLuminanceTable();

// Exact widening, and narrowing to nearest with ties away from zero.
float HalfToFloat(uint16_t half);
uint16_t FloatToHalf(float value);
