#pragma once
// The input module the game's UI runs on: update-selected, navigation, submit and cancel to the selection,
// and press, release, click, hover, drag and drop for every touch and the three mouse buttons. The older
// touch module handles touches only, or the left mouse button as a touch where there is no touch screen.
#include "Managed/UI/EventSystem/InputModules.h"

namespace OrvixEngine::UI
{
class StandaloneInputModule : public PointerInputModuleBase
{
    MR_CLASS(StandaloneInputModule, PointerInputModuleBase)
    // Run time.
    float m_LastNavigationTime;
    Vector2 m_LastNavigationVector;
    int32_t m_NavigationRepeatCount;
    Vector2 m_PreviousMousePosition;
    Vector2 m_CurrentMousePosition;
    Ref<GameObject> m_MouseFocusObject;
    // Stored.
    Ref<String> m_HorizontalAxisName;
    Ref<String> m_VerticalAxisName;
    Ref<String> m_SubmitButtonName;
    Ref<String> m_CancelButtonName;
    float m_NavigationRate;
    float m_NavigationRepeatDelay;
    bool m_ForceActive;

    void ctor();

    Ref<String> get_horizontalAxisName() { return m_HorizontalAxisName; }
    void set_horizontalAxisName(Ref<String> value) { m_HorizontalAxisName = value; }
    Ref<String> get_verticalAxisName() { return m_VerticalAxisName; }
    void set_verticalAxisName(Ref<String> value) { m_VerticalAxisName = value; }
    Ref<String> get_submitButtonName() { return m_SubmitButtonName; }
    void set_submitButtonName(Ref<String> value) { m_SubmitButtonName = value; }
    Ref<String> get_cancelButtonName() { return m_CancelButtonName; }
    void set_cancelButtonName(Ref<String> value) { m_CancelButtonName = value; }
    float get_navigationRate() { return m_NavigationRate; }
    void set_navigationRate(float value) { m_NavigationRate = value; }
    float get_navigationRepeatDelay() { return m_NavigationRepeatDelay; }
    void set_navigationRepeatDelay(float value) { m_NavigationRepeatDelay = value; }
    bool get_forceModuleActive() { return m_ForceActive; }
    void set_forceModuleActive(bool value) { m_ForceActive = value; }
    // Older names of the same values, kept for scripts.
    bool get_allowActivationOnMobileDevice() { return m_ForceActive; }
    void set_allowActivationOnMobileDevice(bool value) { m_ForceActive = value; }
    int32_t get_legacyMode() { return 0; }
    Ref<GameObject> get_mouseFocusObject() { return m_MouseFocusObject; }
    // Consulted by nothing.
    virtual bool AutoSelectRequested() { return false; }

    bool IgnoresInputWithoutFocus();
    void TickModule() override;
    bool IsSupported() override;
    bool WantsActivation() override;
    void Activate() override;
    void Deactivate() override;
    void ProcessFrame() override;

    bool SendUpdateToSelection();
    bool SendNavigationToSelection();
    bool SendSubmitCancelToSelection();
    Vector2 ReadNavigationVector();
    bool ProcessTouches();
    void ProcessMouse() { ProcessMouse(0); }
    void ProcessMouse(int32_t identifier);
    void ProcessMousePressRelease(Ref<MouseButtonFrame> frame);

private:
    bool SkippedForFocus();
};

class TouchInputModule : public PointerInputModuleBase
{
    MR_CLASS(TouchInputModule, PointerInputModuleBase)
    Vector2 m_PreviousMousePosition;
    Vector2 m_CurrentMousePosition;
    bool m_ForceActive;

    bool get_forceModuleActive() { return m_ForceActive; }
    void set_forceModuleActive(bool value) { m_ForceActive = value; }
    bool get_allowActivationOnStandalone() { return m_ForceActive; }
    void set_allowActivationOnStandalone(bool value) { m_ForceActive = value; }

    bool EmulatesTouchWithMouse();
    void TickModule() override;
    bool IsSupported() override;
    bool WantsActivation() override;
    void Deactivate() override;
    void ProcessFrame() override;
    void ProcessMouseAsTouch();
    void ProcessTouches() { ProcessTouchList(); }
    Ref<String> ToString() override;
};
} // namespace OrvixEngine::UI
