/*
 * Runs the device side of a reporting service: its folders, its background jobs, its event blocks
 * and its file downloads. The manager's player loop step calls Update on the listed handlers,
 * which moves the front download on and lets the producer and dispatcher check their timers. File
 * reads can go to the scheduler's worker thread and answer there through the listener, while
 * downloads are started and finished from the main thread. Initialize must come before the file,
 * flush and download calls, which return false otherwise. Shutdown takes the parts down in an
 * order that keeps shared memory alive until its users have stopped.
 */
#include "Modules/Networking/CloudWebService/CloudServiceHandler.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/LabelledAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Strings/PathUtils.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/Files/SpecialFolders.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Serialization/Files/FileUtilities.h"

namespace OrvixEngine
{
namespace CloudWebService
{
namespace
{
// Read only in CloudServiceHandler::Initialize, so a change does not move a handler that is
// already started.
CoreString g_BaseFolderOverride(kMemCloudService);

CoreString JoinServicePath(const CoreString& folder, const char* name)
{
    return AppendPathName(folder, CoreString(name));
}
} // namespace

void SetCloudServiceBaseFolder(const char* folder)
{
    g_BaseFolderOverride.assign(folder ? folder : "");
}

// Initialize uses this text as the last part of the service folder, so changing a name leaves the
// files under the old one behind.
const char* CloudServiceTypeName(CloudServiceType type)
{
    switch (type)
    {
        case kCloudServiceAnalytics: return "Analytics";
        case kCloudServiceEditor: return "Editor";
        default: return "UnknownType";
    }
}

// --- Job scheduler ---------------------------------------------------------------------------------------

namespace
{
const uint32_t kWorkerStackSize = 32768;
}

// What the worker thread works on. The owner pointer leads the static WorkerMain back to the
// scheduler's lock and condition variable; jobs and quit are touched only under that lock once the
// worker runs.
struct CloudJobScheduler::Queue
{
    struct Job
    {
        CloudJobFunction function;
        void* data;
        // Called with data in place of function when the job is dropped at shutdown, so that data
        // can still be freed. May be null.
        CloudJobFunction abandon;
    };
    typedef std::deque<Job, LabelledAllocator<Job, kMemCloudService>> JobList;

    CloudJobScheduler* owner = nullptr;
    const char* name = "CloudJobScheduler";
    JobList jobs;
    bool quit = false;
    Thread worker;
};

// Returns false when already initialised or when the thread does not start. The worker may run
// before m_Queue is set; it then just waits on an empty list, and ScheduleJob refuses jobs until
// the queue is published.
bool CloudJobScheduler::Initialize()
{
    if (m_Initialized)
        return false;
    Queue* queue = OrvixNew<Queue>(kMemCloudService);
    queue->owner = this;
    queue->worker.SetName("Worker Thread");
    if (!queue->worker.Run(&WorkerMain, queue, kWorkerStackSize))
    {
        OrvixDelete(queue, kMemCloudService);
        return false;
    }
    queue->worker.SetPriority(kThreadPriorityBelowNormal);
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Queue = queue;
    }
    m_Initialized = true;
    return true;
}

// A job that is already running is waited for, so a job must not call this itself.
bool CloudJobScheduler::Shutdown()
{
    if (!m_Initialized)
        return false;
    Queue* queue;
    Queue::JobList abandoned;
    {
        // Detached first: from here on nothing more is queued, and the worker takes nothing new.
        std::lock_guard<std::mutex> lock(m_Lock);
        queue = m_Queue;
        m_Queue = nullptr;
        // Set under the lock, so the worker cannot miss it between testing its wait condition and
        // going to sleep.
        queue->quit = true;
        abandoned.swap(queue->jobs);
    }
    m_Wake.notify_all();
    queue->worker.WaitForExit(true);
    // The worker has ended and the lock is free, so these run alone, on the calling thread and in
    // the order scheduled.
    for (const Queue::Job& job : abandoned)
        if (job.abandon != nullptr)
            job.abandon(job.data);
    OrvixDelete(queue, kMemCloudService);
    m_Initialized = false;
    return true;
}

// On false the caller still owns data. On true it belongs to the job, and either function or, at
// shutdown, abandon receives it.
bool CloudJobScheduler::ScheduleJob(CloudJobFunction function, void* data, CloudJobFunction abandon)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_Queue == nullptr)
            return false;
        m_Queue->jobs.push_back(Queue::Job{function, data, abandon});
    }
    m_Wake.notify_one();
    return true;
}

const char* CloudJobScheduler::GetQueueName() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Queue != nullptr ? m_Queue->name : nullptr;
}

void* CloudJobScheduler::WorkerMain(void* userData)
{
    Queue* queue = static_cast<Queue*>(userData);
    CloudJobScheduler* owner = queue->owner;
    for (;;)
    {
        Queue::Job job;
        {
            std::unique_lock<std::mutex> lock(owner->m_Lock);
            // The test uses the local queue pointer because Shutdown sets m_Queue to null while
            // the worker may still be waiting.
            owner->m_Wake.wait(lock, [queue] { return queue->quit || !queue->jobs.empty(); });
            // Quit is tested before a job is taken, so jobs still waiting go to Shutdown and not
            // through here.
            if (queue->quit)
                return nullptr;
            job = queue->jobs.front();
            queue->jobs.pop_front();
        }
        // Run without the lock, so a job may schedule another one and other threads can queue
        // meanwhile.
        job.function(job.data);
    }
}

// --- Handler ---------------------------------------------------------------------------------------------

CloudServiceHandler::CloudServiceHandler(CloudServiceType type)
    : m_Type(type), m_ServiceName(CloudServiceTypeName(type), kMemCloudService), m_Dispatcher(&m_RestClient)
{
}

CloudServiceHandler::~CloudServiceHandler()
{
    Shutdown();
}

// The last reference shuts the handler down and removes it from the manager's map and update list
// before it is deleted, so neither keeps a dangling pointer.
void CloudServiceHandler::Release()
{
    if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    Shutdown();
    if (CloudWebServicesManager* manager = GetCloudWebServicesManager())
        manager->ForgetHandler(this);
    CloudServiceHandler* self = this;
    OrvixDelete(self, kMemCloudService);
}

// Fails if already started. The base folder is the override if set, else the persistent data path,
// else the temporary cache. With base "/data" and project "p1", analytics events are archived in
// "/data/Orvix/p1/Analytics/ArchivedEvents".
bool CloudServiceHandler::Initialize(const char* projectId, int32_t initMode)
{
    if (IsStarted())
        return false;
    m_ProjectId.assign(projectId);
    CoreString base = !g_BaseFolderOverride.empty() ? g_BaseFolderOverride : GetPersistentDataPath();
    if (base.empty())
        base = GetTemporaryCachePath();
    m_ServiceFolder = base;
    m_ServiceFolder.append("/Orvix/");
    m_ServiceFolder.append(m_ProjectId);
    m_ServiceFolder.append("/");
    m_ServiceFolder.append(m_ServiceName);
    if (initMode & kInitDeleteServiceFolder)
        DeleteIfExists(m_ServiceFolder, true);
    m_ArchiveFolder = JoinServicePath(m_ServiceFolder, "ArchivedEvents");
    if (initMode & kInitDeleteArchive)
        DeleteIfExists(m_ArchiveFolder, true);
    // Comes after both deletions, since either of them may have removed the archive folder.
    if (!PathIsExistingDirectory(m_ArchiveFolder))
        CreateDirectoryRecursive(m_ArchiveFolder);
    // The scheduler comes first because the producer and the dispatcher are both handed a pointer
    // to it.
    m_JobScheduler.Initialize();
    m_Buffer = static_cast<char*>(AllocateWithLabel(kBufferSize, 16, kMemCloudService, 0, __FILE__, __LINE__));
    m_Producer.Initialize(m_ArchiveFolder.c_str(), &m_JobScheduler);
    m_Dispatcher.Initialize(m_ArchiveFolder.c_str(), m_Buffer, kBufferSize, &m_JobScheduler);
    m_Producer.SetListener(&m_Dispatcher);
    if (CloudWebServicesManager* manager = GetCloudWebServicesManager())
        manager->AddToUpdateList(this);
    // Set last, so a thread that sees the handler started also sees its folders, buffer and parts
    // set up.
    m_Started.store(1, std::memory_order_release);
    return true;
}

bool CloudServiceHandler::Shutdown()
{
    if (!IsStarted())
        return false;
    // Cleared first: from here calls that test IsStarted turn away, a queued read job skips its
    // file, and a second Shutdown returns false.
    m_Started.store(0, std::memory_order_release);
    if (CloudWebServicesManager* manager = GetCloudWebServicesManager())
        manager->RemoveFromUpdateList(this);
    m_Producer.Shutdown();
    m_Dispatcher.Shutdown();
    m_JobScheduler.Shutdown();
    // A request still under way must not reach the dispatcher's sink any more, nor read its body once the
    // dispatcher goes.
    m_RestClient.AbortAndWait(2.0);
    // The dispatcher was given this buffer, so it is freed only after the dispatcher has shut
    // down.
    FreeWithLabel(m_Buffer, kMemCloudService);
    m_Buffer = nullptr;
    std::vector<WebFileDownloader*> downloads;
    {
        std::lock_guard<std::mutex> guard(m_DownloadLock);
        // Both lists end up empty, which is how DownloadStep notices that its listener shut the
        // handler down.
        downloads.swap(m_Downloads);
        downloads.insert(downloads.end(), m_QueuedDownloads.begin(), m_QueuedDownloads.end());
        m_QueuedDownloads.clear();
    }
    // A running download ends on its request's job thread, which reports the abort to the downloader too:
    // the handler is detached before the abort and the downloader goes only once the request has stopped.
    for (WebFileDownloader* download : downloads)
    {
        download->GetClient().AbortAndWait(2.0);
        OrvixDelete(download, kMemCloudService);
    }
    return true;
}

bool CloudServiceHandler::StartDispatch(const DispatchConfig& config, const std::vector<std::pair<CoreString, CoreString>>& extraHeaders)
{
    m_Dispatcher.Configure(m_Config, config, extraHeaders);
    // Start gets the address of the handler's own m_Config, not of the caller's config.
    return m_Dispatcher.Start(&m_Config);
}

// True says only that the handler is started; the outcome of the two scheduled steps is not
// reported.
bool CloudServiceHandler::Flush()
{
    if (!IsStarted())
        return false;
    m_Dispatcher.ScheduleDispatch();
    m_Producer.ScheduleFlush();
    return true;
}

bool CloudServiceHandler::WriteFile(const char* fileName, const CoreString& text)
{
    if (!IsStarted())
        return false;
    RestFileDownloader writer;
    if (!writer.Prepare(JoinServicePath(m_ServiceFolder, fileName).c_str()))
        return false;
    // Success means that all bytes were taken. An empty text counts as written whatever OnData
    // returns.
    return writer.OnData(text.c_str(), static_cast<uint32_t>(text.size())) == text.size() || text.empty();
}

// An empty file counts as a failure, and out is left untouched on any failure. The upper limit is
// 16 << 20 = 16777216 bytes; a file of exactly that size is still read.
bool CloudServiceHandler::ReadFile(const char* fileName, CoreString& out)
{
    if (!IsStarted())
        return false;
    File file;
    if (!file.Open(JoinServicePath(m_ServiceFolder, fileName), kFileOpenRead))
        return false;
    const uint64_t size = file.Size();
    // The service's own small files; anything this large is not one of them.
    if (size == 0 || size > (16u << 20))
        return false;
    std::vector<char> bytes(static_cast<size_t>(size));
    if (file.Read(bytes.data(), size) != size)
        return false;
    out.assign(bytes.data(), bytes.size());
    return true;
}

struct CloudServiceHandler::ReadJobData
{
    CloudServiceHandler* handler;
    CoreString name{kMemCloudService};
};

// True means the read was queued; the content arrives later through OnConfigRead. If the scheduler
// refuses the job, its data is still ours and is freed here.
bool CloudServiceHandler::ReadFileAsync(const char* fileName)
{
    if (!IsStarted())
        return false;
    ReadJobData* data = OrvixNew<ReadJobData>(kMemCloudService);
    data->handler = this;
    data->name.assign(fileName);
    if (m_JobScheduler.ScheduleJob(&ReadJob, data, &AbandonReadJob))
        return true;
    OrvixDelete(data, kMemCloudService);
    return false;
}

void CloudServiceHandler::ReadJob(void* raw)
{
    ReadJobData* data = static_cast<ReadJobData*>(raw);
    // A plain pointer without a reference: Shutdown waits for the worker, so the handler outlives
    // a running job.
    CloudServiceHandler* self = data->handler;
    if (self->IsStarted())
    {
        CoreString content(kMemCloudService);
        const bool ok = self->ReadFile(data->name.c_str(), content);
        // A failed read is reported too, with ok false and empty content.
        if (self->m_Listener != nullptr)
            self->m_Listener->OnConfigRead(data->name, content, ok);
    }
    OrvixDelete(data, kMemCloudService);
}

// Frees the name and handler record of a read that never ran; the listener hears nothing of it.
void CloudServiceHandler::AbandonReadJob(void* raw)
{
    OrvixDelete(static_cast<ReadJobData*>(raw), kMemCloudService);
}

// True means queued, not downloaded. Headers and body are stored with the download before it
// enters the queue, because it may start much later.
bool CloudServiceHandler::DownloadFile(const char* fileName, const char* url,
    const std::vector<std::pair<CoreString, CoreString>>& headers, const CoreString& body)
{
    if (!IsStarted())
        return false;
    WebFileDownloader* download = OrvixNew<WebFileDownloader>(kMemCloudService);
    if (!download->Setup(m_ServiceFolder.c_str(), fileName, url))
    {
        OrvixDelete(download, kMemCloudService);
        return false;
    }
    for (const auto& header : headers)
        download->GetClient().SetRequestHeader(header.first.c_str(), header.second.c_str());
    download->body = body;
    {
        std::lock_guard<std::mutex> guard(m_DownloadLock);
        m_QueuedDownloads.push_back(download);
    }
    // Only the main thread starts downloads; one queued from another thread waits for the next
    // DownloadStep.
    if (CurrentThreadIsMainThread())
        TakeQueuedDownloads();
    return true;
}

// Moves new requests behind those already taken. Only the front of m_Downloads runs: if two arrive
// while idle, the first starts here and the second starts when DownloadStep removes the first.
void CloudServiceHandler::TakeQueuedDownloads()
{
    std::vector<WebFileDownloader*> queued;
    bool wasIdle;
    {
        std::lock_guard<std::mutex> guard(m_DownloadLock);
        if (m_QueuedDownloads.empty())
            return;
        queued.swap(m_QueuedDownloads);
        wasIdle = m_Downloads.empty();
        m_Downloads.insert(m_Downloads.end(), queued.begin(), queued.end());
    }
    if (wasIdle)
        m_Downloads.front()->Start();
}

void CloudServiceHandler::DownloadStep()
{
    TakeQueuedDownloads();
    if (m_Downloads.empty())
        return;
    WebFileDownloader* download = m_Downloads.front();
    WebRequestRestClient& client = download->GetClient();
    if (client.NeedsUpdate())
        client.Update();
    // The downloader hears the end inside the request's finish step, before the request copies its response
    // headers and reads done: the ETag is read only once both have ended.
    if (!download->IsDone() || !client.IsDone())
        return;
    // Counts as changed unless both tags are there and equal: sent "a" and received "a" gives
    // false, while "b" or no ETag at all gives true.
    download->changed = true;
    if (const CoreString* etag = client.GetResponseHeader("ETag"))
    {
        download->etag = *etag;
        if (const CoreString* sent = client.GetRequestHeader("If-None-Match"))
            download->changed = *sent != *etag;
    }
    if (m_Listener != nullptr)
        m_Listener->OnConfigDownloaded(download->GetFileName(), download->etag, download->changed, client.GetResponseCode());
    // The listener may have shut the handler down.
    if (m_Downloads.empty() || m_Downloads.front() != download)
        return;
    m_Downloads.erase(m_Downloads.begin());
    client.ResetRequest();
    OrvixDelete(download, kMemCloudService);
    if (!m_Downloads.empty())
        m_Downloads.front()->Start();
}

// An editor handler leaves the list on its first update, so its downloads, producer and dispatcher
// are not stepped from here.
bool CloudServiceHandler::Update()
{
    if (!IsStarted() || m_Type == kCloudServiceEditor)
        return true;
    DownloadStep();
    m_Producer.CheckTimeout();
    m_Dispatcher.CheckWait();
    return false;
}
} // namespace CloudWebService
} // namespace OrvixEngine

// --- Manager ---------------------------------------------------------------------------------------------

using OrvixEngine::CloudWebService::CloudServiceHandler;
using OrvixEngine::CloudWebService::CloudServiceType;
using OrvixEngine::CloudWebService::kCloudServiceAnalytics;
using OrvixEngine::CloudWebService::kCloudServiceEditor;

namespace
{
void CloudJobsUpdateStep()
{
    if (CloudWebServicesManager* manager = GetCloudWebServicesManager())
        manager->Update();
}
} // namespace

CloudWebServicesManager::CloudWebServicesManager(MemoryLabel label, ObjectCreationMode mode) : GlobalGameManager(label, mode) {}

CloudWebServicesManager::~CloudWebServicesManager()
{
    // The step is removed before the handlers go, so the player loop does not call into a manager
    // being destroyed.
    ClearPlayerLoopStep(kPlayerLoopCloudJobsUpdate);
    // A copy, because the last Release erases the handler from m_Handlers through ForgetHandler. A
    // handler with further references lives on.
    const std::map<int32_t, CloudServiceHandler*> handlers = m_Handlers;
    for (const auto& entry : handlers)
        entry.second->Release();
    m_Handlers.clear();
    m_UpdateList.clear();
}

void CloudWebServicesManager::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    SetPlayerLoopStep(kPlayerLoopCloudJobsUpdate, &CloudJobsUpdateStep);
}

// The map keeps the reference a handler is born with, and the caller gets none of its own: it must
// call AddRef to hold on to the handler. A new handler still needs Initialize.
CloudServiceHandler* CloudWebServicesManager::GetOrCreateHandler(CloudServiceType type)
{
    auto found = m_Handlers.find(type);
    if (found != m_Handlers.end())
        return found->second;
    if (type != kCloudServiceAnalytics && type != kCloudServiceEditor)
        return nullptr;
    CloudServiceHandler* handler = OrvixNew<CloudServiceHandler>(kMemCloudService, type);
    m_Handlers[type] = handler;
    return handler;
}

void CloudWebServicesManager::AddToUpdateList(CloudServiceHandler* handler)
{
    // A handler listed twice would be stepped twice a frame.
    if (std::find(m_UpdateList.begin(), m_UpdateList.end(), handler) == m_UpdateList.end())
        m_UpdateList.push_back(handler);
}

void CloudWebServicesManager::RemoveFromUpdateList(CloudServiceHandler* handler)
{
    m_UpdateList.erase(std::remove(m_UpdateList.begin(), m_UpdateList.end(), handler), m_UpdateList.end());
}

void CloudWebServicesManager::ForgetHandler(CloudServiceHandler* handler)
{
    RemoveFromUpdateList(handler);
    for (auto it = m_Handlers.begin(); it != m_Handlers.end(); ++it)
        if (it->second == handler)
        {
            m_Handlers.erase(it);
            // The erased iterator must not be advanced, and a handler is stored under one type
            // only.
            return;
        }
}

void CloudWebServicesManager::Update()
{
    // A copy: an update may take its handler off the list.
    const std::vector<CloudServiceHandler*> handlers = m_UpdateList;
    for (CloudServiceHandler* handler : handlers)
        if (handler->Update())
            RemoveFromUpdateList(handler);
}

CloudWebServicesManager* GetCloudWebServicesManager()
{
    return static_cast<CloudWebServicesManager*>(GetGameManagerByIndex(kCloudWebServicesManagerSlot));
}

ORVIX_IMPLEMENT_CLASS(CloudWebServicesManager, false)
