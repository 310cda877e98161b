#pragma once
// Motion sensors. The accelerometer's samples come from the automation script (or a test) and reach each
// running manager's handler on its operation queue, stamped with the host clock; gyroscope and device
// motion exist only when the device profile says so, and then report what a test injects.
#include <functional>
#include <memory>

namespace host
{
class OperationQueue;

struct Acceleration
{
    double x = 0, y = 0, z = 0;
    double timestamp = 0;
};

struct RotationRate
{
    double x = 0, y = 0, z = 0;
};

// What device motion reports: rates, the user's acceleration and gravity apart, and the attitude as a
// quaternion (x, y, z, w).
struct DeviceMotion
{
    RotationRate rotationRate;
    double userAcceleration[3] = {0, 0, 0};
    double gravity[3] = {0, 0, 0};
    double attitude[4] = {0, 0, 0, 1};
};

class MotionManager
{
public:
    MotionManager();
    ~MotionManager();
    MotionManager(const MotionManager&) = delete;
    MotionManager& operator=(const MotionManager&) = delete;

    bool IsAccelerometerAvailable() const;
    bool IsGyroAvailable() const;
    bool IsDeviceMotionAvailable() const;
    void SetAccelerometerUpdateInterval(double seconds) { m_Interval = seconds; }
    double AccelerometerUpdateInterval() const { return m_Interval; }

    // The handler runs on the queue (null: the main run loop). The queue must outlive the updates.
    void StartAccelerometerUpdates(OperationQueue* queue, std::function<void(const Acceleration&)> handler);
    void StopAccelerometerUpdates();
    bool IsAccelerometerActive() const;
    // The latest sample seen by this manager (zeros before the first).
    Acceleration AccelerometerData() const;

    // A sample for every running manager.
    static void InjectAcceleration(double x, double y, double z);

    // Gyroscope and device motion are polled: the latest values injected while the updates run.
    void StartGyroUpdates();
    void StopGyroUpdates();
    void SetGyroUpdateInterval(double seconds) { m_GyroInterval = seconds; }
    bool HasGyroData() const;
    RotationRate GyroData() const;
    void StartDeviceMotionUpdates();
    void StopDeviceMotionUpdates();
    void SetDeviceMotionUpdateInterval(double seconds) { m_MotionInterval = seconds; }
    bool HasDeviceMotion() const;
    DeviceMotion GetDeviceMotion() const;
    // From a test: values for every manager whose updates run (the profile must have a gyroscope).
    static void InjectGyro(const RotationRate& rate);
    static void InjectDeviceMotion(const DeviceMotion& motion);
    // The location service's heading (the profile's "headingAvailable").
    static bool IsHeadingAvailable();

    struct State;

private:
    std::shared_ptr<State> m_State;
    double m_Interval = 0.1;
    double m_GyroInterval = 0;
    double m_MotionInterval = 0;
};
} // namespace host
