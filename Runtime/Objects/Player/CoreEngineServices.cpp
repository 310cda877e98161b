// The engine's own entries of the services record: the job system, the background worker's main-thread
// callbacks, the batch-delete thread, the input manager's frame steps, the GUI event queue and the build
// settings' mouse-event switch. They live in libraries below this one, so they are entered here.
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Threads/BackgroundWorker.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Objects/GameObjects/BatchDelete.h"
#include "Runtime/Objects/Managers/BuildSettings.h"
#include "Runtime/Objects/Managers/InputManager.h"
#include "Runtime/Objects/Managers/TouchInput.h"
#include "Runtime/Objects/Player/EngineServices.h"

namespace
{
void DrainBackgroundCallbacks() { BackgroundWorkerDrainCallbacks(); }

bool TextFieldTakesInput()
{
    const InputManager* input = GetInputManagerPtr();
    return input != nullptr && input->GetTextFieldInput();
}

void RequestInputQuit()
{
    if (InputManager* input = GetInputManagerPtr())
        input->RequestQuit();
}

bool ScriptsUseMouseEvents()
{
    const BuildSettings* settings = GetBuildSettingsPtr();
    return settings != nullptr && settings->usesOnMouseEvents;
}

void InstallCoreEngineServices(void*)
{
    EngineServices& s = GetEngineServices();
    s.initializeJobSystem = &InitializeJobSystem;
    s.stopJobSystemWorkers = &StopJobSystemWorkers;
    s.shutdownJobSystem = &ShutdownJobSystem;
    s.backgroundWorkerCallbacks = &DrainBackgroundCallbacks;
    s.startBatchDeleteThread = &StartBatchDeleteThread;
    s.stopBatchDeleteThread = &StopBatchDeleteThread;
    s.inputProcess = &InputManagerProcessInput;
    s.inputClearFrameState = &InputManagerClearFrameState;
    s.inputResetAxes = &InputManagerResetInputAxes;
    s.inputTextFieldInput = &TextFieldTakesInput;
    s.inputRequestQuit = &RequestInputQuit;
    s.guiEventQueueClear = &GUIEventQueueClear;
    s.usesOnMouseEvents = &ScriptsUseMouseEvents;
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
    s.inputProcess = nullptr;
    s.inputClearFrameState = nullptr;
    s.inputResetAxes = nullptr;
    s.inputTextFieldInput = nullptr;
    s.inputRequestQuit = nullptr;
    s.guiEventQueueClear = nullptr;
    s.usesOnMouseEvents = nullptr;
}

RuntimeInitializeAndCleanupRegistrar s_CoreServices(&InstallCoreEngineServices, &RemoveCoreEngineServices, -1);
} // namespace
