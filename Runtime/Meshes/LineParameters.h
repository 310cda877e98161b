#pragma once
// How a line or trail is shaped and coloured: width multiplier and width curve, colour gradient, corner and
// cap vertices, facing, texture mode and lighting data. A renderer shares its record with the geometry
// jobs of a frame by reference; writers make it unique first (copy on write). Also the stored forms of
// gradients and float curves, which the record's stored form nests.
#include <atomic>
#include <cstdint>

#include "Runtime/Foundation/Math/AnimationCurve.h"
#include "Runtime/Foundation/Math/Gradient.h"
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
// A colour stored packed in 32 bits, red in the low byte.
ColorRGBA ColorFromPacked32(uint32_t packed);

// The packed colour's stored form, as older data kept colours.
struct StoredPackedColor
{
    ORVIX_DECLARE_SERIALIZE(ColorRGBA)
    uint32_t rgba = 0;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(rgba, "rgba", 1);
    }
};

template<>
struct SerializeTraits<Keyframe>
{
    static const char* GetTypeString(const Keyframe*) { return "Keyframe"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 16;
    template<class TransferFunction>
    static void Transfer(Keyframe& key, TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(key.time, "time");
        transfer.Transfer(key.value, "value");
        transfer.Transfer(key.inSlope, "inSlope");
        transfer.Transfer(key.outSlope, "outSlope");
    }
};

template<>
struct SerializeTraits<AnimationCurve>
{
    static const char* GetTypeString(const AnimationCurve*) { return "AnimationCurve"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 16;
    template<class TransferFunction>
    static void Transfer(AnimationCurve& curve, TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(curve.m_Curve, "m_Curve");
        transfer.Transfer(curve.m_PreInfinity, "m_PreInfinity");
        transfer.Transfer(curve.m_PostInfinity, "m_PostInfinity");
        transfer.Transfer(curve.m_RotationOrder, "m_RotationOrder");
        if constexpr (TransferFunction::IsReading())
            curve.ResetCaches();
    }
};

template<>
struct SerializeTraits<Gradient>
{
    static const char* GetTypeString(const Gradient*) { return "Gradient"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 168;
    template<class TransferFunction>
    static void Transfer(Gradient& gradient, TransferFunction& transfer)
    {
        static const char* const kKeys[kGradientMaxKeys] = {"key0", "key1", "key2", "key3", "key4", "key5", "key6", "key7"};
        static const char* const kColorTimes[kGradientMaxKeys] = {"ctime0", "ctime1", "ctime2", "ctime3", "ctime4", "ctime5", "ctime6", "ctime7"};
        static const char* const kAlphaTimes[kGradientMaxKeys] = {"atime0", "atime1", "atime2", "atime3", "atime4", "atime5", "atime6", "atime7"};
        transfer.SetVersion(2);
        for (int32_t i = 0; i < kGradientMaxKeys; ++i)
        {
            // Version 1 kept its keys as packed 32-bit colours.
            if (transfer.IsOldVersion(1))
            {
                StoredPackedColor packed;
                transfer.Transfer(packed, kKeys[i], 1);
                if (transfer.DidReadLastProperty())
                    gradient.m_Keys[i] = ColorFromPacked32(packed.rgba);
            }
            else
            {
                StoredColorRGBA key{gradient.m_Keys[i]};
                transfer.Transfer(key, kKeys[i], 1);
                gradient.m_Keys[i] = key.value;
            }
        }
        for (int32_t i = 0; i < kGradientMaxKeys; ++i)
            transfer.Transfer(gradient.m_ColorTimes[i], kColorTimes[i], 1);
        for (int32_t i = 0; i < kGradientMaxKeys; ++i)
            transfer.Transfer(gradient.m_AlphaTimes[i], kAlphaTimes[i], 1);
        transfer.Transfer(gradient.m_Mode, "m_Mode", 1);
        transfer.Transfer(gradient.m_NumColorKeys, "m_NumColorKeys", 1);
        transfer.Transfer(gradient.m_NumAlphaKeys, "m_NumAlphaKeys", 1);
        transfer.Align();
        if constexpr (TransferFunction::IsReading())
        {
            // Stored counts are not checked by the writer's side: at most the eight keys there are.
            if (gradient.m_NumColorKeys > kGradientMaxKeys)
                gradient.m_NumColorKeys = kGradientMaxKeys;
            if (gradient.m_NumAlphaKeys > kGradientMaxKeys)
                gradient.m_NumAlphaKeys = kGradientMaxKeys;
            GradientEnsureTwoColorKeys(gradient);
            GradientEnsureTwoAlphaKeys(gradient);
        }
    }
};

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
