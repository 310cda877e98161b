#pragma once
// Raw input (key and button states from the platform, touches, joystick axis values) turned into what
// game code asks: named virtual axes with smoothing, button-down-this-frame queries, key and mouse-button
// states, and the mouse position and movement. The stored record is the project's list of axes.
//
// Defaults (what a record without "m_Axes" leaves): the eighteen standard axes (keyboard and joystick
// "Horizontal" and "Vertical", "Fire1"-"Fire3", "Jump", the three mouse axes, and the UI axes "Submit",
// "Submit", "Cancel"). Keys are stored by name ("left ctrl", "joystick button 0"); a name the key table
// does not know reads as no key.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"

enum : int32_t
{
    kKeyCodeCount = 670,
    kMouseButtonKeyCode0 = 323,
    kMouseButtonCount = 7,
    kJoystickRowCount = 17,
    kJoystickAxisCount = 28,
    kJoystickCount = 16,
    kJoystickButtonCount = 20,
};

enum InputAxisType : int32_t
{
    kAxisKeyOrMouseButton = 0,
    kAxisMouseMovement = 1,
    kAxisJoystick = 2,
};

// Key codes by name ("space", "joystick 3 button 7"); 0 for an empty or unknown name.
int32_t StringToKey(const CoreString& name);
int32_t StringToKey(const char* name);
// The name of a key code; empty for codes without a name and codes outside 0..669.
const CoreString& KeyToString(int32_t code);
// "joystick button %d" for joystick 0 (any), else "joystick %d button %d".
CoreString GetJoystickButtonName(int32_t joystick, int32_t button);
// 0 for buttons above 19 or joysticks above 16.
int32_t GetJoystickButtonKeyCode(int32_t joystick, int32_t button);

class InputManager;

// The name and its hash lead the layout; the per-frame update is the class's one virtual operation.
class InputAxis final
{
    CoreString m_Name;
    uint32_t m_NameHash;

public:
    ORVIX_DECLARE_SERIALIZE(InputAxis)
    InputAxis();
    InputAxis(const char* name, const char* positive, const char* negative, const char* altPositive, const char* altNegative,
        float gravity, float dead, float sensitivity, bool snap, bool invert, int32_t type, int32_t axis);

    // One frame of smoothing (keys), scaling (mouse) or dead-zone mapping (joystick) over dt seconds.
    virtual void Update(const InputManager& input, float dt);

    void SetName(const CoreString& name);
    const CoreString& GetName() const { return m_Name; }
    uint32_t GetNameHash() const { return m_NameHash; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    CoreString descriptiveName;
    CoreString descriptiveNegativeName;
    int32_t positiveKey = 0;
    int32_t negativeKey = 0;
    int32_t altPositiveKey = 0;
    int32_t altNegativeKey = 0;
    int32_t joystickNumber = 0;
    int32_t type = kAxisKeyOrMouseButton;
    float value = 0.0f;
    float rawValue = 0.0f;
    int32_t axis = 0;
    float gravity = 0.0f;
    float dead = 0.001f;
    float sensitivity = 0.1f;
    bool snap = false;
    bool invert = false;

private:
    template<class TransferFunction>
    static void TransferKey(TransferFunction& transfer, int32_t& code, const char* name);
};

// 670 bits, one per key code.
class KeySet
{
public:
    bool Test(int32_t code) const { return (m_Words[code >> 5] >> (code & 31)) & 1u; }
    void Set(int32_t code) { m_Words[code >> 5] |= 1u << (code & 31); }
    void Clear(int32_t code) { m_Words[code >> 5] &= ~(1u << (code & 31)); }
    void ClearAll();

private:
    uint32_t m_Words[(kKeyCodeCount + 31) / 32] = {};
};

class InputManager : public GlobalGameManager
{
    ORVIX_DECLARE_OBJECT(InputManager, GlobalGameManager)
    ~InputManager() override;

    // Loaded data keeps no input state.
    void CheckConsistency() override { ResetInputAxes(); }
    void Reset() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // Key states. Codes outside 0..669 are refused (reported, false) and change nothing.
    bool SetKeyState(int32_t code, bool down);
    bool GetKey(int32_t code) const { return InRange(code) && (m_KeysHeld.Test(code) || m_KeysPressed.Test(code)); }
    bool GetKeyDown(int32_t code) const { return InRange(code) && code != 0 && m_KeysPressed.Test(code); }
    bool GetKeyUp(int32_t code) const { return InRange(code) && code != 0 && m_KeysReleased.Test(code); }
    bool IsKeyHeldOrPressed(int32_t code) const { return InRange(code) && code != 0 && (m_KeysHeld.Test(code) || m_KeysPressed.Test(code)); }
    bool GetMouseButton(int32_t button) const { return ValidButton(button) && IsKeyHeldOrPressed(kMouseButtonKeyCode0 + button); }
    bool GetMouseButtonDown(int32_t button) const { return ValidButton(button) && GetKeyDown(kMouseButtonKeyCode0 + button); }
    bool GetMouseButtonUp(int32_t button) const { return ValidButton(button) && GetKeyUp(kMouseButtonKeyCode0 + button); }

    void SetJoystickPosition(int32_t joystick, int32_t axis, float value);
    float GetJoystickPosition(int32_t joystick, int32_t axis) const;

    // Merges the joysticks into row 0, then updates every axis; once per frame while playing.
    void ProcessInput();
    // End of frame: the "pressed" and "released" sets and the mouse delta.
    void ClearFrameState();
    // Everything but the mouse position back to rest (a text field took the keyboard).
    void ResetInputAxes();

    // The largest magnitude over the axes of that name: raw values of key axes, values of the others.
    float GetAxisRaw(const char* name) const;
    float GetAxis(const char* name) const;
    bool GetButtonDown(const char* name) const;
    bool GetButton(const char* name) const;
    bool GetButtonUp(const char* name) const;
    bool HasAxis(const char* name) const;
    void AddUIAxes();
    void AddDefaultAxes();

    dynamic_array<InputAxis>& GetAxes() { return m_Axes; }
    const dynamic_array<InputAxis>& GetAxes() const { return m_Axes; }

    // Mouse: x, y with y up; delta x, y, scroll x, scroll y.
    float GetMouseX() const { return m_MousePosition[0]; }
    float GetMouseY() const { return m_MousePosition[1]; }
    void SetMousePosition(float x, float y);
    const float* GetMouseDelta() const { return m_MouseDelta; }
    void SetMouseDelta(float x, float y, float scrollX, float scrollY);

    bool GetSimulateMouseWithTouches() const { return m_SimulateMouseWithTouches; }
    void SetSimulateMouseWithTouches(bool on) { m_SimulateMouseWithTouches = on; }
    bool GetTextFieldInput() const { return m_TextFieldInput; }
    void SetTextFieldInput(bool on) { m_TextFieldInput = on; }
    bool GetShouldQuit() const { return m_QuitRequested; }
    bool GetShouldUnload() const { return m_UnloadRequested; }
    // The application's quit request: both flags, which the frame driver acts on.
    void RequestQuit() { m_QuitRequested = true; m_UnloadRequested = true; }
    void ClearQuitRequest() { m_QuitRequested = false; m_UnloadRequested = false; }
    const CoreString& GetCompositionString() const { return m_CompositionString; }
    void SetCompositionCursorPosition(float x, float y) { m_CompositionCursor[0] = x; m_CompositionCursor[1] = y; }
    const float* GetCompositionCursorPosition() const { return m_CompositionCursor; }
    int32_t GetIMECompositionMode() const { return m_IMECompositionMode; }
    void SetIMECompositionMode(int32_t mode) { m_IMECompositionMode = mode; }

    static void ClassInitialize();
    static void ClassCleanup();

private:
    static bool InRange(int32_t code) { return code >= 0 && code < kKeyCodeCount; }
    static bool ValidButton(int32_t button) { return button >= 0 && button < kMouseButtonCount; }
    template<class Predicate>
    bool AnyKeyAxis(const char* name, Predicate keyTest) const;

    dynamic_array<InputAxis> m_Axes;
    KeySet m_KeysHeld;
    KeySet m_KeysPressed;
    KeySet m_KeysReleased;
    float m_MouseDelta[4] = {0, 0, 0, 0};
    float m_MousePosition[2] = {0, 0};
    float m_JoystickAxes[kJoystickRowCount][kJoystickAxisCount] = {};
    CoreString m_CompositionString;
    float m_CompositionCursor[2] = {0, 0};
    bool m_TextFieldInput = false;
    int32_t m_IMECompositionMode = 0;
    bool m_UnloadRequested = false;
    bool m_QuitRequested = false;
    bool m_SimulateMouseWithTouches = true;
};

template<class TransferFunction>
void InputAxis::TransferKey(TransferFunction& transfer, int32_t& code, const char* name)
{
    CoreString keyName;
    if constexpr (!TransferFunction::IsReading())
        keyName = KeyToString(code);
    transfer.Transfer(keyName, name);
    if constexpr (TransferFunction::IsReading())
        if (transfer.DidReadLastProperty())
            code = StringToKey(keyName);
}

template<class TransferFunction>
void InputAxis::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(3);
    transfer.Transfer(m_Name, "m_Name");
    if constexpr (TransferFunction::IsReading())
        SetName(m_Name);
    transfer.Transfer(descriptiveName, "descriptiveName");
    transfer.Transfer(descriptiveNegativeName, "descriptiveNegativeName");
    if constexpr (TransferIsRemapping<TransferFunction>())
        return;
    else
    {
        TransferKey(transfer, negativeKey, "negativeButton");
        TransferKey(transfer, positiveKey, "positiveButton");
        TransferKey(transfer, altNegativeKey, "altNegativeButton");
        TransferKey(transfer, altPositiveKey, "altPositiveButton");
        transfer.Transfer(gravity, "gravity");
        transfer.Transfer(dead, "dead");
        transfer.Transfer(sensitivity, "sensitivity");
        transfer.Transfer(snap, "snap");
        transfer.Transfer(invert, "invert");
        transfer.Align();
        transfer.Transfer(type, "type");
        transfer.Transfer(axis, "axis");
        transfer.Transfer(joystickNumber, "joyNum");
    }
}

template<class TransferFunction>
void InputManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    if constexpr (TransferIsRemapping<TransferFunction>())
        return;
    else
    {
        transfer.Transfer(m_Axes, "m_Axes");
        if constexpr (TransferFunction::IsConvertingRead())
            if (transfer.IsVersionSmallerOrEqual(1))
                AddUIAxes();
    }
}

InputManager* GetInputManagerPtr();
InputManager& GetInputManager();

// The forwarders the platform layer and the player loop call; they do nothing while no manager exists.
bool InputManagerSetKeyState(int32_t code, bool down);
void InputManagerSetJoystickPosition(int32_t joystick, int32_t axis, float value);
float InputManagerGetJoystickPosition(int32_t joystick, int32_t axis);
void InputManagerProcessInput();
void InputManagerClearFrameState();
void InputManagerResetInputAxes();
float InputManagerGetAxisRaw(const char* name);
bool InputManagerGetButtonDown(const char* name);
void InputManagerAddUIAxes();
