#pragma once
// Turns an archive arriving as a byte stream (a bundle being downloaded) into an archive file while the
// bytes still arrive: fed bytes wait in a ring buffer, the source is opened once its header and block
// info are there, the listener chooses the output, and the stream is either copied as it is or
// re-encoded into a new "OrvixFS" archive with its block info at the end.
#include <atomic>
#include <cstdint>

#include "Runtime/Foundation/Threads/Semaphore.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Serialization/Archive/ArchiveStorageReader.h"

class ArchiveStorageConverter;
class ArchiveStorageWriter;
class RingBufferMemoryFileData;

class IArchiveStorageConverterListener
{
public:
    virtual ~IArchiveStorageConverterListener() = default;
    // Once the source is open; the listener calls BeginConversion from here. False aborts.
    virtual bool OnHeaderReady(ArchiveStorageConverter& converter, ArchiveStorageReader& source) = 0;
    // Once the source's directory is known (later than the header for the older single-stream kind).
    virtual bool OnDirectoryReady(ArchiveStorageConverter& converter, ArchiveStorageReader& source) = 0;
};

// The most bytes held between the consumed position and the last byte fed. A stream needing more (a
// header and block info that large, bytes past the archive's end, a block that does not arrive) fails
// rather than growing the buffer without end.
constexpr uint64_t kArchiveConverterMaxBuffered = 256u << 20;

class ArchiveStorageConverter
{
public:
    // Threaded: a conversion thread does the work and the ring buffer's reads and writes block;
    // otherwise every Feed runs one step on the caller's thread.
    ArchiveStorageConverter(IArchiveStorageConverterListener* listener, bool threaded, uint64_t maxBuffered = kArchiveConverterMaxBuffered);
    ~ArchiveStorageConverter();
    ArchiveStorageConverter(const ArchiveStorageConverter&) = delete;
    ArchiveStorageConverter& operator=(const ArchiveStorageConverter&) = delete;

    void SetThreadPriority(int32_t priority);
    // Direct: 0 done, 1 more data needed, -1 failed. Threaded: 0, or -1 when the bytes were not all
    // taken or the conversion failed.
    int32_t Feed(const void* bytes, uint64_t size);
    bool BeginConversion(const char* targetPath, uint32_t compressionType, uint32_t chunkSize);
    bool Finish(uint32_t* crc);

    float GetProgress() const;
    const dynamic_array<ArchiveNode>* GetDirectoryNodes() const;
    uint64_t GetSourceTotalSize() const;
    uint64_t EstimateConvertedSize() const;
    // Ring-buffer blocks the converter may hold once the conversion has begun (0: no bound yet).
    uint32_t GetRingBlockLimit() const { return m_RingBlockLimit.load(std::memory_order_acquire); }

private:
    int32_t ConversionStep();
    int32_t TryOpenSource();
    bool NotifyDirectory();
    void Consume(uint64_t position);
    void Fail();
    static void* ThreadEntry(void* self);

    IArchiveStorageConverterListener* m_Listener;
    RingBufferMemoryFileData* m_Ring;
    std::atomic<uint64_t> m_BytesFed{0};
    std::atomic<uint64_t> m_Consumed{0};
    ArchiveStorageReader* m_Reader = nullptr;
    uint64_t m_HeaderBytesNeeded = 0;
    uint64_t m_SourceSize = 0;
    uint64_t m_Position = 0;
    uint64_t m_End = 0;
    bool m_ReaderReady = false;
    bool m_DirectoryNotified = false;
    FileAccessor* m_CopyTarget = nullptr;
    ArchiveStorageWriter* m_Writer = nullptr;
    dynamic_array<uint8_t> m_CopyBuffer{kMemFile};
    uint32_t m_ChunkSize = 0;
    std::atomic<uint32_t> m_RingBlockLimit{0};
    uint64_t m_MaxBuffered;
    Thread m_Thread;
    Semaphore m_Fed;
    bool m_Threaded;
    std::atomic<bool> m_Failed{false};
};
