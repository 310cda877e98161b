#pragma once
// Clips everything below it to its own rectangle, without the stencil buffer. Its registered targets get
// the intersection of its rectangle with those of every enclosing active rect mask once a frame, switch
// their renderers' rectangle clipping accordingly and cull themselves when outside it.
#include "Managed/Engine/UI/UIModule.h"
#include "Managed/UI/Graphics/CanvasRebuildRegistry.h"
#include "Managed/UI/Masking/ClippingInterfaces.h"

namespace OrvixEngine::UI
{
class RectMask2D;

// The common clipping rectangle of a stack of rect masks.
class ClipRectUtility : public System::Object
{
    MR_CLASS(ClipRectUtility, System::Object)
    typedef System::Collections::Generic::List<RectMask2D> RectMaskList;
    // Valid when the list is not empty and the intersection has positive size; else (0, 0, 0, 0).
    static Rect FindCombinedClipRect(Ref<RectMaskList> rectMaskParents, bool& validRect);
    // Rectangles that only touch give a zero-sized rectangle, disjoint ones (0, 0, 0, 0).
    static Rect IntersectRects(Rect a, Rect b);
};

// A rect transform's rectangle in the local space of a canvas.
class CanvasRectCalculator : public System::Object
{
    MR_CLASS(CanvasRectCalculator, System::Object)
    Ref<System::Array<Vector3>> m_WorldCorners;
    Ref<System::Array<Vector3>> m_CanvasCorners;

    void ctor();
    Rect GetCanvasRect(Ref<RectTransform> t, Ref<Canvas> c);
};

class RectMask2D : public UIComponent, public IClipProvider, public ICanvasHitFilter
{
    MR_CLASS(RectMask2D, UIComponent)
    typedef System::Collections::Generic::HashSet<IClippable> TargetSet;
    typedef System::Collections::Generic::List<RectMask2D> RectMaskList;

    Ref<CanvasRectCalculator> m_CanvasRectCalculator;
    Ref<RectTransform> m_RectTransform;
    Ref<TargetSet> m_ClipTargets;
    bool m_ClippersDirty;
    Ref<RectMaskList> m_Clippers;
    Rect m_LastClipRect;
    bool m_LastClipRectValid;
    bool m_ForceClip;

    void ctor();
    Rect get_canvasRect();
    Ref<RectTransform> get_rectTransform();
    void AddClippable(Ref<IClippable> clippable);
    void RemoveClippable(Ref<IClippable> clippable);
    void ApplyClipping() override;
    bool AcceptsScreenPoint(Vector2 sp, Ref<Camera> eventCamera) override;
    void OnEnable() override;
    void OnDisable() override;
    void OnTransformParentChanged() override;
    void OnCanvasHierarchyChanged() override;
};
} // namespace OrvixEngine::UI
