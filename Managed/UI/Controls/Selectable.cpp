/*
 * Turns pointer, selection and navigation callbacks into a visual state and shows it. Handlers set
 * the pointer and selection flags, EvaluateAndTransition derives the stored state from them, and
 * ApplyCurrentState passes that state, or Disabled, to DoStateTransition, which tints, swaps a
 * sprite or fires a trigger. Changing the transition, colours, sprites or triggers reapplies the
 * stored state without deriving it again. Controls sit in one shared list from OnEnable to
 * OnDisable, and FindSelectable scans it to pick the neighbour for a move. The closing tables
 * describe the types, fields and methods by name.
 */
#include "Managed/UI/Controls/Selectable.h"

#include "Managed/Engine/Animation/Animation.h"
#include "Managed/Engine/Core/Attributes.h"
#include "Managed/UI/EventSystem/EventSystem.h"
#include "Managed/UI/EventSystem/LoadedValues.h"
#include "Managed/UI/EventSystem/Pools.h"
#include "Managed/UI/Graphics/Graphic.h"
#include "Managed/UI/Graphics/Image.h"
#include "Managed/Engine/UI/UIModule.h"

namespace OrvixEngine::UI
{
namespace
{
// Uses the engine's equality operator rather than comparing the references themselves.
bool SameEngineObject(Ref<OrvixEngine::Object> a, Ref<OrvixEngine::Object> b) { return OrvixEngine::Object::op_Equality(a, b); }
Vector2 CentreOf(const Rect& r) { return Vector2{r.m_XMin + r.m_Width * 0.5f, r.m_YMin + r.m_Height * 0.5f}; }
} // namespace

// Creates the one registry that all controls share; the other methods here that touch it open with
// MR_STATICS.
void Selectable::cctor() { s_Selectables = mr::New<SelectableList>(); }

// Fields are set before the base constructor runs. Groups start out allowing interaction, and
// OnCanvasGroupChanged acts only when its answer differs from that.
void Selectable::ctor()
{
    m_Navigation = Navigation::get_defaultNavigation();
    m_Transition = Transition::ColorTint;
    m_Colors = TransitionColors::get_defaults();
    m_AnimationTriggers = mr::New<TransitionTriggers>();
    m_Interactable = true;
    m_GroupsAllowInteraction = true;
    m_CanvasGroupCache = mr::New<CanvasGroupList>();
    Super::ctor();
}

void Selectable::OnAfterDeserialize()
{
    // The transition kind and navigation mode stay as read: a kind with no look of its own shows nothing, and
    // the neighbour search reads the mode's bits, so every stored value already has an answer.
    const TransitionColors defaults = TransitionColors::get_defaults();
    // Both floats feed every colour fade, so a NaN or infinity read from data would spread into
    // the tint or its timing.
    RefuseNonFinite(m_Colors.m_TintMultiplier, defaults.m_TintMultiplier, "colour multiplier", this);
    RefuseNonFinite(m_Colors.m_FadeDuration, defaults.m_FadeDuration, "fade duration", this);
}

// Hands out the registry itself, not a copy, so a caller that edits it changes what FindSelectable
// sees.
Ref<Selectable::SelectableList> Selectable::get_allSelectables()
{
    MR_STATICS();
    return s_Selectables;
}

void Selectable::set_navigation(Navigation value)
{
    // An equal value returns early and so starts no new transition; the setters down to
    // set_interactable have the same guard.
    if (m_Navigation.Equals(value))
        return;
    m_Navigation = value;
    ApplyCurrentState(false);
}

void Selectable::set_transition(Transition value)
{
    if (m_Transition == value)
        return;
    m_Transition = value;
    ApplyCurrentState(false);
}

void Selectable::set_colors(TransitionColors value)
{
    if (m_Colors.Equals(value))
        return;
    m_Colors = value;
    ApplyCurrentState(false);
}

void Selectable::set_spriteState(SpriteState value)
{
    if (m_SpriteState.Equals(value))
        return;
    m_SpriteState = value;
    ApplyCurrentState(false);
}

void Selectable::set_animationTriggers(Ref<TransitionTriggers> value)
{
    // Compares references, so editing names inside the current set passes unnoticed here; they are
    // read afresh at the next transition.
    if (m_AnimationTriggers == value)
        return;
    m_AnimationTriggers = value;
    ApplyCurrentState(false);
}

void Selectable::set_targetGraphic(Ref<Graphic> value)
{
    if (m_TargetGraphic == value)
        return;
    m_TargetGraphic = value;
    ApplyCurrentState(false);
}


void Selectable::set_interactable(bool value)
{
    if (m_Interactable == value)
        return;
    m_Interactable = value;
    if (value)
    {
        // EvaluateAndTransition derives nothing while the control is not interactable, so the
        // stored state may be out of date. With a null record IsHighlighted counts a plain hover.
        UpdateSelectionState(nullptr);
    }
    else
    {
        Ref<EventSystem> system = EventSystem::get_currentSystem();
        // Gives up the selection only when this object holds it, leaving a selection elsewhere
        // alone.
        if (Exists(system) && SameEngineObject(system->get_selection(), get_gameObject()))
            system->Select(nullptr);
    }
    ApplyCurrentState(false);
}

void Selectable::Awake()
{
    // Only fills a gap: a graphic that was already assigned is kept.
    if (!Exists(m_TargetGraphic))
        m_TargetGraphic = get_gameObject()->GetComponentOf<Graphic>();
}

void Selectable::OnEnable()
{
    MR_STATICS();
    Super::OnEnable();
    s_Selectables->Add(this);
    // The pointer flags are ignored here, so a control starts as Highlighted or Normal and never
    // as Pressed, and the look appears without a fade.
    m_CurrentSelectionState = m_HasSelection ? SelectionState::Highlighted : SelectionState::Normal;
    ApplyCurrentState(true);
}

void Selectable::OnDisable()
{
    MR_STATICS();
    // Leaves the registry first so that searches stop offering this control, then drops flags and
    // look before the base class handles the disabling.
    s_Selectables->Remove(this);
    InstantClearState();
    Super::OnDisable();
}

// Walks from this object up through its parents and combines the canvas groups found on the way. A
// group that is not interactable blocks the control and ends the walk; one that ignores its
// parents ends it too. For example, an interactable group with ignoreParentGroups set keeps the
// control usable below a blocking parent group, because that parent is never reached.
void Selectable::OnCanvasGroupChanged()
{
    bool allow = true;
    for (Ref<Transform> t = get_transform(); Exists(t); t = t->get_parent())
    {
        t->get_gameObject()->GetComponentsInternal(CanvasGroup::StaticClass()->GetTypeObject(), false, false, true, false, m_CanvasGroupCache);
        bool last = false;
        for (int32_t i = 0; i < m_CanvasGroupCache->get_Count(); ++i)
        {
            Ref<CanvasGroup> group = m_CanvasGroupCache->get_Item(i);
            if (!group->get_interactable())
            {
                allow = false;
                last = true;
            }
            // The flag is tested only after the inner loop, so the remaining groups on the same
            // object still count.
            if (group->get_ignoreParentGroups())
                last = true;
        }
        // The list is reused for the next parent, and clearing it also keeps no groups referenced
        // between calls.
        m_CanvasGroupCache->Clear();
        if (last)
            break;
    }
    // Group changes that leave the answer the same must not restart the transition.
    if (allow == m_GroupsAllowInteraction)
        return;
    m_GroupsAllowInteraction = allow;
    ApplyCurrentState(false);
}

void Selectable::ApplyCurrentState(bool instant)
{
    // Disabled replaces only the local copy. The stored state survives, so it can be shown again
    // once interaction returns.
    SelectionState state = m_CurrentSelectionState;
    if (IsActiveComponent() && !IsInteractable())
        state = SelectionState::Disabled;
    DoStateTransition(state, instant);
}

// Common end of the pointer and selection handlers. They set their flag first, since the flag is
// kept even when this returns early and no state is derived.
void Selectable::EvaluateAndTransition(Ref<EventRecordRoot> record)
{
    if (!IsActiveComponent() || !IsInteractable())
        return;
    UpdateSelectionState(record);
    ApplyCurrentState(false);
}

void Selectable::UpdateSelectionState(Ref<EventRecordRoot> record)
{
    // Pressed is tested before Highlighted, so a press wins over selection and hover.
    if (IsPressed())
        m_CurrentSelectionState = SelectionState::Pressed;
    else if (IsHighlighted(record))
        m_CurrentSelectionState = SelectionState::Highlighted;
    else
        m_CurrentSelectionState = SelectionState::Normal;
}

// Needs both flags: sliding off the control with the button held leaves Pressed, and sliding back
// on restores it.
bool Selectable::IsPressed() { return IsActiveComponent() && m_PointerInside && m_PointerDown; }

// Being selected is enough by itself; otherwise the pointer decides, and a pointer record also
// tells which object took the press.
bool Selectable::IsHighlighted(Ref<EventRecordRoot> record)
{
    if (!IsActiveComponent() || IsPressed())
        return false;
    bool highlighted = m_HasSelection;
    if (Ref<PointerEventRecord> pointer = mr::As<PointerEventRecord>(record))
    {
        Ref<GameObject> pressed = pointer->get_pressTarget();
        const bool pressedHere = SameEngineObject(pressed, get_gameObject());
        // Three cases highlight: the press began here and the pointer has slid off, the pointer is
        // back over the object named as pressed with the button up, or it hovers with nothing
        // pressed. Hovering while another object holds the press does not.
        highlighted |= (m_PointerDown && !m_PointerInside && pressedHere) || (!m_PointerDown && m_PointerInside && pressedHere) ||
            (!m_PointerDown && m_PointerInside && !Exists(pressed));
    }
    else
    {
        // Without a pointer record, as on selection changes, there is no press target to compare,
        // so hovering is enough.
        highlighted |= m_PointerInside;
    }
    return highlighted;
}

// Collects colour, sprite and trigger for the state first, then uses only the one that the
// transition kind calls for. Normal has no sprite of its own, so a sprite swap passes null and
// removes the substitute.
void Selectable::DoStateTransition(SelectionState state, bool instant)
{
    Color color{0.0f, 0.0f, 0.0f, 1.0f};
    Ref<Sprite> sprite;
    Ref<String> trigger = String::GetEmpty();
    switch (state)
    {
    case SelectionState::Normal:
        color = m_Colors.m_Normal;
        trigger = m_AnimationTriggers ? m_AnimationTriggers->m_NormalName : nullptr;
        break;
    case SelectionState::Highlighted:
        color = m_Colors.m_Highlighted;
        sprite = m_SpriteState.m_HighlightedSprite;
        trigger = m_AnimationTriggers ? m_AnimationTriggers->m_HighlightedName : nullptr;
        break;
    case SelectionState::Pressed:
        color = m_Colors.m_Pressed;
        sprite = m_SpriteState.m_PressedSprite;
        trigger = m_AnimationTriggers ? m_AnimationTriggers->m_PressedName : nullptr;
        break;
    case SelectionState::Disabled:
        color = m_Colors.m_Disabled;
        sprite = m_SpriteState.m_DisabledSprite;
        trigger = m_AnimationTriggers ? m_AnimationTriggers->m_DisabledName : nullptr;
        break;
    }
    // Nothing is shown on an inactive object; OnEnable applies the state again later.
    if (!get_gameObject()->get_activeInHierarchy())
        return;
    switch (m_Transition)
    {
    case Transition::ColorTint:
        // The multiplier scales the state's colour: a channel of 0.4 with a multiplier of 2 is
        // sent as 0.8.
        StartColorFade(color * m_Colors.m_TintMultiplier, instant);
        break;
    case Transition::SpriteSwap:
        SwapSprite(sprite);
        break;
    case Transition::Animation:
        FireAnimationTrigger(trigger);
        break;
    default:
        break;
    }
}

void Selectable::StartColorFade(Color color, bool instant)
{
    if (!Exists(m_TargetGraphic))
        return;
    // An instant change is a fade of zero length, so both go through the same call.
    m_TargetGraphic->FadeColorTo(color, instant ? 0.0f : m_Colors.m_FadeDuration, true, true);
}

Ref<Image> Selectable::get_image() { return mr::As<Image>(m_TargetGraphic); }

// Unlike the target graphic's setter, this one leaves the shown state as it is.
void Selectable::set_image(Ref<Image> value) { m_TargetGraphic = value; }

Ref<Animator> Selectable::get_animator() { return GetComponentOf<Animator>(); }

void Selectable::SwapSprite(Ref<Sprite> sprite)
{
    Ref<Image> image = get_image();
    if (!Exists(image))
        return;
    image->set_substituteSprite(sprite);
}

// Works only for the Animation transition. A caller passing a name of its own must have
// m_AnimationTriggers set, because the resets read it directly.
void Selectable::FireAnimationTrigger(Ref<String> name)
{
    if (m_Transition != Transition::Animation)
        return;
    // An animator without a controller has no bound playables: its triggers would go nowhere.
    Ref<Animator> animator = get_animator();
    if (!Exists(animator) || !animator->get_isActiveAndEnabled() || !animator->get_hasBoundPlayables() || String::IsNullOrEmpty(name))
        return;
    // All four are reset before the new one is set, so that an unconsumed trigger cannot compete
    // with it. Setting first would lose the new trigger, as its name is normally among the four.
    animator->ResetTriggerString(m_AnimationTriggers->m_NormalName);
    animator->ResetTriggerString(m_AnimationTriggers->m_PressedName);
    animator->ResetTriggerString(m_AnimationTriggers->m_HighlightedName);
    animator->ResetTriggerString(m_AnimationTriggers->m_DisabledName);
    animator->SetTriggerString(name);
}

// Drops the interaction flags and returns to a neutral look without deriving a state. The tint
// goes to plain white, not to the Normal colour, so the graphic is left untinted.
void Selectable::InstantClearState()
{
    m_PointerInside = false;
    m_PointerDown = false;
    m_HasSelection = false;
    switch (m_Transition)
    {
    case Transition::ColorTint:
        StartColorFade(Color{1.0f, 1.0f, 1.0f, 1.0f}, true);
        break;
    case Transition::SpriteSwap:
        SwapSprite(nullptr);
        break;
    case Transition::Animation:
        FireAnimationTrigger(m_AnimationTriggers ? m_AnimationTriggers->m_NormalName : nullptr);
        break;
    default:
        break;
    }
}

Ref<Selectable> Selectable::FindSelectableOnLeft()
{
    // Explicit mode is settled before the bit tests and returns its neighbour even if that is
    // null; there is no fallback to the search.
    if (m_Navigation.m_Mode == NavigationMode::Explicit)
        return m_Navigation.m_SelectOnLeft;
    // Bit 1 of the mode permits left and right, bit 2 up and down. A mode of 2 therefore finds
    // nothing here, while 3 searches on both axes.
    if ((static_cast<int32_t>(m_Navigation.m_Mode) & 1) == 0)
        return nullptr;
    // Turning the direction by the control's rotation makes left mean its own left, not the left
    // of the world.
    return FindSelectable(get_transform()->get_rotation() * Vector3{-1.0f, 0.0f, 0.0f});
}

Ref<Selectable> Selectable::FindSelectableOnRight()
{
    if (m_Navigation.m_Mode == NavigationMode::Explicit)
        return m_Navigation.m_SelectOnRight;
    if ((static_cast<int32_t>(m_Navigation.m_Mode) & 1) == 0)
        return nullptr;
    return FindSelectable(get_transform()->get_rotation() * Vector3{1.0f, 0.0f, 0.0f});
}

Ref<Selectable> Selectable::FindSelectableOnUp()
{
    if (m_Navigation.m_Mode == NavigationMode::Explicit)
        return m_Navigation.m_SelectOnUp;
    if ((static_cast<int32_t>(m_Navigation.m_Mode) & 2) == 0)
        return nullptr;
    return FindSelectable(get_transform()->get_rotation() * Vector3{0.0f, 1.0f, 0.0f});
}

Ref<Selectable> Selectable::FindSelectableOnDown()
{
    if (m_Navigation.m_Mode == NavigationMode::Explicit)
        return m_Navigation.m_SelectOnDown;
    if ((static_cast<int32_t>(m_Navigation.m_Mode) & 2) == 0)
        return nullptr;
    return FindSelectable(get_transform()->get_rotation() * Vector3{0.0f, -1.0f, 0.0f});
}

// Scales the direction until its larger component is 1, then goes that share of the half size from
// the centre. For a 100 by 40 rectangle centred on zero, (0.6, 0.8) becomes (0.75, 1) and gives
// the point (37.5, 20) on the top edge.
Vector3 Selectable::PointOnRectEdge(Ref<RectTransform> rect, Vector2 direction)
{
    if (!Exists(rect))
        return Vector3{0.0f, 0.0f, 0.0f};
    // A zero direction skips the division and yields the centre.
    if (direction.x != 0.0f || direction.y != 0.0f)
        direction = direction / std::max(std::fabs(direction.x), std::fabs(direction.y));
    const Rect r = rect->get_rect();
    const Vector2 centre = CentreOf(r);
    const Vector2 size = r.get_size();
    return Vector3{centre.x + size.x * (direction.x * 0.5f), centre.y + size.y * (direction.y * 0.5f), 0.0f};
}

// Takes a world direction and returns the best scoring control ahead of this one's edge, or null
// if there is none. Each call walks the whole registry.
Ref<Selectable> Selectable::FindSelectable(Vector3 direction)
{
    MR_STATICS();
    direction = direction.get_normalized();
    // The edge point is computed in the rectangle's own space, so the world direction is turned
    // back before and the point transformed to world space afterwards.
    const Vector3 local = Quaternion::Inverse(get_transform()->get_rotation()) * direction;
    const Vector3 origin = get_transform()->TransformPoint(PointOnRectEdge(mr::As<RectTransform>(get_transform()), Vector2{local.x, local.y}));
    Ref<Selectable> best;
    float bestScore = -INFINITY;
    for (int32_t i = 0; i < s_Selectables->get_Count(); ++i)
    {
        Ref<Selectable> candidate = s_Selectables->get_Item(i);
        // Passes over this control itself, destroyed entries, those that cannot be interacted with
        // and those that opted out of navigation.
        if (candidate == Ref<Selectable>(this) || !Exists(candidate) || !candidate->IsInteractable() ||
            candidate->m_Navigation.m_Mode == NavigationMode::None)
            continue;
        Ref<RectTransform> rect = mr::As<RectTransform>(candidate->get_transform());
        // A candidate without a RectTransform is measured from its transform's origin.
        const Vector3 centre = rect ? Vector2::op_Implicit(CentreOf(rect->get_rect())) : Vector3{0.0f, 0.0f, 0.0f};
        const Vector3 v = candidate->get_transform()->TransformPoint(centre) - origin;
        const float along = Vector3::Dot(direction, v);
        // Drops whatever lies behind or exactly sideways. It also drops a candidate at the origin
        // point, whose squared distance of zero would be the divisor below.
        if (along <= 0.0f)
            continue;
        // Favours near and well aligned candidates. One 100 units straight ahead scores 100 /
        // 10000 = 0.01, one 200 ahead 0.005, and one 50 ahead and 50 aside 50 / 5000 = 0.01.
        const float score = along / v.get_sqrMagnitude();
        // The strict comparison lets the earlier registry entry win a tie.
        if (score > bestScore)
        {
            bestScore = score;
            best = candidate;
        }
    }
    return best;
}

void Selectable::OnMove(Ref<MoveEventRecord> record)
{
    Ref<Selectable> next;
    switch (record->moveDirection)
    {
    case NavigationDirection::Left: next = FindSelectableOnLeft(); break;
    case NavigationDirection::Up: next = FindSelectableOnUp(); break;
    case NavigationDirection::Right: next = FindSelectableOnRight(); break;
    case NavigationDirection::Down: next = FindSelectableOnDown(); break;
    default: return;
    }
    // An explicit neighbour may be inactive, since it never passed the search's filter; the
    // selection then stays where it is.
    if (Exists(next) && next->IsActiveComponent())
        record->set_selection(next->get_gameObject());
}

void Selectable::OnPointerDown(Ref<PointerEventRecord> record)
{
    if (record->pointerButton != PointerButton::Left)
        return;
    Ref<EventSystem> system = EventSystem::get_currentSystem();
    // A press also selects the control, unless navigation is None, so later moves start from here.
    if (IsInteractable() && m_Navigation.m_Mode != NavigationMode::None && Exists(system))
        system->Select(get_gameObject(), record);
    // Recorded even when the control is not interactable; only the transition is held back.
    m_PointerDown = true;
    EvaluateAndTransition(record);
}

void Selectable::OnPointerUp(Ref<PointerEventRecord> record)
{
    if (record->pointerButton != PointerButton::Left)
        return;
    // Must be cleared before evaluating, or the control would still count as pressed.
    m_PointerDown = false;
    EvaluateAndTransition(record);
}

void Selectable::OnPointerEnter(Ref<PointerEventRecord> record)
{
    m_PointerInside = true;
    EvaluateAndTransition(record);
}

void Selectable::OnPointerExit(Ref<PointerEventRecord> record)
{
    // If the press began here, the control goes from Pressed to Highlighted rather than to Normal.
    m_PointerInside = false;
    EvaluateAndTransition(record);
}

void Selectable::OnSelect(Ref<UIEventRecord> record)
{
    m_HasSelection = true;
    EvaluateAndTransition(record);
}

void Selectable::OnDeselect(Ref<UIEventRecord> record)
{
    m_HasSelection = false;
    EvaluateAndTransition(record);
}

void Selectable::Select()
{
    Ref<EventSystem> system = EventSystem::get_currentSystem();
    // A request made while the event system is already changing the selection is dropped, not
    // queued.
    if (!Exists(system) || system->get_isSelecting())
        return;
    system->Select(get_gameObject());
}
} // namespace OrvixEngine::UI

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::Transition, OrvixEngine::UI::kUIImage, OrvixEngine::UI::kUINamespace)
{
    // Names and numbers must match the enum in the header.
    b.EnumValues({{"None", 0}, {"ColorTint", 1}, {"SpriteSwap", 2}, {"Animation", 3}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::SelectionState, OrvixEngine::UI::kUIImage, OrvixEngine::UI::kUINamespace)
{
    b.EnumValues({{"Normal", 0}, {"Highlighted", 1}, {"Pressed", 2}, {"Disabled", 3}});
}

namespace OrvixEngine::UI
{
MR_DESCRIBE(Selectable, kUIImage, kUINamespace)
{
    UI_MENU_ENTRY("UI/Selectable", 70);
    b.Implements<IMoveReceiver, IPointerDownReceiver, IPointerUpReceiver, IPointerEnterReceiver, IPointerExitReceiver, ISelectReceiver, IDeselectReceiver>();
    b.Implements<ISerializationCallbackReceiver>();
    MR_STATIC_FIELD(s_Selectables, mr::kFieldPrivate | mr::kFieldStatic);
    // UI_FORMER_NAME gives the earlier names of a field, so they should stay when a field is
    // renamed again.
    MR_FIELD(m_Navigation, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("navigation");
    MR_FIELD(m_Transition, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("transition");
    MR_FIELD(m_Colors, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("colors");
    MR_FIELD(m_SpriteState, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("spriteState");
    MR_FIELD(m_AnimationTriggers, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("animationTriggers");
    MR_FIELD(m_Interactable, mr::kFieldPrivate)
        .Attr<SerializeField>()
        .Attr<TooltipAttribute>([](TooltipAttribute* a) { a->ctor(mr::Lit<"Can the Selectable be interacted with?">()); });
    MR_FIELD(m_TargetGraphic, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("highlightGraphic").UI_FORMER_NAME("m_HighlightGraphic");
    // From here on the fields carry no SerializeField: they hold runtime state that is rebuilt
    // from events.
    MR_FIELD(m_GroupsAllowInteraction, mr::kFieldPrivate);
    MR_FIELD(m_CurrentSelectionState, mr::kFieldPrivate);
    MR_FIELD(m_PointerInside, mr::kFieldPrivate);
    MR_FIELD(m_PointerDown, mr::kFieldPrivate);
    MR_FIELD(m_HasSelection, mr::kFieldPrivate);
    MR_FIELD(m_CanvasGroupCache, mr::kFieldPrivate);
    MR_CCTOR();
    MR_CTOR();
    MR_METHOD(get_allSelectables, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(get_navigation);
    MR_METHOD(set_navigation);
    MR_METHOD(get_transition);
    MR_METHOD(set_transition);
    MR_METHOD(get_colors);
    MR_METHOD(set_colors);
    MR_METHOD(get_spriteState);
    MR_METHOD(set_spriteState);
    MR_METHOD(get_animationTriggers);
    MR_METHOD(set_animationTriggers);
    MR_METHOD(get_targetGraphic);
    MR_METHOD(set_targetGraphic);
    MR_METHOD(get_image);
    MR_METHOD(set_image);
    MR_METHOD(get_animator);
    MR_METHOD(get_interactable);
    MR_METHOD(set_interactable);
    MR_METHOD(get_currentSelectionState);
    MR_METHOD(get_isPointerInside);
    MR_METHOD(set_isPointerInside);
    MR_METHOD(get_isPointerDown);
    MR_METHOD(set_isPointerDown);
    MR_METHOD(get_hasSelection);
    MR_METHOD(set_hasSelection);
    // MR_VIRTUAL goes with methods that are virtual or overriding in the header, MR_METHOD with
    // the rest; a changed declaration needs its entry changed too.
    MR_VIRTUAL(IsInteractable);
    MR_VIRTUAL(InstantClearState);
    MR_VIRTUAL(DoStateTransition);
    MR_VIRTUAL(FindSelectableOnLeft);
    MR_VIRTUAL(FindSelectableOnRight);
    MR_VIRTUAL(FindSelectableOnUp);
    MR_VIRTUAL(FindSelectableOnDown);
    MR_VIRTUAL(OnMove);
    MR_VIRTUAL(OnPointerDown);
    MR_VIRTUAL(OnPointerUp);
    MR_VIRTUAL(OnPointerEnter);
    MR_VIRTUAL(OnPointerExit);
    MR_VIRTUAL(OnSelect);
    MR_VIRTUAL(OnDeselect);
    MR_VIRTUAL(Select);
    MR_VIRTUAL(Awake);
    MR_VIRTUAL(OnEnable);
    MR_VIRTUAL(OnDisable);
    MR_VIRTUAL(OnCanvasGroupChanged);
    MR_VIRTUAL(OnDidApplyAnimationProperties);
    MR_METHOD(FindSelectable);
    MR_METHOD(ApplyCurrentState);
    MR_VIRTUAL(OnBeforeSerialize);
    MR_VIRTUAL(OnAfterDeserialize);
}
} // namespace OrvixEngine::UI
