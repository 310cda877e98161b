#pragma once

#include <cstdint>
#include <pthread.h>
#include <string>

// The software driver's rasterizer threads signal a scene's fence under the fence's mutex, while the drawing
// thread reads the fence's state without it and may free the fence as soon as it reads it done, with the
// last signaller still between its count and its unlock. The fence is freed only after its mutex is
// destroyed, so this executable's `pthread_mutex_destroy` takes and releases a mutex the driver destroys
// before destroying it: that waits until a signaller holding it has left, after which the signaller touches
// the fence no more. Calls from any other library go straight to the C library's.
namespace host
{
// Whether the driver's calls reach the guard: the executable exports its `pthread_mutex_destroy` and no
// sanitizer runtime stands in front of it. Without it the driver must rasterize on the calling thread.
bool DriverMutexGuardInterposed();

// The software driver's library as the loader will find it, when that is the one the build was configured
// against (the system's), for whose fences the guard is reasoned; "" otherwise.
std::string ExpectedSoftwareDriverPath();

// Finds the software driver's library among the loaded objects and guards its calls from then on; false
// when it is not loaded (another driver draws). Called once the display is initialised.
bool GuardSoftwareDriver();

struct DriverMutexGuardCounts
{
    uint64_t driverDestroys = 0; // destroys called from the driver's library (each took the lock first)
    uint64_t otherDestroys = 0; // from anywhere else, forwarded unchanged
};
DriverMutexGuardCounts DriverMutexGuardCountsNow();

// For the tests that prove the guard: an observer sees each destroy from the driver at its start
// (`beforeWait`) and again just before the C library's destroy; `waits` false leaves the lock out, to show
// the fault the lock prevents.
using DriverMutexDestroyObserver = void (*)(pthread_mutex_t* mutex, bool beforeWait);
void SetDriverMutexDestroyObserver(DriverMutexDestroyObserver observer);
void SetDriverMutexGuardWaits(bool waits);
} // namespace host
