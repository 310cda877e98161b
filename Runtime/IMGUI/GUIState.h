#pragma once
// The native core of the immediate-mode GUI: one state per display (eight), the record all displays
// share, control identifiers that stay the same from one event pass to the next, tab focus cycling, the
// hot control, the event type a control may see, and the bracket around one client's OnGUI. Main thread.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/IMGUI/GUIClip.h"
#include "Runtime/Foundation/Modules/ScriptingHandles.h"

enum GUIEventType : int32_t
{
    kGUIPointerDown = 0,
    kGUIPointerUp = 1,
    kGUIPointerMove = 2,
    kGUIPointerDrag = 3,
    kGUIKeyPress = 4,
    kGUIKeyRelease = 5,
    kGUIWheelScroll = 6,
    kGUIPaint = 7,
    kGUILayoutPass = 8,
    kGUIIgnored = 11,
    kGUIConsumed = 12,
    kGUICommandQuery = 13,
    kGUICommandRun = 14,
};

constexpr int32_t kGUIDisplayCount = 8;

// x <= px < x + w and y <= py < y + h.
inline bool GUIRectContains(const Rectf& r, const Vector2f& p) { return r.x <= p.x && p.x < r.x + r.width && r.y <= p.y && p.y < r.y + r.height; }
// The hint of the native button's control.
constexpr int32_t kGUIButtonHint = 2001146706;

struct ControlIDEntry
{
    int32_t hint;
    int32_t id;
    uint8_t focusable;
    Rectf rect;
};

// The ids of one GUI client (a behaviour's OnGUI or a window's function), in order of first request.
struct ControlIDList
{
    int32_t focusState = 0; // 1 looking for the focused control, 2 met it, 3 the one after it recorded
    int32_t firstFocusable = -1;
    int32_t lastFocusable = -1;
    int32_t beforeFocused = -1;
    int32_t afterFocused = -1;
    bool hasFocused = false;
    dynamic_array<ControlIDEntry> entries;
    int32_t cursor = 0;

    // The start of a pass: replay from the first entry, focus bookkeeping afresh.
    void BeginPass();
};

struct SharedGUIState
{
    int32_t nextControlId = 1;
    int32_t hotControl = 0;
    bool hoverAllowed = true;
    bool suspended = false;
};

struct GUIWindowList;

struct DisplayGUIState
{
    explicit DisplayGUIState(int32_t display);
    ~DisplayGUIState();
    DisplayGUIState(const DisplayGUIState&) = delete;
    DisplayGUIState& operator=(const DisplayGUIState&) = delete;

    int32_t keyboardControl = 0;
    GUIWindowList* windows = nullptr;
    ColorRGBA color{1, 1, 1, 1};
    ColorRGBA backgroundColor{1, 1, 1, 1};
    ColorRGBA contentColor{1, 1, 1, 1};
    int32_t enabled = 1;
    int32_t changed = 0;
    int32_t depth = 0;
    int32_t windowFocus = 1;
    ControlIDList* idList = nullptr;
    GUIClipStack clip;
    int32_t mouseUsed = 0;
    SharedGUIState* shared = nullptr;
    NativeGUIEvent* event = nullptr;
    bool ownsEvent = true;
    int32_t guiDepth = 0;
    float pixelsPerPoint = 1.0f;
    int32_t displayIndex = 0;

    // Makes another record the current event; the state's own one is freed first.
    void SetEvent(NativeGUIEvent* other);
};

// The eight states and the shared record live from CreateGUIStates to the module's end; the shared record
// outlives the states (and the dispatcher) until DestroySharedGUIState.
void CreateGUIStates();
void DestroyGUIStates();
void DestroySharedGUIState();
bool GUIStatesExist();
// Null outside 0..7 or before the states exist.
DisplayGUIState* GetDisplayGUIState(int32_t display);
SharedGUIState& GetSharedGUIState();
// The state of the display on top of the display stack; display 0 when the stack is empty.
DisplayGUIState& CurrentDisplayGUIState();
void PushGUIDisplay(int32_t display);
void PopGUIDisplay();

int32_t GetControlID(DisplayGUIState& state, int32_t hint, int32_t focusType, const Rectf* rect);
// Tells the managed side that the pointer is captured (non-zero) or free (zero), then stores the id.
void SetHotControl(int32_t id);
int32_t GetHotControl();
void SetKeyboardControl(int32_t id);
int32_t GetKeyboardControl();

int32_t FilteredEventType(const DisplayGUIState& state, const NativeGUIEvent& event);
int32_t GetEventTypeForControl(const DisplayGUIState& state, const NativeGUIEvent& event, int32_t controlID);

void EnterClientGUI(DisplayGUIState& state, ControlIDList& list);
void LeaveClientGUI(DisplayGUIState& state);
// Runs one behaviour's OnGUI for the display's current event; true when the event was used.
bool RunOnGUI(int32_t display, ControlIDList& list, bool useGUILayout, int32_t skinMode, ScriptingMethodPtr onGUI, int32_t instanceID);
// direction +1 forward (tab), -1 backward (shift-tab); the id to focus, or 0.
int32_t CycleKeyboardFocus(ControlIDList* const* lists, int32_t count, int32_t direction);

struct NativeGUIContent;
struct GUIStyle;
void DoLabelNative(const Rectf& rect, const NativeGUIContent& content, GUIStyle& style);
bool DoButtonNative(const Rectf& rect, const NativeGUIContent& content, GUIStyle& style);
