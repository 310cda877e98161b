#pragma once
// Delivers event blocks to the events endpoints: takes completed blocks from the producer while idle and
// otherwise finds them in the archive, posts bounded batches through the handler's REST client, removes
// what was delivered, retries failures with the configured waits, paces long runs of requests, drops
// expired blocks and deletes a block's folder when it is done.
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Modules/Networking/CloudWebService/EventBlocks.h"
#include "Modules/Networking/CloudWebService/RestDownloader.h"
#include "Runtime/Foundation/Strings/CoreString.h"

class IRestClient;

namespace OrvixEngine
{
namespace CloudWebService
{
struct DispatchConfig
{
    uint32_t format = 1;
    uint32_t maxEventsPerRequest = 1;          // 0: no limit
    uint32_t expirySeconds = 2592000;          // 0: never
    uint32_t maxContinuousRequests = 20;       // 0: no limit
    uint32_t continuousPauseSeconds = 60;
    CoreString headerKey{"header", kMemCloudService};
    CoreString commonKey{"common", kMemCloudService};
    CoreString eventsKey{"events", kMemCloudService};
    CoreString formatOneUrl{kMemCloudService};
    CoreString formatTwoUrl{kMemCloudService};
    std::vector<uint32_t> retrySeconds;
};

class DataDispatcher : public IDataProducerListener, public IRestDownloaderListener
{
public:
    enum State : int32_t { kUninitialized = 0, kRunning = 1, kStopped = 3 };
    enum : uint32_t { kDefaultRetrySeconds = 60 };

    explicit DataDispatcher(IRestClient* client);
    ~DataDispatcher() override;

    bool Initialize(const char* archivePath, char* buffer, uint32_t bufferSize, ICloudJobScheduler* scheduler);
    bool Start(DispatchConfig* config);
    // A dispatch already running reads the config and sets the client's headers from its worker, so a new
    // config and extra headers go in under the dispatcher's lock.
    void Configure(DispatchConfig& target, const DispatchConfig& values,
                   const std::vector<std::pair<CoreString, CoreString>>& extraHeaders);
    bool Stop();
    bool Shutdown();
    void ResetRetrySteps();
    bool ScheduleDispatch();
    // Per-frame, main thread: serves a wait that is over.
    void CheckWait();

    void OnBlockStarted(EventBlock& block) override;
    void OnBlockReady(EventBlock& block) override;
    void OnRestDownloadFinished(RestDownloader* sink) override;

    // For tests and reports.
    State GetState() const;
    bool IsIdle() const;
    uint32_t GetWaitSeconds() const;

private:
    static void DispatchJob(void* data);
    static void SuccessJob(void* data);
    static void RetryJob(void* data);
    void DispatchLoop();
    void TakeBlock(EventBlock& block);
    uint32_t SendNextBatch(EventBlock& block);
    uint32_t BlockFormat(const EventBlock& block) const;
    const CoreString& UrlForFormat(uint32_t format, const EventBlock& block, CoreString& scratch) const;
    void BuildBody(uint32_t format, const CoreString& header, const std::string& joinedEvents);
    void PrepareRequest();
    void Send();
    bool FinishBlock(EventBlock& block);
    bool ReportUndeletable(EventBlock& block);
    EventBlock* FindArchivedBlock();
    bool DeleteArchived(const CoreString& name);
    bool IsExpired(uint32_t created, uint32_t now) const;
    void ReleaseBlock(EventBlock& block);

    // Guards every field below: the main thread, the scheduler thread and the thread that completes web
    // requests all reach the dispatcher.
    mutable std::recursive_mutex m_Lock;
    State m_State = kUninitialized;
    DispatchConfig* m_Config = nullptr;
    CoreString m_ArchivePath{kMemCloudService};
    ICloudJobScheduler* m_Scheduler = nullptr;
    CoreString m_InProgressFolder{kMemCloudService};
    bool m_Idle = true;
    char* m_Buffer = nullptr;
    uint32_t m_BufferSize = 0;
    uint64_t m_SentCount = 0;
    uint64_t m_InvalidCount = 0;
    uint64_t m_Attempt = 0;
    uint64_t m_RetryStep = 0;
    uint32_t m_WaitStart = 0;
    uint32_t m_WaitSeconds = 0;
    uint32_t m_ContinuousCount = 0;
    uint32_t m_ExpiredDropped = 0;
    IRestClient* m_Client;
    RestDownloader m_Sink;
    CoreString m_Body{kMemCloudService};
    CoreString m_Url{kMemCloudService};
    EventBlock* m_InFlight = nullptr;
    enum MissedOutcome { kNoMissedOutcome, kMissedDelivered, kMissedFailed } m_MissedOutcome = kNoMissedOutcome;
    EventBlock m_Scratch;
    std::set<std::string> m_Undeletable;
};
} // namespace CloudWebService
} // namespace OrvixEngine
