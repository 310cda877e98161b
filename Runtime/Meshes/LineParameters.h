#pragma once
// How a line or trail is shaped and coloured: width multiplier and width curve, colour gradient, corner and
// cap vertices, facing, texture mode and lighting data. A renderer shares its record with the geometry
// jobs of a frame by reference; writers make it unique first (copy on write).
#include <atomic>
#include <cstdint>

#include "Runtime/Foundation/Math/AnimationCurve.h"
#include "Runtime/Foundation/Math/Gradient.h"
#include "Runtime/Objects/Managers/StoredCurves.h"
#include "Runtime/Objects/Managers/StoredValueTypes.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"

struct LineParameters
{
    MemoryLabel label;
    std::atomic<uint32_t> refCount{1};
    float widthMultiplier = 1.0f;
    AnimationCurve widthCurve;
    Gradient colorGradient;
    int32_t numCornerVertices = 0;
    int32_t numCapVertices = 0;
    int32_t alignment = 0;
    int32_t textureMode = 0;
    bool generateLightingData = false;

    explicit LineParameters(MemoryLabel memoryLabel);

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

enum LineAlignment : int32_t
{
    kLineAlignView = 0,
    kLineAlignTransformZ = 1,
};

LineParameters* LineParametersConstruct(MemoryLabel label);
LineParameters* LineParametersCopy(const LineParameters& source);
void LineParametersAddRef(LineParameters& parameters);
// Frees the record with its curve at the last reference.
void LineParametersRelease(LineParameters* parameters);
// The writer's reference made unique: a copy (count 1) replaces a shared record.
void LineParametersMakeUnique(LineParameters*& parameters);
void LineParametersResetToDefaults(LineParameters& parameters);
// widthMultiplier above 0 (else 0, NaN included); vertex counts within 0..90.
void LineParametersCheckConsistency(LineParameters& parameters);

// Older data's start and end widths: the larger above 1 becomes the multiplier, the curve their ratios.
void LineParametersSetLegacyWidths(LineParameters& parameters, float startWidth, float endWidth);
template<class TransferFunction>
void LineParameters::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(widthMultiplier, "widthMultiplier");
    transfer.Transfer(widthCurve, "widthCurve");
    transfer.Transfer(colorGradient, "colorGradient");
    transfer.Transfer(numCornerVertices, "numCornerVertices");
    transfer.Transfer(numCapVertices, "numCapVertices");
    transfer.Transfer(alignment, "alignment");
    transfer.Transfer(textureMode, "textureMode");
    transfer.Transfer(generateLightingData, "generateLightingData");
    transfer.Align();
    if (transfer.IsOldVersion(1))
    {
        float startWidth = 0.0f, endWidth = 0.0f;
        StoredPackedColor startColor, endColor;
        transfer.Transfer(startWidth, "startWidth");
        transfer.Transfer(endWidth, "endWidth");
        transfer.Transfer(startColor, "m_StartColor");
        transfer.Transfer(endColor, "m_EndColor");
        LineParametersSetLegacyWidths(*this, startWidth, endWidth);
        const ColorRGBA start = ColorFromPacked32(startColor.rgba), end = ColorFromPacked32(endColor.rgba);
        const GradientColorKey colors[2] = {{start, 0.0f}, {end, 1.0f}};
        const GradientAlphaKey alphas[2] = {{start.a, 0.0f}, {end.a, 1.0f}};
        GradientSetColorKeys(colorGradient, colors, 2);
        GradientSetAlphaKeys(colorGradient, alphas, 2);
    }
}

template<>
struct SerializeTraits<LineParameters>
{
    static const char* GetTypeString(const LineParameters*) { return "LineParameters"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 208;
    template<class TransferFunction>
    static void Transfer(LineParameters& parameters, TransferFunction& transfer)
    {
        parameters.Transfer(transfer);
    }
};

// The number of vertices of a ribbon through n positions: a pair per position, c pairs per interior
// corner, and 4k + 8 for the two caps when k >= 1.
int32_t LineVertexCount(int32_t positionCount, int32_t cornerVertices, int32_t capVertices);
