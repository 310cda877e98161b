#pragma once
// One handler per reporting service: its folder on the device, a one-thread job scheduler, the event
// block producer, the dispatcher with its REST client and a queue of file downloads. The manager, a
// global game manager, makes handlers by service type and steps every initialised one each frame.
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "Modules/Networking/CloudWebService/DataDispatcher.h"
#include "Modules/Networking/CloudWebService/EventBlocks.h"
#include "Modules/Networking/CloudWebService/RestClient.h"
#include "Modules/Networking/CloudWebService/RestDownloader.h"
#include "Runtime/Objects/Managers/GameManager.h"

namespace OrvixEngine
{
namespace CloudWebService
{
enum CloudServiceType : int32_t
{
    kCloudServiceUnknown = 0,
    kCloudServiceAnalytics = 1,
    kCloudServiceEditor = 2,
    kCloudServiceTypeCount = 3,
};
const char* CloudServiceTypeName(CloudServiceType type);
// Puts service folders under this folder instead of the persistent data path (tests); empty restores it.
void SetCloudServiceBaseFolder(const char* folder);

// Jobs run one at a time, in the order scheduled, on the one worker thread ("Worker Thread", 32 KiB of
// stack, below-normal priority) of the queue "CloudJobScheduler". Initialize makes the queue, Shutdown
// frees it; jobs it still holds then never run.
class CloudJobScheduler : public ICloudJobScheduler
{
public:
    ~CloudJobScheduler() override { Shutdown(); }
    bool Initialize() override;
    bool Shutdown() override;
    bool ScheduleJob(CloudJobFunction function, void* data, CloudJobFunction abandon = nullptr) override;
    bool IsInitialized() const { return m_Initialized; }
    // The queue's name while there is a queue (tests and reports), else null.
    const char* GetQueueName() const;

private:
    struct Queue;
    static void* WorkerMain(void* queue);

    bool m_Initialized = false;
    Queue* m_Queue = nullptr;
    // Guards m_Queue and the jobs of the queue: web request completions schedule from their own threads.
    mutable std::mutex m_Lock;
    std::condition_variable m_Wake;
};

class ICloudServiceHandlerListener
{
public:
    virtual void OnConfigDownloaded(const CoreString& fileName, const CoreString& etag, bool changed, int32_t responseCode) = 0;
    // On the handler's scheduler thread.
    virtual void OnConfigRead(const CoreString& fileName, const CoreString& content, bool ok) = 0;
    virtual ~ICloudServiceHandlerListener() = default;
};

class CloudServiceHandler
{
public:
    enum : uint32_t { kBufferSize = 2048 };
    // Init mode bits: 1 empties the archive, 2 the whole service folder.
    enum : int32_t { kInitDeleteArchive = 1, kInitDeleteServiceFolder = 2 };

    explicit CloudServiceHandler(CloudServiceType type);
    ~CloudServiceHandler();

    void AddRef() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
    void Release();
    void SetListener(ICloudServiceHandlerListener* listener) { m_Listener = listener; }

    bool Initialize(const char* projectId, int32_t initMode);
    bool Shutdown();
    bool StartDispatch(const DispatchConfig& config, const std::vector<std::pair<CoreString, CoreString>>& extraHeaders);
    bool Flush();
    bool StartProducer(const CoreString& sessionHeader, uint32_t maxEventsPerBlock, uint32_t blockTimeout)
    {
        return m_Producer.Start(sessionHeader, maxEventsPerBlock, blockTimeout);
    }
    bool PauseProducer(bool flushNow) { return m_Producer.Pause(flushNow); }
    bool StopProducer() { return m_Producer.Stop(); }
    bool QueueEvent(CloudEventRecord* record) { return m_Producer.QueueEvent(record); }
    bool StopDispatcher() { return m_Dispatcher.Stop(); }
    void ResetRetrySteps() { m_Dispatcher.ResetRetrySteps(); }

    bool WriteFile(const char* fileName, const CoreString& text);
    bool ReadFile(const char* fileName, CoreString& out);
    bool ReadFileAsync(const char* fileName);
    bool DownloadFile(const char* fileName, const char* url, const std::vector<std::pair<CoreString, CoreString>>& headers,
        const CoreString& body);
    // Per-frame step; true takes the handler off the update list.
    bool Update();

    CloudServiceType GetType() const { return m_Type; }
    bool IsStarted() const { return m_Started != 0; }
    const CoreString& GetServiceFolder() const { return m_ServiceFolder; }
    const CoreString& GetArchiveFolder() const { return m_ArchiveFolder; }
    EventBlockProducer& GetProducer() { return m_Producer; }
    DataDispatcher& GetDispatcher() { return m_Dispatcher; }
    CloudJobScheduler& GetScheduler() { return m_JobScheduler; }
    WebRequestRestClient& GetRestClient() { return m_RestClient; }
    size_t GetDownloadCount() const
    {
        std::lock_guard<std::mutex> guard(m_DownloadLock);
        return m_Downloads.size() + m_QueuedDownloads.size();
    }

private:
    struct ReadJobData;
    static void ReadJob(void* data);
    static void AbandonReadJob(void* data);
    void DownloadStep();
    void TakeQueuedDownloads();

    CloudServiceType m_Type;
    CoreString m_ProjectId{kMemCloudService};
    CoreString m_ServiceName{kMemCloudService};
    CoreString m_ServiceFolder{kMemCloudService};
    CoreString m_ArchiveFolder{kMemCloudService};
    DispatchConfig m_Config;
    CloudJobScheduler m_JobScheduler;
    EventBlockProducer m_Producer;
    WebRequestRestClient m_RestClient;
    DataDispatcher m_Dispatcher;
    char* m_Buffer = nullptr;
    std::atomic<int32_t> m_Started{0};
    std::atomic<int32_t> m_RefCount{1};
    // Downloads are asked for from the job thread too (a configuration read answers there); they run on the
    // main thread, which takes them from the queue.
    mutable std::mutex m_DownloadLock;
    std::vector<WebFileDownloader*> m_QueuedDownloads;
    std::vector<WebFileDownloader*> m_Downloads;
    ICloudServiceHandlerListener* m_Listener = nullptr;
};
} // namespace CloudWebService
} // namespace OrvixEngine

class CloudWebServicesManager : public GlobalGameManager
{
    ORVIX_DECLARE_OBJECT(CloudWebServicesManager, GlobalGameManager)
public:
    ~CloudWebServicesManager() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    // The handler of a service type, made on first use; none for the unknown type and values out of range.
    OrvixEngine::CloudWebService::CloudServiceHandler* GetOrCreateHandler(OrvixEngine::CloudWebService::CloudServiceType type);
    void AddToUpdateList(OrvixEngine::CloudWebService::CloudServiceHandler* handler);
    void RemoveFromUpdateList(OrvixEngine::CloudWebService::CloudServiceHandler* handler);
    void ForgetHandler(OrvixEngine::CloudWebService::CloudServiceHandler* handler);
    void Update();

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { Super::Transfer(transfer); }

private:
    std::map<int32_t, OrvixEngine::CloudWebService::CloudServiceHandler*> m_Handlers;
    std::vector<OrvixEngine::CloudWebService::CloudServiceHandler*> m_UpdateList;
};

// Slot 19, or null when the player data has none.
CloudWebServicesManager* GetCloudWebServicesManager();
