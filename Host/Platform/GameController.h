#pragma once
// Game controllers: the controllers connected to the device, each with its gamepad profile (basic or
// extended), its motion and its pause button. The framework answers absent and no controller is
// connected unless a test connects them; element values are what a test sets.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace host
{
struct GCControllerButtonInput
{
    float value = 0;
    bool pressed = false;
    void Set(float v)
    {
        value = v;
        pressed = v > 0;
    }
};

struct GCControllerAxisInput
{
    float value = 0;
};

struct GCControllerDirectionPad
{
    GCControllerAxisInput xAxis, yAxis;
    GCControllerButtonInput up, down, left, right;
};

struct GCGamepad
{
    GCControllerDirectionPad dpad;
    GCControllerButtonInput buttonA, buttonB, buttonX, buttonY;
    GCControllerButtonInput leftShoulder, rightShoulder;
};

struct GCExtendedGamepad : GCGamepad
{
    GCControllerDirectionPad leftThumbstick, rightThumbstick;
    GCControllerButtonInput leftTrigger, rightTrigger;
};

struct GCVector3
{
    double x = 0, y = 0, z = 0;
};
struct GCQuaternion
{
    double x = 0, y = 0, z = 0, w = 1;
};

struct GCMotion
{
    GCVector3 gravity;
    GCVector3 userAcceleration;
    GCVector3 rotationRate;
    GCQuaternion attitude;
    // Older controllers do not say; those that do may answer no (and then carry no attitude or rate).
    std::optional<bool> hasAttitudeAndRotationRate;
};

class GCController
{
public:
    std::string vendorName;
    bool attachedToDevice = false;
    std::optional<GCGamepad> gamepad;
    std::optional<GCExtendedGamepad> extendedGamepad;
    std::optional<GCMotion> motion;

    const std::function<void(GCController&)>& ControllerPausedHandler() const { return m_PausedHandler; }
    void SetControllerPausedHandler(std::function<void(GCController&)> handler) { m_PausedHandler = std::move(handler); }
    // The player presses the pause button.
    void PressPause()
    {
        if (m_PausedHandler)
            m_PausedHandler(*this);
    }

    // The framework's class exists only where the device has it (tests say so).
    static bool FrameworkAvailable();
    static void SetFrameworkAvailable(bool available);
    static const std::vector<std::shared_ptr<GCController>>& Controllers();
    static void Connect(std::shared_ptr<GCController> controller);
    static void DisconnectAll();

private:
    std::function<void(GCController&)> m_PausedHandler;
};
} // namespace host
