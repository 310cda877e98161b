#include "Managed/UI/Controls/Toggle.h"

#include "Host/ManagedRuntime/Enumerator.h"
#include "Managed/Engine/Core/Attributes.h"
#include "Managed/Engine/Core/EngineAttributes.h"
#include "Managed/Engine/UI/UIModule.h"
#include "Managed/UI/Graphics/Graphic.h"

namespace OrvixEngine::UI
{
void Toggle::ctor()
{
    m_ToggleTransition = ToggleTransition::Fade;
    m_OnValueChanged = mr::New<ToggleEvent>();
    Super::ctor();
}

void Toggle::set_group(Ref<ToggleGroup> value)
{
    MoveToGroup(value, true);
    ShowCheckmark(true);
}

void Toggle::MoveToGroup(Ref<ToggleGroup> newGroup, bool store)
{
    Ref<ToggleGroup> old = m_Group;
    if (Exists(m_Group))
        m_Group->UnregisterToggle(this);
    if (store)
        m_Group = newGroup;
    if (Exists(newGroup) && IsActiveComponent())
        newGroup->RegisterToggle(this);
    // Joining a group while on turns the group's other toggles off.
    if (Exists(newGroup) && !Object::op_Equality(newGroup, old) && m_IsOn && IsActiveComponent())
        newGroup->NotifyToggleOn(this);
}

void Toggle::SetIsOn(bool value, bool sendCallback)
{
    if (m_IsOn == value)
        return;
    m_IsOn = value;
    if (Exists(m_Group) && IsActiveComponent())
    {
        // The last toggle on of a group that does not allow switching off stays on.
        if (m_IsOn || (!m_Group->AnyTogglesOn() && !m_Group->get_allowSwitchOff()))
        {
            m_IsOn = true;
            m_Group->NotifyToggleOn(this);
        }
    }
    ShowCheckmark(m_ToggleTransition == ToggleTransition::None);
    if (sendCallback)
    {
        UISystemProfilerApi::AddMarker(mr::Lit<"Toggle.value">(), this);
        m_OnValueChanged->Invoke(m_IsOn);
    }
}

void Toggle::ShowCheckmark(bool instant)
{
    if (!Exists(m_CheckGraphic))
        return;
    m_CheckGraphic->FadeAlphaTo(m_IsOn ? 1.0f : 0.0f, instant ? 0.0f : 0.1f, true);
}

void Toggle::ToggleIfInteractive()
{
    if (!IsActiveComponent() || !IsInteractable())
        return;
    set_isOn(!m_IsOn);
}

void Toggle::ReceivePointerClick(Ref<PointerEventRecord> record)
{
    if (record->pointerButton != PointerButton::Left)
        return;
    ToggleIfInteractive();
}

void Toggle::ReceiveSubmit(Ref<UIEventRecord> record)
{
    static_cast<void>(record);
    ToggleIfInteractive();
}

void Toggle::OnEnable()
{
    Super::OnEnable();
    MoveToGroup(m_Group, false);
    ShowCheckmark(true);
}

void Toggle::OnDisable()
{
    // The toggle keeps its group and joins it again when enabled.
    MoveToGroup(nullptr, false);
    Super::OnDisable();
}

void Toggle::OnDidApplyAnimationProperties()
{
    if (Exists(m_CheckGraphic))
    {
        const bool shown = !Mathf::Approximately(m_CheckGraphic->get_ownCanvasRenderer()->GetColor().a, 0.0f);
        if (m_IsOn != shown)
        {
            // Back to the state before the animation, with listeners told and the check mark fading to it.
            m_IsOn = shown;
            SetIsOn(!shown);
        }
    }
    Super::OnDidApplyAnimationProperties();
}

void ToggleGroup::ctor()
{
    m_AllowSwitchOff = false;
    m_Toggles = mr::New<ToggleList>();
    Super::ctor();
}

void ToggleGroup::EnsureInGroup(Ref<Toggle> toggle)
{
    if (!Exists(toggle) || !m_Toggles->Contains(toggle))
    {
        const std::string message = "Toggle " + (Exists(toggle) ? toggle->ToString()->ToUtf8() : std::string("null")) + " is not part of ToggleGroup "
            + ToString()->ToUtf8();
        mr::ThrowArgument(message.c_str());
    }
}

void ToggleGroup::NotifyToggleOn(Ref<Toggle> toggle)
{
    EnsureInGroup(toggle);
    for (int32_t i = 0; i < m_Toggles->get_Count(); ++i)
    {
        Ref<Toggle> other = m_Toggles->get_Item(i);
        if (!Object::op_Equality(other, toggle))
            other->set_isOn(false);
    }
}

void ToggleGroup::RegisterToggle(Ref<Toggle> toggle)
{
    if (!m_Toggles->Contains(toggle))
        m_Toggles->Add(toggle);
}

void ToggleGroup::UnregisterToggle(Ref<Toggle> toggle)
{
    if (m_Toggles->Contains(toggle))
        m_Toggles->Remove(toggle);
}

bool ToggleGroup::AnyTogglesOn()
{
    for (int32_t i = 0; i < m_Toggles->get_Count(); ++i)
        if (m_Toggles->get_Item(i)->get_isOn())
            return true;
    return false;
}

MR_ITERATOR Ref<System::Collections::IEnumerator> ToggleGroup::ActiveToggles()
{
    for (int32_t i = 0; i < m_Toggles->get_Count(); ++i)
        if (Ref<Toggle> toggle = m_Toggles->get_Item(i); toggle->get_isOn())
            co_yield toggle;
}

void ToggleGroup::SetAllTogglesOff()
{
    const bool allowed = m_AllowSwitchOff;
    m_AllowSwitchOff = true;
    for (int32_t i = 0; i < m_Toggles->get_Count(); ++i)
        m_Toggles->get_Item(i)->set_isOn(false);
    m_AllowSwitchOff = allowed;
}

MR_DESCRIBE(ToggleEvent, kUIImage, kUINamespace)
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_CTOR();
}

MR_DESCRIBE(Toggle, kUIImage, kUINamespace)
{
    UI_MENU_ENTRY("UI/Toggle", 31);
    b.Implements<IPointerClickReceiver, ISubmitReceiver>();
    b.Implements<ICanvasRebuildable>();
    MR_FIELD(m_ToggleTransition, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_CheckGraphic, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_Group, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_OnValueChanged, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_IsOn, mr::kFieldPrivate)
        .Attr<SerializeField>()
        .UI_FORMER_NAME("m_IsActive")
        .Attr<TooltipAttribute>([](TooltipAttribute* a) { a->tooltip = mr::Lit<"Is the toggle currently on or off?">(); });
    MR_CTOR();
    MR_METHOD(get_group);
    MR_METHOD(set_group);
    MR_METHOD(get_isOn);
    MR_METHOD(set_isOn);
    MR_METHOD(get_onValueChanged);
    MR_METHOD(set_onValueChanged);
    MR_VIRTUAL(ReceivePointerClick);
    MR_VIRTUAL(ReceiveSubmit);
    MR_VIRTUAL(PerformRebuild);
    MR_VIRTUAL(NotifyLayoutDone);
    MR_VIRTUAL(NotifyGraphicDone);
    MR_VIRTUAL(OnEnable);
    MR_VIRTUAL(OnDisable);
    MR_VIRTUAL(Start);
    MR_VIRTUAL(OnDidApplyAnimationProperties);
}

MR_DESCRIBE(ToggleGroup, kUIImage, kUINamespace)
{
    UI_MENU_ENTRY("UI/Toggle Group", 32);
    MR_FIELD(m_AllowSwitchOff, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_Toggles, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_CTOR();
    MR_METHOD(get_allowSwitchOff);
    MR_METHOD(set_allowSwitchOff);
    MR_METHOD(NotifyToggleOn);
    MR_METHOD(RegisterToggle);
    MR_METHOD(UnregisterToggle);
    MR_METHOD(AnyTogglesOn);
    MR_METHOD(ActiveToggles);
    MR_METHOD(SetAllTogglesOff);
}
} // namespace OrvixEngine::UI

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::ToggleTransition, OrvixEngine::UI::kUIImage, OrvixEngine::UI::kUINamespace)
{
    b.EnumValues({{"None", 0}, {"Fade", 1}});
}
