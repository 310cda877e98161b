#pragma once
// The managed immediate-mode GUI's entry points that native code calls by name (the GUI pass brackets,
// the pointer capture, the window function, the master event and the mouse-event system). Each call finds
// its method in the GUI module's class table; while the managed GUI classes are absent it does nothing
// and answers as a pass that ran without incident would.
#include <cstdint>

#include "Runtime/ScriptingBridge/ScriptingTypes.h"

struct GUIManagedCalls
{
    void (*takeCapture)();
    void (*removeCapture)();
    void (*beginGUI)(int32_t skinMode, int32_t instanceID, int32_t useGUILayout);
    void (*endGUI)(int32_t useGUILayout);
    // True when the managed side handled the exception (an exit request).
    bool (*endGUIFromException)(ScriptingExceptionPtr exception);
    void (*makeMasterEventCurrent)(int32_t display);
    void (*setMouseMoved)();
    // The window's function through the managed delegate caller; a thrown exception is handed back.
    void (*callWindowDelegate)(ScriptingObjectPtr function, int32_t id, int32_t ownerID, ScriptingObjectPtr skin, int32_t forceRect,
        float width, float height, ScriptingObjectPtr style, ScriptingExceptionPtr* exception);
    // The display mask of the target attribute on the type's method; -1 when there is none, and false when
    // the managed query is not available or threw.
    bool (*guiTargetAttrValue)(ScriptingSystemTypeObjectPtr type, const char* method, int32_t& result);
};

// The table the GUI calls through; starts bound to the managed methods by name.
// Test seam: tests replace entries to watch the calls; the engine never writes it.
GUIManagedCalls& GetGUIManagedCalls();
// Puts every entry back to its binding by name.
void ResetGUIManagedCalls();

// The GUI module's calls into managed code. With an exception cell the exception is left to the caller
// unreported; without one it is reported. Each does nothing while its method is absent.
void CallEventMakeMasterEventCurrent(int32_t display, ScriptingExceptionPtr* exception);
void CallGUIWindowDelegate(ScriptingObjectPtr function, int32_t id, int32_t ownerID, ScriptingObjectPtr skin, int32_t forceRect, float width,
    float height, ScriptingObjectPtr style, ScriptingExceptionPtr* exception);
// False after an exception.
bool CallGUIUtilityEndGUIFromException(ScriptingExceptionPtr thrown, ScriptingExceptionPtr* exception);
void CallGUIUtilityBeginGUI(int32_t skinMode, int32_t instanceID, int32_t useGUILayout, ScriptingExceptionPtr* exception);
void CallGUIUtilityEndGUI(int32_t useGUILayout, ScriptingExceptionPtr* exception);
void CallGUIUtilityRemoveCapture(ScriptingExceptionPtr* exception);
void CallGUIUtilityTakeCapture(ScriptingExceptionPtr* exception);
