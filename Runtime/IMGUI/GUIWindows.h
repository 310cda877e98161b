#pragma once
// Immediate-mode windows: rectangles with a title that run their own function with their own clip and
// control ids. A window lives while client code declares it in every layout pass. Each display keeps an
// ordered list (front first), the focused window, the one whose function runs and at most one modal one.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/IMGUI/GUIContent.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/ScriptingBridge/ScriptingTypes.h"

// Options of a declaration: the low byte makes the window's layout use its size as fixed, the high one
// asks for a modal window.
constexpr uint16_t kGUIWindowForceRect = 0x0001;
constexpr uint16_t kGUIWindowModal = 0x0100;

struct GUIWindowRecord
{
    GUIWindowRecord();
    ~GUIWindowRecord();
    GUIWindowRecord(const GUIWindowRecord&) = delete;
    GUIWindowRecord& operator=(const GUIWindowRecord&) = delete;
    void ReleaseHandles();

    int32_t id = 0;
    int32_t ownerId = 0;
    ControlIDList idList;
    Rectf rect;
    int32_t depth = -1;
    NativeGUIContent title;
    bool used = false;
    bool moved = false;
    uint16_t options = 0;
    ScriptingObjectHandle function, skin, style;
    ColorRGBA color{1, 1, 1, 1}, backgroundColor{1, 1, 1, 1}, contentColor{1, 1, 1, 1};
    Matrix4x4f guiMatrix = Matrix4x4f::identity;
    bool enabled = true;
};

struct GUIWindowList
{
    GUIWindowList() = default;
    ~GUIWindowList();
    GUIWindowList(const GUIWindowList&) = delete;
    GUIWindowList& operator=(const GUIWindowList&) = delete;

    dynamic_array<GUIWindowRecord*> windows; // non-modal, index 0 = front
    int32_t focusedId = -1;
    bool needsSort = false;
    GUIWindowRecord* current = nullptr;
    GUIWindowRecord* modal = nullptr;

    GUIWindowRecord* Find(int32_t id) const;
};

Rectf DeclareWindow(DisplayGUIState& state, int32_t id, int32_t ownerId, const Rectf& rect, ScriptingObjectPtr function,
    const NativeGUIContent& title, ScriptingObjectPtr style, ScriptingObjectPtr skin, uint16_t options);
// Gives the state's current event to the one window it is for.
void RouteEventToWindows(DisplayGUIState& state, bool withClip, bool noModal);
// Paints or lays out every window.
void FinishWindows(DisplayGUIState& state, bool noModal);
void FinishModalWindowOnly(DisplayGUIState& state);
Rectf GetWindowRect(DisplayGUIState& state, int32_t id);
void MoveWindow(DisplayGUIState& state, int32_t id, const Rectf& rect);
void ReleaseWindowHandles(GUIWindowList* list);
void SortWindowsByDepth(GUIWindowList& list);
// True when the display's list has a window with keyboard focus on the id; its id list is written out.
ControlIDList* FocusedWindowIDList(DisplayGUIState& state);
