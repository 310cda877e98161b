#include "Runtime/Objects/Managers/InputManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Runtime/Foundation/Containers/JoystickNameRegistry.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Objects/Core/HashFunctions.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Platform/PlatformInput.h"
#include "Runtime/Platform/PlatformTime.h"

namespace
{
// The key-name table: the vocabulary stored records name keys in. Built at class initialisation (or on
// first use before it) and freed at class clean-up.
struct KeyNameTable
{
    CoreString names[kKeyCodeCount];
    // (name, code) sorted by name for look-up by name.
    struct Entry
    {
        const CoreString* name;
        int32_t code;
    };
    dynamic_array<Entry> byName{kMemResource};

    KeyNameTable()
    {
        for (CoreString& n : names)
            n = CoreString(kMemResource);
        static const struct
        {
            int32_t code;
            const char* name;
        } kNamed[] = {{8, "backspace"}, {9, "tab"}, {12, "clear"}, {13, "return"}, {19, "pause"}, {27, "escape"},
            {32, "space"}, {127, "delete"}, {266, "[.]"}, {267, "[/]"}, {268, "[*]"}, {269, "[-]"}, {270, "[+]"},
            {271, "enter"}, {272, "equals"}, {273, "up"}, {274, "down"}, {275, "right"}, {276, "left"}, {277, "insert"},
            {278, "home"}, {279, "end"}, {280, "page up"}, {281, "page down"}, {300, "numlock"}, {301, "caps lock"},
            {302, "scroll lock"}, {303, "right shift"}, {304, "left shift"}, {305, "right ctrl"}, {306, "left ctrl"},
            {307, "right alt"}, {308, "left alt"}, {309, "right cmd"}, {310, "left cmd"}, {311, "left super"},
            {312, "right super"}, {313, "alt gr"}, {314, "compose"}, {315, "help"}, {316, "print screen"},
            {317, "sys req"}, {318, "break"}, {319, "menu"}, {320, "power"}, {321, "euro"}, {322, "undo"}};
        for (const auto& n : kNamed)
            Set(n.code, n.name);
        char text[64];
        for (int32_t c = 33; c <= 64; ++c)
        {
            if (c == 37)
                continue;
            text[0] = static_cast<char>(c);
            text[1] = 0;
            Set(c, text);
        }
        for (int32_t c = 91; c <= 122; ++c)
        {
            text[0] = static_cast<char>(c);
            text[1] = 0;
            Set(c, text);
        }
        for (int32_t n = 0; n < 96; ++n)
        {
            snprintf(text, sizeof(text), "world %d", n);
            Set(160 + n, text);
        }
        for (int32_t n = 0; n < 10; ++n)
        {
            snprintf(text, sizeof(text), "[%d]", n);
            Set(256 + n, text);
        }
        for (int32_t n = 0; n < 15; ++n)
        {
            snprintf(text, sizeof(text), "f%d", n + 1);
            Set(282 + n, text);
        }
        for (int32_t n = 0; n < kMouseButtonCount; ++n)
        {
            snprintf(text, sizeof(text), "mouse %d", n);
            Set(kMouseButtonKeyCode0 + n, text);
        }
        for (int32_t b = 0; b < kJoystickButtonCount; ++b)
        {
            snprintf(text, sizeof(text), "joystick button %d", b);
            Set(330 + b, text);
        }
        for (int32_t j = 1; j <= kJoystickCount; ++j)
            for (int32_t b = 0; b < kJoystickButtonCount; ++b)
            {
                snprintf(text, sizeof(text), "joystick %d button %d", j, b);
                Set(350 + (j - 1) * kJoystickButtonCount + b, text);
            }
        for (int32_t c = 0; c < kKeyCodeCount; ++c)
            if (!names[c].empty())
                byName.push_back(Entry{&names[c], c});
        std::sort(byName.begin(), byName.end(), [](const Entry& a, const Entry& b) { return strcmp(a.name->c_str(), b.name->c_str()) < 0; });
    }

    void Set(int32_t code, const char* name) { names[code] = CoreString(name, kMemResource); }

    int32_t Find(const char* name) const
    {
        const auto it = std::lower_bound(byName.begin(), byName.end(), name,
            [](const Entry& e, const char* key) { return strcmp(e.name->c_str(), key) < 0; });
        return it != byName.end() && strcmp(it->name->c_str(), name) == 0 ? it->code : 0;
    }
};

KeyNameTable* s_KeyNames = nullptr;

KeyNameTable& KeyNames()
{
    if (s_KeyNames == nullptr)
    {
        void* memory = AllocateWithLabel(sizeof(KeyNameTable), alignof(KeyNameTable), kMemResource, kAllocateOptionNone, __FILE__, __LINE__);
        s_KeyNames = new (memory) KeyNameTable();
    }
    return *s_KeyNames;
}

const CoreString& EmptyName()
{
    static const CoreString s_Empty;
    return s_Empty;
}

const JoystickNameSource kPlatformJoysticks = {&GetTimeSinceStartup, &GetJoystickCount, &GetJoystickName};

float ActiveDeltaTime()
{
    TimeManager* time = GetTimeManagerPtr();
    return time ? time->GetDeltaTime() : 0.0f;
}
} // namespace

int32_t StringToKey(const char* name)
{
    if (name == nullptr || name[0] == 0)
        return 0;
    return KeyNames().Find(name);
}

int32_t StringToKey(const CoreString& name) { return StringToKey(name.c_str()); }

const CoreString& KeyToString(int32_t code)
{
    if (code < 0 || code >= kKeyCodeCount)
        return EmptyName();
    return KeyNames().names[code];
}

CoreString GetJoystickButtonName(int32_t joystick, int32_t button)
{
    char text[100];
    if (joystick == 0)
        snprintf(text, sizeof(text), "joystick button %d", button);
    else
        snprintf(text, sizeof(text), "joystick %d button %d", joystick, button);
    return CoreString(text);
}

int32_t GetJoystickButtonKeyCode(int32_t joystick, int32_t button)
{
    if (joystick < 0 || joystick > kJoystickCount || button < 0 || button >= kJoystickButtonCount)
        return 0;
    return StringToKey(GetJoystickButtonName(joystick, button));
}

void KeySet::ClearAll()
{
    for (uint32_t& w : m_Words)
        w = 0;
}

InputAxis::InputAxis() : m_NameHash(FNV1aHash32("")) {}

InputAxis::InputAxis(const char* name, const char* positive, const char* negative, const char* altPositive, const char* altNegative,
    float gravityValue, float deadValue, float sensitivityValue, bool snapValue, bool invertValue, int32_t typeValue, int32_t axisValue)
    : positiveKey(StringToKey(positive))
    , negativeKey(StringToKey(negative))
    , altPositiveKey(StringToKey(altPositive))
    , altNegativeKey(StringToKey(altNegative))
    , type(typeValue)
    , axis(axisValue)
    , gravity(gravityValue)
    , dead(deadValue)
    , sensitivity(sensitivityValue)
    , snap(snapValue)
    , invert(invertValue)
{
    SetName(CoreString(name));
}

void InputAxis::SetName(const CoreString& name)
{
    if (&name != &m_Name)
        m_Name = name;
    m_NameHash = FNV1aHash32(m_Name.c_str());
}

void InputAxis::Update(const InputManager& input, float dt)
{
    if (invert)
        value = -value;
    if (type == kAxisJoystick)
    {
        const float s = input.GetJoystickPosition(joystickNumber, axis);
        rawValue = s;
        const float v = s * sensitivity;
        if (v > 1.0f)
            value = 1.0f;
        else if (v < -1.0f)
            value = -1.0f;
        else if (-dead < v && v < dead)
            value = 0.0f;
        else if (v > 0.0f)
            value = (v - dead) / (1.0f - dead);
        else
            value = -((-v - dead) / (1.0f - dead));
    }
    else if (type == kAxisMouseMovement)
    {
        const float* delta = input.GetMouseDelta();
        const float s = axis == 0 ? delta[0] : axis == 1 ? delta[1] : axis == 3 ? delta[2] : delta[3];
        rawValue = s;
        value = s * sensitivity;
    }
    else if (type == kAxisKeyOrMouseButton)
    {
        const bool positive = input.IsKeyHeldOrPressed(positiveKey) || input.IsKeyHeldOrPressed(altPositiveKey);
        const bool negative = input.IsKeyHeldOrPressed(negativeKey) || input.IsKeyHeldOrPressed(altNegativeKey);
        rawValue = 0.0f;
        if (positive && negative)
        {
        }
        else if (positive)
        {
            if (snap && value < 0.0f)
                value = 0.0f;
            else
            {
                value += dt * sensitivity;
                if (value < 0.0f)
                    value += dt * gravity;
            }
            value = std::min(value, 1.0f);
            rawValue = 1.0f;
        }
        else if (negative)
        {
            if (snap && value > 0.0f)
                value = 0.0f;
            else
            {
                value -= dt * sensitivity;
                if (value > 0.0f)
                    value -= dt * gravity;
            }
            value = std::max(value, -1.0f);
            rawValue = -1.0f;
        }
        else if (gravity != 0.0f)
        {
            if (value > 0.0f)
                value = std::max(value - dt * gravity, 0.0f);
            else if (value < 0.0f)
                value = std::min(value + dt * gravity, 0.0f);
        }
    }
    if (invert)
    {
        value = -value;
        rawValue = -rawValue;
    }
}

InputManager::InputManager(MemoryLabel label, ObjectCreationMode mode) : GlobalGameManager(label, mode), m_Axes(kMemInput), m_CompositionString(kMemInput)
{
    AddDefaultAxes();
}

InputManager::~InputManager() {}

void InputManager::Reset()
{
    Super::Reset();
    m_Axes.clear();
    m_CompositionString.clear();
    AddDefaultAxes();
}

void InputManager::AddDefaultAxes()
{
    m_Axes.push_back(InputAxis("Horizontal", "right", "left", "d", "a", 3, 0.001f, 3, true, false, 0, 0));
    m_Axes.push_back(InputAxis("Vertical", "up", "down", "w", "s", 3, 0.001f, 3, true, false, 0, 0));
    m_Axes.push_back(InputAxis("Fire1", "left ctrl", "", "mouse 0", "", 1000, 0.001f, 1000, false, false, 0, 0));
    m_Axes.push_back(InputAxis("Fire2", "left alt", "", "mouse 1", "", 1000, 0.001f, 1000, false, false, 0, 0));
    m_Axes.push_back(InputAxis("Fire3", "left shift", "", "mouse 2", "", 1000, 0.001f, 1000, false, false, 0, 0));
    m_Axes.push_back(InputAxis("Jump", "space", "", "", "", 1000, 0.001f, 1000, false, false, 0, 0));
    m_Axes.push_back(InputAxis("Mouse X", "", "", "", "", 0, 0, 0.1f, false, false, 1, 0));
    m_Axes.push_back(InputAxis("Mouse Y", "", "", "", "", 0, 0, 0.1f, false, false, 1, 1));
    m_Axes.push_back(InputAxis("Mouse ScrollWheel", "", "", "", "", 0, 0, 0.1f, false, false, 1, 2));
    m_Axes.push_back(InputAxis("Horizontal", "", "", "", "", 0, 0.19f, 1, false, false, 2, 0));
    m_Axes.push_back(InputAxis("Vertical", "", "", "", "", 0, 0.19f, 1, false, true, 2, 1));
    m_Axes.push_back(InputAxis("Fire1", "joystick button 0", "", "", "", 1000, 0.001f, 1000, false, false, 0, 0));
    m_Axes.push_back(InputAxis("Fire2", "joystick button 1", "", "", "", 1000, 0.001f, 1000, false, false, 0, 0));
    m_Axes.push_back(InputAxis("Fire3", "joystick button 2", "", "", "", 1000, 0.001f, 1000, false, false, 0, 0));
    m_Axes.push_back(InputAxis("Jump", "joystick button 3", "", "", "", 1000, 0.001f, 1000, false, false, 0, 0));
    AddUIAxes();
}

void InputManager::AddUIAxes()
{
    m_Axes.push_back(InputAxis("Submit", "return", "", "joystick button 0", "", 1000, 0.001f, 1000, false, false, 0, 0));
    m_Axes.push_back(InputAxis("Submit", "enter", "", "space", "", 1000, 0.001f, 1000, false, false, 0, 0));
    m_Axes.push_back(InputAxis("Cancel", "escape", "", "joystick button 1", "", 1000, 0.001f, 1000, false, false, 0, 0));
}

bool InputManager::SetKeyState(int32_t code, bool down)
{
    if (!InRange(code))
    {
        ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, GetInstanceID(),
            "Key code %d is outside the key table (0 to %d); its state is not changed.", code, kKeyCodeCount - 1);
        return false;
    }
    if (down)
    {
        if (!m_KeysHeld.Test(code))
            m_KeysPressed.Set(code);
        m_KeysHeld.Set(code);
    }
    else
    {
        if (m_KeysHeld.Test(code))
            m_KeysReleased.Set(code);
        m_KeysHeld.Clear(code);
    }
    return true;
}

void InputManager::SetJoystickPosition(int32_t joystick, int32_t axis, float value)
{
    if (joystick >= 0 && joystick < kJoystickRowCount && axis >= 0 && axis < kJoystickAxisCount)
        m_JoystickAxes[joystick][axis] = value;
}

float InputManager::GetJoystickPosition(int32_t joystick, int32_t axis) const
{
    if (joystick >= 0 && joystick < kJoystickRowCount && axis >= 0 && axis < kJoystickAxisCount)
        return m_JoystickAxes[joystick][axis];
    return 0.0f;
}

void InputManager::ProcessInput()
{
    for (float& v : m_JoystickAxes[0])
        v = 0.0f;
    for (int32_t row = 1; row < kJoystickRowCount; ++row)
        for (int32_t column = 0; column < kJoystickAxisCount; ++column)
            if (std::fabs(m_JoystickAxes[row][column]) > std::fabs(m_JoystickAxes[0][column]))
                m_JoystickAxes[0][column] = m_JoystickAxes[row][column];
    const float dt = ActiveDeltaTime();
    for (InputAxis& axis : m_Axes)
        axis.Update(*this, dt);
}

void InputManager::ClearFrameState()
{
    m_KeysPressed.ClearAll();
    m_KeysReleased.ClearAll();
    for (float& v : m_MouseDelta)
        v = 0.0f;
}

void InputManager::ResetInputAxes()
{
    for (InputAxis& axis : m_Axes)
        axis.value = 0.0f;
    m_KeysHeld.ClearAll();
    m_KeysPressed.ClearAll();
    m_KeysReleased.ClearAll();
    for (auto& row : m_JoystickAxes)
        for (float& v : row)
            v = 0.0f;
    for (float& v : m_MouseDelta)
        v = 0.0f;
}

void InputManager::SetMousePosition(float x, float y)
{
    m_MousePosition[0] = x;
    m_MousePosition[1] = y;
}

void InputManager::SetMouseDelta(float x, float y, float scrollX, float scrollY)
{
    m_MouseDelta[0] = x;
    m_MouseDelta[1] = y;
    m_MouseDelta[2] = scrollX;
    m_MouseDelta[3] = scrollY;
}

float InputManager::GetAxisRaw(const char* name) const
{
    if (name == nullptr)
        return 0.0f;
    const uint32_t hash = FNV1aHash32(name);
    float best = 0.0f;
    for (const InputAxis& axis : m_Axes)
    {
        if (axis.GetNameHash() != hash || strcmp(axis.GetName().c_str(), name) != 0)
            continue;
        const float v = axis.type == kAxisKeyOrMouseButton ? axis.rawValue : axis.value;
        if (std::fabs(v) > std::fabs(best))
            best = v;
    }
    return best;
}

float InputManager::GetAxis(const char* name) const
{
    if (name == nullptr)
        return 0.0f;
    const uint32_t hash = FNV1aHash32(name);
    float best = 0.0f;
    for (const InputAxis& axis : m_Axes)
        if (axis.GetNameHash() == hash && strcmp(axis.GetName().c_str(), name) == 0 && std::fabs(axis.value) > std::fabs(best))
            best = axis.value;
    return best;
}

bool InputManager::HasAxis(const char* name) const
{
    if (name == nullptr)
        return false;
    for (const InputAxis& axis : m_Axes)
        if (strcmp(axis.GetName().c_str(), name) == 0)
            return true;
    return false;
}

template<class Predicate>
bool InputManager::AnyKeyAxis(const char* name, Predicate keyTest) const
{
    if (name == nullptr)
        return false;
    const uint32_t hash = FNV1aHash32(name);
    for (const InputAxis& axis : m_Axes)
    {
        if (axis.type != kAxisKeyOrMouseButton || axis.GetNameHash() != hash || strcmp(axis.GetName().c_str(), name) != 0)
            continue;
        if (keyTest(axis.positiveKey) || keyTest(axis.negativeKey) || keyTest(axis.altPositiveKey) || keyTest(axis.altNegativeKey))
            return true;
    }
    return false;
}

bool InputManager::GetButtonDown(const char* name) const
{
    return AnyKeyAxis(name, [this](int32_t code) { return GetKeyDown(code); });
}

bool InputManager::GetButton(const char* name) const
{
    return AnyKeyAxis(name, [this](int32_t code) { return IsKeyHeldOrPressed(code); });
}

bool InputManager::GetButtonUp(const char* name) const
{
    return AnyKeyAxis(name, [this](int32_t code) { return GetKeyUp(code); });
}

void InputManager::ClassInitialize()
{
    KeyNames();
    SetJoystickNameSource(&kPlatformJoysticks);
}

void InputManager::ClassCleanup()
{
    SetJoystickNameSource(nullptr);
    if (s_KeyNames)
    {
        s_KeyNames->~KeyNameTable();
        FreeWithLabel(s_KeyNames, kMemResource);
        s_KeyNames = nullptr;
    }
}

InputManager* GetInputManagerPtr() { return static_cast<InputManager*>(GetGameManagerByIndex(kInputManagerSlot)); }
InputManager& GetInputManager() { return *GetInputManagerPtr(); }

bool InputManagerSetKeyState(int32_t code, bool down)
{
    InputManager* input = GetInputManagerPtr();
    return input ? input->SetKeyState(code, down) : false;
}

void InputManagerSetJoystickPosition(int32_t joystick, int32_t axis, float value)
{
    if (InputManager* input = GetInputManagerPtr())
        input->SetJoystickPosition(joystick, axis, value);
}

float InputManagerGetJoystickPosition(int32_t joystick, int32_t axis)
{
    InputManager* input = GetInputManagerPtr();
    return input ? input->GetJoystickPosition(joystick, axis) : 0.0f;
}

void InputManagerProcessInput()
{
    if (InputManager* input = GetInputManagerPtr())
        input->ProcessInput();
}

void InputManagerClearFrameState()
{
    if (InputManager* input = GetInputManagerPtr())
        input->ClearFrameState();
}

void InputManagerResetInputAxes()
{
    if (InputManager* input = GetInputManagerPtr())
        input->ResetInputAxes();
}

float InputManagerGetAxisRaw(const char* name)
{
    InputManager* input = GetInputManagerPtr();
    return input ? input->GetAxisRaw(name) : 0.0f;
}

bool InputManagerGetButtonDown(const char* name)
{
    InputManager* input = GetInputManagerPtr();
    return input ? input->GetButtonDown(name) : false;
}

void InputManagerAddUIAxes()
{
    if (InputManager* input = GetInputManagerPtr())
        input->AddUIAxes();
}

ORVIX_IMPLEMENT_CLASS_WITH(InputManager, &InputManager::ClassInitialize, nullptr, &InputManager::ClassCleanup, true)
