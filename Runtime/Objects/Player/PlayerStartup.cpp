/*
 * Takes the player through its life: runtime set-up, engine start without graphics, graphics
 * start, first scene, pause and focus changes, and shutdown. Start-up stages report failure by
 * returning false, and the graphics stage reads from the data folder recorded by the stage before
 * it. PlayerShutdown calls CleanupEngine, which destroys the objects before it tears down classes,
 * modules and graphics; RuntimeCleanup is a separate step that undoes RuntimeInitialize. Most
 * outside work goes through optional service pointers and callback lists, so the order of the
 * calls is what this code itself guarantees.
 */
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Objects/Player/PlayerStartup.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/EngineVersion.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Strings/PathUtils.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/DelayedCallManager.h"
#include "Runtime/Objects/GameObjects/GarbageCollector.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Player/EngineServices.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Serialization/Archive/ArchiveFileSystem.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Serialization/Files/FileUtilities.h"

// No type record is given for the payload, just the type name; SetPlayerFocus sends its flag as
// the number 1 or 0.
MessageIdentifier kOnApplicationPause("OnApplicationPause", kMessageScriptsReceive, nullptr, "bool");
MessageIdentifier kOnApplicationFocus("OnApplicationFocus", kMessageScriptsReceive, nullptr, "bool");
MessageIdentifier kOnApplicationQuit("OnApplicationQuit", kMessageScriptsReceive);

namespace
{
// Includes the terminator, so at most 1039 characters of the folder are kept.
const size_t kDataFolderCapacity = 1040;
// The same value as kHideFlagDontUnloadLevelObject, so an object kept across a level change is
// also spared by the first shutdown passes.
const uint32_t kHideFlagDontSave = 4;

bool s_RuntimeInitialized = false;
bool s_GraphicsInitialized = false;
PlayerPauseState s_PauseState = kPlayerRunning;
char s_DataFolder[kDataFolderCapacity] = {};
const PersistentManagerFactory* s_PersistentManagerFactory = nullptr;
PersistentManagerRemapPathFunction s_RemapPath = nullptr;
// Set once the initial level reset has been sent; RuntimeCleanup clears it so that a later start
// sends it again.
bool s_LevelStateReset = false;
const EngineModuleCallbacks* s_ModuleCallbacks = nullptr;

using engineservices::Call;
using engineservices::Services;

// Valid once the data folder is stored: "A/Data" and "data.orvix3d" give "A/Data/data.orvix3d".
CoreString DataPath(const char* name)
{
    CoreString path(s_DataFolder);
    path += "/";
    path += name;
    return path;
}

// Without an argument the payload keeps its default and the value of argument is ignored.
void SendToActiveGameObjects(const MessageIdentifier& message, bool hasArgument, bool argument)
{
    MessageData data;
    if (hasArgument)
        data.payload = argument ? 1 : 0;
    SendMessageToActiveGameObjects(message, data);
}

bool IsRootGameObject(GameObject* go)
{
    Transform* t = go->QueryComponent<Transform>();
    return t == nullptr || t->GetParent() == nullptr;
}

// With skipDontSave, objects lacking a Transform count as roots; without it they are left to
// DestroyObjectsExceptManagers. Persistent objects are passed over in both modes.
void DestroyRootGameObjects(bool skipDontSave)
{
    dynamic_array<int32_t> ids(kMemTempAlloc);
    CollectInstanceIDsOfType(TypeOf(GameObject), ids, true);
    for (int32_t id : ids)
    {
        // Looked up afresh, because destroying an earlier root may already have removed this one.
        GameObject* go = dynamic_object_cast<GameObject>(FindRegisteredObject(id));
        if (!go || go->IsPersistent())
            continue;
        if (skipDontSave && (go->GetHideFlags() & kHideFlagDontSave) != 0)
            continue;
        // With the first pass's transform-less rule: only objects without a parent start a destruction.
        // Deactivated first, so behaviours get their disable calls; the children go with it.
        if (skipDontSave ? IsRootGameObject(go) : (go->QueryComponent<Transform>() && IsRootGameObject(go)))
            DestroyObjectChecked(go, true);
    }
}

// Unlike the root pass, this takes persistent objects as well and ignores hierarchy; game managers
// are left for the ordered loop in DestroyAllObjectsAtShutdown.
void DestroyObjectsExceptManagers(bool skipDontSave)
{
    dynamic_array<int32_t> ids(kMemTempAlloc);
    CollectInstanceIDsOfType(TypeOf(Object), ids, true);
    for (int32_t id : ids)
    {
        Object* object = FindRegisteredObject(id);
        if (!object || object->Is<GameManager>())
            continue;
        if (skipDontSave && (object->GetHideFlags() & kHideFlagDontSave) != 0)
            continue;
        DestroyObjectAndFreeNotPersistent(object);
    }
}
} // namespace

// Works from a snapshot of IDs, since a receiver may activate, deactivate or destroy objects and
// so change the lists being walked. An object activated during the send is not in the snapshot and
// gets nothing.
void SendMessageToActiveGameObjects(const MessageIdentifier& message, const MessageData& data)
{
    dynamic_array<int32_t> ids(kMemTempAlloc);
    // Both lists are circular with the head as sentinel: the walk starts after the head and ends
    // on reaching it again. Tagged objects come before untagged ones.
    for (GameObjectListNode* list : {&GameObject::GetActiveTaggedList(), &GameObject::GetActiveUntaggedList()})
        for (GameObjectListNode* node = list->next; node && node != list; node = node->next)
            if (node->owner)
                ids.push_back(node->owner->GetInstanceID());
    for (int32_t id : ids)
    {
        GameObject* go = dynamic_object_cast<GameObject>(FindRegisteredObject(id));
        // Drops objects that an earlier receiver destroyed or switched off.
        if (!go || !go->IsActive())
            continue;
        // A fresh copy per object keeps one receiver's changes to the data from reaching the next
        // object.
        MessageData copy = data;
        GameObjectSendMessage(go, message, copy);
    }
}

void SetPersistentManagerFactory(const PersistentManagerFactory* factory) { s_PersistentManagerFactory = factory; }
void SetPersistentManagerRemapPath(PersistentManagerRemapPathFunction function) { s_RemapPath = function; }
void PersistentManagerRemapPath(const char* name, const char* path)
{
    // Until a function is installed, a remap request is dropped silently, so it has to be set
    // before PlayerInitEngineNoGraphics runs.
    if (s_RemapPath)
        s_RemapPath(name, path);
}
void SetEngineModuleCallbacks(const EngineModuleCallbacks* callbacks) { s_ModuleCallbacks = callbacks; }
const char* GetPlayerDataFolder() { return s_DataFolder; }
bool IsEngineGraphicsInitialized() { return s_GraphicsInitialized; }

void RuntimeInitialize()
{
    if (s_RuntimeInitialized)
        return;
    // Set before the work begins, so a nested call from one of the registered initialisations
    // returns at once.
    s_RuntimeInitialized = true;
    SetMainThreadId();
    EnsureMemoryManagerInitialized();
    // A file system that already exists is kept.
    if (GetFileSystem() == nullptr)
        CreateFileSystem();
    // Runs last, so the registered functions find the main thread ID, the memory manager and the
    // file system in place.
    ExecuteRuntimeInitializations();
}

// The order is a chain of dependencies: classes are registered before the runtime types are built
// from the registry, and message handling and the manager types come before modules and class
// initialisers run.
bool InitializeEngine()
{
    SetMainThreadId();
    Call(Services().startBatchDeleteThread);
    RegisterAllClasses();
    InitializeRuntimeTypes(*GetTypeRegistry());
    MarkTypesWithoutReferenceScan();
    MessageHandlerInitialize(GetMessageHandler(), GetTypeRegistry(), TypeOf(Object));
    InitializeGameManagerTypes();
    if (s_ModuleCallbacks)
        Call(s_ModuleCallbacks->initialize);
    Call(Services().createScreenManager);
    CallClassInitializers(*GetTypeRegistry());
    SetWorldPlayingFlag(true);
    RegisterCorePlayerLoopHooks();
    // Modules that keep per-level state (physics resets its scene) start from it as after a level unload.
    if (!s_LevelStateReset)
    {
        s_LevelStateReset = true;
        GetEngineCallbacks().resetLevelState.Invoke();
    }
    return true;
}

bool PlayerInitEngineNoGraphics(const char* dataFolder, const char* bundlePath)
{
    const char* folder = dataFolder ? dataFolder : "";
    // Longer folders are cut, not rejected: 1100 characters become the first 1039, and the
    // terminator is written right after them.
    const size_t length = std::min(strlen(folder), kDataFolderCapacity - 1);
    memcpy(s_DataFolder, folder, length);
    s_DataFolder[length] = '\0';

    // The factory runs first, so the path remaps below and the engine initialisation find its
    // manager created.
    if (s_PersistentManagerFactory && s_PersistentManagerFactory->create)
        s_PersistentManagerFactory->create(s_DataFolder);
    // The engine's own resource file ships in the data folder (the bundle's "Data" on a device, any folder a
    // run names here); the extra one is found as named.
    const CoreString builtinResources = folder[0] != '\0' ? AppendPathName(CoreString(s_DataFolder), CoreString("orvix default resources"))
                                                         : AppendPathName(CoreString(bundlePath ? bundlePath : ""), CoreString("Data/orvix default resources"));
    PersistentManagerRemapPath("library/orvix default resources", builtinResources.c_str());
    PersistentManagerRemapPath("resources/orvix_builtin_extra", "Resources/orvix_builtin_extra");

    if (!InitializeEngine())
    {
        ConsolePrint("PlayerInitEngineNoGraphics: InitializeEngine failed\n");
        return false;
    }

    // A data archive that is there but cannot be read ends start-up: its files must not silently come
    // from the loose copies beside it.
    FileSystemSetArchiveHandlerFactory(&CreateArchiveFileSystem);
    const CoreString archive = DataPath("data.orvix3d");
    const bool archivePresent = PathIsExistingFile(archive);
    // Mounted before the lookups below, so they run with the archive in place. If no archive file
    // exists, a failed mount is accepted and start-up goes on with loose files; if one exists, the
    // same failure ends it.
    if (!FileSystemMountPlayerDataArchive(CoreString(s_DataFolder), archive) && archivePresent)
    {
        ConsolePrint("\nThe player data archive %s could not be read, quitting player!\n", archive.c_str());
        return false;
    }

    if (!PathIsExistingFile(DataPath("globalgamemanagers")))
    {
        ConsolePrint("No GlobalGameManagers file was found at %s, quitting player!\n", s_DataFolder);
        return false;
    }
    CoreString error = LoadGlobalGameManagers(DataPath("globalgamemanagers").c_str());
    // The loaders return an error text, and an empty one means success.
    if (!error.empty())
    {
        ConsolePrint("PlayerInitEngineNoGraphics settings: %s\n", error.c_str());
        return false;
    }
    GetEngineCallbacks().afterEngineInitNoGraphics.Invoke();
    return true;
}

bool InitializeEngineGraphics()
{
    // Repeated calls succeed without doing the work again until CleanupEngineGraphics resets the
    // flag.
    if (s_GraphicsInitialized)
        return true;
    ConsolePrint("Initialize engine version: %s\n", GetEngineVersion());
    EngineServices& s = Services();
    Call(s.initializeJobSystem);
    Call(s.initializeShaderSystem);
    CallClassPostInitializers(*GetTypeRegistry());
    MessageHandlerResolve(GetMessageHandler());
    Call(s.createBuiltinResources);
    // The registration is not removed by CleanupEngineGraphics, so this check keeps a second
    // graphics start from adding the same function twice.
    if (s.rendererSceneReleaseFrameList && !GetEngineCallbacks().rendererSceneRelease.IsRegistered(s.rendererSceneReleaseFrameList))
        GetEngineCallbacks().rendererSceneRelease.Register(s.rendererSceneReleaseFrameList);
    // Set before the callbacks, so a handler asking IsEngineGraphicsInitialized already gets true.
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
    EngineServices& s = Services();
    if (s.checkGraphicsRequirements)
    {
        const char* unsupported = s.checkGraphicsRequirements();
        // A null or empty text means the device meets the requirements; anything else is the
        // reason printed.
        if (unsupported && unsupported[0] != '\0')
        {
            ConsolePrint("PlayerInitEngineGraphics: GPU not supported; %s\n", unsupported);
            return false;
        }
    }
    CoreString error = LoadGameManagerAssets(DataPath("globalgamemanagers").c_str(), DataPath("globalgamemanagers.assets").c_str(), ~0u);
    if (!error.empty())
    {
        ConsolePrint("PlayerInitEngineGraphics: %s\n", error.c_str());
        return false;
    }
    if (s.setBuiltinShaderTimeParams)
        s.setBuiltinShaderTimeParams(-1.0f);
    GetEngineCallbacks().afterGameManagerAssetsLoaded.Invoke();
    return true;
}

// A null result is not necessarily a failure: it is also returned when a VR device has taken over
// the load, and when there is no path or no loader.
void* LoadFirstScene(bool asynchronous)
{
    EngineServices& s = Services();
    Call(s.prepareFirstScene);
    GetEngineCallbacks().beforeFirstSceneLoad.Invoke();
    // This branch leaves before the root transforms are detached and the time is reset, and the
    // asynchronous flag is not passed on to the device.
    if (IVRDevice* vr = GetVRDevice(); vr && vr->LoadsFirstScene())
    {
        vr->LoadFirstScene();
        return nullptr;
    }
    Call(s.detachRootTransforms);
    TimeManagerResetTime(true);
    const char* path = s.firstScenePath ? s.firstScenePath() : nullptr;
    if (!path || !s.loadFirstSceneFile)
        return nullptr;
    return s.loadFirstSceneFile(path, asynchronous);
}

// The scene-load callbacks go first and the quality settings are applied last, after the managed
// collection, the renderer preparation and the delayed calls that wait for loading to complete.
void AfterSceneLoadCleanup()
{
    EngineServices& s = Services();
    GetEngineCallbacks().sceneLoadCleanup.Invoke();
    if (s.renderTexturePoolCollect)
        s.renderTexturePoolCollect(0);
    if (GfxDevice* device = GetGfxDevicePtr())
        device->InvalidateState();
    Call(s.clearFilePathCache);
    Call(s.managedFullCollect);
    Call(s.prepareRenderersForFrame);
    if (Object* physics = GetGameManagerByIndex(kPhysicsManagerSlot))
        physics->AwakeFromLoad(kDefaultAwakeFromLoad);
    if (DelayedCallManager* calls = GetDelayedCallManager())
        calls->Update(kAfterLoadingCompleted);
    Call(s.qualityApplyCurrent);
}

void SetPlayerPause(PlayerPauseState state, bool notify)
{
    // A request for the current state does nothing, and a soft pause cannot weaken a full one: 2
    // to 1 is ignored, while 1 to 2 and 2 to 0 go through. Nothing happens either before the build
    // settings exist.
    if (state == s_PauseState || (state == kPlayerPausedNoFocus && s_PauseState == kPlayerPaused) || !GameManagerExists(kBuildSettingsSlot))
        return;
    IVRDevice* vr = GetVRDevice();
    // The device may refuse, so it is asked before audio, video or the stored state has been
    // touched.
    if (vr && !vr->AllowPauseChange(s_PauseState, state))
        return;
    // Both the soft and the full pause stop audio, video and the director; the difference lies in
    // the screen and the notifications below.
    const bool paused = state != kPlayerRunning;
    if (IAudio* audio = GetAudioInterface())
        audio->SetPlayerPause(paused);
    if (IVideo* video = GetVideoInterface())
        video->SetPause(paused);
    if (Services().directorSetPaused)
        Services().directorSetPaused(paused);
    // Makes the next frame's delta start afresh, so the time spent paused does not arrive as one
    // long step.
    TimeManagerResetDeltaNextFrame();
    // A soft pause leaves the screen alone, yet returning to running from either pause calls
    // screenResume.
    if (state == kPlayerPaused)
        Call(Services().screenPause);
    else if (state == kPlayerRunning)
        Call(Services().screenResume);
    // Stored before the notifications, so a handler that calls GetPlayerPause sees the new state.
    s_PauseState = state;
    // Entering the soft pause notifies nobody. Going 0, 1, 0 with notify set therefore gives a
    // single playerPauseChanged call, with false. The VR device is told whatever notify says.
    if (state == kPlayerRunning || state == kPlayerPaused)
    {
        if (notify)
            GetEngineCallbacks().playerPauseChanged.Invoke(state == kPlayerPaused);
        if (vr)
            vr->OnPauseChanged(state == kPlayerPaused);
    }
}

PlayerPauseState GetPlayerPause() { return s_PauseState; }

void SetPlayerFocus(bool focused)
{
    if (GameManagerExists(kBuildSettingsSlot))
        SendToActiveGameObjects(kOnApplicationFocus, true, focused);
}

void SendLowMemory()
{
    GetEngineCallbacks().lowMemory.Invoke();
    Call(Services().managedCallLowMemory);
}

bool GetRunInBackground()
{
    // Before the settings are loaded the answer is false.
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    return settings != nullptr && settings->runInBackground;
}

bool PlayerShutdown()
{
    EngineServices& s = Services();
    // Written directly instead of through SetPlayerPause, so no pause notifications go out, and a
    // later request for a full pause is a no-op.
    s_PauseState = kPlayerPaused;
    // Without player settings the quit messages, the manager notifications and the scene release
    // are skipped; the teardown below still runs.
    if (GameManagerExists(kPlayerSettingsSlot))
    {
        Call(s.inputRequestQuit);
        // Sent while the game objects are still alive, since CleanupEngine destroys them.
        SendToActiveGameObjects(kOnApplicationQuit, false, false);
        if (IAudio* audio = GetAudioInterface())
            audio->PlaybackRegistryPlayerNotify();
        for (int32_t slot : {kNetworkManagerSlot, kMasterServerInterfaceSlot})
            if (GameManager* manager = dynamic_object_cast<GameManager>(GetGameManagerByIndex(slot)))
                manager->GameManagerOnQuit();
        Call(s.screenRestoreDisplaySettings);
        // Pending loads finish before the scenes they may be filling are released.
        Call(s.preloadWaitForAll);
        Call(s.releaseScenes);
    }
    GetEngineCallbacks().beforePlayerShutdown.Invoke();
    Call(s.destroyPreloadManager);
    Call(s.userDefaultsSynchronize);
    // Comes before the persistent manager, scripting and the job system go, because destroying the
    // objects still uses them; the manager slots, for one, are made unpersistent on the way.
    CleanupEngine();
    Call(s.releaseSystemFonts);
    if (s_PersistentManagerFactory && s_PersistentManagerFactory->destroy)
        s_PersistentManagerFactory->destroy();
    Call(s.scriptingManagerShutdown);
    Call(s.shutdownJobSystem);
    return true;
}

void CleanupEngine()
{
    EngineServices& s = Services();
    // Rendering is finished first, so the device is done with the objects about to be destroyed.
    if (GfxDevice* device = GetGfxDevicePtr())
        device->FinishRendering();
    DestroyAllObjectsAtShutdown();
    Call(s.scriptingShutdownHelpers);
    // Class cleanups follow the destruction of the instances, and graphics goes after the modules.
    CallClassCleanups(*GetTypeRegistry());
    if (s_ModuleCallbacks)
        Call(s_ModuleCallbacks->cleanup);
    CleanupEngineGraphics();
    Call(s.stopBatchDeleteThread);
    Call(s.destroyScreenManager);
    Call(s.stopJobSystemWorkers);
    UnregisterCorePlayerLoopHooks();
}

// Destroys in widening sweeps: game object roots, then other objects, both first sparing those
// with the keep flag and then without that exception, next the managers by slot, and finally
// whatever is still registered.
void DestroyAllObjectsAtShutdown()
{
    EngineServices& s = Services();
    GetEngineCallbacks().beforeObjectCleanup.Invoke();
    DestroyRootGameObjects(true);
    DestroyRootGameObjects(false);

    // Held until the function returns, so the services and callbacks below run under the registry
    // lock; the two root passes above run before it is taken.
    Mutex::AutoLock lock(GetObjectRegistryLock());
    if (ITextRendering* text = GetTextRenderingInterface())
        text->DestroyAllCachedTextMeshes();
    Call(s.renderTexturePoolReleaseAll);
    Call(s.forgetGrabPassTextures);
    DestroyObjectsExceptManagers(true);
    // At this point the flagged objects and the managers may still exist, so handlers can rely on
    // the managers.
    GetEngineCallbacks().afterSceneObjectsDestroyed.Invoke();
    DestroyObjectsExceptManagers(false);
    // Slot 0, the player settings, outlives the other managers.
    for (int32_t slot = kManagerCount - 1; slot >= 1; --slot)
    {
        if (Object* manager = GetGameManagerByIndex(slot))
        {
            // The link to the file is cut before the object is freed, and the slot is cleared
            // afterwards so that it does not keep a dangling pointer.
            PersistentManagerMakeObjectUnpersistent(manager->GetInstanceID(), kUnpersistObjectDestroyed);
            DestroyObjectAndFreeNotPersistent(manager);
            SetGameManager(slot, nullptr);
        }
    }
    // Collected anew, because the sweeps above have emptied most of the registry. This one has no
    // exceptions and so takes the player settings too.
    dynamic_array<int32_t> rest(kMemTempAlloc);
    CollectInstanceIDsOfType(TypeOf(Object), rest, true);
    for (int32_t id : rest)
        if (Object* object = FindRegisteredObject(id))
            DestroyObjectAndFreeNotPersistent(object);
    // The sweep has destroyed the settings, so their slot is cleared just after it.
    SetGameManager(kPlayerSettingsSlot, nullptr);
    Call(s.releaseMaterialsGPUState);
    GetEngineCallbacks().afterObjectCleanup.Invoke();
}

void CleanupEngineGraphics()
{
    // Makes the call harmless when graphics never started or was already cleaned up.
    if (!s_GraphicsInitialized)
        return;
    EngineServices& s = Services();
    Call(s.destroyBuiltinResources);
    Call(s.shutdownShaderSystem);
    s_GraphicsInitialized = false;
}

void RuntimeCleanup()
{
    if (!s_RuntimeInitialized)
        return;
    s_RuntimeInitialized = false;
    // The registered cleanups run while the file system still exists, and the memory manager is
    // tidied last, after the others have released their memory.
    ExecuteRuntimeCleanups();
    s_LevelStateReset = false;
    DestroyFileSystem();
    s_DataFolder[0] = '\0';
    MemoryManagerFrameMaintenance(true);
    MemoryManagerThreadCleanup();
}

void SleepTenMilliseconds()
{
    timespec wait = {0, 10 * 1000 * 1000};
    // An interrupted nanosleep writes the remaining time back into wait: stopped after 4 ms, it
    // sleeps the other 6 instead of starting over. Errors other than an interruption end the loop.
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR)
    {
    }
}
