#pragma once
// Input for the module tests: a source whose touches, mouse and buttons the test sets each frame, a
// raycaster that hits the objects whose screen rectangles hold the pointer, and a clock the test moves.
// Include in one file of a test executable: it describes its classes.
#include <vector>

#include "Managed/UI/EventSystem/StandaloneInputModule.h"
#include "Managed/UI/EventSystem/Tests/UIScene.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Platform/PlatformTime.h"

namespace UITests
{
using namespace OrvixEngine::UI;
using OrvixEngine::Touch;
using OrvixEngine::Vector2;

class ScriptedInput : public InputSource
{
    MR_CLASS(ScriptedInput, InputSource)
    typedef System::Collections::Generic::List<Touch> TouchList;
    Ref<TouchList> touches;
    Vector2 mouse;
    bool mousePresent;
    int32_t buttonDown; // bit per mouse button pressed this frame
    int32_t buttonUp;
    int32_t buttonHeld;
    float horizontal;
    bool horizontalDown;
    Ref<System::String> composition; // none: the engine's

    void ctor()
    {
        Super::ctor();
        touches = mr::New<TouchList>();
    }
    bool get_mousePresent() override { return mousePresent; }
    Ref<System::String> get_compositionString() override { return composition ? composition : InputSource::get_compositionString(); }
    bool GetMouseButtonDown(int32_t button) override { return (buttonDown >> button) & 1; }
    bool GetMouseButtonUp(int32_t button) override { return (buttonUp >> button) & 1; }
    bool GetMouseButton(int32_t button) override { return (buttonHeld >> button) & 1; }
    Vector2 get_mousePosition() override { return mouse; }
    Vector2 get_mouseScrollDelta() override { return Vector2{0.0f, 0.0f}; }
    bool get_touchSupported() override { return true; }
    int32_t get_touchCount() override { return touches->get_Count(); }
    Touch GetTouch(int32_t index) override { return touches->get_Item(index); }
    float GetAxisRaw(Ref<System::String> name) override { return name->ToUtf8() == "Horizontal" ? horizontal : 0.0f; }
    bool GetButtonDown(Ref<System::String> name) override { return name->ToUtf8() == "Horizontal" && horizontalDown; }

    void SetTouch(int32_t finger, OrvixEngine::TouchPhase phase, float x, float y)
    {
        Touch touch{};
        touch.m_FingerId = finger;
        touch.m_Phase = phase;
        touch.m_Position = Vector2{x, y};
        touches->Clear();
        touches->Add(touch);
    }
};

// Hits every listed object whose rectangle holds the pointer, the later listed in front.
class RectRaycaster : public RaycasterBase
{
    MR_CLASS(RectRaycaster, RaycasterBase)
    typedef System::Collections::Generic::List<GameObject> Targets;
    typedef System::Collections::Generic::List<OrvixEngine::Rect> Rects;
    Ref<Targets> targets;
    Ref<Rects> rects;

    void ctor()
    {
        Super::ctor();
        targets = mr::New<Targets>();
        rects = mr::New<Rects>();
    }
    void Place(Ref<GameObject> target, float x, float y, float width, float height)
    {
        targets->Add(target);
        rects->Add(OrvixEngine::Rect{x, y, width, height});
    }
    void AppendHits(Ref<PointerEventRecord> record, Ref<ResultList> results) override
    {
        for (int32_t i = 0; i < targets->get_Count(); ++i)
        {
            const OrvixEngine::Rect r = rects->get_Item(i);
            const Vector2 p = record->screenPoint;
            if (p.x < r.m_XMin || p.y < r.m_YMin || p.x > r.m_XMin + r.m_Width || p.y > r.m_YMin + r.m_Height)
                continue;
            RaycastResult hit{};
            hit.m_GameObject = targets->get_Item(i);
            hit.raycaster = this;
            hit.graphicDepth = i;
            hit.appendIndex = static_cast<float>(results->get_Count());
            results->Add(hit);
        }
    }
    Ref<OrvixEngine::Camera> get_castCamera() override { return nullptr; }
};

MR_DESCRIBE(ScriptedInput, "TestScripts.dll", "UITests")
{
    MR_FIELD(touches);
    MR_FIELD(mouse);
    MR_FIELD(mousePresent);
    MR_CTOR();
}
MR_DESCRIBE(RectRaycaster, "TestScripts.dll", "UITests")
{
    MR_FIELD(targets);
    MR_FIELD(rects);
    MR_CTOR();
}

// The engine's clocks on time the test sets.
class ScriptedClock
{
public:
    ScriptedClock()
    {
        SetTimeSinceStartupSource(&Now, this);
        m_Previous = GetGameManagerByIndex(kTimeManagerSlot);
        m_Time = ObjectProduce<TimeManager>();
        SetGameManager(kTimeManagerSlot, m_Time);
        m_Time->ResetTime(true);
        m_Time->Update(); // the first frame after a reset only starts the clock
    }
    ~ScriptedClock()
    {
        SetGameManager(kTimeManagerSlot, m_Previous);
        DestroyObjectAndFree(m_Time);
        SetTimeSinceStartupSource(nullptr);
    }
    ScriptedClock(const ScriptedClock&) = delete;
    ScriptedClock& operator=(const ScriptedClock&) = delete;
    // Unscaled time reads `seconds` from here on.
    void Set(double seconds)
    {
        m_Seconds = seconds;
        m_Time->Update();
    }

private:
    static double Now(void* self) { return static_cast<ScriptedClock*>(self)->m_Seconds; }
    double m_Seconds = 0.0;
    TimeManager* m_Time = nullptr;
    Object* m_Previous = nullptr;
};
} // namespace UITests
