#pragma once
// The procedural system: generation requests of procedural materials become fixed-size commands handed in
// batches to one worker thread, which links and generates snapshots of the materials' records and answers
// through a result queue the main thread drains each update, integrating the generated outputs a limited
// number of materials at a time. Materials stay on the main thread behind ProceduralMaterialHost; the worker
// only sees snapshots.
//
// Threads: the main thread (requests, Update, WaitForQueue, the host's calls) and the worker.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Runtime/Foundation/Threads/Semaphore.h"
#include "Runtime/Shaders/ProceduralLinking.h"

// What became of a request for a texture's pixels.
enum ProceduralImageResult : int32_t
{
    kProceduralImageExtracted,
    kProceduralImageMissing,
    kProceduralImageNotInMemory,  // the texture keeps no pixels in memory
    kProceduralImageNotDecodable, // it keeps pixels the extraction cannot decode
};

// A material as the system needs it: its generation record, its pending generations and its name.
struct ProceduralMaterialState
{
    ProceduralGenerationRecord record;
    int32_t pending = 0;
    std::string name;
    int32_t animationInterval = 0; // milliseconds between "$time" updates; 0 or less: none
    float lastAnimationTime = 0;
};

class ProceduralMaterialHost
{
public:
    virtual ~ProceduralMaterialHost() = default;
    // Null when the material no longer exists.
    virtual ProceduralMaterialState* FindMaterial(int32_t material) = 0;
    virtual bool TextureExists(int32_t texture) = 0;
    // Uploads a generated output into the texture (which exists).
    virtual void UploadGenerated(int32_t texture, const ProceduralGeneratedOutput& output) = 0;
    // A returned snapshot's output goes into its texture (which keeps its upload state and flags); the
    // record's present byte becomes whether the texture holds generated pixels.
    virtual void ApplyOutput(ProceduralOutputRecord& output) { (void)output; }
    // Asked from the worker thread too.
    virtual bool IsPlaying() = 0;
    // The world's game time in seconds.
    virtual float GameTime() { return 0; }
    // An animated material's request made as the material makes it (it may clone its textures instead);
    // false leaves the request to the system.
    virtual bool RequestThroughMaterial(int32_t material)
    {
        (void)material;
        return false;
    }
    // A CPU fence of the graphics device behind the uploads made so far (0: nothing to wait for), and
    // whether the render thread has passed it.
    virtual uint32_t InsertUploadFence() { return 0; }
    virtual bool UploadFencePassed(uint32_t fence)
    {
        (void)fence;
        return true;
    }
    // The texture's pixels into the destination as RGBA32 rows, bottom row first as textures keep them, a
    // normal map's rebuilt; the texture is loaded when needed.
    virtual ProceduralImageResult ExtractTextureImage(int32_t texture, Image& destination)
    {
        (void)texture;
        (void)destination;
        return kProceduralImageMissing;
    }
};

enum SubstanceCommandKind : int32_t
{
    kSubstanceCommandAddUser = 0,
    kSubstanceCommandIdleBudget = 1,
    kSubstanceCommandError = 2,
    kSubstanceCommandPack = 3,
    kSubstanceCommandEnable = 5,
    kSubstanceCommandGenerate = 6,
    kSubstanceCommandRequeue = 7,
    kSubstanceCommandLink = 8,
    kSubstanceCommandLinked = 9,
    kSubstanceCommandReleaseHandle = 10,
    kSubstanceCommandApply = 11,
    kSubstanceCommandOutput = 12,
    kSubstanceCommandFence = 13,
    kSubstanceCommandNothingDone = 14,
};

struct SubstanceCommand
{
    SubstanceCommand() : SubstanceCommand(0, 0, 0, 0, nullptr, nullptr) {}
    SubstanceCommand(int32_t kind_, int32_t material_, int32_t texture_, uint32_t code_, ProceduralGenerationRecord* snapshot_, const char* message_)
        : kind(kind_), material(material_), texture(texture_), code(code_), snapshot(snapshot_), message(message_)
    {
    }

    int32_t kind;
    int32_t material;
    int32_t texture;
    uint32_t code; // kind 2: the kit error code; kind 13: the CPU fence
    union
    {
        ProceduralGenerationRecord* snapshot;
        LinkedSubstanceHandle* linked; // kind 10: a handle whose last reference went
    };
    union
    {
        const char* message;
        SubstanceHandle* render; // kind 0
    };
};
static_assert(sizeof(SubstanceCommand) <= 32, "commands are copied by value");

class SubstanceSystem : private ProceduralImageSource
{
public:
    explicit SubstanceSystem(ProceduralMaterialHost& host);
    ~SubstanceSystem();
    SubstanceSystem(const SubstanceSystem&) = delete;
    SubstanceSystem& operator=(const SubstanceSystem&) = delete;

    // A generation request for the material (its pending generations rise by one).
    void RequestGeneration(int32_t material);
    void QueueSubstance(int32_t material, bool releaseOnly);
    // True when a link request for the material was already queued.
    bool QueueForLinking(int32_t material);
    // The main thread's step: link requests, results, the hand-over of the next batch, the animated
    // materials' "$time" (while playing, unless skipped or waiting), integration.
    void Update(bool skipAnimation = false);
    // Materials whose "$time" the update drives; ones that no longer exist leave the list.
    void AddAnimatedMaterial(int32_t material);
    void UpdateProceduralAnimation(int32_t material, float time);
    bool IsBusy() const;
    // Raised by every scene and asset load operation as it starts (on the loading thread).
    void RaiseLoadCounter() { m_LoadCounter.fetch_add(1, std::memory_order_relaxed); }
    int32_t LoadCounter() const { return m_LoadCounter.load(std::memory_order_relaxed); }
    // An output generated for the material's texture joins the integration of the next updates (main thread).
    void AddGeneratedOutput(int32_t material, int32_t texture, ProceduralGeneratedOutput output);
    // Blocks until the system is idle, driving the update when called on the main thread.
    void WaitForQueue();

    // The materials registered as users of a render handle.
    std::set<int32_t> HandleUsers(SubstanceHandle* render);
    void RemoveHandleUser(SubstanceHandle* render, int32_t material);

    const std::vector<SubstanceCommand>& RequestQueue() const { return m_Requests; }
    int32_t OutstandingOutputs() const { return m_OutstandingOutputs.load(); }
    int32_t FencesSent() const { return m_FencesSent; }
    size_t WaitingIntegrations() const { return m_MainIntegration.size(); }
    ProceduralGenerator& Generator() { return m_Generator; }

private:
    void Send(const SubstanceCommand& command);
    void SendResult(const SubstanceCommand& command);
    void TakeResultLock();
    void ReleaseResultLock() { m_ResultLock.store(0, std::memory_order_release); }
    ProceduralGenerationRecord* Snapshot(ProceduralMaterialState& state);
    void ApplySnapshot(ProceduralGenerationRecord* snapshot);
    void HandleMain(const SubstanceCommand& command);
    void HandleWorker(const SubstanceCommand& command);
    void PackQueued();
    void GenerateSnapshot(ProceduralGenerationRecord* snapshot);
    void Integrate();
    void WorkerLoop();
    void AddHandleUser(SubstanceHandle* render, int32_t material);
    static bool OnLastRelease(LinkedSubstanceHandle* handle, void* user);
    void FreeCommand(const SubstanceCommand& command);
    // The worker's image request, answered by ServeImageRequest in the main thread's update.
    void FetchImage(int32_t material, int32_t texture, Image& destination) override;
    void ServeImageRequest();

    ProceduralMaterialHost& m_Host;
    std::atomic<int32_t> m_LoadCounter{0};
    ProceduralGenerator m_Generator;
    Semaphore m_Wake;
    Semaphore m_HandBack;
    std::atomic<int32_t> m_Pending{0};
    std::atomic<int32_t> m_WorkerBusy{0};
    std::vector<SubstanceCommand> m_Requests;
    std::vector<SubstanceCommand> m_WorkerQueue;
    std::vector<SubstanceCommand> m_Results;
    std::vector<SubstanceCommand> m_SpareResults; // the main thread's kept storage for the next results
    std::atomic<int32_t> m_ResultLock{0};
    std::atomic<int32_t> m_LockWaiter{0};
    std::atomic<int32_t> m_LinkRequests{0};
    std::vector<ProceduralGenerationRecord*> m_Packing;
    std::map<int32_t, std::vector<std::pair<int32_t, ProceduralGeneratedOutput>>> m_Integration;     // filled by the worker under the result lock
    std::map<int32_t, std::vector<std::pair<int32_t, ProceduralGeneratedOutput>>> m_MainIntegration; // the main thread's
    // Generations whose outputs wait in each material's entry: two can meet there when the worker finishes again
    // before the main thread integrates, and each lowers the material's pending count once.
    std::map<int32_t, int32_t> m_IntegrationGenerations;     // the worker's, under the result lock
    std::map<int32_t, int32_t> m_MainIntegrationGenerations; // the main thread's
    std::atomic<int32_t> m_OutstandingOutputs{0};
    std::atomic<int32_t> m_OutstandingFences{0};
    std::atomic<uint32_t> m_AwaitedFence{0}; // the fence the worker waits for (0: none)
    std::atomic<uint32_t> m_PassedFence{0};  // the last awaited fence the main thread saw passed
    std::atomic<int32_t> m_GenerationEnabled{0};
    std::atomic<bool> m_Quit{false};
    int32_t m_FencesSent = 0;
    std::vector<int32_t> m_Animated;
    std::atomic<bool> m_Waiting{false};
    std::mutex m_UsersLock;
    std::map<SubstanceHandle*, std::set<int32_t>> m_HandleUsers;
    struct ImageRequest
    {
        int32_t material = 0;
        int32_t texture = 0;
        Image* destination = nullptr;
    } m_ImageRequest;
    std::atomic<int32_t> m_ImageRequested{0};
    std::thread::id m_MainThread;
    std::thread m_Worker;
};
