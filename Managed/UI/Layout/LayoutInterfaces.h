#pragma once
// The interfaces of automatic layout: elements report their sizes, controllers set rect sizes and
// positions; a layout group places its children, a self controller sizes its own rect, and an ignorer
// can take its object out of its parent's layout.
#include <cmath>
#include <type_traits>

#include "Managed/UI/EventSystem/UIComponent.h"

namespace OrvixEngine::UI
{
class ILayoutElement : public mr::Interface
{
    MR_INTERFACE(ILayoutElement, mr::Interface)
    virtual void CalculateLayoutInputHorizontal() = 0;
    virtual void CalculateLayoutInputVertical() = 0;
    virtual float get_minWidth() = 0;
    virtual float get_preferredWidth() = 0;
    // Negative: the element expresses no flexible size.
    virtual float get_flexibleWidth() = 0;
    virtual float get_minHeight() = 0;
    virtual float get_preferredHeight() = 0;
    virtual float get_flexibleHeight() = 0;
    virtual int32_t get_layoutPriority() = 0;
};

class ILayoutController : public mr::Interface
{
    MR_INTERFACE(ILayoutController, mr::Interface)
    virtual void SetLayoutHorizontal() = 0;
    virtual void SetLayoutVertical() = 0;
};

class ILayoutGroup : public ILayoutController
{
    MR_INTERFACE(ILayoutGroup, ILayoutController)
};

class ILayoutSelfController : public ILayoutController
{
    MR_INTERFACE(ILayoutSelfController, ILayoutController)
};

class ILayoutIgnorer : public mr::Interface
{
    MR_INTERFACE(ILayoutIgnorer, mr::Interface)
    virtual bool get_ignoreLayout() = 0;
};

// Whether a layout setting's new value is the one it holds, by the value's own equality: exact for
// numbers, except that a not-a-number value equals itself, so storing it again asks for no rebuild.
template<class T>
bool IsSameLayoutValue(const T& held, const T& value)
{
    if constexpr (std::is_floating_point_v<T>)
        return held == value || (std::isnan(held) && std::isnan(value));
    else
        return held == value;
}
} // namespace OrvixEngine::UI
