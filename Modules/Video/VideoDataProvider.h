#pragma once
// Random access to the bytes of one video for the WebM demultiplexer: a byte range of a local file, or a
// whole download held in memory. Positions and sizes are relative to the start of the range. A provider
// has no lock: one thread uses it at a time (the open job, then the decode worker holding the playback).
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"

class File;

class VideoDataProvider
{
public:
    virtual ~VideoDataProvider() = default;
    // size 0: everything after offset.
    virtual bool Open(const char* path, uint64_t offset, uint64_t size) = 0;
    virtual uint64_t Read(uint64_t count, void* buffer) = 0;
    virtual uint64_t ReadAt(uint64_t position, uint64_t count, void* buffer) = 0;
    virtual bool Seek(uint64_t position) = 0;
    virtual uint64_t GetSize() const = 0;
    virtual uint64_t GetPosition() const = 0;
};

class VideoDataFileProvider : public VideoDataProvider
{
public:
    ~VideoDataFileProvider() override;
    bool Open(const char* path, uint64_t offset, uint64_t size) override;
    uint64_t Read(uint64_t count, void* buffer) override;
    uint64_t ReadAt(uint64_t position, uint64_t count, void* buffer) override;
    bool Seek(uint64_t position) override;
    uint64_t GetSize() const override { return m_Size; }
    uint64_t GetPosition() const override;
    const CoreString& GetPath() const { return m_Path; }

private:
    void CloseFile();

    File* m_File = nullptr;
    CoreString m_Path{kMemVideo};
    uint64_t m_Size = 0;
    uint64_t m_Offset = 0;
};

// Downloads the whole resource at Open, on the calling thread. A stalled or endless response would hold
// the open job (and every job queued behind it) for good, so the wait and the body are both bounded.
class VideoDataWebProvider : public VideoDataProvider
{
public:
    enum : uint64_t
    {
        kDefaultTimeoutMilliseconds = 30000,
        kDefaultMaximumBytes = 256ull << 20,
    };

    bool Open(const char* url, uint64_t offset, uint64_t size) override;
    uint64_t Read(uint64_t count, void* buffer) override { return ReadAt(m_Position, count, buffer); }
    uint64_t ReadAt(uint64_t position, uint64_t count, void* buffer) override;
    bool Seek(uint64_t position) override
    {
        m_Position = position;
        return true;
    }
    uint64_t GetSize() const override { return m_Data.size(); }
    uint64_t GetPosition() const override { return m_Position; }

    void SetLimits(uint64_t timeoutMilliseconds, uint64_t maximumBytes)
    {
        m_TimeoutMilliseconds = timeoutMilliseconds;
        m_MaximumBytes = maximumBytes;
    }

private:
    dynamic_array<uint8_t> m_Data{kMemVideo};
    uint64_t m_Position = 0;
    uint64_t m_TimeoutMilliseconds = kDefaultTimeoutMilliseconds;
    uint64_t m_MaximumBytes = kDefaultMaximumBytes;
};
