#pragma once
// The realtime GI kit's interfaces as the engine calls them, with no solver behind them: systems and
// probe sets are registered and report ready, each update pass writes flat black output once per system
// that has a solution space, probe sets get zero coefficients and bump their output version once, and
// lights and the environment are only stored and hashed. The update manager starts its thread group when
// it is created and hands it one trivial task per thread on every pass, so the engine's workers do run.
// Kit data blocks are our own versioned, length-checked formats (see the readers). Nothing here includes
// engine headers.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace Geo
{
// Kit objects free themselves through the allocator that made them.
class IGeoReleasable
{
public:
    virtual void Release() = 0;

protected:
    virtual ~IGeoReleasable() = default;
};

struct GeoGuid
{
    uint64_t a = 0, b = 0;
    bool operator==(const GeoGuid& o) const { return a == o.a && b == o.b; }
    bool operator!=(const GeoGuid& o) const { return !(*this == o); }
    bool operator<(const GeoGuid& o) const { return a != o.a ? a < o.a : b < o.b; }
};

class IGeoMemoryAllocator
{
public:
    virtual ~IGeoMemoryAllocator() = default;
    virtual void* Allocate(size_t size, size_t alignment, const char* what) = 0;
    virtual void Free(void* p, const char* what) = 0;
};

// Aligned system allocations, counted so a leak shows.
class AnsiAllocator : public IGeoMemoryAllocator
{
public:
    void* Allocate(size_t size, size_t alignment, const char* what) override;
    void Free(void* p, const char* what) override;
    int64_t GetLiveAllocations() const { return m_Live; }

private:
    int64_t m_Live = 0;
};

// The allocator every kit allocation goes through (an AnsiAllocator of the kit's own when none is set).
void GeoSetMemoryAllocator(IGeoMemoryAllocator* allocator);
IGeoMemoryAllocator& GeoGetMemoryAllocator();
void* GeoAlloc(size_t size, const char* what);
void GeoFree(void* p, const char* what);

class IGeoInputStream
{
public:
    virtual ~IGeoInputStream() = default;
    virtual size_t Read(void* destination, size_t elementSize, size_t count) = 0;
    // Reads up to size bytes in one go: the default reads element by element.
    virtual size_t ReadAll(void* destination, size_t size);
    virtual uint64_t Position() const = 0;
    virtual bool Seek(uint64_t position) = 0;
    virtual bool IsEof() const = 0;
    virtual bool IsOk() const = 0;
};

class IGeoStream : public IGeoInputStream
{
public:
    virtual size_t Write(const void* source, size_t elementSize, size_t count) = 0;
};

// A growable in-memory stream (the tests and the kit's writers use it).
class MemoryStream : public IGeoStream
{
public:
    MemoryStream() = default;
    MemoryStream(const void* data, size_t size) : m_Data(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size) {}
    size_t Read(void* destination, size_t elementSize, size_t count) override;
    uint64_t Position() const override { return m_Position; }
    bool Seek(uint64_t position) override;
    bool IsEof() const override { return m_Position >= m_Data.size(); }
    bool IsOk() const override { return m_Ok; }
    size_t Write(const void* source, size_t elementSize, size_t count) override;
    const std::vector<uint8_t>& GetData() const { return m_Data; }

private:
    std::vector<uint8_t> m_Data;
    uint64_t m_Position = 0;
    bool m_Ok = true;
};

// Width x height texels of four bytes.
class GeoRGBXTexture : public IGeoReleasable
{
public:
    static GeoRGBXTexture* Create(int32_t width, int32_t height);
    // Null for a block that is not one of ours, truncated or larger than its stream.
    static GeoRGBXTexture* Read(IGeoInputStream& stream);
    bool Write(IGeoStream& stream) const;
    void Release() override;
    int32_t GetWidth() const { return m_Width; }
    int32_t GetHeight() const { return m_Height; }
    uint32_t* GetTexels() { return m_Texels; }

private:
    int32_t m_Width = 0, m_Height = 0;
    uint32_t* m_Texels = nullptr;
};

// "ref", "sse", "nil", "nil", "nil", "neo"; -1 is this platform.
const char* GetPlatformName(int32_t index);
} // namespace Geo

namespace Enlighten
{
enum : uint32_t
{
    kBlockVersion = 1,
};

// The precomputed blocks. Their contents are ours: only what the runtime asks of them.
struct RadSystemCore
{
    Geo::GeoGuid guid; // first, as the runtime reads it
    int32_t width = 0, height = 0;
};
struct RadProbeSetCore
{
    Geo::GeoGuid guid;
    int32_t probeCount = 0;
};
struct InputWorkspace
{
    Geo::GeoGuid guid; // the system's identifier, as its core carries it
    int32_t pointCount = 0;
    float* points = nullptr; // three floats per point
};
struct OpaqueBlock
{
    uint32_t size = 0;
    uint8_t* data = nullptr;
};
struct PrecomputedVisibilityData : OpaqueBlock {};
struct ClusterAlbedoWorkspaceMaterialData : OpaqueBlock {};

// Readers give null on a wrong tag or version, a length that outruns the stream, or a failed stream.
InputWorkspace* ReadInputWorkspace(Geo::IGeoInputStream& stream);
PrecomputedVisibilityData* ReadPrecomputedVisibilityData(Geo::IGeoInputStream& stream);
RadSystemCore* ReadRadSystemCore(Geo::IGeoInputStream& stream);
ClusterAlbedoWorkspaceMaterialData* ReadClusterAlbedoWorkspaceMaterialData(Geo::IGeoInputStream& stream);
RadProbeSetCore* ReadRadProbeSetCore(Geo::IGeoInputStream& stream);
bool WriteInputWorkspace(Geo::IGeoStream& stream, const InputWorkspace& block);
bool WritePrecomputedVisibilityData(Geo::IGeoStream& stream, const PrecomputedVisibilityData& block);
bool WriteRadSystemCore(Geo::IGeoStream& stream, const RadSystemCore& block);
bool WriteClusterAlbedoWorkspaceMaterialData(Geo::IGeoStream& stream, const ClusterAlbedoWorkspaceMaterialData& block);
bool WriteRadProbeSetCore(Geo::IGeoStream& stream, const RadProbeSetCore& block);
void FreeInputWorkspace(InputWorkspace* block);
void FreeOpaqueBlock(OpaqueBlock* block);
void FreeRadSystemCore(RadSystemCore* block);
void FreeRadProbeSetCore(RadProbeSetCore* block);

bool GetTextureSize(const RadSystemCore* core, int32_t& width, int32_t& height);

// The input workspace's points for inspection: each point as the workspace holds it, and lit by a copy of
// a system's input lighting (a buffer of CalcInputLightingBufferSize bytes).
struct InputWorkspaceDebugPoint
{
    uint32_t flags = 0;
    float position[4] = {};
    float extra[2] = {};
};
struct InputWorkspaceLitDebugPoint
{
    float colour[3] = {};
};
int32_t GetNumberOfPointsInInputWorkspace(const InputWorkspace* input);
uint32_t CalcInputLightingBufferSize(const InputWorkspace* input);
bool GetInputWorkspaceDebugPoint(const InputWorkspace* input, InputWorkspaceDebugPoint* point, int32_t index);
bool GetInputWorkspaceLitDebugPoint(const InputWorkspace* input, InputWorkspaceLitDebugPoint* point, int32_t index, const void* inputLighting);
// What a worker function copies a system's current input lighting into.
struct CopyInputLightingBufferInfo
{
    Geo::GeoGuid system;
    void* destination = nullptr;
    uint32_t size = 0;
};

// Workspace helpers: sizes and in-place creation of the per-system working buffers.
uint32_t CalcDynamicMaterialWorkspaceSize(const ClusterAlbedoWorkspaceMaterialData* material);
uint32_t CalcAlbedoBufferSize(const InputWorkspace* input);
uint32_t CalcEmissiveBufferSize(const InputWorkspace* input);
void* CreateDynamicMaterialWorkspace(const ClusterAlbedoWorkspaceMaterialData* material, void* memory);
void* CreateAlbedoBuffer(const InputWorkspace* input, void* memory);
void* CreateEmissiveBuffer(const InputWorkspace* input, void* memory);

// Surface colours of a system: textures of its output size turned into the solver's albedo and emissive
// input, and one instance's emission changed in place. The null kit keeps no surface data: each call
// succeeds when it is given everything it needs.
struct TextureView
{
    const uint8_t* texels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowPitch = 0;
};
struct SystemAlbedoData
{
    void* albedoBuffer = nullptr;
    void* emissiveBuffer = nullptr;
    int32_t version = 0;
};
bool InitialiseAlbedoBufferFromTexture(void* workspace, const ClusterAlbedoWorkspaceMaterialData* material, const TextureView& texture, int32_t scale,
    void* albedoBuffer);
bool InitialiseEmissiveBufferFromTexture(void* workspace, const ClusterAlbedoWorkspaceMaterialData* material, const TextureView& texture, int32_t scale,
    void* emissiveBuffer);
bool UpdateAlbedoBuffer(void* workspace, const ClusterAlbedoWorkspaceMaterialData* material, void* albedoBuffer);
bool UpdateEmissiveBuffer(void* workspace, const ClusterAlbedoWorkspaceMaterialData* material, void* emissiveBuffer);
uint32_t CalcMaterialGuidsLookupWorkspaceSize(const ClusterAlbedoWorkspaceMaterialData* material);
bool InitialiseMaterialEmissiveAsDynamic(void* workspace, const ClusterAlbedoWorkspaceMaterialData* material, const Geo::GeoGuid& instance,
    const Geo::GeoGuid& mesh, const Geo::GeoGuid& material2, void* lookup);
bool SetMaterialEmissiveColour(void* workspace, const ClusterAlbedoWorkspaceMaterialData* material, const Geo::GeoGuid& instance,
    const Geo::GeoGuid& mesh, const Geo::GeoGuid& material2, const float colour[4], void* lookup);
// The last emissive colour (red, green, blue) set on the workspace, with the identifiers it was set for;
// false before any.
struct DynamicEmissiveColour
{
    Geo::GeoGuid instance, mesh, material;
    float colour[3] = {0, 0, 0};
};
bool GetLastDynamicEmissiveColour(const void* workspace, DynamicEmissiveColour& out);

// The light falloff models the kit knows, and the table a light's falloff is sampled into.
enum : int32_t
{
    kFalloffTableSize = 16,
};
struct InputLightFalloffTable
{
    float values[kFalloffTableSize];
};
void FillInverseSquaredFalloffTable(InputLightFalloffTable& table);

// Threads the multithreaded update manager runs its parallel steps on.
// A share of a parallel step: each ThreadWork call takes one of its steps, so a context of n steps keeps
// its thread busy for n calls. The update manager's own trivial tasks carry none.
struct WorkerContext
{
    std::atomic<int32_t> remaining{0};
    std::atomic<int32_t> taken{0};
};
class IThreadStopObject
{
public:
    virtual ~IThreadStopObject() = default;
    virtual bool ShouldStop() const = 0;
};
struct ThreadTask
{
    WorkerContext* context;
    IThreadStopObject* stop;
    void* value;
};
static_assert(sizeof(ThreadTask) == 24, "a kit task record is 24 bytes");
// Runs a step of a task; true while there is more to do.
bool ThreadWork(WorkerContext* context, void* value);

class IThreadGroup : public Geo::IGeoReleasable
{
public:
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual int32_t GetThreadCount() const = 0;
    // Runs task i on thread i; returns when all are done.
    virtual void Execute(ThreadTask* tasks) = 0;
};

struct UpdateManagerProperties
{
    int32_t irradianceFormat = 0;
    int32_t flags = 0;
    int32_t directionalOutput = 0;
    int32_t maxSystems = 0;
    IThreadGroup* threadGroup = nullptr;
    int32_t limit = 0;
    int32_t reserved[4] = {};
};

struct UpdateManagerWorkerProperties
{
    int32_t version = 1;
    float indirectScale = 1.0f;
    float bounceScale = 0.9f;
    float temporalCoherence = 1.0f;
    float kitValue = 0.0625f;
    float kitScale = 1.0f;
    int32_t kitCount = 0;
    uint8_t flags = 0x3C;
};

// One light as an update command carries it; the kind (spot 0, directional 1, point 2) says which values
// are meaningful: a position is a point (w 1), a direction a vector (w 0), and what a kind has not stays
// zero. The falloff table is the caller's and outlives the light.
struct InputLight
{
    Geo::GeoGuid id;
    int32_t type = 0;
    float color[4] = {};
    float position[4] = {};
    float direction[4] = {};
    float range = 0.0f;
    float spotAngle = 0.0f; // radians
    float innerAngle = 0.0f;
    const float* falloffTable = nullptr;
};

// The memory one output of a system is written into, supplied by the engine: texels of four bytes, rows
// a pitch apart, in one of the kit's texture format codes (11 shared-exponent RGB, 3 RGBM).
class IGpuTextureUpdater : public Geo::IGeoReleasable
{
public:
    enum : int32_t
    {
        kFormatRGB9E5 = 11,
        kFormatRGBM = 3,
    };
    virtual ~IGpuTextureUpdater() = default;
    virtual uint8_t* GetTexels() = 0;
    virtual int32_t GetRowPitch() const = 0;
    virtual int32_t GetMipLevel() const = 0;
    virtual int32_t GetDepth() const = 0;
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual bool HasFormat(int32_t format) const = 0;
};

class IGpuTexture : public Geo::IGeoReleasable
{
public:
    virtual ~IGpuTexture() = default;
    virtual IGpuTextureUpdater* GetUpdater() = 0;
};

// Where the solver puts a system's results: its irradiance and (optional) directionality outputs, each
// none, pending or written. It owns its textures.
class SystemSolutionSpace
{
public:
    enum : int32_t
    {
        kOutputNone = 0,
        kOutputPending = 1,
        kOutputWritten = 2,
    };
    bool HasOutputPending() const { return states[0] == kOutputPending || states[1] == kOutputPending; }
    // Writes every pending output through its texture's updater (the null solver's output is black).
    void WriteOutput();
    bool IsOutputWritten(int32_t index) const { return index >= 0 && index < 2 && states[index] == kOutputWritten; }

    const RadSystemCore* core = nullptr;
    IGpuTexture* textures[2] = {nullptr, nullptr};
    int32_t irradianceFormat = 0; // 5 shared-exponent, 6 RGBM
    int32_t states[2] = {kOutputNone, kOutputNone};
    bool produced = false;
};

// A system as the update manager holds it; the engine's factory makes its own derived kind.
class BaseSystem
{
public:
    virtual ~BaseSystem() = default;
    virtual void SetSolutionSpace(SystemSolutionSpace* space) { solutionSpace = space; }
    // The per-system output step of every update pass: pending output goes through the updaters.
    virtual void CommitOutput();
    Geo::GeoGuid guid;
    const InputWorkspace* input = nullptr;
    bool inputLightingReady = false;
    Geo::GeoGuid environment;
    const void* albedo = nullptr;
    int32_t updateCount = 0;
    SystemSolutionSpace* solutionSpace = nullptr;
};

struct ProbeSet
{
    Geo::GeoGuid guid;
    const RadProbeSetCore* core = nullptr;
    float* coefficients = nullptr; // 27 per probe
    const void* positions = nullptr;
    int32_t outputVersion = 0;
    bool written = false;
    Geo::GeoGuid environment;
    int32_t updateCount = 0;
    // Frees a probe set no update manager took.
    void Release();
};

class IUpdateManager : public Geo::IGeoReleasable
{
public:
    virtual void FlushCommands() = 0;
    virtual void Shutdown() = 0;
    virtual bool IsBusy() const = 0;
    virtual void Update() = 0;
    virtual void UpdateAll() = 0;
    virtual void SetUpdateCounts(int32_t count) = 0;
    virtual void SetWorkerProperties(const UpdateManagerWorkerProperties& properties) = 0;
    // A system of the input workspace's identifier; flags 1 asks for the CPU solver's system.
    virtual BaseSystem* AllocateSystem(const InputWorkspace* input, const PrecomputedVisibilityData* visibility, int32_t flags) = 0;
    virtual void AddSystem(BaseSystem* system) = 0;
    virtual bool RemoveSystem(const Geo::GeoGuid& guid) = 0;
    // Null without a core or an irradiance texture whose updater has texels in the format's code; the space
    // takes the textures only when it is made.
    virtual SystemSolutionSpace* AllocateSystemSolutionSpace(const RadSystemCore* core, IGpuTexture* irradiance, IGpuTexture* directionality,
        int32_t irradianceFormat) = 0;
    virtual void ReleaseSystemSolutionSpaces(SystemSolutionSpace* const* spaces, int32_t count) = 0;
    virtual bool SystemExists(const Geo::GeoGuid& guid) const = 0;
    virtual BaseSystem* FindSystem(const Geo::GeoGuid& guid) = 0;
    // The probes' coefficients (per channel: 9, second order) go to output, which holds outputBytes; null
    // for another order or an output too small for the core's probes.
    virtual ProbeSet* AllocateProbeSet(const RadProbeSetCore* core, int32_t flags, const void* positions, int32_t coefficientsPerChannel, float* output,
        uint32_t outputBytes) = 0;
    virtual void AddProbeSet(ProbeSet* probeSet) = 0;
    virtual bool RemoveProbeSet(const Geo::GeoGuid& guid) = 0;
    virtual ProbeSet* FindProbeSet(const Geo::GeoGuid& guid) = 0;
    virtual void SetLight(const InputLight& light) = 0;
    virtual void RemoveLight(const Geo::GeoGuid& id) = 0;
    virtual void UpdateEnvironment(const Geo::GeoGuid& guid, int32_t resolution, const void* data, uint32_t size) = 0;
    virtual void ClearEnvironment(const Geo::GeoGuid& guid) = 0;
    virtual void SetSystemAlbedo(const Geo::GeoGuid& guid, const void* albedo) = 0;
    virtual void SetEnvironmentID(const Geo::GeoGuid& object, const Geo::GeoGuid& environment) = 0;
    // A worker function run with its parameter block: copies the system's input lighting.
    virtual void CopyInputLightingBuffer(const CopyInputLightingBufferInfo& info) = 0;
};

class BaseUpdateManager : public IUpdateManager
{
public:
    explicit BaseUpdateManager(const UpdateManagerProperties& properties);
    ~BaseUpdateManager() override;
    void Release() override;
    void FlushCommands() override {}
    void Shutdown() override;
    bool IsBusy() const override { return false; }
    void Update() override;
    void UpdateAll() override
    {
        m_FullUpdate = true;
        ++m_FullUpdateRequests;
    }
    void SetUpdateCounts(int32_t count) override;
    void SetWorkerProperties(const UpdateManagerWorkerProperties& properties) override
    {
        m_WorkerProperties = properties;
        ++m_WorkerPropertySends;
    }
    BaseSystem* AllocateSystem(const InputWorkspace* input, const PrecomputedVisibilityData* visibility, int32_t flags) override;
    void AddSystem(BaseSystem* system) override;
    bool RemoveSystem(const Geo::GeoGuid& guid) override;
    SystemSolutionSpace* AllocateSystemSolutionSpace(const RadSystemCore* core, IGpuTexture* irradiance, IGpuTexture* directionality,
        int32_t irradianceFormat) override;
    void ReleaseSystemSolutionSpaces(SystemSolutionSpace* const* spaces, int32_t count) override;
    bool SystemExists(const Geo::GeoGuid& guid) const override { return m_Systems.count(guid) != 0; }
    BaseSystem* FindSystem(const Geo::GeoGuid& guid) override;
    ProbeSet* AllocateProbeSet(const RadProbeSetCore* core, int32_t flags, const void* positions, int32_t coefficientsPerChannel, float* output,
        uint32_t outputBytes) override;
    void AddProbeSet(ProbeSet* probeSet) override;
    bool RemoveProbeSet(const Geo::GeoGuid& guid) override;
    ProbeSet* FindProbeSet(const Geo::GeoGuid& guid) override;
    void SetLight(const InputLight& light) override;
    void RemoveLight(const Geo::GeoGuid& id) override;
    void UpdateEnvironment(const Geo::GeoGuid& guid, int32_t resolution, const void* data, uint32_t size) override;
    void ClearEnvironment(const Geo::GeoGuid& guid) override;
    void SetSystemAlbedo(const Geo::GeoGuid& guid, const void* albedo) override;
    void SetEnvironmentID(const Geo::GeoGuid& object, const Geo::GeoGuid& environment) override;
    void CopyInputLightingBuffer(const CopyInputLightingBufferInfo& info) override;

    const UpdateManagerProperties& GetProperties() const { return m_Properties; }
    uint64_t GetInputLightingCopies() const { return m_InputLightingCopies; }
    const UpdateManagerWorkerProperties& GetWorkerProperties() const { return m_WorkerProperties; }
    // How often worker properties were set.
    uint64_t GetWorkerPropertySends() const { return m_WorkerPropertySends; }
    uint64_t GetLightsHash() const;
    uint64_t GetEnvironmentHash() const { return m_EnvironmentHash; }
    size_t GetLightCount() const { return m_Lights.size(); }
    const InputLight* FindLight(const Geo::GeoGuid& id) const
    {
        auto it = m_Lights.find(id);
        return it == m_Lights.end() ? nullptr : &it->second;
    }
    size_t GetSystemCount() const { return m_Systems.size(); }
    size_t GetProbeSetCount() const { return m_ProbeSets.size(); }
    uint64_t GetUpdatePasses() const { return m_Passes; }
    // How often a full update was asked for.
    uint64_t GetFullUpdateRequests() const { return m_FullUpdateRequests; }

protected:
    // The factory the engine overrides with its own system kind (freed through the kit allocator).
    virtual BaseSystem* CreateSystem();
    // Runs the pass's parallel part; the single-threaded managers run nothing.
    virtual void RunParallelStep() {}

private:
    static void DestroySystem(BaseSystem* system);
    static void FreeSolutionSpace(SystemSolutionSpace* space);

    UpdateManagerProperties m_Properties;
    UpdateManagerWorkerProperties m_WorkerProperties;
    std::map<Geo::GeoGuid, BaseSystem*> m_Systems;
    std::map<Geo::GeoGuid, ProbeSet*> m_ProbeSets;
    std::map<Geo::GeoGuid, InputLight> m_Lights;
    uint64_t m_EnvironmentHash = 0;
    Geo::GeoGuid m_Environment;
    bool m_FullUpdate = false;
    uint64_t m_Passes = 0;
    uint64_t m_FullUpdateRequests = 0;
    uint64_t m_InputLightingCopies = 0;
    uint64_t m_WorkerPropertySends = 0;
};

class CpuUpdateManager : public BaseUpdateManager
{
public:
    using BaseUpdateManager::BaseUpdateManager;
};

// Starts its thread group when made and stops it when released.
class MultithreadCpuUpdateManager : public CpuUpdateManager
{
public:
    explicit MultithreadCpuUpdateManager(const UpdateManagerProperties& properties);
    ~MultithreadCpuUpdateManager() override;

protected:
    void RunParallelStep() override;

private:
    std::vector<ThreadTask> m_Tasks;
};

uint64_t HashBytes(const void* data, size_t size, uint64_t seed);
} // namespace Enlighten
