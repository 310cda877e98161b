#pragma once
// The engine side of realtime GI over the GI kit (Host/GI): the scenes' precomputed system and probe-set
// data read from their GI folders into a store, systems and probe sets registered with the kit's update
// manager, one solver pass per frame on the GI worker threads, and the realtime probe coefficients handed
// to the light probes. Main thread, but for BeginSceneLoad (loading thread) and the workers' own tasks.
#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "Host/GI/GI.h"
#include "Runtime/GfxDevice/gi/GIInputs.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/SphericalHarmonics.h"
#include "Runtime/Foundation/Containers/SpookyHash.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Foundation/Threads/Semaphore.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Objects/Managers/StoredValueTypes.h"
#include "Runtime/Lighting/SortedHashSet.h"

class FileAccessor;
class OrvixInputLightFalloffTable;
class LightmapSettings;
class LightProbes;
class Texture2D;
class Material;
class RenderSettings;
struct SharedLightData;
struct EnlightenSceneMapping;

// Whole milliseconds since a reading of the platform's monotonic clock (PlatformMonotonicTicks): what the
// runtime's loading and material budgets are measured in, so that a run on the host's virtual clock spends
// them alike every time.
int64_t GIElapsedMilliseconds(uint64_t startTicks);

// Worker threads for a CPU usage percentage: at least 1, at most the processors.
int32_t GetRealtimeGIWorkerCount(int32_t processorCount, int32_t cpuUsagePercent);
// The active graphics tier's CPU usage applied to the processor count.
int32_t GetRealtimeGIWorkerCount(int32_t processorCount);

// The kit's parallel steps on engine threads named "EnlightenWorker": each execution hands thread i
// task i and waits for all of them.
class HLRTThreadGroup : public Enlighten::IThreadGroup
{
public:
    explicit HLRTThreadGroup(int32_t threadCount);
    ~HLRTThreadGroup() override;
    void Release() override;
    void Start() override;
    void Stop() override;
    int32_t GetThreadCount() const override { return m_ThreadCount; }
    void Execute(Enlighten::ThreadTask* tasks) override;
    // The started thread of a slot, or null.
    const Thread* GetThread(int32_t index) const
    {
        return index >= 0 && static_cast<size_t>(index) < m_Threads.size() ? m_Threads[static_cast<size_t>(index)] : nullptr;
    }

private:
    // Made under GI on 16-byte boundaries, like the group.
    struct alignas(16) Worker
    {
        Thread* thread = nullptr;
        Enlighten::ThreadTask* task = nullptr;
        Semaphore start;
        Semaphore done;
    };
    static void* WorkerLoop(void* record);

    int32_t m_ThreadCount;
    dynamic_array<Thread*> m_Threads{kMemDynamicArray};
    dynamic_array<Worker*> m_Workers{kMemDynamicArray};
};

// The hash's 32 lowercase hex digits.
CoreString GIHashText(const Hash128Value& hash);
// "ab/ab..." + "." + extension: the hash's folder, its 32 digits and the kind.
CoreString GIFileName(const Hash128Value& hash, const char* extension);
// The scene path's directory + "/GI/" + its file name without extension; empty for a path that names an
// absolute folder or climbs out with "..": the folder is data of a downloadable bundle.
CoreString GetGIDataFolder(const char* scenePath);
// Joins folder and name (relative folders under the player's data folder); an archive folder falls back
// to its "Lightmaps" folder two levels up.
bool OpenGIFile(FileAccessor& accessor, const CoreString& folder, const CoreString& relative, bool silent);

// The kit's readers read files through this: small reads from one aligned 4096-byte window, large ones
// straight into the destination.
class OrvixGeoStream : public Geo::IGeoStream
{
public:
    explicit OrvixGeoStream(FileAccessor& accessor) : m_Accessor(accessor) {}
    size_t Read(void* destination, size_t elementSize, size_t count) override;
    uint64_t Position() const override { return m_Position; }
    bool Seek(uint64_t position) override
    {
        m_Position = position;
        return true;
    }
    bool IsEof() const override { return m_AtEnd; }
    bool IsOk() const override { return m_Ok; }
    size_t Write(const void* source, size_t elementSize, size_t count) override;
    uint64_t FileSize();

private:
    bool FlushWindow();

    FileAccessor& m_Accessor;
    bool m_Ok = true;
    bool m_AtEnd = false;
    uint64_t m_Position = 0;
    uint64_t m_WindowStart = 0;
    uint64_t m_WindowLength = 0;
    uint8_t m_Window[4096];
};

// The engine's texel image of a system ("ecm"): width x height 32-bit texels, the device layer's block.
typedef GIEnvironmentBlock GIEcmImage;
void GIEcmImageFree(GIEcmImage* image);
// Refuses counts a stream of that many bytes cannot hold, before allocating anything.
GIEcmImage* GIEcmImageRead(Geo::IGeoInputStream& stream, uint64_t streamSize);

struct ProbePositionRecord
{
    float x, y, z, w;
};
struct ProbeSetPositions
{
    dynamic_array<ProbePositionRecord> records{kMemDynamicArray};
};
ProbeSetPositions* ReadProbeSetPositions(Geo::IGeoInputStream& stream, uint64_t streamSize);
void FreeProbeSetPositions(ProbeSetPositions* positions);

struct SystemCoreData
{
    Enlighten::InputWorkspace* inputWorkspace = nullptr;
    Enlighten::PrecomputedVisibilityData* visibility = nullptr;
    Enlighten::RadSystemCore* systemCore = nullptr;
    Enlighten::ClusterAlbedoWorkspaceMaterialData* materialData = nullptr;
    Geo::GeoRGBXTexture* rgbTexture = nullptr;
    GIEcmImage* ecmImage = nullptr;
    // The working buffers, made together on first use.
    uint8_t* albedoTextureData = nullptr;
    uint8_t* emissiveTextureData = nullptr;
    void* dynamicMaterialWorkspace = nullptr;
    void* albedoBuffer = nullptr;
    void* emissiveBuffer = nullptr;
};

struct ProbeSetCoreData
{
    Enlighten::RadProbeSetCore* probeSetCore = nullptr;
    ProbeSetPositions* positions = nullptr;
};

// Keys order as their two 64-bit halves, each unsigned: the order systems register and report in.
struct Hash128Less
{
    bool operator()(const Hash128Value& a, const Hash128Value& b) const
    {
        const uint64_t a0 = a.Word(0), b0 = b.Word(0);
        return a0 != b0 ? a0 < b0 : a.Word(1) < b.Word(1);
    }
};
typedef std::vector<Hash128Value> HashList; // sorted, unique

class RadiosityDataManager
{
public:
    RadiosityDataManager() = default;
    ~RadiosityDataManager();
    RadiosityDataManager(const RadiosityDataManager&) = delete;
    RadiosityDataManager& operator=(const RadiosityDataManager&) = delete;

    // Remaining milliseconds of the budget, or -1 once it ran out (what loaded stays).
    int32_t LoadSystems(const CoreString& folder, const HashList& hashes, int32_t budgetMilliseconds);
    int32_t LoadProbeSets(const CoreString& folder, const HashList& hashes, int32_t budgetMilliseconds);
    SystemCoreData* FindSystem(const Hash128Value& hash);
    ProbeSetCoreData* FindProbeSet(const Hash128Value& hash);
    void RemoveSystemData(const Hash128Value& hash);
    void RemoveProbeSetData(const Hash128Value& hash);
    void Commit();
    void DropSystemsNotIn(const HashList& keep);
    void DropProbeSetsNotIn(const HashList& keep);
    // Every record not registered under its hash, or whose registered identifier the update manager (when
    // there is one) does not hold, goes with its data.
    void DropSystemsMissingFrom(const SortedHashSet<Geo::GeoGuid>& registered, const Enlighten::IUpdateManager* manager);
    void RemoveAll();
    // The five working buffers, made on the first request; false without the blocks they are sized by.
    bool EnsureRadiosityData(SystemCoreData& record);
    const SortedHashSet<void>& GetLoadedSystems() const { return m_LoadedSystems; }
    const SortedHashSet<void>& GetLoadedProbeSets() const { return m_LoadedProbeSets; }

private:
    bool LoadSystem(const CoreString& folder, const Hash128Value& hash);
    SortedHashSet<void> m_LoadedSystems;
    SortedHashSet<void> m_PendingSystems;
    std::map<Hash128Value, SystemCoreData, Hash128Less> m_Systems;
    SortedHashSet<void> m_LoadedProbeSets;
    SortedHashSet<void> m_PendingProbeSets;
    std::map<Hash128Value, ProbeSetCoreData, Hash128Less> m_ProbeSets;
};

// The textures of one realtime lightmap atlas: irradiance, directionality and the systems' RGB images,
// shared by every system placed in it; each of a system's two outputs holds a reference.
struct AtlasTextureSet
{
    uint32_t textures[3] = {0, 0, 0}; // instance identifiers, 0 = none
    bool dirty[3] = {false, false, false};
    bool valid[3] = {false, false, false};
    std::atomic<int32_t> references{1};
};

// A registered system: its output is its rectangle of its atlas's textures.
class AtlasedSystem : public Enlighten::BaseSystem
{
public:
    ~AtlasedSystem() override;
    AtlasTextureSet* GetAtlas() const { return m_Atlas; }
    void SetAtlas(AtlasTextureSet* atlas) { m_Atlas = atlas; }
    // Pending output is written into the atlas memory, whose textures then wait for their upload.
    void CommitOutput() override;

private:
    AtlasTextureSet* m_Atlas = nullptr;
};

// One output's rectangle of an atlas texture as the solver writes it.
class OrvixGPUTextureUpdater : public Enlighten::IGpuTextureUpdater
{
public:
    OrvixGPUTextureUpdater(int32_t format, int32_t rowPitch, int32_t width, int32_t height, uint8_t* texels, int32_t colorSpace, int32_t outputIndex)
        : m_Format(format), m_RowPitch(rowPitch), m_Width(width), m_Height(height), m_Texels(texels), m_ColorSpace(colorSpace), m_OutputIndex(outputIndex)
    {
    }
    void Release() override;
    ~OrvixGPUTextureUpdater() override = default;
    uint8_t* GetTexels() override { return m_Texels; }
    int32_t GetRowPitch() const override { return m_RowPitch; }
    int32_t GetMipLevel() const override { return 0; }
    int32_t GetDepth() const override { return 1; }
    void BeginUpdate() override {}
    void EndUpdate() override {}
    void Lock() override {}
    void Unlock() override {}
    bool HasFormat(int32_t format) const override { return format == m_Format; }

    int32_t m_Format;
    int32_t m_RowPitch;
    int32_t m_Width;
    int32_t m_Height;
    uint8_t* m_Texels;
    int32_t m_ColorSpace;
    int32_t m_OutputIndex;
};

class OrvixGPUTexture : public Enlighten::IGpuTexture
{
public:
    explicit OrvixGPUTexture(OrvixGPUTextureUpdater* updater) : m_Updater(updater) {}
    void Release() override;
    ~OrvixGPUTexture() override = default;
    Enlighten::IGpuTextureUpdater* GetUpdater() override { return m_Updater; }

private:
    OrvixGPUTextureUpdater* m_Updater;
};

// The texture the solver writes output 0 (irradiance) or 1 (directionality) of a system through: rows of
// atlasSize texels of the output's format, the system core's size, the active colour space. Kit memory.
OrvixGPUTexture* CreateOrvixGPUTexture(int32_t outputIndex, uint8_t* texels, int32_t atlasSize, const Enlighten::RadSystemCore& core, int32_t irradianceFormat);

// The atlas sets by atlas hash, with the textures they own.
class GIAtlasTextures
{
public:
    GIAtlasTextures() = default;
    GIAtlasTextures(const GIAtlasTextures&) = delete;
    GIAtlasTextures& operator=(const GIAtlasTextures&) = delete;
    ~GIAtlasTextures() { ReleaseAll(); }

    // The memory of one output (0 irradiance, 1 directionality) of a new system: its rectangle in the atlas
    // texture of atlasSize x atlasSize texels; null, with no set taken, when the mapping places the system
    // in no atlas or its rectangle does not fit the atlas.
    uint8_t* CreateSystemOutput(const Hash128Value& inputSystemHash, AtlasedSystem& system, int32_t index, const EnlightenSceneMapping& mapping,
        const SystemCoreData& record, int32_t irradianceFormat, int32_t& atlasSize);
    static Texture2D* GetTexture(const AtlasTextureSet& set, int32_t index);
    // Uploads every dirty texture; returns how many flags it cleared.
    int32_t UploadDirty();
    // Sets no system uses any more go with their textures.
    void ReleaseUnused();
    void ReleaseAll();
    size_t GetSetCount() const { return m_Sets.size(); }
    AtlasTextureSet* Find(const Hash128Value& atlasHash) const;

private:
    static void Destroy(AtlasTextureSet* set);
    std::map<Hash128Value, AtlasTextureSet*, Hash128Less> m_Sets;
};

class HLRTManager : public Enlighten::MultithreadCpuUpdateManager
{
public:
    explicit HLRTManager(const Enlighten::UpdateManagerProperties& properties) : MultithreadCpuUpdateManager(properties) {}
    ~HLRTManager() override { Shutdown(); }
    void Release() override;

protected:
    Enlighten::BaseSystem* CreateSystem() override;
};

// One renderer of a system as its surfaces are rendered: where its realtime lightmap coordinates fall in
// the system's output, and a second scale and offset.
struct GIMetaPassRenderer
{
    int32_t instanceID;
    Vector4f scaleOffset;
    Vector4f secondScaleOffset;
};
// Renders the renderers' albedo (8-bit RGBA texels) or emission (half-float RGBA) at width x height into
// out; installed by the graphics side. Without one no system's surfaces are rendered.
typedef bool (*GIMetaPassRenderFunction)(const GIMetaPassRenderer* renderers, int32_t count, int32_t width, int32_t height, bool emission,
    void* out, const GIEcmImage* ecm);
void SetGIMetaPassRenderFunction(GIMetaPassRenderFunction render);

// Adds id to a sorted set of system identifiers unless it is there already.
void InsertSortedUnique(std::vector<Geo::GeoGuid>& set, const Geo::GeoGuid& id);

struct RegisteredProbeSet
{
    Enlighten::ProbeSet* set = nullptr;
    int32_t outputVersion = 0;
};

class EnlightenRuntimeManager : public IEnlighten
{
public:
    EnlightenRuntimeManager();
    ~EnlightenRuntimeManager() override;

    bool UpdateSystemMaterials(int32_t rendererInstanceID) override;
    void SceneLoaded(int32_t sceneHandle, int32_t loadMode) override;
    void LoadSystemsForScene(int32_t sceneHandle, bool additive, const CoreString& folder, bool skipProbeSets) override;
    void UpdateAllMaterials() override;
    void UpdateEnvironment() override;
    // The loading thread's one call: released, so that a main thread that sees the flag also sees what
    // the loader wrote before it.
    void BeginSceneLoad() override { m_SceneLoading.store(true, std::memory_order_release); }
    bool HasRealtimeLightmaps() override;
    // Both come from the loading thread and are carried out on the main thread, at the next update or
    // integration: the registered systems are matched to the data store again, and the debug view's
    // renderer selection starts over at the first renderer of the mapping.
    void RebuildSystemsAfterLoad() override { m_RebuildAfterLoad.store(true, std::memory_order_release); }
    void ResetSelectionAfterLoad() override { m_ResetSelectionAfterLoad.store(true, std::memory_order_release); }
    // A loaded scene's systems and probe sets read within the budget and registered (replacing unless the
    // load mode adds), then one full pass; false while the budget ran out (the loader calls again).
    bool IntegrateSceneGIData(int32_t budgetMilliseconds, const CoreString& folder, const LightmapSettings& loaded, int32_t loadMode);
    bool IntegrateSceneGIData(int32_t budgetMilliseconds, int32_t sceneHandle, Object& loadedLightmapSettings, int32_t loadMode) override;
    static CoreString GetSceneGIFolder(int32_t sceneHandle);
    bool IsSceneLoading() const { return m_SceneLoading.load(std::memory_order_acquire); }

    void Update();
    bool IsOutputComplete() const;
    HLRTManager* GetUpdateManager() { return m_UpdateManager; }
    const HLRTManager* GetUpdateManager() const { return m_UpdateManager; }
    RadiosityDataManager& GetDataStore() { return m_Store; }
    int32_t GetWorkerCount() const { return m_WorkerCount; }
    uint64_t GetUpdatePasses() const { return m_UpdatePasses; }
    // Uploads of output textures, and albedo sends.
    int32_t GetOutputUpdateCount() const { return m_OutputUpdates; }
    int32_t GetAlbedoUpdateCount() const { return m_AlbedoUpdates; }
    size_t GetSentLightCount() const { return m_Lights.size(); }
    // The GI colour of a light: its colour at intensity, scaled by its bounce intensity, in linear terms.
    static ColorRGBA GetLightGIColor(const SharedLightData& light, bool linearIntensity);
    const dynamic_array<SphericalHarmonicsL2>& GetRealtimeProbeCoefficients() const { return m_ProbeCoefficients; }
    bool UpdateManagerNeedsRecreate() const;
    // Whether the update manager holds the system registered under the hash.
    bool SystemExists(const Hash128Value& radiositySystemHash) const;
    void RecreateUpdateManager();
    // An atlas texture (0 irradiance, 1 directionality, 2 RGB) of the system registered under the hash.
    Texture2D* GetSystemAtlasTexture(const Hash128Value& radiositySystemHash, int32_t index) const;
    // Gives the lightmap settings the texture identifiers of every atlas of their mapping.
    void PublishRealtimeLightmaps();
    GIAtlasTextures& GetAtlasTextures() { return m_Atlases; }
    // The hash a registered system or probe set was registered under, by its identifier.
    const Hash128Value* FindRadiosityHash(const Geo::GeoGuid& system) const;

    // Surfaces: a system's albedo and emission rendered and turned into the solver's input, sent later.
    bool RenderSystemMaterials(const Geo::GeoGuid& system, const EnlightenSceneMapping& mapping, bool renderEmission);
    bool ApplyAlbedo(const Geo::GeoGuid& system);
    // True once no system waits for its surfaces; stops after the budget.
    bool ProcessDirtyMaterials(double budgetMilliseconds, const EnlightenSceneMapping& mapping);
    // One renderer's emission changed without rendering; false when the renderer is in no system.
    bool SetRendererEmission(int32_t rendererInstanceID, const ColorRGBA& colour) override;
    static bool FastAlbedoUpdates(const Hash128Value& instanceHash, SystemCoreData* record, const ColorRGBA& colour);
    const std::vector<Geo::GeoGuid>& GetMaterialsDirty() const { return m_MaterialsDirty; }
    const std::vector<Geo::GeoGuid>& GetAlbedoReady() const { return m_AlbedoReady; }
    const SortedHashSet<Geo::GeoGuid>& GetRegisteredSystems() const { return m_RegisteredSystems; }
    // The runtime's own records of what it registered, by identifier; null when it holds none.
    const AtlasedSystem* FindRegisteredSystem(const Geo::GeoGuid& system) const;
    const RegisteredProbeSet* FindRegisteredProbeSet(const Geo::GeoGuid& probeSet) const;
    // The falloff table lights and light commands share; the first request makes it.
    OrvixInputLightFalloffTable* GetFalloffTable();

private:
    void CreateUpdateManagerIfNeeded();
    void ReleaseUpdateManager();
    // mapping: where new systems find their atlases; the current lightmap settings' when null.
    void UpdateRegisteredSystems(const SortedHashSet<void>& wanted, bool dropRemoved, bool additive, const EnlightenSceneMapping* mapping = nullptr);
    // probes: the light probes the probe sets write into (their probe-set map places each set).
    void UpdateRegisteredProbeSets(const SortedHashSet<void>& wanted, bool dropRemoved, const LightProbes* probes);
    void ReconcileWithDataStore();
    void RemoveAllFromUpdateManager(bool dropData);
    // Carries out the after-load notices given since the last call.
    void TakeAfterLoadNotices();
    void ResizeProbeCoefficients(size_t count);
    void ResizeProbeCoefficientsFor(const LightProbes* probes, const HashList& probeSets);
    void PublishProbeCoefficients();
    void SendChangedLights();
    void SendChangedEnvironment();
    void SendSolverProperties(bool force);
    void SendReadyAlbedo(double budgetMilliseconds);

    // Systems waiting for their surfaces, then for their albedo send: sorted identifiers, each once.
    std::vector<Geo::GeoGuid> m_MaterialsDirty;
    std::vector<Geo::GeoGuid> m_AlbedoReady;
    int32_t m_AlbedoUpdates = 0;
    int32_t m_OutputUpdates = 0;
    RadiosityDataManager m_Store;
    int32_t m_WorkerCount = 1;
    HLRTManager* m_UpdateManager = nullptr;
    Enlighten::UpdateManagerWorkerProperties m_SolverProperties;
    // Identifier of every registered system and probe set -> its hash.
    std::map<Geo::GeoGuid, Hash128Value> m_SystemHashes;
    // Identifier -> the system as registered; the update manager owns it.
    std::map<Geo::GeoGuid, AtlasedSystem*> m_SystemObjects;
    GIAtlasTextures m_Atlases;
    // Light hash -> instance identifier of every light the solver was given.
    SortedHashSet<int32_t> m_Lights;
    // Identifier -> the probe set as registered (the update manager owns it) and its output version last read.
    std::map<Geo::GeoGuid, RegisteredProbeSet> m_ProbeSetObjects;
    dynamic_array<SphericalHarmonicsL2> m_ProbeCoefficients{kMemDynamicArray};
    SortedHashSet<Geo::GeoGuid> m_RegisteredSystems{kMemDefault}; // radiosity hash -> identifier
    SortedHashSet<Geo::GeoGuid> m_RegisteredProbeSets; // probe-set hash -> identifier
    Hash128 m_EnvironmentHash;
    int32_t m_EnvironmentResolution = 8;
    dynamic_array<float> m_EnvironmentBuffer{kMemGI};
    Geo::GeoGuid m_Environment;
    std::atomic<bool> m_SceneLoading{false};
    bool m_OutputComplete = false;
    uint64_t m_UpdatePasses = 0;
    int32_t m_ProcessorCount = 1;
    // The runtime's reference to the shared falloff table, taken at the first request.
    OrvixInputLightFalloffTable* m_FalloffTable = nullptr;
    int32_t m_FormatAtCreation = 22;
    int32_t m_DirectionalAtCreation = 0;
    // What each system was sent last (the kit keeps the pointer).
    std::map<Geo::GeoGuid, Enlighten::SystemAlbedoData> m_AlbedoData;
    std::atomic<bool> m_RebuildAfterLoad{false};
    std::atomic<bool> m_ResetSelectionAfterLoad{false};
};

EnlightenRuntimeManager* GetEnlightenRuntimeManager();
// What the solver is sent of a light and of the sky, beside the runtime manager that sends them.
bool BuildGILightCommand(const SharedLightData& light, bool linearIntensity, const float* falloffTable, Enlighten::InputLight& out);
// The render settings' environment as the GI inputs read it; the skybox material's properties live as long
// as the record.
struct GIEnvironmentSource
{
    GIEnvironmentInput input = {};
    std::vector<GIMaterialHashProperty> properties;
    GIMaterialHashInput skybox = {};
    Material* material = nullptr;
};
void GatherGIEnvironment(const RenderSettings& render, float albedoBoost, GIEnvironmentSource& out);
// Six faces of faceSize^2 linear texels: the skybox rendered face by face (false without a device or a
// target), else the gradient or flat colour.
bool CaptureGIEnvironmentCube(const GIEnvironmentSource& source, int32_t faceSize, float* output);
// One face of the capture: pass {2, 3, 4, 5, 0, 1}[face] of a six-pass sky, else the sphere; neither sets up
// the sky's own lighting.
void DrawGIEnvironmentSkyFace(Material& material, int32_t face);

// The falloff table the runtime passes with point and spot lights, made on the first request; null while
// no runtime exists.
OrvixInputLightFalloffTable* GetGIFalloffTable();
// Module start-up and shutdown (the player loop's realtime-GI step is filled while it runs).
void InitializeRealtimeGI();
void CleanupRealtimeGI();
// 22 (shared-exponent HDR) or 4 (RGBM in 8-bit RGBA).
int32_t GetRealtimeGIIrradianceFormat();
// Once the graphics device exists: 22 where its capabilities sample RGB9e5 textures, else 4.
void SelectGIOutputFormat();
