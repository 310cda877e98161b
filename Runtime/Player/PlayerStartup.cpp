/*
 * Brings the engine up in two stages, without and then with graphics, loads the first scene,
 * applies pause and focus changes, and tears everything down again. RuntimeInitialize must run
 * first, as it provides the memory manager and the file system that the later stages use. The data
 * folder stored by the first stage is the base for the paths of the second. Static flags make the
 * runtime and graphics starts repeatable: a second start does nothing until the matching clean-up
 * has run. PlayerShutdown stops the engine and its services, and RuntimeCleanup then removes what
 * lies beneath them.
 */
#include "Runtime/Player/PlayerStartup.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "Runtime/Cameras/CameraFrame.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Cameras/ShaderWarmup.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/EngineVersion.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Strings/PathUtils.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Loading/GlobalCallbacks.h"
#include "Runtime/Loading/LoadSceneOperation.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Loading/PreloadManager.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"
#include "Runtime/Loading/SceneLoading.h"
#include "Runtime/Meshes/Animation/RendererAnimationBindings.h"
#include "Runtime/Meshes/PlayableGraph.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/Files/AsyncReadManager.h"
#include "Runtime/Objects/GameObjects/BatchDelete.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/DelayedCallManager.h"
#include "Runtime/Objects/GameObjects/GarbageCollector.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Managers/BuiltinResources.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/InputManager.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Platform/Services/PlayerPrefs.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Platform/Services/SystemFonts.h"
#include "Runtime/Player/CorePlayerLoopSteps.h"
#include "Runtime/ScriptingBridge/ManagedAttributeManager.h"
#include "Runtime/ScriptingBridge/ManagedEngineServices.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/ScriptExecutionOrder.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Serialization/Archive/ArchiveFileSystem.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Serialization/Files/FileUtilities.h"
#include "Runtime/Shaders/GrabPass.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderTexturePool.h"

// Both hand their state to a script method that takes a bool.
MessageIdentifier kOnApplicationPause("OnApplicationPause", kMessageScriptsReceive, &g_NonObjectTypeRecord_bool, "bool");
MessageIdentifier kOnApplicationFocus("OnApplicationFocus", kMessageScriptsReceive, &g_NonObjectTypeRecord_bool, "bool");
// Declared without a parameter type, so it is sent with default message data.
MessageIdentifier kOnApplicationQuit("OnApplicationQuit", kMessageScriptsReceive);

namespace
{
// Includes the terminating zero, so a stored path holds at most 1039 characters.
const size_t kDataFolderCapacity = 1040;
const uint32_t kHideFlagDontSave = 4;

bool s_RuntimeInitialized = false;
bool s_GraphicsInitialized = false;
char s_DataFolder[kDataFolderCapacity] = {};
const PersistentManagerFactory* s_PersistentManagerFactory = nullptr;
// Keeps the level reset in InitializeEngine to once per runtime; RuntimeCleanup clears it.
bool s_LevelStateReset = false;
// Focus is assumed until the shell says otherwise.
bool s_PlayerHasFocus = true;

// Tests install an in-memory factory; the player reads the data folder by path.
const PersistentManagerFactory* ActivePersistentManagerFactory()
{
    // Creation at start-up and destruction at shutdown both look the factory up here, so it must
    // not be exchanged between the two.
    return s_PersistentManagerFactory ? s_PersistentManagerFactory : GetPathNamePersistentManagerFactory();
}

CoreString DataPath(const char* name)
{
    CoreString path(s_DataFolder);
    path += "/";
    path += name;
    return path;
}

void SendToActiveGameObjects(const MessageIdentifier& message, bool hasArgument, bool argument)
{
    MessageData data;
    if (hasArgument)
    {
        data.parameterClass = message.parameterClass;
        data.payload = argument ? 1 : 0;
    }
    SendMessageToActiveGameObjects(message, data);
}

bool IsRootGameObject(GameObject* go)
{
    // An object without a transform has no parent either and counts as a root; the second pass of
    // DestroyRootGameObjects rules such objects out itself.
    Transform* t = go->QueryComponent<Transform>();
    return t == nullptr || t->GetParent() == nullptr;
}

void DestroyRootGameObjects(bool skipDontSave)
{
    // The IDs are collected first and looked up again one by one, because destroying a root takes
    // its children along while their IDs are still in the list. Those lookups find nothing and are
    // skipped.
    dynamic_array<int32_t> ids(kMemTempAlloc);
    CollectInstanceIDsOfType(TypeOf(GameObject), ids, true);
    for (int32_t id : ids)
    {
        GameObject* go = dynamic_object_cast<GameObject>(FindRegisteredObject(id));
        if (!go || go->IsPersistent())
            continue;
        // The first pass spares objects marked as not saved; the second, called with false, takes
        // them too.
        if (skipDontSave && (go->GetHideFlags() & kHideFlagDontSave) != 0)
            continue;
        // With the first pass's transform-less rule: only objects without a parent start a destruction.
        // Deactivated first, so behaviours get their disable calls; the children go with it.
        if (skipDontSave ? IsRootGameObject(go) : (go->QueryComponent<Transform>() && IsRootGameObject(go)))
            DestroyObjectChecked(go, true);
    }
}

void DestroyObjectsExceptManagers(bool skipDontSave)
{
    dynamic_array<int32_t> ids(kMemTempAlloc);
    CollectInstanceIDsOfType(TypeOf(Object), ids, true);
    for (int32_t id : ids)
    {
        Object* object = FindRegisteredObject(id);
        // An object may have gone with an earlier one in the list. Managers are left for the slot
        // loop in DestroyRemainingObjectsLocked, which removes them in a set order.
        if (!object || object->Is<GameManager>())
            continue;
        if (skipDontSave && (object->GetHideFlags() & kHideFlagDontSave) != 0)
            continue;
        DestroyObjectAndFreeNotPersistent(object);
    }
}
} // namespace

// Null brings back the factory that reads by path.
void SetPersistentManagerFactory(const PersistentManagerFactory* factory) { s_PersistentManagerFactory = factory; }
const char* GetPlayerDataFolder() { return s_DataFolder; }
bool IsEngineGraphicsInitialized() { return s_GraphicsInitialized; }

void RuntimeInitialize()
{
    // Later calls do nothing until RuntimeCleanup clears the flag.
    if (s_RuntimeInitialized)
        return;
    s_RuntimeInitialized = true;
    SetMainThreadId();
    // Memory comes before the file system, which is allocated from it; a file system that already
    // exists is kept. The registered initialisers run last and can use both.
    EnsureMemoryManagerInitialized();
    if (GetFileSystem() == nullptr)
        CreateFileSystem();
    ExecuteRuntimeInitializations();
}

bool InitializeEngine()
{
    // The order below follows the dependencies: classes are registered, then their types are
    // initialised, and only then is the message handler built from the type registry. Needs
    // RuntimeInitialize to have run.
    SetMainThreadId();
    StartBatchDeleteThread();
    RegisterAllClasses();
    InitializeRuntimeTypes(*GetTypeRegistry());
    MarkTypesWithoutReferenceScan();
    CreateScriptExecutionOrderTable();
    CreateManagedAttributeManager();
    AsyncReadManagerCreate();
    MessageHandlerInitialize(GetMessageHandler(), GetTypeRegistry(), TypeOf(Object));
    InitializeGameManagerTypes();
    CreateTemporaryRenderTexturePool();
    // Modules start in these callbacks, which is why the animation interface is asked for only
    // afterwards.
    InvokeGlobalInitializeCallbacks();
    // The animation module exists from here on: renderers give it their material, shader-value and switch
    // bindings.
    RegisterRendererAnimationBindings(GetAnimationInterface());
    CreateScreenManager();
    CallClassInitializers(*GetTypeRegistry());
    SetWorldPlayingFlag(true);
    // The hooks belong to the engine start and are taken out again as the last step of
    // CleanupEngine.
    RegisterCorePlayerLoopHooks();
    // The layers below the player reach its pause and its housekeeping after a scene load through these.
    SetPlayerPauseHandler(&SetPlayerPause);
    SetSceneLoadCleanupFunction(&AfterSceneLoadCleanup);
    SetSceneLoadKeyboardFocusFunction(&DropKeyboardFocusForSceneLoad);
    // Modules that keep per-level state (physics resets its scene) start from it as after a level unload.
    if (!s_LevelStateReset)
    {
        // Set before the callbacks run, so the reset is not repeated by a second engine start in
        // the same runtime.
        s_LevelStateReset = true;
        GetEngineCallbacks().resetLevelState.Invoke();
    }
    return true;
}

namespace
{
// A folder named relative to the process's working directory, made absolute: it becomes the file system's
// current directory, against which it could not be resolved again.
CoreString AbsoluteFolder(const CoreString& folder)
{
    // A handler's own form ("mem:/", "archive:/") is absolute as it stands.
    if (folder.empty() || folder[0] == '/' || strstr(folder.c_str(), ":/") != nullptr || (GetFileSystem() && FileSystemIsAbsolutePath(folder.c_str())))
        return folder;
    char working[kDataFolderCapacity];
    // If the working directory cannot be read, the folder stays relative as given.
    if (getcwd(working, sizeof(working)) == nullptr)
        return folder;
    // With the working directory "/work" and the folder "Data" the result is "/work/Data".
    return AppendPathName(CoreString(working), folder);
}
} // namespace

CoreString PlayerMakeDataFolderCurrent(const char* dataFolder, const char* bundlePath)
{
    // A named data folder wins. With none, a bundle path of "/app" gives "/app/Data"; a null
    // bundle path is treated as empty.
    const CoreString folder = dataFolder && dataFolder[0] != '\0' ? CoreString(dataFolder)
                                                                : AppendPathName(CoreString(bundlePath ? bundlePath : ""), CoreString("Data"));
    return FileSystemSetCurrentDirectory(AbsoluteFolder(folder).c_str());
}

bool PlayerInitEngineNoGraphics(const char* dataFolder, const char* bundlePath)
{
    // With no folder named, the stored one stays empty, and that makes the steps below fall back
    // to the bundle's "Data".
    const CoreString folder = dataFolder && dataFolder[0] != '\0' ? AbsoluteFolder(CoreString(dataFolder)) : CoreString();
    // Cut to the buffer's size less one so that the terminating zero fits; a folder of 2000
    // characters would keep its first 1039.
    const size_t length = std::min<size_t>(folder.size(), kDataFolderCapacity - 1);
    memcpy(s_DataFolder, folder.c_str(), length);
    s_DataFolder[length] = '\0';
    // Relative paths of the data, the extra resources' remap among them, resolve in the data folder; it is
    // current before any loading thread runs.
    PlayerMakeDataFolderCurrent(s_DataFolder, bundlePath);

    // The persistent manager has to exist before the two remaps below, and both are in place
    // before InitializeEngine can ask for a built-in resource.
    ActivePersistentManagerFactory()->create(s_DataFolder);
    // The engine's own resource file ships in the data folder (the bundle's "Data" on a device, any folder a
    // run names here); the extra one is found as named.
    const CoreString builtinResources = s_DataFolder[0] != '\0' ? AppendPathName(CoreString(s_DataFolder), CoreString("orvix default resources"))
                                                         : AppendPathName(CoreString(bundlePath ? bundlePath : ""), CoreString("Data/orvix default resources"));
    PathNamePersistentManagerRemapPath("library/orvix default resources", builtinResources.c_str());
    PathNamePersistentManagerRemapPath("resources/orvix_builtin_extra", "Resources/orvix_builtin_extra");

    if (!InitializeEngine())
    {
        ConsolePrint("PlayerInitEngineNoGraphics: InitializeEngine failed\n");
        return false;
    }

    // A data archive that is there but cannot be read ends start-up: its files must not silently come
    // from the loose copies beside it.
    FileSystemSetArchiveHandlerFactory(&CreateArchiveFileSystem);
    const CoreString archive = DataPath("data.orvix3d");
    // Asked separately from the mount because a missing archive is allowed: the mount fails, this
    // is false, and start-up goes on with loose files. Only a failed mount with the archive
    // present stops it.
    const bool archivePresent = PathIsExistingFile(archive);
    if (!FileSystemMountPlayerDataArchive(CoreString(s_DataFolder), archive) && archivePresent)
    {
        ConsolePrint("\nThe player data archive %s could not be read, quitting player!\n", archive.c_str());
        return false;
    }

    // Checked after the mount, so the archive may be what supplies the file.
    if (!PathIsExistingFile(DataPath("globalgamemanagers")))
    {
        ConsolePrint("No GlobalGameManagers file was found at %s, quitting player!\n", s_DataFolder);
        return false;
    }
    // Errors come back as text; an empty string means the load succeeded.
    CoreString error = LoadGlobalGameManagers(DataPath("globalgamemanagers").c_str());
    if (!error.empty())
    {
        ConsolePrint("PlayerInitEngineNoGraphics settings: %s\n", error.c_str());
        return false;
    }
    // Listeners run with the global managers loaded but before any graphics start.
    GetEngineCallbacks().afterEngineInitNoGraphics.Invoke();
    return true;
}

bool InitializeEngineGraphics()
{
    // A repeated call succeeds without doing anything until CleanupEngineGraphics clears the flag.
    if (s_GraphicsInitialized)
        return true;
    ConsolePrint("Initialize engine version: %s\n", GetEngineVersion());
    InitializeJobSystem();
    InitializeShaderSystem();
    // The second round of class initialisers runs here, not in InitializeEngine, so those classes
    // find the job and shader systems ready.
    CallClassPostInitializers(*GetTypeRegistry());
    MessageHandlerResolve(GetMessageHandler());
    GetBuiltinResourceManager().RegisterBuiltinResources();
    if (GraphicsSettingsExists())
    {
        GraphicsSettingsApplyPlatformDefines(GetGraphicsSettings());
        // CleanupEngineGraphics leaves this callback and the renderer one below registered, so the
        // checks keep a second graphics start from adding them twice.
        if (!GetEngineCallbacks().afterFirstSceneLoaded.IsRegistered(&WarmupPreloadedShaders))
            GetEngineCallbacks().afterFirstSceneLoaded.Register(&WarmupPreloadedShaders);
    }
    if (!GetEngineCallbacks().rendererSceneRelease.IsRegistered(&RendererSceneEndFrameVisibility))
        GetEngineCallbacks().rendererSceneRelease.Register(&RendererSceneEndFrameVisibility);
    // Set before the callbacks so that a listener calling IsEngineGraphicsInitialized gets true.
    s_GraphicsInitialized = true;
    GetEngineCallbacks().afterEngineInitGraphics.Invoke();
    return true;
}

bool PlayerInitEngineGraphics()
{
    if (!InitializeEngineGraphics())
    {
        ConsolePrint("PlayerInitEngineGraphics: InitializeEngineGraphics failed\n");
        return false;
    }
    // An unsupported GPU ends start-up before the managers' assets are loaded; the returned text
    // names what is unsupported and is empty when all is well.
    const CoreString unsupported = GraphicsCapsCheckRequirements(GetGraphicsCaps());
    if (!unsupported.empty())
    {
        ConsolePrint("PlayerInitEngineGraphics: GPU not supported; %s\n", unsupported.c_str());
        return false;
    }
    // The managers themselves came with the first stage. Their assets wait until now, when the
    // shader system and the built-in resources exist.
    CoreString error = LoadGameManagerAssets(DataPath("globalgamemanagers").c_str(), DataPath("globalgamemanagers.assets").c_str(), ~0u);
    if (!error.empty())
    {
        ConsolePrint("PlayerInitEngineGraphics: %s\n", error.c_str());
        return false;
    }
    SetBuiltinShaderTimeParams(-1.0f);
    GetEngineCallbacks().afterGameManagerAssetsLoaded.Invoke();
    return true;
}

AsyncOperation* LoadFirstScene(bool asynchronous)
{
    SceneManagerPrepareFirstScene();
    GetEngineCallbacks().beforeFirstSceneLoad.Invoke();
    // The VR check follows the callbacks, so listeners are told of the first scene whichever side
    // loads it. A device that loads it itself leaves no operation to return.
    if (IVRDevice* vr = GetVRDevice(); vr && vr->LoadsFirstScene())
    {
        vr->LoadFirstScene();
        return nullptr;
    }
    SceneManagerDetachRootTransforms();
    // Time restarts right before the load.
    TimeManagerResetTime(true);
    const char* path = FirstScenePath();
    // Null also means that there is no first scene to load, so callers must accept a null result.
    if (!path)
        return nullptr;
    return LoadFirstSceneFile(path, asynchronous);
}

namespace
{
// As a script's set_active(false): the entry ends as having lost focus and the keyboard goes away.
void HideOnScreenKeyboard()
{
    const ShellCallbacks& shell = GetShellCallbacks();
    // Both shell functions are optional, and focus is reported lost only while a keyboard is
    // actually showing.
    if (shell.keyboardIsActive && shell.keyboardLostFocus && shell.keyboardIsActive())
        shell.keyboardLostFocus();
}
} // namespace

void DropKeyboardFocusForSceneLoad() { HideOnScreenKeyboard(); }

void AfterSceneLoadCleanup()
{
    GetEngineCallbacks().sceneLoadCleanup.Invoke();
    // The temporary textures are collected after the callbacks, so any that listeners give back
    // can go as well.
    if (TemporaryRenderTexturePool* pool = GetTemporaryRenderTexturePoolPtr())
        pool->Collect(0);
    if (GfxDevice* device = GetGfxDevicePtr())
        device->InvalidateState();
    ClearFilePathCache();
    // The full collection follows the callbacks, so managed objects they let go of can be
    // collected in the same pass.
    ManagedFullCollect();
    GetRenderManager().UpdateRendererState();
    // The physics manager is woken again as if just loaded, on every scene load; nothing happens
    // when the slot is empty.
    if (Object* physics = GetGameManagerByIndex(kPhysicsManagerSlot))
        physics->AwakeFromLoad(kDefaultAwakeFromLoad);
    // Runs just the calls that were waiting for loading to complete, once the clean-up above is
    // over.
    if (DelayedCallManager* calls = GetDelayedCallManager())
        calls->Update(kAfterLoadingCompleted);
    QualityApplyCurrent();
}

void SetPlayerPause(PlayerPauseState state, bool notify)
{
    // Three cases change nothing: the state already holds, a focus pause arrives while fully
    // paused, or the build settings do not exist yet. The reverse step, from the focus pause to
    // the full one, does go through.
    if (state == GetPlayerPause() || (state == kPlayerPausedNoFocus && GetPlayerPause() == kPlayerPaused) || !GameManagerExists(kBuildSettingsSlot))
        return;
    IVRDevice* vr = GetVRDevice();
    // The VR device may refuse, and is asked before anything has been told of the change.
    if (vr && !vr->AllowPauseChange(GetPlayerPause(), state))
        return;
    // A pause through lost focus stops audio, video and playables like a full one, but the screen
    // manager, the callbacks and the VR device are not told of it.
    const bool paused = state != kPlayerRunning;
    if (IAudio* audio = GetAudioInterface())
        audio->SetPlayerPause(paused);
    if (IVideo* video = GetVideoInterface())
        video->SetPaused(paused);
    if (DirectorManager* director = GetDirectorManagerPtr())
        director->NotifyApplicationPause(paused);
    // Without this the time spent paused could count as one long frame step on resume.
    TimeManagerResetDeltaNextFrame();
    if (ScreenManager* screen = GetScreenManagerPtr())
    {
        if (state == kPlayerPaused)
            screen->OnPause();
        else if (state == kPlayerRunning)
            screen->OnResume();
    }
    // Stored between the two groups: the subsystems above still see the old state through
    // GetPlayerPause, while the callbacks below see the new one.
    StorePlayerPauseState(state);
    if (state == kPlayerRunning || state == kPlayerPaused)
    {
        // The notify argument silences only these callbacks; the VR device is told either way.
        if (notify)
            GetEngineCallbacks().playerPauseChanged.Invoke(state == kPlayerPaused);
        if (vr)
            vr->OnPauseChanged(state == kPlayerPaused);
    }
}


void SetPlayerFocus(bool focused)
{
    // Until the build settings exist a focus change is dropped altogether and not remembered for
    // later.
    if (!GameManagerExists(kBuildSettingsSlot))
        return;
    // Stored before the message goes out, so a script that asks during it gets the new value.
    s_PlayerHasFocus = focused;
    SendToActiveGameObjects(kOnApplicationFocus, true, focused);
}

bool PlayerHasFocus() { return s_PlayerHasFocus; }

void SendLowMemory()
{
    // The engine's own listeners come before managed code.
    GetEngineCallbacks().lowMemory.Invoke();
    ManagedCallLowMemory();
}

bool PlayerShutdown()
{
    // Stored directly, not through SetPlayerPause, so nobody is notified and the VR device cannot
    // refuse.
    StorePlayerPauseState(kPlayerPaused);
    // Fatal also comes here after a start-up that broke off early. Without player settings there
    // are no scenes or scripts to tell, so only the general teardown below runs.
    if (GameManagerExists(kPlayerSettingsSlot))
    {
        if (InputManager* input = GetInputManagerPtr())
            input->RequestQuit();
        SendToActiveGameObjects(kOnApplicationQuit, false, false);
        if (IAudio* audio = GetAudioInterface())
            audio->PlaybackRegistryPlayerNotify();
        for (int32_t slot : {kNetworkManagerSlot, kMasterServerInterfaceSlot})
            if (GameManager* manager = dynamic_object_cast<GameManager>(GetGameManagerByIndex(slot)))
                manager->GameManagerOnQuit();
        if (ScreenManager* screen = GetScreenManagerPtr())
            screen->RestoreDisplaySettings();
        // Loads still running are waited for first, so none adds objects to a scene that is being
        // released.
        PreloadWaitForAll();
        ReleaseScenes();
    }
    GetEngineCallbacks().beforePlayerShutdown.Invoke();
    DestroyPreloadManager();
    // Follows the quit messages, so preferences that scripts change in them are still written.
    UserDefaultsSynchronize();
    CleanupEngine();
    ReleaseSystemFonts();
    // Must come after CleanupEngine, which asks the persistent manager to forget each manager
    // object as it destroys it.
    ActivePersistentManagerFactory()->destroy();
    AsyncReadManagerDestroy();
    ShutdownScriptingManager();
    // The workers were stopped inside CleanupEngine; the system itself goes last, after the
    // services that could still hold on to it.
    ShutdownJobSystem();
    return true;
}

void CleanupEngine()
{
    // Rendering is finished before any object is destroyed, as frames in flight may still use
    // their resources.
    if (GfxDevice* device = GetGfxDevicePtr())
        device->FinishRendering();
    // No script is left to read an entry still open.
    HideOnScreenKeyboard();
    // Objects go first: destroying them still needs the message handler, the class registry and
    // the script tables taken down below.
    DestroyAllObjectsAtShutdown();
    ShutdownScriptingHelpers();
    MessageHandlerCleanup(GetMessageHandler());
    CallClassCleanups(*GetTypeRegistry());
    DestroyScriptExecutionOrderTable();
    DestroyManagedAttributeManager();
    InvokeGlobalCleanupCallbacks();
    // The pool's textures were released during the object destruction; this removes the pool
    // itself.
    DestroyTemporaryRenderTexturePool();
    ReleaseRendererAnimationBindings();
    // Does nothing when start-up never reached graphics.
    CleanupEngineGraphics();
    StopBatchDeleteThread();
    DestroyScreenManager();
    StopJobSystemWorkers();
    UnregisterCorePlayerLoopHooks();
}

namespace
{
// Everything left once the scene objects had their notices, under the object registry lock. The managers
// are forgotten by the persistent manager with that lock held, so its load lock is taken first, in the
// order loading takes the two.
void DestroyRemainingObjectsLocked()
{
    PersistentManagerLoadLock load;
    // Held to the end of the function; the load lock above must already be taken.
    Mutex::AutoLock lock(GetObjectRegistryLock());
    if (ITextRendering* text = GetTextRenderingInterface())
        text->FlushTextMeshCache();
    if (TemporaryRenderTexturePool* pool = GetTemporaryRenderTexturePoolPtr())
        pool->ReleaseAll();
    // The grab-pass textures were the pool's: forgotten, not given back a second time.
    GrabPassForget();
    // Ordinary objects go first and listeners are told; the second call then takes those marked as
    // not saved.
    DestroyObjectsExceptManagers(true);
    GetEngineCallbacks().afterSceneObjectsDestroyed.Invoke();
    DestroyObjectsExceptManagers(false);
    // Slot 0, the player settings, outlives the other managers.
    for (int32_t slot = kManagerCount - 1; slot >= 1; --slot)
    {
        if (Object* manager = GetGameManagerByIndex(slot))
        {
            // The persistent manager must let go of the manager first, because the call below
            // frees objects that are not persistent.
            PersistentManagerMakeObjectUnpersistent(manager->GetInstanceID(), kUnpersistObjectDestroyed);
            DestroyObjectAndFreeNotPersistent(manager);
            // Emptied at once, so that managers destroyed later in the loop cannot find a freed
            // one through its slot.
            SetGameManager(slot, nullptr);
        }
    }
    dynamic_array<int32_t> rest(kMemTempAlloc);
    CollectInstanceIDsOfType(TypeOf(Object), rest, true);
    // Takes whatever the passes above left, the player settings included. Each ID is looked up
    // again because destroying one object may remove another.
    for (int32_t id : rest)
        if (Object* object = FindRegisteredObject(id))
            DestroyObjectAndFreeNotPersistent(object);
    // The loop stopped at slot 1, so the pointer in slot 0 is cleared here, after its object has
    // gone.
    SetGameManager(kPlayerSettingsSlot, nullptr);
    ReleaseMaterialsGPUState();
}
} // namespace

void DestroyAllObjectsAtShutdown()
{
    GetEngineCallbacks().beforeObjectCleanup.Invoke();
    // Objects not marked as not saved go first, so their disable calls can still reach the marked
    // ones, which the second call destroys.
    DestroyRootGameObjects(true);
    DestroyRootGameObjects(false);
    // Runs before the registry lock is taken, so script code is not called with that lock held.
    NotifyScriptComponentsOfShutdown();

    DestroyRemainingObjectsLocked();
    GetEngineCallbacks().afterObjectCleanup.Invoke();
}

void CleanupEngineGraphics()
{
    if (!s_GraphicsInitialized)
        return;
    ShaderReleaseDefaultForm();
    GetBuiltinResourceManager().DestroyBuiltinResources();
    ShutdownShaderSystem();
    // Lets a later InitializeEngineGraphics start from the beginning.
    s_GraphicsInitialized = false;
}

void RuntimeCleanup()
{
    // Also reached through Fatal; a second call finds the flag cleared and does nothing.
    if (!s_RuntimeInitialized)
        return;
    s_RuntimeInitialized = false;
    ExecuteRuntimeCleanups();
    // These statics return to their first values so that a new RuntimeInitialize in the same
    // process behaves like the first.
    s_LevelStateReset = false;
    s_PlayerHasFocus = true;
    FileSystemSetCurrentDirectory("");
    // A start-up that ended early had no shutdown: the reader's cached files go before their file system.
    AsyncReadManagerDestroy();
    DestroyFileSystem();
    s_DataFolder[0] = '\0';
    // Memory comes last, since destroying the file system still frees into it.
    MemoryManagerFrameMaintenance(true);
    MemoryManagerThreadCleanup();
}

void SleepTenMilliseconds()
{
    // Ten million nanoseconds, which is ten milliseconds.
    timespec wait = {0, 10 * 1000 * 1000};
    // When a signal interrupts the sleep, nanosleep writes the time left into the same variable.
    // Interrupted after 4 ms, the next turn sleeps about 6 ms and not the full 10. Any other error
    // ends the wait.
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR)
    {
    }
}
