/*
 * Serialises a MinMaxGradient through one member template, to which the traits forward, so
 * reading, writing and remapping share a single field order. The mode goes first because the later
 * steps use it to pick the gradients to touch. The colours follow in a packed or a full form
 * depending on the stored version, then the two gradients, which a remapping pass does not reach.
 */
#pragma once
// MinMaxGradient's stored form (version 2): "minMaxState" (UInt16, aligned), "minColor", "maxColor",
// "maxGradient", "minGradient". Gradients the mode does not use are stored as default gradients and read
// into temporaries. Version 1 kept the colours packed in 32 bits.
#include "Runtime/Objects/Managers/StoredCurves.h"
#include "Runtime/Objects/Managers/StoredValueTypes.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"

template<>
struct SerializeTraits<MinMaxGradient>
{
    static const char* GetTypeString(const MinMaxGradient*) { return "MinMaxGradient"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 4 + 32 + 2 * 168;
    template<class TransferFunction>
    static void Transfer(MinMaxGradient& data, TransferFunction& transfer) { data.Transfer(transfer); }
};

template<class TransferFunction>
void MinMaxGradient::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(mode, "minMaxState");
    transfer.Align();
    if constexpr (TransferFunction::IsReading())
    {
        // An unknown stored mode, say 7, becomes a plain colour before usesMax and usesMin are
        // worked out from it.
        if (mode > kMinMaxGradientRandomColor)
            mode = kMinMaxGradientColor;
    }
    bool packedColors = false;
    if constexpr (TransferFunction::IsConvertingRead())
        packedColors = transfer.IsVersionSmallerOrEqual(1);
    if (packedColors)
    {
        // Absent colours read as opaque white.
        StoredPackedColor packed;
        packed.rgba = 0xFFFFFFFFu;
        transfer.Transfer(packed, "minColor");
        minColor = ColorFromPacked32(transfer.DidReadLastProperty() ? packed.rgba : 0xFFFFFFFFu);
        packed.rgba = 0xFFFFFFFFu;
        transfer.Transfer(packed, "maxColor");
        maxColor = ColorFromPacked32(transfer.DidReadLastProperty() ? packed.rgba : 0xFFFFFFFFu);
    }
    else
    {
        // The wrapper is loaded from the member before the transfer and copied back after it, so
        // the same lines serve writing and reading.
        StoredColorRGBA color{minColor};
        transfer.Transfer(color, "minColor");
        minColor = color.value;
        color.value = maxColor;
        transfer.Transfer(color, "maxColor");
        maxColor = color.value;
    }
    // Modes 1, 3 and 4 need the max gradient and mode 3 also the min; modes 0 and 2 work from the
    // colours and need neither.
    bool usesMax = mode == kMinMaxGradientGradient || mode == kMinMaxGradientRandomBetweenGradients || mode == kMinMaxGradientRandomColor;
    bool usesMin = mode == kMinMaxGradientRandomBetweenGradients;
    if constexpr (TransferFunction::IsRemapping())
    {
        // The getters are called here for their effect alone; their results are dropped and no
        // gradient is transferred.
        if (usesMax)
            MinMaxGradientGetMaxGradient(*this);
        if (usesMin)
            MinMaxGradientGetMinGradient(*this);
        return;
    }
    Gradient unusedMax, unusedMin;
    transfer.Transfer(usesMax ? MinMaxGradientGetMaxGradient(*this) : unusedMax, "maxGradient");
    transfer.Transfer(usesMin ? MinMaxGradientGetMinGradient(*this) : unusedMin, "minGradient");
}
