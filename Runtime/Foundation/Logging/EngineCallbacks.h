#pragma once
// The process-wide record of engine callback lists: one list per engine event.
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/FixedCallbackList.h"

// Called for every printed log entry, on the reporting thread.
typedef FixedCallbackList<void(const LogEntry& entry, LogType type, bool isMainThread)> LogCallbackList;

typedef FixedCallbackList<void()> EngineCallbackList;
// Called with true when the player pauses, false when it resumes.
typedef FixedCallbackList<void(bool paused)> PlayerPauseCallbackList;
// The collector's marking context; defined by the unused-asset collection.
struct GarbageCollectorThreadState;
typedef FixedCallbackList<void(GarbageCollectorThreadState& state)> UnloadUnusedAssetsMarkRootsList;
class Camera;
typedef FixedCallbackList<void(Camera& camera)> CameraCallbackList;
// A culling pass's visible lists and the sources they index, five of each (defined by the renderer scene).
struct VisibleIndexList;
struct CullingListSource;
typedef FixedCallbackList<void(const VisibleIndexList* visibleLists, const CullingListSource* listSources)> AfterCullingCallbackList;
// Called with the graphics device event (0 set up, 1 about to go), on the thread that drives the device.
typedef FixedCallbackList<void(int32_t eventType)> DeviceEventCallbackList;

struct EngineCallbacks
{
    LogCallbackList logCallbacks;

    // Start-up, scene loading, pause, memory and shutdown, in the order the engine reaches them.
    EngineCallbackList managedDomainReady;      // the managed runtime's root domain exists
    EngineCallbackList managedAssembliesLoaded; // the player's assemblies are open
    EngineCallbackList afterEngineInitNoGraphics;
    EngineCallbackList beforeGfxDeviceCreation;
    EngineCallbackList graphicsCapsReady; // after the back end filled the capabilities record
    EngineCallbackList afterEngineInitGraphics;
    EngineCallbackList afterGameManagerAssetsLoaded;
    EngineCallbackList beforeFirstSceneLoad;
    EngineCallbackList afterFirstSceneLoaded; // the scene loader, once the first scene is in and active
    EngineCallbackList sceneLoadCleanup;
    PlayerPauseCallbackList playerPauseChanged;
    EngineCallbackList lowMemory;
    EngineCallbackList beforePlayerShutdown;
    EngineCallbackList beforeObjectCleanup;
    EngineCallbackList afterSceneObjectsDestroyed;
    EngineCallbackList afterObjectCleanup;
    // When the renderers of the loaded scenes are released.
    EngineCallbackList rendererSceneRelease;
    // The main display's surfaces were set up (again): their size may be new.
    EngineCallbackList mainSurfaceSetUp;
    // The device rebuilt its resources after losing them: render textures came back without contents.
    EngineCallbackList gfxDeviceReset;
    // Mark phase of the unused-asset collection: each callback marks its in-flight objects as roots.
    UnloadUnusedAssetsMarkRootsList unloadUnusedAssetsMarkRoots;
    // After the objects of a level were destroyed, before the next level loads (and once at start-up).
    EngineCallbackList resetLevelState;
    // Play mode ended: run-time changes to assets are undone (the sound manager restores its clips).
    EngineCallbackList exitPlayMode;
    // A camera has begun its render, before its pre-render scripts.
    CameraCallbackList cameraPreRender;
    // A camera's scene culling is done, before its will-render messages; the renderer scene marks what is
    // visible here.
    AfterCullingCallbackList afterCulling;
    // The graphics device was set up or is about to go away; native plug-ins hear it after these.
    DeviceEventCallbackList deviceEvent;
    // A light probe set was transferred or its realtime coefficients were replaced.
    EngineCallbackList lightProbesChanged;
};

// Created on first use; lives until the process exits.
EngineCallbacks& GetEngineCallbacks();
