#include "Runtime/Serialization/Archive/ArchiveStorageConverter.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Serialization/Archive/ArchiveStorageWriter.h"
#include "Runtime/Serialization/Compression/Compression.h"
#include "Runtime/Serialization/Files/MemoryFileSystem.h"

namespace
{
constexpr uint64_t kCopyPiece = 65536;
constexpr uint64_t kFirstHeaderBytes = 65536;

// Bytes the source must have buffered before its reader can open: the older single-stream kinds up to
// their data offset, "OrvixFS" up to the end of its block info (the whole archive when that is at the
// end). 1 while the header itself is incomplete, -1 for no archive the converter takes. The archive's
// stated size comes along (0 for the older kinds).
int32_t HeaderBytesNeeded(const uint8_t* data, size_t size, uint64_t& needed, uint64_t& archiveSize)
{
    archiveSize = 0;
    ArchiveByteReader r(data, size);
    CoreString signature(kMemTempAlloc);
    if (!r.ReadString(signature))
        return size > 16 ? -1 : 1;
    const ArchiveKind kind = ArchiveClassifySignature(signature);
    uint32_t version = 0;
    if ((kind == kArchiveKindWeb || kind == kArchiveKindRaw) && r.ReadU32(version) && !(kind == kArchiveKindWeb && version == kArchiveFormatVersion))
    {
        CoreString text(kMemTempAlloc);
        uint32_t ignored = 0, dataOffset = 0;
        if (!r.ReadString(text) || !r.ReadString(text) || (version >= 4 && !r.Skip(20)) || !r.ReadU32(ignored) || !r.ReadU32(dataOffset))
            return 1;
        needed = dataOffset;
        return 0;
    }
    if (kind == kArchiveKindUnknown || kind == kArchiveKindArchive)
        return -1;
    ArchiveStorageHeader header;
    const int32_t result = ArchiveParseHeader(data, size, header);
    if (result != kArchiveParseDone)
        return result;
    archiveSize = header.totalSize;
    if (header.flags & kArchiveFlagBlocksAtEnd)
    {
        // Never opens: without a total size the end cannot be found.
        needed = header.totalSize;
        return 0;
    }
    uint64_t position = 0;
    if (!ArchiveBlockInfoPosition(header, position))
        return -1;
    needed = position + header.compressedInfoSize;
    return 0;
}

// Re-encoding is needed when a block is compressed and streamed, or of a type the request does not
// take; the two LZ4 codes both pass for LZ4.
bool NeedsReencoding(const ArchiveStorageReader& source, uint32_t requested)
{
    for (const ArchiveBlockInfo& b : source.GetBlocks())
    {
        const uint32_t type = b.flags & kBlockFlagCompressionMask;
        if (type != kCompressionNone && (b.flags & kBlockFlagStreamed))
            return true;
        const bool matches = requested == kCompressionLz4 ? (type == kCompressionLz4 || type == kCompressionLz4HC) : type == requested;
        if (!matches)
            return true;
    }
    return false;
}
} // namespace

ArchiveStorageConverter::ArchiveStorageConverter(IArchiveStorageConverterListener* listener, bool threaded, uint64_t maxBuffered)
    : m_Listener(listener), m_Ring(OrvixNew<RingBufferMemoryFileData>(kMemFile, kMemFile)), m_MaxBuffered(maxBuffered), m_Threaded(threaded)
{
    m_Ring->SetUnlimited(true);
    if (!threaded)
        m_Ring->ReleaseWaits(false);
    m_Thread.SetName("ArchiveConvert");
}

ArchiveStorageConverter::~ArchiveStorageConverter()
{
    m_Ring->ReleaseWaits(false);
    if (m_Thread.IsRunning() || m_Thread.m_Handle != 0)
    {
        ThreadSignalQuit(m_Thread);
        m_Fed.Signal();
        ThreadWaitForExit(m_Thread, true);
    }
    if (m_CopyTarget)
        OrvixDelete(m_CopyTarget, kMemFile);
    OrvixDelete(m_Writer, kMemFile);
    if (m_Reader)
        m_Reader->Release();
    m_Ring->Release();
}

void ArchiveStorageConverter::SetThreadPriority(int32_t priority) { ThreadSetPriority(m_Thread, priority); }

void* ArchiveStorageConverter::ThreadEntry(void* data)
{
    ArchiveStorageConverter& self = *static_cast<ArchiveStorageConverter*>(data);
    while (!self.m_Thread.IsQuitSignalled())
    {
        if (self.ConversionStep() == -1)
        {
            self.Fail();
            break;
        }
        // Everything fed is processed (or the header is still incomplete): wait for the next Feed.
        self.m_Fed.WaitForSignal();
    }
    return nullptr;
}

// A blocked producer wakes: the buffered bytes go and further writes come back short.
void ArchiveStorageConverter::Fail()
{
    m_Failed.store(true, std::memory_order_release);
    m_Ring->ReleaseWaits(false);
    m_Ring->DiscardBefore(~0ull);
}

int32_t ArchiveStorageConverter::Feed(const void* bytes, uint64_t size)
{
    if (m_Failed.load(std::memory_order_acquire))
        return -1;
    const uint64_t fed = m_BytesFed.load(std::memory_order_relaxed);
    if (m_RingBlockLimit.load(std::memory_order_acquire) == 0 && fed + size - m_Consumed.load(std::memory_order_acquire) > m_MaxBuffered)
    {
        ErrorStringFormat("The archive stream needs more than %llu bytes buffered; the conversion stops.",
            static_cast<unsigned long long>(m_MaxBuffered));
        if (!m_Threaded)
            Fail();
        else
            m_Failed.store(true, std::memory_order_release);
        return -1;
    }
    const uint64_t written = m_Ring->Write(fed, size, bytes);
    m_BytesFed.store(fed + written, std::memory_order_release);
    if (!m_Threaded)
        return written < size ? -1 : ConversionStep();
    if (!m_Thread.IsRunning() && !m_Failed.load(std::memory_order_acquire))
    {
        if (m_Thread.m_Handle != 0)
            ThreadWaitForExit(m_Thread, false);
        ThreadRun(m_Thread, &ThreadEntry, this, 0, -1);
    }
    m_Fed.Signal();
    return written < size || m_Failed.load(std::memory_order_acquire) ? -1 : 0;
}

void ArchiveStorageConverter::Consume(uint64_t position)
{
    m_Consumed.store(position, std::memory_order_release);
    m_Ring->DiscardBefore(position);
}

int32_t ArchiveStorageConverter::TryOpenSource()
{
    const uint64_t readable = m_Ring->GetSize();
    if (m_HeaderBytesNeeded == 0)
    {
        if (m_BytesFed.load(std::memory_order_acquire) <= 12)
            return 1;
        dynamic_array<uint8_t> start(kMemTempAlloc);
        start.resize_uninitialized(static_cast<size_t>(std::min(readable, kFirstHeaderBytes)));
        const uint64_t got = m_Ring->Read(0, start.size(), start.data());
        const int32_t result = HeaderBytesNeeded(start.data(), static_cast<size_t>(got), m_HeaderBytesNeeded, m_SourceSize);
        if (result != 0)
        {
            if (result == -1)
                ErrorStringFormat("Unable to read header from archive file: %s", "stream");
            return result;
        }
        if (m_HeaderBytesNeeded == 0)
            return 1;
        if (m_HeaderBytesNeeded > m_MaxBuffered)
        {
            ErrorStringFormat("The archive stream needs more than %llu bytes buffered; the conversion stops.",
                static_cast<unsigned long long>(m_MaxBuffered));
            return -1;
        }
    }
    if (readable < m_HeaderBytesNeeded)
        return 1;
    MemoryFile* file = OrvixNew<MemoryFile>(kMemFile, kMemFile, m_Ring, kFileOpenRead);
    ArchiveStorageReader* reader = OrvixNew<ArchiveStorageReader>(kMemFile, kMemFile);
    const int32_t result = reader->ReadHeaderFromEntry(MakeAdapterEntry(kMemFile, file, true), "stream", m_SourceSize);
    if (result != 0)
    {
        reader->Release();
        return result;
    }
    m_Reader = reader;
    // Nothing is discarded yet: a plain copy starts at the archive's first byte.
    m_Position = 0;
    m_End = reader->GetStreamLength();
    m_ReaderReady = true;
    return 0;
}

// The older single-stream kind keeps its directory inside the data: it is read once the first decoded
// bytes are there.
bool ArchiveStorageConverter::NotifyDirectory()
{
    if (m_DirectoryNotified)
        return true;
    if (!m_Reader->IsDirectoryKnown() && !(m_Writer && m_Position > 0 && m_Reader->DiscoverDirectory()))
        return true;
    m_DirectoryNotified = true;
    return m_Listener->OnDirectoryReady(*this, *m_Reader);
}

int32_t ArchiveStorageConverter::ConversionStep()
{
    if (!m_ReaderReady)
    {
        const int32_t opened = TryOpenSource();
        if (opened != 0)
            return opened;
        if (!m_Listener->OnHeaderReady(*this, *m_Reader))
            return -1;
    }
    if (!NotifyDirectory())
        return -1;
    if (m_CopyTarget)
    {
        m_CopyBuffer.resize_uninitialized(kCopyPiece);
        while (m_Position < m_End)
        {
            const uint64_t want = std::min(m_End - m_Position, kCopyPiece);
            const uint64_t got = m_Ring->Read(m_Position, want, m_CopyBuffer.data());
            if (got == 0)
                return 1;
            uint64_t written = 0;
            if (!m_CopyTarget->Write(got, m_CopyBuffer.data(), &written) || written != got)
                return -1;
            m_Position += got;
            Consume(m_Position);
        }
        return 0;
    }
    if (m_Writer)
    {
        m_CopyBuffer.resize_uninitialized(m_ChunkSize);
        const dynamic_array<uint64_t>& starts = m_Reader->GetUncompressedStarts();
        while (m_Position < m_End)
        {
            uint64_t want = std::min<uint64_t>(m_End - m_Position, m_ChunkSize);
            if (!m_Threaded)
            {
                // Without a thread the ring never waits: only blocks whose stored bytes have all arrived
                // are read, the rest waits for the next Feed.
                const uint64_t arrived = m_Ring->GetSize();
                size_t last = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), m_Position) - starts.begin()) - 1;
                while (last < m_Reader->GetBlocks().size() && m_Reader->GetStoredBlockStart(last + 1) <= arrived && starts[last + 1] < m_Position + want)
                    ++last;
                if (last < m_Reader->GetBlocks().size() && m_Reader->GetStoredBlockStart(last + 1) > arrived)
                {
                    if (starts[last] <= m_Position)
                        return 1;
                    want = starts[last] - m_Position;
                }
            }
            uint64_t got = 0;
            if (!m_Reader->Read(m_Position, want, m_CopyBuffer.data(), &got))
                return -1;
            if (got == 0)
                return 1;
            if (!m_Writer->AddData(m_CopyBuffer.data(), got))
                return -1;
            m_Position += got;
            const size_t now = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), m_Position) - starts.begin()) - 1;
            Consume(m_Reader->GetStoredBlockStart(std::min(now, m_Reader->GetBlocks().size())));
            if (!NotifyDirectory())
                return -1;
        }
        return 0;
    }
    return -1;
}

bool ArchiveStorageConverter::BeginConversion(const char* path, uint32_t type, uint32_t chunkSize)
{
    if (m_CopyTarget || m_Writer || !m_Reader)
        return false;
    uint32_t ringBlockLimit = 0;
    if (NeedsReencoding(*m_Reader, type))
    {
        if (chunkSize == 0)
            return false;
        m_ChunkSize = chunkSize;
        m_Writer = OrvixNew<ArchiveStorageWriter>(kMemFile);
        const bool ok = m_Writer->Open(path, false) &&
            (type == kCompressionNone ? m_Writer->BeginBlock(true, kCompressionNone, 1, 0xFFFFFFFFu) : m_Writer->BeginBlock(false, type, 1, chunkSize));
        if (!ok)
        {
            OrvixDelete(m_Writer, kMemFile);
            m_Writer = nullptr;
            return false;
        }
        // The re-encoding reads the data section only: the header and block info may go.
        Consume(m_Reader->GetBlocks().empty() ? 0 : m_Reader->GetStoredBlockStart(0));
        // The reader decodes whole blocks, so a stored block must fit in the ring beside the window.
        const uint64_t held = std::max<uint64_t>({3ull * m_Reader->GetWindowEstimate(), chunkSize, m_Reader->GetLargestStoredBlock()});
        ringBlockLimit = static_cast<uint32_t>(std::min<uint64_t>(held * 2 / RingBufferMemoryFileData::kBlockSize + 2, 0xFFFFFFFFu));
    }
    else
    {
        m_CopyTarget = OrvixNew<FileAccessor>(kMemFile);
        if (!m_CopyTarget->Open(path, kFileOpenWrite))
        {
            OrvixDelete(m_CopyTarget, kMemFile);
            m_CopyTarget = nullptr;
            ErrorStringFormat("Unable to open archive file for writing: '%s'", path);
            return false;
        }
        m_End = m_Reader->GetHeader().totalSize;
        m_Position = 0;
    }
    // A plain copy drains the ring as fast as the disk takes it, so only a re-encoding bounds it.
    if (m_Threaded && ringBlockLimit != 0)
    {
        m_Ring->SetMaxBlocks(ringBlockLimit);
        m_Ring->SetUnlimited(false);
        // Written on the conversion thread, read by the feeder: stored once the ring is bounded.
        m_RingBlockLimit.store(ringBlockLimit, std::memory_order_release);
    }
    // Direct feeding keeps 0: it is bounded by the buffered-bytes limit instead.
    return true;
}

bool ArchiveStorageConverter::Finish(uint32_t* crc)
{
    if (crc)
        *crc = 0;
    m_Ring->FinishWriting();
    if (m_Thread.m_Handle != 0)
    {
        ThreadSignalQuit(m_Thread);
        m_Fed.Signal();
        ThreadWaitForExit(m_Thread, true);
    }
    m_Ring->ReleaseWaits(false);
    if (m_Failed.load(std::memory_order_acquire) || ConversionStep() != 0)
        return false;
    if (m_CopyTarget)
    {
        const bool closed = m_CopyTarget->Close();
        OrvixDelete(m_CopyTarget, kMemFile);
        m_CopyTarget = nullptr;
        if (!closed)
        {
            ErrorStringFormat("Failed to close archive file after conversion");
            return false;
        }
        return true;
    }
    if (!m_Writer || !m_Reader->IsDirectoryKnown())
        return false;
    for (const ArchiveNode& n : m_Reader->GetNodes())
        m_Writer->AddNode(n.path.c_str(), n.flags, n.offset, n.size);
    return m_Writer->Finalize(crc);
}

float ArchiveStorageConverter::GetProgress() const
{
    return m_ReaderReady && m_End != 0 ? static_cast<float>(static_cast<double>(m_Position) / static_cast<double>(m_End)) : 0.0f;
}

const dynamic_array<ArchiveNode>* ArchiveStorageConverter::GetDirectoryNodes() const
{
    return m_Reader && m_Reader->IsDirectoryKnown() ? &m_Reader->GetNodes() : nullptr;
}

uint64_t ArchiveStorageConverter::GetSourceTotalSize() const { return m_ReaderReady ? m_Reader->GetHeader().totalSize : 0; }

uint64_t ArchiveStorageConverter::EstimateConvertedSize() const
{
    if (!m_ReaderReady)
        return 0;
    // The end is what the output holds: the decoded stream, or the whole source once a copy has begun.
    uint64_t size = m_End + ArchiveHeaderSize(m_Reader->GetHeader()) + 20 + 10 * m_Reader->GetBlocks().size() + 4;
    for (const ArchiveNode& n : m_Reader->GetNodes())
        size += 21 + n.path.size();
    return size;
}
