/*
 * Keeps the GUI state of each display plus one state shared by all, and runs script GUI callbacks
 * and native controls against them. A stack of display indices selects the current display, with
 * display 0 as the fallback. RunOnGUI brackets a callback with clip setup and per-client state,
 * and controls called inside it take IDs from the client's list, filter the event by hot control
 * and clip, and mark it consumed once used. Key presses also record focus neighbours in those
 * lists, which CycleKeyboardFocus reads afterwards.
 */
#include "Runtime/IMGUI/GUIState.h"

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/IMGUI/GUIManagedCalls.h"
#include "Runtime/IMGUI/GUIStyleDrawing.h"
#include "Runtime/IMGUI/GUIWindows.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/ScriptingBridge/ManagedExceptionReport.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace
{
SharedGUIState* s_Shared = nullptr;
DisplayGUIState* s_States[kGUIDisplayCount] = {};

// Deep enough for a dispatch started from inside another one's client.
constexpr int32_t kDisplayStackDepth = 16;
int32_t s_DisplayStack[kDisplayStackDepth];
int32_t s_DisplayStackSize = 0;

SharedGUIState& Shared()
{
    if (s_Shared == nullptr)
        s_Shared = OrvixNew<SharedGUIState>(kMemEditorGui);
    return *s_Shared;
}

bool IsPointerType(int32_t t) { return t == 0 || t == 1 || t == 2 || t == 3 || t == 20 || t == 21; }
} // namespace

// Rewinds the list for another event but keeps its entries, which is what lets controls get the
// same IDs again. focusState is 1 until the focused control is met, 2 while waiting for the next
// focusable one, and 3 once that is found.
void ControlIDList::BeginPass()
{
    cursor = 0;
    firstFocusable = lastFocusable = beforeFocused = afterFocused = -1;
    hasFocused = false;
    focusState = 1;
}

DisplayGUIState::DisplayGUIState(int32_t display) : shared(&Shared()), displayIndex(display)
{
    event = OrvixNew<NativeGUIEvent>(kMemEditorGui, display);
}

DisplayGUIState::~DisplayGUIState()
{
    if (ownsEvent)
        OrvixDelete(event, kMemEditorGui);
    OrvixDelete(windows, kMemEditorGui);
}

void DisplayGUIState::SetEvent(NativeGUIEvent* other)
{
    // Setting the current event again must change nothing; going on would delete an owned event
    // and keep a dangling pointer to it.
    if (other == event)
        return;
    if (ownsEvent)
        OrvixDelete(event, kMemEditorGui);
    event = other;
    // The replacement stays the caller's property, so it has to outlive its use here.
    ownsEvent = false;
}

// Fills only the empty slots, so calling it again keeps existing display states, though it does
// empty the display stack.
void CreateGUIStates()
{
    Shared();
    for (int32_t d = 0; d < kGUIDisplayCount; ++d)
        if (s_States[d] == nullptr)
            s_States[d] = OrvixNew<DisplayGUIState>(kMemEditorGui, d);
    s_DisplayStackSize = 0;
}

void DestroyGUIStates()
{
    for (DisplayGUIState*& state : s_States)
    {
        OrvixDelete(state, kMemEditorGui);
        state = nullptr;
    }
    s_DisplayStackSize = 0;
}

// Display states hold a raw pointer to this object, so destroy them first. A later use of the
// shared state creates a fresh one.
void DestroySharedGUIState()
{
    OrvixDelete(s_Shared, kMemEditorGui);
    s_Shared = nullptr;
}

// Slot 0 can stand for all displays because creation and destruction handle the whole array
// together.
bool GUIStatesExist() { return s_States[0] != nullptr; }

DisplayGUIState* GetDisplayGUIState(int32_t display) { return display >= 0 && display < kGUIDisplayCount ? s_States[display] : nullptr; }

SharedGUIState& GetSharedGUIState() { return Shared(); }

DisplayGUIState& CurrentDisplayGUIState()
{
    // The index is taken before any creation, since CreateGUIStates empties the stack.
    const int32_t display = s_DisplayStackSize > 0 ? s_DisplayStack[s_DisplayStackSize - 1] : 0;
    if (s_States[display] == nullptr)
        CreateGUIStates();
    return *s_States[display];
}

void PushGUIDisplay(int32_t display)
{
    if (s_DisplayStackSize == kDisplayStackDepth)
    {
        ErrorString("GUI display stack overflow");
        return;
    }
    // An out-of-range display is stored as 0, which lets CurrentDisplayGUIState index the array
    // unchecked.
    s_DisplayStack[s_DisplayStackSize++] = display >= 0 && display < kGUIDisplayCount ? display : 0;
}

void PopGUIDisplay()
{
    if (s_DisplayStackSize > 0)
        --s_DisplayStackSize;
}

// Gives a control an ID that stays stable across passes as long as the client asks for its hints
// in the same order. Without a list each call gets a new ID; on a consumed event the answer is -1
// and the list is left alone.
int32_t GetControlID(DisplayGUIState& state, int32_t hint, int32_t focusType, const Rectf* rect)
{
    SharedGUIState& shared = *state.shared;
    ControlIDList* list = state.idList;
    if (list == nullptr)
        return shared.nextControlId++;
    const int32_t type = state.event->type;
    if (type == kGUIConsumed)
        return -1;
    // Focus types 0 and 2 are not focusable; 1, 3 and anything higher are.
    const bool focusable = (focusType & 1) != 0 || focusType > 2;

    // Replay: the first entry from the cursor on with the same hint; a miss appends, and every later
    // request of the pass appends too, since the cursor then stands at the end.
    int32_t index = -1;
    // With stored hints 7, 8, 7, a first request for 7 yields entry 0 and a second yields entry 2,
    // so repeated hints keep separate IDs. That second match skips 8, and a request for 8
    // afterwards appends.
    for (int32_t i = list->cursor; i < static_cast<int32_t>(list->entries.size()); ++i)
        if (list->entries[i].hint == hint)
        {
            index = i;
            break;
        }
    if (index < 0)
    {
        list->entries.push_back(ControlIDEntry{hint, shared.nextControlId++, static_cast<uint8_t>(focusable), Rectf(-1, -1, -1, -1)});
        index = static_cast<int32_t>(list->entries.size()) - 1;
    }
    list->cursor = index + 1;
    ControlIDEntry& entry = list->entries[index];
    const int32_t id = entry.id;

    // Records the neighbours of the focused control. For focusable IDs 10, 11, 12 with focus on
    // 11, ID 10 becomes first and beforeFocused, 11 moves focusState to 2, and 12 becomes
    // afterFocused and last.
    if (type == kGUIKeyPress && state.enabled == 1)
    {
        if (focusable)
        {
            if (list->focusState == 2)
            {
                list->afterFocused = id;
                list->focusState = 3;
            }
            else if (list->focusState == 1)
            {
                if (list->firstFocusable == -1)
                    list->firstFocusable = id;
                if (id == state.keyboardControl)
                {
                    list->focusState = 2;
                    list->hasFocused = true;
                }
                else
                    list->beforeFocused = id;
            }
            list->lastFocusable = id;
        }
        else if (id == state.keyboardControl)
        {
            // A control that takes no part in cycling can still hold the keyboard; marking it lets
            // the next focusable control become afterFocused.
            list->focusState = 2;
            list->hasFocused = true;
        }
    }
    // Layout passes leave the rectangle from an earlier pass in place.
    if (rect && type != kGUILayoutPass && focusable)
        entry.rect = *rect;
    return id;
}

// The hot control is shared across displays, unlike the keyboard control, which belongs to the
// current one. ID 0 releases the capture.
void SetHotControl(int32_t id)
{
    if (id != 0)
        GetGUIManagedCalls().takeCapture();
    else
        GetGUIManagedCalls().removeCapture();
    Shared().hotControl = id;
}

int32_t GetHotControl() { return Shared().hotControl; }
void SetKeyboardControl(int32_t id) { CurrentDisplayGUIState().keyboardControl = id; }
int32_t GetKeyboardControl() { return CurrentDisplayGUIState().keyboardControl; }

// Disabled GUI sees just paint, layout and consumed events. With the pointer outside the top clip,
// presses and releases are hidden, while moves and drags still pass.
int32_t FilteredEventType(const DisplayGUIState& state, const NativeGUIEvent& event)
{
    const int32_t t = event.type;
    if (state.enabled == 0)
        return t == kGUIPaint || t == kGUILayoutPass || t == kGUIConsumed ? t : kGUIIgnored;
    if (state.clip.pointerInsideTop != 0)
        return t;
    return t == kGUIPointerDown || t == kGUIPointerUp || t == 16 ? kGUIIgnored : t;
}

// While some control is hot, pointer and key events outside the top clip go to that control alone,
// except that key and wheel events also reach the keyboard control. With 12 hot and the pointer
// outside, a release reaches 12 and control 9 gets kGUIIgnored.
int32_t GetEventTypeForControl(const DisplayGUIState& state, const NativeGUIEvent& event, int32_t controlID)
{
    const int32_t hot = state.shared->hotControl;
    if (hot == 0)
        return FilteredEventType(state, event);
    const int32_t t = event.type;
    if (t > 21)
        return t;
    const bool keys = t == kGUIKeyPress || t == kGUIKeyRelease || t == kGUIWheelScroll;
    if (!IsPointerType(t) && !keys)
        return t;
    // Checked after the early returns above, so event types that are neither pointer nor key input
    // pass even when the GUI is disabled.
    if (state.enabled == 0)
        return kGUIIgnored;
    if (state.clip.pointerInsideTop != 0)
        return t;
    if (controlID == hot || (keys && controlID == state.keyboardControl))
        return t;
    return kGUIIgnored;
}

// Resets colours, enabled, changed and depth so one client's settings don't leak into the next.
// Each call needs a matching LeaveClientGUI to keep guiDepth balanced.
void EnterClientGUI(DisplayGUIState& state, ControlIDList& list)
{
    state.idList = &list;
    state.color = state.backgroundColor = state.contentColor = ColorRGBA(1, 1, 1, 1);
    state.enabled = 1;
    state.changed = 0;
    state.depth = 1;
    list.BeginPass();
    ++state.guiDepth;
}

void LeaveClientGUI(DisplayGUIState& state)
{
    state.idList = nullptr;
    --state.guiDepth;
}

// Returns true when the event ends up consumed, including after an exception the managed side
// handled. The early exits come before any clip or client state is opened, so they need no
// cleanup.
bool RunOnGUI(int32_t display, ControlIDList& list, bool useGUILayout, int32_t skinMode, ScriptingMethodPtr onGUI, int32_t instanceID)
{
    if (Shared().suspended)
        return false;
    Object* behaviour = PPtrGetObject(instanceID);
    ScriptingObjectPtr managed = behaviour ? ScriptingObjectForNative(behaviour) : nullptr;
    DisplayGUIState* state = GetDisplayGUIState(display);
    if (state == nullptr || managed == nullptr || onGUI == nullptr)
        return false;
    NativeGUIEvent& event = *state->event;
    BeginClip(state->clip, event);
    EnterClientGUI(*state, list);
    GUIManagedCalls& calls = GetGUIManagedCalls();
    calls.beginGUI(skinMode, instanceID, useGUILayout ? 1 : 0);
    ScriptingExceptionPtr exception = nullptr;
    ScriptingMethodInvoke(onGUI, managed, nullptr, &exception);
    if (exception == nullptr)
    {
        calls.endGUI(useGUILayout ? 1 : 0);
        LeaveClientGUI(*state);
        // The event is read through the state again because SetEvent may have replaced it during
        // the callback.
        EndClip(state->clip, *state->event);
    }
    else
    {
        const bool handled = calls.endGUIFromException(exception);
        // The callback may have stopped with clips still pushed, so the whole stack is cleared
        // instead of being closed as after a normal pass.
        ClearClipStack(state->clip);
        LeaveClientGUI(*state);
        if (!handled)
        {
            ReportManagedException(exception, instanceID, nullptr, true);
            return false;
        }
    }
    return state->event->type == kGUIConsumed;
}

// Picks the next keyboard control from what the lists recorded during a key press. Take lists
// holding 3..5 and 8..9: forward from 5 gives 8 and from 9 wraps to 3, while backward from 3 wraps
// to 9. Returns 0 when nothing is focusable.
int32_t CycleKeyboardFocus(ControlIDList* const* lists, int32_t count, int32_t direction)
{
    if (count <= 0)
        return 0;
    int32_t focused = -1;
    for (int32_t i = 0; i < count; ++i)
        if (lists[i]->hasFocused)
        {
            focused = i;
            break;
        }
    if (direction > 0)
    {
        if (focused >= 0 && lists[focused]->afterFocused != -1)
            return lists[focused]->afterFocused;
        const int32_t start = focused >= 0 ? (focused + 1) % count : 0;
        for (int32_t step = 0; step < count; ++step)
        {
            const ControlIDList& list = *lists[(start + step) % count];
            if (list.firstFocusable != -1)
                return list.firstFocusable;
        }
        return 0;
    }
    if (focused >= 0 && lists[focused]->beforeFocused != -1)
        return lists[focused]->beforeFocused;
    // Backward from the focused list (itself last) or from the end.
    const int32_t start = focused >= 0 ? focused : count;
    for (int32_t step = 1; step <= count; ++step)
    {
        // Adding count before the second modulo keeps the index non-negative: with two lists,
        // start 0 and step 1, -1 becomes 1.
        const ControlIDList& list = *lists[((start - step) % count + count) % count];
        if (list.lastFocusable != -1)
            return list.lastFocusable;
    }
    return 0;
}

// Requests no control ID, so labels don't affect the ID replay of other controls.
void DoLabelNative(const Rectf& rect, const NativeGUIContent& content, GUIStyle& style)
{
    DisplayGUIState& state = CurrentDisplayGUIState();
    if (state.event->type == kGUIPaint)
        DrawStyle(style, state, rect, content, false, false, false, false);
}

bool DoButtonNative(const Rectf& rect, const NativeGUIContent& content, GUIStyle& style)
{
    DisplayGUIState& state = CurrentDisplayGUIState();
    NativeGUIEvent& event = *state.event;
    // Requested for every event, even ones the button ignores, to keep the replay in step. Focus
    // type 0 leaves the button out of focus cycling.
    const int32_t id = GetControlID(state, kGUIButtonHint, 0, &rect);
    bool result = false;
    switch (GetEventTypeForControl(state, event, id))
    {
        case kGUIPointerDown:
            if (GUIRectContains(rect, event.mousePosition))
            {
                SetHotControl(id);
                event.type = kGUIConsumed;
            }
            break;
        case kGUIPointerUp:
            if (id == GetHotControl())
            {
                // A release ends the hold and is consumed wherever it lands, but counts as a click
                // only inside the rectangle.
                SetHotControl(0);
                event.type = kGUIConsumed;
                result = GUIRectContains(rect, event.mousePosition);
            }
            break;
        case kGUIPointerDrag:
            if (id == GetHotControl())
                event.type = kGUIConsumed;
            break;
        case kGUIKeyPress:
            // Character 32 is the space key, which clicks the button if it holds the keyboard
            // control.
            if (event.character == 32 && id == state.keyboardControl)
            {
                event.type = kGUIConsumed;
                result = true;
            }
            break;
        case kGUIPaint:
            DrawStyleControl(style, rect, content, id, false);
            break;
        default:
            break;
    }
    // Set but not cleared here, so an earlier control's change survives until the next
    // EnterClientGUI.
    if (result)
        state.changed = 1;
    return result;
}
