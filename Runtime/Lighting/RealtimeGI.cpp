/*
 * Runs the realtime global illumination solver alongside the engine. EnlightenRuntimeManager keeps
 * the solver's update manager in step with a data store: scene loading fills the store, and the
 * registration methods add or remove systems and probe sets by comparing wanted hashes with
 * registered ones. Each frame Update renders dirty surfaces, sends changed environment, lights and
 * properties, runs the solver, uploads atlases and announces new output. Probe sets write straight
 * into one coefficient array, so they must be unregistered before it is resized. HLRTThreadGroup
 * supplies the worker threads, and the initialise and clean-up functions own the one manager
 * instance.
 */
#include "Runtime/Lighting/RealtimeGI.h"
#include "Runtime/Lighting/RealtimeGIDebug.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Math/SphericalHarmonics.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Strings/StringUtils.h"
#include "Runtime/Foundation/Threads/ProcessorCount.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Foundation/Math/ColorSpace.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightHelpers.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Lighting/SceneGIMappingLookups.h"
#include "Runtime/Lighting/SkyboxDrawing.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/gi/GIInputs.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/RenderTexturePool.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/Loading/SceneLoading.h"
#include "Runtime/Objects/Managers/BuildSettings.h"
#include "Runtime/Objects/Player/PlayerLoop.h"

namespace
{
// Null before InitializeRealtimeGI and after CleanupRealtimeGI; the frame step and
// GetGIFalloffTable test it for that reason.
EnlightenRuntimeManager* s_RealtimeGIManager = nullptr;
// Holds 22 or 4, as SelectGIOutputFormat decides. The manager remembers the value it was built
// with, and a later change makes it rebuild.
int32_t s_IrradianceFormat = 22;

// Kit allocations go to the labelled GI memory.
class GIKitAllocator : public Geo::IGeoMemoryAllocator
{
public:
    void* Allocate(size_t size, size_t alignment, const char*) override
    {
        // An empty request still takes one byte, and alignment is raised to at least 16. Failure
        // is allowed, so kit allocations can return null and their users have to check.
        return AllocateWithLabel(size == 0 ? 1 : size, alignment < 16 ? 16 : alignment, kMemGI, kAllowFailure, __FILE__, __LINE__);
    }
    void Free(void* p, const char*) override
    {
        if (p)
            ORVIX_FREE(kMemGI, p);
    }
};
GIKitAllocator* s_Allocator = nullptr;

// Raw copy of the first eight bytes into a and the last eight into b. HashOfGuid does the reverse,
// so a round trip gives the same sixteen bytes.
Geo::GeoGuid GuidOf(const uint8_t* bytes)
{
    Geo::GeoGuid g;
    memcpy(&g.a, bytes, 8);
    memcpy(&g.b, bytes + 8, 8);
    return g;
}

HashList SortedUnique(HashList list)
{
    std::sort(list.begin(), list.end(), Hash128Less());
    // std::unique only drops neighbouring duplicates, which is why the list is sorted first.
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

// A system's identifier is the input system hash the mapping places it by.
Hash128Value HashOfGuid(const Geo::GeoGuid& guid)
{
    Hash128Value h;
    memcpy(h.bytes, &guid.a, 8);
    memcpy(h.bytes + 8, &guid.b, 8);
    return h;
}

bool RealtimeLightmapsEnabled()
{
    LightmapSettings* settings = GetLightmapSettings();
    return settings && settings->GetGISettings().m_EnableRealtimeLightmaps;
}

int32_t CurrentLightmapsMode()
{
    LightmapSettings* settings = GetLightmapSettings();
    // Without lightmap settings the mode counts as 0, and the manager is then built without
    // directional output.
    return settings ? settings->GetLightmapsMode() : 0;
}

void RealtimeGIUpdate()
{
    if (s_RealtimeGIManager)
        s_RealtimeGIManager->Update();
}

} // namespace

void SelectGIOutputFormat()
{
    // Shared-exponent HDR where the device samples it; RGBM in 8-bit RGBA elsewhere.
    s_IrradianceFormat = GetGraphicsCaps().textureFormatSupport[kTexFormatRGB9E5] != 0 ? 22 : 4;
}

namespace
{
void InitializeRealtimeGIStep(void*) { InitializeRealtimeGI(); }
// Shutdown cleans up through the engine's shutdown callbacks; the clean-up step only catches a process that
// never ran the player's shutdown (tools), and does nothing after it but take the shutdown entry away.
void CleanupRealtimeGIStep(void*)
{
    GetEngineCallbacks().beforePlayerShutdown.Unregister(&CleanupRealtimeGI);
    CleanupRealtimeGI();
}
RuntimeInitializeAndCleanupRegistrar s_RealtimeGI(&InitializeRealtimeGIStep, &CleanupRealtimeGIStep, 0);
} // namespace

void InsertSortedUnique(std::vector<Geo::GeoGuid>& set, const Geo::GeoGuid& id)
{
    // The set must already be in ascending order, since the position is found by binary search. An
    // identifier that is present is left alone, so marking a system dirty twice has no further
    // effect.
    const auto at = std::lower_bound(set.begin(), set.end(), id);
    if (at == set.end() || *at != id)
        set.insert(at, id);
}

int32_t GetRealtimeGIWorkerCount(int32_t processorCount, int32_t cpuUsagePercent)
{
    // The percentage is held between 0 and 100 and the product is cut down to a whole number: 6
    // processors at 40 percent give 2.4, hence 2 workers. The result is at least 1, even at 0
    // percent.
    const float usage = std::clamp(static_cast<float>(cpuUsagePercent) / 100.0f, 0.0f, 1.0f);
    int32_t n = static_cast<int32_t>(static_cast<float>(processorCount) * usage);
    n = std::min(n, processorCount);
    return n > 1 ? n : 1;
}

int32_t GetRealtimeGIWorkerCount(int32_t processorCount)
{
    // Without graphics settings the share is 0, which leaves a single worker.
    const int32_t usage = GraphicsSettingsExists() ? GetGraphicsSettings().GetCurrentTierSettings().realtimeGICPUUsage : 0;
    return GetRealtimeGIWorkerCount(processorCount, usage);
}

HLRTThreadGroup::HLRTThreadGroup(int32_t threadCount) : m_ThreadCount(threadCount < 1 ? 1 : threadCount) {}

HLRTThreadGroup::~HLRTThreadGroup() { Stop(); }

// Counterpart of the placement new in RecreateUpdateManager: the destructor stops the workers,
// then the raw memory goes back under the same label. The object must not be touched afterwards.
void HLRTThreadGroup::Release()
{
    this->~HLRTThreadGroup();
    ORVIX_FREE(kMemGI, this);
}

// Body of each worker. It sleeps on the start event, works through its assigned task, reports on
// the done event and sleeps again, until it is told to quit.
void* HLRTThreadGroup::WorkerLoop(void* record)
{
    Worker& w = *static_cast<Worker*>(record);
    w.thread->SetPriority(kThreadPriorityBelowNormal);
    ConsolePrint("  Thread -> id: %llx -> priority: %d \n", static_cast<unsigned long long>(CurrentThreadId()), w.thread->m_Priority);
    while (!w.thread->IsQuitSignalled())
    {
        w.start.WaitForSignal();
        // Tested again after waking, because Stop wakes the thread with the same event that
        // announces work.
        if (w.thread->IsQuitSignalled())
            break;
        // Calls the task repeatedly until it reports that nothing is left or its stop condition
        // holds. A worker woken without a task goes straight on to report completion.
        if (Enlighten::ThreadTask* task = w.task)
            while (Enlighten::ThreadWork(task->context, task->value) && !(task->stop && task->stop->ShouldStop()))
            {
            }
        w.task = nullptr;
        // The start event must be reset before done is signalled. Once done is seen, Execute can
        // return and be called again at once, and a later reset would wipe out that new start
        // signal and leave both sides waiting.
        w.start.Reset();
        w.done.Signal();
    }
    return nullptr;
}

void HLRTThreadGroup::Start()
{
    // Stopping first lets a running group be started again without leaking its threads.
    Stop();
    m_Threads.resize(static_cast<size_t>(m_ThreadCount), nullptr);
    m_Workers.resize(static_cast<size_t>(m_ThreadCount), nullptr);
    for (int32_t i = 0; i < m_ThreadCount; ++i)
    {
        // All threads, records and events exist before the first thread runs. Both arrays have
        // their final size by then.
        m_Threads[static_cast<size_t>(i)] = OrvixNew<Thread>(kMemGI);
        m_Workers[static_cast<size_t>(i)] = OrvixNew<Worker>(kMemGI);
        m_Workers[static_cast<size_t>(i)]->start.Create();
        m_Workers[static_cast<size_t>(i)]->done.Create();
    }
    ConsolePrint("Setting up %d worker threads for Enlighten.\n", m_ThreadCount);
    for (int32_t i = 0; i < m_ThreadCount; ++i)
    {
        Worker& w = *m_Workers[static_cast<size_t>(i)];
        w.task = nullptr;
        // The record is complete before Run, because WorkerLoop reads the thread pointer from it
        // straight away.
        w.thread = m_Threads[static_cast<size_t>(i)];
        w.start.Reset();
        w.thread->SetName("EnlightenWorker");
        w.thread->Run(&WorkerLoop, &w, 0, -1);
    }
}

void HLRTThreadGroup::Stop()
{
    for (size_t i = 0; i < m_Threads.size(); ++i)
    {
        Thread* thread = m_Threads[i];
        Worker* worker = i < m_Workers.size() ? m_Workers[i] : nullptr;
        if (thread && worker && thread->IsRunning())
        {
            // The quit flag is raised before the wake-up, so the woken worker finds it and leaves
            // its loop. The events are destroyed only after the thread has ended, since it may
            // still be using them.
            thread->SignalQuit();
            worker->start.Signal();
            thread->WaitForExit(true);
        }
        if (thread)
            OrvixDelete(thread, kMemGI);
        if (worker)
        {
            worker->start.Destroy();
            worker->done.Destroy();
            OrvixDelete(worker, kMemGI);
        }
    }
    m_Threads.clear();
    m_Workers.clear();
}

// Hands one task to each worker and blocks until all have finished. The array must hold at least
// as many tasks as there are workers and stay valid until the call returns.
void HLRTThreadGroup::Execute(Enlighten::ThreadTask* tasks)
{
    for (size_t i = 0; i < m_Workers.size(); ++i)
    {
        m_Workers[i]->task = &tasks[i];
        // Done is reset before the start signal. The other way round, a quick worker's completion
        // could be erased and the wait below would never end.
        m_Workers[i]->done.Reset();
        m_Workers[i]->start.Signal();
    }
    for (Worker* w : m_Workers)
        w->done.WaitForSignal();
}

void HLRTManager::Release()
{
    // The object was placed in kit memory by RecreateUpdateManager, so it is destroyed by hand and
    // freed through the kit.
    this->~HLRTManager();
    Geo::GeoFree(this, "HLRTManager this");
}

// Makes the engine's own system type, which carries the atlas. UpdateRegisteredSystems casts the
// manager's systems to this type. Null when memory runs out.
Enlighten::BaseSystem* HLRTManager::CreateSystem()
{
    void* memory = Geo::GeoAlloc(sizeof(AtlasedSystem), "AtlasedSystem");
    return memory ? new (memory) AtlasedSystem() : nullptr;
}

// The processor count is read once and reused when deciding on the number of workers. The update
// manager itself is created later, when it is first needed.
EnlightenRuntimeManager::EnlightenRuntimeManager() : m_ProcessorCount(GetProcessorCount())
{
    m_Environment.b = 8;
}

namespace
{
// What light probes are handed as their realtime coefficients. Probes with probes of their own keep it
// through a detach (null is refused there), so it is emptied whenever the array it points into moves or goes.
LightProbeRealtimeSource s_ProbeSource = {nullptr, 0};
} // namespace

// Tears down from the users towards the data: the light probes lose their coefficients, systems
// and probe sets leave the solver, then the atlases go, then the solver itself, and the store's
// data last, because the solver's objects were made from it.
EnlightenRuntimeManager::~EnlightenRuntimeManager()
{
    s_ProbeSource = {nullptr, 0};
    if (LightProbes* probes = GetCurrentLightProbes())
        probes->SetRealtimeCoefficients(nullptr);
    m_Store.DropSystemsMissingFrom(m_RegisteredSystems, m_UpdateManager);
    if (m_UpdateManager)
    {
        RemoveAllFromUpdateManager(true);
        m_UpdateManager->Update();
    }
    m_MaterialsDirty.clear();
    m_AlbedoReady.clear();
    m_Atlases.ReleaseAll();
    m_Lights.Clear();
    m_EnvironmentHash = Hash128();
    ReleaseUpdateManager();
    m_Store.RemoveAll();
    // Lights may hold the table beyond this: its contents go with the last reference.
    if (m_FalloffTable)
        m_FalloffTable->Release();
    m_FalloffTable = nullptr;
}

void EnlightenRuntimeManager::ReleaseUpdateManager()
{
    // Everything below depends on the manager. The registration records are cleared with it,
    // because the object pointers in them would otherwise point at released systems and probe
    // sets.
    if (!m_UpdateManager)
        return;
    m_UpdateManager->FlushCommands();
    m_UpdateManager->Shutdown();
    m_UpdateManager->Release();
    m_UpdateManager = nullptr;
    m_RegisteredSystems.Clear();
    m_RegisteredProbeSets.Clear();
    m_SystemHashes.clear();
    m_SystemObjects.clear();
    m_ProbeSetObjects.clear();
}

bool EnlightenRuntimeManager::UpdateManagerNeedsRecreate() const
{
    // The worker count, output format and directional mode are fixed when the manager is created,
    // so a change in any of them calls for a new one. Update checks this each frame before doing
    // other work.
    return GetRealtimeGIWorkerCount(m_ProcessorCount) != m_WorkerCount || s_IrradianceFormat != m_FormatAtCreation ||
           CurrentLightmapsMode() != m_DirectionalAtCreation;
}

void EnlightenRuntimeManager::RecreateUpdateManager()
{
    // The kit objects go with the old manager; the store keeps their data for the new one.
    if (m_UpdateManager)
        RemoveAllFromUpdateManager(false);
    ReleaseUpdateManager();
    // The new manager is sent every light and the environment as they are now, whatever was asked before.
    m_Lights.Clear();
    m_EnvironmentHash = Hash128();
    Enlighten::UpdateManagerProperties properties;
    // The same pairing of formats is used when a system's solution space is allocated; the two
    // have to agree.
    properties.irradianceFormat = s_IrradianceFormat == 22 ? 5 : 6;
    properties.flags = 1;
    properties.directionalOutput = CurrentLightmapsMode() == 1 ? 1 : 0;
    properties.maxSystems = 4;
    properties.limit = -1;
    // The values used are recorded so that UpdateManagerNeedsRecreate can compare against them
    // later.
    m_FormatAtCreation = s_IrradianceFormat;
    m_DirectionalAtCreation = CurrentLightmapsMode();
    m_WorkerCount = GetRealtimeGIWorkerCount(m_ProcessorCount);
    void* groupMemory = ORVIX_MALLOC(kMemGI, sizeof(HLRTThreadGroup));
    properties.threadGroup = new (groupMemory) HLRTThreadGroup(m_WorkerCount);
    void* memory = Geo::GeoAlloc(sizeof(HLRTManager), "HLRTManager (properties)");
    m_UpdateManager = memory ? new (memory) HLRTManager(properties) : nullptr;
    // The thread group passes to the new manager only if there is one, so on failure it is
    // released here. Returning also keeps ReconcileWithDataStore from trying to create the manager
    // again and recursing.
    if (!m_UpdateManager)
    {
        properties.threadGroup->Release();
        return;
    }
    // Forced, because the stored copy of the properties may equal the current settings although
    // the new manager has received nothing yet.
    SendSolverProperties(true);
    ReconcileWithDataStore();
}

void EnlightenRuntimeManager::RemoveAllFromUpdateManager(bool dropData)
{
    // An empty wanted set puts every registered entry among the removed ones. With dropData false
    // the store keeps the data, so the entries can be registered again without loading.
    UpdateRegisteredSystems(SortedHashSet<void>(), dropData, false);
    UpdateRegisteredProbeSets(SortedHashSet<void>(), dropData, GetCurrentLightProbes());
}

bool EnlightenRuntimeManager::SystemExists(const Hash128Value& radiositySystemHash) const
{
    // Callers know a system by its radiosity hash, the solver by its identifier; the registration
    // record translates between them. The solver is asked as well, so a stale record does not
    // count.
    const SortedHashEntry<Geo::GeoGuid>* entry = m_RegisteredSystems.Find(radiositySystemHash);
    return entry && m_UpdateManager && m_UpdateManager->SystemExists(entry->payload);
}

void EnlightenRuntimeManager::CreateUpdateManagerIfNeeded()
{
    if (!m_UpdateManager)
        RecreateUpdateManager();
}

// Treats the store as the truth: loaded entries that are not registered get added, and registered
// entries the store no longer holds are removed.
void EnlightenRuntimeManager::ReconcileWithDataStore()
{
    CreateUpdateManagerIfNeeded();
    if (!m_UpdateManager)
        return;
    UpdateRegisteredSystems(m_Store.GetLoadedSystems(), true, false);
    UpdateRegisteredProbeSets(m_Store.GetLoadedProbeSets(), true, GetCurrentLightProbes());
}

bool EnlightenRuntimeManager::HasRealtimeLightmaps() { return RealtimeLightmapsEnabled(); }

void EnlightenRuntimeManager::TakeAfterLoadNotices()
{
    // The exchange reads and clears the flag in one step, so a notice is acted on once and one
    // raised in the meantime stays for the next call.
    if (m_RebuildAfterLoad.exchange(false, std::memory_order_acq_rel))
        ReconcileWithDataStore();
    if (m_ResetSelectionAfterLoad.exchange(false, std::memory_order_acq_rel))
        if (GIDebugView* view = GetGIDebugView())
            view->selectionIndex = 0;
}

namespace
{
SortedHashSet<void> WantedSet(const HashList& list)
{
    SortedHashSet<void> wanted;
    for (const Hash128Value& hash : list)
        wanted.Add(hash);
    return wanted;
}
} // namespace

// Moves the solver from the registered systems to the wanted ones, touching only the difference.
// With additive set nothing is removed, and dropRemoved decides whether removed systems also lose
// their stored data. A given mapping replaces the active scene's for finding places in the
// atlases.
void EnlightenRuntimeManager::UpdateRegisteredSystems(const SortedHashSet<void>& wanted, bool dropRemoved, bool additive, const EnlightenSceneMapping* given)
{
    if (!m_UpdateManager)
        return;
    SortedHashSetDifference<Geo::GeoGuid> difference;
    if (SetDifference(m_RegisteredSystems, wanted, difference) == 0)
        return;
    bool changed = false;
    if (!additive)
    {
        // Commands already queued may still concern the data about to be dropped, so they are
        // carried out first. When the data stays in the store no flush is made.
        if (!difference.removed.empty() && dropRemoved)
            m_UpdateManager->FlushCommands();
        for (const SortedHashEntry<Geo::GeoGuid>& entry : difference.removed)
        {
            const Geo::GeoGuid id = entry.payload;
            // The solution space is released while the system record can still be found, since the
            // entry is erased a few lines further down.
            if (const auto object = m_SystemObjects.find(id); object != m_SystemObjects.end() && object->second->solutionSpace)
            {
                Enlighten::SystemSolutionSpace* const spaces[1] = {object->second->solutionSpace};
                m_UpdateManager->ReleaseSystemSolutionSpaces(spaces, 1);
            }
            m_UpdateManager->RemoveSystem(id);
            // Each list keyed by this identifier is cleaned, so that no later frame sends surfaces
            // or albedo for a system that is gone.
            m_SystemHashes.erase(id);
            m_SystemObjects.erase(id);
            m_RegisteredSystems.Remove(entry.key);
            m_MaterialsDirty.erase(std::remove(m_MaterialsDirty.begin(), m_MaterialsDirty.end(), id), m_MaterialsDirty.end());
            m_AlbedoReady.erase(std::remove(m_AlbedoReady.begin(), m_AlbedoReady.end(), id), m_AlbedoReady.end());
            m_AlbedoData.erase(id);
            if (dropRemoved)
                m_Store.RemoveSystemData(entry.key);
            changed = true;
        }
    }
    for (const Hash128Value& hash : difference.added)
    {
        changed = true;
        SystemCoreData* record = m_Store.FindSystem(hash);
        const CoreString text = GIHashText(hash);
        // A system without core data is reported and left out of the registered set. It therefore
        // shows up as added again in the next comparison and is retried once its data is there.
        if (!record || !record->systemCore)
        {
            ErrorStringFormat("Error adding Enlighten system data: %s. RadiosityData is missing.", text.c_str());
            continue;
        }
        // The records know the system by its core's identifier; the kit by its input workspace's.
        const Geo::GeoGuid id = record->systemCore->guid;
        AtlasedSystem* system = static_cast<AtlasedSystem*>(m_UpdateManager->AllocateSystem(record->inputWorkspace, record->visibility, 1));
        if (!system)
        {
            ErrorStringFormat("Error adding Enlighten system %s: Failed to allocate system.", text.c_str());
            continue;
        }
        m_UpdateManager->AddSystem(system);
        // The solver is asked whether it really took the system, and nothing is recorded for one
        // it does not know.
        if (!m_UpdateManager->SystemExists(id))
        {
            m_UpdateManager->RemoveSystem(id);
            ErrorStringFormat("Error adding Enlighten system %s: Failed to add system to manager.", text.c_str());
            continue;
        }
        // Both outputs take their place in the atlas; the solver writes the irradiance one.
        const LightmapSettings* settings = GetLightmapSettings();
        static const EnlightenSceneMapping kNoMapping{};
        // The given mapping comes first, then that of the active settings, then an empty one. The
        // empty one is static because only a reference to it is kept.
        const EnlightenSceneMapping& mapping = given ? *given : settings ? settings->GetSceneGIMapping() : kNoMapping;
        const Hash128Value inputHash = HashOfGuid(id);
        Enlighten::IGpuTexture* textures[2] = {nullptr, nullptr};
        for (int32_t index = 0; index < 2; ++index)
        {
            int32_t atlasSize = 0;
            uint8_t* output = m_Atlases.CreateSystemOutput(inputHash, *system, index, mapping, *record, s_IrradianceFormat, atlasSize);
            textures[index] = CreateOrvixGPUTexture(index, output, atlasSize, *record->systemCore, s_IrradianceFormat);
        }
        Enlighten::SystemSolutionSpace* space =
            m_UpdateManager->AllocateSystemSolutionSpace(record->systemCore, textures[0], textures[1], s_IrradianceFormat == 22 ? 5 : 6);
        if (!space)
        {
            // Textures the kit did not take are ours to release.
            for (Enlighten::IGpuTexture* texture : textures)
                if (texture)
                    texture->Release();
            // The system stays with the kit but writes nowhere: its atlas goes with the frame once unused,
            // not at shutdown under a system that would drop its references from freed memory.
            if (AtlasTextureSet* atlas = system->GetAtlas())
            {
                atlas->references.fetch_sub(2, std::memory_order_acq_rel);
                system->SetAtlas(nullptr);
            }
            ErrorStringFormat("Error adding Enlighten system %s: Failed to allocate system solution space.", text.c_str());
            continue;
        }
        // Reached only when every allocation has worked. The three records are filled together,
        // and the system is marked dirty so that Update renders its surfaces before the solver
        // relies on them.
        system->SetSolutionSpace(space);
        m_UpdateManager->SetEnvironmentID(id, m_Environment);
        m_RegisteredSystems.Add({hash, id});
        m_SystemObjects[id] = system;
        m_SystemHashes[id] = hash;
        InsertSortedUnique(m_MaterialsDirty, id);
    }
    if (changed)
        m_UpdateManager->SetUpdateCounts(-1);
}

// The probe set counterpart of UpdateRegisteredSystems. It has no additive mode: registered sets
// missing from wanted are removed. The probes tell where in the coefficient array each set writes,
// and passing null serves calls that only remove.
void EnlightenRuntimeManager::UpdateRegisteredProbeSets(const SortedHashSet<void>& wanted, bool dropRemoved, const LightProbes* probes)
{
    if (!m_UpdateManager)
        return;
    SortedHashSetDifference<Geo::GeoGuid> difference;
    if (SetDifference(m_RegisteredProbeSets, wanted, difference) == 0)
        return;
    bool changed = false;
    if (!difference.removed.empty() && dropRemoved)
        m_UpdateManager->FlushCommands();
    for (const SortedHashEntry<Geo::GeoGuid>& entry : difference.removed)
    {
        const Geo::GeoGuid id = entry.payload;
        m_UpdateManager->RemoveProbeSet(id);
        m_SystemHashes.erase(id);
        m_ProbeSetObjects.erase(id);
        m_RegisteredProbeSets.Remove(entry.key);
        if (dropRemoved)
            m_Store.RemoveProbeSetData(entry.key);
        changed = true;
    }
    dynamic_array<ProbeSetMapEntry> map(kMemTempAlloc);
    // Maps each probe set hash to its first probe. Without probes the map stays empty.
    if (probes)
        BuildProbeSetMap(*probes, map);
    for (const Hash128Value& hash : difference.added)
    {
        ProbeSetCoreData* record = m_Store.FindProbeSet(hash);
        if (!record || !record->probeSetCore)
        {
            ErrorStringFormat("Error adding Enlighten probeset %s: Data not available.", GIHashText(hash).c_str());
            changed = true;
            continue;
        }
        // Probe sets the current light probes do not hold have nowhere to write.
        const int32_t offset = FindProbeSetOffset(map, hash);
        // The whole set has to fit into the coefficient array: an offset of 10 with 8 probes needs
        // at least 18 entries. A set that does not fit stays unregistered and is looked at again
        // in the next comparison.
        if (offset < 0 || static_cast<size_t>(offset) + static_cast<size_t>(record->probeSetCore->probeCount) > m_ProbeCoefficients.size())
            continue;
        changed = true;
        const void* positions = record->positions && !record->positions->records.empty() ? record->positions->records.data() : nullptr;
        // The set gets the address of its slice of m_ProbeCoefficients and writes its results
        // there. That address is the reason ResizeProbeCoefficients unregisters the sets first.
        Enlighten::ProbeSet* set = m_UpdateManager->AllocateProbeSet(record->probeSetCore, 0, positions, 9, m_ProbeCoefficients[static_cast<size_t>(offset)].sh,
            static_cast<uint32_t>(record->probeSetCore->probeCount) * 108u);
        if (!set)
        {
            ErrorStringFormat("Error adding Enlighten probe set: Failed to allocate probe set %s.", GIHashText(hash).c_str());
            continue;
        }
        const Geo::GeoGuid id = set->guid;
        m_UpdateManager->AddProbeSet(set);
        // If the manager returns another object or none for this identifier, it did not take the
        // set, and the set is released here.
        if (m_UpdateManager->FindProbeSet(id) != set)
        {
            set->Release();
            ErrorStringFormat("Error adding Enlighten probe set: Failed to add probe set %s to update manager.", GIHashText(hash).c_str());
            continue;
        }
        m_UpdateManager->SetEnvironmentID(id, m_Environment);
        // The recorded output version starts at 0, and Update compares it with the set's own
        // version to notice new results.
        m_ProbeSetObjects[id] = RegisteredProbeSet{set, 0};
        m_SystemHashes[id] = hash;
        m_RegisteredProbeSets.Add({hash, id});
    }
    if (changed)
        m_UpdateManager->SetUpdateCounts(-1);
}

void EnlightenRuntimeManager::ResizeProbeCoefficients(size_t count)
{
    if (m_UpdateManager)
    {
        m_UpdateManager->FlushCommands();
        // Registered probe sets write through addresses into this array, which the resize may move: they
        // leave the kit here and the registration that follows every resize adds them at their records.
        UpdateRegisteredProbeSets(SortedHashSet<void>(), false, nullptr);
    }
    // Until the coefficients are handed over again, the probes holding them read none.
    s_ProbeSource = {nullptr, 0};
    // The new storage has undefined contents, so every entry is cleared. Light probes read zeros
    // until the solver has written.
    m_ProbeCoefficients.resize_uninitialized(count);
    for (SphericalHarmonicsL2& sh : m_ProbeCoefficients)
        SHClear(sh);
}

void EnlightenRuntimeManager::ResizeProbeCoefficientsFor(const LightProbes* probes, const HashList& probeSets)
{
    const size_t probeCount = probes ? static_cast<size_t>(probes->GetProbeCount()) : 0;
    // The sets are compared as well as the probe count, because a different selection with the
    // same number of probes can still place its sets elsewhere in the array.
    if (probeCount != m_ProbeCoefficients.size() || WantedSet(probeSets).GetContentHash() != m_Store.GetLoadedProbeSets().GetContentHash())
        ResizeProbeCoefficients(probeCount);
}

void EnlightenRuntimeManager::PublishProbeCoefficients()
{
    LightProbes* probes = GetCurrentLightProbes();
    if (!probes)
        return;
    // The light probes receive the address of a shared record holding the array pointer and count.
    // It has to be filled again after each resize, which leaves it empty.
    s_ProbeSource.coefficients = m_ProbeCoefficients.data();
    s_ProbeSource.count = static_cast<int32_t>(m_ProbeCoefficients.size());
    probes->SetRealtimeCoefficients(&s_ProbeSource);
}

// Follows the renderer to its system through the scene mapping and marks that system dirty. The
// surfaces are rendered later, in Update. Returns false when the renderer or its system is not in
// the mapping.
bool EnlightenRuntimeManager::UpdateSystemMaterials(int32_t rendererInstanceID)
{
    LightmapSettings* settings = GetLightmapSettings();
    if (!settings)
        return false;
    const EnlightenSceneMapping& mapping = settings->GetSceneGIMapping();
    const int32_t index = mapping.FindRenderer(rendererInstanceID);
    if (index < 0)
        return false;
    const int32_t system = mapping.m_Renderers[static_cast<size_t>(index)].systemId;
    // The system index is loaded data, so it is checked against the list before use.
    if (system < 0 || static_cast<size_t>(system) >= mapping.m_Systems.size())
        return false;
    const Geo::GeoGuid id = GuidOf(mapping.m_Systems[static_cast<size_t>(system)].inputSystemHash.bytes);
    InsertSortedUnique(m_MaterialsDirty, id);
    return true;
}

CoreString EnlightenRuntimeManager::GetSceneGIFolder(int32_t sceneHandle)
{
    RuntimeScene* scene = RuntimeSceneManagerGetSceneByHandle(sceneHandle);
    CoreString folder(kMemString);
    // An unknown scene gives an empty folder name, which the loading methods take to mean that
    // there is nothing to read.
    if (scene)
        folder = GetGIDataFolder(GetScenePathForGI(*scene).c_str());
    return folder;
}

void EnlightenRuntimeManager::SceneLoaded(int32_t sceneHandle, int32_t loadMode)
{
    // Load modes 1 and 5 are the additive ones, here and in IntegrateSceneGIData; the others
    // replace what was registered before.
    LoadSystemsForScene(sceneHandle, loadMode == 1 || loadMode == 5, GetSceneGIFolder(sceneHandle), false);
}

bool EnlightenRuntimeManager::IntegrateSceneGIData(int32_t budgetMilliseconds, int32_t sceneHandle, Object& loadedLightmapSettings, int32_t loadMode)
{
    // An object of another type counts as finished, so the loader does not keep calling for it.
    LightmapSettings* loaded = dynamic_object_cast<LightmapSettings>(&loadedLightmapSettings);
    if (loaded == nullptr)
        return true;
    return IntegrateSceneGIData(budgetMilliseconds, GetSceneGIFolder(sceneHandle), *loaded, loadMode);
}

// Loads a scene's data in time slices. It returns false while the budget runs out, and the next
// call continues from what the store already holds. Once everything is read, the systems and probe
// sets are registered in that same call and it returns true.
bool EnlightenRuntimeManager::IntegrateSceneGIData(int32_t budgetMilliseconds, const CoreString& folder, const LightmapSettings& loaded, int32_t loadMode)
{
    TakeAfterLoadNotices();
    const EnlightenSceneMapping& mapping = loaded.GetSceneGIMapping();
    HashList systems, probeSets(mapping.m_Probesets.begin(), mapping.m_Probesets.end());
    for (const EnlightenSystemInformation& system : mapping.m_Systems)
        systems.push_back(system.radiositySystemHash);
    systems = SortedUnique(systems);
    probeSets = SortedUnique(probeSets);
    // What was loaded stays loaded; the loader calls again while time runs out.
    int32_t remaining = folder.empty() ? budgetMilliseconds : m_Store.LoadSystems(folder, systems, budgetMilliseconds);
    if (remaining >= 1 && !folder.empty())
        remaining = m_Store.LoadProbeSets(folder, probeSets, remaining);
    if (remaining < 1)
        return false;
    // The loaded scene's own probes: its probe sets write into them.
    const LightProbes* probes = loaded.GetLightProbes();
    // Sizing comes before registration, because the probe sets take addresses inside the array.
    ResizeProbeCoefficientsFor(probes, probeSets);
    CreateUpdateManagerIfNeeded();
    const bool additive = loadMode == 1 || loadMode == 5;
    // The loaded scene is not active yet: its systems find their atlases in its own mapping.
    UpdateRegisteredSystems(WantedSet(systems), !additive, additive, &mapping);
    UpdateRegisteredProbeSets(WantedSet(probeSets), !additive, probes);
    if (m_UpdateManager)
    {
        // The solver is started right away, so that results for the new scene do not wait for the
        // next frame's step.
        m_UpdateManager->UpdateAll();
        m_UpdateManager->Update();
    }
    // Update does nothing while this flag is set. It is cleared after registration, with release
    // order, so a thread that sees it cleared also sees the work done before it.
    m_SceneLoading.store(false, std::memory_order_release);
    return true;
}

// Loads and registers a scene's data in a single blocking call. An additive load takes only the
// systems in that scene's range of the mapping, while a replacing load takes them all and
// afterwards drops stored data that belongs to no wanted entry.
void EnlightenRuntimeManager::LoadSystemsForScene(int32_t sceneHandle, bool additive, const CoreString& folder, bool skipProbeSets)
{
    if (m_UpdateManager)
        m_UpdateManager->FlushCommands();
    LightmapSettings* settings = GetLightmapSettings();
    HashList systems, probeSets;
    if (settings)
    {
        const EnlightenSceneMapping& mapping = settings->GetSceneGIMapping();
        if (additive)
        {
            // A scene without an entry contributes no systems.
            const int32_t range = mapping.FindSceneEntry(sceneHandle);
            if (range >= 0)
            {
                const SceneRange& r = mapping.m_SystemRanges[static_cast<size_t>(range)];
                // The range is checked at both ends against the system list. A range starting at 4
                // with 3 entries reads systems 4, 5 and 6, and stops early if the list is shorter.
                for (int32_t i = r.firstIndex; i < r.firstIndex + r.count && i >= 0 && static_cast<size_t>(i) < mapping.m_Systems.size(); ++i)
                    systems.push_back(mapping.m_Systems[static_cast<size_t>(i)].radiositySystemHash);
            }
        }
        else
            for (const EnlightenSystemInformation& system : mapping.m_Systems)
                systems.push_back(system.radiositySystemHash);
        if (!skipProbeSets)
            probeSets.assign(mapping.m_Probesets.begin(), mapping.m_Probesets.end());
    }
    systems = SortedUnique(systems);
    probeSets = SortedUnique(probeSets);
    // A scene without a usable GI folder loads nothing; its mapping's systems are then reported missing.
    if (!folder.empty())
    {
        // The budget is the largest 32-bit integer, so loading does not stop for lack of time.
        m_Store.LoadSystems(folder, systems, 0x7FFFFFFF);
        m_Store.LoadProbeSets(folder, probeSets, 0x7FFFFFFF);
    }
    LightProbes* probes = GetCurrentLightProbes();
    // Must precede registration. When the array changes, the probe sets leave the solver here and
    // return below with addresses in the new array.
    ResizeProbeCoefficientsFor(probes, probeSets);
    CreateUpdateManagerIfNeeded();
    // What failed to load is not registered; pending loads join the wanted lists once they are complete.
    HashList loadable;
    for (const Hash128Value& hash : systems)
        loadable.push_back(hash);
    UpdateRegisteredSystems(WantedSet(loadable), !additive, additive);
    UpdateRegisteredProbeSets(WantedSet(probeSets), !additive, probes);
    m_Store.Commit();
    // A replacing load keeps only this scene's data. After an additive one the earlier scenes
    // still need theirs.
    if (!additive)
    {
        m_Store.DropSystemsNotIn(systems);
        m_Store.DropProbeSetsNotIn(probeSets);
    }
    ReconcileWithDataStore();
    // Published after the resize, which emptied the shared record, so that the light probes read
    // from the current array.
    if (probes)
        PublishProbeCoefficients();
    PublishRealtimeLightmaps();
}

void EnlightenRuntimeManager::UpdateAllMaterials()
{
    // Marks the registered systems dirty. Identifiers already waiting are not added twice.
    for (const auto& entry : m_RegisteredSystems)
        InsertSortedUnique(m_MaterialsDirty, entry.payload);
}

// Stores a hash with all bits set, which differs from the default hash used for no environment.
// The next Update therefore sees a change and sends the environment again.
void EnlightenRuntimeManager::UpdateEnvironment() { m_EnvironmentHash = Hash128{{~0ull, ~0ull}}; }

ColorRGBA EnlightenRuntimeManager::GetLightGIColor(const SharedLightData& d, bool linearIntensity)
{
    // With linear intensity the stored linear colour is scaled by the bounce factor alone.
    // Otherwise intensity, colour and bounce are multiplied first and the product is converted
    // from gamma to linear: intensity 2 with red 0.5 and bounce 1 gives 1, which stays 1. Alpha is
    // not converted.
    const float b = d.m_BounceIntensity;
    if (linearIntensity)
        return ColorRGBA(d.m_LinearColor.r * b, d.m_LinearColor.g * b, d.m_LinearColor.b * b, d.m_LinearColor.a * b);
    const float i = d.m_Intensity;
    return ColorRGBA(GammaToLinearSpace(i * d.m_Color.r * b), GammaToLinearSpace(i * d.m_Color.g * b), GammaToLinearSpace(i * d.m_Color.b * b),
        i * d.m_Color.a * b);
}

namespace
{
enum : uint8_t
{
    // While this bit is set, SendSolverProperties sends the values even if they are unchanged.
    // Sending clears it.
    kSolverPropertiesForceSend = 0x40,
};

// A light's GI hash continued with its baking flags: any change the solver would see makes a new light.
Hash128 ComputeGILightSetHash(const SharedLightData& d, const LightGraphicsSwitches& switches)
{
    // The input starts zeroed, so fields not set below contribute the same value each time and
    // equal lights give equal hashes.
    GILightHashInput input = {};
    input.type = d.m_Type;
    input.world = d.m_LightToWorld;
    input.range = d.m_Range;
    input.areaWidth = d.m_AreaSize.x;
    input.spotAngle = d.m_SpotAngle;
    input.color = d.m_Color;
    input.intensity = d.m_Intensity;
    input.bounceIntensity = d.m_BounceIntensity;
    input.mixedSetting = d.m_Lightmapping;
    input.colorTemperature = d.m_ColorTemperature;
    input.graphicsFlags[0] = switches.lightsUseLinearIntensity ? 1 : 0;
    input.graphicsFlags[1] = switches.lightsUseColorTemperature ? 1 : 0;
    Hash128 hash = ComputeLightHash(input);
    const int32_t flags = GetLightBakingFlags(d);
    HashInto(hash, &flags, sizeof(flags));
    return hash;
}
} // namespace

// The command of a light's kind; false for a light the solver takes nothing of (no bounce, or an area or
// unknown kind).
bool BuildGILightCommand(const SharedLightData& d, bool linearIntensity, const float* falloffTable, Enlighten::InputLight& out)
{
    // The range test accepts spot, directional and point, which lie next to each other in the
    // light type values.
    if (d.m_BounceIntensity == 0.0f || d.m_Type < kLightSpot || d.m_Type > kLightPoint)
        return false;
    out = Enlighten::InputLight();
    out.type = d.m_Type;
    const ColorRGBA c = EnlightenRuntimeManager::GetLightGIColor(d, linearIntensity);
    out.color[0] = c.r, out.color[1] = c.g, out.color[2] = c.b, out.color[3] = c.a;
    const Vector3f forward = d.m_LightToWorld.GetAxisZ(), position = d.m_LightToWorld.GetPosition();
    // A point light has no direction and a directional light no position or range; a spot light
    // gets both.
    if (d.m_Type != kLightPoint)
        out.direction[0] = forward.x, out.direction[1] = forward.y, out.direction[2] = forward.z, out.direction[3] = 0.0f;
    if (d.m_Type != kLightDirectional)
    {
        out.position[0] = position.x, out.position[1] = position.y, out.position[2] = position.z, out.position[3] = 1.0f;
        out.range = d.m_Range;
        out.falloffTable = falloffTable;
    }
    if (d.m_Type == kLightSpot)
    {
        // Degrees to radians, as the full cone angle: 90 degrees become about 1.571. The inner
        // angle has 0.71875 times the outer cone's tangent, here 2 * atan(0.71875), about 1.246 or
        // 71 degrees.
        out.spotAngle = d.m_SpotAngle / 360.0f * 2.0f * 3.14159265f;
        out.innerAngle = 2.0f * std::atan(0.71875f * std::tan(out.spotAngle * 0.5f));
    }
    return true;
}

// Collects what decides how the environment looks, both for hashing and for capturing. The result
// holds pointers into itself, so it must be used where it was filled and not copied or moved.
void GatherGIEnvironment(const RenderSettings& render, float albedoBoost, GIEnvironmentSource& out)
{
    GIEnvironmentInput& e = out.input;
    e = GIEnvironmentInput();
    e.ambientMode = render.GetAmbientMode();
    e.ambientIntensity = render.GetAmbientIntensity();
    e.sky = render.GetAmbientSkyColor();
    e.equator = render.GetAmbientEquatorColor();
    e.ground = render.GetAmbientGroundColor();
    if (Light* sun = render.GetSunLight())
    {
        // Only the sun's direction is recorded. Without a sun light the default stays.
        e.hasSun = true;
        e.sunForward = sun->GetLightData().m_LightToWorld.GetAxisZ();
    }
    // The material is resolved only in skybox mode. In the other modes, or if it cannot be found,
    // the material and the skybox input stay null and the three colours remain.
    out.material = e.ambientMode == kAmbientSkybox ? dynamic_object_cast<Material>(PPtrGetObject(render.GetSkyboxMaterialInstanceID())) : nullptr;
    out.properties.clear();
    if (!out.material)
        return;
    // Every saved property of the skybox material, so that any edit to the sky is a new environment.
    const OrvixPropertySheet& saved = out.material->m_SavedProperties;
    for (const auto& entry : saved.m_TexEnvs.entries)
    {
        GIMaterialHashProperty p = {};
        p.kind = kGIMaterialTexture;
        p.name = ShaderPropertyNameGetName(entry.first);
        p.scale[0] = entry.second.m_Scale.x, p.scale[1] = entry.second.m_Scale.y;
        p.offset[0] = entry.second.m_Offset.x, p.offset[1] = entry.second.m_Offset.y;
        // A texture contributes its scale, offset and sampling settings, not its pixels.
        if (const Texture* texture = dynamic_object_cast<Texture>(PPtrGetObject(entry.second.m_Texture.GetInstanceID())))
        {
            const GLTextureSettings& t = texture->GetSettings();
            p.hasTexture = true;
            p.wrapU = t.m_WrapU, p.wrapV = t.m_WrapV, p.wrapW = t.m_WrapW, p.filterMode = t.m_FilterMode;
        }
        out.properties.push_back(p);
    }
    for (const auto& entry : saved.m_Floats.entries)
    {
        GIMaterialHashProperty p = {};
        p.kind = kGIMaterialFloat;
        p.name = ShaderPropertyNameGetName(entry.first);
        p.value = entry.second;
        out.properties.push_back(p);
    }
    for (const auto& entry : saved.m_Colors.entries)
    {
        GIMaterialHashProperty p = {};
        p.kind = kGIMaterialColor;
        p.name = ShaderPropertyNameGetName(entry.first);
        p.color = entry.second;
        out.properties.push_back(p);
    }
    // The pointer to the properties is taken after the last push_back, since a growing array moves
    // its contents.
    out.skybox = GIMaterialHashInput{out.properties.data(), static_cast<int32_t>(out.properties.size()), out.material->m_LightmapFlags,
        out.material->m_ShaderKeywords.c_str(), GetActiveColorSpace(), albedoBoost};
    e.skybox = &out.skybox;
}

namespace
{
// The skybox capture's temporary target and its draw, one cube face at a time.
struct SkyCapture
{
    Material* material = nullptr;
    RenderTexture* target = nullptr;
    Matrix4x4f savedWorld = Matrix4x4f::identity;
};

// Gets a temporary target from the pool and makes sure it exists on the device. On failure the
// target is given back and left null, so a later release has nothing to return. The sRGB flag is
// written only on success.
bool AcquireSkyTarget(void* user, int32_t faceSize, bool halfFloat, bool* sRGB)
{
    SkyCapture& capture = *static_cast<SkyCapture*>(user);
    TemporaryRenderTexturePool* pool = GetTemporaryRenderTexturePoolPtr();
    if (!pool)
        return false;
    capture.target = GetTemporaryRenderTexture(*pool, faceSize, faceSize, kDepthFormat24Stencil, halfFloat ? kRTFormatRGBA16SFloat : kRTFormatDefault, 0u, 1,
        halfFloat ? 1 : 0, 1, 0);
    if (!capture.target || (!capture.target->IsCreated() && !capture.target->Create()))
    {
        if (capture.target)
            pool->Release(capture.target);
        capture.target = nullptr;
        return false;
    }
    *sRGB = capture.target->NeedsSRGBConversion();
    return true;
}

void ActivateSkyTarget(void* user) { RenderTextureSetActive(static_cast<SkyCapture*>(user)->target, 0, 0, 0, 0); }

void ReleaseSkyTarget(void* user)
{
    SkyCapture& capture = *static_cast<SkyCapture*>(user);
    // The target is deactivated before it returns to the pool, so that nothing goes on drawing
    // into a texture the pool may hand out again.
    RenderTextureSetActive(nullptr, 0, 0, 0, 0);
    if (TemporaryRenderTexturePool* pool = GetTemporaryRenderTexturePoolPtr(); pool && capture.target)
        pool->Release(capture.target);
    capture.target = nullptr;
}

void DrawSkyFace(void* user, int32_t face) { DrawGIEnvironmentSkyFace(*static_cast<SkyCapture*>(user)->material, face); }
} // namespace

// Draws one face, 0 to 5, of the sky into the active target. It leaves the world matrix at
// identity, so the caller has to restore its own.
void DrawGIEnvironmentSkyFace(Material& material, int32_t face)
{
    // Order in which a six-pass sky material stores its sides: face 0 uses pass 2, and face 5 uses
    // pass 1.
    static const int32_t kSixSidedPass[6] = {2, 3, 4, 5, 0, 1};
    GfxDevice& device = GetGfxDevice();
    device.SetWorldMatrix(Matrix4x4f::identity);
    // Either way the sky draws under the capture's light values: the sun's direction without its colour,
    // since the solver receives the sun as a light of its own and would otherwise count it twice.
    if (MaterialGetPassCount(material) == 6)
        DrawSkyboxCubeFace(material, kSixSidedPass[face]);
    else
        DrawSkyboxSphere(material);
}

// Fills six faces of four-float texels with the environment. Plain ambient colours are computed
// without a device, while a skybox is drawn face by face and read back. False means there is
// nothing usable in the output.
bool CaptureGIEnvironmentCube(const GIEnvironmentSource& source, int32_t faceSize, float* output)
{
    const bool skybox = source.input.ambientMode == kAmbientSkybox && source.input.skybox;
    if (!skybox)
        return FillGIEnvironmentColors(source.input, faceSize, output);
    GfxDevice* device = GetGfxDevicePtr();
    if (!device || !source.material)
        return false;
    GICubeFace faces[6];
    for (int32_t f = 0; f < 6; ++f)
    {
        const CubemapFaceBasis& basis = GetCubemapFaceBasis(f);
        // Each face looks along the opposite of its backward axis.
        faces[f] = GICubeFace{-basis.backward, basis.up};
    }
    SkyCapture capture;
    capture.material = source.material;
    // Saved here because drawing a face resets the world matrix; it is restored whether or not the
    // capture succeeds.
    capture.savedWorld = device->GetWorldMatrix();
    const GIEnvironmentCaptureCallbacks callbacks = {&capture, &AcquireSkyTarget, &ActivateSkyTarget, &ReleaseSkyTarget, &DrawSkyFace};
    const bool halfFloat = GetGraphicsCaps().renderTextureFormatSupport[kRTFormatRGBA16SFloat] != 0;
    const bool ok = CaptureGIEnvironment(*device, source.input, faceSize, faces, halfFloat, GetActiveColorSpace() != 1, callbacks, output);
    device->SetWorldMatrix(capture.savedWorld);
    return ok;
}

// Identifies each light by a hash of its values, so a changed light is an old one removed and a
// new one added. If one of three lights changes its intensity, the solver receives one removal and
// one new light. With realtime lightmaps off the wanted set is empty, and all lights sent before
// are removed.
void EnlightenRuntimeManager::SendChangedLights()
{
    SortedHashSet<int32_t> gatheredSet;
    const bool realtime = RealtimeLightmapsEnabled();
    LightManager* lights = GetLightManagerPtr();
    const LightGraphicsSwitches switches = GetLightGraphicsSwitches();
    const bool linear = switches.lightsUseLinearIntensity;
    if (realtime && lights)
    {
        dynamic_array<Light*> scene(kMemTempAlloc);
        dynamic_array<GILightCandidate> candidates(kMemTempAlloc);
        lights->ForEachLight([&](Light& light) {
            GILightCandidate c = {};
            c.objectFlags = light.GetFlags();
            c.activeAndEnabled = light.GetEnabled() && light.GetGameObjectPtr() && light.GetGameObjectPtr()->IsActive();
            c.intensity = light.GetLightData().m_Intensity;
            c.bakingFlags = static_cast<uint32_t>(GetLightBakingFlags(light.GetLightData()));
            // The two arrays run in parallel, so the indices returned by GatherBakedGILights lead
            // back to the lights.
            scene.push_back(&light);
            candidates.push_back(c);
        });
        dynamic_array<int32_t> gathered(kMemTempAlloc);
        gathered.resize_uninitialized(candidates.size());
        const int32_t count = GatherBakedGILights(candidates.data(), static_cast<int32_t>(candidates.size()), gathered.data(), 0x10000);
        for (int32_t i = 0; i < count; ++i)
        {
            const Light& light = *scene[static_cast<size_t>(gathered[static_cast<size_t>(i)])];
            const Hash128 hash = ComputeGILightSetHash(light.GetLightData(), switches);
            SortedHashEntry<int32_t> entry;
            memcpy(entry.key.bytes, hash.u64, 16);
            // The instance ID travels along with the hash, so the light can be found again once
            // the difference is known.
            entry.payload = light.GetInstanceID();
            gatheredSet.Add(entry);
        }
    }
    // The comparison works on keys alone, so the payloads are left out.
    SortedHashSet<void> wanted;
    for (const SortedHashEntry<int32_t>& entry : gatheredSet)
        wanted.Add(entry.key);
    SortedHashSetDifference<int32_t> difference;
    if (SetDifference(m_Lights, wanted, difference) == 0)
        return;
    // The solver's identifier is made from the two halves of the hash. Removal can rebuild it from
    // the key without storing it separately.
    auto guidOf = [](const Hash128Value& key) { return Geo::GeoGuid{key.Word(0), key.Word(1)}; };
    for (const SortedHashEntry<int32_t>& entry : difference.removed)
        m_UpdateManager->RemoveLight(guidOf(entry.key));
    for (const SortedHashEntry<int32_t>& entry : difference.removed)
        m_Lights.Remove(entry.key);
    const OrvixInputLightFalloffTable* falloff = GetFalloffTable();
    for (const Hash128Value& key : difference.added)
    {
        const SortedHashEntry<int32_t>* entry = gatheredSet.Find(key);
        // Recorded before it is known whether the solver takes the light. A light with no bounce
        // is thus examined once and not again each frame until it changes.
        m_Lights.Add(*entry);
        Light* light = dynamic_object_cast<Light>(PPtrGetObject(entry->payload));
        if (!light)
            continue;
        // The command copies direction and position from the light's matrix, which has to be
        // current at that point.
        if (LightManager* manager = GetLightManagerPtr())
            manager->EnsureLightTransformsUpToDate(*light);
        const SharedLightData& d = light->GetLightData();
        Enlighten::InputLight input;
        if (!BuildGILightCommand(d, linear, falloff ? falloff->m_Table : nullptr, input))
            continue;
        input.id = guidOf(key);
        m_UpdateManager->SetLight(input);
    }
}

// Sends the environment only when its hash differs from the last one. The default hash stands for
// no realtime environment and clears what the solver had.
void EnlightenRuntimeManager::SendChangedEnvironment()
{
    LightmapSettings* settings = GetLightmapSettings();
    RenderSettings* render = GetRenderSettingsPtr();
    const bool realtime = settings && render && IsRealtimeEnvironmentLighting(settings->GetGISettings());
    GIEnvironmentSource source;
    if (realtime)
        GatherGIEnvironment(*render, settings->GetGISettings().m_AlbedoBoost, source);
    const Hash128 hash = realtime ? ComputeEnvironmentHash(source.input) : Hash128();
    if (hash == m_EnvironmentHash)
        return;
    const int32_t resolution = m_EnvironmentResolution;
    if (hash != Hash128())
    {
        // Six faces of resolution^2 texels, four floats each.
        const size_t floats = static_cast<size_t>(resolution) * resolution * 24;
        if (m_EnvironmentBuffer.size() != floats)
            m_EnvironmentBuffer.resize_uninitialized(floats);
        if (CaptureGIEnvironmentCube(source, resolution, m_EnvironmentBuffer.data()))
            m_UpdateManager->UpdateEnvironment(m_Environment, resolution, m_EnvironmentBuffer.data(), static_cast<uint32_t>(floats * sizeof(float)));
        else
            m_UpdateManager->ClearEnvironment(m_Environment);
    }
    else
        m_UpdateManager->ClearEnvironment(m_Environment);
    m_UpdateManager->UpdateAll();
    // Stored even when the capture failed and the environment was cleared, so a failing sky is
    // tried again only after it changes or UpdateEnvironment is called.
    m_EnvironmentHash = hash;
}

void EnlightenRuntimeManager::SendSolverProperties(bool force)
{
    LightmapSettings* settings = GetLightmapSettings();
    // Without lightmap settings the three values fall back to 1.
    const float bounce = settings ? settings->GetGISettings().m_BounceScale : 1.0f;
    const float indirect = settings ? settings->GetGISettings().m_IndirectOutputScale : 1.0f;
    const float coherence = settings ? settings->GetGISettings().m_TemporalCoherenceThreshold : 1.0f;
    Enlighten::UpdateManagerWorkerProperties& p = m_SolverProperties;
    // Skips the send when nothing has changed. The force argument, the flag bit or a version other
    // than 2 gets past this test.
    if (!force && p.bounceScale == bounce && p.indirectScale == indirect && p.temporalCoherence == coherence && (p.flags & kSolverPropertiesForceSend) == 0 &&
        p.version == 2)
        return;
    p.kitValue = 0.2f;
    p.flags = static_cast<uint8_t>(p.flags & ~kSolverPropertiesForceSend);
    p.bounceScale = bounce;
    p.indirectScale = indirect;
    p.temporalCoherence = coherence;
    p.version = 2;
    m_UpdateManager->SetWorkerProperties(p);
    m_UpdateManager->SetUpdateCounts(-1);
}

// Tells whether the visible lightmaps have caught up with the solver. Systems without an atlas or
// with missing textures do not hold it back.
bool EnlightenRuntimeManager::IsOutputComplete() const
{
    // No update manager holds no system: nothing is waited for.
    if (!m_UpdateManager)
        return true;
    // Every texture of a system's atlas that exists holds the solver's latest output and was uploaded;
    // directionality counts only when the solver writes it.
    const bool directional = m_UpdateManager->GetProperties().directionalOutput != 0;
    for (const auto& entry : m_RegisteredSystems)
    {
        const AtlasedSystem* system = FindRegisteredSystem(entry.payload);
        if (!system)
            continue;
        if (!system->inputLightingReady)
            return false;
        const AtlasTextureSet* set = system->GetAtlas();
        if (!set)
            continue;
        for (int32_t i = 0; i < 3; ++i)
            if ((i != 1 || directional) && GIAtlasTextures::GetTexture(*set, i) && (!set->valid[i] || set->dirty[i]))
                return false;
    }
    return true;
}

// One frame of GI work, in a fixed order: surfaces, environment, lights, properties, albedo,
// solver, upload, notifications. Early returns leave the remaining work for a later frame, and
// nothing is lost because the dirty lists and stored hashes still show what is outstanding.
void EnlightenRuntimeManager::Update()
{
    TakeAfterLoadNotices();
    if (!RealtimeLightmapsEnabled() || !m_UpdateManager)
        return;
    if (UpdateManagerNeedsRecreate())
        RecreateUpdateManager();
    // Tested again, since recreating the manager can fail and leave none.
    if (!m_UpdateManager)
        return;
    // Computed before the next early return, so the answer stays current while a scene loads or
    // the solver is busy.
    m_OutputComplete = IsOutputComplete();
    if (IsSceneLoading() || m_UpdateManager->IsBusy())
        return;
    // Every dirty system's surfaces are rendered before the rest of the frame's GI work; a budget spent on
    // the last of them still lets the frame go on.
    if (const LightmapSettings* settings = GetLightmapSettings())
        ProcessDirtyMaterials(8.0, settings->GetSceneGIMapping());
    // With surfaces still waiting, the solver would work from outdated materials, so the rest is
    // put off.
    if (!m_MaterialsDirty.empty())
        return;
    SendChangedEnvironment();
    SendChangedLights();
    SendSolverProperties(false);
    if (!m_AlbedoReady.empty())
    {
        // Sending albedo has a budget of its own. The full update is requested only once the last
        // waiting system has been sent, and until then the rest stays in the list.
        SendReadyAlbedo(8.0);
        if (m_AlbedoReady.empty())
            m_UpdateManager->UpdateAll();
        ++m_AlbedoUpdates;
    }
    m_UpdateManager->Update();
    ++m_UpdatePasses;
    // Remembered because ReleaseUnused can remove sets below. A changed number means the published
    // lightmap list is out of date even without an upload.
    const size_t setsBefore = m_Atlases.GetSetCount();
    const int32_t uploads = m_Atlases.UploadDirty();
    bool probesChanged = false;
    // The solver raises a set's version when it writes new coefficients. Comparing it with the
    // recorded one finds changes without looking at the coefficients.
    for (auto& entry : m_ProbeSetObjects)
        if (RegisteredProbeSet& record = entry.second; record.set->outputVersion != record.outputVersion)
        {
            record.outputVersion = record.set->outputVersion;
            probesChanged = true;
        }
    if (uploads > 0)
        ++m_OutputUpdates;
    m_Atlases.ReleaseUnused();
    if (uploads > 0 || setsBefore != m_Atlases.GetSetCount())
        PublishRealtimeLightmaps();
    if (uploads > 0 || probesChanged)
        NotifyGIOutputChanged();
    if (probesChanged)
        InvokeLightProbesChanged();
}

EnlightenRuntimeManager* GetEnlightenRuntimeManager() { return s_RealtimeGIManager; }

const AtlasedSystem* EnlightenRuntimeManager::FindRegisteredSystem(const Geo::GeoGuid& system) const
{
    // Returns null for a system that is not registered. The pointer is good only while the system
    // stays registered.
    const auto it = m_SystemObjects.find(system);
    return it == m_SystemObjects.end() ? nullptr : it->second;
}

const RegisteredProbeSet* EnlightenRuntimeManager::FindRegisteredProbeSet(const Geo::GeoGuid& probeSet) const
{
    // Points into the registration map, so it must not be kept across a change of the registered
    // probe sets.
    const auto it = m_ProbeSetObjects.find(probeSet);
    return it == m_ProbeSetObjects.end() ? nullptr : &it->second;
}

namespace
{
// Shared with every light that takes a reference; the runtime holds one of its own from the first request
// until it goes, and the contents go with the last reference. The holder itself stays, so that a light
// that outlives the runtime never points at freed memory.
OrvixInputLightFalloffTable s_FalloffTable;

// The engine's light attenuation at a normalised squared distance, faded out over the last 36%.
float GIFalloffAttenuation(float x)
{
    // At x = 0.82 the base value is 1 / 21.5, about 0.0465, and the fade is 0.5, giving about
    // 0.0233. From x = 1 on the result is zero, so light ends exactly at its range.
    const float a = 1.0f / (25.0f * x + 1.0f);
    if (x < 0.64000005f)
        return a;
    return x <= 1.0f ? a * ((x - 0.64000005f) / -0.35999995f + 1.0f) : 0.0f;
}

void FillGIFalloffTable(float* values)
{
    // One distance, as a fraction of the range, for each of entries 2 to 14. They are squared
    // before use because the attenuation expects a squared distance.
    static const float kDistances[] = {0.68138516f, 0.5345225f, 0.44320264f, 0.37796447f, 0.32732683f, 0.2857143f, 0.25f, 0.2182179f,
        0.18898223f, 0.1611646f, 0.13363062f, 0.10482848f, 0.071428575f};
    static_assert(sizeof(kDistances) / sizeof(kDistances[0]) == Enlighten::kFalloffTableSize - 3, "entries 2 to 14 come from the distances");
    Enlighten::InputLightFalloffTable kit;
    Enlighten::FillInverseSquaredFalloffTable(kit);
    for (int32_t i = 0; i < Enlighten::kFalloffTableSize; ++i)
        values[i] = kit.values[i];
    // Starts from the kit's own table and replaces all but the last entry. Entry 8, for example,
    // has distance 0.25, squared 0.0625, and becomes 1 / 2.5625, about 0.39.
    values[0] = values[1] = 0.0f;
    for (int32_t i = 2; i < Enlighten::kFalloffTableSize - 1; ++i)
        values[i] = GIFalloffAttenuation(kDistances[i - 2] * kDistances[i - 2]);
}

} // namespace

// Returns the shared table and takes the manager's reference on the first call only, so repeated
// calls do not raise the count. The destructor releases that one reference.
OrvixInputLightFalloffTable* EnlightenRuntimeManager::GetFalloffTable()
{
    if (m_FalloffTable)
        return m_FalloffTable;
    if (s_FalloffTable.m_Table == nullptr)
    {
        s_FalloffTable.m_Table =
            static_cast<float*>(AllocateWithLabel(Enlighten::kFalloffTableSize * sizeof(float), 16, kMemGI, kAllocateOptionNone, __FILE__, __LINE__));
        FillGIFalloffTable(s_FalloffTable.m_Table);
        // The count starts at 1 for the manager itself. If lights kept the table alive after an
        // earlier manager went, it is still filled, and one reference is added instead.
        s_FalloffTable.m_RefCount.store(1, std::memory_order_release);
    }
    else
        s_FalloffTable.AddRef();
    m_FalloffTable = &s_FalloffTable;
    return m_FalloffTable;
}

// Null while no manager exists.
OrvixInputLightFalloffTable* GetGIFalloffTable() { return s_RealtimeGIManager ? s_RealtimeGIManager->GetFalloffTable() : nullptr; }
int32_t GetRealtimeGIIrradianceFormat() { return s_IrradianceFormat; }

// Creates the manager and connects it to the engine: kit memory, interface, player loop, shutdown
// and graphics callbacks. A second call while it exists does nothing.
void InitializeRealtimeGI()
{
    if (s_RealtimeGIManager)
        return;
    // Both live in GI memory on 16-byte boundaries.
    s_Allocator = new (ORVIX_MALLOC_ALIGNED(kMemGI, sizeof(GIKitAllocator), 16)) GIKitAllocator();
    // Installed before the manager is built, so that kit memory comes from this allocator from the
    // start.
    Geo::GeoSetMemoryAllocator(s_Allocator);
    s_RealtimeGIManager = new (ORVIX_MALLOC_ALIGNED(kMemGI, sizeof(EnlightenRuntimeManager), 16)) EnlightenRuntimeManager();
    SetEnlightenInterface(s_RealtimeGIManager);
    // Once: the entry outlives a shutdown that ran through it.
    if (!GetEngineCallbacks().beforePlayerShutdown.IsRegistered(&CleanupRealtimeGI))
        GetEngineCallbacks().beforePlayerShutdown.Register(&CleanupRealtimeGI);
    SetPlayerLoopStep(kPlayerLoopRealtimeGIUpdate, &RealtimeGIUpdate);
    // The output format is chosen after graphics start-up, since it depends on what the device
    // supports.
    GetEngineCallbacks().afterEngineInitGraphics.Register(&SelectGIOutputFormat);
    CreateGIDebugView();
}

// Undoes InitializeRealtimeGI. It returns at once when no manager exists, so the shutdown callback
// and the clean-up step can both call it.
void CleanupRealtimeGI()
{
    if (!s_RealtimeGIManager)
        return;
    // The shutdown list may be calling this: its entry stays, as taking it out would skip the next one.
    DestroyGIDebugView();
    // The loop step and the interface are taken away before the manager is deleted, so that
    // neither can reach a destroyed object.
    SetPlayerLoopStep(kPlayerLoopRealtimeGIUpdate, nullptr);
    SetEnlightenInterface(nullptr);
    OrvixDelete(s_RealtimeGIManager, kMemGI);
    s_RealtimeGIManager = nullptr;
    // The allocator is removed only after the manager is gone, because the manager's destructor
    // still frees kit memory through it.
    Geo::GeoSetMemoryAllocator(nullptr);
    OrvixDelete(s_Allocator, kMemGI);
    s_Allocator = nullptr;
    GetEngineCallbacks().afterEngineInitGraphics.Unregister(&SelectGIOutputFormat);
}
