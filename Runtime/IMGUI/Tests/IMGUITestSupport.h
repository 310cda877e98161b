#pragma once
// The GUI module started for one test, with the managed entry points replaced by recorders, and clients
// whose GUI is a C++ function run inside the same brackets a behaviour's OnGUI gets.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/IMGUI/GUIDispatcher.h"
#include "Runtime/IMGUI/GUIManagedCalls.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/IMGUIModule.h"
#include "Runtime/Objects/Managers/TouchInput.h"

namespace imguitest
{
inline std::vector<std::string>& ManagedCalls()
{
    static std::vector<std::string> calls;
    return calls;
}

class IMGUITest : public testing::Test
{
protected:
    void SetUp() override
    {
        ExecuteRuntimeInitializations();
        GUIEventQueueClear();
        ManagedCalls().clear();
        InitializeIMGUIModule();
        GUIManagedCalls& calls = GetGUIManagedCalls();
        calls.takeCapture = [] { ManagedCalls().push_back("TakeCapture"); };
        calls.removeCapture = [] { ManagedCalls().push_back("RemoveCapture"); };
        calls.makeMasterEventCurrent = [](int32_t) {};
        calls.setMouseMoved = [] { ManagedCalls().push_back("SetMouseMoved"); };
        calls.callWindowDelegate = [](ScriptingObjectPtr, int32_t id, int32_t, ScriptingObjectPtr, int32_t, float, float, ScriptingObjectPtr,
                                       ScriptingExceptionPtr*) { WindowFunction()(id); };
        WindowFunction() = [](int32_t) {};
    }
    void TearDown() override
    {
        CleanupIMGUIModule();
        ResetGUIManagedCalls();
        GUIEventQueueClear();
    }

public:
    // What every window's function does when it runs; the window's id is passed.
    static std::function<void(int32_t)>& WindowFunction()
    {
        static std::function<void(int32_t)> function;
        return function;
    }
};

// A GUI client whose OnGUI is a function of the display state.
class FunctionClient : public IGUIClient
{
public:
    explicit FunctionClient(std::function<void(DisplayGUIState&)> gui, bool layout = true, uint32_t mask = 1)
        : m_GUI(std::move(gui)), m_Layout(layout), m_Mask(mask)
    {
    }
    uint32_t GetGUIDisplayMask() override { return m_Mask; }
    bool UsesGUILayout() override { return m_Layout; }
    int32_t GetGUIClientInstanceID() override { return 0; }
    ControlIDList& GetControlIDList() override { return m_IDs; }
    bool DoGUI(bool, int32_t, int32_t display) override
    {
        DisplayGUIState& state = *GetDisplayGUIState(display);
        BeginClip(state.clip, *state.event);
        EnterClientGUI(state, m_IDs);
        seenTypes.push_back(state.event->type);
        m_GUI(state);
        LeaveClientGUI(state);
        EndClip(state.clip, *state.event);
        return state.event->type == kGUIConsumed;
    }
    std::vector<int32_t> seenTypes;

private:
    std::function<void(DisplayGUIState&)> m_GUI;
    bool m_Layout;
    uint32_t m_Mask;
    ControlIDList m_IDs;
};

inline NativeGUIEvent MakeEvent(int32_t type, float x = 0, float y = 0, int32_t display = 0)
{
    NativeGUIEvent e(display);
    e.type = type;
    e.mousePosition = Vector2f(x, y);
    return e;
}
} // namespace imguitest
