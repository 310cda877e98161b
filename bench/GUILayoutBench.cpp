// One GUI method of 200 buttons placed by automatic layout, run for a layout event and a repaint event,
// against the same 200 buttons at rectangles a plain loop stacks itself. Goal: ratio_vs_plain_rects >= 0.2
// (plain time / ours).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Managed/UI/IMGUI/GUILayout.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/IMGUIModule.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "bench/BenchManagedRuntime.h"
#include "bench/BenchObjectModel.h"
#include "bench/BenchTiming.h"

namespace
{
using mr::Ref;
// Both roads loop over this same count, so the ratio compares the same number of ButtonControl
// calls.
const int kGUIControls = 200;
// Goes into the FixedHeight option for the layout and into the hand-made rectangles, so the two
// stacks have buttons of one height.
const float kButtonHeight = 18;

// Returns false only when the managed runtime did not start. The assembly list is set again on
// each call, after the runtime is up, while the screen manager is made only if none exists. The
// screen size set here is what placedByHand later reads as its width.
bool EnsureGUIBenchRuntime()
{
    if (!EnsureBenchManagedRuntime())
        return false;
    UseBenchAssemblies({"OrvixEngine.dll", "OrvixEngine.CoreModule.dll", "OrvixEngine.IMGUIModule.dll"});
    if (GetScreenManagerPtr() == nullptr)
        CreateScreenManager();
    ScreenRecordSetScreenSize(800, 600, 1);
    return true;
}

void BM_GUILayoutPass(benchmark::State& state)
{
    using namespace OrvixEngine;
    if (!EnsureGUIBenchRuntime())
    {
        state.SkipWithError("the managed runtime with the GUI assembly did not start");
        return;
    }
    InitializeIMGUIModule();
    double ours = 0, plain = 0;
    ControlIDList ids;
    try
    {
        // A master event has to be current before get_currentEvent is asked for one; each pass
        // then rewrites the type of that single event.
        Event::Internal_MakeMasterEventCurrent(0);
        Ref<Event> current = Event::get_currentEvent();
        Ref<OrvixEngine::GUISkin> skin = ScriptableObject::CreateInstanceOf<OrvixEngine::GUISkin>();
        skin->m_Button = mr::New<OrvixEngine::GUIStyle>();
        Ref<OrvixEngine::GUIStyle> style = skin->m_Button;
        Ref<GUIContent> content = mr::New<GUIContent>(mr::Str("Item"));
        // Made once, outside the timing, and shared by all buttons, so building the option array
        // costs neither road anything.
        Ref<System::Array<GUISizeOption>> options = mr::NewArray<GUISizeOption>(1);
        (*options)[0] = GUIAutoLayout::FixedHeight(kButtonHeight);
        DisplayGUIState& display = CurrentDisplayGUIState();
        // Runs one event from start to end. The type is set before the GUI is entered, and the
        // same layout flag goes to BeginGUI and EndGUI: 1 for laidOut, 0 for placedByHand, which
        // asks for no layout rectangles.
        auto pass = [&](EventType type, int32_t layout, auto&& gui) {
            current->set_type(type);
            EnterClientGUI(display, ids);
            GUIUtility::BeginGUI(0, 1, layout);
            GUI::set_currentSkin(skin);
            gui();
            GUIUtility::EndGUI(layout);
            LeaveClientGUI(display);
        };
        auto laidOut = [&] {
            for (int i = 0; i < kGUIControls; ++i)
                GUI::ButtonControl(GUILayoutUtility::ReserveRect(content, style, options), content, style);
        };
        // Button i lies at y = i * (18 + gap). With a top margin of 4, the first three lie at 0,
        // 22 and 44.
        auto placedByHand = [&] {
            // The stack the layout computes for fixed-height buttons in a column over the screen's width.
            const float width = static_cast<float>(Screen::get_width()) / GUIUtility::get_pixelsPerPoint();
            const int32_t gap = style->get_margin()->get_top();
            float y = 0;
            for (int i = 0; i < kGUIControls; ++i)
            {
                GUI::ButtonControl(Rect{0, y, width, kButtonHeight}, content, style);
                y += kButtonHeight + static_cast<float>(gap);
            }
        };
        for (auto _ : state)
        {
            auto t0 = std::chrono::steady_clock::now();
            pass(EventType::LayoutPass, 1, laidOut);
            pass(EventType::Paint, 1, laidOut);
            ours += Seconds(t0);

            t0 = std::chrono::steady_clock::now();
            pass(EventType::LayoutPass, 0, placedByHand);
            pass(EventType::Paint, 0, placedByHand);
            plain += Seconds(t0);
        }
        OrvixEngine::Object::DestroyImmediate(skin);
    }
    catch (const mr::ManagedException&)
    {
        state.SkipWithError("a managed exception left the GUI pass");
    }
    // Stands after the catch, so the module is closed whether or not the pass threw.
    CleanupIMGUIModule();
    state.counters["ours_ms"] = ours * 1e3 / static_cast<double>(state.iterations());
    state.counters["plain_ms"] = plain * 1e3 / static_cast<double>(state.iterations());
    // Plain over ours: 1 ms by hand against 5 ms laid out gives 0.2, just at the goal. It stays 0
    // when nothing was timed.
    state.counters["ratio_vs_plain_rects"] = ours > 0 ? plain / ours : 0;
}
BENCHMARK(BM_GUILayoutPass)->Unit(benchmark::kMillisecond);
} // namespace
