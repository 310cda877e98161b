/*
 * Passes injected sensor readings to every live manager whose updates are running. Managers
 * register their shared state in a global list of weak pointers, and each Inject call copies out
 * the live ones before visiting them. Acceleration is stored and also delivered to a handler, on
 * the given queue or the main run loop; rotation rate and device motion are only stored, to be
 * polled. One mutex guards the list and another each state, and the code here never holds both at
 * once.
 */
#include "Host/Platform/MotionManager.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "Host/Platform/Device.h"
#include "Host/Platform/HostClock.h"
#include "Host/Platform/OperationQueue.h"
#include "Host/Platform/RunLoop.h"

namespace host
{
// Owned by the manager through a shared pointer; the list and pending deliveries hold it weakly,
// so a delivery that runs after the manager is gone finds nothing and returns.
struct MotionManager::State
{
    std::mutex mutex;
    bool active = false;
    // Not owned: the queue must outlive the updates, because InjectAcceleration calls through this
    // pointer. Null selects the main run loop.
    OperationQueue* queue = nullptr;
    std::function<void(const Acceleration&)> handler;
    Acceleration latest;
    // The has flags turn true with the first reading taken while active and false on a stop;
    // acceleration has no such flag.
    bool gyroActive = false, hasGyro = false;
    RotationRate gyro;
    bool motionActive = false, hasMotion = false;
    DeviceMotion motion;
};

namespace
{
std::mutex g_ManagersMutex;
// Never destroyed: a manager that a static owns is destroyed at exit, after a registry made on first use would be.
std::vector<std::weak_ptr<MotionManager::State>>& Managers()
{
    static auto* managers = new std::vector<std::weak_ptr<MotionManager::State>>();
    return *managers;
}
} // namespace

MotionManager::MotionManager() : m_State(std::make_shared<State>())
{
    std::lock_guard<std::mutex> lock(g_ManagersMutex);
    Managers().push_back(m_State);
}

MotionManager::~MotionManager()
{
    // Stopping comes first, so a delivery already under way that still manages to lock the state
    // sees it inactive. Each stop releases the state's mutex before the list's mutex is taken.
    StopAccelerometerUpdates();
    StopGyroUpdates();
    StopDeviceMotionUpdates();
    std::lock_guard<std::mutex> lock(g_ManagersMutex);
    auto& m = Managers();
    // Also clears out entries whose state has already gone. The manager's own entry has not
    // expired yet, since m_State is still held here, so it is matched by pointer.
    m.erase(std::remove_if(m.begin(), m.end(), [&](const auto& w) { return w.expired() || w.lock() == m_State; }), m.end());
}

bool MotionManager::IsAccelerometerAvailable() const
{
    return Device::Current().Profile().accelerometerAvailable;
}

bool MotionManager::IsGyroAvailable() const
{
    return Device::Current().Profile().gyroscopeAvailable;
}

bool MotionManager::IsDeviceMotionAvailable() const
{
    return Device::Current().Profile().gyroscopeAvailable;
}

void MotionManager::StartAccelerometerUpdates(OperationQueue* queue, std::function<void(const Acceleration&)> handler)
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    // Without an accelerometer in the device profile the manager stays inactive, and the handler
    // is kept but not called. Starting again replaces the queue and handler, and samples still
    // waiting then go to the new handler.
    m_State->active = IsAccelerometerAvailable();
    m_State->queue = queue;
    m_State->handler = std::move(handler);
}

void MotionManager::StopAccelerometerUpdates()
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    m_State->active = false;
    m_State->handler = nullptr;
}

bool MotionManager::IsAccelerometerActive() const
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    return m_State->active;
}

Acceleration MotionManager::AccelerometerData() const
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    return m_State->latest;
}

void MotionManager::InjectAcceleration(double x, double y, double z)
{
    // Stamped once, so all managers receive the same time; in virtual mode it is virtual time.
    Acceleration sample{x, y, z, HostTimeSinceStartup()};
    // The strong references keep each state alive through the loop below and let the list's mutex
    // go before any state's mutex is taken.
    std::vector<std::shared_ptr<State>> targets;
    {
        std::lock_guard<std::mutex> lock(g_ManagersMutex);
        for (const auto& w : Managers())
            if (auto s = w.lock())
                targets.push_back(s);
    }
    for (auto& s : targets)
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        if (!s->active)
            continue;
        s->latest = sample;
        // The handler is looked up when it runs, so a stop in between drops the sample.
        std::weak_ptr<State> weak = s;
        // This block locks the state's mutex, which is still held while it is handed over below.
        // It must therefore be run later or on another thread, not inside AddOperation or
        // PerformBlock.
        auto deliver = [weak, sample] {
            auto state = weak.lock();
            if (!state)
                return;
            std::function<void(const Acceleration&)> handler;
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                if (!state->active)
                    return;
                // Copied under the lock and called outside it, so a handler may itself stop
                // updates or read AccelerometerData without deadlocking.
                handler = state->handler;
            }
            if (handler)
                handler(sample);
        };
        if (s->queue)
            s->queue->AddOperation(deliver);
        else
            RunLoop::Main().PerformBlock(deliver);
    }
}
namespace
{
std::vector<std::shared_ptr<MotionManager::State>> LiveManagers()
{
    std::vector<std::shared_ptr<MotionManager::State>> targets;
    std::lock_guard<std::mutex> lock(g_ManagersMutex);
    for (const auto& w : Managers())
        if (auto s = w.lock())
            targets.push_back(s);
    return targets;
}
} // namespace

void MotionManager::StartGyroUpdates()
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    m_State->gyroActive = IsGyroAvailable();
}

void MotionManager::StopGyroUpdates()
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    m_State->gyroActive = false;
    // The last rate stays in gyro, so GyroData still returns it after a stop; HasGyroData tells
    // whether it is current.
    m_State->hasGyro = false;
}

bool MotionManager::HasGyroData() const
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    return m_State->hasGyro;
}

RotationRate MotionManager::GyroData() const
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    return m_State->gyro;
}

void MotionManager::StartDeviceMotionUpdates()
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    // Availability follows the gyroscope flag of the device profile, so a device without a
    // gyroscope stays inactive here and InjectDeviceMotion passes it over.
    m_State->motionActive = IsDeviceMotionAvailable();
}

void MotionManager::StopDeviceMotionUpdates()
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    m_State->motionActive = false;
    m_State->hasMotion = false;
}

bool MotionManager::HasDeviceMotion() const
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    return m_State->hasMotion;
}

DeviceMotion MotionManager::GetDeviceMotion() const
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    return m_State->motion;
}

void MotionManager::InjectGyro(const RotationRate& rate)
{
    // States are updated one after another, each under its own lock, so a reader may briefly find
    // the new rate in one manager and the old in the next.
    for (auto& s : LiveManagers())
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        if (s->gyroActive)
        {
            s->gyro = rate;
            s->hasGyro = true;
        }
    }
}

void MotionManager::InjectDeviceMotion(const DeviceMotion& motion)
{
    for (auto& s : LiveManagers())
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        // A reading injected before the start is dropped, not kept for later, so HasDeviceMotion
        // stays false until the next injection.
        if (s->motionActive)
        {
            s->motion = motion;
            s->hasMotion = true;
        }
    }
}

bool MotionManager::IsHeadingAvailable() { return Device::Current().Profile().headingAvailable; }
} // namespace host
