/*
 * Answers masking questions by walking the transform hierarchy, upwards to find masks and canvases
 * and downwards to notify elements. Stencil masking first asks for the canvas where counting stops
 * and then for the number of masks up to it. Rect clipping asks for the nearest mask of an
 * element, or for the whole chain above a clipper, and in both cases drops masks cut off by a
 * canvas that sorts on its own. Results are worked out afresh on each call, using pooled lists as
 * scratch space.
 */
#include "Managed/UI/Masking/MaskUtilities.h"

#include "Managed/Engine/UI/UIModule.h"
#include "Managed/UI/Graphics/ComponentQueries.h"
#include "Managed/UI/Masking/Mask.h"
#include "Managed/UI/Masking/RectMask2D.h"

namespace OrvixEngine::UI
{
namespace
{
bool OverridesSorting(const Ref<Component>& component)
{
    Ref<Canvas> canvas = mr::As<Canvas>(component);
    return Exists(canvas) && canvas->get_overrideSorting();
}

// A canvas that sorts on its own and is neither the mask's object nor above it cuts the mask off.
bool CutOffBySortingCanvas(const Ref<ComponentList>& canvases, const Ref<Transform>& mask)
{
    for (int32_t i = canvases->get_Count() - 1; i >= 0; --i)
    {
        Ref<Component> canvas = canvases->get_Item(i);
        // The canvas is passed as the father, so the test asks whether it sits at or above the
        // mask. With mask, sorting canvas and image nested in that order the image is cut off;
        // with the canvas outside the mask it is not. An empty list cuts nothing off.
        if (!MaskUtilities::IsDescendantOrSelf(canvas->get_transform(), mask) && OverridesSorting(canvas))
            return true;
    }
    return false;
}
} // namespace

void MaskUtilities::NotifyStencilStateChanged(Ref<Component> mask)
{
    PooledList<Component> components;
    GetComponentsInChildren<Component>(mask->get_gameObject(), components.Get());
    Ref<GameObject> own = mask->get_gameObject();
    for (int32_t i = 0; i < components->get_Count(); ++i)
    {
        Ref<Component> c = components->get_Item(i);
        // Components on the mask's own object are passed over: their stencil depth is counted from
        // the parent upwards, so this mask does not change it.
        if (!Exists(c) || c->get_gameObject() == own)
            continue;
        if (Ref<IMaskable> maskable = mr::As<IMaskable>(c))
            maskable->RecalculateMasking();
    }
}

void MaskUtilities::NotifyClipStateChanged(Ref<Component> mask)
{
    PooledList<Component> components;
    GetComponentsInChildren<Component>(mask->get_gameObject(), components.Get());
    Ref<GameObject> own = mask->get_gameObject();
    for (int32_t i = 0; i < components->get_Count(); ++i)
    {
        Ref<Component> c = components->get_Item(i);
        // The mask's own object is left out here too, since GetRectMaskForClippable ignores a mask
        // on the element's own object.
        if (!Exists(c) || c->get_gameObject() == own)
            continue;
        if (Ref<IClippable> clippable = mr::As<IClippable>(c))
            clippable->RecalculateClipping();
    }
}

Ref<Transform> MaskUtilities::FindRootSortOverrideCanvas(Ref<Transform> start)
{
    PooledList<Component> canvases;
    GetComponentsInParents<Canvas>(start->get_gameObject(), canvases.Get());
    Ref<Canvas> canvas;
    // The list runs from the nearest canvas outwards. If the second of three overrides sorting,
    // the loop stops there; if none does, the variable is left holding the outermost. With no
    // canvas at all the result is null, and GetStencilDepth then counts up to the root.
    for (int32_t i = 0; i < canvases->get_Count(); ++i)
    {
        canvas = mr::As<Canvas>(canvases->get_Item(i));
        if (canvas->get_overrideSorting())
            break;
    }
    return canvas ? canvas->get_transform() : nullptr;
}

int32_t MaskUtilities::GetStencilDepth(Ref<Transform> transform, Ref<Transform> stopAfter)
{
    int32_t depth = 0;
    // An element that is itself the stop has nothing to count, even if masks lie above it.
    if (transform == stopAfter)
        return depth;
    PooledList<Component> masks;
    for (Ref<Transform> t = transform->get_parent(); t; t = t->get_parent())
    {
        GetOwnComponents<Mask>(t, masks.Get());
        for (int32_t i = 0; i < masks->get_Count(); ++i)
        {
            Ref<Mask> mask = mr::As<Mask>(masks->get_Item(i));
            // MaskEnabled goes first because it also checks that the graphic exists, which the
            // next call relies on. A mask whose graphic is inactive does not count.
            if (mask && mask->MaskEnabled() && mask->get_graphic()->IsActiveComponent())
            {
                ++depth;
                // Several masks on one object add one level between them.
                break;
            }
        }
        // Tested after the masks are counted, so those on the stop object are included.
        if (t == stopAfter)
            break;
    }
    return depth;
}

bool MaskUtilities::IsDescendantOrSelf(Ref<Transform> father, Ref<Transform> child)
{
    // Null on either side gives false, even when both are null.
    if (!father || !child)
        return false;
    if (father == child)
        return true;
    for (Ref<Transform> t = child; t->get_parent(); t = t->get_parent())
        if (t->get_parent() == father)
            return true;
    return false;
}

Ref<RectMask2D> MaskUtilities::GetRectMaskForClippable(Ref<IClippable> clippable)
{
    PooledList<Component> masks;
    PooledList<Component> canvases;
    Ref<GameObject> own = clippable->get_gameObject();
    GetComponentsInParents<RectMask2D>(clippable->get_rectTransform()->get_gameObject(), masks.Get());
    for (int32_t i = 0; i < masks->get_Count(); ++i)
    {
        Ref<RectMask2D> candidate = mr::As<RectMask2D>(masks->get_Item(i));
        if (!candidate || candidate->get_gameObject() == own || !candidate->get_isActiveAndEnabled())
            continue;
        GetComponentsInParents<Canvas>(own, canvases.Get());
        // The nearest usable mask decides alone. A canvas that cuts it off lies below it, hence
        // also below masks further out, so searching on would find none that applies.
        return CutOffBySortingCanvas(canvases.Get(), candidate->get_transform()) ? nullptr : candidate;
    }
    return nullptr;
}

void MaskUtilities::GetRectMasksForClip(Ref<RectMask2D> clipper, Ref<RectMaskList> masks)
{
    masks->Clear();
    PooledList<Component> found;
    PooledList<Component> canvases;
    GetComponentsInParents<RectMask2D>(clipper->get_gameObject(), found.Get());
    GetComponentsInParents<Canvas>(clipper->get_gameObject(), canvases.Get());
    // Walked backwards because the search lists the nearest first and callers get the outermost
    // first.
    for (int32_t i = found->get_Count() - 1; i >= 0; --i)
    {
        Ref<RectMask2D> mask = mr::As<RectMask2D>(found->get_Item(i));
        if (!mask || !mask->IsActiveComponent())
            continue;
        // The clipper's own canvas or one above it does not cut the clipper off; a sorting canvas
        // between it and an outer mask removes that outer mask from the chain.
        if (CutOffBySortingCanvas(canvases.Get(), mask->get_transform()))
            continue;
        masks->Add(mask);
    }
}

MR_DESCRIBE(IClippable, kUIImage, kUINamespace)
{
    const uint16_t abstract = mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract;
    MR_METHOD(get_gameObject, abstract);
    MR_METHOD(RecalculateClipping, abstract);
    MR_METHOD(get_rectTransform, abstract);
    MR_METHOD(Cull, abstract);
    MR_METHOD(SetClipRect, abstract);
}
MR_DESCRIBE(IMaskable, kUIImage, kUINamespace)
{
    MR_METHOD(RecalculateMasking, mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract);
}
MR_DESCRIBE(MaskUtilities, kUIImage, kUINamespace)
{
    MR_METHOD(NotifyStencilStateChanged);
    MR_METHOD(NotifyClipStateChanged);
    MR_METHOD(FindRootSortOverrideCanvas);
    MR_METHOD(GetStencilDepth);
    MR_METHOD(IsDescendantOrSelf);
    MR_METHOD(GetRectMaskForClippable);
    MR_METHOD(GetRectMasksForClip);
}
} // namespace OrvixEngine::UI
