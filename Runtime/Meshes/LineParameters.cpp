/*
 * Builds, copies, counts and edits the shape record of a line or trail. A record starts with one
 * reference, LineParametersAddRef and LineParametersRelease move the count, and the last release
 * frees it. A writer calls LineParametersMakeUnique before changing a record that others may hold.
 * Reset and the legacy width conversion both empty the width curve before adding keys, so no
 * earlier key survives them.
 */
#include "Runtime/Meshes/LineParameters.h"

#include <cmath>

LineParameters::LineParameters(MemoryLabel memoryLabel) : label(memoryLabel)
{
    // The curve and gradient are constructed before the reset, which removes and sets keys on them
    // and so needs both in a valid state.
    CurveConstructFloat(widthCurve);
    widthCurve.m_Curve.set_label(memoryLabel);
    GradientConstruct(colorGradient);
    LineParametersResetToDefaults(*this);
}

LineParameters* LineParametersConstruct(MemoryLabel label) { return OrvixNew<LineParameters>(label, label); }

LineParameters* LineParametersCopy(const LineParameters& source)
{
    LineParameters* copy = LineParametersConstruct(source.label);
    copy->widthMultiplier = source.widthMultiplier;
    copy->widthCurve.m_Curve = source.widthCurve.m_Curve;
    copy->widthCurve.m_PreInfinity = source.widthCurve.m_PreInfinity;
    copy->widthCurve.m_PostInfinity = source.widthCurve.m_PostInfinity;
    copy->widthCurve.m_RotationOrder = source.widthCurve.m_RotationOrder;
    // The curve's fields were assigned directly, not through the curve functions, so whatever the
    // copy had cached is dropped here.
    copy->widthCurve.ResetCaches();
    copy->colorGradient = source.colorGradient;
    copy->numCornerVertices = source.numCornerVertices;
    copy->numCapVertices = source.numCapVertices;
    copy->alignment = source.alignment;
    copy->textureMode = source.textureMode;
    copy->generateLightingData = source.generateLightingData;
    return copy;
}

// Relaxed order is enough because the caller already holds a reference; the release uses acquire
// and release order so that the freeing thread sees the other holders' finished work.
void LineParametersAddRef(LineParameters& parameters) { parameters.refCount.fetch_add(1, std::memory_order_relaxed); }

void LineParametersRelease(LineParameters* parameters)
{
    if (parameters && parameters->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        OrvixDelete(parameters, parameters->label);
}

void LineParametersMakeUnique(LineParameters*& parameters)
{
    if (parameters == nullptr || parameters->refCount.load(std::memory_order_acquire) == 1)
        return;
    // Copied before the release, since another holder may let go meanwhile and the release would
    // then free the source.
    LineParameters* copy = LineParametersCopy(*parameters);
    LineParametersRelease(parameters);
    parameters = copy;
}

void LineParametersResetToDefaults(LineParameters& parameters)
{
    parameters.widthMultiplier = 1.0f;
    CurveRemoveKeys(parameters.widthCurve, 0, static_cast<int32_t>(parameters.widthCurve.m_Curve.size()));
    Keyframe key;
    KeyframeInit(key, 0.0f, 1.0f);
    CurveAddKey(parameters.widthCurve, key);
    const ColorRGBA white(1.0f, 1.0f, 1.0f, 1.0f);
    const GradientColorKey colors[2] = {{white, 0.0f}, {white, 1.0f}};
    const GradientAlphaKey alphas[2] = {{1.0f, 0.0f}, {1.0f, 1.0f}};
    GradientSetColorKeys(parameters.colorGradient, colors, 2);
    GradientSetAlphaKeys(parameters.colorGradient, alphas, 2);
    parameters.numCornerVertices = 0;
    parameters.numCapVertices = 0;
    parameters.alignment = kLineAlignView;
    parameters.textureMode = 0;
    parameters.generateLightingData = false;
}

void LineParametersCheckConsistency(LineParameters& parameters)
{
    if (!(parameters.widthMultiplier > 0.0f))
        parameters.widthMultiplier = 0.0f;
    const auto clamp = [](int32_t v) { return v < 0 ? 0 : (v > 90 ? 90 : v); };
    parameters.numCornerVertices = clamp(parameters.numCornerVertices);
    parameters.numCapVertices = clamp(parameters.numCapVertices);
}

void LineParametersSetLegacyWidths(LineParameters& parameters, float startWidth, float endWidth)
{
    // Widths 2 and 4 give multiplier 4 and keys 0.5 and 1. Widths 0.2 and 0.5 keep multiplier 1
    // and become the keys unchanged; the floor of 1 also avoids dividing by zero.
    const float larger = std::fmax(startWidth, endWidth);
    parameters.widthMultiplier = larger > 1.0f ? larger : 1.0f;
    CurveRemoveKeys(parameters.widthCurve, 0, static_cast<int32_t>(parameters.widthCurve.m_Curve.size()));
    Keyframe start, end;
    KeyframeInit(start, 0.0f, startWidth / parameters.widthMultiplier);
    KeyframeInit(end, 1.0f, endWidth / parameters.widthMultiplier);
    CurveAddKey(parameters.widthCurve, start);
    CurveAddKey(parameters.widthCurve, end);
}

int32_t LineVertexCount(int32_t positionCount, int32_t cornerVertices, int32_t capVertices)
{
    const int32_t corners = cornerVertices < 0 ? 0 : cornerVertices;
    // Four positions with 2 corner vertices and 1 cap vertex give 8 + 8 + 12 = 28.
    int32_t count = 2 * positionCount + (positionCount > 2 ? 2 * corners * (positionCount - 2) : 0);
    if (capVertices >= 1)
        count += 4 * capVertices + 8;
    return count;
}
