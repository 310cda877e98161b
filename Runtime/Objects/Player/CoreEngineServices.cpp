// The engine's own entries of the services record: the job system, the background worker's main-thread
// callbacks and the batch-delete thread. They live in libraries below this one, so they are entered here.
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Threads/BackgroundWorker.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Objects/GameObjects/BatchDelete.h"
#include "Runtime/Objects/Player/EngineServices.h"

namespace
{
void DrainBackgroundCallbacks() { BackgroundWorkerDrainCallbacks(); }

void InstallCoreEngineServices(void*)
{
    EngineServices& s = GetEngineServices();
    s.initializeJobSystem = &InitializeJobSystem;
    s.stopJobSystemWorkers = &StopJobSystemWorkers;
    s.shutdownJobSystem = &ShutdownJobSystem;
    s.backgroundWorkerCallbacks = &DrainBackgroundCallbacks;
    s.startBatchDeleteThread = &StartBatchDeleteThread;
    s.stopBatchDeleteThread = &StopBatchDeleteThread;
}

void RemoveCoreEngineServices(void*)
{
    EngineServices& s = GetEngineServices();
    s.initializeJobSystem = nullptr;
    s.stopJobSystemWorkers = nullptr;
    s.shutdownJobSystem = nullptr;
    s.backgroundWorkerCallbacks = nullptr;
    s.startBatchDeleteThread = nullptr;
    s.stopBatchDeleteThread = nullptr;
}

RuntimeInitializeAndCleanupRegistrar s_CoreServices(&InstallCoreEngineServices, &RemoveCoreEngineServices, -1);
} // namespace
