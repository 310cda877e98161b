/*
 * Describes UIComponent to the managed runtime, listing its virtual methods in the order the
 * header declares them; a change to that fixed slot order has to be made in both places.
 */
#include "Managed/UI/EventSystem/UIComponent.h"

namespace OrvixEngine::UI
{
MR_DESCRIBE(UIComponent, kUIImage, kUINamespace)
{
    MR_VIRTUAL(Awake);
    MR_VIRTUAL(OnEnable);
    MR_VIRTUAL(Start);
    MR_VIRTUAL(OnDisable);
    MR_VIRTUAL(OnDestroy);
    MR_VIRTUAL(IsActiveComponent);
    MR_VIRTUAL(OnRectTransformDimensionsChange);
    MR_VIRTUAL(OnBeforeTransformParentChanged);
    MR_VIRTUAL(OnTransformParentChanged);
    MR_VIRTUAL(OnDidApplyAnimationProperties);
    MR_VIRTUAL(OnCanvasGroupChanged);
    MR_VIRTUAL(OnCanvasHierarchyChanged);
    MR_VIRTUAL(HasBeenDestroyed);
}
} // namespace OrvixEngine::UI
