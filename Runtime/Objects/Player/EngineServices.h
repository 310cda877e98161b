#pragma once
// What the start-up and the frame ask of the subsystems around them, as one record of optional
// operations. Each subsystem fills its entries when it registers and clears them when it shuts down;
// start-up and frame code test every entry, so an absent subsystem is skipped, never faked.
#include <cstdint>

struct EngineServices
{
    // Jobs and the background worker.
    void (*backgroundWorkerCallbacks)();
    void (*initializeJobSystem)();
    void (*stopJobSystemWorkers)();
    void (*shutdownJobSystem)();
    // Batched object deletion.
    void (*startBatchDeleteThread)();
    void (*stopBatchDeleteThread)();

    // Input and GUI events.
    void (*inputProcess)();
    void (*inputClearFrameState)();
    void (*inputResetAxes)();
    bool (*inputTextFieldInput)();
    void (*inputRequestQuit)();
    void (*guiEventQueueClear)();

    // Managed code.
    void (*managedInvokeOnBeforeRender)();
    void (*managedSendMouseEvents)(int32_t mode);
    void (*managedSynchronizationContextTasks)();
    void (*managedCallLowMemory)();
    // The shell's display slots changed: the managed display list is rebuilt from them (free slots are null).
    void (*managedDisplaysUpdated)(const void* const* displays, int32_t count);
    void (*managedFullCollect)();
    void (*scriptingShutdownHelpers)();
    void (*scriptingManagerShutdown)();
    // Scripts ask for mouse events (the build settings' flag).
    bool (*usesOnMouseEvents)();

    // The shell.
    void (*screenUpdate)();
    bool (*screenWantsPresent)();
    void (*screenPause)();
    // The player runs again: the game may lock the cursor again.
    void (*screenResume)();
    void (*screenRestoreDisplaySettings)();
    int32_t (*screenRefreshRate)();
    int32_t (*displayCount)();
    bool (*isDisplayActive)(int32_t index);
    void (*makeDisplayCurrent)(int32_t index);
    bool (*stereoOutput)();
    void (*processPluginEventQueue)();
    void (*dispatchPluginSendMessages)();
    void (*deliverQueuedApplicationEvents)();
    void (*frameRateChanged)();
    void (*userDefaultsSynchronize)();
    void (*releaseSystemFonts)();
    void (*createScreenManager)();
    void (*destroyScreenManager)();

    // Loading and scenes.
    void (*preloadUpdate)();
    void (*preloadWaitForAll)();
    void (*destroyPreloadManager)();
    void (*prepareFirstScene)();
    void (*releaseScenes)();
    void (*detachRootTransforms)();
    // The first scene by path; asynchronous loads return their operation, others null.
    void* (*loadFirstSceneFile)(const char* path, bool asynchronous);
    const char* (*firstScenePath)();
    void (*clearFilePathCache)();

    // Cameras, renderers, quality and splash.
    bool (*renderManagerWantsPreviousMatrices)();
    void (*renderManagerStorePreviousMatrices)();
    void (*renderManagerPrepareFrame)();
    void (*renderManagerRenderDisplay)(int32_t index);
    // Cameras whose aspect follows the screen take it from the screen as it is now.
    void (*renderManagerUpdateCameraAspects)();
    void (*rendererSceneApplyPendingUpdates)();
    void (*prepareRenderersForFrame)();
    void (*rendererSceneReleaseFrameList)();
    void (*releaseFrameRenderQueue)();
    // False when no quality settings exist.
    bool (*qualityAsyncUploadSettings)(int32_t* timeSlice, int32_t* bufferSize);
    // The current level's vSyncCount, or -1 when no quality settings exist.
    int32_t (*qualityVSyncCount)();
    void (*qualityApplyCurrent)();
    void (*drawSplashOverlay)();

    // Textures, shaders, materials, meshes.
    void (*renderTexturePoolCollect)(int32_t ageInFrames);
    void (*renderTexturePoolReleaseAll)();
    void (*asyncUploadManagerUpdate)(bool force);
    void (*substanceQueueUpdate)();
    void (*reinitializeShaders)();
    void (*initializeShaderSystem)();
    void (*shutdownShaderSystem)();
    void (*createBuiltinResources)();
    void (*destroyBuiltinResources)();
    void (*setBuiltinShaderTimeParams)(float time);
    // An empty text means the device meets the project's needs.
    const char* (*checkGraphicsRequirements)();
    void (*forgetGrabPassTextures)();
    void (*releaseMaterialsGPUState)();
    void (*directorSetPaused)(bool paused);
};

// The process-wide record; all entries null at process start.
EngineServices& GetEngineServices();

// Short names for the start-up and frame code, which use them throughout.
namespace engineservices
{
inline EngineServices& Services() { return GetEngineServices(); }
// Calls an entry that takes nothing, skipped while its subsystem has not set it.
inline void Call(void (*entry)())
{
    if (entry)
        entry();
}
} // namespace engineservices
