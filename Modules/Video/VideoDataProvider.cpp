/*
 * Serves a byte range of a video, either straight from an open file or from a download copied into
 * memory, with positions counted from the start of the range. Until Open has succeeded, reads
 * return 0. The file side keeps no cursor of its own and derives its position from the file's,
 * whereas the web side blocks inside Open until the request ends and from then on works on its own
 * array.
 */
#include "Modules/Video/VideoDataProvider.h"

#include <algorithm>
#include <cstring>

#include "Modules/Networking/WebRequest/DownloadHandler.h"
#include "Modules/Networking/WebRequest/OrvixWebRequest.h"
#include "Modules/Networking/WebRequest/OrvixWebRequestManager.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Serialization/Files/FileUtilities.h"

VideoDataFileProvider::~VideoDataFileProvider() { CloseFile(); }

void VideoDataFileProvider::CloseFile()
{
    if (m_File != nullptr)
    {
        m_File->Close();
        OrvixDelete(m_File, kMemVideo);
        m_File = nullptr;
    }
}

// Reopening is allowed, since the earlier file is closed first. After a failure m_File is null and
// m_Size is 0, so later reads return 0 and seeks return false.
bool VideoDataFileProvider::Open(const char* path, uint64_t offset, uint64_t size)
{
    CloseFile();
    m_Size = 0;
    if (path == nullptr)
        return false;
    m_File = OrvixNew<File>(kMemVideo);
    const CoreString absolute = ToAbsolutePath(CoreString(path, kMemVideo));
    if (!m_File->Open(absolute, kFileOpenRead))
    {
        OrvixDelete(m_File, kMemVideo);
        m_File = nullptr;
        return false;
    }
    const uint64_t length = m_File->Size();
    // A range that starts or ends outside the file is cut to the file.
    m_Offset = std::min(offset, length);
    // The subtraction cannot wrap because m_Offset was just cut to length. In a file of 1000
    // bytes, offset 900 with size 300 gives 100 bytes, and offset 1200 gives m_Offset 1000 and an
    // empty range.
    m_Size = size == 0 ? length - m_Offset : std::min(size, length - m_Offset);
    m_Path = absolute;
    // Puts the file at m_Offset. GetPosition subtracts that offset, so a file left at 0 would make
    // the unsigned result wrap.
    Seek(0);
    return true;
}

uint64_t VideoDataFileProvider::Read(uint64_t count, void* buffer)
{
    if (m_File == nullptr)
        return 0;
    const uint64_t position = GetPosition();
    return ReadAt(position, count, buffer);
}

uint64_t VideoDataFileProvider::ReadAt(uint64_t position, uint64_t count, void* buffer)
{
    if (m_File == nullptr)
        return 0;
    // At or past the end nothing is read, but the file still moves there, as for any read.
    return m_File->ReadAt(m_Offset + position, buffer, position < m_Size ? std::min(count, m_Size - position) : 0);
}

bool VideoDataFileProvider::Seek(uint64_t position)
{
    if (m_File == nullptr)
        return false;
    // A read of zero bytes serves as the seek, so the next Read, which asks the file for its
    // position, starts here.
    m_File->ReadAt(m_Offset + position, nullptr, 0);
    return true;
}

uint64_t VideoDataFileProvider::GetPosition() const { return m_File != nullptr ? m_File->GetPosition() - m_Offset : 0; }

// Returns true only when at least one byte of the requested range arrived; an empty body or an
// offset at or past its end counts as failure.
bool VideoDataWebProvider::Open(const char* url, uint64_t offset, uint64_t size)
{
    m_Position = 0;
    m_Data.clear();
    OrvixWebRequestManager* manager = GetOrvixWebRequestManager();
    if (url == nullptr || manager == nullptr)
        return false;
    OrvixWebRequest* request = manager->CreateRequest();
    if (request == nullptr)
        return false;
    DownloadHandlerBuffer* handler = DownloadHandlerBuffer::Create();
    request->SetDownloadHandler(handler);
    if (!request->IsSent())
    {
        request->SetUrl(url);
        request->SetTimeout(m_TimeoutMilliseconds);
    }
    request->Begin();
    const double deadline = GetTimeSinceStartup() + static_cast<double>(m_TimeoutMilliseconds) / 1000.0;
    bool gaveUp = false;
    for (;;)
    {
        // A body over the limit is refused even when it came whole before the next look.
        const bool tooLarge = handler->GetDataSize() > m_MaximumBytes;
        // The deadline applies only to an unfinished request, so an answer that is complete by
        // this look is kept even if it came late.
        const bool finished = request->IsFinished();
        if (tooLarge || (!finished && GetTimeSinceStartup() > deadline))
        {
            ErrorStringFormat("Video download of %s stopped: %s.", url, tooLarge ? "the body is larger than the limit" : "no answer within the time limit");
            request->Abort();
            gaveUp = true;
            break;
        }
        if (finished)
            break;
        ThreadSleep(0.001);
    }
    if (!gaveUp && request->GetState() == kWebRequestDone)
    {
        // The range is cut from a copy of the body: with 1000 bytes, offset 200 and size 0, start
        // is 200 and n is 800.
        const dynamic_array<uint8_t> body = handler->CopyData();
        const uint64_t length = body.size();
        const uint64_t start = std::min<uint64_t>(offset, length);
        const uint64_t n = size != 0 ? std::min<uint64_t>(size, length - start) : length - start;
        m_Data.resize_uninitialized(static_cast<size_t>(n));
        if (n != 0)
            std::memcpy(m_Data.data(), body.data() + start, static_cast<size_t>(n));
    }
    if (m_Data.empty())
        m_Data = dynamic_array<uint8_t>(kMemVideo);
    DownloadHandlerRelease(handler);
    OrvixWebRequestRelease(request);
    return !m_Data.empty();
}

uint64_t VideoDataWebProvider::ReadAt(uint64_t position, uint64_t count, void* buffer)
{
    const uint64_t length = m_Data.size();
    if (position >= length || m_Data.empty())
        return 0;
    // position is below length here, so the subtraction cannot wrap; of 1000 bytes, a read of 64
    // at 980 copies 20.
    const uint64_t n = std::min(count, length - position);
    std::memcpy(buffer, m_Data.data() + position, static_cast<size_t>(n));
    return n;
}
