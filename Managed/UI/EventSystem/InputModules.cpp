/*
 * Turns raw mouse and touch readings into pointer records and sends the resulting UI events. For
 * each pointer a Prepare method updates position and delta, asks the event system for hits and
 * keeps the first usable one; press and release handling, hovering and dragging then work from
 * that record. Records live in a map by pointer identifier, so press, click and drag state carries
 * over from frame to frame. The event system found in OnEnable is used throughout, so a module
 * must be enabled before it handles input. The end of the code registers the types and members by
 * name.
 */
#include "Managed/UI/EventSystem/InputModules.h"

#include "Managed/Engine/Core/Attributes.h"

namespace OrvixEngine::UI
{
Vector2 InputSource::get_mousePosition()
{
    // The engine reports three components; the UI works in screen space and drops z.
    const Vector3 position = Input::get_mousePosition();
    return Vector2{position.x, position.y};
}

void InputModuleBase::ctor()
{
    Super::ctor();
    m_HitScratch = mr::New<ResultList>();
}

// Picks the source in order: a living replacement, the cached default, a plain InputSource already
// on the object, and last a newly added one. The search runs again only when the cached default no
// longer exists.
Ref<InputSource> InputModuleBase::get_inputSource()
{
    if (Exists(m_InputReplacement))
        return m_InputReplacement;
    if (!Exists(m_DefaultInputSource))
    {
        PooledList<InputSource> sources;
        get_gameObject()->GetComponentsInternal(InputSource::StaticClass()->GetTypeObject(), false, false, true, false, sources.Get());
        // The cached reference may be non-null and still fail Exists. Without this reset the plain
        // null test after the loop would take it for a source that was found.
        m_DefaultInputSource = nullptr;
        for (int32_t i = 0; i < sources->get_Count(); ++i)
        {
            // Subclasses feed input of their own; the default is the plain source.
            Ref<InputSource> source = sources->get_Item(i);
            if (Exists(source) && source->GetClass() == InputSource::StaticClass())
            {
                m_DefaultInputSource = source;
                break;
            }
        }
        if (!m_DefaultInputSource)
            m_DefaultInputSource = get_gameObject()->AddComponentOf<InputSource>();
    }
    return m_DefaultInputSource;
}

// Refills and returns one shared record, so a caller must not keep it past the next call. The raw
// amount is stored even when the direction comes out as None.
Ref<MoveEventRecord> InputModuleBase::PrepareMoveRecord(float x, float y, float deadZone)
{
    if (!m_MoveRecord)
        m_MoveRecord = MoveEventRecord::New(m_OwnerSystem);
    // The record is reused, so the used mark from its previous event has to go before it is sent
    // again.
    m_MoveRecord->ClearUsed();
    m_MoveRecord->moveAmount = Vector2{x, y};
    m_MoveRecord->moveDirection = ClassifyDirection(x, y, deadZone);
    return m_MoveRecord;
}

// Like the move record, this is one object handed out again on each call; its owner is the event
// system known when it was first created.
Ref<UIEventRecord> InputModuleBase::PreparePlainRecord()
{
    if (!m_PlainRecord)
        m_PlainRecord = UIEventRecord::New(m_OwnerSystem);
    m_PlainRecord->ClearUsed();
    return m_PlainRecord;
}

// Relies on the order of the list: the first hit whose object still exists wins, and hits without
// one are passed over.
RaycastResult InputModuleBase::FirstHitWithObject(Ref<ResultList> results)
{
    for (int32_t i = 0; i < results->get_Count(); ++i)
    {
        RaycastResult hit = results->get_Item(i);
        if (Exists(hit.m_GameObject))
            return hit;
    }
    // Callers read m_GameObject without checking for a hit, so an empty result stands for nothing
    // under the pointer.
    return RaycastResult{};
}

// Compares squared lengths to avoid a square root. With a dead zone of 0.6 the limit is 0.36:
// (0.5, 0.3) gives 0.34 and None, while (0.5, 0.4) gives 0.41 and Right. A length exactly equal to
// the dead zone counts as a move.
NavigationDirection InputModuleBase::ClassifyDirection(float x, float y, float deadZone)
{
    if (x * x + y * y < deadZone * deadZone)
        return NavigationDirection::None;
    // The comparison is strict, so an exact diagonal goes to the vertical axis: (0.7, 0.7) is Up.
    if (std::fabs(x) > std::fabs(y))
        return x > 0.0f ? NavigationDirection::Right : NavigationDirection::Left;
    return y > 0.0f ? NavigationDirection::Up : NavigationDirection::Down;
}

// Finds the deepest object that is an ancestor of both, where an object counts as its own
// ancestor. For Canvas/Panel/A and Canvas/Panel/B the result is Panel; for Panel and
// Canvas/Panel/A it is Panel too. The result is null when either object is missing or the two
// share no root.
Ref<GameObject> InputModuleBase::CommonAncestor(Ref<GameObject> a, Ref<GameObject> b)
{
    if (!Exists(a) || !Exists(b))
        return nullptr;
    for (Ref<Transform> t1 = a->get_transform(); Exists(t1); t1 = t1->get_parent())
        for (Ref<Transform> t2 = b->get_transform(); Exists(t2); t2 = t2->get_parent())
            if (OrvixEngine::Object::op_Equality(t1, t2))
                return t1->get_gameObject();
    return nullptr;
}

// Moves the hover from the record's old target to the new one and tells only the objects whose
// state changes. Going from Panel/A to Panel/B sends an exit to A and an enter to B, while Panel
// and everything above it hear nothing. Both walks run from the child upward.
void InputModuleBase::UpdateHover(Ref<PointerEventRecord> record, Ref<GameObject> newTarget)
{
    // When one end is missing there is no pair of branches to compare, so exits go to the
    // remembered list. This also reaches the surviving parents of a hover target that was
    // destroyed, which a walk from that target could not.
    if (!Exists(newTarget) || !Exists(record->hoverTarget))
    {
        Ref<PointerEventRecord::ObjectList> hovered = record->hoveredObjects;
        for (int32_t i = 0; i < hovered->get_Count(); ++i)
            EventDispatch::Send(hovered->get_Item(i), record, EventKind::PointerExit);
        hovered->Clear();
        if (!Exists(newTarget))
        {
            record->hoverTarget = nullptr;
            return;
        }
    }
    // Staying on the same object is the usual case from frame to frame and sends nothing.
    if (OrvixEngine::Object::op_Equality(record->hoverTarget, newTarget))
        return;
    Ref<GameObject> common = CommonAncestor(record->hoverTarget, newTarget);
    // If the old target is gone, the list above has already received its exits.
    if (Exists(record->hoverTarget))
    {
        for (Ref<Transform> t = record->hoverTarget->get_transform(); Exists(t); t = t->get_parent())
        {
            // With no common ancestor the walk goes on to the root, and the whole old branch gets
            // an exit.
            if (Exists(common) && OrvixEngine::Object::op_Equality(t, common->get_transform()))
                break;
            Ref<GameObject> left = t->get_gameObject();
            EventDispatch::Send(left, record, EventKind::PointerExit);
            // Keeps hoveredObjects equal to the objects that had an enter without an exit, which
            // the missing-target case depends on.
            record->hoveredObjects->Remove(left);
        }
    }
    // Set between the two walks: exit receivers still see the old target in the record, enter
    // receivers see the new one.
    record->hoverTarget = newTarget;
    for (Ref<Transform> t = newTarget->get_transform(); Exists(t); t = t->get_parent())
    {
        Ref<GameObject> entered = t->get_gameObject();
        // The common ancestor and its parents were entered earlier and are still hovered.
        if (OrvixEngine::Object::op_Equality(entered, common))
            break;
        EventDispatch::Send(entered, record, EventKind::PointerEnter);
        record->hoveredObjects->Add(entered);
    }
}

void InputModuleBase::OnEnable()
{
    Super::OnEnable();
    // Must be set before the refresh below, and the records created later take their owner from
    // it.
    m_OwnerSystem = get_gameObject()->GetComponentOf<EventSystem>();
    // Without an event system on the object this raises the null-reference error and the module stays unlisted.
    m_OwnerSystem->RefreshModules();
}

void InputModuleBase::OnDisable()
{
    // Uses the event system stored by the last OnEnable instead of searching again.
    m_OwnerSystem->RefreshModules();
    Super::OnDisable();
}

void MouseButtonSet::ctor()
{
    Super::ctor();
    m_Buttons = mr::New<ButtonList>();
}

// Searches in a straight line, which is enough for a handful of buttons, and adds a missing one.
// The new frame has neither change nor record set, so a direct caller has to fill them, as
// SetButtonFrame does.
Ref<TrackedMouseButton> MouseButtonSet::TrackButton(PointerButton button)
{
    for (int32_t i = 0; i < m_Buttons->get_Count(); ++i)
        if (m_Buttons->get_Item(i)->button == button)
            return m_Buttons->get_Item(i);
    Ref<TrackedMouseButton> tracked = mr::New<TrackedMouseButton>();
    tracked->button = button;
    tracked->frame = mr::New<MouseButtonFrame>();
    m_Buttons->Add(tracked);
    return tracked;
}

// Overwrites the button's existing frame object, so a frame fetched earlier shows the new values.
void MouseButtonSet::SetButtonFrame(PointerButton button, ButtonFrameChange change, Ref<PointerEventRecord> record)
{
    Ref<TrackedMouseButton> tracked = TrackButton(button);
    tracked->frame->change = change;
    tracked->frame->record = record;
}

// A button pressed and released within one frame counts here and in AnyReleased as well.
bool MouseButtonSet::AnyPressed()
{
    for (int32_t i = 0; i < m_Buttons->get_Count(); ++i)
        if (m_Buttons->get_Item(i)->frame->WasPressed())
            return true;
    return false;
}

bool MouseButtonSet::AnyReleased()
{
    for (int32_t i = 0; i < m_Buttons->get_Count(); ++i)
        if (m_Buttons->get_Item(i)->frame->WasReleased())
            return true;
    return false;
}

void PointerInputModuleBase::ctor()
{
    Super::ctor();
    m_Pointers = mr::New<PointerMap>();
    m_MouseButtons = mr::New<MouseButtonSet>();
}

// While this holds, the mouse record sits at (-1, -1), hovering ends and drags do not advance.
bool PointerInputModuleBase::CursorLocked() { return Cursor::get_lockState() == 1; }

// Sets created on every path, so callers can rely on it even when null is returned. A new record
// has only its owner and identifier; placing it on screen is left to the caller.
Ref<PointerEventRecord> PointerInputModuleBase::FindOrCreatePointer(int32_t identifier, bool create, bool& created)
{
    created = false;
    Ref<PointerEventRecord> record;
    if (m_Pointers->TryGetValue(identifier, record))
        return record;
    if (!create)
        return nullptr;
    record = PointerEventRecord::New(m_OwnerSystem);
    // ForgetPointer removes by this value, so it has to match the map key.
    record->pointerIdentifier = identifier;
    m_Pointers->Add(identifier, record);
    created = true;
    return record;
}

Ref<PointerEventRecord> PointerInputModuleBase::FindPointer(int32_t identifier)
{
    bool created = false;
    return FindOrCreatePointer(identifier, false, created);
}

void PointerInputModuleBase::ForgetPointer(Ref<PointerEventRecord> record) { m_Pointers->Remove(record->pointerIdentifier); }

// Finds or creates the finger's record, brings its position, delta and hit up to date, and reports
// press and release through the two flags. Both can be true at once, for a finger first seen when
// it has already ended.
Ref<PointerEventRecord> PointerInputModuleBase::PrepareTouchRecord(Touch touch, bool& pressed, bool& released)
{
    bool created = false;
    Ref<PointerEventRecord> record = FindOrCreatePointer(touch.get_fingerId(), true, created);
    record->ClearUsed();
    // A finger without a record counts as pressed in whatever phase it is first seen, so it cannot
    // be released without a press before it.
    pressed = created || touch.get_phase() == TouchPhase::Began;
    released = touch.get_phase() == TouchPhase::Canceled || touch.get_phase() == TouchPhase::Ended;
    Vector2 position = touch.get_position();
    if (!std::isfinite(position.x) || !std::isfinite(position.y))
    {
        // A broken reading keeps the finger where it was (a new finger off screen), so its press and
        // release still pair up and nothing is hit at a meaningless point.
        if (!m_WarnedAboutTouch)
            Debug::LogWarning(mr::Lit<"A touch reported a position that is not a number; it is treated as not moved.">());
        // Limits the warning to one per module, since a faulty device could repeat it every frame.
        m_WarnedAboutTouch = true;
        position = created ? Vector2{-1.0f, -1.0f} : record->screenPoint;
    }
    if (created)
        record->screenPoint = position;
    // Has to come before the stored point is replaced. From (100, 50) to (104, 53) the delta is
    // (4, 3); on a press it is zero, so a new touch does not begin with a jump.
    record->screenDelta = pressed ? Vector2{0.0f, 0.0f} : position - record->screenPoint;
    record->screenPoint = position;
    record->pointerButton = PointerButton::Left;
    // Runs after the position is stored, because the hits are gathered from the record.
    m_OwnerSystem->GatherHits(record, m_HitScratch);
    record->pointerCurrentRaycast = FirstHitWithObject(m_HitScratch);
    // Touch and mouse preparation share this list, so it is emptied as soon as the hit is taken.
    m_HitScratch->Clear();
    return record;
}

// Copies only what the mouse buttons have in common. Press, click and drag state is left alone, so
// each button keeps its own.
void PointerInputModuleBase::CopyPointerState(Ref<PointerEventRecord> from, Ref<PointerEventRecord> to)
{
    to->screenPoint = from->screenPoint;
    to->screenDelta = from->screenDelta;
    to->scrollAmount = from->scrollAmount;
    to->pointerCurrentRaycast = from->pointerCurrentRaycast;
    to->hoverTarget = from->hoverTarget;
}

ButtonFrameChange PointerInputModuleBase::ButtonFrameState(int32_t button)
{
    Ref<InputSource> source = get_inputSource();
    const bool pressed = source->GetMouseButtonDown(button);
    const bool released = source->GetMouseButtonUp(button);
    // Tested first, because a quick click can go down and up within one frame and either single
    // test would lose half of it.
    if (pressed && released)
        return ButtonFrameChange::PressedThenReleased;
    if (pressed)
        return ButtonFrameChange::JustPressed;
    return released ? ButtonFrameChange::JustReleased : ButtonFrameChange::Unchanged;
}

// Fills the left record from the input source, copies the shared part to right and middle, then
// notes each button's change. One hit search therefore serves all three buttons.
Ref<MouseButtonSet> PointerInputModuleBase::PrepareMouseState(int32_t)
{
    Ref<InputSource> source = get_inputSource();
    bool created = false;
    Ref<PointerEventRecord> left = FindOrCreatePointer(MouseLeftPointer, true, created);
    left->ClearUsed();
    // A new record starts at the current position, so its first delta is zero.
    if (created)
        left->screenPoint = source->get_mousePosition();
    const Vector2 position = source->get_mousePosition();
    if (CursorLocked())
    {
        // A locked cursor points at nothing, so the record is moved off screen and held still.
        left->screenPoint = Vector2{-1.0f, -1.0f};
        left->screenDelta = Vector2{0.0f, 0.0f};
    }
    else
    {
        left->screenDelta = position - left->screenPoint;
        left->screenPoint = position;
    }
    left->scrollAmount = source->get_mouseScrollDelta();
    left->pointerButton = PointerButton::Left;
    m_OwnerSystem->GatherHits(left, m_HitScratch);
    left->pointerCurrentRaycast = FirstHitWithObject(m_HitScratch);
    m_HitScratch->Clear();

    // The created flag is not read here, because the copy below gives a new record its position.
    Ref<PointerEventRecord> right = FindOrCreatePointer(MouseRightPointer, true, created);
    CopyPointerState(left, right);
    right->pointerButton = PointerButton::Right;
    Ref<PointerEventRecord> middle = FindOrCreatePointer(MouseMiddlePointer, true, created);
    CopyPointerState(left, middle);
    middle->pointerButton = PointerButton::Middle;

    // The numbers are the engine's button indexes: 0 left, 1 right, 2 middle.
    m_MouseButtons->SetButtonFrame(PointerButton::Left, ButtonFrameState(0), left);
    m_MouseButtons->SetButtonFrame(PointerButton::Right, ButtonFrameState(1), right);
    m_MouseButtons->SetButtonFrame(PointerButton::Middle, ButtonFrameState(2), middle);
    return m_MouseButtons;
}

// Compares squared distances, and reaching the threshold is enough. With 10 pixels, a move of (6,
// 8) gives 100 against 100 and starts the drag, while (6, 7) gives 85 and does not.
bool PointerInputModuleBase::DragThresholdReached(Vector2 pressPoint, Vector2 currentPoint, float threshold, bool applyThreshold)
{
    if (!applyThreshold)
        return true;
    return (pressPoint - currentPoint).get_sqrMagnitude() >= threshold * threshold;
}

void PointerInputModuleBase::ProcessHover(Ref<PointerEventRecord> record)
{
    // A null target makes UpdateHover send the pending exits, so nothing stays highlighted under a
    // locked cursor.
    UpdateHover(record, CursorLocked() ? nullptr : record->pointerCurrentRaycast.m_GameObject);
}

// Starts a drag once the pointer is far enough from its press point, then sends Drag for each
// frame with movement. HandlePress must have chosen dragTarget beforehand.
void PointerInputModuleBase::ProcessDragMotion(Ref<PointerEventRecord> record)
{
    if (!record->IsMoving() || CursorLocked() || !Exists(record->dragTarget))
        return;
    if (!record->isDragging)
    {
        const float threshold = static_cast<float>(m_OwnerSystem->get_dragThresholdPixels());
        if (!DragThresholdReached(record->pressScreenPoint, record->screenPoint, threshold, record->applyDragThreshold))
            return;
        // Sent before isDragging is set, so a receiver of BeginDrag still sees the record as not
        // dragging.
        EventDispatch::Send(record->dragTarget, record, EventKind::BeginDrag);
        record->isDragging = true;
    }
    // When the drag belongs to another object, such as a list around the pressed button, the
    // button is let go with a PointerUp and the click is given up. When one object is both, its
    // press stays and can still end in a click.
    if (OrvixEngine::Object::op_Inequality(record->get_pressTarget(), record->dragTarget))
    {
        EventDispatch::Send(record->get_pressTarget(), record, EventKind::PointerUp);
        record->clickEligible = false;
        record->set_pressTarget(nullptr);
        record->rawPressTarget = nullptr;
    }
    EventDispatch::Send(record->dragTarget, record, EventKind::Drag);
}

// Answers from the last hover update without a new hit search, and gives false for an unknown
// pointer.
bool PointerInputModuleBase::IsPointerOverObject(int32_t pointerIdentifier)
{
    Ref<PointerEventRecord> record = FindPointer(pointerIdentifier);
    return record && Exists(record->hoverTarget);
}

void PointerInputModuleBase::ResetPointersAndSelection()
{
    Ref<UIEventRecord> plain = PreparePlainRecord();
    // The exits must go out while the records are still in the map; clearing first would leave
    // objects hovered with no record to end it.
    for (auto entry : *m_Pointers)
        UpdateHover(entry.value, nullptr);
    m_Pointers->Clear();
    m_OwnerSystem->Select(nullptr, plain);
}

// Clears the selection unless the object that would take it is already selected. It does not
// select anything itself; that is left to whoever handles the press.
void PointerInputModuleBase::DeselectIfPressElsewhere(Ref<GameObject> underPointer, Ref<UIEventRecord> record)
{
    Ref<GameObject> handler = EventDispatch::FindReceiver(underPointer, EventKind::Select);
    if (OrvixEngine::Object::op_Inequality(handler, m_OwnerSystem->get_selection()))
        m_OwnerSystem->Select(nullptr, record);
}

// Resets the record for a new press, settles selection and touch hover, sends PointerDown, counts
// the click and picks the drag target. HandleRelease and ProcessDragMotion depend on the targets
// stored here.
void PointerInputModuleBase::HandlePress(Ref<PointerEventRecord> record, bool touch)
{
    Ref<GameObject> current = record->pointerCurrentRaycast.m_GameObject;
    record->clickEligible = true;
    record->screenDelta = Vector2{0.0f, 0.0f};
    record->isDragging = false;
    // Set before PointerDown and DragCandidate go out, so a receiver can turn the threshold off
    // for this drag.
    record->applyDragThreshold = true;
    record->pressScreenPoint = record->screenPoint;
    record->pointerPressRaycast = record->pointerCurrentRaycast;
    // Comes before PointerDown, or it could undo a selection made by the receiver of that event.
    DeselectIfPressElsewhere(current, record);
    // A finger has no hover before it lands, so its enter events are sent with the press. The
    // mouse gets its hover from ProcessHover.
    if (touch && OrvixEngine::Object::op_Inequality(record->hoverTarget, current))
    {
        UpdateHover(record, current);
        record->hoverTarget = current;
    }
    Ref<GameObject> newPress = EventDispatch::SendUpward(current, record, EventKind::PointerDown);
    // If nothing took the PointerDown, the click receiver becomes the press target, so the release
    // has something to match.
    if (!Exists(newPress))
        newPress = EventDispatch::FindReceiver(current, EventKind::PointerClick);
    const float now = Time::get_unscaledTime();
    if (OrvixEngine::Object::op_Equality(newPress, record->previousPressTarget))
    {
        // Measured from press to press on the same object. Presses at 1.0 and 1.2 seconds give a
        // tally of 2; another at 1.6 comes 0.4 later and starts again at 1.
        record->clickTally = now - record->lastClickTime < 0.3f ? record->clickTally + 1 : 1;
        record->lastClickTime = now;
    }
    else
    {
        record->clickTally = 1;
    }
    record->set_pressTarget(newPress);
    record->rawPressTarget = current;
    record->lastClickTime = now;
    // Looked up separately from the press target, so a button can take the press while an object
    // around it takes the drag.
    record->dragTarget = EventDispatch::FindReceiver(current, EventKind::Drag);
    if (Exists(record->dragTarget))
        EventDispatch::Send(record->dragTarget, record, EventKind::DragCandidate);
}

// Sends PointerUp, then a click or a drop, then EndDrag, and clears each target only after its
// last use. Hovering is settled at the end.
void PointerInputModuleBase::HandleRelease(Ref<PointerEventRecord> record, bool touch)
{
    Ref<GameObject> current = record->pointerCurrentRaycast.m_GameObject;
    EventDispatch::Send(record->get_pressTarget(), record, EventKind::PointerUp);
    Ref<GameObject> clickHandler = EventDispatch::FindReceiver(current, EventKind::PointerClick);
    // A click needs the release to find the same click receiver that was pressed, with
    // clickEligible still set. Otherwise a running drag is dropped on the object under the
    // pointer, so one release never sends both.
    if (OrvixEngine::Object::op_Equality(record->get_pressTarget(), clickHandler) && record->clickEligible)
        EventDispatch::Send(record->get_pressTarget(), record, EventKind::PointerClick);
    else if (Exists(record->dragTarget) && record->isDragging)
        EventDispatch::SendUpward(current, record, EventKind::Drop);
    record->clickEligible = false;
    record->set_pressTarget(nullptr);
    record->rawPressTarget = nullptr;
    // Follows the drop, so the drop receiver still sees dragTarget and isDragging in the record.
    if (Exists(record->dragTarget) && record->isDragging)
        EventDispatch::Send(record->dragTarget, record, EventKind::EndDrag);
    record->isDragging = false;
    record->dragTarget = nullptr;
    if (touch)
    {
        // The record of a real touch is forgotten right after, so the hovered list is left as it is.
        EventDispatch::SendUpward(record->hoverTarget, record, EventKind::PointerExit);
        record->hoverTarget = nullptr;
    }
    else if (OrvixEngine::Object::op_Inequality(current, record->hoverTarget))
    {
        // An object passed over while the button was held gets its enter now.
        UpdateHover(record, nullptr);
        // Because the hover was emptied first, parents common to the old and new object also get
        // an exit and a fresh enter, which a direct update would spare them.
        UpdateHover(record, current);
    }
}

// Two separate tests, press first: a touch that begins and ends in one frame needs both, in this
// order.
void PointerInputModuleBase::ProcessTouchPressRelease(Ref<PointerEventRecord> record, bool pressed, bool released)
{
    if (pressed)
        HandlePress(record, true);
    if (released)
        HandleRelease(record, true);
}

bool PointerInputModuleBase::ProcessTouchList()
{
    Ref<InputSource> source = get_inputSource();
    for (int32_t i = 0; i < source->get_touchCount(); ++i)
    {
        Touch touch = source->GetTouch(i);
        // Indirect touches do not point at the screen and send no events here, but the returned
        // result still counts them.
        if (touch.get_type() == TouchType::Indirect)
            continue;
        bool pressed = false;
        bool released = false;
        Ref<PointerEventRecord> record = PrepareTouchRecord(touch, pressed, released);
        ProcessTouchPressRelease(record, pressed, released);
        if (!released)
        {
            ProcessHover(record);
            ProcessDragMotion(record);
        }
        else
        {
            // Removing the record makes the next touch with this finger id count as new and
            // therefore pressed.
            ForgetPointer(record);
        }
    }
    return source->get_touchCount() > 0;
}

Ref<String> PointerInputModuleBase::ToString()
{
    Ref<String> text = String::Format(mr::Lit<"<b>Pointer Input Module of type: </b>{0}\n\n">(), mr::Str(GetClass()->GetFullName().c_str()));
    for (auto entry : *m_Pointers)
    {
        if (!entry.value)
            continue;
        text = String::Concat(text, String::Format(mr::Lit<"<B>Pointer:</b> {0}\n{1}\n">(), entry.key, entry.value->ToString()));
    }
    return text;
}
} // namespace OrvixEngine::UI

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::ButtonFrameChange, OrvixEngine::UI::kUIImage, OrvixEngine::UI::kUINamespace)
{
    // The names and numbers repeat the enum in the header and have to be changed together with it.
    b.EnumValues({{"JustPressed", 0}, {"JustReleased", 1}, {"PressedThenReleased", 2}, {"Unchanged", 3}});
}

namespace OrvixEngine::UI
{
namespace
{
// Names EventSystem as the required component; OnEnable takes it from the same object.
void RequireEventSystem(RequiresComponents* a) { a->m_Type0 = EventSystem::StaticClass()->GetTypeObject(); }
} // namespace

MR_DESCRIBE(InputSource, kUIImage, kUINamespace)
{
    MR_CTOR();
    MR_VIRTUAL(get_compositionString);
    MR_VIRTUAL(get_imeCompositionMode);
    MR_VIRTUAL(set_imeCompositionMode);
    MR_VIRTUAL(get_compositionCursorPos);
    MR_VIRTUAL(set_compositionCursorPos);
    MR_VIRTUAL(get_mousePresent);
    MR_VIRTUAL(GetMouseButtonDown);
    MR_VIRTUAL(GetMouseButtonUp);
    MR_VIRTUAL(GetMouseButton);
    MR_VIRTUAL(get_mousePosition);
    MR_VIRTUAL(get_mouseScrollDelta);
    MR_VIRTUAL(get_touchSupported);
    MR_VIRTUAL(get_touchCount);
    MR_VIRTUAL(GetTouch);
    MR_VIRTUAL(GetAxisRaw);
    MR_VIRTUAL(GetButtonDown);
}

// The class is abstract through ProcessFrame, and no constructor is listed.
MR_DESCRIBE(InputModuleBase, kUIImage, kUINamespace)
{
    b.Attr<RequiresComponents>(&RequireEventSystem);
    MR_FIELD(m_HitScratch, mr::kFieldPrivate);
    MR_FIELD(m_MoveRecord, mr::kFieldPrivate);
    MR_FIELD(m_OwnerSystem, mr::kFieldPrivate);
    MR_FIELD(m_PlainRecord, mr::kFieldPrivate);
    MR_FIELD(m_InputReplacement, mr::kFieldPrivate);
    MR_FIELD(m_DefaultInputSource, mr::kFieldPrivate);
    MR_METHOD(get_inputSource);
    MR_METHOD(get_ownerSystem);
    MR_VIRTUAL(ProcessFrame);
    MR_VIRTUAL(PrepareMoveRecord);
    MR_VIRTUAL(PreparePlainRecord);
    MR_VIRTUAL(IsPointerOverObject);
    MR_VIRTUAL(WantsActivation);
    MR_VIRTUAL(Deactivate);
    MR_VIRTUAL(Activate);
    MR_VIRTUAL(TickModule);
    MR_VIRTUAL(IsSupported);
    MR_METHOD(FirstHitWithObject, mr::kMethodPublic | mr::kMethodStatic);
    // Both overloads share a name, so each is picked by its signature.
    MR_STATIC_OVERLOAD(ClassifyDirection, NavigationDirection(float, float));
    MR_STATIC_OVERLOAD(ClassifyDirection, NavigationDirection(float, float, float));
    MR_METHOD(CommonAncestor, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(UpdateHover);
    MR_VIRTUAL(OnEnable);
    MR_VIRTUAL(OnDisable);
}

MR_DESCRIBE(MouseButtonFrame, kUIImage, kUINamespace)
{
    MR_FIELD(change);
    MR_FIELD(record);
    MR_CTOR();
    MR_METHOD(WasPressed);
    MR_METHOD(WasReleased);
}

MR_DESCRIBE(TrackedMouseButton, kUIImage, kUINamespace)
{
    MR_FIELD(button);
    MR_FIELD(frame);
    MR_CTOR();
}

MR_DESCRIBE(MouseButtonSet, kUIImage, kUINamespace)
{
    MR_FIELD(m_Buttons, mr::kFieldPrivate);
    MR_CTOR();
    MR_METHOD(TrackButton);
    MR_METHOD(SetButtonFrame);
    MR_METHOD(AnyPressed);
    MR_METHOD(AnyReleased);
}

MR_DESCRIBE(PointerInputModuleBase, kUIImage, kUINamespace)
{
    MR_FIELD(m_Pointers, mr::kFieldPrivate);
    MR_FIELD(m_MouseButtons, mr::kFieldPrivate);
    // The cast chooses between the two PrepareMouseState overloads; the bare member name would be
    // ambiguous.
    b.template Method<static_cast<Ref<MouseButtonSet> (PointerInputModuleBase::*)()>(&PointerInputModuleBase::PrepareMouseState)>(
        "PrepareMouseState", mr::kMethodPublic | mr::kMethodVirtual);
    b.template Method<static_cast<Ref<MouseButtonSet> (PointerInputModuleBase::*)(int32_t)>(&PointerInputModuleBase::PrepareMouseState)>(
        "PrepareMouseState", mr::kMethodPublic | mr::kMethodVirtual);
    MR_VIRTUAL(ProcessHover);
    MR_VIRTUAL(ProcessDragMotion);
    MR_METHOD(FindOrCreatePointer);
    MR_METHOD(FindPointer);
    MR_METHOD(ForgetPointer);
    MR_METHOD(PrepareTouchRecord);
    MR_METHOD(ProcessTouchPressRelease);
    MR_METHOD(CopyPointerState, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(ButtonFrameState);
    MR_METHOD(DragThresholdReached, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(ResetPointersAndSelection);
    MR_METHOD(DeselectIfPressElsewhere);
    MR_VIRTUAL(IsPointerOverObject);
    MR_VIRTUAL(ToString);
}
} // namespace OrvixEngine::UI
