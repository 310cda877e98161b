#include "Modules/Networking/CloudWebService/DataDispatcher.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "Modules/Networking/CloudWebService/CloudServiceEvent.h"
#include "Modules/Networking/CloudWebService/RestClient.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Serialization/Files/FileUtilities.h"

namespace OrvixEngine
{
namespace CloudWebService
{
namespace
{
typedef std::lock_guard<std::recursive_mutex> Lock;

uint32_t EngineSeconds()
{
    return static_cast<uint32_t>(GetTimeSinceStartup());
}

bool IsValidEvent(const CoreString& text)
{
    return !text.empty() && text[0] == '{' && text[text.size() - 1] == '}';
}

void SetUnsignedHeader(IRestClient& client, const char* name, uint64_t value)
{
    char text[24];
    snprintf(text, sizeof(text), "%u", static_cast<unsigned>(value));
    client.SetRequestHeader(name, text);
}
} // namespace

DataDispatcher::DataDispatcher(IRestClient* client) : m_Client(client), m_Sink(this) {}

DataDispatcher::~DataDispatcher() = default;

DataDispatcher::State DataDispatcher::GetState() const
{
    Lock lock(m_Lock);
    return m_State;
}

bool DataDispatcher::IsIdle() const
{
    Lock lock(m_Lock);
    return m_Idle;
}

uint32_t DataDispatcher::GetWaitSeconds() const
{
    Lock lock(m_Lock);
    return m_WaitSeconds;
}

bool DataDispatcher::Initialize(const char* archivePath, char* buffer, uint32_t bufferSize, ICloudJobScheduler* scheduler)
{
    Lock lock(m_Lock);
    if (m_State != kUninitialized)
        return false;
    m_Buffer = buffer;
    m_BufferSize = bufferSize;
    m_Scheduler = scheduler;
    m_InFlight = nullptr;
    m_Scratch.Reset();
    m_InProgressFolder.clear();
    m_ArchivePath.assign(archivePath);
    m_Scratch.archivePath.assign(archivePath);
    m_Client->SetDownloadSink(&m_Sink);
    m_State = kStopped;
    return true;
}

bool DataDispatcher::Start(DispatchConfig* config)
{
    Lock lock(m_Lock);
    if (m_State == kUninitialized)
        return false;
    if (m_State == kRunning)
        return true;
    m_Config = config;
    m_State = kRunning;
    if (m_InFlight == nullptr)
        ScheduleDispatch();
    else if (m_MissedOutcome != kNoMissedOutcome && m_Scheduler != nullptr)
    {
        // The answer to the block's last request came while stopped: act on it now, or nothing would ever
        // move the block on again.
        const bool delivered = m_MissedOutcome == kMissedDelivered;
        m_MissedOutcome = kNoMissedOutcome;
        m_Scheduler->ScheduleJob(delivered ? &SuccessJob : &RetryJob, this);
    }
    return true;
}

void DataDispatcher::Configure(DispatchConfig& target, const DispatchConfig& values,
                               const std::vector<std::pair<CoreString, CoreString>>& extraHeaders)
{
    Lock lock(m_Lock);
    target = values;
    for (const auto& header : extraHeaders)
        m_Client->SetRequestHeader(header.first.c_str(), header.second.c_str());
}

bool DataDispatcher::Stop()
{
    Lock lock(m_Lock);
    if (m_State != kRunning)
        return false;
    m_State = kStopped;
    return true;
}

bool DataDispatcher::Shutdown()
{
    Lock lock(m_Lock);
    if (m_State == kUninitialized)
        return false;
    m_State = kUninitialized;
    m_Scheduler = nullptr;
    return true;
}

void DataDispatcher::ResetRetrySteps()
{
    Lock lock(m_Lock);
    m_RetryStep = 0;
    if (m_WaitSeconds != 0)
        m_WaitSeconds = m_Config != nullptr && !m_Config->retrySeconds.empty() ? m_Config->retrySeconds[0] : kDefaultRetrySeconds;
}

bool DataDispatcher::ScheduleDispatch()
{
    Lock lock(m_Lock);
    if (m_State == kUninitialized || m_Scheduler == nullptr)
        return false;
    return m_Scheduler->ScheduleJob(&DispatchJob, this);
}

void DataDispatcher::CheckWait()
{
    Lock lock(m_Lock);
    if (m_State != kRunning)
        return;
    if (m_Client->NeedsUpdate())
        m_Client->Update();
    if (m_WaitSeconds != 0 && EngineSeconds() - m_WaitStart >= m_WaitSeconds)
    {
        m_WaitSeconds = 0;
        if (m_Scheduler != nullptr)
            m_Scheduler->ScheduleJob(&RetryJob, this);
    }
}

void DataDispatcher::OnBlockStarted(EventBlock& block)
{
    Lock lock(m_Lock);
    m_InProgressFolder = block.folderName;
}

void DataDispatcher::OnBlockReady(EventBlock& block)
{
    Lock lock(m_Lock);
    m_InProgressFolder.clear();
    if (m_Idle)
        TakeBlock(block);
}

void DataDispatcher::DispatchJob(void* data)
{
    DataDispatcher* self = static_cast<DataDispatcher*>(data);
    Lock lock(self->m_Lock);
    self->DispatchLoop();
}

void DataDispatcher::DispatchLoop()
{
    while (m_InFlight == nullptr)
    {
        EventBlock* block = m_State == kRunning ? FindArchivedBlock() : nullptr;
        if (block == nullptr)
        {
            m_Idle = true;
            m_ContinuousCount = 0;
            return;
        }
        TakeBlock(*block);
    }
}

void DataDispatcher::ReleaseBlock(EventBlock& block)
{
    block.Reset();
    m_InFlight = nullptr;
    m_Idle = true;
}

void DataDispatcher::TakeBlock(EventBlock& block)
{
    if (m_State != kRunning)
        return;
    m_Idle = false;
    block.inUse = true;
    block.heldByDispatcher = true;
    m_InFlight = &block;
    if (SendNextBatch(block) != 0)
        return;
    Archive::DeleteBlockFolder(block, block.folderName);
    ReleaseBlock(block);
}

uint32_t DataDispatcher::BlockFormat(const EventBlock& block) const
{
    if (block.groupKey.empty())
        return m_Config != nullptr ? m_Config->format : 1;
    return static_cast<uint32_t>(strtol(block.groupKey.c_str(), nullptr, 10));
}

const CoreString& DataDispatcher::UrlForFormat(uint32_t format, const EventBlock& block, CoreString& scratch) const
{
    if (format == 3)
    {
        const size_t bar = block.groupKey.find('|');
        if (bar == CoreString::npos || bar + 1 >= block.groupKey.size())
            scratch = block.groupKey;
        else
            scratch.assign(block.groupKey.c_str() + bar + 1);
        return scratch;
    }
    return format == 1 ? m_Config->formatOneUrl : m_Config->formatTwoUrl;
}

void DataDispatcher::BuildBody(uint32_t format, const CoreString& header, const std::string& joinedEvents)
{
    m_Body.clear();
    if (format == 1)
    {
        m_Body.append("{");
        if (!header.empty())
        {
            m_Body.append("\"");
            m_Body.append(m_Config->headerKey);
            m_Body.append("\":");
            m_Body.append(header);
            m_Body.append(",");
        }
        m_Body.append("\"");
        m_Body.append(m_Config->eventsKey);
        m_Body.append("\":[");
        m_Body.append(joinedEvents.c_str(), joinedEvents.size());
        m_Body.append("]}");
        return;
    }
    if (!header.empty())
    {
        m_Body.append("{\"");
        m_Body.append(m_Config->commonKey);
        m_Body.append("\":");
        m_Body.append(header);
        m_Body.append("}\n");
    }
    m_Body.append(joinedEvents.c_str(), joinedEvents.size());
}

uint32_t DataDispatcher::SendNextBatch(EventBlock& block)
{
    if (m_Config == nullptr)
        return 0;
    for (;;)
    {
        size_t count = block.events.size();
        if (m_Config->maxEventsPerRequest != 0 && count > m_Config->maxEventsPerRequest)
            count = m_Config->maxEventsPerRequest;
        if (count == 0)
            return 0;
        const uint32_t format = BlockFormat(block);
        CoreString scratch(kMemCloudService);
        m_Url = UrlForFormat(format, block, scratch);
        if (format == 3)
        {
            m_Body = block.events[0]->text;
            m_SentCount = 1;
            m_InvalidCount = 0;
        }
        else
        {
            std::string joined;
            uint64_t valid = 0;
            for (size_t i = 0; i < count; ++i)
            {
                const CoreString& text = block.events[i]->text;
                if (!IsValidEvent(text))
                    continue;
                if (format == 1 && valid != 0)
                    joined += ',';
                joined.append(text.c_str(), text.size());
                if (format != 1)
                    joined += '\n';
                ++valid;
            }
            m_SentCount = valid;
            m_InvalidCount = count - valid;
            if (valid == 0)
            {
                block.RemoveFront(count);
                continue;
            }
            BuildBody(format, block.sessionHeader, joined);
        }
        PrepareRequest();
        ++m_ContinuousCount;
        if (m_Config->maxContinuousRequests != 0 && m_ContinuousCount > m_Config->maxContinuousRequests &&
            m_Config->continuousPauseSeconds != 0)
        {
            m_WaitSeconds = m_Config->continuousPauseSeconds;
            m_WaitStart = EngineSeconds();
            m_ContinuousCount = 1;
        }
        else
            Send();
        return static_cast<uint32_t>(count);
    }
}

void DataDispatcher::PrepareRequest()
{
    m_Attempt = 0;
    m_Client->SetUrl(m_Url.c_str());
    m_Client->SetRequestHeader("Accept", "*/*");
    m_Client->SetRequestHeader("Content-Type", "application/json");
    SetUnsignedHeader(*m_Client, "event_count", m_SentCount);
    m_Client->SetBody(m_Body.c_str(), m_Body.size());
    const CoreString id = DataBlockId(m_Body);
    m_Client->SetRequestHeader("data_block_id", id.c_str());
    SetUnsignedHeader(*m_Client, "expired_session_dropped", m_ExpiredDropped);
    m_ExpiredDropped = 0;
}

void DataDispatcher::Send()
{
    ++m_Attempt;
    SetUnsignedHeader(*m_Client, "data_retry_count", m_Attempt);
    SetUnsignedHeader(*m_Client, "continuous_request", m_ContinuousCount);
    m_Sink.Reset();
    m_Client->Post();
}

void DataDispatcher::OnRestDownloadFinished(RestDownloader* sink)
{
    Lock lock(m_Lock);
    const int32_t code = m_Client->GetResponseCode();
    const bool failed = sink->HasFailed() && !(code >= 400 && code <= 499);
    if (m_State != kRunning)
    {
        if (m_InFlight != nullptr)
            m_MissedOutcome = failed ? kMissedFailed : kMissedDelivered;
        return;
    }
    if (failed)
    {
        if (m_Config != nullptr)
        {
            if (m_RetryStep + 1 < m_Config->retrySeconds.size())
                ++m_RetryStep;
            m_WaitStart = EngineSeconds();
            m_WaitSeconds = m_Config->retrySeconds.empty() ? kDefaultRetrySeconds : m_Config->retrySeconds[m_RetryStep];
        }
        return;
    }
    if (code >= 400 && code <= 499)
        WarningStringFormat("The analytics server refused a batch of %u events with status %d; they are dropped.",
            static_cast<unsigned>(m_SentCount), code);
    m_WaitSeconds = 0;
    m_RetryStep = 0;
    if (m_Scheduler != nullptr)
        m_Scheduler->ScheduleJob(&SuccessJob, this);
}

void DataDispatcher::SuccessJob(void* data)
{
    DataDispatcher* self = static_cast<DataDispatcher*>(data);
    Lock lock(self->m_Lock);
    EventBlock* block = self->m_InFlight;
    if (block != nullptr)
    {
        block->RemoveFront(static_cast<size_t>(self->m_SentCount + self->m_InvalidCount));
        if (self->m_State != kRunning)
        {
            if (block->events.empty())
                Archive::DeleteBlockFolder(*block, block->folderName);
            else
                Archive::RewriteEvents(*block);
            self->ReleaseBlock(*block);
            return;
        }
        if (self->SendNextBatch(*block) != 0)
            return;
        if (self->FinishBlock(*block))
            return;
    }
    self->DispatchLoop();
}

void DataDispatcher::RetryJob(void* data)
{
    DataDispatcher* self = static_cast<DataDispatcher*>(data);
    Lock lock(self->m_Lock);
    EventBlock* block = self->m_InFlight;
    if (block == nullptr || self->m_State != kRunning)
        return;
    if (!self->IsExpired(block->created, static_cast<uint32_t>(time(nullptr))))
    {
        self->Send();
        return;
    }
    ++self->m_ExpiredDropped;
    if (!self->FinishBlock(*block))
        self->DispatchLoop();
}

bool DataDispatcher::IsExpired(uint32_t created, uint32_t now) const
{
    const uint32_t expiry = m_Config != nullptr ? m_Config->expirySeconds : 0;
    return expiry != 0 && created != 0 && created <= now && now - created >= expiry;
}

bool DataDispatcher::FinishBlock(EventBlock& block)
{
    if (Archive::DeleteBlockFolder(block, block.folderName))
    {
        ReleaseBlock(block);
        return false;
    }
    Archive::MarkDelivered(block, block.folderName);
    return ReportUndeletable(block);
}

bool DataDispatcher::ReportUndeletable(EventBlock& block)
{
    const uint32_t format = BlockFormat(block);
    m_Undeletable.insert(std::string(block.folderName.c_str()));
    m_InvalidCount = 0;
    if (format == 3)
    {
        // A block of one event sent alone has no report form: say so here rather than send anything else.
        ErrorStringFormat("The delivered analytics event folder '%s/%s' could not be removed; it is removed again later.",
            block.archivePath.c_str(), block.folderName.c_str());
        m_SentCount = 0;
        ReleaseBlock(block);
        return false;
    }
    CoreString scratch(kMemCloudService);
    m_Url = UrlForFormat(format, block, scratch);
    DataErrorEvent report;
    report.path = block.archivePath;
    report.folder = block.folderName;
    report.files[0].result = block.eventsDeleted;
    report.files[0].locked = block.eventsLocked;
    report.files[1].result = block.headerDeleted;
    report.files[1].locked = block.headerLocked;
    report.ts = WallClockMilliseconds();
    CoreString text(kMemCloudService);
    SerializeEvent(report, text, 0, nullptr);
    const CoreString header = block.sessionHeader;
    BuildBody(format, header, std::string(text.c_str(), text.size()));
    m_SentCount = 1;
    ReleaseBlock(block);
    PrepareRequest();
    Send();
    return true;
}

bool DataDispatcher::DeleteArchived(const CoreString& name)
{
    m_Scratch.Reset();
    const bool gone = Archive::DeleteBlockFolder(m_Scratch, name);
    if (gone)
        m_Undeletable.erase(std::string(name.c_str()));
    else
        m_Undeletable.insert(std::string(name.c_str()));
    return gone;
}

EventBlock* DataDispatcher::FindArchivedBlock()
{
    for (int listing = 0; listing < 2; ++listing)
    {
        const uint32_t now = static_cast<uint32_t>(time(nullptr));
        DirectoryListing entries(kMemCloudService);
        // Directories only, hidden ones included.
        GetDirectoryContents(m_ArchivePath, kEnumerateSkipVisibleFiles | kEnumerateSkipHiddenFiles, entries, 2, m_ArchivePath);
        for (const CoreString& entry : entries)
        {
            if (m_State != kRunning)
                return nullptr;
            const size_t slash = entry.rfind('/');
            const CoreString name(slash == CoreString::npos ? entry.c_str() : entry.c_str() + slash + 1, kMemCloudService);
            if (name == m_InProgressFolder)
                return nullptr;
            if (m_Undeletable.count(std::string(name.c_str())) != 0)
            {
                DeleteArchived(name);
                continue;
            }
            const uint32_t created = static_cast<uint32_t>(Archive::FolderId(name) / 100000);
            if (IsExpired(created, now))
            {
                ++m_ExpiredDropped;
                DeleteArchived(name);
                continue;
            }
            if (!Archive::HasDeliveredMark(m_Scratch, name))
            {
                m_Scratch.Reset();
                if (Archive::RestoreBlock(m_Scratch, name, m_Buffer, m_BufferSize))
                    return &m_Scratch;
            }
            DeleteArchived(name);
        }
    }
    return nullptr;
}
} // namespace CloudWebService
} // namespace OrvixEngine
