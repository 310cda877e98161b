#pragma once
// The hierarchy questions stencil masking and rect clipping rest on: how many active masks enclose an
// element, where stencil counting stops (a canvas that sorts on its own), which rect mask clips an element,
// which chain clips a clipper, and whom to tell when a mask or clipper changes. Stateless.
#include "Managed/UI/Masking/ClippingInterfaces.h"

namespace OrvixEngine::UI
{
class RectMask2D;

class MaskUtilities : public System::Object
{
    MR_CLASS(MaskUtilities, System::Object)
    typedef System::Collections::Generic::List<RectMask2D> RectMaskList;

    static void NotifyStencilStateChanged(Ref<Component> mask);
    static void NotifyClipStateChanged(Ref<Component> mask);
    static Ref<Transform> FindRootSortOverrideCanvas(Ref<Transform> start);
    // The enclosing active masks from the transform's parent up to the stop transform, which counts.
    static int32_t GetStencilDepth(Ref<Transform> transform, Ref<Transform> stopAfter);
    static bool IsDescendantOrSelf(Ref<Transform> father, Ref<Transform> child);
    static Ref<RectMask2D> GetRectMaskForClippable(Ref<IClippable> clippable);
    // Outermost first, ending with the clipper itself.
    static void GetRectMasksForClip(Ref<RectMask2D> clipper, Ref<RectMaskList> masks);
};
} // namespace OrvixEngine::UI
