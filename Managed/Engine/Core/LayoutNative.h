#pragma once
// The native layout engine measures a node whose size its content gives through the measure function that
// managed code set for the node; the node's entry refers to the function weakly, so a node never keeps
// its owner's function alive.
#include "Managed/Engine/Core/ValueTypes.h"

namespace OrvixEngine::CSSLayout
{
// (node, width, width mode, height, height mode) -> the measured size, width in x and height in y.
class LayoutMeasureFunction : public mr::DelegateOf<LayoutMeasureFunction, Vector2, intptr_t, float, int32_t, float, int32_t>
{
    MR_CLASS(LayoutMeasureFunction, System::MulticastDelegate)
};

class Native : public System::Object
{
    MR_CLASS(Native, System::Object)
    typedef System::Collections::Generic::Dictionary<intptr_t, System::WeakReference> MeasureMap;
    static inline Ref<MeasureMap> s_MeasureFunctions;

    static void cctor();
    // Null when the node has none, its function was collected, or the target is not a measure function.
    static Ref<LayoutMeasureFunction> GetMeasureFunction(intptr_t node);
    // Called by the engine by name; with no measure function the result is left as it was.
    static void CSSNodeMeasureInvoke(intptr_t node, float width, int32_t widthMode, float height, int32_t heightMode, intptr_t returnValueAddress);
};
} // namespace OrvixEngine::CSSLayout
