#pragma once
// What masking asks of the elements below a mask or a clipper.
#include "Managed/Engine/Core/RectTransform.h"
#include "Managed/UI/EventSystem/UIComponent.h"

namespace OrvixEngine::UI
{
class IClippable : public mr::Interface
{
    MR_INTERFACE(IClippable, mr::Interface)
    virtual Ref<GameObject> get_gameObject() = 0;
    virtual void RecalculateClipping() = 0;
    virtual Ref<RectTransform> get_rectTransform() = 0;
    virtual void Cull(Rect clipRect, bool validRect) = 0;
    virtual void SetClipRect(Rect value, bool validRect) = 0;
};

class IMaskable : public mr::Interface
{
    MR_INTERFACE(IMaskable, mr::Interface)
    virtual void RecalculateMasking() = 0;
};
} // namespace OrvixEngine::UI
