#pragma once
// Motion sensors. The accelerometer's samples come from the automation script (or a test) and reach each
// running manager's handler on its operation queue, stamped with the host clock; gyroscope and device
// motion exist only when the device profile says so, and then report no samples of their own.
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

    struct State;

private:
    std::shared_ptr<State> m_State;
    double m_Interval = 0.1;
};
} // namespace host
