/*
 * Polls the connected game controllers and writes their state into the engine's joystick axes and
 * key states. An update clears the combined button table, walks the controllers while reporting to
 * both the numbered keys and that table, and publishes the table at the end. One static record
 * holds the table, the pause flags set by controller callbacks and the history needed to derive
 * motion. It is set up on first use, and the shell reaches the update and the queries through
 * installed callbacks.
 */
#include "Classes/Orvix/Joysticks.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Host/Platform/GameController.h"
#include "Host/Platform/HostClock.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Platform/Services/SensorInput.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"

namespace
{
// Seventeen: button 0 (pause) and the sixteen the profiles name.
const int32_t BTN_COUNT = 17;
// Pause flags exist for the first four controllers in the list; later ones report button 0 as
// released.
const int32_t kPauseToggles = 4;
// Sample times count from the reference date; the host clock's start is a fixed day after it.
const double kStartSinceReferenceDate = 788918400.0;

// One "any joystick" button: its key code, looked up once, and whether some controller has held it
// during the current update.
struct AggregatedButton
{
    int32_t keyCode = 0;
    bool pressed = false;
};

struct JoystickState
{
    bool initialized = false;
    bool frameworkLoaded = false;
    AggregatedButton buttons[BTN_COUNT];
    uint8_t paused[kPauseToggles] = {};
    // The identity rotation, so the first derived change is measured from no turn and the length
    // used as a divisor is 1.
    float previousAttitude[4] = {0, 0, 0, 1};
    double previousTime = 0;
};
JoystickState s_Joysticks;

// Returns a reference to an empty list when the framework is absent, so callers need no separate
// test.
const std::vector<std::shared_ptr<host::GCController>>& Controllers()
{
    static const std::vector<std::shared_ptr<host::GCController>> kNone;
    return s_Joysticks.frameworkLoaded ? host::GCController::Controllers() : kNone;
}

// Quaternion product a times q, in (x, y, z, w) order. The order of the factors matters, and out
// must not be either input, since it is written while they are still being read.
void Multiply(const float a[4], const float q[4], float out[4])
{
    out[0] = a[3] * q[0] + a[0] * q[3] + a[1] * q[2] - a[2] * q[1];
    out[1] = a[3] * q[1] + a[1] * q[3] + a[2] * q[0] - a[0] * q[2];
    out[2] = a[3] * q[2] + a[2] * q[3] + a[0] * q[1] - a[1] * q[0];
    out[3] = a[3] * q[3] - a[0] * q[0] - a[1] * q[1] - a[2] * q[2];
}

// A button's pressed state goes to a key, and its analogue value to the axis of the same number.
void Button(int32_t joystick, int32_t button, const host::GCControllerButtonInput& input)
{
    ReportAggregatedJoystickButton(joystick, button, input.pressed);
    SetJoystickAxis(joystick, button, input.value);
}

void GamepadButtons(int32_t j, const host::GCGamepad& pad)
{
    Button(j, 4, pad.dpad.up);
    Button(j, 5, pad.dpad.right);
    Button(j, 6, pad.dpad.down);
    Button(j, 7, pad.dpad.left);
    Button(j, 8, pad.leftShoulder);
    Button(j, 9, pad.rightShoulder);
}

void FaceButtons(int32_t j, const host::GCGamepad& pad)
{
    Button(j, 12, pad.buttonY);
    Button(j, 13, pad.buttonB);
    Button(j, 14, pad.buttonA);
    Button(j, 15, pad.buttonX);
}

// Controllers whose motion carries no attitude: the attitude is the turn of gravity onto straight down,
// and the rate the change of it since the last frame.
void DeriveMotion(const host::GCMotion& motion, float rate[3], float attitude[4])
{
    const float gravity[3] = {static_cast<float>(motion.gravity.x), static_cast<float>(motion.gravity.y), static_cast<float>(motion.gravity.z)};
    const float down[3] = {0, 0, -1};
    QuaternionFromTo(gravity, down, attitude);
    const float* p = s_Joysticks.previousAttitude;
    const float lengthSquared = p[0] * p[0] + p[1] * p[1] + p[2] * p[2] + p[3] * p[3];
    // The inverse of a quaternion is its conjugate divided by its squared length. Multiplied by
    // the new attitude, it gives just the turn made since the previous sample.
    const float inverse[4] = {-p[0] / lengthSquared, -p[1] / lengthSquared, -p[2] / lengthSquared, p[3] / lengthSquared};
    float q[4];
    Multiply(inverse, attitude, q);
    // On the first call previousTime is 0, so the interval is more than 788918400 seconds and the
    // rates come out practically zero instead of as a jump.
    const double now = kStartSinceReferenceDate + host::HostClock::Get().TimeSinceStartup();
    // The earlier time minus the later one, as the rates have always been signed.
    const float f = static_cast<float>(1.0 / (s_Joysticks.previousTime - now));
    rate[0] = std::atan2(2 * (q[3] * q[1] + q[0] * q[2]), 1 - 2 * (q[0] * q[0] + q[1] * q[1])) * f;
    rate[1] = std::asin(2 * (q[3] * q[0] - q[1] * q[2])) * f;
    rate[2] = std::atan2(2 * (q[0] * q[1] + q[3] * q[2]), 1 - 2 * (q[0] * q[0] + q[2] * q[2])) * f;
    // Replaced only after the change has been computed, as the old attitude is one of its inputs.
    memcpy(s_Joysticks.previousAttitude, attitude, sizeof(float) * 4);
    s_Joysticks.previousTime = now;
}

void Motion(int32_t j, const host::GCMotion& motion)
{
    float rate[3];
    float attitude[4];
    // An unset flag counts as having attitude and rotation rate. Only an explicit false leads to
    // deriving them from gravity.
    if (!motion.hasAttitudeAndRotationRate.has_value() || *motion.hasAttitudeAndRotationRate)
    {
        rate[0] = static_cast<float>(motion.rotationRate.x);
        rate[1] = static_cast<float>(motion.rotationRate.y);
        rate[2] = static_cast<float>(motion.rotationRate.z);
        attitude[0] = static_cast<float>(motion.attitude.x);
        attitude[1] = static_cast<float>(motion.attitude.y);
        attitude[2] = static_cast<float>(motion.attitude.z);
        attitude[3] = static_cast<float>(motion.attitude.w);
    }
    else
        DeriveMotion(motion, rate, attitude);
    // The order fixes the axis numbers: gravity on 15 to 17, user acceleration on 18 to 20,
    // rotation rate on 21 to 23 and attitude on 24 to 27.
    const double values[13] = {motion.gravity.x, motion.gravity.y, motion.gravity.z, motion.userAcceleration.x, motion.userAcceleration.y,
        motion.userAcceleration.z, rate[0], rate[1], rate[2], attitude[0], attitude[1], attitude[2], attitude[3]};
    for (int32_t i = 0; i < 13; ++i)
        SetJoystickAxis(j, 15 + i, static_cast<float>(values[i]));
}

void InstallPauseHandler(host::GCController& controller)
{
    // The controller is looked up by identity when the callback fires, because its place in the
    // list may have changed since installation. One call turns the flag from 0 to 1, and a second
    // before the next update turns it back.
    controller.SetControllerPausedHandler([](host::GCController& paused) {
        const auto& all = host::GCController::Controllers();
        for (size_t i = 0; i < all.size() && i < static_cast<size_t>(kPauseToggles); ++i)
            if (all[i].get() == &paused)
                s_Joysticks.paused[i] ^= 1;
    });
}
} // namespace

void QuaternionFromTo(const float a[3], const float b[3], float q[4])
{
    const float kEpsilon = 1.1920929e-7f;
    const float la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    const float lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    q[0] = q[1] = q[2] = 0;
    q[3] = 1;
    // A vector of almost no length has no direction, so the identity is returned and the divisions
    // below are avoided.
    if (la < kEpsilon || lb < kEpsilon)
        return;
    const float u[3] = {a[0] / la, a[1] / la, a[2] / la};
    const float v[3] = {b[0] / lb, b[1] / lb, b[2] / lb};
    const float d = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
    if (d >= 0.999999f)
        return;
    if (d < -0.999999f)
    {
        q[2] = 1;
        q[3] = 0;
        return;
    }
    // Here d is above -0.999999, so s cannot be zero. For a = (1, 0, 0) and b = (0, 1, 0), d is 0,
    // s is about 1.414 and the result is (0, 0, 0.707, 0.707), a quarter turn about z.
    const float s = std::sqrt(2 * (1 + d));
    q[0] = (u[1] * v[2] - u[2] * v[1]) / s;
    q[1] = (u[2] * v[0] - u[0] * v[2]) / s;
    q[2] = (u[0] * v[1] - u[1] * v[0]) / s;
    q[3] = s / 2;
    const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (int i = 0; i < 4; ++i)
        q[i] /= n;
}

// Runs its body once; the update and both queries call it first, so no caller depends on another
// having run. Framework availability is also decided here and not asked again until a reset.
void InitJoysticks()
{
    if (s_Joysticks.initialized)
        return;
    s_Joysticks.initialized = true;
    s_Joysticks.frameworkLoaded = host::GCController::FrameworkAvailable();
    char name[32];
    for (int32_t n = 0; n < BTN_COUNT; ++n)
    {
        snprintf(name, sizeof name, "joystick button %d", n);
        s_Joysticks.buttons[n].keyCode = KeyCodeForName(name);
        s_Joysticks.buttons[n].pressed = false;
    }
}

// The joystick number is one-based and becomes part of the key name, as in "joystick 2 button 4".
// A button outside 0 to 16 is asserted and dropped before it can index the table.
void ReportAggregatedJoystickButton(int32_t joystick, int32_t button, bool pressed)
{
    if (button < 0 || button >= BTN_COUNT)
    {
        AssertString("buttonNum < BTN_COUNT");
        return;
    }
    char name[48];
    snprintf(name, sizeof name, "joystick %d button %d", joystick, button);
    SetKeyState(KeyCodeForName(name), pressed);
    // Combined with or, so a controller with the button up cannot cancel another that holds it
    // down.
    s_Joysticks.buttons[button].pressed = s_Joysticks.buttons[button].pressed || pressed;
}

void UpdateJoysticks()
{
    InitJoysticks();
    for (AggregatedButton& b : s_Joysticks.buttons)
        b.pressed = false;
    // A copy: a pause handler could change the list while it is walked.
    const std::vector<std::shared_ptr<host::GCController>> controllers = Controllers();
    for (size_t i = 0; i < controllers.size(); ++i)
    {
        host::GCController& c = *controllers[i];
        // Joystick numbers given to the engine start at 1, while the list and the pause flags
        // count from 0.
        const int32_t j = static_cast<int32_t>(i) + 1;
        // Checked on each update, so a controller connected later gets its handler the first time
        // it is seen.
        if (!c.ControllerPausedHandler())
            InstallPauseHandler(c);
        // The extended profile is preferred, as it adds thumbsticks and triggers. With the basic
        // one, the directional pad drives axes 0 and 1 instead.
        if (c.extendedGamepad)
        {
            const host::GCExtendedGamepad& pad = *c.extendedGamepad;
            SetJoystickAxis(j, 0, pad.leftThumbstick.xAxis.value);
            // Vertical values are negated, so a stick pushed to 0.5 reports -0.5.
            SetJoystickAxis(j, 1, -pad.leftThumbstick.yAxis.value);
            SetJoystickAxis(j, 2, pad.rightThumbstick.xAxis.value);
            SetJoystickAxis(j, 3, -pad.rightThumbstick.yAxis.value);
            GamepadButtons(j, pad);
            Button(j, 10, pad.leftTrigger);
            Button(j, 11, pad.rightTrigger);
            FaceButtons(j, pad);
        }
        else if (c.gamepad)
        {
            const host::GCGamepad& pad = *c.gamepad;
            SetJoystickAxis(j, 0, pad.dpad.xAxis.value);
            SetJoystickAxis(j, 1, -pad.dpad.yAxis.value);
            GamepadButtons(j, pad);
            FaceButtons(j, pad);
        }
        if (c.motion)
            Motion(j, *c.motion);
        const bool paused = i < static_cast<size_t>(kPauseToggles) && s_Joysticks.paused[i];
        ReportAggregatedJoystickButton(j, 0, paused);
        // Cleared once reported, so a pause shows as button 0 held for a single update.
        if (i < static_cast<size_t>(kPauseToggles))
            s_Joysticks.paused[i] = 0;
    }
    // Published after the walk, when the table holds the result for the whole list. With no
    // controllers connected, this releases the shared keys.
    for (const AggregatedButton& b : s_Joysticks.buttons)
        SetKeyState(b.keyCode, b.pressed);
}

int32_t GetShellJoystickCount()
{
    InitJoysticks();
    return static_cast<int32_t>(Controllers().size());
}

// The index is zero-based but printed one-based: index 0 with vendor "Pad" gives "[extended,wired]
// joystick 1 by Pad". Longer names are cut to the buffer and still terminated.
void GetShellJoystickName(int32_t index, char* buffer, int32_t size)
{
    if (buffer == nullptr || size <= 0)
        return;
    InitJoysticks();
    const auto& controllers = Controllers();
    if (index < 0 || index >= static_cast<int32_t>(controllers.size()))
    {
        snprintf(buffer, static_cast<size_t>(size), "unknown");
        return;
    }
    const host::GCController& c = *controllers[static_cast<size_t>(index)];
    const char* connection = c.vendorName.find("Forwarded") != std::string::npos ? "unknown" : c.attachedToDevice ? "wired" : "wireless";
    snprintf(buffer, static_cast<size_t>(size), "[%s,%s] joystick %d by %s", c.extendedGamepad ? "extended" : "basic", connection, index + 1, c.vendorName.c_str());
}

void InstallJoystickCallbacks()
{
    ShellCallbacks& c = GetShellCallbacks();
    c.joystickCount = &GetShellJoystickCount;
    c.joystickName = &GetShellJoystickName;
    c.updateJoysticks = &UpdateJoysticks;
}

// Clearing the initialized flag makes the next update or query look up the key codes again. Pause
// handlers already installed stay on their controllers and write into the fresh record.
void ResetJoysticks() { s_Joysticks = JoystickState(); }
