#pragma once
// Separable filtered resizing of uncompressed images (interleaved channels of one data type), for the
// texture system's filtered scaling.
#include <cstddef>
#include <cstdint>

enum ResampleFilter : int32_t
{
    kResampleFilterDefault = 0, // Catmull-Rom on a growing axis, Mitchell otherwise
    kResampleFilterBox = 1,
    kResampleFilterTriangle = 2,
    kResampleFilterCubicBSpline = 3,
    kResampleFilterCatmullRom = 4,
    kResampleFilterMitchell = 5,
    kResampleFilterSoftMitchell = 6,
};

enum ResampleEdgeMode : int32_t
{
    kResampleEdgeClamp = 1,
    kResampleEdgeReflect = 2,
    kResampleEdgeWrap = 3,
    kResampleEdgeZero = 4,
};

enum ResampleDataType : int32_t
{
    kResampleUInt8 = 0,
    kResampleUInt16 = 1,
    kResampleUInt32 = 2,
    kResampleFloat = 3,
};

enum ResampleColorSpace : int32_t
{
    kResampleLinear = 0,
    kResampleSRGB = 1,
};

enum ResampleFlags : uint32_t
{
    kResampleAlphaPremultiplied = 1u << 0, // no alpha weighting
    kResampleAlphaUsesColorSpace = 1u << 1,
};

struct ResampleAllocator
{
    void* (*allocate)(size_t size, void* user);
    void (*free)(void* block, void* user);
    void* user;
};

// Kernel and support of a filter (1-6) at a scale.
float ResampleFilterKernel(int32_t filter, float x, float scale);
float ResampleFilterSupport(int32_t filter, float scale);

// False, with the output untouched, for invalid parameters or when the work block cannot be allocated.
bool ResizeImageFiltered(const void* input, int32_t inputWidth, int32_t inputHeight, int32_t inputRowBytes, void* output,
    int32_t outputWidth, int32_t outputHeight, int32_t outputRowBytes, int32_t dataType, int32_t channels, int32_t alphaChannel,
    uint32_t flags, int32_t edgeX, int32_t edgeY, int32_t filterX, int32_t filterY, int32_t colorSpace, const ResampleAllocator& allocator);
