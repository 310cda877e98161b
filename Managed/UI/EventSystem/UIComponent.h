#pragma once
// The base of every UI component: the engine's component messages as overridable operations (the engine
// finds them by name), the active test and the destroyed test the rebuild registry asks.
#include "Managed/Engine/Core/EngineAttributes.h"
#include "Managed/Engine/Core/MonoBehaviour.h"

namespace OrvixEngine::UI
{
using System::String;

// The image the UI library's classes are listed in.
inline constexpr const char kUIImage[] = "OrvixEngine.UI.dll";
inline constexpr const char kUINamespace[] = "OrvixEngine.UI";

class UIComponent : public MonoBehaviour
{
    MR_CLASS(UIComponent, MonoBehaviour)
    // The slot order is fixed: derived components override these, never add before them.
    virtual void Awake() {}
    virtual void OnEnable() {}
    virtual void Start() {}
    virtual void OnDisable() {}
    virtual void OnDestroy() {}
    virtual bool IsActiveComponent() { return get_isActiveAndEnabled(); }
    virtual void OnRectTransformDimensionsChange() {}
    virtual void OnBeforeTransformParentChanged() {}
    virtual void OnTransformParentChanged() {}
    virtual void OnDidApplyAnimationProperties() {}
    virtual void OnCanvasGroupChanged() {}
    virtual void OnCanvasHierarchyChanged() {}
    virtual bool HasBeenDestroyed() { return Object::op_Equality(this, nullptr); }
};

// Engine object equality: a destroyed engine object counts as none.
inline bool Exists(const Ref<OrvixEngine::Object>& object) { return Object::op_Implicit(object); }
} // namespace OrvixEngine::UI

// In a descriptor: a name a stored field was written under before (read, never written), and the place of
// a component class in the authoring tools' menu.
#define UI_FORMER_NAME(text) \
    Attr<OrvixEngine::Serialization::FormerlySerializedAsAttribute>( \
        [](OrvixEngine::Serialization::FormerlySerializedAsAttribute* a) { a->m_oldName = mr::Lit<text>(); })
// The text the authoring tools show beside a field.
#define UI_TOOLTIP(text) Attr<OrvixEngine::TooltipAttribute>([](OrvixEngine::TooltipAttribute* a) { a->ctor(mr::Lit<text>()); })
// The attribute's own constructors make the instance, as the runtime's attribute tables do.
#define UI_MENU_PATH(text) b.Attr<OrvixEngine::ComponentMenuPath>([](OrvixEngine::ComponentMenuPath* a) { a->ctor(mr::Lit<text>()); })
// A place in the component menu with its order there.
#define UI_MENU_ENTRY(text, menuOrder) \
    b.Attr<OrvixEngine::ComponentMenuPath>([](OrvixEngine::ComponentMenuPath* a) { a->ctor(mr::Lit<text>(), menuOrder); })
