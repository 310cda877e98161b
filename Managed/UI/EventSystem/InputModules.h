/*
 * Sets out how input travels from the engine to UI events. A concrete module implements
 * ProcessFrame and builds it from the helpers here: it prepares the mouse state or walks the
 * touches, and press, release, hover and drag handling follow from the records. Input is read
 * through get_inputSource, so a replacement source changes what all of them see. Records and
 * scratch lists are reused between calls, so values taken from them hold only until the next
 * preparation.
 */
#pragma once
// The layers below the concrete input modules: the replaceable source modules read engine input through,
// the module base with its owner, reused records and hover bookkeeping, and the pointer module base with
// one record per pointer, refreshed every frame for touches and the three mouse buttons.
#include <cmath>

#include "Managed/Engine/Core/EngineServices.h"
#include "Managed/UI/EventSystem/Pools.h"
#include "Managed/UI/EventSystem/EventSystem.h"

namespace OrvixEngine::UI
{
// Forwards to the engine's input; a subclass may feed the UI from elsewhere.
class InputSource : public UIComponent
{
    MR_CLASS(InputSource, UIComponent)
    virtual Ref<String> get_compositionString() { return Input::get_compositionString(); }
    virtual IMECompositionMode get_imeCompositionMode() { return Input::get_imeCompositionMode(); }
    virtual void set_imeCompositionMode(IMECompositionMode value) { Input::set_imeCompositionMode(value); }
    virtual Vector2 get_compositionCursorPos() { return Input::get_compositionCursorPos(); }
    virtual void set_compositionCursorPos(Vector2 value) { Input::set_compositionCursorPos(value); }
    virtual bool get_mousePresent() { return Input::get_mousePresent(); }
    virtual bool GetMouseButtonDown(int32_t button) { return Input::GetMouseButtonDown(button); }
    virtual bool GetMouseButtonUp(int32_t button) { return Input::GetMouseButtonUp(button); }
    virtual bool GetMouseButton(int32_t button) { return Input::GetMouseButton(button); }
    // Defined apart from the other forwards because it converts the engine's three-part position.
    virtual Vector2 get_mousePosition();
    virtual Vector2 get_mouseScrollDelta() { return Input::get_mouseScrollDelta(); }
    virtual bool get_touchSupported() { return Input::get_touchSupported(); }
    virtual int32_t get_touchCount() { return Input::get_touchCount(); }
    virtual Touch GetTouch(int32_t index) { return Input::GetTouch(index); }
    virtual float GetAxisRaw(Ref<String> axisName) { return Input::GetAxisRaw(axisName); }
    virtual bool GetButtonDown(Ref<String> buttonName) { return Input::GetButtonDown(buttonName); }
};

class InputModuleBase : public UIComponent
{
    MR_CLASS(InputModuleBase, UIComponent)
    typedef System::Collections::Generic::List<RaycastResult> ResultList;

    // Holds hits only while a record is being prepared and is empty between calls.
    Ref<ResultList> m_HitScratch;
    Ref<MoveEventRecord> m_MoveRecord;
    // Found in OnEnable and null before it; the records and hit searches depend on it.
    Ref<EventSystem> m_OwnerSystem;
    Ref<UIEventRecord> m_PlainRecord;
    // Takes precedence for as long as it exists; after that get_inputSource falls back to the
    // default.
    Ref<InputSource> m_InputReplacement;
    Ref<InputSource> m_DefaultInputSource;

    void ctor();
    Ref<InputSource> get_inputSource();
    Ref<EventSystem> get_ownerSystem() { return m_OwnerSystem; }

    // The only member a concrete module is forced to supply; the other virtuals have neutral
    // defaults.
    virtual void ProcessFrame() = 0;
    virtual Ref<MoveEventRecord> PrepareMoveRecord(float x, float y, float deadZone);
    virtual Ref<UIEventRecord> PreparePlainRecord();
    // A module without pointers is never over an object.
    virtual bool IsPointerOverObject(int32_t) { return false; }
    // A derived module can narrow this, for instance to frames with input of its own.
    virtual bool WantsActivation() { return get_isActiveAndEnabled(); }
    virtual void Deactivate() {}
    virtual void Activate() {}
    virtual void TickModule() {}
    virtual bool IsSupported() { return true; }

    static RaycastResult FirstHitWithObject(Ref<ResultList> results);
    // Uses a dead zone of 0.6, so a stick at (0.5, 0) gives None and one at (0.7, 0) gives Right.
    static NavigationDirection ClassifyDirection(float x, float y) { return ClassifyDirection(x, y, 0.6f); }
    static NavigationDirection ClassifyDirection(float x, float y, float deadZone);
    static Ref<GameObject> CommonAncestor(Ref<GameObject> a, Ref<GameObject> b);
    void UpdateHover(Ref<PointerEventRecord> record, Ref<GameObject> newTarget);

    void OnEnable() override;
    void OnDisable() override;
};

// The numbers are repeated in the registered value table, so both must change together.
enum class ButtonFrameChange : int32_t
{
    JustPressed = 0,
    JustReleased = 1,
    PressedThenReleased = 2,
    Unchanged = 3,
};

class MouseButtonFrame : public System::Object
{
    MR_CLASS(MouseButtonFrame, System::Object)
    ButtonFrameChange change;
    // The same object that the pointer map holds, not a copy, so changes made while handling the
    // button persist.
    Ref<PointerEventRecord> record;

    // Not the opposite of WasReleased: PressedThenReleased makes both true, and Unchanged makes
    // both false.
    bool WasPressed() { return change == ButtonFrameChange::JustPressed || change == ButtonFrameChange::PressedThenReleased; }
    bool WasReleased() { return change == ButtonFrameChange::JustReleased || change == ButtonFrameChange::PressedThenReleased; }
};

class TrackedMouseButton : public System::Object
{
    MR_CLASS(TrackedMouseButton, System::Object)
    PointerButton button;
    Ref<MouseButtonFrame> frame;
};

// One entry per button ever tracked, in first-use order.
class MouseButtonSet : public System::Object
{
    MR_CLASS(MouseButtonSet, System::Object)
    typedef System::Collections::Generic::List<TrackedMouseButton> ButtonList;
    Ref<ButtonList> m_Buttons;

    void ctor();
    Ref<TrackedMouseButton> TrackButton(PointerButton button);
    void SetButtonFrame(PointerButton button, ButtonFrameChange change, Ref<PointerEventRecord> record);
    bool AnyPressed();
    bool AnyReleased();
};

// Keeps the state of each pointer between frames and offers the steps a concrete module puts
// together. A record must be prepared in the current frame before it is passed to press, hover or
// drag handling.
class PointerInputModuleBase : public InputModuleBase
{
    MR_CLASS(PointerInputModuleBase, InputModuleBase)
    typedef System::Collections::Generic::Dictionary<int32_t, PointerEventRecord> PointerMap;
    // Mouse buttons share one map with touches, which use their finger ids as keys; negative
    // numbers keep the two apart.
    static constexpr int32_t MouseLeftPointer = -1;
    static constexpr int32_t MouseRightPointer = -2;
    static constexpr int32_t MouseMiddlePointer = -3;

    // Touch records leave when the finger is lifted, while mouse records stay until
    // ResetPointersAndSelection.
    Ref<PointerMap> m_Pointers;
    Ref<MouseButtonSet> m_MouseButtons;
    // Stays set after the first broken touch position, so the warning is not repeated.
    bool m_WarnedAboutTouch;

    void ctor();

    // Both overloads are virtual, and this one calls the other, so overriding the version with the
    // identifier covers both.
    virtual Ref<MouseButtonSet> PrepareMouseState() { return PrepareMouseState(0); }
    // The identifier is not used: the left record always has MouseLeftPointer.
    virtual Ref<MouseButtonSet> PrepareMouseState(int32_t identifier);
    virtual void ProcessHover(Ref<PointerEventRecord> record);
    virtual void ProcessDragMotion(Ref<PointerEventRecord> record);

    // A null result is possible only when create is false.
    Ref<PointerEventRecord> FindOrCreatePointer(int32_t identifier, bool create, bool& created);
    Ref<PointerEventRecord> FindPointer(int32_t identifier);
    void ForgetPointer(Ref<PointerEventRecord> record);
    Ref<PointerEventRecord> PrepareTouchRecord(Touch touch, bool& pressed, bool& released);
    static void CopyPointerState(Ref<PointerEventRecord> from, Ref<PointerEventRecord> to);
    ButtonFrameChange ButtonFrameState(int32_t button);
    static bool DragThresholdReached(Vector2 pressPoint, Vector2 currentPoint, float threshold, bool applyThreshold);
    // Ends all hovering, forgets the pointers and clears the selection. Presses and drags in
    // progress go with their records.
    void ResetPointersAndSelection();
    void DeselectIfPressElsewhere(Ref<GameObject> underPointer, Ref<UIEventRecord> record);
    bool IsPointerOverObject(int32_t pointerIdentifier) override;
    Ref<String> ToString() override;

    // The press and release handling shared by touches and mouse buttons; touch selects the touch
    // variants of hovering.
    void HandlePress(Ref<PointerEventRecord> record, bool touch);
    // Expects a record that went through HandlePress, since it reads the press and drag targets
    // stored there.
    void HandleRelease(Ref<PointerEventRecord> record, bool touch);
    // Touch records in the frame's order; returns whether there were touches.
    bool ProcessTouchList();
    // Handles the press before the release when both flags are set.
    void ProcessTouchPressRelease(Ref<PointerEventRecord> record, bool pressed, bool released);

    static bool CursorLocked();
};
} // namespace OrvixEngine::UI

MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::ButtonFrameChange)
