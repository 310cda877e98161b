#pragma once
// MinMaxCurve's stored form (version 2): "minMaxState" (UInt16, aligned), "scalar", "minScalar",
// "maxCurve", "minCurve". A curve the mode does not use is stored as an empty curve and read into a
// temporary, so that reading never creates records the mode has no use for.
#include "Runtime/Objects/Managers/StoredCurves.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"

template<>
struct SerializeTraits<MinMaxCurve>
{
    static const char* GetTypeString(const MinMaxCurve*) { return "MinMaxCurve"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 44;
    template<class TransferFunction>
    static void Transfer(MinMaxCurve& data, TransferFunction& transfer) { data.Transfer(transfer); }
};

template<class TransferFunction>
void MinMaxCurve::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(mode, "minMaxState");
    transfer.Align();
    if constexpr (TransferFunction::IsReading())
    {
        // A mode from damaged data reads as the constant.
        if (mode > kMinMaxCurveRandomBetweenScalars)
            mode = kMinMaxCurveScalar;
    }
    transfer.Transfer(scalar, "scalar");
    transfer.Transfer(minScalar, "minScalar");

    if constexpr (TransferFunction::IsConvertingRead())
    {
        // The first layout kept two constants as the first keys of two curves, scaled by "scalar".
        if (transfer.IsVersionSmallerOrEqual(1) && mode == kMinMaxCurveRandomBetweenScalars)
        {
            AnimationCurve legacy;
            transfer.Transfer(legacy, "minCurve");
            float oldScalar = scalar;
            minScalar = legacy.m_Curve.empty() ? 0.0f : legacy.m_Curve[0].value * oldScalar;
            AnimationCurve legacyMax;
            transfer.Transfer(legacyMax, "maxCurve");
            scalar = legacyMax.m_Curve.empty() ? 0.0f : legacyMax.m_Curve[0].value * oldScalar;
            Rebuild();
            return;
        }
    }

    bool usesMax = mode == kMinMaxCurveCurve || mode == kMinMaxCurveRandomBetweenCurves;
    bool usesMin = mode == kMinMaxCurveRandomBetweenCurves;
    if constexpr (TransferFunction::IsRemapping())
    {
        // No references inside: the visit only makes the records the mode uses.
        if (usesMax)
            MinMaxCurveGetMaxCurve(*this);
        if (usesMin)
            MinMaxCurveGetMinCurve(*this);
        return;
    }
    AnimationCurve unusedMax, unusedMin;
    transfer.Transfer(usesMax ? MinMaxCurveGetMaxCurve(*this).curve : unusedMax, "maxCurve");
    transfer.Transfer(usesMin ? MinMaxCurveGetMinCurve(*this).curve : unusedMin, "minCurve");
    if constexpr (TransferFunction::IsReading())
        Rebuild();
}
