/*
 * Declares the control base whose state falls into two groups: settings such as colours and
 * navigation, and runtime flags written by the event handlers. The Receive methods forward to
 * virtual On handlers, which a derived control overrides to add its own behaviour. Those handlers
 * feed the shared evaluation and transition methods at the end of the class, so an override that
 * skips the base handler also skips the flag and the visual change.
 */
#pragma once
// The base of every interactive control: the interactable flag gated by canvas groups, the visual state
// machine with its colour, sprite and animator transitions, navigation between selectables (explicit
// neighbours or a geometric search), and the registry of enabled selectables that search walks.
#include "Managed/Engine/Core/OrvixEvent.h"
#include "Managed/UI/Controls/TransitionRecords.h"
#include "Managed/Engine/Core/RectTransform.h"
#include "Managed/UI/EventSystem/EventReceivers.h"

namespace OrvixEngine
{
class Animator;
class CanvasGroup;
}

namespace OrvixEngine::UI
{
class Graphic;
class Image;

// Selects which of the look settings is used; the others stay stored but have no effect.
enum class Transition : int32_t
{
    None = 0,
    ColorTint = 1,
    SpriteSwap = 2,
    Animation = 3,
};

// Disabled is chosen at display time from IsInteractable, while the event handlers store one of
// the other three.
enum class SelectionState : int32_t
{
    Normal = 0,
    Highlighted = 1,
    Pressed = 2,
    Disabled = 3,
};

class Selectable : public UIComponent,
                   public IMoveReceiver,
                   public IPointerDownReceiver,
                   public IPointerUpReceiver,
                   public IPointerEnterReceiver,
                   public IPointerExitReceiver,
                   public ISelectReceiver,
                   public IDeselectReceiver,
                   public ISerializationCallbackReceiver
{
    MR_CLASS(Selectable, UIComponent)
    typedef System::Collections::Generic::List<Selectable> SelectableList;
    typedef System::Collections::Generic::List<CanvasGroup> CanvasGroupList;

    // Shared by all instances and holding only controls between OnEnable and OnDisable. Its order
    // is the order of enabling, which settles ties in the neighbour search.
    static inline Ref<SelectableList> s_Selectables;

    Navigation m_Navigation;
    Transition m_Transition;
    TransitionColors m_Colors;
    SpriteState m_SpriteState;
    Ref<TransitionTriggers> m_AnimationTriggers;
    // The control's own switch; it combines with m_GroupsAllowInteraction, and neither overwrites
    // the other.
    bool m_Interactable;
    Ref<Graphic> m_TargetGraphic;
    // Cached result of the last walk over the parent canvas groups, so IsInteractable need not
    // repeat it.
    bool m_GroupsAllowInteraction;
    // The state from the flags alone. It can read Normal while the control is shown as Disabled.
    SelectionState m_CurrentSelectionState;
    // This and the next two flags are the whole input to the state besides the event record;
    // InstantClearState resets all three.
    bool m_PointerInside;
    bool m_PointerDown;
    bool m_HasSelection;
    // Scratch list for OnCanvasGroupChanged, kept to avoid a new list on each call and empty
    // between calls.
    Ref<CanvasGroupList> m_CanvasGroupCache;

    static void cctor();
    void ctor();
    void OnBeforeSerialize() override {}
    void OnAfterDeserialize() override;
    static Ref<SelectableList> get_allSelectables();

    Navigation get_navigation() { return m_Navigation; }
    void set_navigation(Navigation value);
    Transition get_transition() { return m_Transition; }
    void set_transition(Transition value);
    TransitionColors get_colors() { return m_Colors; }
    void set_colors(TransitionColors value);
    SpriteState get_spriteState() { return m_SpriteState; }
    void set_spriteState(SpriteState value);
    Ref<TransitionTriggers> get_animationTriggers() { return m_AnimationTriggers; }
    void set_animationTriggers(Ref<TransitionTriggers> value);
    Ref<Graphic> get_targetGraphic() { return m_TargetGraphic; }
    void set_targetGraphic(Ref<Graphic> value);
    // The target graphic seen as an image; null when it is another kind of graphic.
    Ref<Image> get_image();
    void set_image(Ref<Image> value);
    Ref<Animator> get_animator();
    bool get_interactable() { return m_Interactable; }
    void set_interactable(bool value);
    SelectionState get_currentSelectionState() { return m_CurrentSelectionState; }
    bool get_isPointerInside() { return m_PointerInside; }
    // Writes the flag alone, as do the two setters after it; the stored state and the look follow
    // at the next evaluation.
    void set_isPointerInside(bool value) { m_PointerInside = value; }
    bool get_isPointerDown() { return m_PointerDown; }
    void set_isPointerDown(bool value) { m_PointerDown = value; }
    bool get_hasSelection() { return m_HasSelection; }
    void set_hasSelection(bool value) { m_HasSelection = value; }

    // Both switches must be on. Transitions, selection on press and the neighbour search all ask
    // this method, so an override affects them together.
    virtual bool IsInteractable() { return m_GroupsAllowInteraction && m_Interactable; }
    virtual void InstantClearState();
    // An override that does not call the base version replaces the tint, sprite and trigger
    // handling altogether.
    virtual void DoStateTransition(SelectionState state, bool instant);
    virtual Ref<Selectable> FindSelectableOnLeft();
    virtual Ref<Selectable> FindSelectableOnRight();
    virtual Ref<Selectable> FindSelectableOnUp();
    virtual Ref<Selectable> FindSelectableOnDown();
    virtual void OnMove(Ref<MoveEventRecord> record);
    virtual void OnPointerDown(Ref<PointerEventRecord> record);
    virtual void OnPointerUp(Ref<PointerEventRecord> record);
    virtual void OnPointerEnter(Ref<PointerEventRecord> record);
    virtual void OnPointerExit(Ref<PointerEventRecord> record);
    virtual void OnSelect(Ref<UIEventRecord> record);
    virtual void OnDeselect(Ref<UIEventRecord> record);
    virtual void Select();

    // The receiver interfaces deliver to the handlers above.
    void ReceiveMove(Ref<MoveEventRecord> record) override { OnMove(record); }
    void ReceivePointerDown(Ref<PointerEventRecord> record) override { OnPointerDown(record); }
    void ReceivePointerUp(Ref<PointerEventRecord> record) override { OnPointerUp(record); }
    void ReceivePointerEnter(Ref<PointerEventRecord> record) override { OnPointerEnter(record); }
    void ReceivePointerExit(Ref<PointerEventRecord> record) override { OnPointerExit(record); }
    void ReceiveSelect(Ref<UIEventRecord> record) override { OnSelect(record); }
    void ReceiveDeselect(Ref<UIEventRecord> record) override { OnDeselect(record); }

    void Awake() override;
    void OnEnable() override;
    void OnDisable() override;
    void OnCanvasGroupChanged() override;
    // An animation can write the fields without going through the setters, so the look is applied
    // again here.
    void OnDidApplyAnimationProperties() override { ApplyCurrentState(false); }

    // Expects a world-space direction of any non-zero length; it is normalised inside.
    Ref<Selectable> FindSelectable(Vector3 direction);
    // The result is in the rectangle's local space, and a missing rectangle gives the zero point.
    static Vector3 PointOnRectEdge(Ref<RectTransform> rect, Vector2 direction);
    void ApplyCurrentState(bool instant);
    void EvaluateAndTransition(Ref<EventRecordRoot> record);
    // Only updates the stored state; ApplyCurrentState must follow for the change to be seen.
    void UpdateSelectionState(Ref<EventRecordRoot> record);
    // Returns false for a pressed control, so the two tests never hold together.
    bool IsHighlighted(Ref<EventRecordRoot> record);
    bool IsPressed();
    void StartColorFade(Color color, bool instant);
    void SwapSprite(Ref<Sprite> sprite);
    void FireAnimationTrigger(Ref<String> name);
};
} // namespace OrvixEngine::UI

MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::Transition)
MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::SelectionState)
