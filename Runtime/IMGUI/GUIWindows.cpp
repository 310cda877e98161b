/*
 * Keeps each display's immediate-mode windows and runs their managed functions. DeclareWindow only
 * records a window; its function runs later through RunWindowFunction, either when
 * RouteEventToWindows hands an input event to one window or when FinishWindows paints or lays out
 * the list. In a layout pass RouteEventToWindows has to come before the declarations, because it
 * clears the used flags that they set, and FinishWindows after them, because it deletes windows
 * left unmarked. The display's GUIWindowList carries order, focus, the modal window and the
 * running window between these calls.
 */
#include "Runtime/IMGUI/GUIWindows.h"

#include <algorithm>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/IMGUI/GUIManagedCalls.h"
#include "Runtime/IMGUI/GUIStyleDrawing.h"
#include "Runtime/ScriptingBridge/ManagedExceptionReport.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace
{
// The two modal refusals name this file in their log record.
const char* const kWindowsFile = "Runtime/IMGUI/GUIWindows";


// A null object leaves the handle as it was, so a handle that is reused has to be released first.
void Acquire(ScriptingObjectHandle& handle, ScriptingObjectPtr object)
{
    if (object)
        ScriptingObjectHandleAcquireStrong(handle, object);
}

void Release(ScriptingObjectHandle& handle)
{
    if (!handle.IsNone())
        ScriptingObjectHandleRelease(handle);
    // Resetting the handle makes a second release harmless; the destructor calls ReleaseHandles
    // again on records already released.
    handle = ScriptingObjectHandle();
}

// What a window pass changes and puts back: the GUI matrix, the colours and the enabled flag.
struct SavedGUIState
{
    explicit SavedGUIState(DisplayGUIState& s)
        : state(s), matrix(s.clip.guiMatrix), color(s.color), background(s.backgroundColor), content(s.contentColor), enabled(s.enabled)
    {
    }
    ~SavedGUIState() { Restore(); }
    void Restore()
    {
        // RouteEventToWindows restores explicitly before it ends its clip, and the destructor that
        // follows must not do it a second time.
        if (restored)
            return;
        restored = true;
        // Goes through SetGUIMatrix because the event's pointer position depends on the matrix and
        // has to follow it back.
        SetGUIMatrix(state.clip, *state.event, matrix);
        state.color = color;
        state.backgroundColor = background;
        state.contentColor = content;
        state.enabled = enabled;
    }
    DisplayGUIState& state;
    Matrix4x4f matrix;
    ColorRGBA color, background, content;
    int32_t enabled;
    bool restored = false;
};

// Tests the modal window first, then the list from the front, so the first hit is the topmost one
// and the list has to be sorted. The event is put back afterwards, but the clip keeps the last
// matrix tried; callers hold a SavedGUIState that restores it.
GUIWindowRecord* WindowUnderMouse(DisplayGUIState& state)
{
    GUIWindowList& list = *state.windows;
    const NativeGUIEvent saved = *state.event;
    if (list.modal && GUIRectContains(list.modal->rect, state.event->mousePosition))
        return list.modal;
    GUIWindowRecord* found = nullptr;
    for (GUIWindowRecord* w : list.windows)
    {
        SetGUIMatrix(state.clip, *state.event, w->guiMatrix);
        if (GUIRectContains(w->rect, state.event->mousePosition))
        {
            found = w;
            break;
        }
    }
    *state.event = saved;
    return found;
}

// Picks the receiver of an event, or null for paint and layout, which FinishWindows gives to the
// whole list. Unless noModal is set, an open modal window receives input even when the pointer is
// outside it. With noModal it loses that privilege but can still be found under the pointer or by
// focus.
GUIWindowRecord* FindWindowForEvent(DisplayGUIState& state, bool noModal)
{
    GUIWindowList& list = *state.windows;
    GUIWindowRecord* modalRule = !noModal ? list.modal : nullptr;
    switch (state.event->type)
    {
        case kGUIPointerDown:
        {
            // A press outside the windows takes the focus away from them.
            list.focusedId = -1;
            GUIWindowRecord* w = modalRule ? modalRule : WindowUnderMouse(state);
            if (w == nullptr)
                return nullptr;
            // Sorted depths start at 0, so -1 moves the window to the front. With A, B, C at 0, 1,
            // 2, a press on C gives the order C, A, B, renumbered 0, 1, 2.
            w->depth = -1;
            list.focusedId = w->id;
            SortWindowsByDepth(list);
            return w;
        }
        case kGUIPointerUp:
        case kGUIPointerMove:
        case kGUIPointerDrag:
            if (modalRule)
                return modalRule;
            // While a control is hot, its window keeps receiving the pointer even after the
            // pointer has left the rectangle.
            if (state.shared->hotControl == 0)
                return WindowUnderMouse(state);
            return list.Find(list.focusedId);
        case kGUIWheelScroll:
        case 9:
        case 10:
        case 15:
            return modalRule ? modalRule : WindowUnderMouse(state);
        case kGUIPaint:
            // Controls behind the windows may show hover only where no window covers the pointer.
            state.shared->hoverAllowed = modalRule ? false : WindowUnderMouse(state) == nullptr;
            return nullptr;
        case kGUILayoutPass:
            for (GUIWindowRecord* w : list.windows)
                w->used = false;
            if (modalRule)
                modalRule->used = false;
            return nullptr;
        default:
            return modalRule ? modalRule : list.Find(list.focusedId);
    }
}

// Draws the window's frame with the state captured at declaration, then calls its managed function
// inside a clip of its own. Colours, matrix and the enabled flag are not put back here, so the
// caller needs a SavedGUIState.
void RunWindowFunction(DisplayGUIState& state, GUIWindowRecord& w)
{
    GUIWindowList& list = *state.windows;
    NativeGUIEvent& event = *state.event;
    state.color = w.color;
    state.backgroundColor = w.backgroundColor;
    state.contentColor = w.contentColor;
    state.enabled = w.enabled ? 1 : 0;
    SetGUIMatrix(state.clip, event, w.guiMatrix);
    // While this is set DeclareWindow refuses, which keeps the list unchanged under the loops that
    // run windows.
    list.current = &w;
    if (event.type == kGUIPaint && GUIRectContains(w.rect, event.mousePosition))
        state.mouseUsed = 1;
    const int32_t keptFocus = state.windowFocus;
    // A window has keyboard focus only if the surrounding GUI has it as well.
    state.windowFocus = keptFocus && list.focusedId == w.id;

    ScriptingObjectPtr styleObject = ScriptingObjectHandleGetObject(w.style);
    if (GUIStyle* style = styleObject ? LiveGUIStyleOf(styleObject) : nullptr)
        if (event.type == kGUIPaint)
            DrawStyle(*style, state, w.rect, w.title, GUIRectContains(w.rect, event.mousePosition), false, list.focusedId == w.id, false);

    // Pushed after the frame is drawn: the frame uses the window's rectangle in outer coordinates,
    // while the function draws inside the new clip.
    PushClip(state.clip, event, w.rect, Vector2f(0, 0), Vector2f(0, 0), false);
    ControlIDList* keptList = state.idList;
    state.idList = &w.idList;
    // The declared tint and enabled flag apply to the frame; the function starts with white and
    // enabled.
    state.color = state.backgroundColor = state.contentColor = ColorRGBA(1, 1, 1, 1);
    state.enabled = 1;
    state.changed = 0;
    state.depth = 1;
    w.idList.BeginPass();
    ++state.guiDepth;

    ScriptingExceptionPtr exception = nullptr;
    // The mask drops the modal bit, so 0x0101 arrives as 1, the fixed-size option alone. An
    // exception comes back through the last argument, so the unwinding below still runs.
    GetGUIManagedCalls().callWindowDelegate(ScriptingObjectHandleGetObject(w.function), w.id, w.ownerId, ScriptingObjectHandleGetObject(w.skin),
        w.options & 0xff, w.rect.width, w.rect.height, styleObject, &exception);
    state.windowFocus = list.focusedId == w.id;
    // An exception that endGUIFromException accepts is not reported; other exceptions go to the
    // log.
    if (exception && !GetGUIManagedCalls().endGUIFromException(exception))
        ReportManagedException(exception, 0, nullptr, true);

    --state.guiDepth;
    state.idList = keptList;
    PopClip(state.clip, *state.event);
    list.current = nullptr;
    state.windowFocus = keptFocus;
}

bool HasFunction(const GUIWindowRecord& w) { return ScriptingObjectHandleGetObject(w.function) != nullptr; }

void DeleteWindow(GUIWindowRecord* w) { OrvixDelete(w, kMemEditorGui); }
} // namespace

GUIWindowRecord::GUIWindowRecord() : rect(0, 0, 0, 0) {}
GUIWindowRecord::~GUIWindowRecord() { ReleaseHandles(); }

void GUIWindowRecord::ReleaseHandles()
{
    Release(function);
    Release(skin);
    Release(style);
}

GUIWindowList::~GUIWindowList()
{
    for (GUIWindowRecord* w : windows)
        DeleteWindow(w);
    DeleteWindow(modal);
}

GUIWindowRecord* GUIWindowList::Find(int32_t id) const
{
    for (GUIWindowRecord* w : windows)
        if (w->id == id)
            return w;
    return modal && modal->id == id ? modal : nullptr;
}

// Equal depths keep their list order. If C and then D are added at -1 behind A and B, the result
// is C, D, A, B.
void SortWindowsByDepth(GUIWindowList& list)
{
    std::stable_sort(list.windows.begin(), list.windows.end(), [](const GUIWindowRecord* a, const GUIWindowRecord* b) { return a->depth < b->depth; });
    for (size_t i = 0; i < list.windows.size(); ++i)
        list.windows[i]->depth = static_cast<int32_t>(i);
    list.needsSort = false;
}

// Creates or updates the window with this id and returns the rectangle it really has, which can
// differ from the one passed in. Called from inside a window function it changes nothing and
// returns an empty rectangle.
Rectf DeclareWindow(DisplayGUIState& state, int32_t id, int32_t ownerId, const Rectf& rect, ScriptingObjectPtr function, const NativeGUIContent& title,
    ScriptingObjectPtr style, ScriptingObjectPtr skin, uint16_t options)
{
    if (state.windows == nullptr)
        state.windows = OrvixNew<GUIWindowList>(kMemEditorGui);
    GUIWindowList& list = *state.windows;
    if (list.current)
    {
        ErrorString("GUI Error: You called GUI.Window inside a another window's function. Ensure to call it in a OnGUI code path.");
        return Rectf(0, 0, 0, 0);
    }
    const bool modal = (options & kGUIWindowModal) != 0;
    GUIWindowRecord* w = list.Find(id);
    if (w && modal && w != list.modal)
    {
        if (list.modal == nullptr)
        {
            // An ordinary window that becomes modal keeps its record, and with it its control ids;
            // the pointer moves from the list to the modal slot.
            list.windows.erase(std::find(list.windows.begin(), list.windows.end(), w));
            list.modal = w;
            list.needsSort = true;
        }
        else
            ReportLogMessage("Attempting to show modal windows at once; the newer windows will not be modal", 0, kWindowsFile, __LINE__, kLogModeError, 0);
    }
    else if (w == nullptr)
    {
        if (modal && list.modal)
        {
            ReportLogMessage("You cannot show two modal windows at once", 0, kWindowsFile, __LINE__, kLogModeError, 0);
            return rect;
        }
        w = OrvixNew<GUIWindowRecord>(kMemEditorGui);
        w->id = id;
        w->ownerId = ownerId;
        w->depth = -1;
        if (modal)
            list.modal = w;
        else
        {
            list.windows.push_back(w);
            list.needsSort = true;
        }
    }
    // A rectangle set by MoveWindow wins over one declaration. Moved from x 10 to 30, the window
    // ignores the next declared 10 and returns 30, after which the caller's rectangle counts
    // again.
    if (w->moved)
        w->moved = false;
    else
        w->rect = rect;
    w->title.text = title.text;
    w->title.tooltip = title.tooltip;
    w->title.image = title.image;
    w->ReleaseHandles();
    Acquire(w->style, style);
    Acquire(w->function, function);
    Acquire(w->skin, skin);
    w->used = true;
    // The function runs later, when the state may have changed, so the colours, matrix and enabled
    // flag of the declaration are captured now.
    w->enabled = state.enabled != 0;
    w->color = state.color;
    w->backgroundColor = state.backgroundColor;
    w->contentColor = state.contentColor;
    w->guiMatrix = state.clip.guiMatrix;
    w->options = options;
    return w->rect;
}

void RouteEventToWindows(DisplayGUIState& state, bool withClip, bool noModal)
{
    if (state.windows == nullptr)
        return;
    SavedGUIState saved(state);
    if (withClip)
        BeginClip(state.clip, *state.event);
    GUIWindowList& list = *state.windows;
    if (list.needsSort)
        SortWindowsByDepth(list);
    GUIWindowRecord* w = FindWindowForEvent(state, noModal);
    if (w && HasFunction(*w))
    {
        RunWindowFunction(state, *w);
        if (!noModal && list.modal)
        {
            int64_t& type = state.event->type;
            const bool free = state.shared->hotControl == 0;
            // Hides from the GUI behind a modal window what the window did not consume. With a hot
            // control, moves, drags and releases pass, so that control can finish its drag.
            if (type == kGUIPointerDown || type == kGUIWheelScroll || (free && (type == kGUIPointerUp || type == kGUIPointerMove || type == kGUIPointerDrag)))
                type = kGUIIgnored;
        }
    }
    // Put back while the top-level clip is still on, so the pointer is re-placed through it.
    saved.Restore();
    if (withClip)
        EndClip(state.clip, *state.event);
}

void FinishWindows(DisplayGUIState& state, bool noModal)
{
    if (state.windows == nullptr)
        return;
    GUIWindowList& list = *state.windows;
    // Copied before windows run, because a window function may consume the event and change its
    // type.
    const int32_t type = state.event->type;
    {
        SavedGUIState saved(state);
        if (type == kGUIPaint)
        {
            GUIWindowRecord* target = list.modal ? list.modal : WindowUnderMouse(state);
            // Back to front, so the front window is painted last and ends up on top.
            for (int32_t i = static_cast<int32_t>(list.windows.size()) - 1; i >= 0; --i)
            {
                GUIWindowRecord* w = list.windows[i];
                state.shared->hoverAllowed = w == target && list.modal == nullptr;
                if (HasFunction(*w))
                    RunWindowFunction(state, *w);
            }
            state.shared->hoverAllowed = noModal || list.modal == nullptr;
        }
        else if (type == kGUILayoutPass)
        {
            // Walks backwards so that erasing an entry does not shift those still to be visited.
            for (int32_t i = static_cast<int32_t>(list.windows.size()) - 1; i >= 0; --i)
                if (!list.windows[i]->used)
                {
                    DeleteWindow(list.windows[i]);
                    list.windows.erase(list.windows.begin() + i);
                    list.needsSort = true;
                }
            bool focusSurvives = false;
            for (GUIWindowRecord* w : list.windows)
                focusSurvives |= w->id == list.focusedId;
            if (!focusSurvives)
                list.focusedId = -1;
            if (!noModal && list.modal && !list.modal->used)
            {
                DeleteWindow(list.modal);
                list.modal = nullptr;
            }
            if (list.needsSort)
                SortWindowsByDepth(list);
            if (!noModal && list.modal && HasFunction(*list.modal))
                RunWindowFunction(state, *list.modal);
            // By index: a window function cannot change the list (declarations inside one are refused).
            for (size_t i = 0; i < list.windows.size(); ++i)
                if (HasFunction(*list.windows[i]))
                    RunWindowFunction(state, *list.windows[i]);
        }
    }
    // Layout keeps the references so the next event can be routed to functions that still exist.
    // After other events they go, and HasFunction is false until the window is declared again.
    if (type != kGUILayoutPass && (noModal || list.modal == nullptr))
        ReleaseWindowHandles(&list);
}

// Completes what FinishWindows leaves open when called with noModal false and a modal window
// present: painting that window and releasing the references. It has to run second, or the other
// windows would lose their functions before being painted.
void FinishModalWindowOnly(DisplayGUIState& state)
{
    if (state.windows == nullptr)
        return;
    GUIWindowList& list = *state.windows;
    {
        SavedGUIState saved(state);
        if (state.event->type == kGUIPaint)
        {
            state.shared->hoverAllowed = true;
            if (list.modal && HasFunction(*list.modal))
                RunWindowFunction(state, *list.modal);
        }
    }
    if (state.event->type != kGUILayoutPass)
        ReleaseWindowHandles(&list);
}

Rectf GetWindowRect(DisplayGUIState& state, int32_t id)
{
    GUIWindowRecord* w = state.windows ? state.windows->Find(id) : nullptr;
    return w ? w->rect : Rectf(0, 0, 0, 0);
}

void MoveWindow(DisplayGUIState& state, int32_t id, const Rectf& rect)
{
    GUIWindowRecord* w = state.windows ? state.windows->Find(id) : nullptr;
    // An unchanged rectangle must not set moved, or the next declaration would be ignored for
    // nothing.
    if (w && w->rect != rect)
    {
        w->rect = rect;
        w->moved = true;
    }
}

void ReleaseWindowHandles(GUIWindowList* list)
{
    if (list == nullptr)
        return;
    for (GUIWindowRecord* w : list->windows)
        w->ReleaseHandles();
    if (list->modal)
        list->modal->ReleaseHandles();
}

ControlIDList* FocusedWindowIDList(DisplayGUIState& state)
{
    GUIWindowRecord* w = state.windows && state.windows->focusedId != -1 ? state.windows->Find(state.windows->focusedId) : nullptr;
    return w ? &w->idList : nullptr;
}
