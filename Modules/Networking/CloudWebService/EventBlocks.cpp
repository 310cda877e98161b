#include "Modules/Networking/CloudWebService/EventBlocks.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <xxhash.h>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Strings/PathUtils.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Serialization/Files/FileUtilities.h"

namespace OrvixEngine
{
namespace CloudWebService
{
namespace
{
std::atomic<uint16_t> g_CreationCounter{0};
constexpr uint32_t kArchiveHashSeed = 0x8f37154b;
// Flag 8 keeps the service's files out of device backups.
constexpr uint32_t kBlockNoBackupFlags = 10;

uint32_t SecondsSince1970()
{
    return static_cast<uint32_t>(time(nullptr));
}

CoreString JoinBlockPath(const CoreString& folder, const char* name)
{
    return AppendPathName(folder, CoreString(name));
}
} // namespace

// --- Records and blocks ----------------------------------------------------------------------------------

CloudEventRecord* CloudEventRecord::Create()
{
    return OrvixNew<CloudEventRecord>(kMemCloudService);
}

void CloudEventRecord::Release()
{
    if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        CloudEventRecord* self = this;
        OrvixDelete(self, kMemCloudService);
    }
}

CoreString CloudEventRecord::GroupKey() const
{
    if (kind == kCloudEventAlone)
        return FormatString("%u|%s", 3u, destination.c_str());
    if (kind == kCloudEventNewProtocol)
        return CoreString("2", kMemCloudService);
    return CoreString(kMemCloudService);
}

void EventBlock::Reset()
{
    for (CloudEventRecord* record : events)
        record->Release();
    events.clear();
    // The name is given afresh at the block's next first write: its storage goes back now.
    folderName = CoreString(kMemCloudService);
    groupKey.clear();
    sessionHeader.clear();
    inUse = dirty = headerDirty = heldByDispatcher = waiting = false;
    timedOut.store(false, std::memory_order_relaxed);
    id = 0;
    created = 0;
    counter = 0;
}

void EventBlock::AssignId()
{
    if (id != 0)
        return;
    created = SecondsSince1970();
    counter = g_CreationCounter.fetch_add(1, std::memory_order_relaxed);
    id = static_cast<uint64_t>(created) * 100000 + counter;
}

void EventBlock::RemoveFront(size_t count)
{
    if (count > events.size())
        count = events.size();
    for (size_t i = 0; i < count; ++i)
        events[i]->Release();
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(count));
    if (count != 0)
        dirty = true;
}

// --- Producer --------------------------------------------------------------------------------------------

EventBlockProducer::EventBlockProducer()
{
    for (uint32_t i = 0; i < kBlockCount; ++i)
    {
        m_Blocks[i].index = static_cast<uint16_t>(i);
        m_Blocks[i].owner = this;
    }
}

EventBlockProducer::~EventBlockProducer() = default;

bool EventBlockProducer::Initialize(const char* archivePath, ICloudJobScheduler* scheduler)
{
    if (GetState() != kUninitialized)
        return false;
    m_Scheduler = scheduler;
    m_Current.store(kNoBlock, std::memory_order_release);
    for (uint32_t i = 0; i < kBlockCount; ++i)
    {
        m_Blocks[i].Reset();
        m_Blocks[i].index = static_cast<uint16_t>(i);
        m_Blocks[i].owner = this;
        m_Blocks[i].archivePath.assign(archivePath);
    }
    m_State.store(kStopped, std::memory_order_release);
    return true;
}

bool EventBlockProducer::Start(const CoreString& sessionHeader, uint32_t maxEventsPerBlock, uint32_t blockTimeout)
{
    const State s = GetState();
    if (s == kUninitialized)
        return false;
    if (s == kRunning)
        return true;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_SessionHeader = sessionHeader;
    }
    m_MaxEventsPerBlock = maxEventsPerBlock;
    m_BlockTimeout = blockTimeout;
    m_SeenIdentity = 0;
    m_ArmedIdentity.store(0, std::memory_order_relaxed);
    m_TimeoutArmed.store(0, std::memory_order_relaxed);
    m_State.store(kRunning, std::memory_order_release);
    return true;
}

bool EventBlockProducer::Pause(bool flushNow)
{
    if (GetState() != kRunning)
        return false;
    m_State.store(kPaused, std::memory_order_release);
    if (flushNow)
        ScheduleFlush();
    return true;
}

bool EventBlockProducer::Stop()
{
    if (!Active())
        return false;
    m_State.store(kStopped, std::memory_order_release);
    m_TimeoutArmed.store(0, std::memory_order_release);
    const uint32_t current = GetCurrentBlock();
    if (m_PendingJobs.load(std::memory_order_acquire) == 0 && current < kBlockCount)
        CompleteBlock(m_Blocks[current]);
    return true;
}

bool EventBlockProducer::Shutdown()
{
    if (GetState() == kUninitialized)
        return false;
    m_State.store(kUninitialized, std::memory_order_release);
    return true;
}

bool EventBlockProducer::QueueEvent(CloudEventRecord* record)
{
    if (!Active() || m_Scheduler == nullptr)
        return false;
    m_PendingJobs.fetch_add(1, std::memory_order_acq_rel);
    record->owner = this;
    record->AddRef();
    if (!m_Scheduler->ScheduleJob(&AddEventJob, record, &AbandonAddEventJob))
    {
        m_PendingJobs.fetch_sub(1, std::memory_order_acq_rel);
        record->Release();
        return false;
    }
    return true;
}

void EventBlockProducer::AddEventJob(void* data)
{
    CloudEventRecord* record = static_cast<CloudEventRecord*>(data);
    EventBlockProducer* self = record->owner;
    self->AddEvent(record);
    record->Release();
    self->m_PendingJobs.fetch_sub(1, std::memory_order_acq_rel);
}

void EventBlockProducer::AbandonAddEventJob(void* data)
{
    CloudEventRecord* record = static_cast<CloudEventRecord*>(data);
    record->owner->m_PendingJobs.fetch_sub(1, std::memory_order_acq_rel);
    record->Release();
}

EventBlock* EventBlockProducer::OpenBlock()
{
    for (uint32_t i = 0; i < kBlockCount; ++i)
    {
        EventBlock& block = m_Blocks[i];
        if (block.inUse)
            continue;
        std::lock_guard<std::mutex> lock(m_Mutex);
        block.inUse = true;
        block.sessionHeader = m_SessionHeader;
        block.headerDirty = true;
        m_Current.store(i, std::memory_order_release);
        return &block;
    }
    m_Current.store(kNoBlock, std::memory_order_release);
    return nullptr;
}

void EventBlockProducer::AddEvent(CloudEventRecord* record)
{
    const CoreString key = record->GroupKey();
    EventBlock* block = nullptr;
    for (;;)
    {
        const uint32_t current = GetCurrentBlock();
        block = current < kBlockCount ? &m_Blocks[current] : OpenBlock();
        if (block == nullptr)
            return; // every block is held: the event goes, the producer carries on
        if (key.empty() && block->groupKey.empty())
            break;
        if (block->events.empty())
        {
            block->groupKey = key;
            block->headerDirty = true;
            break;
        }
        if (record->kind != kCloudEventAlone && key == block->groupKey)
            break;
        m_TimeoutArmed.store(0, std::memory_order_release);
        CompleteBlock(*block);
    }

    record->AddRef();
    block->events.push_back(record);
    block->AssignId();
    block->dirty = true;
    bool full = block->events.size() >= m_MaxEventsPerBlock;
    if (Active())
    {
        if (record->flags & kEventFlagCompleteBlock)
            full = true;
        else if (record->flags & kEventFlagArchiveBlock)
        {
            Archive::ArchiveBlock(*block);
            if (block->events.size() == 1 && m_Listener != nullptr)
                m_Listener->OnBlockStarted(*block);
        }
        if (!block->waiting && !full)
        {
            m_ArmedIdentity.store(block->TimeoutIdentity(), std::memory_order_relaxed);
            block->waiting = true;
            block->timedOut.store(false, std::memory_order_relaxed);
            m_TimeoutArmed.store(1, std::memory_order_release);
        }
        if (full)
        {
            m_TimeoutArmed.store(0, std::memory_order_release);
            CompleteBlock(*block);
        }
    }
    else if (full || m_PendingJobs.load(std::memory_order_acquire) == 1)
        CompleteBlock(*block);
}

void EventBlockProducer::CompleteBlock(EventBlock& block)
{
    uint32_t expected = block.index;
    m_Current.compare_exchange_strong(expected, kNoBlock, std::memory_order_acq_rel);
    block.waiting = false;
    block.timedOut.store(false, std::memory_order_relaxed);
    if (block.dirty)
        Archive::ArchiveBlock(block);
    if (m_Listener != nullptr && Active())
        m_Listener->OnBlockReady(block);
    if (!block.heldByDispatcher)
        block.Reset();
}

bool EventBlockProducer::ScheduleFlush()
{
    if (GetState() == kUninitialized || m_Scheduler == nullptr)
        return false;
    return m_Scheduler->ScheduleJob(&FlushJob, this);
}

void EventBlockProducer::FlushJob(void* data)
{
    EventBlockProducer* self = static_cast<EventBlockProducer*>(data);
    const uint32_t current = self->GetCurrentBlock();
    if (current < kBlockCount)
    {
        self->m_TimeoutArmed.store(0, std::memory_order_release);
        self->CompleteBlock(self->m_Blocks[current]);
    }
}

void EventBlockProducer::CheckTimeout()
{
    if (GetState() != kRunning || m_TimeoutArmed.load(std::memory_order_acquire) == 0)
        return;
    const uint32_t now = static_cast<uint32_t>(GetTimeSinceStartup());
    const uint64_t armed = m_ArmedIdentity.load(std::memory_order_relaxed);
    if (armed != m_SeenIdentity)
    {
        m_SeenIdentity = armed;
        m_SeenSince = now;
    }
    if (now - m_SeenSince < m_BlockTimeout)
        return;
    m_TimeoutArmed.store(0, std::memory_order_release);
    m_Blocks[m_SeenIdentity & 0xFFFF].timedOut.store(true, std::memory_order_relaxed);
    m_Scheduler->ScheduleJob(&TimeoutJob, &m_Blocks[m_SeenIdentity & 0xFFFF]);
}

void EventBlockProducer::TimeoutJob(void* data)
{
    EventBlock& block = *static_cast<EventBlock*>(data);
    EventBlockProducer* self = block.owner;
    if (block.waiting && block.timedOut.load(std::memory_order_relaxed) && self->Active())
        self->CompleteBlock(block);
}

// --- Archive ---------------------------------------------------------------------------------------------

namespace Archive
{
namespace
{
// Every archive file is made when missing and kept out of backups before it is opened for writing.
bool OpenArchiveFile(const CoreString& folder, const char* name, File& file)
{
    const CoreString path = JoinBlockPath(folder, name);
    if (!PathIsExistingFile(path) && !CreateFileIfMissing(path.c_str()))
        return false;
    PathSetFlags(path, kBlockNoBackupFlags, kBlockNoBackupFlags);
    return file.Open(path, kFileOpenWrite);
}

bool WriteArchiveFile(const CoreString& folder, const char* name, const char* bytes, size_t length)
{
    File file;
    if (!OpenArchiveFile(folder, name, file))
        return false;
    const bool ok = length == 0 || file.Write(bytes, length);
    file.Close();
    return ok;
}

bool WriteEvents(const EventBlock& block, const CoreString& folder)
{
    File file;
    if (block.events.empty() || !OpenArchiveFile(folder, "e", file))
        return false;
    CoreString line(kMemCloudService);
    for (const CloudEventRecord* record : block.events)
    {
        line.clear();
        if (record->flags != 0)
            line = FormatString("(%u)", record->flags);
        line.append(record->text);
        line.append("\n");
        file.Write(line.c_str(), line.size());
    }
    file.Close();
    return true;
}

// Reads a whole small file; false when it is missing, unreadable or larger than the limit.
bool ReadSmallFile(const CoreString& path, CoreString& out, uint64_t limit)
{
    File file;
    if (!file.Open(path, kFileOpenRead))
        return false;
    const uint64_t size = file.Size();
    if (size > limit)
        return false;
    dynamic_array<char> bytes(kMemCloudService);
    bytes.resize_uninitialized(static_cast<size_t>(size));
    if (size != 0 && file.Read(bytes.data(), size) != size)
        return false;
    out.assign(bytes.data(), bytes.size());
    return true;
}

void AddLine(EventBlock& block, const char* line, size_t length)
{
    if (length == 0)
        return;
    CloudEventRecord* record = CloudEventRecord::Create();
    const char* close = line[0] == '(' ? static_cast<const char*>(memchr(line, ')', length)) : nullptr;
    bool parsed = false;
    if (close != nullptr && close > line + 1)
    {
        char* end = nullptr;
        const unsigned long flags = strtoul(line + 1, &end, 10);
        if (end == close && line[1] >= '0' && line[1] <= '9' && flags <= 0xFFFFFFFFul)
        {
            record->flags = static_cast<uint32_t>(flags);
            record->text.assign(close + 1, static_cast<size_t>(line + length - close - 1));
            parsed = true;
        }
    }
    if (!parsed)
        record->text.assign(line, length);
    block.events.push_back(record);
}

bool ReadEvents(EventBlock& block, const CoreString& folder, char* buffer, uint32_t bufferSize)
{
    const CoreString path = JoinBlockPath(folder, "e");
    File file;
    if (!file.Open(path, kFileOpenRead))
        return false;
    if (buffer == nullptr || bufferSize == 0)
        return false;
    for (CloudEventRecord* record : block.events)
        record->Release();
    block.events.clear();
    const uint64_t size = file.Size();
    if (size == 0)
        return false;
    if (size > kMaxEventsFileSize)
    {
        ErrorStringFormat("The archived analytics events in '%s' are %" PRIu64 " bytes, more than an event block can hold; the folder is dropped.",
            folder.c_str(), size);
        return false;
    }
    CoreString pending(kMemCloudService);
    uint64_t consumed = 0;
    while (consumed < size)
    {
        const uint64_t want = size - consumed < bufferSize ? size - consumed : bufferSize;
        const uint64_t got = file.Read(buffer, want);
        if (got == 0)
            return false;
        consumed += got;
        const char* at = buffer;
        const char* end = buffer + got;
        while (at < end)
        {
            const char* newline = static_cast<const char*>(memchr(at, '\n', static_cast<size_t>(end - at)));
            if (newline == nullptr)
            {
                pending.append(at, static_cast<size_t>(end - at));
                if (pending.size() > kMaxEventLineLength)
                {
                    ErrorStringFormat("An archived analytics event in '%s' is longer than %u bytes; the folder is dropped.",
                        folder.c_str(), static_cast<unsigned>(kMaxEventLineLength));
                    return false;
                }
                break;
            }
            if (pending.empty())
                AddLine(block, at, static_cast<size_t>(newline - at));
            else
            {
                pending.append(at, static_cast<size_t>(newline - at));
                AddLine(block, pending.c_str(), pending.size());
                pending.clear();
            }
            at = newline + 1;
        }
    }
    // A last piece without its line end was cut off while being written: it is not an event.
    return true;
}

} // namespace

uint32_t HeaderHash(const CoreString& sessionHeader)
{
    return XXH32(sessionHeader.c_str(), sessionHeader.size(), kArchiveHashSeed);
}

uint64_t FolderId(const CoreString& folderName)
{
    const char* text = folderName.c_str();
    if (*text < '0' || *text > '9')
        return 0;
    return strtoull(text, nullptr, 10);
}

bool ArchiveBlock(EventBlock& block)
{
    if (block.folderName.empty())
    {
        block.AssignId();
        char name[48];
        snprintf(name, sizeof(name), "%" PRIu64 ".%08x", block.id, HeaderHash(block.sessionHeader));
        block.folderName.assign(name);
    }
    const CoreString folder = JoinBlockPath(block.archivePath, block.folderName.c_str());
    if (!PathIsExistingDirectory(folder) && !CreateDirectory(folder))
        return false;
    bool headerOk = true;
    if (block.headerDirty)
    {
        headerOk = WriteArchiveFile(folder, "s", block.sessionHeader.c_str(), block.sessionHeader.size());
        if (!block.groupKey.empty())
            WriteArchiveFile(folder, "g", block.groupKey.c_str(), block.groupKey.size());
    }
    const bool eventsOk = WriteEvents(block, folder);
    if (!headerOk && !eventsOk)
        return false;
    block.dirty = false;
    block.headerDirty = false;
    return true;
}

bool RewriteEvents(EventBlock& block)
{
    if (!block.dirty)
        return true;
    if (!WriteEvents(block, JoinBlockPath(block.archivePath, block.folderName.c_str())))
        return false;
    block.dirty = false;
    return true;
}

bool RestoreBlock(EventBlock& block, const CoreString& folderName, char* buffer, uint32_t bufferSize)
{
    // The name's hash part only keeps folder names apart; it is not checked against the header.
    const CoreString folder = JoinBlockPath(block.archivePath, folderName.c_str());
    block.id = FolderId(folderName);
    block.created = static_cast<uint32_t>(block.id / 100000);
    block.counter = static_cast<uint16_t>(block.id % 100000);
    block.folderName = folderName;
    const bool eventsOk = ReadEvents(block, folder, buffer, bufferSize);
    const bool headerOk = ReadSmallFile(JoinBlockPath(folder, "s"), block.sessionHeader, kMaxHeaderFileSize);
    if (!ReadSmallFile(JoinBlockPath(folder, "g"), block.groupKey, kMaxHeaderFileSize))
        block.groupKey.clear();
    if (!eventsOk && !headerOk)
        return false;
    block.dirty = false;
    block.headerDirty = false;
    return true;
}

bool HasDeliveredMark(const EventBlock& block, const CoreString& folderName)
{
    return PathExists(JoinBlockPath(JoinBlockPath(block.archivePath, folderName.c_str()), "d"));
}

bool MarkDelivered(const EventBlock& block, const CoreString& folderName)
{
    return WriteArchiveFile(JoinBlockPath(block.archivePath, folderName.c_str()), "d", "", 0);
}

bool DeleteBlockFolder(EventBlock& block, const CoreString& folderName)
{
    const CoreString folder = JoinBlockPath(block.archivePath, folderName.c_str());
    block.folderInUse = block.eventsDeleted = block.eventsLocked = block.headerDeleted = block.headerLocked = 0;
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        DeleteIfExists(folder, true);
        if (!PathIsExistingDirectory(folder))
            return true;
    }
    block.folderInUse = PathIsInUse(folder) ? 1 : 0;
    struct
    {
        const char* name;
        uint8_t* deleted;
        uint8_t* locked;
    } files[2] = {{"e", &block.eventsDeleted, &block.eventsLocked}, {"s", &block.headerDeleted, &block.headerLocked}};
    for (auto& f : files)
    {
        const CoreString path = JoinBlockPath(folder, f.name);
        if (!PathExists(path) || DeletePath(path))
        {
            *f.deleted = 1;
            continue;
        }
        *f.locked = PathIsInUse(path) ? 1 : 0;
        File file;
        if (file.Open(path, kFileOpenReadWrite))
        {
            const char lineFeed = '\n';
            file.Write(&lineFeed, 1);
            file.Close();
        }
        *f.deleted = DeletePath(path) ? 1 : 0;
    }
    DeleteIfExists(folder, true);
    return !PathIsExistingDirectory(folder);
}
} // namespace Archive
} // namespace CloudWebService
} // namespace OrvixEngine
