#pragma once
// An on/off selectable shown by fading a check graphic, switched by a left click or a submit, and the
// group that keeps its registered toggles mutually exclusive. The value event fires on every switch, even
// when a grouped toggle refuses to go off: the dropdown's list relies on it.
#include "Managed/Engine/Core/OrvixEvent.h"
#include "Managed/UI/Controls/Selectable.h"
#include "Managed/UI/Graphics/CanvasRebuildRegistry.h"

namespace OrvixEngine::UI
{
class ToggleGroup;

enum class ToggleTransition : int32_t
{
    None = 0,
    Fade = 1,
};

class ToggleEvent : public Events::OrvixEvent<bool>
{
    MR_CLASS(ToggleEvent, Events::OrvixEvent<bool>)
};

class Toggle : public Selectable, public IPointerClickReceiver, public ISubmitReceiver, public ICanvasRebuildable
{
    MR_CLASS(Toggle, Selectable)
    ToggleTransition m_ToggleTransition;
    Ref<Graphic> m_CheckGraphic;
    Ref<ToggleGroup> m_Group;
    Ref<ToggleEvent> m_OnValueChanged;
    bool m_IsOn;

    void ctor();

    ToggleTransition get_toggleTransition() { return m_ToggleTransition; }
    void set_toggleTransition(ToggleTransition value) { m_ToggleTransition = value; }
    Ref<Graphic> get_graphic() { return m_CheckGraphic; }
    void set_graphic(Ref<Graphic> value) { m_CheckGraphic = value; }
    Ref<ToggleGroup> get_group() { return m_Group; }
    void set_group(Ref<ToggleGroup> value);
    bool get_isOn() { return m_IsOn; }
    void set_isOn(bool value) { SetIsOn(value, true); }
    void SetIsOn(bool value) { SetIsOn(value, true); }
    void SetIsOn(bool value, bool sendCallback);
    Ref<ToggleEvent> get_onValueChanged() { return m_OnValueChanged; }
    void set_onValueChanged(Ref<ToggleEvent> value) { m_OnValueChanged = value; }

    void ReceivePointerClick(Ref<PointerEventRecord> record) override;
    void ReceiveSubmit(Ref<UIEventRecord> record) override;

    void PerformRebuild(RebuildPhase) override {}
    Ref<Transform> get_transform() override { return Component::get_transform(); }
    void NotifyLayoutDone() override {}
    void NotifyGraphicDone() override {}
    bool HasBeenDestroyed() override { return UIComponent::HasBeenDestroyed(); }

    void OnEnable() override;
    void OnDisable() override;
    void Start() override { ShowCheckmark(true); }
    void OnDidApplyAnimationProperties() override;

private:
    void MoveToGroup(Ref<ToggleGroup> newGroup, bool store);
    void ShowCheckmark(bool instant);
    void ToggleIfInteractive();
};

class ToggleGroup : public UIComponent
{
    MR_CLASS(ToggleGroup, UIComponent)
    typedef System::Collections::Generic::List<Toggle> ToggleList;
    bool m_AllowSwitchOff;
    Ref<ToggleList> m_Toggles;

    void ctor();

    bool get_allowSwitchOff() { return m_AllowSwitchOff; }
    void set_allowSwitchOff(bool value) { m_AllowSwitchOff = value; }
    // Turns every other registered toggle off, each raising its own event, in registration order.
    void NotifyToggleOn(Ref<Toggle> toggle);
    void RegisterToggle(Ref<Toggle> toggle);
    void UnregisterToggle(Ref<Toggle> toggle);
    bool AnyTogglesOn();
    // The registered toggles that are on, read as the enumeration advances.
    Ref<System::Collections::IEnumerator> ActiveToggles();
    // Works even where switching off is not allowed.
    void SetAllTogglesOff();

private:
    void EnsureInGroup(Ref<Toggle> toggle);
};
} // namespace OrvixEngine::UI

MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::ToggleTransition)
